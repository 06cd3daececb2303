// The park airport: the supported airport whose stands are loaded, and what its airport file said.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/timeutil.h"
#include "refdata/airports_list.h"

namespace qor {

// What became of the park airport's learned file when its airport file was read.
enum class LearnedReadOutcome : std::int32_t {
  Absent = 0,      // no learned file
  Read = 1,        // read, merged or (handmade) replacing the stand list
  Unloadable = 2,  // did not parse; a copy was kept
  NoMeta = 3,      // ignored for lack of a meta block
  Stopped = 4,     // an exception ended the read part way
};

// The elevations an airport file may give; anything outside is a broken file, not an airport.
inline constexpr std::int32_t g_lowestAirportFt = -1500;
inline constexpr std::int32_t g_highestAirportFt = 20000;

// The park airport's file information; emptied before the file is read, filled by gf_readApf.
struct ParkApfInfo {
  std::string airport_name;
  std::string publisher;
  std::int32_t altitude = 0;  // feet; below sea level is negative
  // The airport file's name as the resolution gave it; the learned file's path follows from it.
  std::string apfName;
  LearnedReadOutcome learned = LearnedReadOutcome::Absent;
  // The read gave stands; an airport read without them must not replace its learned file.
  bool standsRead = false;
  // The learned file's parkpos elements (XML text) of stands the airport file lacks: the user's record, kept
  // for a later airport file that brings the stands back.
  std::vector<std::string> unheldLearnedStands;
};

// The current park airport, a copy of its supported-airports record (empty code = none); its altitude
// becomes the airport file's once the file was read. Start-up worker only.
inline SupportedAirport g_parkAirport;
inline ParkApfInfo g_parkApfInfo;
// The name of the stand kept free for the user at the park airport; empty = none. Start-up worker only.
inline std::string g_reservedStand;
// The traffic clock's weekday and half hour, taken by the main loop; learned stand use and parking times
// follow it. Start-up worker only.
inline DaySlot g_nowSlot;

}  // namespace qor
