// The simulator stand-in's scenario: the world it starts with, read from a JSON file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qor::simstand {

// When a created object's "ObjectAdded" reaches the clients, relative to the next by-type answer.
enum class AddedOrder { Before, After, Alternate };

struct UserStart {
  std::uint32_t objectId = 1;
  std::string title;
  std::string atcModel;
  std::string atcId;
  double latitudeDeg = 0;
  double longitudeDeg = 0;
  double altitudeFt = 0;  // the ground elevation when the file leaves it out
  double headingDeg = 0;
  double pitchDeg = 0;  // negative nose up, as the simulator reports it
  double bankDeg = 0;
  double verticalSpeedFps = 0;
  double groundSpeedKt = 0;
  bool onGround = true;  // follows from the altitude
  std::int64_t lightStates = 0;
  double staticCgToGroundFt = 6.0;
  double staticPitchDeg = 0;
};

struct Scenario {
  std::string generation = "KittyHawk";  // the application name of the OPEN record
  std::array<std::uint32_t, 4> applicationVersion{11, 0, 282174, 999};
  std::array<std::uint32_t, 4> simConnectVersion{11, 0, 62651, 3};
  UserStart user;
  double groundElevationFt = 0;
  double worldRadiusNm = 200;  // also the largest by-type radius
  bool flightRunning = true;   // false: the user is in the menus
  bool paused = false;
  std::int64_t zuluStartEpochS = 1717234200;  // 2024-06-01 09:30:00 UTC
  double frameRateHz = 30;
  double simRate = 1;  // simulator seconds per real second
  AddedOrder objectAddedOrder = AddedOrder::Alternate;
  double addedDeferralS = 2.0;  // an "after" announcement waits at most this long for a by-type answer
  std::vector<std::string> failingTitles;
  std::size_t maxAiObjects = 1000;
  // The first id handed to an AI object ("ai.objectIdBase"): above the user's id, by default 100 or the user's
  // id + 1 when that is larger.
  std::uint32_t aiObjectIdBase = 100;
  double aiStaticCgToGroundFt = 8.0;
  double aiStaticPitchDeg = 0;
  // "ai.recordTrails": every AI object keeps all its written positions with time, heading and ground contact.
  bool aiRecordTrails = false;
  // A created object whose title contains one of these model codes (the longest that fits) is of that model:
  // its ATC model and its height of the centre of gravity.
  std::map<std::string, double> aiStaticCgByModel;
};

// An object stands on the ground while its altitude is at most this far above the ground elevation.
inline constexpr double g_onGroundMarginFt = 1.0;
inline bool gf_onGround(double altitudeFt, double groundElevationFt, double staticCgToGroundFt) {
  return altitudeFt - groundElevationFt <= staticCgToGroundFt + g_onGroundMarginFt;
}

// Both throw std::runtime_error naming the offending key; unknown keys are errors too.
Scenario gf_parseScenario(const nlohmann::json& doc);
Scenario gf_loadScenario(const std::filesystem::path& file);

// "YYYY-MM-DDTHH:MM:SSZ" <-> seconds since 1970-01-01 UTC.
bool gf_parseZulu(std::string_view text, std::int64_t& epochS);
std::string gf_zuluText(std::int64_t epochS);
// Day of year (1-based) and year of a UTC time.
void gf_zuluDate(std::int64_t epochS, int& dayOfYear, int& year);

}  // namespace qor::simstand
