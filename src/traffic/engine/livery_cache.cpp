// The livery chosen for each live aircraft, kept across respawns, and the aircraft no livery matched.
#include "traffic/engine/livery_cache.h"

#include "traffic/engine/aircraft.h"

namespace qor {

std::unordered_map<std::uint32_t, std::string_view> g_liveryByHexid;
std::unordered_set<std::string> g_noMatchList;

std::optional<std::string_view> gf_cachedLivery(std::uint32_t hexid) {
  const auto found = g_liveryByHexid.find(hexid);
  if (found == g_liveryByHexid.end()) return std::nullopt;
  if (g_failedLiveries.contains(found->second)) {
    g_liveryByHexid.erase(found);
    return std::nullopt;
  }
  return found->second;
}

}  // namespace qor
