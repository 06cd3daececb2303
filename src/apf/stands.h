// Stands of the park airport and their learned uses: the in-memory model.
#pragma once

#include <bitset>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "refdata/code_tables.h"

namespace qor {

// Bit i = UTC half hour i of a day (bit 0 = 00:00 to 00:30).
using HalfHourSet = std::bitset<48>;

inline constexpr double g_nmPerMetre = 0.0005399568034557236;

// One learned use of a stand by one aircraft on one weekday in a set of half hours.
struct StandOption {
  AircraftKey key;
  std::string reg;
  std::string csPart1;
  std::string csPart2;
  HalfHourSet hh;
  std::uint32_t nr = 0;        // 1-based within its stand; 0 = not in use
  std::uint32_t day = 0;       // 1..7, Monday = 1
  std::uint32_t archived = 0;  // 1 = from the airport file's stand list; 0 = learned
  std::uint32_t real = 0;      // 1 = real, 0 = soft
  std::uint8_t cpl = 0;
  std::uint8_t keyFromReg = 0;
  // Refused as in use by the static search; cleared when the options are renumbered.
  std::uint8_t refused = 0;
};

// One parking position of the park airport.
struct Stand {
  std::vector<StandOption> options;
  std::string id;
  std::vector<std::uint32_t> adjacent;  // sids of the stands whose circles overlap this one
  double latitude = 0.0;
  double longitude = 0.0;
  double heading = 0.0;  // radians
  double radius = 0.0;   // nautical miles
  std::uint32_t sid = 0;  // 1-based position in the stand list; 0 before numbering
  std::uint8_t manual = 0;
  std::uint8_t radiusChange = 0;
  std::uint8_t cargoChange = 0;
  std::uint8_t staticTaken = 0;
  std::uint8_t liveOccupied = 0;
  std::uint8_t reserved = 0;
  std::uint8_t excluded = 0;
  std::uint8_t cargo = 0;
  std::uint8_t ramp = 0;
  std::uint8_t heli = 0;

  Stand() { adjacent.reserve(8); }
  Stand(std::string standId, std::vector<StandOption> standOptions, double lat, double lon, double headingRad,
        double radiusMetres, std::uint8_t isCargo, std::uint8_t isRamp, std::uint8_t isHeli)
      : options(std::move(standOptions)),
        id(std::move(standId)),
        latitude(lat),
        longitude(lon),
        heading(headingRad),
        radius(radiusMetres * g_nmPerMetre),
        cargo(isCargo),
        ramp(isRamp),
        heli(isHeli) {
    adjacent.reserve(8);
  }
};

// The park airport's stands in file order (sid = position + 1). Start-up worker only.
extern std::vector<Stand> g_stands;
// Advanced each time the stand list is emptied, so that what is kept about its options knows that it belongs to
// stands no longer there. Start-up worker only.
extern std::uint64_t g_standListGeneration;

// Destroys every stand; the vector keeps its capacity.
void gf_clearStands();

// One "hh" text: a run "a:b" or a list "a,b,c" of half hours 0..47. Never throws: a bad text is logged and
// gives an empty (or, for a list, partial) set.
HalfHourSet gf_hours2bitset(std::string_view text);
// "3,4,7"; no value for an empty set.
std::optional<std::string> gf_bitsetToList(const HalfHourSet& set);
// "4:6" or "9"; no value for an empty set or one with a gap.
std::optional<std::string> gf_bitsetToRange(const HalfHourSet& set);

// A stand's centre: finite, latitude within +-90 and longitude within +-180 degrees. Anything else would
// poison the overlap sort and every distance the engine takes to the stand.
inline bool gf_validStandPosition(double latitude, double longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
         std::fabs(longitude) <= 180.0;
}
// A stand's circle radius, in any unit: a positive finite number.
inline bool gf_validStandRadius(double radius) { return std::isfinite(radius) && radius > 0.0; }
// A stand's radius as an airport file gives it: 0, the format's default, is taken too.
inline bool gf_readableStandRadius(double radius) { return std::isfinite(radius) && radius >= 0.0; }

// The circles of two stands overlap: their radii add up to more than 1.1 x the distance of their centres.
bool gf_standsOverlap(const Stand& a, const Stand& b);

// Numbers the stands 1, 2, ... and links every pair whose circles overlap (radii sum above 1.1 x their
// distance) into both adjacent lists, each in sid order.
void gf_numberAndLinkStands(std::vector<Stand>& stands);

}  // namespace qor
