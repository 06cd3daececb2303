// The start-up worker of a run: prerequisites, scans, destination, then connect, main loop and close-down.
#include "shell/startup.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "apf/airport_scan.h"
#include "apf/scan_made.h"
#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/param_upgrade.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/timeutil.h"
#include "foundation/util.h"
#include "livery/livery_index.h"
#include "livery/livery_scan.h"
#include "livery/livery_tables.h"
#include "platform/folder_entries.h"
#include "platform/path_text.h"
#include "platform/user_api.h"
#include "refdata/airports_list.h"
#include "refdata/dbase.h"
#include "refdata/downloader.h"
#include "refdata/enc_file.h"
#include "refdata/sim_install.h"
#include "refdata/updater.h"
#include "shell/app_main.h"
#include "shell/commands.h"
#include "shell/controls.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"
#include "shell/window_proc.h"
#include "traffic/engine/flight_plans.h"
#include "traffic/engine/park_airports.h"
#include "traffic/engine/parking.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgramName = "Tarvelon";
constexpr std::string_view kUnknownException = "Unknown exception";
constexpr std::string_view kKeyMismatch = "The data key does not fit the data files; check the key in {}";
constexpr std::string_view kDownloadFailed = "Data files missing: downloading {} failed: {}";
// What answers every error of the install path; the reason comes before it, a folder after it.
constexpr std::string_view kTypeInstallPath = "Type the full path to your Community folder above, then press Enter";

// The encrypted reference files in "input".
constexpr std::array<const FixedName*, 3> kReferenceFiles{
    {&g_pathInputDbaseEnc, &g_pathInputAirportsEnc, &g_pathInputAigRegcodesEnc}};

void lf_flushLog() {
  LogBlock log;
  if (log.isOpen()) log.flush();
}

void lf_invalidate(const RECT& band) {
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &band, TRUE);
}

bool lf_runEnding() { return g_stopRequested.load() || g_windowClosed.load(); }

// Whether the file exists; any failure other than "not found" throws.
bool lf_exists(const fs::path& path) {
  std::error_code ec;
  const bool found = fs::exists(path, ec);
  if (ec) throw fs::filesystem_error("exists", path, ec);
  return found;
}

// The status of the path; "not found" is a status, every other failure throws.
fs::file_status lf_status(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec && status.type() != fs::file_type::not_found) throw fs::filesystem_error("status", path, ec);
  return status;
}

// The close-down of every run, after whatever ended it (exception handlers included).
class CloseDownGuard {
 public:
  CloseDownGuard() = default;
  CloseDownGuard(const CloseDownGuard&) = delete;
  CloseDownGuard& operator=(const CloseDownGuard&) = delete;
  ~CloseDownGuard() {
    lf_flushLog();
    lf_closingDown();
  }
};

// ---- what an exception that ends the steps turns into ----

std::string lf_exceptionText(const std::string& what) { return what.empty() ? std::string(kUnknownException) : what; }

// The exception's text when it is of kind E.
template <typename E>
std::optional<std::string> lf_textIf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return lf_exceptionText(gf_errorText(e));
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<std::string> lf_anyText(const std::exception_ptr&) { return std::string(kUnknownException); }

struct StartUpFault {
  std::string_view kind;
  std::optional<std::string> (*textOf)(const std::exception_ptr& error);
  std::string_view errorPrefix;
  // gf_requestStop; otherwise only the reason is written and the stop flag stays as it is.
  bool requestsStop;
};

// Tried in order; fmt stands in for std::format, so its error takes that row.
constexpr std::array<StartUpFault, 5> kStartUpFaults{{
    {"qor::UserErrorException", &lf_textIf<UserErrorException>, "", false},
    {"std::format_error", &lf_textIf<fmt::format_error>, "std::format error: ", true},
    {"std::bad_alloc", &lf_textIf<std::bad_alloc>, "", true},
    {"std::exception", &lf_textIf<std::exception>, "", true},
    {"anything else", &lf_anyText, "", false},
}};

// ---- the steps ----

// The fixed folders of the working folder, parents first.
constexpr std::array<const FixedName*, 11> kOutputFolders{{
    &g_pathOutput,
    &g_pathOutputInfo,
    &g_pathOutputErrors,
    &g_pathAirports,
    &g_pathAirportsLearned,
    &g_pathLearnedStock,
    &g_pathLearnedSimaddon,
    &g_pathLearnedThirdparty,
    &g_pathMySimaddon,
    &g_pathMyThirdparty,
    &g_pathMyRegcodes,
}};

// Fixed-name files that only this worker rewrites, each through a temporary beside it: a save killed before its
// rename leaves that temporary behind. parameters.xml, which the window's thread saves too, is cleared under the
// store's lock.
std::array<fs::path, 4> lf_rewrittenFiles() {
  return {g_pathLiveriesScanned.path(), g_pathMyParkAirports.path(), g_pathObjectIdList.path(),
          g_pathAirports.path() / gf_utf8ToPath(g_scanMadeListName)};
}

// The learned stand files, "<name>.xml" at any depth of the folder, which the previous run saved; a link there
// is not followed. A folder that cannot be listed is named and passed over.
void lf_addLearnedFilesWithTemporaries(const fs::path& folder, std::vector<fs::path>& files) {
  std::error_code ec;
  const std::vector<platform::FolderEntry> entries = platform::listFolder(folder, ec);
  if (ec)
    gf_logWarning(fmt::format("Warning: could not list {}, errorcode: {}", gf_pathToUtf8(folder), gf_errorText(ec)));
  for (const platform::FolderEntry& entry : entries) {
    if (entry.isLink()) continue;
    if (entry.kind == platform::EntryKind::Folder) lf_addLearnedFilesWithTemporaries(entry.path, files);
    const fs::path& name = entry.path;
    if (name.extension() != u8".tmp" || !gf_upperEquals(".XML", gf_pathToUtf8(name.stem().extension()))) continue;
    files.push_back(name.parent_path() / name.stem());
  }
}

// A packages folder found or typed in an earlier run can have gone since (a moved installation, an unplugged
// drive), or its Community folder alone (moved to another drive and linked back, the link now leading nowhere):
// the scans would end on the listing's own error, which tells the user nothing to do.
void lf_requirePackagesFolder(const std::string& packages) {
  std::error_code ec;
  const fs::file_status status = fs::status(gf_utf8ToPath(packages), ec);
  if (!fs::is_directory(status)) {
    // The error line tells it as not found; another reason (no access, a drive not ready) goes to the log.
    if (ec && status.type() != fs::file_type::not_found)
      gf_logWarning(fmt::format("packages folder {}: {}", packages, gf_errorText(ec)));
    throw UserErrorException(151,
                             fmt::format("Packages folder not found. {}. Missing: {}", kTypeInstallPath, packages));
  }
  // Listed as the scans list it, so that a link to nothing fails here as it would fail there.
  const fs::path community = gf_utf8ToPath(packages) / g_pathCommunity.path();
  static_cast<void>(platform::listFolder(community, ec));
  if (!ec) return;
  const std::string text = gf_pathToUtf8(community);
  gf_logWarning(fmt::format("Community folder {}: {}", text, gf_errorText(ec)));
  throw UserErrorException(151, fmt::format("Community folder not found. {}. Missing: {}", kTypeInstallPath, text));
}

void lf_detectRealTraffic() {
  const fs::path jar = gf_getRoamingAppDataPath() / g_pathInsideSystems / u8"RealTraffic.jar";
  const bool found = lf_exists(jar);
  g_realTrafficOnThisPc.store(found);
  gf_setStatus(fmt::format("RealTraffic {}detected at this PC", found ? "" : "not "), true);
}

void lf_countAirportFiles() {
  g_mainWindow.thirdpartyCount.store(static_cast<std::uint64_t>(gf_countDirectoryEntries(g_pathMyThirdparty)));
  g_mainWindow.simaddonCount.store(static_cast<std::uint64_t>(gf_countDirectoryEntries(g_pathMySimaddon)));
  lf_invalidate(g_statusBandRect);
}

// A key that opens none of the reference files present is not theirs; a file the version check could not bring
// is missing for the reason its download failed.
void lf_checkReferenceFiles(const DataKey& key) {
  bool opened = false;
  bool refused = false;
  for (const FixedName* file : kReferenceFiles) {
    if (!lf_exists(file->path())) continue;
    try {
      (gf_dataKeyOpens(key, file->path()) ? opened : refused) = true;
    } catch (const std::exception&) {
      // A file without a whole first chunk says nothing about the key; its reader reports it.
    }
  }
  const auto keyMismatch = [] {
    return std::runtime_error(fmt::format(fmt::runtime(kKeyMismatch), gf_dataKeySource(gf_settingsFolder())));
  };
  if (refused && !opened) throw keyMismatch();

  for (const FixedName* file : {&g_pathInputDbaseEnc, &g_pathInputAirportsEnc}) {
    if (file == &g_pathInputDbaseEnc && g_dbaseRead.load()) continue;
    if (lf_exists(file->path())) continue;
    const std::optional<DownloadFailure> failure = gf_dataFileFailure(file->path());
    if (!failure) continue;
    if (failure->keyMismatch && !opened) throw keyMismatch();
    throw std::runtime_error(fmt::format(fmt::runtime(kDownloadFailed), failure->url, failure->reason));
  }
}

// A system error has already asked for the stop: close-down then keeps its error line readable until the
// user closes the window, which the close sequence would claim had happened.
void lf_abortStartUp() {
  if (g_exitReason.load() != ExitReason::SystemError) gf_requestClose();
}

// The steps of a run up to the end of the main loop; a return leads to close-down.
void lf_runStartUp() {
  lf_requireDocsFolder();
  lf_requireShortFolder(platform::pathLengthLimit());
  if (!lf_checkPrerequisites()) return;

  g_workerCount.store(lf_scanWorkerCount(std::thread::hardware_concurrency()));
  g_runningScanTasks.store(0);
  if (lf_liveryScanNeeded()) gf_scanLiveries();
  gf_processScannedLiveries();
  if (!lf_runEnding() && SCAN_AIRPORTS.value()) {
    g_mainWindow.simaddonCount.store(0);
    g_mainWindow.thirdpartyCount.store(0);
    lf_invalidate(g_statusBandRect);
    gf_scanAirports();
  }
  if (lf_runEnding()) return lf_abortStartUp();

  lf_countAirportFiles();
  if (lf_runEnding()) return lf_abortStartUp();

  gf_createFlightPlanFolder();
  lf_readMyParkAirports();
  g_rereadButton.setEnabled(true);
  lf_applySavedDestination();
  if (const HWND window = g_mainWindow.hWnd.load())
    SetWindowPos(window, ALWAYS_ON_TOP.value() ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

  if (!lf_connect()) return lf_abortStartUp();
  lf_runMainLoop();
}

}  // namespace

void lf_requireDocsFolder() {
  if (!fs::is_directory(lf_status(g_pathDocs)))
    throw UserErrorException(41, fmt::format("{} must be run from the {} folder!", kProgramName, kProgramName));
}

std::size_t lf_longestProgramPath() {
  // An airport code has four characters; a file may first be written as "<name>.tmp" or "<name>.part"
  // beside it, and the redirect files of add-on airports are staged in "airports/my_simaddon.part". Learned
  // files of third-party airports lie below their publisher's name, which no fixed length holds: their save
  // checks its own path.
  const fs::path airportFile(u8"ICAO.xml");
  constexpr std::size_t kTemporary = 5;
  std::vector<fs::path> paths{g_pathLearnedSimaddon / airportFile,
                              g_pathMyThirdparty / airportFile,
                              g_pathAirports / u8"my_simaddon.part" / airportFile,
                              g_pathMyParkAirports.path(),
                              g_pathInputAigRegcodesEnc.path(),
                              g_pathInputAigRegcodesXml.path(),
                              g_pathLiveriesScanned.path(),
                              g_pathObjectIdList.path(),
                              g_pathNewVersion / g_pathInstaller,
                              g_pathNewVersion / g_pathReleaseNotes};
  for (const LivScanReportPath& report : g_livScanReportPaths) paths.push_back(report.path());
  std::size_t longest = 0;
  for (const fs::path& path : paths) longest = std::max(longest, path.native().size());
  // A folder made must leave room for an 8.3 name below it, as CreateDirectoryW asks; the deepest is where the
  // scan moves the airport files it did not make: "airports/backup/my_thirdparty-<UTC yyyymmddThhmmss>".
  constexpr std::size_t kShortName = 1 + 12;
  const fs::path backup = g_pathAirports / gf_utf8ToPath(g_scanBackupFolderName) /
                          (g_pathMyThirdparty.path().filename() += u8"-yyyymmddThhmmss");
  return std::max(longest + kTemporary, backup.native().size() + kShortName);
}

std::optional<std::string> lf_folderTooLong(const fs::path& folder, std::size_t maxPath) {
  if (maxPath == 0) return std::nullopt;
  // The folder, a separator, the path below it and the terminating null.
  const std::size_t below = lf_longestProgramPath() + 2;
  const std::size_t longestFolder = maxPath > below ? maxPath - below : 0;
  const std::size_t length = folder.native().size();
  if (length <= longestFolder) return std::nullopt;
  // The reason and the way out come first: the status line cuts the long folder.
  return fmt::format(
      "Folder too long ({} characters, at most {}): move {} to a shorter folder, such as C:\\{}. Windows cannot "
      "reach {}'s files in {}",
      length, longestFolder, kProgramName, kProgramName, kProgramName, gf_pathToUtf8(folder));
}

void lf_requireShortFolder(std::size_t maxPath) {
  if (const std::optional<std::string> refusal = lf_folderTooLong(fs::current_path(), maxPath))
    throw UserErrorException(42, *refusal);
}

void lf_cutCommunityFolder(StringParam& installPath) {
  static constexpr std::array<std::string_view, 2> kSuffixes{"\\Community", "/Community"};
  const std::string value = installPath.value();
  for (const std::string_view suffix : kSuffixes) {
    if (!value.ends_with(suffix)) continue;
    installPath.setAndSave(value.substr(0, value.size() - suffix.size()));
    return;
  }
}

std::int32_t lf_scanWorkerCount(unsigned hardwareThreads) {
  return hardwareThreads == 0 ? 2 : static_cast<std::int32_t>(hardwareThreads);
}

bool lf_liveryScanNeeded() { return SCAN_LIVERIES.value() || !lf_exists(g_pathLiveriesScanned); }

void lf_applySavedDestination() {
  const std::string saved = DESTINATION.value();
  if (saved.empty()) return;
  const IcaoCode code(saved);
  for (const SupportedAirport& airport : g_supportedAirports) {
    if (airport.icao != code) continue;
    lf_showNewDestination(code.text(), LatLon{airport.latitude, airport.longitude});
    gf_serveDestinationRequest();  // this is the worker: the first park-airport step already sees it
    return;
  }
}

void lf_reportStartUpException(const std::exception_ptr& error) {
  for (const StartUpFault& fault : kStartUpFaults) {
    const std::optional<std::string> text = fault.textOf(error);
    if (!text) continue;
    gf_setError(std::string(fault.errorPrefix) + *text);
    if (fault.requestsStop)
      gf_requestStop(ExitReason::SystemError, 0);
    else
      g_exitReason.store(ExitReason::SystemError);
    return;
  }
}

void lf_startUpTRVN() {
  const CloseDownGuard closeDown;
  try {
    lf_runStartUp();
  } catch (...) {
    lf_reportStartUpException(std::current_exception());
  }
}

bool lf_checkPrerequisites() {
  gf_upgradeParameters();
  lf_invalidate(g_statusBandRect);
  lf_flushLog();
  lf_initControls();

  StringParam& installPath = gf_installPathSetting();
  lf_cutCommunityFolder(installPath);
  lf_createOutputFolders();
  if (!g_restartPending.load() && !gf_checkForUpdates()) return false;
  g_nowSlot = gf_trafficDaySlot();

  // Every reference file needs the key: a bad one is named itself, not blamed on the first file it spoils.
  lf_checkReferenceFiles(gf_readDataKey(gf_settingsFolder()));
  if (!g_dbaseRead.load()) {
    const bool read = gf_readDbase();
    g_dbaseRead.store(true);
    if (!read) throw std::runtime_error("reading data files failed!");
  }
  if (!gf_readAirports())
    throw std::runtime_error(fmt::format("reading '{}' failed!", g_pathInputAirportsEnc.text()));

  // A value saved in another code page names no folder: the field stays empty for the user to type the path.
  const std::string installed = installPath.value();
  const bool installedIsText = gf_isUtf8(installed);
  ALL_INSTALL_PATH.setValue(installedIsText ? installed : std::string());
  ALL_INSTALL_PATH.setEnabled(true);
  gf_showStringParameter(ALL_INSTALL_PATH);
  if (!installedIsText) {
    gf_logWarning(fmt::format("{}: '{}' is not UTF-8 text", installPath.key(), gf_logQuote(installed)));
    throw UserErrorException(152, fmt::format("Saved install path is not UTF-8 text. {}", kTypeInstallPath));
  }
  if (ALL_INSTALL_PATH.value().empty() && !gf_detectSimInstallation())
    throw UserErrorException(150, fmt::format("No install path detected. {}", kTypeInstallPath));
  lf_requirePackagesFolder(installPath.value());
  lf_invalidate(g_controlsBandRect);

  if (g_productionMode) {
    lf_exitIfProduction();
    return false;
  }
  lf_detectRealTraffic();
  lf_flushLog();
  return true;
}

void lf_createOutputFolders() {
  for (const FixedName* folder : kOutputFolders) {
    const fs::path path = folder->path();
    if (fs::is_directory(lf_status(path))) continue;
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw fs::filesystem_error("create_directories", path, ec);
  }
  std::error_code ec;
  fs::remove(g_pathObjectIdList.path(), ec);
  if (ec) throw fs::filesystem_error("remove", g_pathObjectIdList.path(), ec);
  for (const fs::path& file : lf_rewrittenFiles()) gf_removeLeftoverTemporary(file);
  std::vector<fs::path> learned;
  lf_addLearnedFilesWithTemporaries(g_pathAirportsLearned.path(), learned);
  for (const fs::path& file : learned) gf_removeLeftoverTemporary(file);
  gf_withStoreLocked([] { gf_removeLeftoverTemporary(gf_storePath()); });
}

void lf_exitIfProduction() {
  if (!g_productionMode) return;
  g_exitCode = 0;
  try {
    // The close sequence: the window-closed flag, the link closed, then the stop and the reason.
    gf_requestClose();
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("exception {}", gf_errorText(e)));
    g_exitCode = 1;
  }
}

}  // namespace qor
