// Learned stand use: live aircraft arriving at, created at and leaving stands become stand options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apf/stands.h"
#include "foundation/timeutil.h"
#include "traffic/engine/aircraft.h"

namespace qor {

// Learned changes to the park airport's stands since its file was read. Start-up worker only.
extern std::uint32_t g_learnedUpdateCount;
// One more learned change; the airport band shows the new count.
void gf_countLearnedUpdate();

// What happened at the stand, as lf_addRealStandOption records it.
inline constexpr std::uint32_t g_standUseArrived = 0;
inline constexpr std::uint32_t g_standUseCreated = 1;
inline constexpr std::uint32_t g_standUseLeaving = 2;
inline constexpr std::uint32_t g_standUseJumpedAway = 3;

// Records the current half hour of g_nowSlot for the aircraft's registration at that stand. An aircraft
// without a registration known to the database records nothing; its key becomes the database's.
void lf_addRealStandOption(std::int32_t standId, LiveAc& aircraft, std::uint32_t mode);

struct AddedOption {
  std::uint32_t nr = 0;
  std::uint8_t added = 0;
};

// Appends a learned option for the current half hour unless the registration has exactly that one already.
void gf_addStandOption(std::vector<StandOption>& options, AddedOption& out, const AircraftKey& key, DaySlot now,
                       const std::string& callsign, const std::string& registration, std::uint8_t cpl);

// Extends option nr (of today, its highest half hour last) up to now; false when the gap is too long and a
// new option is due.
bool extendOptionStay(DaySlot now, Stand& stand, std::uint32_t nr, std::uint32_t last, const LiveAc& aircraft);

// Sets the slots into option nr, taken from the back; false when there is no such option or a slot is no
// half hour.
bool updateOptions(std::vector<StandOption>& options, const std::vector<std::uint32_t>& slots, std::uint32_t nr);

// The first callsign seen stays in csPart1; a later different one takes csPart2.
void setOptionCallsign(std::vector<StandOption>& options, std::uint32_t nr, const std::string& callsign);

// now.slot, now.slot - 1, ... n slots, continuing at 47 below 0.
std::vector<std::uint32_t> slotsEndingAt(DaySlot now, std::int32_t n);

}  // namespace qor
