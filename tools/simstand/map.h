// Draws a world dump of the simulator stand-in as a PNG map around the user aircraft.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace qor::simstand {

struct MapOptions {
  double radiusNm = 0;  // 0: fit every AI object
  int sizePx = 800;
};

// North up, the user in the middle, each AI object with its callsign (and height when airborne).
// Throws std::runtime_error when the dump lacks the user or the file cannot be written.
void gf_drawMap(const nlohmann::json& dump, const std::filesystem::path& png, const MapOptions& options);

}  // namespace qor::simstand
