// The airport-file writer: generated files of the add-on scan and learned files of the park airport.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "apf/stands.h"
#include "foundation/util.h"

namespace qor {

// What the writer turns into an airport file.
struct ApfInfo {
  IcaoCode icao;
  std::string airport_name;
  std::string BGLpath;
  std::string publisher;
  std::string manufacturer;
  std::string creator;
  std::string title;
  std::int32_t Qf_real = 0;
  std::int32_t Qf_soft = 0;
  std::int32_t altitude = 0;  // feet; below sea level is negative
  std::vector<Stand> stands;
  // Learned: parkpos elements (XML text) written after the stands as they are.
  std::vector<std::string> unheldLearnedStands;
};

enum class ApfWriteMode : std::int32_t {
  Learned = 0,  // what the learned reader needs: changed and manual stands, learned options, eight settings
  Generated = 1,  // every stand attribute, no options
};

// Builds the file and renames it over out (parent folders are made); a failed save leaves an old file as it
// was. simGeneration: 1 = 2020, 2 = 2024. handmade (Learned only): the file replaces the airport's stand
// list, so every stand and option is written in full. True when the file was saved.
bool gf_writeApf(const ApfInfo& info, const std::filesystem::path& out, ApfWriteMode mode, int simGeneration,
                 bool handmade = false);

}  // namespace qor
