// Spoilers, gear, throttle and flaps of the AI objects, and the shut-down state of a parked aircraft.
#pragma once

#include <cstdint>

#include "traffic/engine/aircraft.h"

namespace qor {

// Index 5 of the throttle and 4 of the flaps mean "none sent yet".
inline constexpr std::uint32_t g_noThrottleIndex = 5;
inline constexpr std::uint32_t g_noFlapsIndex = 4;

void gf_setSpoilers(const StaticAc& aircraft, std::uint32_t on);
void gf_setGear(const StaticAc& aircraft, std::uint8_t down);
// An unchanged index is not sent again.
void gf_setThrottle(StaticAc& aircraft, std::uint32_t index);
void gf_setFlaps(StaticAc& aircraft, std::uint32_t index);
// Engines off, throttle and flaps 0, parked lights.
void gf_shutDownAtStand(StaticAc& aircraft);

}  // namespace qor
