// Draws a world dump of the simulator stand-in as a PNG map around the user aircraft.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qor::simstand {

// Latitude and longitude in degrees, in drawing order.
using TrailLine = std::vector<std::pair<double, double>>;

struct MapOptions {
  double radiusNm = 0;  // 0: fit every AI object and every trail
  int sizePx = 800;
};

// The "lat" and "lon" columns of a CSV file with a header line (a trajectory or a trail); throws
// std::runtime_error naming the file when it cannot be read or lacks either column.
TrailLine gf_readTrailCsv(const std::filesystem::path& csv);

// North up, the user in the middle, each AI object with its callsign (and height when airborne).
// Throws std::runtime_error when the dump lacks the user or the file cannot be written.
// Trails are drawn as lines under the objects.
void gf_drawMap(const nlohmann::json& dump, const std::filesystem::path& png, const MapOptions& options,
                const std::vector<TrailLine>& trails = {});

}  // namespace qor::simstand
