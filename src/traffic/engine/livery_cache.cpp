// The livery chosen for each live aircraft, kept across respawns, and the aircraft no livery matched.
#include "traffic/engine/livery_cache.h"

#include <algorithm>
#include <mutex>

#include "foundation/log.h"
#include "traffic/engine/aircraft.h"
#include "traffic/engine/engine.h"
#include "traffic/links/sim_queues.h"

namespace qor {

// The views do not own their text; gf_releaseLiveryViews has to drop them before the titles they
// point to go away.
std::unordered_map<std::uint32_t, std::string_view> g_liveryByHexid;
std::unordered_set<std::string> g_noMatchList;

std::optional<std::string_view> gf_cachedLivery(std::uint32_t hexid) {
  const auto found = g_liveryByHexid.find(hexid);
  if (found == g_liveryByHexid.end()) return std::nullopt;
  // A livery that has failed since it was cached is forgotten here, so the caller matches anew
  // instead of trying it again.
  if (g_failedLiveries.contains(found->second)) {
    g_liveryByHexid.erase(found);
    return std::nullopt;
  }
  return found->second;
}

void gf_logNoMatchList() {
  if (g_noMatchList.empty()) return;
  LogBlock log;
  log.line("\nNo match found for:");
  for (const std::string& key : g_noMatchList) log.line(key);
  log.line("");
}

// Titles are held by aircraft, by the cache and by waiting creation requests, so these are cleared
// together. Only g_createQueue needs the mutex, which is therefore taken last and held briefly.
void gf_releaseLiveryViews() {
  for (LiveAc& aircraft : g_liveAcs) aircraft.profile.liveryTitle = {};
  for (StaticAc& aircraft : g_staticAcs) aircraft.profile.liveryTitle = {};
  g_liveryByHexid.clear();
  g_liveCreateQueue.clear();
  g_staticCreateQueue.clear();
  std::lock_guard lock(g_simConnectMutex);
  g_createQueue.clear();
}

// Looks in the same places that gf_releaseLiveryViews clears; a new holder of titles must be added
// to both.
bool gf_liveryViewsHeld() {
  const auto titled = [](const StaticAc& aircraft) { return !aircraft.profile.liveryTitle.empty(); };
  if (std::any_of(g_liveAcs.begin(), g_liveAcs.end(), titled) ||
      std::any_of(g_staticAcs.begin(), g_staticAcs.end(), titled)) {
    return true;
  }
  if (!g_liveryByHexid.empty() || !g_liveCreateQueue.empty() || !g_staticCreateQueue.empty()) return true;
  std::lock_guard lock(g_simConnectMutex);
  return !g_createQueue.empty();
}

}  // namespace qor
