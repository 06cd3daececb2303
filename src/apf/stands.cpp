// The stand list, the half-hour texts of airport files and the overlap links between stands.
#include "apf/stands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "foundation/geo.h"
#include "foundation/log.h"

namespace qor {

std::vector<Stand> g_stands;
std::uint64_t g_standListGeneration = 0;

namespace {

constexpr std::string_view kFunction = "gf_hours2bitset";
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
constexpr int kHalfHours = 48;
// Two circles overlap when their radii add up to more than this times the distance of their centres.
constexpr double kOverlapFactor = 1.1;
// One degree of latitude is 60 nm on the program's sphere, and no two points are nearer than their
// latitude difference: pairs further apart in latitude than this can be skipped.
constexpr double kNmPerDegreeLatitude = 60.0;
constexpr double kSweepSlack = 1.0 + 1e-9;

std::string_view lf_trimView(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// The hour of one token: an optional '-' and digits, whatever follows; 0..47. Logs an invalid one.
std::optional<int> lf_hourOf(std::string_view token, std::string_view whole) {
  const std::string_view trimmed = lf_trimView(token);
  int value = -1;
  const char* end = trimmed.data() + trimmed.size();
  const auto [next, error] = std::from_chars(trimmed.data(), end, value);
  if (error == std::errc() && next != trimmed.data() && value >= 0 && value < kHalfHours) return value;
  gf_logWarning(fmt::format("{} invalid hour '{}' in {}", kFunction, trimmed, whole));
  return std::nullopt;
}

HalfHourSet lf_rangeForm(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (text.find(':', colon + 1) != std::string_view::npos) {
    gf_logWarning(fmt::format("{} more than one colon char in: {}", kFunction, text));
    return {};
  }
  const std::optional<int> from = lf_hourOf(text.substr(0, colon), text);
  const std::optional<int> to = lf_hourOf(text.substr(colon + 1), text);
  if (!from || !to) return {};
  if (*to < *from) {
    gf_logWarning(fmt::format("{} descending range not allowed ({}:{} in {})", kFunction, *from, *to, text));
    return {};
  }
  HalfHourSet set;
  for (int i = *from; i <= *to; ++i) set.set(static_cast<std::size_t>(i));
  return set;
}

HalfHourSet lf_listForm(std::string_view text) {
  HalfHourSet set;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view token = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    if (const std::optional<int> hour = lf_hourOf(token, text)) set.set(static_cast<std::size_t>(*hour));
    if (comma == std::string_view::npos) return set;
    start = comma + 1;
  }
}

}  // namespace

void gf_clearStands() {
  g_stands.clear();
  ++g_standListGeneration;
}

HalfHourSet gf_hours2bitset(std::string_view text) {
  try {
    if (text.empty()) return {};
    return text.find(':') != std::string_view::npos ? lf_rangeForm(text) : lf_listForm(text);
  } catch (const std::exception&) {
    // Only the log's own formatting can throw here; the promise is an empty set, not an exception.
    return {};
  }
}

std::optional<std::string> gf_bitsetToList(const HalfHourSet& set) {
  if (set.none()) return std::nullopt;
  std::string text;
  for (int i = 0; i < kHalfHours; ++i) {
    if (!set.test(static_cast<std::size_t>(i))) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(i);
  }
  return text;
}

std::optional<std::string> gf_bitsetToRange(const HalfHourSet& set) {
  if (set.none()) return std::nullopt;
  int lowest = 0;
  while (!set.test(static_cast<std::size_t>(lowest))) ++lowest;
  int highest = kHalfHours - 1;
  while (!set.test(static_cast<std::size_t>(highest))) --highest;
  if (static_cast<int>(set.count()) != highest - lowest + 1) return std::nullopt;
  if (lowest == highest) return std::to_string(lowest);
  return fmt::format("{}:{}", lowest, highest);
}

bool gf_standsOverlap(const Stand& a, const Stand& b) {
  const double distanceNm = gf_distanceNm(LatLon{a.latitude, a.longitude}, LatLon{b.latitude, b.longitude});
  return a.radius + b.radius > kOverlapFactor * distanceNm;
}

void gf_numberAndLinkStands(std::vector<Stand>& stands) {
  double maxRadius = 0.0;
  for (std::size_t i = 0; i < stands.size(); ++i) {
    stands[i].sid = static_cast<std::uint32_t>(i + 1);
    stands[i].adjacent.clear();
    maxRadius = std::max(maxRadius, stands[i].radius);
  }
  // Sweep in latitude order; each pair that can still overlap is tested by the exact rule.
  std::vector<std::uint32_t> order(stands.size());
  std::iota(order.begin(), order.end(), 0u);
  // A position that is no number overlaps nothing; it goes last so that the order stays strict.
  const auto sortKey = [&stands](std::uint32_t i) {
    const double lat = stands[i].latitude;
    return std::isnan(lat) ? std::numeric_limits<double>::infinity() : lat;
  };
  std::sort(order.begin(), order.end(), [&sortKey](std::uint32_t a, std::uint32_t b) { return sortKey(a) < sortKey(b); });
  for (std::size_t i = 0; i < order.size(); ++i) {
    Stand& a = stands[order[i]];
    const double reachNm = (a.radius + maxRadius) * kSweepSlack;
    for (std::size_t j = i + 1; j < order.size(); ++j) {
      Stand& b = stands[order[j]];
      if (kOverlapFactor * kNmPerDegreeLatitude * (b.latitude - a.latitude) > reachNm) break;
      if (gf_standsOverlap(a, b)) {
        a.adjacent.push_back(b.sid);
        b.adjacent.push_back(a.sid);
      }
    }
  }
  for (Stand& stand : stands) {
    std::sort(stand.adjacent.begin(), stand.adjacent.end());
    stand.adjacent.shrink_to_fit();
  }
}

}  // namespace qor
