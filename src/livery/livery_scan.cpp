// The livery scan driver: the folder list, the walk of each folder and the parallel tasks reading its files.
#include "livery/livery_scan.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "livery/aircraft_cfg.h"
#include "livery/folder_listing.h"
#include "livery/livery_tables.h"
#include "livery/regcodes.h"
#include "livery/scan_reports.h"
#include "refdata/sim_install.h"
#include "shell/app_main.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"

namespace qor {

namespace fs = std::filesystem;

// Picks the folders to scan, walks each for aircraft.cfg files and gathers the liveries in
// g_scannedLiveries. gf_scanLiveries builds the folder list from the selector or from the lfolder
// parameters and hands it to lf_scanAllLiveryFolders, which takes the folders one after another.
// For each one lf_scanLiveryFolder starts a task per file found, and the walking thread itself
// splices the results into the shared list. Once all folders are done the list is sorted, rid of
// duplicates and written. Failures the user has to act on leave as UserErrorException; a single
// unreadable file or folder is just a warning.
std::chrono::milliseconds g_scanTaskWait{10000};

namespace {

// One AI package in the Community folder: the selector's name for it and the words its folder name holds.
struct PackageFinder {
  std::string_view selectorName;  // empty: the user's own folder, always searched last
  std::array<std::string_view, 2> words;
  std::string_view logName;
};

// The user's own folder has to stay the last entry, because lf_automaticLiveryFolders fetches it
// with back(). Two words in an entry are alternatives: a folder name holding either one matches.
constexpr std::array<PackageFinder, 5> kPackageFinders{{
    {"AIG", {"aig-aitraffic-oci", ""}, "AIG"},
    {"FSLTL", {"fsltl-traffic-base", ""}, "FSLTL"},
    {"JF", {"justflight-aircraft-traffic-fleet", "justflight-fstraffic-module"}, "JF"},
    {"MTL", {"IVAO_MTL", ""}, "IVAO_MTL"},
    {"", {"user-aitraffic", ""}, "user-aitraffic"},
}};

// A package converted by the simulator's tools keeps the original's name with this mark.
constexpr std::string_view kConvertedMark = "_CVT_";
// The walk does not descend into a folder whose path below the scan root holds one of these (case-sensitive).
constexpr std::array<std::string_view, 9> kExcludedPathWords{"airport",     "lvfr",      "mkstudios",
                                                              "simwings",    "fsdreamteam", "navigraph",
                                                              "flytampa",    "inibuilds", "_CVT_"};
// Tested against the whole path, scan root included, unlike the excluded words: a root that is
// itself the IVAO_MTL package must already select the IVAO reader.
constexpr std::array<std::string_view, 2> kIvaoPathWords{"ivao_x-csl", "IVAO_MTL"};
// Counted in UTF-8 bytes, not characters. A folder whose path has 249 bytes is entered, one with
// 250 is not.
constexpr std::size_t kMaxDescentPathBytes = 250;
// Highest folder number handed to the tasks; the folders after the tenth scanned one share it.
constexpr int kMaxFolderNumber = 10;
constexpr std::size_t kFolderListReserve = 10;
constexpr std::string_view kAircraftCfgUpper = "AIRCRAFT.CFG";
constexpr std::string_view kProgramName = "Tarvelon";
constexpr std::string_view kBannerPlus24 = "++++++++++++++++++++++++";
constexpr std::string_view kBannerPlus32 = "++++++++++++++++++++++++++++++++";

// The empty word is refused first, since find would report it at position 0 of any text and so
// match everything.
bool lf_containsWord(std::string_view text, std::string_view word) {
  return !word.empty() && text.find(word) != std::string_view::npos;
}

template <std::size_t N>
bool lf_containsAnyWord(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [text](std::string_view word) { return lf_containsWord(text, word); });
}

// The handle test matters: InvalidateRect with a null handle makes Windows repaint all windows
// instead of none.
void lf_repaint(const RECT& band) {
  if (HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &band, TRUE);
}

bool lf_stopSeen() { return g_stopRequested.load() || g_windowClosed.load(); }

// Appends at most one folder, the first match in listing order, and nothing at all when none
// matches; the caller gets no signal. A name such as "fsltl-traffic-base_CVT_x" holds the package
// word but also the mark, so the search goes on past it.
void lf_findPackageFolder(const fs::path& community, const PackageFinder& finder, std::vector<fs::path>& folders) {
  for (const platform::FolderEntry& entry : gf_sortedFolderEntries(community)) {
    const std::string name = gf_pathToUtf8(entry.path.filename());
    if (!lf_containsAnyWord(name, finder.words) || lf_containsWord(name, kConvertedMark)) continue;
    // A zip or any other file named like a package is no package.
    if (!entry.isFolder()) continue;
    gf_logLineFlush(fmt::format("Automatic {} scan found folder: '{}'", finder.logName, gf_pathToUtf8(entry.path)));
    folders.push_back(entry.path);
    return;
  }
}

// Tests the last component of the path without building a new path: most entries are other files.
bool lf_hasAircraftCfgName(const fs::path& path) {
  using Char = fs::path::value_type;
  // A view into the path's own storage, so the test allocates nothing.
  const std::basic_string_view<Char> text(path.native());
  const std::size_t cut = text.find_last_of(static_cast<Char>(fs::path::preferred_separator));
  const std::basic_string_view<Char> name = cut == std::basic_string_view<Char>::npos ? text : text.substr(cut + 1);
  // Both sides have to be 12 units long, which rules out most names cheaply and keeps the index
  // into kAircraftCfgUpper in range below.
  if (name.size() != kAircraftCfgUpper.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    Char c = name[i];
    // Folds ASCII letters only, independent of the locale: 'i' becomes 'I', so "Aircraft.cfg" and
    // "AIRCRAFT.CFG" both match.
    if (c >= 'a' && c <= 'z') c = static_cast<Char>(c - 'a' + 'A');
    if (c != static_cast<Char>(kAircraftCfgUpper[i])) return false;
  }
  return true;
}

using LiveryTasks = ScanTaskList<std::list<LiveryData>>;

// The two prefixes tell in the log whether a task failed while the walk was still running (inner)
// or in the final collection (outer).
constexpr std::string_view kInnerFailure = "liveries inner search aborted: ";
constexpr std::string_view kOuterFailure = "liveries search aborted, futs outer, ";

// Moves a task's liveries into the list; a failure is one warning.
struct LiveryTaskResults {
  std::list<LiveryData>& target;
  std::string_view failurePrefix;
  // Relinks the list nodes, so no LiveryData is copied; an empty result changes nothing.
  void operator()(std::list<LiveryData> liveries) const { target.splice(target.end(), liveries); }
  // One object serves as both take and fail of ScanTaskList, and the argument types choose the
  // overload. The task count is not needed for the message.
  void operator()(const std::string& error, std::size_t) const {
    gf_logWarning(fmt::format("{}{}", failurePrefix, error));
  }
};

void lf_logSearchAborted(const fs::path& path, std::string_view cause) {
  gf_logWarning(fmt::format("liveries search in {} aborted, cause: {}", gf_pathToUtf8(path), cause));
}

// Depth first, each folder's entries in listing order, an entry before its content. The excluded words
// count only below the scan root (rootBytes long), so the user's own folders above it never exclude.
template <typename FileVisitor>
void lf_walkFolder(const fs::path& folder, std::size_t rootBytes, FileVisitor& visitFile) {
  std::error_code ec;
  const std::vector<platform::FolderEntry> entries = gf_sortedFolderEntries(folder, ec);
  // A folder that cannot be read is named and passed over; the walk goes on with the next entry.
  if (ec) lf_logSearchAborted(folder, gf_errorText(ec));
  for (const platform::FolderEntry& entry : entries) {
    // Only the name has been tested here. A folder called aircraft.cfg also gets to the visitor,
    // which turns it down, and is then walked like any other.
    if (lf_hasAircraftCfgName(entry.path)) visitFile(entry);
    if (entry.kind != platform::EntryKind::Folder) continue;
    const std::string text = gf_pathToUtf8(entry.path);
    // Both lengths are UTF-8 bytes. With the root "C:\flytampa\liveries" (20 bytes), the entry
    // "C:\flytampa\liveries\AFR" leaves "\AFR", so it is entered although its full path holds an
    // excluded word. The min keeps substr from throwing if a path is shorter than the root.
    const std::string_view below = std::string_view(text).substr(std::min(rootBytes, text.size()));
    if (lf_containsAnyWord(below, kExcludedPathWords) || text.size() >= kMaxDescentPathBytes) continue;
    lf_walkFolder(entry.path, rootBytes, visitFile);
  }
}

}  // namespace

// The task list lives as long as this call. If the walk throws, its destructor still waits for the
// running tasks before the exception leaves.
void lf_scanLiveryFolder(int lfolder, const fs::path& folder) {
  LiveryTasks tasks;
  const LiveryTaskResults inner{g_scannedLiveries, kInnerFailure};
  auto visitFile = [&](const platform::FolderEntry& entry) {
    // Covers the file test, the path conversion and the thread start, so a failure costs this one
    // file and the walk continues.
    try {
      if (!entry.isRegularFile()) return;
      const std::string text = gf_pathToUtf8(entry.path);
      const bool ivao = lf_containsAnyWord(text, kIvaoPathWords);
      // The path is captured by value because the entry belongs to a vector of the walk, which may
      // be gone before the task ends.
      tasks.start([lfolder, file = entry.path, ivao] {
        return ivao ? lf_searchLiveriesinIVAOFile(lfolder, file) : lf_searchLiveriesinFile(lfolder, file);
      });
    } catch (const std::exception& e) {
      lf_logSearchAborted(entry.path, gf_errorText(e));
      return;
    }
    // Keeps the number of uncollected results bounded: with g_workerCount at 4, the fifth pending
    // task makes the walk collect the oldest one before it moves on.
    if (tasks.overLimit()) tasks.collectOldest(inner, inner);
  };
  lf_walkFolder(folder, gf_pathToUtf8(folder).size(), visitFile);
  const LiveryTaskResults outer{g_scannedLiveries, kOuterFailure};
  // Returns when all tasks of this folder have ended, late ones included, so the caller can read
  // the folder's count from the growth of g_scannedLiveries.
  tasks.collectAll(outer, outer);
}

// The first bad setting ends the whole scan by exception, so a mistyped path is not silently left
// out. A path that exists but is no folder passes here and is skipped later by
// lf_scanAllLiveryFolders.
void lf_manualLiveryFolders(std::vector<fs::path>& folders) {
  for (const StringParam& setting : g_lfolders) {
    const std::string value = setting.value();
    if (value.empty()) continue;
    // Checked before the conversion to a path and before the value goes unquoted into a message.
    if (!gf_isUtf8(value)) {
      gf_logWarning(fmt::format("{}: '{}' is not UTF-8 text", setting.key(), gf_logQuote(value)));
      throw UserErrorException(243, fmt::format("parameter '{}' is not UTF-8 text, see Log.txt!", setting.key()));
    }
    const fs::path path = gf_utf8ToPath(value);
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (!exists || ec) {
      gf_logWarning(fmt::format("{}: '{}' does not exist", setting.key(), value));
      throw UserErrorException(
          243, fmt::format("the path pointed to by parameter '{}' does not exist, see Log.txt!", setting.key()));
    }
    folders.push_back(path);
  }
}

void lf_automaticLiveryFolders(const fs::path& community, std::vector<fs::path>& folders) {
  const auto index = AI_PACKAGE_SELECTOR.indexOfValue();
  if (!index) throw std::runtime_error(fmt::format("{} not set", AI_PACKAGE_SELECTOR.key()));
  // The choice names its packages in the order they are searched, e.g. "MTL, AIG".
  for (const std::string& name : gf_splitComma(AI_PACKAGE_SELECTOR.choices()[*index])) {
    // A name in the choice without a finder is passed over. The order of the choice becomes the
    // order of the folders and thereby their numbers.
    const auto finder = std::find_if(kPackageFinders.begin(), kPackageFinders.end(),
                                     [&name](const PackageFinder& f) { return f.selectorName == name; });
    if (finder != kPackageFinders.end() && !finder->selectorName.empty()) {
      lf_findPackageFolder(community, *finder, folders);
    }
  }
  // Added whatever the selector says, and last, so the packages come before it in the scan.
  lf_findPackageFolder(community, kPackageFinders.back(), folders);
}

bool lf_scanAllLiveryFolders(const std::vector<fs::path>& folders) {
  g_scannedLiveries.clear();
  // A scan that stopped or found nothing left its findings and claimed titles behind; this one starts
  // empty, or every title would count as met before.
  lf_clearScanLists();
  lf_removeScanReports();
  // Has to come before the first folder, as the tasks read this list without a lock.
  lf_loadDontUseTitles();

  int number = 0;
  std::size_t previousSize = 0;
  std::int64_t total = 0;
  for (const fs::path& path : folders) {
    if (path.empty()) continue;
    // A path that is simply missing gives a status to test; other file system errors throw and end
    // the scan.
    const fs::file_status status = fs::status(path);
    const std::string text = gf_pathToUtf8(path);
    if (!fs::exists(status)) {
      gf_logLine(text + " does not exist, skipped!");
      continue;
    }
    if (!fs::is_directory(status)) {
      gf_logLine(text + " is not a folder name, skipped!");
      continue;
    }
    // Skipped folders use up no number: if the first path is a file and the second a folder, the
    // second is scanned as number 1.
    if (number < kMaxFolderNumber) ++number;
    if (lf_stopSeen()) return true;
    lf_scanLiveryFolder(number, path);
    // The list only grows during the loop, so the difference cannot wrap: 120 liveries before and
    // 150 after give 30.
    const auto count = static_cast<std::int64_t>(g_scannedLiveries.size() - previousSize);
    const std::string found = fmt::format("found in {}", text);
    if (count < 1) {
      gf_logLine(fmt::format("No liveries {}", found));
    } else {
      gf_logLine(fmt::format("{} liverie{} {}", count, gf_pluralS(count), found));
      total += count;
      previousSize = g_scannedLiveries.size();
    }
  }
  // Catches a stop that came during the last folder, before anything is sorted or written.
  if (lf_stopSeen()) return true;

  if (g_scannedLiveries.empty()) {
    g_mainWindow.liveryCount.store(0);
    lf_repaint(g_statusBandRect);
    return false;
  }
  if (folders.size() > 1) gf_logLine(fmt::format("{} in total", total));
  if (LIG_PRIORITIZE.value()) gf_pruneByFolderPriority(g_scannedLiveries);
  // Ties keep their place in the list, where the liveries of an earlier folder were put in first.
  g_scannedLiveries.sort(lf_liveryLess);  // stable
  lf_removeDuplicateLiveries();
  lf_writeScannedLiveries();
  g_scannedLiveries.clear();
  lf_writeScanReports();
  lf_clearScanLists();
  gf_clearStatus();
  return true;
}

void gf_scanLiveries() {
  const bool automatic = LIG_AUTOMATIC.value();
  AI_PACKAGE_SELECTOR.setEnabled(false);
  gf_setStatus(fmt::format("Scanning {}for liveries ...", LIG_PRIORITIZE.value() ? "prioritized " : ""), false);
  gf_logLine(fmt::format("\n{} liveries scan {} starts {}", kBannerPlus24, automatic ? "automatic" : "manual",
                         kBannerPlus32));

  std::vector<fs::path> folders;
  folders.reserve(kFolderListReserve);
  if (automatic) {
    // An empty result leaves the folder list empty as well, which ends in error 43 below.
    const fs::path community = gf_simInstallPath(g_pathCommunity.path());
    if (!community.empty()) lf_automaticLiveryFolders(community, folders);
  } else {
    lf_manualLiveryFolders(folders);
  }

  if (folders.empty()) {
    if (automatic) {
      AI_PACKAGE_SELECTOR.enable();
      throw UserErrorException(43,
                               "Automatic scan has not found any AI packages, choose a different selection (or go to "
                               "Manual mode, see Manual 5.2)");
    }
    // Both are opened before the throw, so the user has the instructions and the files to edit at
    // hand along with the message.
    gf_openManual();
    gf_openParametersFolder();
    throw UserErrorException(
        48, fmt::format("Exit {} first!   Then set one or more lfolder parameters to your liveries, see Manual 5.2",
                        kProgramName));
  }

  if (!lf_scanAllLiveryFolders(folders)) {
    if (!automatic) throw UserErrorException(53, "no liveries found");
    AI_PACKAGE_SELECTOR.enable();
    throw UserErrorException(143,
                             "Automatic scan has not found any liveries, choose a different selection, or switch off "
                             "automatic and set lfolder parameter(-s)");
  }

  // Reached only when nothing above threw, so a failed scan leaves the setting switched on.
  SCAN_LIVERIES.setValue(false);
  SCAN_LIVERIES.save();
  SCAN_LIVERIES.showCheck();
  lf_repaint(g_controlsBandRect);
  AI_PACKAGE_SELECTOR.enable();
  lf_repaint(g_statusBandRect);
  gf_logLineFlush(fmt::format("\n{} liveries scan ends {}\n", kBannerPlus24, kBannerPlus32));
}

}  // namespace qor
