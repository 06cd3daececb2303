// Reads and checks a simulator stand-in scenario.
#include "scenario.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

namespace qor::simstand {
namespace {

// Reads a JSON scenario file into a Scenario, starting from that type's own defaults and replacing
// what the document gives. Checks throw at the first problem with a message naming the key, so a
// caller gets a complete scenario or an exception. Some values serve as defaults or limits for
// later ones: the generation for the versions, the ground elevation for the user's altitude, the
// user's id for the AI id base. The Zulu helpers convert between text and seconds since 1970 by
// way of a day count and its inverse.
struct GenerationDefaults {
  const char* name;
  std::array<std::uint32_t, 4> applicationVersion;
  std::array<std::uint32_t, 4> simConnectVersion;
};

// Default versions by generation name. Another name is accepted too and keeps the versions
// Scenario starts with.
constexpr GenerationDefaults g_generations[] = {
    {"KittyHawk", {11, 0, 282174, 999}, {11, 0, 62651, 3}},
    {"SunRise", {12, 1, 282174, 999}, {12, 1, 0, 0}},
};

struct OrderName {
  const char* name;
  AddedOrder order;
};

constexpr OrderName g_orderNames[] = {
    {"before", AddedOrder::Before}, {"after", AddedOrder::After}, {"alternate", AddedOrder::Alternate}};

// Marked noreturn so that the checks can go on after a call without a return of their own.
[[noreturn]] void lf_fail(std::string_view key, std::string_view why) {
  throw std::runtime_error(fmt::format("scenario: {}: {}", key, why));
}

// Refuses unknown keys, so a misspelt one fails instead of quietly leaving a default in force.
// where is empty at the top level; otherwise it goes before the key, as in "user.titel".
void lf_onlyKeys(const nlohmann::json& obj, std::string_view where, std::initializer_list<const char*> keys) {
  if (!obj.is_object()) lf_fail(where, "must be an object");
  const std::set<std::string> allowed(keys.begin(), keys.end());
  for (const auto& [key, value] : obj.items())
    if (!allowed.contains(key))
      lf_fail(fmt::format("{}{}", where.empty() ? "" : std::string(where) + ".", key), "unknown key");
}

// Both limits are allowed values. The fallback is returned without a range check, so callers must
// pass a sensible one. A key that is present but null is an error, not a missing key.
double lf_number(const nlohmann::json& obj, const char* key, double fallback, double lo, double hi) {
  if (!obj.contains(key)) return fallback;
  const auto& v = obj.at(key);
  if (!v.is_number()) lf_fail(key, "must be a number");
  const double d = v.get<double>();
  if (!std::isfinite(d) || d < lo || d > hi) lf_fail(key, fmt::format("must be from {} to {}", lo, hi));
  return d;
}

bool lf_bool(const nlohmann::json& obj, const char* key, bool fallback) {
  if (!obj.contains(key)) return fallback;
  if (!obj.at(key).is_boolean()) lf_fail(key, "must be true or false");
  return obj.at(key).get<bool>();
}

std::string lf_string(const nlohmann::json& obj, const char* key, std::string fallback) {
  if (!obj.contains(key)) return fallback;
  if (!obj.at(key).is_string()) lf_fail(key, "must be a text");
  return obj.at(key).get<std::string>();
}

// v comes in as the fallback and goes out as the result; being a copy, it leaves the caller's
// value alone when a bad element throws halfway.
std::array<std::uint32_t, 4> lf_version(const nlohmann::json& obj, const char* key, std::array<std::uint32_t, 4> v) {
  if (!obj.contains(key)) return v;
  const auto& a = obj.at(key);
  if (!a.is_array() || a.size() != 4) lf_fail(key, "must be four numbers");
  for (std::size_t i = 0; i < 4; ++i) {
    // Refuses negative numbers and fractions.
    if (!a[i].is_number_unsigned()) lf_fail(key, "must be four numbers");
    v[i] = a[i].get<std::uint32_t>();
  }
  return v;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t lf_daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at its end.
  y -= m <= 2;
  // Division truncates towards zero; the -399 makes it round down for negative years. January of
  // year 0 becomes year -1, which gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day within the year from March; (153 * month + 2) / 5 gives the days before a month. For 1
  // June the month is 3: 461 / 5 = 92. The -3 wraps as unsigned, but the sum comes out right
  // because m is above 2.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 2024-06-01: 5 * 146097 + 8858 - 719468 = 19875.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of lf_daysFromCivil; the two must keep the same March-based year. For 19875: era 5, doe
// 8858, yoe 24, doy 92, mp 3, which gives 2024-06-01.
void lf_civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365; otherwise the last days of a long stretch
  // would slip into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the calendar year they were taken from.
  y += m <= 2;
}

// Rounds down where / truncates: -1 by 86400 gives -1, not 0. Times before 1970 need this to fall
// on the right day. b must not be 0.
std::int64_t lf_floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Accepts just the 20-character form with its separators in place; epochS is written only on
// success.
bool gf_parseZulu(std::string_view t, std::int64_t& epochS) {
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
    return false;
  // Digits alone count: a sign or a space in a field makes it fail.
  auto num = [&](std::size_t at, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, s))
    return false;
  // Second 60 is refused, so a leap second cannot be given. The upper limit of the day is left to
  // the round trip below.
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return false;
  const std::int64_t days = lf_daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  std::int64_t cy = 0;
  unsigned cm = 0, cd = 0;
  // A day past the month's end rolls over: 31 June becomes 1 July, and 1 differs from 31. Since cd
  // is at most 31, larger days cannot match either.
  lf_civilFromDays(days, cy, cm, cd);
  if (cd != static_cast<unsigned>(d)) return false;  // 31 June and the like
  // 2024-06-01T09:30:00Z gives 19875 * 86400 + 34200 = 1717234200.
  epochS = days * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

std::string gf_zuluText(std::int64_t epochS) {
  // Rounding down keeps secs from 0 to 86399 for negative times too: -1 is day -1 with 86399
  // seconds, 1969-12-31T23:59:59Z.
  const std::int64_t days = lf_floorDiv(epochS, 86400);
  const std::int64_t secs = epochS - days * 86400;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  lf_civilFromDays(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
}

void gf_zuluDate(std::int64_t epochS, int& dayOfYear, int& year) {
  const std::int64_t days = lf_floorDiv(epochS, 86400);
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  lf_civilFromDays(days, y, m, d);
  year = static_cast<int>(y);
  // Counts from 1: 2024-06-01 is day 19875 and 1 January is day 19723, so the result is 153.
  dayOfYear = static_cast<int>(days - lf_daysFromCivil(y, 1, 1) + 1);
}

// Works on the document alone, without touching a file. The sections are read in a fixed order
// because later ones use values already checked.
Scenario gf_parseScenario(const nlohmann::json& doc) {
  lf_onlyKeys(doc, "", {"generation", "applicationVersion", "simConnectVersion", "zulu", "flightRunning", "paused",
                        "simRate", "frameRateHz", "world", "user", "ai"});
  Scenario s;
  s.generation = lf_string(doc, "generation", s.generation);
  if (s.generation.empty() || s.generation.size() > 255) lf_fail("generation", "must be 1 to 255 characters");
  for (const auto& g : g_generations) {
    if (s.generation == g.name) {
      s.applicationVersion = g.applicationVersion;
      s.simConnectVersion = g.simConnectVersion;
    }
  }
  // Comes after the generation table, so an explicit version wins over the generation's.
  s.applicationVersion = lf_version(doc, "applicationVersion", s.applicationVersion);
  s.simConnectVersion = lf_version(doc, "simConnectVersion", s.simConnectVersion);
  if (doc.contains("zulu")) {
    const std::string zulu = lf_string(doc, "zulu", "");
    if (!gf_parseZulu(zulu, s.zuluStartEpochS)) lf_fail("zulu", "must read like 2024-06-01T09:30:00Z");
  }
  s.flightRunning = lf_bool(doc, "flightRunning", s.flightRunning);
  s.paused = lf_bool(doc, "paused", s.paused);
  s.simRate = lf_number(doc, "simRate", s.simRate, 0.01, 128);
  s.frameRateHz = lf_number(doc, "frameRateHz", s.frameRateHz, 1, 1000);

  // Stands in for a missing "world" or "ai" section, whose keys then all take their defaults. The
  // references below point to it, so it must outlive them.
  const nlohmann::json empty = nlohmann::json::object();
  const auto& world = doc.contains("world") ? doc.at("world") : empty;
  lf_onlyKeys(world, "world", {"groundElevationFt", "radiusNm"});
  // Must be read before the user section, where it is the default altitude and part of the ground
  // contact check.
  s.groundElevationFt = lf_number(world, "groundElevationFt", 0, -1500, 30000);
  s.worldRadiusNm = lf_number(world, "radiusNm", s.worldRadiusNm, 0.1, 10800);

  if (!doc.contains("user")) lf_fail("user", "is missing");
  const auto& user = doc.at("user");
  lf_onlyKeys(user, "user", {"objectId", "title", "atcModel", "atcId", "latitude", "longitude", "altitudeFt",
                             "headingDeg", "pitchDeg", "bankDeg", "verticalSpeedFps", "groundSpeedKt", "onGround",
                             "lightStates", "staticCgToGroundFt", "staticPitchDeg"});
  UserStart& u = s.user;
  // The cast drops a fraction; the lower limit of 1 keeps the id from being 0.
  u.objectId = static_cast<std::uint32_t>(lf_number(user, "objectId", u.objectId, 1, 1000000));
  u.title = lf_string(user, "title", "");
  u.atcModel = lf_string(user, "atcModel", "");
  u.atcId = lf_string(user, "atcId", "");
  // Position has no default: the 0 passed as fallback in the next two calls is never used.
  if (!user.contains("latitude") || !user.contains("longitude")) lf_fail("user", "needs latitude and longitude");
  u.latitudeDeg = lf_number(user, "latitude", 0, -90, 90);
  u.longitudeDeg = lf_number(user, "longitude", 0, -180, 180);
  u.altitudeFt = lf_number(user, "altitudeFt", s.groundElevationFt, -1500, 100000);
  u.headingDeg = lf_number(user, "headingDeg", 0, 0, 360);
  u.pitchDeg = lf_number(user, "pitchDeg", 0, -90, 90);
  u.bankDeg = lf_number(user, "bankDeg", 0, -180, 180);
  u.verticalSpeedFps = lf_number(user, "verticalSpeedFps", 0, -1000, 1000);
  u.groundSpeedKt = lf_number(user, "groundSpeedKt", 0, 0, 2000);
  u.lightStates = static_cast<std::int64_t>(lf_number(user, "lightStates", 0, 0, 65535));
  u.staticCgToGroundFt = lf_number(user, "staticCgToGroundFt", u.staticCgToGroundFt, 0, 100);
  // The ground contact follows the altitude; the file's flag may only confirm it.
  u.onGround = gf_onGround(u.altitudeFt, s.groundElevationFt, u.staticCgToGroundFt);
  // The computed flag is also the fallback, so leaving the key out passes and a differing value
  // fails.
  if (lf_bool(user, "onGround", u.onGround) != u.onGround) lf_fail("user.onGround", "contradicts altitudeFt");
  u.staticPitchDeg = lf_number(user, "staticPitchDeg", u.staticPitchDeg, -30, 30);

  const auto& ai = doc.contains("ai") ? doc.at("ai") : empty;
  lf_onlyKeys(ai, "ai", {"objectAddedOrder", "addedDeferralS", "failingTitles", "maxObjects", "staticCgToGroundFt",
                         "staticPitchDeg", "objectIdBase", "staticCgByModel",
                         "recordTrails"});
  if (ai.contains("objectAddedOrder")) {
    const std::string order = lf_string(ai, "objectAddedOrder", "");
    bool known = false;
    for (const auto& o : g_orderNames) {
      if (order == o.name) {
        s.objectAddedOrder = o.order;
        known = true;
      }
    }
    if (!known) lf_fail("ai.objectAddedOrder", "must be before, after or alternate");
  }
  s.addedDeferralS = lf_number(ai, "addedDeferralS", s.addedDeferralS, 0, 60);
  if (ai.contains("failingTitles")) {
    const auto& titles = ai.at("failingTitles");
    if (!titles.is_array()) lf_fail("ai.failingTitles", "must be a list of texts");
    for (const auto& t : titles) {
      if (!t.is_string()) lf_fail("ai.failingTitles", "must be a list of texts");
      s.failingTitles.push_back(t.get<std::string>());
    }
  }
  s.maxAiObjects = static_cast<std::size_t>(lf_number(ai, "maxObjects", 1000, 0, 100000));
  s.aiStaticCgToGroundFt = lf_number(ai, "staticCgToGroundFt", s.aiStaticCgToGroundFt, 0, 100);
  s.aiStaticPitchDeg = lf_number(ai, "staticPitchDeg", s.aiStaticPitchDeg, -30, 30);
  s.aiRecordTrails = lf_bool(ai, "recordTrails", s.aiRecordTrails);
  if (ai.contains("staticCgByModel")) {
    const auto& models = ai.at("staticCgByModel");
    if (!models.is_object()) lf_fail("ai.staticCgByModel", "must map model codes to heights in feet");
    for (const auto& [model, value] : models.items()) {
      if (model.empty()) lf_fail("ai.staticCgByModel", "a model code must not be empty");
      // The key exists, so the fallback of 0 is not used; an error names the model code itself.
      s.aiStaticCgByModel[model] = lf_number(models, model.c_str(), 0, 0, 100);
    }
  }
  // Well above the user's id by default: the program refuses small ids, and a simulator hands out large ones.
  const double defaultBase = std::max<double>(s.aiObjectIdBase, static_cast<double>(u.objectId) + 1);
  // The upper limit fits in 32 bits and leaves close to 295 million larger ids for the objects
  // that follow.
  s.aiObjectIdBase = static_cast<std::uint32_t>(lf_number(ai, "objectIdBase", defaultBase, 1, 4000000000.0));
  if (s.aiObjectIdBase <= u.objectId) lf_fail("ai.objectIdBase", "must be above user.objectId");
  return s;
}

Scenario gf_loadScenario(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("scenario: cannot read {}", file.string()));
  nlohmann::json doc;
  // Covers JSON syntax errors alone, to add the file's name; the checks in gf_parseScenario run
  // outside and keep their own messages.
  try {
    doc = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(fmt::format("scenario: {}: {}", file.string(), e.what()));
  }
  return gf_parseScenario(doc);
}

}  // namespace qor::simstand
