// Traffic records: the aircraft profile that heads every live and static aircraft, and the liveries the
// simulator refused to create.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "refdata/code_tables.h"
#include "refdata/flight_record.h"

namespace qor {

// The head of every aircraft record: the flight record plus what depends only on the aircraft type.
struct AcProfile {
  FlightRecord flight;
  double halfSpanNm = 0.0;
  double staticCgFt = 0.0;
  double staticPitch = 0.0;    // radians
  double rotationPitch = 0.0;  // radians
  double climbPitch = 0.0;     // radians
  double turnStep = 0.0;       // radians per tick
  double currentTurnStep = 0.0;
  double maxAltStep = 0.0;  // feet per tick
  double standSpeedKt = 0.0;
  std::uint32_t hexid = 0;
  SizeClass sizeClass = SizeClass::Light;
  // A view into the livery title store; empty until a livery is chosen.
  std::string_view liveryTitle;
  std::uint32_t flareTicks = 0;
  std::uint32_t settleTicks = 0;
  std::uint32_t rotationTicks = 0;
  std::uint32_t climbPitchTicks = 0;
  // The chosen livery comes from the FSLTL package; its touchdown is handled differently.
  std::uint8_t fsltl = 0;
};

struct OwnedTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Titles the simulator could not create. The texts are owned: they outlive a reset of the title store.
extern std::unordered_set<std::string, OwnedTextHash, std::equal_to<>> g_failedLiveries;
// "{airline} {model}" of each refused creation.
extern std::unordered_set<std::string> g_failedLiveryKeys;

// Records a refused creation; throws UserErrorException 81 once 20 or more titles have failed.
void gf_simCreateFailed(const AcProfile& profile);

}  // namespace qor
