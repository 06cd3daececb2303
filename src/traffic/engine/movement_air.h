// Airborne playback: approach, flare, landing roll, take-off and climb.
#pragma once

#include <cstdint>

#include "traffic/engine/aircraft.h"

namespace qor {

// Sets up an airborne segment towards stream position 1 (`next`); position 0 was just reached.
void airSegment(LiveAc& aircraft, StreamPos& next);
// Sets up a ground segment with a moving next position: roll-out, runway exit, take-off run.
void groundRoll(LiveAc& aircraft);
void startTakeOffRun(LiveAc& aircraft);
// Begins the rotation.
void startTakeOff(LiveAc& aircraft);
void setApproachConfig(LiveAc& aircraft);
void setAirborneConfig(LiveAc& aircraft);
// Feet per minute of the descent towards the park airport.
double approachVs(const LiveAc& aircraft);
void setClimbStep(LiveAc& aircraft);
bool skipToAirborne(LiveAc& aircraft, std::int64_t k);
void setBankStep(LiveAc& aircraft, double targetBankRad, std::int32_t ticks);
// Removes an aircraft close ahead of the airborne user (set 1: at its creation); true when removed.
bool gf_removeIfAheadOfUser(LiveAc& aircraft, std::int64_t set);
// The vertical part of the per-tick move: altitude, pitch, flare and rotation.
void curveStepVertical(LiveAc& aircraft);

}  // namespace qor
