// Spoilers, gear, throttle and flaps of the AI objects, and the shut-down state of a parked aircraft.
#include "traffic/engine/control_events.h"

#include <array>
#include <random>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "traffic/links/sim_queues.h"

namespace qor {

namespace {

// Turns control settings of a simulator object into client events on the queue to the simulator.
// Throttle and flaps are given as an index into the tables here, and the last index stays in the
// aircraft record so that a repeat sends nothing; spoilers and gear keep no such memory and are
// queued on each call. Rotorcraft get throttle events but none for spoilers, gear or flaps.
constexpr std::array<std::uint32_t, 5> kThrottleValues = {0, 4914, 8191, 11468, 16383};
constexpr std::array<std::uint32_t, 5> kFlapsValues = {0, 3072, 10240, 16383, 0};
constexpr std::uint32_t kSpoilersOut = 16383;

bool lf_rotorcraft(const StaticAc& aircraft) { return aircraft.profile.sizeClass == SizeClass::Rotorcraft; }

// Cabin lights of a parked passenger aircraft: nine in ten lit while RANDOM is on.
std::uint32_t lf_parkedCabinLight(const StaticAc& aircraft) {
  if (aircraft.standCargo != 0) return 0;
  if (!RANDOM.value()) return 1;
  std::uniform_int_distribution<int> digit(0, 9);
  return digit(gf_rng()) <= 8 ? 1 : 0;
}

}  // namespace

void gf_setSpoilers(const StaticAc& aircraft, std::uint32_t on) {
  if (lf_rotorcraft(aircraft)) return;
  gf_queueClientEvent(aircraft.objectId, ClientEventId::SPOILERS_SET, on > 0 ? kSpoilersOut : 0);
}

void gf_setGear(const StaticAc& aircraft, std::uint8_t down) {
  if (lf_rotorcraft(aircraft)) return;
  gf_queueClientEvent(aircraft.objectId, ClientEventId::GEAR_SET, down);
}

void gf_setThrottle(StaticAc& aircraft, std::uint32_t index) {
  if (index == aircraft.throttleIndex) return;
  // An index past the table, such as g_noThrottleIndex, sends nothing but is still stored, so the
  // next real index goes out.
  if (index < kThrottleValues.size()) {
    gf_queueClientEvent(aircraft.objectId, ClientEventId::THROTTLE_SET, kThrottleValues[index]);
  }
  aircraft.throttleIndex = index;
}

void gf_setFlaps(StaticAc& aircraft, std::uint32_t index) {
  if (index == aircraft.flapsIndex || lf_rotorcraft(aircraft)) return;
  if (index < kFlapsValues.size()) {
    gf_queueClientEvent(aircraft.objectId, ClientEventId::FLAPS_SET, kFlapsValues[index]);
  } else {
    gf_logWarning("gf_setFlaps: invalid flaps index");
  }
  // Stored even when invalid, so repeating the same bad index does not log the warning again.
  aircraft.flapsIndex = index;
}

void gf_shutDownAtStand(StaticAc& aircraft) {
  gf_setThrottle(aircraft, 0);
  gf_setFlaps(aircraft, 0);
  gf_engineAutoShutdown(aircraft.objectId);
  gf_setLights(aircraft.objectId,
               {NAV_LIGHTS_WHILE_PARKED.value() ? 1U : 0U, 0, 0, 0, 0, 1, lf_parkedCabinLight(aircraft)});
}

}  // namespace qor
