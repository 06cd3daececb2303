// The start-up worker's steps in a prepared working folder: prerequisites, folders, destination and the
// exception handlers.
#include "shell/startup.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "apf/scan_made.h"
#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "platform/gdi_api.h"
#include "platform/new_file.h"
#include "refdata/airports_list.h"
#include "refdata/dbase.h"
#include "refdata/dlserver_fixture.h"
#include "shell/app_main.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "support/env_guard.h"
#include "support/settings_fixture.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

fs::path sampleFolder() { return fs::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample"; }

std::string sampleDataKey() {
  std::string text = readFile(sampleFolder() / "datakey");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A reference file that decrypts with the sample key: one chunk, tagged final.
std::string sampleEncrypted(std::string_view plain) {
  EXPECT_GE(sodium_init(), 0);
  const std::string hex = sampleDataKey();
  std::array<unsigned char, crypto_secretstream_xchacha20poly1305_KEYBYTES> key{};
  EXPECT_EQ(sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, nullptr, nullptr), 0);
  crypto_secretstream_xchacha20poly1305_state state;
  std::string out(crypto_secretstream_xchacha20poly1305_HEADERBYTES, '\0');
  crypto_secretstream_xchacha20poly1305_init_push(&state, reinterpret_cast<unsigned char*>(out.data()), key.data());
  std::string chunk(plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
  crypto_secretstream_xchacha20poly1305_push(&state, reinterpret_cast<unsigned char*>(chunk.data()), nullptr,
                                             reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                             nullptr, 0, crypto_secretstream_xchacha20poly1305_TAG_FINAL);
  return out + chunk;
}

std::vector<std::string> errorLines() {
  std::vector<std::string> lines;
  const std::string log = logText();
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = std::min(log.find('\n', start), log.size());
    const std::string line = log.substr(start, end - start);
    if (line.starts_with("Error ")) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string errorText() {
  std::lock_guard lock(g_mainWindow.statusMutex);
  return g_mainWindow.errorText;
}

std::string statusText() {
  std::lock_guard lock(g_mainWindow.statusMutex);
  return g_mainWindow.statusText;
}

// What of the error line a user reads without a click: the whole text, or what comes before the key file's path
// when the text ends with it. The text is taken as a Windows user meets it: the test's key file and download
// base in the longest forms a user has (an account name of 20 letters, the built download address).
void expectReadableInTheLine(std::string text, const fs::path& testKeyFile, const std::string& testBase = "") {
  const auto replace = [&text](const std::string& from, const std::string& to) {
    if (const auto at = text.find(from); !from.empty() && at != std::string::npos) text.replace(at, from.size(), to);
  };
  const std::string keyFile = R"(C:\Users\ABCDEFGHIJKLMNOPQRST\AppData\Roaming\Tarvelon\datakey)";
  replace(testKeyFile.string(), keyFile);
  replace(testBase, "https://downloads.tarvelon.example/downloads/");
  if (text.ends_with(keyFile)) text.resize(text.size() - keyFile.size());
  const std::wstring wide = utf8_to_wide(text);
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  SIZE size{};
  EXPECT_TRUE(GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size));
  DeleteDC(dc);
  EXPECT_LE(g_statusTextLeft + size.cx, g_statusTextRight) << text;
}

// A fresh run state and status line in a working folder of the test's own.
class StartUpTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    clearRun();
    env_.set("APPDATA", (dir() / "roaming").c_str());
    env_.set("LOCALAPPDATA", (dir() / "local").c_str());
  }

  void TearDown() override {
    clearRun();
    g_productionMode = false;
    g_restartPending.store(false);
    g_dbaseRead.store(false);
    SettingsTest::TearDown();
  }

  static void clearRun() {
    g_stopRequested.store(false);
    g_windowClosed.store(false);
    g_exitReason.store(ExitReason::NotYetSet);
    g_realTrafficOnThisPc.store(false);
    std::lock_guard lock(g_mainWindow.statusMutex);
    g_mainWindow.statusText.clear();
    g_mainWindow.errorText.clear();
  }

  fs::path realTrafficJar() const { return dir() / "roaming" / "InsideSystems" / "RealTraffic.jar"; }

  EnvGuard env_;
};

// ---- the exception handlers, one real trigger each ----

struct FaultRow {
  const char* name;
  std::function<void(const fs::path& dir)> trigger;
  std::string errorText;  // the whole error line after "Error "; a trailing '*' matches any rest
  bool stopRequested;
};

// The step as the worker runs it: an exception goes to the worker's handlers. False (a failure) when none came.
bool failsInWorker(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    lf_reportStartUpException(std::current_exception());
    return true;
  }
  ADD_FAILURE() << "no exception";
  return false;
}

bool textMatches(const std::string& expected, const std::string& actual) {
  if (expected.ends_with('*')) return actual.starts_with(expected.substr(0, expected.size() - 1));
  return actual == expected;
}

TEST_F(StartUpTest, EachFaultShowsItsErrorLineAndEndsTheRunWithSystemError) {
  const FaultRow rows[] = {
      {"no_docs_folder", [](const fs::path&) { lf_requireDocsFolder(); },
       "41: Tarvelon must be run from the Tarvelon folder!", false},
      {"docs_is_a_file",
       [](const fs::path& d) {
         writeFile(d / "docs", "x");
         lf_requireDocsFolder();
       },
       "41: Tarvelon must be run from the Tarvelon folder!", false},
      {"folder_too_long",
       [](const fs::path&) {
         lf_requireShortFolder(fs::current_path().native().size() + lf_longestProgramPath() + 1);
       },
       "42: Folder too long (*", false},
      {"output_is_a_file",
       [](const fs::path& d) {
         writeFile(d / "output", "x");
         lf_createOutputFolders();
       },
       "filesystem error: create_directories*", true},
      {"destination_three_characters",
       [](const fs::path&) {
         DESTINATION.setValue("EHA");
         lf_applySavedDestination();
       },
       "FixedCode: invalid string (length/charset)", true},
      {"destination_with_hyphen",
       [](const fs::path&) {
         DESTINATION.setValue("EH-M");
         lf_applySavedDestination();
       },
       "FixedCode: invalid string (length/charset)", true},
      {"format_error", [](const fs::path&) { (void)fmt::format(fmt::runtime("{"), 1); }, "std::format error: *",
       true},
      {"bad_alloc", [](const fs::path&) { throw std::bad_alloc(); }, "std::bad_alloc", true},
      {"empty_text", [](const fs::path&) { throw std::runtime_error(""); }, "Unknown exception", true},
      {"not_an_exception", [](const fs::path&) { throw 42; }, "Unknown exception", false},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    clearRun();
    DESTINATION.setValue("");
    fs::remove_all(dir() / "docs");
    fs::remove_all(dir() / "output");
    const std::size_t errorsBefore = errorLines().size();
    if (!failsInWorker([&] { row.trigger(dir()); })) continue;
    EXPECT_PRED2(textMatches, row.errorText, errorText());
    const std::vector<std::string> errors = errorLines();
    ASSERT_EQ(errors.size(), errorsBefore + 1);
    EXPECT_EQ(errors.back(), "Error " + errorText());
    EXPECT_EQ(g_exitReason.load(), ExitReason::SystemError);
    EXPECT_EQ(g_stopRequested.load(), row.stopRequested);
    EXPECT_FALSE(g_windowClosed.load());
  }
}

// Every path the program makes below its folder must fit the limit with the folder in front; a folder one
// character longer than that is refused with its name, its length and the way out.
TEST_F(StartUpTest, ProgramFolderMustLeaveRoomForTheLongestPath) {
  const std::size_t below = lf_longestProgramPath();
  EXPECT_GE(below, fs::path("output/info/AircraftCfgWithNoFltsimSection.txt").native().size());
  struct Row {
    const char* name;
    std::size_t folderLength;
    std::size_t maxPath;
    bool refused;
  };
  const Row rows[] = {
      {"no_limit", 1000, 0, false},
      {"fits_exactly", 260 - below - 2, 260, false},
      {"one_too_long", 260 - below - 1, 260, true},
      {"215_characters_under_max_path", 215, 260, true},
      {"under_a_long_limit", 250, 32767, false},
      {"limit_shorter_than_the_paths", 3, below, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = fs::path("/") / std::string(row.folderLength - 1, 'd');
    ASSERT_EQ(folder.native().size(), row.folderLength);
    const std::optional<std::string> refusal = lf_folderTooLong(folder, row.maxPath);
    ASSERT_EQ(refusal.has_value(), row.refused);
    if (!refusal) continue;
    EXPECT_NE(refusal->find(gf_pathToUtf8(folder)), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find(fmt::format("({} characters, at most", row.folderLength)), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("move Tarvelon to a shorter folder"), std::string::npos) << *refusal;
  }
}

// The longest folder accepted under Windows' 260 characters holds the deepest file the program writes there: the
// scan's backup of an airport file it did not make, whose folder must leave room for an 8.3 name
// (CreateDirectoryW's own limit).
TEST_F(StartUpTest, LongestAcceptedFolderHoldsTheScansBackup) {
  constexpr std::size_t kMaxPath = 260;
  std::size_t longestFolder = kMaxPath;
  while (longestFolder > 0 && lf_folderTooLong(fs::path("/") / std::string(longestFolder - 1, 'd'), kMaxPath))
    --longestFolder;
  ASSERT_GT(longestFolder, 0u);
  writeFile(dir() / g_pathMyThirdparty / "EDDF.xml", "<root/>");

  gf_emptyScanFolder(g_pathMyThirdparty.path());

  std::vector<fs::path> moved;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir() / g_pathAirports / g_scanBackupFolderName))
    if (e.is_regular_file()) moved.push_back(e.path().lexically_relative(dir()));
  ASSERT_EQ(moved.size(), 1u);
  const fs::path& backup = moved.front();
  // The folder, a separator, the path below it and the terminating null.
  EXPECT_LE(longestFolder + 1 + backup.native().size() + 1, kMaxPath) << backup;
  EXPECT_LE(longestFolder + 1 + backup.parent_path().native().size() + 1 + 12 + 1, kMaxPath) << backup.parent_path();
}

// An earlier stopper keeps its reason; the user error still writes SYSTEM ERROR over it.
TEST_F(StartUpTest, FaultsAfterAnEarlierStop) {
  struct Row {
    const char* name;
    std::function<void()> trigger;
    ExitReason reason;
  };
  const Row rows[] = {
      {"standard_exception_keeps_the_reason", [] { throw std::invalid_argument("x"); }, ExitReason::ReaderError},
      {"user_error_writes_its_reason", [] { throw UserErrorException(41, "x"); }, ExitReason::SystemError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearRun();
    gf_requestStop(ExitReason::ReaderError, 15);
    failsInWorker(row.trigger);
    EXPECT_EQ(g_exitReason.load(), row.reason);
    EXPECT_EQ(g_restartCountdown.load(), 15);
  }
}

// ---- single steps ----

TEST_F(StartUpTest, TrailingCommunityFolderIsCutAndSaved) {
  struct Row {
    const char* name;
    std::string value;
    std::string expected;
  };
  const Row rows[] = {
      {"backslash_community", R"(D:\MSFS\Community)", R"(D:\MSFS)"},
      {"community_in_the_middle", R"(D:\Community\MSFS)", R"(D:\Community\MSFS)"},
      {"community_twice", R"(D:\Community\MSFS\Community)", R"(D:\Community\MSFS)"},
      {"slash_community", "/x/Community", "/x"},
      {"other_letter_case", R"(D:\MSFS\community)", R"(D:\MSFS\community)"},
      {"community_without_separator", R"(D:\MSFSCommunity)", R"(D:\MSFSCommunity)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeParams({{"MSFS_INSTALL_PATH", row.value}});
    MSFS_INSTALL_PATH.setValue(row.value);
    lf_cutCommunityFolder(MSFS_INSTALL_PATH);
    EXPECT_EQ(MSFS_INSTALL_PATH.value(), row.expected);
    EXPECT_EQ(fileValue("MSFS_INSTALL_PATH"), row.expected);
  }
}

TEST_F(StartUpTest, ScanWorkerCountFollowsTheHardwareAndIsTwoWhenUnknown) {
  const std::pair<unsigned, std::int32_t> rows[] = {{0, 2}, {1, 1}, {12, 12}};
  for (const auto& [hardware, workers] : rows) EXPECT_EQ(lf_scanWorkerCount(hardware), workers) << hardware;
}

TEST_F(StartUpTest, LiveryScanRunsWhenAskedOrWhenItsResultIsMissing) {
  struct Row {
    const char* name;
    bool scanLiveries;
    bool filePresent;
    bool scan;
  };
  const Row rows[] = {
      {"asked_file_present", true, true, true},
      {"not_asked_file_missing", false, false, true},
      {"not_asked_file_present", false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir() / "output");
    if (row.filePresent) writeFile(dir() / g_pathLiveriesScanned, "<root/>");
    SCAN_LIVERIES.setValue(row.scanLiveries);
    EXPECT_EQ(lf_liveryScanNeeded(), row.scan);
  }
}

TEST_F(StartUpTest, OutputFoldersAreCreatedAndTheOldObjectIdListRemoved) {
  writeFile(dir() / g_pathObjectIdList, "1 DLH4711\n");
  writeFile(dir() / g_pathAirports / "keep.txt", "kept");
  lf_createOutputFolders();
  const char* folders[] = {"output",
                           "output/info",
                           "output/errors",
                           "airports",
                           "airports/learned",
                           "airports/learned/stock",
                           "airports/learned/simaddon",
                           "airports/learned/thirdparty",
                           "airports/my_simaddon",
                           "airports/my_thirdparty",
                           "input/my_regcodes"};
  for (const char* folder : folders) EXPECT_TRUE(fs::is_directory(dir() / folder)) << folder;
  EXPECT_FALSE(fs::exists(dir() / g_pathObjectIdList));
  EXPECT_EQ(readFile(dir() / g_pathAirports / "keep.txt"), "kept");
  // A second run finds them all in place.
  EXPECT_NO_THROW(lf_createOutputFolders());
}

// ---- with the sample reference data ----

class SampleStartUpTest : public StartUpTest {
 protected:
  void SetUp() override {
    StartUpTest::SetUp();
    env_.set("TARVELON_DATA_KEY", sampleDataKey().c_str());
    fs::create_directories(dir() / "docs");
    fs::create_directories(dir() / "input");
    for (const char* file : {"dbase.enc", "airports.enc", "AIG-regcodes.enc"})
      fs::copy_file(sampleFolder() / "input" / file, dir() / "input" / file);
    gf_resetReferenceTables();
    gf_resetSupportedAirports();
  }

  void TearDown() override {
    gf_resetReferenceTables();
    gf_resetSupportedAirports();
    DESTINATION.setValue("");
    StartUpTest::TearDown();
  }

  // Settings that need no detection: the 2020 generation with a Community folder of the test's own.
  void writeRunSettings() {
    fs::create_directories(dir() / "sim" / "Community");
    writeParams({{"PROGRAM_VERSION", std::string(gf_programVersionText())},
                 {"SIM_CHOICE", "MSFS 2020"},
                 {"MSFS_INSTALL_PATH", (dir() / "sim").string() + "/Community"}});
  }

  // A download server of the test's own: no versions.json, so the check lets the run go on.
  DlServer& server() {
    if (!server_) {
      server_.emplace(dir() / "server");
      env_.set("TARVELON_DOWNLOAD_BASE", server_->base().c_str());
    }
    return *server_;
  }

  std::optional<DlServer> server_;
};

TEST_F(SampleStartUpTest, RestartFetchesNoVersionsAndReadsNoDatabase) {
  writeRunSettings();
  DlServer& dl = server();
  ASSERT_TRUE(lf_checkPrerequisites());
  EXPECT_EQ(dl.requestCount("versions.json"), 1);
  EXPECT_TRUE(g_dbaseRead.load());
  EXPECT_EQ(MSFS_INSTALL_PATH.value(), (dir() / "sim").string());
  EXPECT_EQ(ALL_INSTALL_PATH.value(), (dir() / "sim").string());
  EXPECT_FALSE(g_realTrafficOnThisPc.load());
  EXPECT_EQ(statusText(), "RealTraffic not detected at this PC");

  // The restart: a database that could not be read any more, and RealTraffic installed meanwhile.
  g_restartPending.store(true);
  writeFile(dir() / "input" / "dbase.enc", "broken");
  writeFile(realTrafficJar(), "");
  gf_resetSupportedAirports();
  ASSERT_TRUE(lf_checkPrerequisites());
  EXPECT_EQ(dl.requestCount("versions.json"), 1);
  EXPECT_TRUE(g_supportedAirportsLoaded);  // the airports list is read on every run
  EXPECT_TRUE(g_realTrafficOnThisPc.load());
  EXPECT_EQ(statusText(), "RealTraffic detected at this PC");
}

// A reference file that cannot be used ends the run with its own text; a database that was tried is not tried
// again on the restart.
TEST_F(SampleStartUpTest, UnusableReferenceFilesEndTheRun) {
  struct Row {
    const char* name;
    const char* file;
    std::string bytes;
    std::string error;  // a trailing '*' matches any rest
    bool stopRequested;
  };
  const Row rows[] = {
      {"dbase_not_xml", "dbase.enc", sampleEncrypted("<root"), "reading data files failed!", true},
      {"airports_list_empty", "airports.enc", sampleEncrypted("<root><airports/></root>"),
       "reading 'input/airports.enc' failed!", true},
      {"airports_list_not_decrypting", "airports.enc", std::string(200, 'x'), "88: *", false},
  };
  writeRunSettings();
  g_restartPending.store(true);  // no version check for these rows
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearRun();
    g_dbaseRead.store(false);
    gf_resetReferenceTables();
    gf_resetSupportedAirports();
    const fs::path file = dir() / "input" / row.file;
    const std::string good = readFile(file);
    writeFile(file, row.bytes);
    failsInWorker([] { lf_checkPrerequisites(); });
    EXPECT_PRED2(textMatches, row.error, errorText());
    EXPECT_EQ(g_exitReason.load(), ExitReason::SystemError);
    EXPECT_EQ(g_stopRequested.load(), row.stopRequested);
    EXPECT_TRUE(g_dbaseRead.load());
    writeFile(file, good);
  }
  // The restart after the unreadable database goes on without reading it.
  clearRun();
  writeFile(dir() / "input" / "dbase.enc", sampleEncrypted("<root"));
  gf_resetSupportedAirports();
  g_dbaseRead.store(false);
  EXPECT_THROW(lf_checkPrerequisites(), std::runtime_error);
  gf_resetSupportedAirports();
  EXPECT_TRUE(lf_checkPrerequisites());
}

// Every reference file needs the data key: a bad key is what the error line names, not the file it spoiled.
TEST_F(SampleStartUpTest, BadDataKeyIsNamedByTheErrorLine) {
  struct Row {
    const char* name;
    const char* variable;  // null: not set
    std::string fileDigits;
    fs::perms filePerms;
    bool dbaseRemoved;
    bool dbaseReadBefore;
    std::string error;
  };
  const fs::path keyFile = gf_settingsFolder() / "datakey";
  const std::string keyFileText = keyFile.string();
  constexpr fs::perms kOwner = fs::perms::owner_read | fs::perms::owner_write;
  const Row rows[] = {
      {"no key at all", nullptr, "", kOwner, false, false, "No data key: put the key's 64 hex digits into " + keyFileText},
      {"key file readable by others, database never downloaded", nullptr, sampleDataKey(),
       kOwner | fs::perms::group_read | fs::perms::others_read, true, false,
       "No data key: others may read the key file; make it readable by its owner only: " + keyFileText},
      {"malformed key file", nullptr, "not a key", kOwner, false, false,
       "No data key: the key file " + keyFileText + " does not hold 64 hex digits"},
      {"malformed key variable", "12345", "", kOwner, false, false,
       "No data key: TARVELON_DATA_KEY is set but does not hold 64 hex digits"},
      {"malformed key variable on a restart after the database was read", "12345", "", kOwner, false, true,
       "No data key: TARVELON_DATA_KEY is set but does not hold 64 hex digits"},
  };
  writeRunSettings();
  g_restartPending.store(true);  // no version check
  const std::string dbase = readFile(dir() / "input" / "dbase.enc");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearRun();
    gf_resetReferenceTables();
    gf_resetSupportedAirports();
    g_dbaseRead.store(row.dbaseReadBefore);
    env_.set("TARVELON_DATA_KEY", row.variable);
    fs::remove(keyFile);
    if (!row.fileDigits.empty()) {
      writeFile(keyFile, row.fileDigits + "\n");
      fs::permissions(keyFile, row.filePerms);
    }
    if (row.dbaseRemoved) fs::remove(dir() / "input" / "dbase.enc");
    failsInWorker([] { lf_checkPrerequisites(); });
    EXPECT_EQ(errorText(), row.error);
    // Windows gives longer advice for the same fault.
    std::string onWindows = errorText();
    if (const auto at = onWindows.find(platform::kOwnerOnlyAdvicePosix); at != std::string::npos)
      onWindows.replace(at, platform::kOwnerOnlyAdvicePosix.size(), platform::kOwnerOnlyAdviceWindows);
    expectReadableInTheLine(onWindows, keyFile);
    EXPECT_EQ(g_exitReason.load(), ExitReason::SystemError);
    EXPECT_TRUE(g_stopRequested.load());
    writeFile(dir() / "input" / "dbase.enc", dbase);
  }
  fs::remove(keyFile);
}

// A first start without its reference files says which download failed and from where; a key that opens none of
// them is named as the fault, whether the files came down or were there already.
TEST_F(SampleStartUpTest, MissingOrForeignReferenceFilesAreExplainedByTheErrorLine) {
  struct Row {
    const char* name;
    bool firstStart;      // the version check runs and input/ starts empty
    const char* versionsFault;  // "" = versions.json served
    bool keyInFile;       // else in TARVELON_DATA_KEY
    std::string error;    // "{base}" stands for the download base, "{key}" for the key file
  };
  const Row rows[] = {
      {"first start, version file not found", true, "404", false,
       "Data files missing: downloading {base}versions.json failed: HTTP response code said error"},
      {"first start, data files made with another key", true, "", false,
       "The data key does not fit the data files; check the key in TARVELON_DATA_KEY"},
      {"later start, local files made with another key", false, "", false,
       "The data key does not fit the data files; check the key in TARVELON_DATA_KEY"},
      {"later start, key file that fits no local file", false, "", true,
       "The data key does not fit the data files; check the key in {key}"},
  };
  const std::string otherKey(64, 'a');
  const fs::path keyFile = gf_settingsFolder() / "datakey";
  writeRunSettings();
  DlServer& dl = server();
  dl.serve("versions.json", R"({"airports": {"major": 9, "minor": 0, "patch": 0},
                                "aig": {"major": 9, "minor": 0, "patch": 0},
                                "dbase": {"major": 9, "minor": 0, "patch": 0}})");
  for (const char* file : {"dbase.enc", "airports.enc", "AIG-regcodes.enc"})
    dl.serve(std::string("11/") + file, readFile(sampleFolder() / "input" / file));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearRun();
    gf_resetReferenceTables();
    gf_resetSupportedAirports();
    g_dbaseRead.store(false);
    g_restartPending.store(!row.firstStart);
    dl.clearFaults();
    if (*row.versionsFault != '\0') dl.fault("versions.json", row.versionsFault);
    if (row.firstStart) {
      for (StringParam* version : {&AIRPORTS_VERSION, &AIG_VERSION, &DBASE_VERSION}) version->setAndSave("");
      fs::remove_all(dir() / "input");
    }
    fs::remove(keyFile);
    env_.set("TARVELON_DATA_KEY", row.keyInFile ? nullptr : otherKey.c_str());
    if (row.keyInFile) {
      fs::create_directories(keyFile.parent_path());
      writeFile(keyFile, otherKey + "\n");
      fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
    }
    failsInWorker([] { lf_checkPrerequisites(); });
    std::string expected = row.error;
    if (const auto at = expected.find("{base}"); at != std::string::npos) expected.replace(at, 6, dl.base());
    if (const auto at = expected.find("{key}"); at != std::string::npos) expected.replace(at, 5, keyFile.string());
    EXPECT_EQ(errorText(), expected);
    expectReadableInTheLine(errorText(), keyFile, dl.base());
    EXPECT_EQ(g_exitReason.load(), ExitReason::SystemError);
    // The files as the sample has them, for the next row.
    fs::create_directories(dir() / "input");
    for (const char* file : {"dbase.enc", "airports.enc", "AIG-regcodes.enc"})
      fs::copy_file(sampleFolder() / "input" / file, dir() / "input" / file, fs::copy_options::overwrite_existing);
  }
  fs::remove(keyFile);
}

TEST_F(SampleStartUpTest, NoInstallPathAndNoSimulatorGivesError150) {
  writeParams({{"PROGRAM_VERSION", std::string(gf_programVersionText())}, {"SIM_CHOICE", "MSFS 2020"}});
  g_restartPending.store(true);
  failsInWorker([] { lf_checkPrerequisites(); });
  EXPECT_EQ(errorText(),
            "150: No install path detected. Type the full path to your Community folder above, then press Enter");
  EXPECT_FALSE(g_stopRequested.load());
}

// The production run stops after the install path: no RealTraffic detection (nor anything after it).
TEST_F(SampleStartUpTest, ProductionEndsAfterThePrerequisitesWithExitCodeZero) {
  writeRunSettings();
  server();
  writeFile(realTrafficJar(), "");
  g_productionMode = true;
  g_exitCode = 7;
  EXPECT_FALSE(lf_checkPrerequisites());
  EXPECT_EQ(g_exitCode, 0);
  EXPECT_TRUE(g_windowClosed.load());
  EXPECT_TRUE(g_stopRequested.load());
  EXPECT_EQ(g_exitReason.load(), ExitReason::UserClosedSim);
  EXPECT_FALSE(g_realTrafficOnThisPc.load());
  EXPECT_EQ(logText().find("detected at this PC"), std::string::npos);
}

TEST_F(SampleStartUpTest, SavedDestinationIsShownAsItsAirportCode) {
  ASSERT_TRUE(gf_readAirports());
  struct Row {
    const char* name;
    std::string saved;
    std::string stored;
    std::string status;
  };
  const Row rows[] = {
      {"lower_case_known_airport", "eham", "EHAM", "New destination: EHAM"},
      {"unknown_airport", "ZZZZ", "ZZZZ", ""},
      {"empty", "", "", ""},
  };
  writeParams({});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearRun();
    DESTINATION.setValue(row.saved);
    lf_applySavedDestination();
    EXPECT_EQ(DESTINATION.value(), row.stored);
    EXPECT_EQ(statusText(), row.status);
  }
  EXPECT_EQ(fileValue("DESTINATION"), "EHAM");
}

}  // namespace
}  // namespace qor::test
