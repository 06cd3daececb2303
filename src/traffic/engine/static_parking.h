// Static parked aircraft at the park airport.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refdata/code_tables.h"

namespace qor {

// One chosen stand option waiting to be placed as a static aircraft.
struct StaticCandidate {
  std::uint32_t standId = 0;
  std::int32_t step = 0;  // half hours back from now at which the option matched
  AircraftKey key;
  std::string csPart1;
  std::string csPart2;
  std::string reg;
  std::uint8_t staysNextSlot = 0;
};

// Candidates still to be placed, taken from the back. Start-up worker only.
extern std::vector<StaticCandidate> g_staticCandidates;

// Places the next static candidate; one per creation slot that sent no live creation.
void gf_placeStaticAircraft();

}  // namespace qor
