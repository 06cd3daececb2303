// The livery chosen for each live aircraft, kept across respawns, and the aircraft no livery matched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qor {

// Views into the title store: emptied by the engine reset before the store may be rebuilt.
extern std::unordered_map<std::uint32_t, std::string_view> g_liveryByHexid;
extern std::unordered_set<std::string> g_noMatchList;

// The cached title of the hexid; a title the simulator refused since is forgotten.
std::optional<std::string_view> gf_cachedLivery(std::uint32_t hexid);
// "No match found for:" and the list into Log.txt; the list stays.
void gf_logNoMatchList();

// Drops every view into the title store the engine holds: the records' titles, the per-hexid cache and the
// creation requests not yet sent. Close-down and the engine reset, before a later run may rebuild the store.
void gf_releaseLiveryViews();
// Some record, cache entry or creation request still views the title store.
bool gf_liveryViewsHeld();

}  // namespace qor
