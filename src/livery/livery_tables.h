// The livery catalogue's global tables: scan lists and report lists, the title store and its indexes,
// registration tables, similar-model tables, counters and the catalogue's constants.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/paths.h"

namespace qor {

// ---- Scan tables: hold data only while a livery scan runs ----

// A text list shared by the scan tasks; every append takes the list's own lock.
class LockedTextList {
 public:
  void append(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> snapshot() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The titles met in a scan; the test and the insert are one step under the set's lock.
class LockedTitleSet {
 public:
  // True when the title was not in the set and is now.
  bool insertIfNew(std::string_view title) {
    std::lock_guard lock(mutex_);
    return titles_.emplace(title).second;
  }
  bool contains(std::string_view title) const {
    std::lock_guard lock(mutex_);
    return titles_.find(title) != titles_.end();
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return titles_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    titles_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> titles_;
};

// Filled before the first scan task starts, read by the tasks without a lock, emptied after the scan.
extern std::vector<std::string> g_dontUseTitles;
extern LockedTitleSet g_seenTitles;
extern LockedTextList g_noFltsimFiles;
extern LockedTextList g_invalidCfgFiles;
extern LockedTextList g_incompleteSections;
extern LockedTextList g_invalidAirlineCodes;
extern LockedTextList g_invalidAircraftCodes;
extern LockedTextList g_fixesReport;

// Running scan tasks of the livery and the airport scan; reset at every start-up.
extern std::atomic<std::int32_t> g_runningScanTasks;

// ---- Processing tables: built once per process, read without locks by the matching ----

// A view into the title store; valid until gf_resetLiveryIndexes.
using TitleView = std::string_view;
using TitleViewList = std::vector<TitleView>;
using ModelIndexList = std::vector<std::uint16_t>;

struct LiveryTitle {
  std::string title;  // owned; every other title in the program views it or copies it
  std::uint8_t cargo = 0;
};

using ModelTitleMap = std::unordered_map<std::uint16_t, std::vector<LiveryTitle>>;
using ModelViewMap = std::unordered_map<std::uint16_t, TitleViewList>;

// Airline key (airline index, or the interned "{airline}{operator}" code) -> model index -> titles.
extern std::unordered_map<std::uint16_t, ModelTitleMap> g_liveryTitles;
// [0] passenger, [1] cargo: airline key -> model index -> views, in store order.
extern std::array<std::unordered_map<std::uint16_t, ModelViewMap>, 2> g_titlesByAirlineModel;
// [0] passenger, [1] cargo: model index -> views over every airline key.
extern std::array<ModelViewMap, 2> g_titlesByModel;
extern ModelIndexList g_lightModels;
extern ModelIndexList g_buzjetModels;
extern ModelIndexList g_rotorcraftModels;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Registration -> installed title.
extern std::unordered_map<std::string, TitleView, TextHash, std::equal_to<>> g_regcodeTitles;
// Installed title -> its first in-line registration.
extern std::unordered_map<TitleView, std::string> g_titleRegcodes;
extern std::set<std::string, std::less<>> g_uniqueRegcodes;
extern TitleViewList g_specialTitles;
// The texts of g_specialTitles as a set, so that a pick tests a title in constant time.
extern std::unordered_set<TitleView> g_specialTitleSet;

// Model -> the other members of its similar group that have titles.
extern std::unordered_map<std::uint16_t, ModelIndexList> g_similarModels;
// Airline key -> model it lacks -> similar models it has titles of.
extern std::unordered_map<std::uint16_t, std::unordered_map<std::uint16_t, ModelIndexList>> g_airlineSimilarModels;

// ---- Other state ----

// Lines of OfflineRegcodes.txt; emptied at the start of each offline merge.
extern std::vector<std::string> g_regcodeReport;
extern std::atomic<bool> g_liveriesProcessed;

enum class LiveryMatchStep : std::int32_t {
  UniqueRegcode = 0,
  Regcode = 1,
  AirlineModel = 2,
  SimilarModel = 3,
  Generic = 4,
  SameModel = 5,
  SubstituteModel = 6,
};
inline constexpr std::size_t g_liveryMatchStepCount = 7;
// Successes per step for live aircraft; accumulate over the whole process.
extern std::array<std::int32_t, g_liveryMatchStepCount> g_liveryMatchCounts;

// ---- Constants ----

inline constexpr std::string_view g_genericAirlineCode = "ZZZ";
inline constexpr std::string_view g_specialRegcodeMark = "#";

enum class LivScanReport : std::size_t {
  NoFltsimSection = 0,
  InlineRegcodes,
  InvalidAirlineCodes,
  InvalidAircraftCodes,
  Fixes,
  InvalidCfgFiles,
  IncompleteSections,
};

struct LivScanReportPath {
  FixedName folder;
  std::string_view fileName;
  std::filesystem::path path() const { return folder.path() / gf_utf8ToPath(fileName); }
};

inline constexpr std::array<LivScanReportPath, 7> g_livScanReportPaths{{
    {g_pathOutputInfo, "AircraftCfgWithNoFltsimSection.txt"},
    {g_pathOutputErrors, "InlineRegcodes.txt"},
    {g_pathOutputErrors, "InvalidAirlineCodes.txt"},
    {g_pathOutputErrors, "InvalidAircraftCodes.txt"},
    {g_pathOutputErrors, "Fixes.txt"},
    {g_pathOutputErrors, "InvalidAircraftCfgFiles.txt"},
    {g_pathOutputErrors, "IncompleFltsimSections.txt"},
}};

inline std::filesystem::path gf_livScanReportPath(LivScanReport report) {
  return g_livScanReportPaths[static_cast<std::size_t>(report)].path();
}

inline constexpr std::string_view g_offlineRegcodesFileName = "OfflineRegcodes.txt";

}  // namespace qor
