// Storage of the livery catalogue's global tables.
#include "livery/livery_tables.h"

namespace qor {

// Defines the tables the scan and the matching share; all start empty and the counters at zero.
// The scan lists appended to by parallel tasks are locked types, while the title store and its
// indexes are plain containers without a lock.
std::vector<std::string> g_dontUseTitles;
LockedTitleSet g_seenTitles;
LockedTextList g_noFltsimFiles;
LockedTextList g_invalidCfgFiles;
LockedTextList g_incompleteSections;
LockedTextList g_invalidAirlineCodes;
LockedTextList g_invalidAircraftCodes;
LockedTextList g_fixesReport;
std::atomic<std::int32_t> g_runningScanTasks{0};

// Owns the titles that the views below point into. Growing one of its vectors can move short
// strings, so it must be complete before the first view is taken.
std::unordered_map<std::uint16_t, ModelTitleMap> g_liveryTitles;
std::array<std::unordered_map<std::uint16_t, ModelViewMap>, 2> g_titlesByAirlineModel;
std::array<ModelViewMap, 2> g_titlesByModel;
ModelIndexList g_lightModels;
ModelIndexList g_buzjetModels;
ModelIndexList g_rotorcraftModels;

std::unordered_map<std::string, TitleView, TextHash, std::equal_to<>> g_regcodeTitles;
std::unordered_map<TitleView, std::string> g_titleRegcodes;
std::set<std::string, std::less<>> g_uniqueRegcodes;
TitleViewList g_specialTitles;
std::unordered_set<TitleView> g_specialTitleSet;

std::unordered_map<std::uint16_t, ModelIndexList> g_similarModels;
std::unordered_map<std::uint16_t, std::unordered_map<std::uint16_t, ModelIndexList>> g_airlineSimilarModels;

std::vector<std::string> g_regcodeReport;
std::atomic<bool> g_liveriesProcessed{false};
std::array<std::int32_t, g_liveryMatchStepCount> g_liveryMatchCounts{};

}  // namespace qor
