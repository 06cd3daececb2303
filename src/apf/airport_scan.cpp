// The add-on airport scan: roots, the walk for BGL files, their tasks, the scan log and what follows it.
#include "apf/airport_scan.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "apf/bgl_reader.h"
#include "apf/scan_made.h"
#include "apf/tblo.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "livery/folder_listing.h"
#include "livery/livery_scan.h"
#include "refdata/sim_install.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"

namespace qor {

namespace fs = std::filesystem;

std::vector<std::string> g_scanLog;
std::mutex g_scanLogMutex;
const fs::path g_pathAirportsScanLog = g_pathOutputInfo.path() / u8"AirportsScanLog.txt";
std::atomic<AirportTaskHook> g_airportTaskStartHook{nullptr};
std::atomic<FolderIdentityHook> g_folderIdentityHook{nullptr};
std::atomic<ResolvedPathHook> g_resolvedPathHook{nullptr};

namespace {

// Compared with the lower-cased path below the scan root, after the "fs-base" folder name.
constexpr std::array<std::string_view, 13> kExcludedPathWords = {
    "tutorials",     "aircraft",    "bushtrip", "discovery", "point-of-interest", "simobjects",      "vcockpits",
    "aig-aitraffic", "justflight-aircraft", "fsltl", "gsx-pro", "gsx-world", "landingchallenge"};
// Compared with the whole path as it is.
constexpr std::array<std::string_view, 3> kSkippedPathWords = {"statics", "afcad updates", "_heliports"};
constexpr std::size_t kMaxPathUnits = 250;
constexpr std::size_t kScanLogReserve = 2048;
constexpr std::size_t kRootReserve = 10;
constexpr std::size_t kThirdPartyReserve = 512;
constexpr std::string_view kWarnPrefix = "===> ";
constexpr std::string_view kBglExtension = ".bgl";

// A stop ended a walk of this scan before its end.
std::atomic<bool> g_walkCut{false};

bool lf_stopSeen() { return g_stopRequested.load() || g_windowClosed.load(); }

std::string lf_lowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

void lf_repaint(const RECT& band) {
  if (HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &band, TRUE);
}

bool lf_isBglFile(const platform::FolderEntry& entry) {
  return entry.isRegularFile() && lf_lowerAscii(gf_pathToUtf8(entry.path.extension())) == kBglExtension;
}

bool lf_hasSkippedWord(const std::string& text) {
  return std::any_of(kSkippedPathWords.begin(), kSkippedPathWords.end(),
                     [&text](std::string_view word) { return text.find(word) != std::string::npos; });
}

// What tells one folder from another in a walk: the path the system resolves for it (the path as spelled when it
// resolves none), and its identity where the system gives a true one, which also tells a folder mounted twice.
struct FolderKey {
  platform::FolderLook look;  // what the folder's own folders are told by
  std::optional<platform::FolderIdentity> identity;
  fs::path path;
  bool resolved = false;

  // What the walk compares the folder's own folders with: empty unless the system resolved the path.
  fs::path resolvedPath() const { return resolved ? path : fs::path(); }
};

// listedIn: the key of the folder whose listing showed this one as a plain folder, or null for a root or a link.
FolderKey lf_folderKey(const fs::path& folder, const FolderKey* listedIn) {
  FolderKey key;
  key.look = platform::lookAtFolder(folder, listedIn != nullptr ? &listedIn->look : nullptr);
  std::error_code ec = key.look.identityError;
  platform::FolderIdentity identity = key.look.identity;
  if (const FolderIdentityHook hook = g_folderIdentityHook.load()) identity = hook(folder, ec);
  if (ec)
    gf_addScanLogLine(fmt::format("{} folder {} has no identity, walked all the same, cause: {}", kWarnPrefix,
                                  gf_pathToUtf8(folder), gf_errorText(ec)));
  if (!ec && identity.known()) key.identity = identity;
  const ResolvedPathHook resolve = g_resolvedPathHook.load();
  if (resolve != nullptr && listedIn == nullptr) key.look.resolved = resolve(folder, key.look.resolvedError);
  key.resolved = !key.look.resolvedError;
  key.path = key.resolved ? key.look.resolved : folder;
  return key;
}

// A folder the walk lies inside, by its true identity.
struct Ancestor {
  platform::FolderIdentity identity;
  fs::path path;
};

// A link met and not yet followed, with the folders it lies inside.
struct PendingLink {
  fs::path path;
  std::vector<Ancestor> ancestors;
};

// The folders one walk has entered, and the links it has met and not yet followed. A resolved path names one folder
// only: a folder with one entered already is passed over however it is reached. An identity may repeat another's
// where a system numbers folders anew: a folder is passed over for one only when a link leads to it. A true
// identity that repeats one of the folders a folder lies inside is a loop however it is reached, even through a
// folder no listing shows as a link (a share's server-side link, a bind mount), and is never entered.
struct Walk {
  std::size_t rootBytes = 0;
  std::set<platform::FolderIdentity> identities;
  std::unordered_set<fs::path::string_type> paths;  // as spelled: the resolved and derived forms are alike
  std::deque<PendingLink> links;
  std::vector<Ancestor> ancestors;  // of the folder being walked, itself included, the root first

  // False, the skip logged, when the folder was entered already or loops back to one it lies inside.
  bool enter(const fs::path& folder, const FolderKey& key, bool throughLink) {
    const bool seenIdentity = key.identity && identities.contains(*key.identity);
    if (paths.contains(key.path.native()) || (throughLink && seenIdentity)) {
      gf_addScanLogLine(fmt::format("folder {} skipped, walked already", gf_pathToUtf8(folder)));
      return false;
    }
    if (key.identity) {
      const auto loop = std::find_if(ancestors.begin(), ancestors.end(),
                                     [&key](const Ancestor& a) { return a.identity == *key.identity; });
      if (loop != ancestors.end()) {
        gf_addScanLogLine(fmt::format("folder {} skipped, a loop back to {}", gf_pathToUtf8(folder),
                                      gf_pathToUtf8(loop->path)));
        return false;
      }
    }
    paths.insert(key.path.native());
    if (key.identity) identities.insert(*key.identity);
    return true;
  }
};

template <typename FileVisitor>
bool lf_walkFolder(const fs::path& folder, const FolderKey& key, bool throughLink, Walk& walk, FileVisitor& visitFile);

// Walks a folder entered, with it among the folders its own lie inside.
template <typename FileVisitor>
bool lf_walkEntered(const fs::path& folder, const FolderKey& key, bool throughLink, Walk& walk,
                    FileVisitor& visitFile) {
  if (key.identity) walk.ancestors.push_back(Ancestor{*key.identity, folder});
  const bool goOn = lf_walkFolder(folder, key, throughLink, walk, visitFile);
  if (key.identity) walk.ancestors.pop_back();
  return goOn;
}

// Depth first, each folder's entries in name order, an entry before its content. A link waits in walk.links, so
// that a package is walked by its own path before any link leads to it. A folder whose resolved path is not its
// parent's with its name is a link all the same (wine lists a Unix link as a plain folder).
// A stop is seen at every folder, so that a tree with no airport on it ends promptly too. visitFile returns false
// to end the walk; so does a stop, which marks the walk cut.
template <typename FileVisitor>
bool lf_walkFolder(const fs::path& folder, const FolderKey& key, bool throughLink, Walk& walk, FileVisitor& visitFile) {
  if (lf_stopSeen()) {
    g_walkCut.store(true);
    return false;
  }
  std::error_code ec;
  const std::vector<platform::FolderEntry> entries = gf_sortedFolderEntries(folder, ec);
  // A folder that may not be read is passed over; any other that cannot be listed is named first.
  if (ec && ec != std::errc::permission_denied)
    gf_addScanLogLine(fmt::format("{} airports search in folder {} aborted, cause: {}", kWarnPrefix,
                                  gf_pathToUtf8(folder), gf_errorText(ec)));
  const fs::path resolved = key.resolvedPath();
  for (const platform::FolderEntry& entry : entries) {
    if (lf_isExcludedFolder(entry.path, walk.rootBytes)) continue;
    if (entry.isLink() && entry.isFolder()) {
      walk.links.push_back(PendingLink{entry.path, walk.ancestors});
      continue;
    }
    if (entry.isFolder()) {
      const FolderKey entryKey = lf_folderKey(entry.path, &key);
      if (entryKey.resolved && !resolved.empty() && entryKey.path != resolved / entry.path.filename()) {
        walk.links.push_back(PendingLink{entry.path, walk.ancestors});
        continue;
      }
      if (!walk.enter(entry.path, entryKey, throughLink)) continue;
      if (!lf_walkEntered(entry.path, entryKey, throughLink, walk, visitFile)) return false;
      continue;
    }
    if (!visitFile(entry)) return false;
  }
  return true;
}

// The root's own folders first, then each link met, in the order met, unless its folder was entered already.
template <typename FileVisitor>
void lf_walkTree(const fs::path& root, std::size_t rootBytes, FileVisitor& visitFile) {
  Walk walk;
  walk.rootBytes = rootBytes;
  const FolderKey rootKey = lf_folderKey(root, nullptr);
  walk.enter(root, rootKey, false);
  if (!lf_walkEntered(root, rootKey, false, walk, visitFile)) return;
  while (!walk.links.empty()) {
    PendingLink link = std::move(walk.links.front());
    walk.links.pop_front();
    walk.ancestors = std::move(link.ancestors);
    const FolderKey key = lf_folderKey(link.path, nullptr);
    if (!walk.enter(link.path, key, true)) continue;
    if (!lf_walkEntered(link.path, key, true, walk, visitFile)) return;
  }
}

}  // namespace

void gf_addScanLogLine(const std::string& line) {
  std::lock_guard lock(g_scanLogMutex);
  g_scanLog.push_back(line);
}

std::size_t gf_utf16Units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0u) != 0x80u) ++units;  // every character but the continuation bytes
    if (byte >= 0xF0u) ++units;            // beyond the basic plane: a surrogate pair
  }
  return units;
}

bool lf_isExcludedFolder(const fs::path& path, std::size_t rootBytes) {
  const std::string text = gf_pathToUtf8(path);
  if (gf_utf16Units(text) >= kMaxPathUnits) return true;
  const std::string below = lf_lowerAscii(std::string_view(text).substr(std::min(rootBytes, text.size())));
  if (below.find(lf_lowerAscii(g_pathFsBase.text())) != std::string::npos) return true;
  return std::any_of(kExcludedPathWords.begin(), kExcludedPathWords.end(),
                     [&below](std::string_view word) { return below.find(word) != std::string::npos; });
}

void lf_scanFolder(const fs::path& root) {
  const std::string rootText = gf_pathToUtf8(root);
  gf_addScanLogLine(fmt::format("Scanning for {} airports in {}", "addon ", rootText));
  ScanTaskList<void> tasks;
  const auto noResult = [] {};
  auto visitFile = [&](const platform::FolderEntry& entry) {
    std::string current;
    try {
      if (!lf_isBglFile(entry)) return true;
      current = gf_pathToUtf8(entry.path);
      if (lf_hasSkippedWord(current) || !lf_bglHasAirports(entry.path)) return true;
      if (lf_stopSeen()) {
        g_walkCut.store(true);
        return false;
      }
      tasks.start([file = entry.path, root] {
        if (const AirportTaskHook hook = g_airportTaskStartHook.load()) hook(file);
        lf_processBGLfile(file, root);
      });
    } catch (const std::exception& e) {
      gf_addScanLogLine(
          fmt::format("{} airports search in folder {} aborted, cause: {}", kWarnPrefix, rootText, gf_errorText(e)));
      return true;
    }
    if (tasks.overLimit()) {
      tasks.collectOldest(noResult, [&current](const std::string& error, std::size_t count) {
        gf_addScanLogLine(
            fmt::format("{} airports search aborted, futs inner,\n{}\n{}\n{}", kWarnPrefix, error, count, current));
      });
    }
    return true;
  };
  lf_walkTree(root, rootText.size(), visitFile);
  tasks.collectAll(noResult, [&rootText](const std::string& error, std::size_t) {
    gf_addScanLogLine(fmt::format("{} airports search in {} aborted, futs outer error: {}", kWarnPrefix, rootText, error));
  });
}

void lf_scanRoot(const std::vector<fs::path>& roots) {
  for (const fs::path& root : roots) {
    if (root.empty()) continue;
    const std::string text = gf_pathToUtf8(root);
    if (!fs::exists(root)) {
      gf_setStatus(text + " does not exist, skipped!", true);
      continue;
    }
    if (!fs::is_directory(root)) {
      gf_setStatus(text + " is not a folder name, skipped!", true);
      continue;
    }
    lf_scanFolder(root);
  }
}

bool lf_scanRoots(const std::vector<fs::path>& roots) {
  gf_logLineFlush(fmt::format("The scan will search {} folder{}", roots.size(), gf_pluralS(static_cast<std::uint64_t>(roots.size()))));
  std::error_code ec;
  fs::remove(g_pathAirportsScanLog, ec);
  if (ec) gf_logLineFlush("problems with removing previous files (maybe still open?): " + gf_errorText(ec));
  g_tbloReady.store(0);
  g_walkCut.store(false);
  gf_clearScanMadeNotes();
  {
    std::lock_guard lock(g_scanLogMutex);
    g_scanLog.reserve(kScanLogReserve);
  }

  lf_scanRoot(roots);

  // Every task has ended: the log is whole.
  std::vector<std::string> lines;
  {
    std::lock_guard lock(g_scanLogMutex);
    lines.swap(g_scanLog);
  }
  gf_writeLines(lines, g_pathAirportsScanLog);
  gf_logLineFlush(gf_pathToUtf8(g_pathAirportsScanLog) + " written");
  gf_clearStatus();

  lf_copyToTblo(gf_listThirdPartyAirportFiles());
  gf_saveScanMadeFiles();
  return gf_countDirectoryEntries(g_pathMyThirdparty.path()) >= 1;
}

void lf_runAirportScan(const std::vector<fs::path>& roots) {
  // On 2024 my_simaddon holds the redirects of the simulator's own airports package.
  if (g_isMsfs2020.load()) gf_emptyScanFolder(g_pathMySimaddon.path());
  gf_emptyScanFolder(g_pathMyThirdparty.path());
  if (!lf_scanRoots(roots)) gf_setStatus("Warning: Scan has not found any add-on airports", true);
  // A walk cut short leaves the scan on, so the next start completes it.
  if (g_walkCut.load()) return;
  SCAN_AIRPORTS.setValue(false);
  SCAN_AIRPORTS.save();
  SCAN_AIRPORTS.showCheck();
  lf_repaint(g_controlsBandRect);
}

void gf_scanAirports() {
  gf_setStatus("Scanning for addon airports ...", false);
  gf_logLineFlush(
      fmt::format("\n++++++++++++++++++++++++ airports scan {} starts +++++++++++++++++++++++++++++", "automatic "));
  const fs::path tblo = g_pathTblo.path();
  if (fs::exists(tblo))
    gf_removeFilesFromDirectory(tblo);
  else
    fs::create_directory(tblo);

  std::vector<fs::path> roots;
  roots.reserve(kRootReserve);
  if (g_isMsfs2020.load()) roots.push_back(gf_simInstallPath(g_pathOfficial.path()));
  roots.push_back(gf_simInstallPath(g_pathCommunity.path()));
  std::erase_if(roots, [](const fs::path& root) { return root.empty(); });
  lf_runAirportScan(roots);

  if (g_tbloReady.load() == 0) {
    std::error_code ec;
    platform::removeTree(tblo, ec);
    if (ec) throw fs::filesystem_error("remove_all", tblo, ec);
  }
  lf_repaint(g_statusBandRect);
  gf_logLineFlush("-------------------------- airports scan ends    ----------------------------\n");
}

std::vector<IcaoCode> gf_listThirdPartyAirportFiles() {
  std::vector<IcaoCode> codes;
  const fs::path folder = g_pathMyThirdparty.path();
  if (!fs::exists(folder)) return codes;
  codes.reserve(kThirdPartyReserve);
  for (const platform::FolderEntry& entry : gf_sortedFolderEntries(folder)) {
    if (!entry.isRegularFile()) continue;
    if (!gf_upperEquals(".XML", gf_pathToUtf8(entry.path.extension()))) continue;
    const std::string stem = gf_pathToUtf8(entry.path.stem());
    if (stem.size() == 4) codes.emplace_back(stem);
  }
  return codes;
}

}  // namespace qor
