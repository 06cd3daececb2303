// Live and static aircraft at the park airport: static aircraft that give way, and the parked live aircraft
// listed and counted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/timeutil.h"
#include "traffic/engine/aircraft.h"

namespace qor {

struct ParkedLiveEntry {
  std::string callsign;
  std::uint64_t reserved = 0;  // 0 when built
  std::uint32_t standId = 0;
  std::int32_t minutes = 0;  // parked so far
};

// The parked live aircraft for the parking adjustments, shortest parked first. Start-up worker only.
extern std::vector<ParkedLiveEntry> g_parkedLiveList;

struct ParkedDuration {
  std::uint32_t hexid = 0;
  std::int64_t seconds = 0;
};

// Removes the first active static aircraft that stands for the live aircraft's flight.
void gf_removeStaticTwin(const LiveAc& aircraft);
// Every static aircraft: active ones removed, queued ones withdrawn.
void gf_removeAllStatic();
// The static aircraft on the named stand, or else the parked live one.
void gf_removeAircraftAtStand(std::string_view standName);
// Live aircraft moving on the ground remove the static aircraft in their way: every one while
// COLLISION_LIVE_PARKED_GND is set, else only the one on the stand where they come to rest.
void gf_clearStaticInLivePaths();
void gf_removeStaticInTheWay(LiveAc& aircraft, bool everyStatic);
// One static aircraft whose flight is live and on the ground is removed.
void gf_removeStaticDuplicates();

// Active live aircraft parked; with show the airport band's average fit is refreshed.
std::uint32_t gf_countLiveParked(bool show);
// Rebuilds g_parkedLiveList; aircraft parked longer than a turnaround are removed instead.
void gf_listParkedLive();
// Active parked live aircraft with their whole seconds parked, longest first.
void gf_parkedLiveDurations(std::vector<ParkedDuration>& durations);
// Half hours since Monday 00:00 of a weekday and slot.
std::int64_t gf_halfHourOfWeek(const DaySlot& slot);
// Whole seconds since the aircraft came to rest on its stand, by the system clock.
std::int64_t gf_secondsParked(const LiveAc& aircraft);

}  // namespace qor
