// The renewal of the static parked aircraft while the user stays at the park airport.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/timeutil.h"
#include "traffic/engine/aircraft.h"

namespace qor {

// One static aircraft the current renewal keeps.
struct StaticPosition {
  std::string callsign;
  std::string firstLearnedCallsign;
  std::string secondLearnedCallsign;
  std::string registration;
  AircraftKey key;
  DaySlot parkedSince;
  std::uint32_t standId = 0;
  std::uint8_t switchCallsign = 0;  // its option ends with the current half hour: shown again with the second part
};

// One static aircraft the current renewal removes.
struct StaticRemoval {
  std::string callsign;
  std::uint32_t standId = 0;
};

// Start-up worker only. Kept sorted by parkedSince.
extern std::vector<StaticPosition> g_staticPositions;
// Emptied after use and when the park airport is reset.
extern std::vector<StaticRemoval> g_staticRemovals;

// The second step of a renewal: keep, replace, switch callsigns, drop the surplus, search new candidates.
void gf_parkingAdjustments();
// The number of static aircraft in the simulator; with show, their average fit goes to the window.
std::uint64_t gf_countStaticParked(bool show);

// Shared with tests.
void lf_removeLongestParkedLive(std::size_t n);
void lf_checkStaticAircraft(DaySlot now);
// The aircraft's option still has a half hour within the last search's widest fit, the day before included.
bool lf_optionStillFits(DaySlot now, std::uint32_t sid, const StaticAc& aircraft);

}  // namespace qor
