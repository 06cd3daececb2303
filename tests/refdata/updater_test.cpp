// The version check against the local download server: data files, scan switches, sim-addon redirects, new version.
#include "refdata/updater.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "platform/test_driver.h"
#include "refdata/data_files.h"
#include "refdata/dlserver_fixture.h"
#include "refdata/downloader.h"
#include "refdata/enc_writer.h"
#include "refdata/zip.h"
#include "shell/run_state.h"
#include "support/fake_opener.h"
#include "support/file_size_limit.h"
#include "support/settings_fixture.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Only a part of the error text: the tests search for it inside what() and look for the error
// number separately.
const std::string kNewVersionFailed =
    "The downloading/unzipping of the new version failed? Try manually via the Wendrake website";
// Holds a line break, so the log check of NewVersion looks for the start of the second line only.
// README.txt is compared with the whole text plus a final newline.
const std::string kRunNormally =
    "A new version is available.\nThe installer can be executed normally (no Administrator rights required).";
const std::string kRunAsAdministrator = "A new version is available. Run the installer as Administrator";

// The form each component has in versions.json: lf_version(11, 14, 0) stands for version 11.14.0.
json lf_version(int major, int minor, int patch) { return {{"major", major}, {"minor", minor}, {"patch", patch}}; }

// Ties together what belongs to one data file: its key in versions.json, the setting that
// remembers the local version, and the file name, which is the same below 11/ on the server and in
// the input folder.
struct DataFile {
  const char* key;
  StringParam* setting;
  const char* name;
  std::string plain;  // a text its reader takes whole
};
// The contents are small but complete, because the updater lets the reader of each file check a
// download before it replaces the local one. A shortened text would be refused.
const DataFile kDataFiles[] = {
    {"airports", &AIRPORTS_VERSION, "airports.enc",
     test::airportsXml(R"(<ap c="EDDF" i="FRA" la="50.0333" lo="8.5706" a="364" s="200"/>)")},
    {"aig", &AIG_VERSION, "AIG-regcodes.enc", test::aigRegcodesXml(R"(<l t="Airbus A320 Lufthansa" r="D-AIBC"/>)")},
    {"dbase", &DBASE_VERSION, "dbase.enc", test::DbaseXml().text()},
};
// These three references go by position, so a change in the order of kDataFiles must be made here
// too.
const DataFile& kAirportsFile = kDataFiles[0];
const DataFile& kAigFile = kDataFiles[1];
const DataFile& kDbaseFile = kDataFiles[2];

// Builds the archive in a temporary folder of its own, so nothing of it appears in the folders a
// test inspects. Entries keep their order, which matters where a later entry replaces an earlier
// one.
std::string lf_zipBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  const fs::path path = test::makeTempDir() / "made.zip";
  std::string error;
  auto archive = ZipArchive::create(path, error);
  if (!archive) throw std::runtime_error(error);
  for (const auto& [name, bytes] : entries) archive->addData(name, bytes);
  // Must come before the read: the directory of a zip stands at its end and is not complete until
  // the archive is closed.
  archive->close();
  std::string bytes = test::readFile(path);
  fs::remove_all(path.parent_path());
  return bytes;
}

// A zip of one entry whose directory is intact but whose data is damaged.
std::string lf_damagedZipBytes(const std::string& name) {
  std::string bytes = lf_zipBytes({{name, std::string(30000, 'd')}});
  // A local header in a zip has 30 fixed bytes followed by the name, so for "EDDF.txt" the data
  // starts at 38 and bytes 40 to 45 are changed. XOR with a value other than zero changes each of
  // them for certain, and the directory at the end is not touched.
  const std::size_t dataStart = 30 + name.size();
  for (std::size_t i = dataStart + 2; i < dataStart + 8; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  return bytes;
}

// Takes the files directly in the folder, without subfolders. A missing folder gives an empty set,
// the same as an empty one, so tests that care about the difference check for the folder
// separately.
std::set<std::string> lf_regularFiles(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  return names;
}

// Searches the whole tree, because a download is written under a ".part" name first and could
// leave it in whichever folder it was meant for.
bool lf_anyPartFile(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".part") return true;
  return false;
}

class Updater : public test::SettingsTest {
 protected:
  void SetUp() override {
    test::SettingsTest::SetUp();
    g_exitReason.store(ExitReason::NotYetSet);
    wasMsfs2020_ = g_isMsfs2020.load();
    // Sets the 2024 generation, the one that also fetches the sim-addon redirects. Tests that do
    // not want that request switch to 2020 themselves.
    g_isMsfs2020.store(false);
    platform::clearMessageBoxes();
    server_.emplace(dir() / "server");
    // Points the program's downloads at the local server. The server must exist first, as its
    // address is known only then.
    base_.emplace("TARVELON_DOWNLOAD_BASE", server_->base());
    // A stand-in for the desktop's opener records the folder it was asked to show.
    opener_.emplace(dir(), 0, test::FakeOpener::SystemPath::Kept);
    fs::create_directories("input");
    fs::create_directories("output");
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp and before the base class, since the server and the
    // opener were set up with the test's own folder.
    opener_.reset();
    base_.reset();
    server_.reset();
    // The NewVersion tests leave a stop request and an exit reason behind. Both are globals and
    // would otherwise reach the next test in the same process.
    g_stopRequested.store(false);
    g_exitReason.store(ExitReason::NotYetSet);
    g_isMsfs2020.store(wasMsfs2020_);
    test::SettingsTest::TearDown();
  }

  std::string encOf(const DataFile& file) const { return test::encryptText(key_, file.plain); }
  // Each enciphering has its own header, so the served bytes are kept to compare with.
  void serveDataFiles() {
    for (const DataFile& f : kDataFiles) {
      served_[f.name] = encOf(f);
      server_->serve(std::string("11/") + f.name, served_[f.name]);
    }
  }
  void serveVersions(const json& versions) { server_->serve("versions.json", versions.dump()); }
  void serveSimAddon(const std::vector<std::pair<std::string, std::string>>& entries) {
    server_->serve("mysimaddon24/my_simaddon2024.zip", lf_zipBytes(entries));
  }
  // An empty text is found in any log. The tables rely on that: a row with "" as its expected line
  // passes this check.
  bool logHas(const std::string& text) const { return test::logText().find(text) != std::string::npos; }
  std::vector<std::string> requestedPaths() const {
    std::vector<std::string> paths;
    // The server keeps its requests for its whole life, so the list covers every check a test has
    // made so far, in the order they arrived.
    for (const test::ServedRequest& r : server_->requests()) paths.push_back(r.path);
    return paths;
  }

  // Every component newer than a first start's 0.0.0; the program itself unchanged.
  json serverVersions() const {
    return {{"msfs", lf_version(11, 14, 0)}, {"simaddon", lf_version(1, 0, 0)}, {"airports", lf_version(1, 2, 0)},
            {"aig", lf_version(1, 0, 1)},    {"liveries", lf_version(2, 0, 0)}, {"addons", lf_version(1, 0, 0)},
            {"dbase", lf_version(3, 1, 0)}};
  }

  // The helpers are optional because they need dir() and so can only be built in SetUp, not
  // together with the fixture.
  std::optional<test::DlServer> server_;
  std::optional<test::EnvGuard> base_;
  std::optional<test::FakeOpener> opener_;
  std::map<std::string, std::string> served_;
  bool wasMsfs2020_ = false;
  // Must stay declared before keyInEnvironment_, which is initialised from it; members are built
  // in the order of their declaration.
  const DataKey key_ = test::makeKey(21);
  test::ScopedDataKey keyInEnvironment_{key_};
};

// --- data files, scans, versions.json ---

TEST_F(Updater, FirstStartFetchesEverythingAndSwitchesBothScansOn) {
  serveVersions(serverVersions());
  serveDataFiles();
  serveSimAddon({{"EDDF.txt", "archive/simaddon/EDDF.xml\n"}});

  // True means that the run goes on. The answer is false when a new program version has been
  // prepared, see the NewVersion tests.
  EXPECT_TRUE(gf_checkForUpdates());

  for (const DataFile& f : kDataFiles) {
    SCOPED_TRACE(f.key);
    // Compared inside EXPECT_TRUE, so a mismatch does not print the enciphered bytes into the test
    // output.
    EXPECT_TRUE(test::readFile(fs::path("input") / f.name) == served_[f.name]);
  }
  const std::pair<StringParam*, const char*> settings[] = {
      {&AIRPORTS_VERSION, "1.2.0"}, {&AIG_VERSION, "1.0.1"},   {&DBASE_VERSION, "3.1.0"},
      {&LIV_SCAN_VERSION, "2.0.0"}, {&ADDONS_SCAN_VERSION, "1.0.0"}, {&MYSIMADDON24_VERSION, "1.0.0"}};
  for (const auto& [setting, text] : settings) {
    // Checked twice: the value in memory and the value in the settings file. With only the first,
    // the next start would fetch everything again.
    EXPECT_EQ(setting->value(), text) << setting->key();
    EXPECT_EQ(fileValue(setting->key()), text) << setting->key();
  }
  EXPECT_TRUE(SCAN_LIVERIES.value());
  EXPECT_TRUE(SCAN_AIRPORTS.value());
  EXPECT_EQ(fileValue("SCAN_LIVERIES"), "true");
  EXPECT_EQ(fileValue("SCAN_AIRPORTS"), "true");
  EXPECT_EQ(test::readFile(fs::path("airports") / "my_simaddon" / "EDDF.txt"), "archive/simaddon/EDDF.xml\n");

  EXPECT_FALSE(fs::exists("versions.json"));
  EXPECT_FALSE(fs::exists("my_simaddon2024.zip"));
  EXPECT_FALSE(lf_anyPartFile(dir()));
  // Liveries and addons have nothing to download. A newer version of them only switches a scan on,
  // so seven components make just five requests, the version file included.
  const std::vector<std::string> expected = {"versions.json", "mysimaddon24/my_simaddon2024.zip", "11/airports.enc",
                                             "11/AIG-regcodes.enc", "11/dbase.enc"};
  EXPECT_EQ(requestedPaths(), expected) << "in the order of the components";
  for (const test::ServedRequest& r : server_->requests()) EXPECT_EQ(r.userAgent, "TRVN") << r.path;
  for (const char* line : {"msfs program version at web = 11.14.0", "msfs version up-to-date",
                           "simaddon updated to 1.0.0", "airports updated to 1.2.0", "aig updated to 1.0.1",
                           "liveries updated to 2.0.0", "addons updated to 1.0.0", "dbase updated to 3.1.0"})
    EXPECT_TRUE(logHas(line)) << line;
}

TEST_F(Updater, NextStartWithEqualVersionsFetchesNothing) {
  serveVersions(serverVersions());
  serveDataFiles();
  serveSimAddon({{"EDDF.txt", "archive/simaddon/EDDF.xml\n"}});
  ASSERT_TRUE(gf_checkForUpdates());
  // The list of scanned liveries must exist here, because a missing one switches the scan on even
  // when the versions are equal.
  test::writeFile(g_pathLiveriesScanned.path(), "<root/>");
  // The first check switched both scans on. Only after setting them back can the test see that the
  // second check leaves them alone.
  SCAN_LIVERIES.setValue(false);
  SCAN_AIRPORTS.setValue(false);
  // Starts a fresh log, so that lines of the first check are not taken for lines of the second.
  gf_openLog();
  const std::size_t before = server_->requests().size();

  EXPECT_TRUE(gf_checkForUpdates());

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().path, "versions.json");
  for (const char* key : {"msfs", "simaddon", "airports", "aig", "liveries", "addons", "dbase"})
    EXPECT_TRUE(logHas(std::string(key) + " version up-to-date")) << key;
  EXPECT_FALSE(SCAN_LIVERIES.value());
  EXPECT_FALSE(SCAN_AIRPORTS.value());
}

TEST_F(Updater, DataFileFetchedWhenOlderOrMissing) {
  struct Row {
    const char* name;
    const char* local;
    bool filePresent;
    bool fetched;
    const char* after;
  };
  // A file is fetched when the server's version is newer, when the file is missing, or when the
  // local text is no version at all. A newer local version is kept and not set back to the
  // server's.
  const Row rows[] = {
      {"EqualAndPresent", "3.1.0", true, false, "3.1.0"},
      {"EqualButDeletedByTheUser", "3.1.0", false, true, "3.1.0"},
      {"OlderPatch", "3.0.9", true, true, "3.1.0"},
      {"OlderMajor", "2.9.9", true, true, "3.1.0"},
      {"NewerLocal", "3.2.0", true, false, "3.2.0"},
      {"LocalNoVersionText", "three", true, true, "3.1.0"},
  };
  g_isMsfs2020.store(true);
  serveDataFiles();
  // Liveries and addons are left out on purpose. The check only logs them as not found, and the
  // rows are about the data files alone.
  serveVersions({{"msfs", lf_version(11, 14, 0)}, {"airports", lf_version(3, 1, 0)},
                 {"aig", lf_version(3, 1, 0)}, {"dbase", lf_version(3, 1, 0)}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_openLog();
    for (const DataFile& f : kDataFiles) {
      f.setting->setValue(row.local);
      const fs::path local = fs::path("input") / f.name;
      fs::remove(local);
      // A marker text: if it is still there after the check, the file was not touched.
      if (row.filePresent) test::writeFile(local, "LOCAL");
    }
    const auto before = server_->requests();

    EXPECT_TRUE(gf_checkForUpdates());

    for (const DataFile& f : kDataFiles) {
      SCOPED_TRACE(f.key);
      // The server counts over all rows, so the requests made before this row are subtracted. For
      // "OlderPatch" the file was fetched once before, in the row above it, and the sum is -1 + 2
      // = 1.
      int requested = -static_cast<int>(std::count_if(before.begin(), before.end(), [&](const auto& r) {
        return r.path == std::string("11/") + f.name;
      }));
      requested += server_->requestCount(std::string("11/") + f.name);
      EXPECT_EQ(requested, row.fetched ? 1 : 0);
      EXPECT_EQ(f.setting->value(), row.after);
      const std::string expectedLine =
          row.fetched ? std::string(f.key) + " updated to 3.1.0" : std::string(f.key) + " version up-to-date";
      EXPECT_TRUE(logHas(expectedLine)) << expectedLine;
      const std::string content = test::readFile(fs::path("input") / f.name);
      EXPECT_TRUE(row.fetched ? content == served_[f.name] : content == "LOCAL");
    }
  }
}

TEST_F(Updater, ScanSwitches) {
  struct Row {
    const char* name;
    CheckBoxParam* scan;
    StringParam* setting;
    const char* key;
    const char* local;
    bool liveriesFilePresent;
    bool switchedOn;
  };
  // The liveries scan has a second trigger that the airports scan lacks: its list is missing on
  // disk. With 2.0.0 on both sides and no list it is still switched on, while the equal addons row
  // stays off even without that file.
  const Row rows[] = {
      {"LiveriesEqual", &SCAN_LIVERIES, &LIV_SCAN_VERSION, "liveries", "2.0.0", true, false},
      {"LiveriesEqualButListMissing", &SCAN_LIVERIES, &LIV_SCAN_VERSION, "liveries", "2.0.0", false, true},
      {"LiveriesNewerOnServer", &SCAN_LIVERIES, &LIV_SCAN_VERSION, "liveries", "1.9.0", true, true},
      {"AddonsEqualNeverScansByItself", &SCAN_AIRPORTS, &ADDONS_SCAN_VERSION, "addons", "2.0.0", false, false},
      {"AddonsNewerOnServer", &SCAN_AIRPORTS, &ADDONS_SCAN_VERSION, "addons", "1.0.0", true, true},
  };
  g_isMsfs2020.store(true);
  serveVersions({{"liveries", lf_version(2, 0, 0)}, {"addons", lf_version(2, 0, 0)}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_openLog();
    SCAN_LIVERIES.setValue(false);
    SCAN_AIRPORTS.setValue(false);
    LIV_SCAN_VERSION.setValue("2.0.0");
    ADDONS_SCAN_VERSION.setValue("2.0.0");
    // Comes after the two defaults, so only the version under test differs from the server's and
    // the other component stays quiet.
    row.setting->setValue(row.local);
    fs::remove(g_pathLiveriesScanned.path());
    if (row.liveriesFilePresent) test::writeFile(g_pathLiveriesScanned.path(), "<root/>");

    EXPECT_TRUE(gf_checkForUpdates());

    EXPECT_EQ(row.scan->value(), row.switchedOn);
    EXPECT_EQ(row.setting->value(), "2.0.0");
    // The settings file and the "updated" line are expected even in the row where the versions
    // were equal and only the list was missing.
    if (row.switchedOn) {
      EXPECT_EQ(fileValue(row.scan->key()), "true");
      EXPECT_EQ(fileValue(row.setting->key()), "2.0.0");
      EXPECT_TRUE(logHas(std::string(row.key) + " updated to 2.0.0"));
    } else {
      EXPECT_TRUE(logHas(std::string(row.key) + " version up-to-date"));
    }
  }
}

TEST_F(Updater, VersionFileContents) {
  // Starts with a blank because the rows put "==> " and the component's name in front of it.
  const std::string notWhole = " version in versions.json has no whole-number major, minor and patch";
  json noDbase = serverVersions();
  noDbase.erase("dbase");
  json patchMissing = serverVersions();
  patchMissing["dbase"].erase("patch");
  json numberAsText = serverVersions();
  numberAsText["dbase"]["major"] = "3";
  json fraction = serverVersions();
  fraction["dbase"]["minor"] = 1.5;
  json notAnObject = serverVersions();
  notAnObject["dbase"] = "3.1.0";
  json tooLarge = serverVersions();
  // 4294967296 is 2 to the power 32. Cut down to 32 bits it would become 0 and pass as version
  // 0.1.0, so the range must be checked before the conversion.
  tooLarge["dbase"]["major"] = 4294967296LL;
  json wholeFloat = serverVersions();
  // A JSON number with a fraction part of zero still counts as a whole number: 15.0 gives version
  // 15.1.0.
  wholeFloat["dbase"]["major"] = 15.0;
  json floatBeyond32Bits = serverVersions();
  floatBeyond32Bits["dbase"]["major"] = 4294967296.0;
  struct Row {
    const char* name;
    std::string body;
    std::vector<std::string> logged;
    bool dbaseFetched;
    bool airportsFetched;
    const char* dbaseAfter;
  };
  // In the rows with one bad component the airports are still fetched, so a fault costs only the
  // component it is in. A root that is no object leaves all seven without a version, and nothing
  // is fetched.
  const Row rows[] = {
      {"NoDbase", noDbase.dump(), {"==> dbase version not found"}, false, true, ""},
      {"PatchMissing", patchMissing.dump(), {"==> dbase" + notWhole}, false, true, ""},
      {"NumberAsText", numberAsText.dump(), {"==> dbase" + notWhole}, false, true, ""},
      {"Fraction", fraction.dump(), {"==> dbase" + notWhole}, false, true, ""},
      {"ComponentNotAnObject", notAnObject.dump(), {"==> dbase" + notWhole}, false, true, ""},
      {"BeyondSigned32Bits", tooLarge.dump(), {"==> dbase" + notWhole}, false, true, ""},
      {"FloatBeyondSigned32Bits", floatBeyond32Bits.dump(), {"==> dbase" + notWhole}, false, true, ""},
      {"WholeNumberWrittenAsFloat", wholeFloat.dump(), {"dbase updated to 15.1.0"}, true, true, "15.1.0"},
      {"RootNotAnObject",
       "[1, 2, 3]",
       {"==> msfs version not found", "==> simaddon version not found", "==> airports version not found",
        "==> aig version not found", "==> liveries version not found", "==> addons version not found",
        "==> dbase version not found"},
       false,
       false,
       ""},
  };
  serveDataFiles();
  serveSimAddon({{"EDDF.txt", "archive/simaddon/EDDF.xml\n"}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_openLog();
    // Puts every row back to a first start: without versions and files the airports are due again,
    // and the database setting shows only what this row did.
    for (const DataFile& f : kDataFiles) {
      f.setting->setValue("");
      fs::remove(fs::path("input") / f.name);
    }
    serveVersions(json::parse(row.body));
    // The request counts run on over all rows, so each row compares with the count before its own
    // check.
    const int dbaseBefore = server_->requestCount("11/dbase.enc");
    const int airportsBefore = server_->requestCount("11/airports.enc");

    EXPECT_TRUE(gf_checkForUpdates());

    for (const std::string& line : row.logged) EXPECT_TRUE(logHas(line)) << line;
    EXPECT_EQ(server_->requestCount("11/dbase.enc") - dbaseBefore, row.dbaseFetched ? 1 : 0);
    EXPECT_EQ(server_->requestCount("11/airports.enc") - airportsBefore, row.airportsFetched ? 1 : 0);
    EXPECT_EQ(DBASE_VERSION.value(), row.dbaseAfter);
    EXPECT_FALSE(fs::exists("versions.json"));
  }
}

TEST_F(Updater, UnusableVersionFileLetsTheRunGoOn) {
  struct Row {
    const char* name;
    // A fault is passed on as JSON: a plain text names it, and an object adds details such as how
    // many seconds it lasts.
    json fault;  // null = served as is
    std::string body;
    std::string reason;  // "" = not checked
  };
  // Valid JSON, but more than a version file may be.
  json padded = serverVersions();
  // 1 << 20 is 1048576, exactly the limit for a version file. Together with the version entries
  // around it the body is certainly larger.
  padded["padding"] = std::string(std::size_t{1} << 20, 'x');
  const std::string tooLarge = "Download error: 'the body is larger than 1048576 bytes' for ";
  // The last two rows reach the same limit in different ways. One is a body that is simply too
  // big, the other comes without a stated size and does not end, so the limit has to work while
  // the data arrives.
  const Row rows[] = {
      {"NotFound", "404", serverVersions().dump(), ""},
      {"ServerError", "500", serverVersions().dump(), ""},
      {"Redirect", "302", serverVersions().dump(), ""},
      {"HtmlPage", "html200", serverVersions().dump(), ""},
      {"CutShort", "cut", serverVersions().dump(), ""},
      {"NotJson", nullptr, "{\"msfs\": {\"major\": 11,", ""},
      {"LargerThanOneMiB", nullptr, padded.dump(), tooLarge},
      {"UnsizedWithoutEnd", {{"fault", "unsized"}, {"seconds", 60}}, serverVersions().dump(), tooLarge},
  };
  serveDataFiles();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_openLog();
    // A fault stays on its path until it is cleared and would otherwise also hit the rows that are
    // served as they are.
    server_->clearFaults();
    server_->serve("versions.json", row.body);
    if (!row.fault.is_null()) server_->fault("versions.json", row.fault);
    const std::size_t before = server_->requests().size();

    EXPECT_TRUE(gf_checkForUpdates());

    // The input folder is empty and the data files are on offer, yet none is requested: without a
    // version file the updater does not try the components.
    EXPECT_EQ(server_->requests().size(), before + 1) << "nothing but the version file";
    EXPECT_TRUE(logHas("==> Downloading version info from my web site failed!"));
    if (!row.reason.empty()) {
      EXPECT_TRUE(logHas(row.reason + server_->url("versions.json")));
    }
    EXPECT_FALSE(fs::exists("versions.json"));
    EXPECT_FALSE(fs::exists("versions.json.part"));
    EXPECT_EQ(DBASE_VERSION.value(), "");
  }
}

// Only a file the start-up would read replaces the local one: anything else would end every later start.
TEST_F(Updater, BadDownloadKeepsTheOldFileAndItsVersion) {
  struct Row {
    const char* name;
    const DataFile* file;
    json fault;  // null = served as is
    std::string body;
    std::string logged;  // "" = not checked
  };
  // Enciphers with the key the program uses, so the rows built with it fail through the break they
  // ask for or through their content, not through the key.
  const auto enc = [this](std::string_view plain, test::EncBreak broken = test::EncBreak::None) {
    return test::encryptText(key_, plain, broken);
  };
  test::DbaseXml noAircrafts;
  noAircrafts.sections["aircrafts"] = "";
  const std::string error = "Download error: '";
  // The rows go from outside to inside: the transfer, the key and the chunks, then files that
  // decrypt well but that their reader refuses. A text of 3 * 4096 + 100 = 12388 bytes fills three
  // chunks of 4096 and puts 100 bytes into a fourth.
  const Row rows[] = {
      {"NotFound", &kDbaseFile, "404", encOf(kDbaseFile), ""},
      {"Redirect", &kDbaseFile, "302", encOf(kDbaseFile), ""},
      {"HtmlPage", &kDbaseFile, "html200", encOf(kDbaseFile), ""},
      {"CutShort", &kDbaseFile, "cut", encOf(kDbaseFile), ""},
      {"OtherKey", &kDbaseFile, nullptr, test::encryptText(test::makeKey(77), kDbaseFile.plain), ""},
      {"NoFinalChunk", &kDbaseFile, nullptr, enc(kDbaseFile.plain, test::EncBreak::NoFinalChunk), ""},
      {"UnsizedWithoutEnd", &kDbaseFile, {{"fault", "unsized"}, {"seconds", 60}}, encOf(kDbaseFile),
       "the body is larger than 268435456 bytes"},
      // Chunks 3 and 4 decrypt too, but a reader stopping at the tag would hold a document cut inside.
      {"FinalTagOnChunk2Of4", &kDbaseFile, nullptr,
       enc(test::paddedXml(kDbaseFile.plain, 3 * 4096 + 100), test::EncBreak::FinalInside),
       error + "Data after the final chunk'"},
      {"TrailingBytes", &kDbaseFile, nullptr,
       enc(test::paddedXml(kDbaseFile.plain, 8192), test::EncBreak::TrailingBytes),
       error + "Data after the final chunk'"},
      {"DbaseNotXml", &kDbaseFile, nullptr, enc("<root><aircrafts>"), error + "not read because of "},
      {"DbaseWithoutARequiredSection", &kDbaseFile, nullptr, enc(noAircrafts.text()),
       error + "61: Missing section: aircrafts'"},
      {"AirportsListEmpty", &kAirportsFile, nullptr, enc(test::airportsXml("")),
       error + "no usable airport in the list'"},
      {"AirportsWithoutTheList", &kAirportsFile, nullptr, enc("<root/>"), error + "Missing <airports> root in: "},
      {"AirportsWithAThreeCharacterCode", &kAirportsFile, nullptr,
       enc(test::airportsXml(R"(<ap c="EDD" la="50" lo="8" a="364"/>)")),
       error + gf_makeFixedCodeError().what() + "'"},
      {"AigWithoutTheList", &kAigFile, nullptr,
       enc(R"(<root><meta><info name="copyright" value="c"/><info name="sim" value="1"/></meta></root>)"),
       error + "not a registration-code file the program reads'"},
      {"AigNotXml", &kAigFile, nullptr, enc("<root><aig>"), error + "not a registration-code file the program reads'"},
  };
  g_isMsfs2020.store(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_openLog();
    server_->clearFaults();
    const std::string relative = std::string("11/") + row.file->name;
    server_->serve(relative, row.body);
    // The fault goes on the same relative path that the body was served under, so the request for
    // this one file is the one that fails.
    if (!row.fault.is_null()) server_->fault(relative, row.fault);
    serveVersions({{row.file->key, lf_version(2, 0, 0)}});
    // Saved as well as set, so the test can show later that neither the memory nor the settings
    // file moved on to 2.0.0. If the version did move, the old file would count as current and
    // would not be fetched again.
    row.file->setting->setAndSave("1.0.0");
    // Removes what earlier rows wrote, since the list of files below must hold this row's file and
    // nothing else.
    fs::remove_all("input");
    const fs::path local = fs::path("input") / row.file->name;
    test::writeFile(local, "OLD");

    EXPECT_TRUE(gf_checkForUpdates());

    EXPECT_EQ(test::readFile(local), "OLD");
    EXPECT_EQ(row.file->setting->value(), "1.0.0");
    EXPECT_EQ(fileValue(row.file->setting->key()), "1.0.0");
    EXPECT_EQ(lf_regularFiles("input"), std::set<std::string>{row.file->name}) << "no part or plain file is left";
    EXPECT_TRUE(logHas("==> Downloading '" + server_->url(relative) + "' failed !"));
    EXPECT_FALSE(logHas(std::string(row.file->key) + " updated"));
    EXPECT_TRUE(logHas(row.logged)) << row.logged;
  }
}

// The start-up names the download that left a reference file missing: its own, else the version file's.
TEST_F(Updater, FailureOfTheCheckIsKeptForEachDataFile) {
  // The URL is relative to the server, and an empty one means that no failure is expected. It
  // names the version file when that was the download that failed, because the data file was then
  // not even asked for.
  struct Row {
    const char* name;
    const char* versionsFault;  // "" = served
    const char* dbaseFault;
    std::string dbaseBody;
    const char* failedUrl;  // relative; "" = no failure for dbase.enc
    std::string reason;
    bool keyMismatch;
  };
  // Only the third row sets the key mismatch: the file arrives whole but does not decrypt. The
  // start-up can thus tell a wrong key from a file that could not be fetched.
  const Row rows[] = {
      {"version file not found", "404", "", encOf(kDbaseFile), "versions.json", "HTTP response code said error",
       false},
      {"database not found", "", "404", encOf(kDbaseFile), "11/dbase.enc", "HTTP response code said error", false},
      {"database made with another key", "", "", test::encryptText(test::makeKey(77), kDbaseFile.plain),
       "11/dbase.enc", "Decryption failed", true},
      {"everything fetched", "", "", encOf(kDbaseFile), "", "", false},
  };
  g_isMsfs2020.store(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_->clearFaults();
    serveVersions(serverVersions());
    serveDataFiles();
    // Must follow serveDataFiles, which puts a good database on the same path that this line then
    // replaces.
    server_->serve("11/dbase.enc", row.dbaseBody);
    if (*row.versionsFault != '\0') server_->fault("versions.json", row.versionsFault);
    if (*row.dbaseFault != '\0') server_->fault("11/dbase.enc", row.dbaseFault);
    // Empty versions and an empty folder make all three files due, so each row tries every
    // download that the version file allows.
    for (const DataFile& f : kDataFiles) f.setting->setAndSave("");
    fs::remove_all("input");
    fs::create_directories("input");

    EXPECT_TRUE(gf_checkForUpdates());

    const std::optional<DownloadFailure> dbase = gf_dataFileFailure(g_pathInputDbaseEnc.path());
    // Must be an ASSERT in rows that expect a failure, so that a missing one ends the test with a
    // clear message.
    ASSERT_EQ(dbase.has_value(), *row.failedUrl != '\0');
    if (dbase) {
      EXPECT_EQ(dbase->url, server_->url(row.failedUrl));
      EXPECT_EQ(dbase->reason, row.reason);
      EXPECT_EQ(dbase->keyMismatch, row.keyMismatch);
    }
    // The airports list came whenever the version file did.
    EXPECT_EQ(gf_dataFileFailure(g_pathInputAirportsEnc.path()).has_value(),
              std::string_view(row.failedUrl) == "versions.json");
  }
}

TEST_F(Updater, Generation2020NeverAsksForTheSimAddon) {
  g_isMsfs2020.store(true);
  json versions = serverVersions();
  // Newer than the empty local version, and the archive is on offer. Only the generation can be
  // the reason that no request is made.
  versions["simaddon"] = lf_version(9, 9, 9);
  serveVersions(versions);
  serveDataFiles();
  serveSimAddon({{"EDDF.txt", "archive/simaddon/EDDF.xml\n"}});

  EXPECT_TRUE(gf_checkForUpdates());

  EXPECT_EQ(server_->requestCount("mysimaddon24/my_simaddon2024.zip"), 0);
  EXPECT_FALSE(logHas("simaddon"));
  EXPECT_EQ(MYSIMADDON24_VERSION.value(), "");
}

// --- the sim-addon redirects ---

TEST_F(Updater, SimAddonZipBecomesOneRedirectPerAirport) {
  struct Entry {
    std::string name;
    std::string text;
  };
  // The first five entries are usable. The next group has names that are no four-character airport
  // code or that point to another folder or drive, and from LFPG.txt on the names are good but the
  // path inside is no plain relative path to an XML file.
  const std::vector<Entry> entries = {
      {"EDDF.txt", "archive/simaddon/EDDF.xml\n"},
      {"sub/EGLL.txt", "archive/simaddon/EGLL.xml\n"},
      {"EGLL.dat", "archive/simaddon/EGLL_2.xml\n"},  // the same stem later: it wins
      {"lowi.txt", "archive/simaddon/LOWI.xml"},
      {"EHAM.txt", "\xEF\xBB\xBF" "archive/simaddon/EHAM.xml \r\nsecond line\n"},
      {"folder/", ""},
      {"ABC.txt", "archive/simaddon/ABC.xml\n"},
      {"EDD!.txt", "archive/simaddon/EDDM.xml\n"},
      {"EDDMX.txt", "archive/simaddon/EDDM.xml\n"},
      {"../KJFK.txt", "archive/simaddon/KJFK.xml\n"},
      {"a/../../KBOS.txt", "archive/simaddon/KBOS.xml\n"},
      {"/KLAX.txt", "archive/simaddon/KLAX.xml\n"},
      {"C:KSFO.txt", "archive/simaddon/KSFO.xml\n"},
      {"..\\KORD.txt", "archive/simaddon/KORD.xml\n"},
      {"LFPG.txt", "../../etc/LFPG.xml\n"},
      {"LIRF.txt", "http://elsewhere.example/LIRF.xml\n"},
      {"LEMD.txt", "/etc/LEMD.xml\n"},
      {"LSZH.txt", "archive/simaddon/%2e%2e/LSZH.xml\n"},
      {"EBBR.txt", "C:\\Windows\\EBBR.xml\n"},
      {"EKCH.txt", "archive/simaddon/EKCH.txt\n"},
  };
  std::vector<std::pair<std::string, std::string>> zipEntries;
  // Keeps the order of the table, which the two EGLL entries need: the later one must be written
  // last.
  for (const Entry& e : entries) zipEntries.emplace_back(e.name, e.text);
  serveSimAddon(zipEntries);
  serveVersions({{"simaddon", lf_version(2, 0, 0)}});
  MYSIMADDON24_VERSION.setValue("1.0.0");
  const fs::path folder = g_pathMySimaddon.path();
  // A redirect from before that the archive does not contain. It must be gone afterwards, because
  // the update replaces the whole set instead of adding to it.
  test::writeFile(folder / "OLD1.txt", "archive/simaddon/OLD1.xml\n");
  test::writeFile(folder / "keep" / "inside.txt", "kept");

  EXPECT_TRUE(gf_checkForUpdates());

  // The names are brought to one form: "lowi.txt" becomes LOWI.txt, the entry in "sub/" lands
  // directly in the folder, and "EGLL.dat" ends up as EGLL.txt.
  const std::set<std::string> expected = {"EDDF.txt", "EGLL.txt", "EHAM.txt", "LOWI.txt"};
  EXPECT_EQ(lf_regularFiles(folder), expected);
  EXPECT_EQ(test::readFile(folder / "EGLL.txt"), "archive/simaddon/EGLL_2.xml\n");
  // The mark at the start, the blank and the second line do not spoil the check of the path, but
  // they are not removed from the file either.
  EXPECT_EQ(test::readFile(folder / "EHAM.txt"), "\xEF\xBB\xBF" "archive/simaddon/EHAM.xml \r\nsecond line\n")
      << "written unchanged";
  EXPECT_EQ(test::readFile(folder / "keep" / "inside.txt"), "kept") << "only regular files are replaced";
  // The places where the entries with "..", a leading slash or a drive would land if their paths
  // were followed, seen from the working folder and from the airports folder.
  for (const fs::path& outside : {dir() / "KJFK.txt", dir().parent_path() / "KJFK.txt", dir() / "KBOS.txt",
                                  dir() / "airports" / "KJFK.txt", fs::path("/KLAX.txt")})
    EXPECT_FALSE(fs::exists(outside)) << outside;
  // The fresh set is unpacked into this folder first and then takes the place of the old files, so
  // nothing of it may remain after success.
  EXPECT_FALSE(fs::exists(g_pathAirports / fs::path("my_simaddon.part")));
  EXPECT_FALSE(fs::exists("my_simaddon2024.zip"));
  EXPECT_EQ(MYSIMADDON24_VERSION.value(), "2.0.0");
  EXPECT_EQ(fileValue("MYSIMADDON24_VERSION"), "2.0.0");
  // Five files for four airports: EDDF, LOWI and EHAM once each, and EGLL twice, because both of
  // its entries are written.
  EXPECT_TRUE(logHas("my_simaddon2024.zip unzipped 5 files"));
  EXPECT_TRUE(logHas("simaddon updated to 2.0.0"));
  EXPECT_TRUE(logHas("==> Skipped zip entry '../KJFK.txt'"));
  EXPECT_TRUE(logHas("==> Skipped zip entry 'LFPG.txt'"));
}

// One entry too large for a redirect costs only its own airport.
TEST_F(Updater, OversizedRedirectIsSkippedByNameAndSize) {
  // The first line has 26 characters with its newline, so the blanks bring the entry to exactly
  // 70000 bytes, the number the log must name.
  const std::string oversized = "archive/simaddon/EDDF.xml\n" + std::string(70000 - 26, ' ');
  serveSimAddon({{"EDDF.txt", oversized}, {"EGLL.txt", "archive/simaddon/EGLL.xml\n"}});
  serveVersions({{"simaddon", lf_version(2, 0, 0)}});
  MYSIMADDON24_VERSION.setValue("1.0.0");
  const fs::path folder = g_pathMySimaddon.path();
  test::writeFile(folder / "EDDF.txt", "archive/simaddon/EDDF.xml\n");

  EXPECT_TRUE(gf_checkForUpdates());

  // The older EDDF.txt is gone as well. A skipped entry does not keep its predecessor, since the
  // whole set is replaced, and the update still counts as done.
  EXPECT_EQ(lf_regularFiles(folder), std::set<std::string>{"EGLL.txt"});
  EXPECT_EQ(MYSIMADDON24_VERSION.value(), "2.0.0");
  EXPECT_EQ(fileValue("MYSIMADDON24_VERSION"), "2.0.0");
  EXPECT_TRUE(logHas("==> Skipped zip entry 'EDDF.txt': 70000 bytes"));
  EXPECT_TRUE(logHas("my_simaddon2024.zip unzipped 1 files"));
  EXPECT_TRUE(logHas("simaddon updated to 2.0.0"));
}

// A redirect cut short by a full disk never replaces the one before, nor counts as an update.
TEST_F(Updater, FullDiskWhileUnpackingLeavesTheRedirectsAsTheyWere) {
  // Room for the fresh log, the version file and the zip, which packs the blanks small; not for the redirect.
  constexpr std::uint64_t kRoom = 16 * 1024;
  // 30 + 40000 characters are far more than the 16384 bytes of room, so writing this redirect must
  // fail halfway.
  const std::string redirect = "archive/simaddon/EDDF_new.xml\n" + std::string(40000, ' ');
  serveSimAddon({{"EDDF.txt", redirect}});
  serveVersions({{"simaddon", lf_version(2, 0, 0)}});
  MYSIMADDON24_VERSION.setAndSave("1.0.0");
  const fs::path folder = g_pathMySimaddon.path();
  test::writeFile(folder / "EDDF.txt", "archive/simaddon/EDDF.xml\n");
  // A log that had already grown could run into the size limit itself, and the lines checked below
  // would be missing.
  gf_openLog();

  {
    // The limit holds for this block only. It must be lifted before the second check, which needs
    // to write the same file in full.
    const test::FileSizeLimit fullDisk(kRoom);
    EXPECT_TRUE(gf_checkForUpdates());
  }

  EXPECT_EQ(test::readFile(folder / "EDDF.txt"), "archive/simaddon/EDDF.xml\n");
  EXPECT_EQ(lf_regularFiles(folder), std::set<std::string>{"EDDF.txt"});
  // The half-written file lay in this folder, not beside the good redirects, and the folder is
  // cleared away after the failure.
  EXPECT_FALSE(fs::exists(g_pathAirports / fs::path("my_simaddon.part")));
  EXPECT_EQ(MYSIMADDON24_VERSION.value(), "1.0.0");
  EXPECT_EQ(fileValue("MYSIMADDON24_VERSION"), "1.0.0");
  EXPECT_TRUE(logHas("==> Failed to write file: airports/my_simaddon.part/EDDF.txt"));
  EXPECT_TRUE(logHas("==> simaddon update failed; it is tried again at the next start"));

  // With room again the same archive goes in whole.
  EXPECT_TRUE(gf_checkForUpdates());
  // The second check tried again because the failure left the version at 1.0.0. Had it been set to
  // 2.0.0, the folder with its one old file would have counted as up to date.
  EXPECT_TRUE(test::readFile(folder / "EDDF.txt") == redirect);
  EXPECT_EQ(MYSIMADDON24_VERSION.value(), "2.0.0");
}

TEST_F(Updater, BrokenSimAddonZipLeavesTheFolderAsItWas) {
  struct Row {
    const char* name;
    json fault;  // null = served as is
    std::string body;
    const char* logged;  // "" = not checked
  };
  // Its redirect names EDDF_new.xml, so a file taken from this archive can be told from the
  // EDDF.txt that was there before.
  const std::string good = lf_zipBytes({{"EDDF.txt", "archive/simaddon/EDDF_new.xml\n"}});
  // "DamagedEntry" is the hardest row: its directory is intact, so the archive opens normally and
  // fails only when the entry is unpacked. By then the old redirects must not have been removed.
  const Row rows[] = {
      {"NotAZip", nullptr, "this is no zip archive at all", ""},
      {"DamagedEntry", nullptr, lf_damagedZipBytes("EDDF.txt"), ""},
      {"HtmlPage", "html200", good, ""},
      {"CutShort", "cut", good, ""},
      {"NotFound", "404", good, ""},
      {"UnsizedWithoutEnd", {{"fault", "unsized"}, {"seconds", 60}}, good, "the body is larger than 16777216 bytes"},
  };
  serveVersions({{"simaddon", lf_version(2, 0, 0)}});
  const fs::path folder = g_pathMySimaddon.path();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_openLog();
    server_->clearFaults();
    server_->serve("mysimaddon24/my_simaddon2024.zip", row.body);
    if (!row.fault.is_null()) server_->fault("mysimaddon24/my_simaddon2024.zip", row.fault);
    // Version and files are set again for each row, so a row that wrongly changed them does not
    // spoil the following ones.
    MYSIMADDON24_VERSION.setValue("1.0.0");
    test::writeFile(folder / "EDDF.txt", "archive/simaddon/EDDF.xml\n");
    test::writeFile(folder / "EGLL.txt", "archive/simaddon/EGLL.xml\n");

    EXPECT_TRUE(gf_checkForUpdates());

    const std::set<std::string> unchanged = {"EDDF.txt", "EGLL.txt"};
    EXPECT_EQ(lf_regularFiles(folder), unchanged);
    EXPECT_EQ(test::readFile(folder / "EDDF.txt"), "archive/simaddon/EDDF.xml\n");
    EXPECT_EQ(MYSIMADDON24_VERSION.value(), "1.0.0");
    EXPECT_FALSE(fs::exists("my_simaddon2024.zip"));
    EXPECT_FALSE(fs::exists("my_simaddon2024.zip.part"));
    EXPECT_FALSE(fs::exists(g_pathAirports / fs::path("my_simaddon.part")));
    EXPECT_TRUE(logHas("==> simaddon update failed"));
    EXPECT_FALSE(logHas("simaddon version up-to-date")) << "a failure is not reported as success";
    EXPECT_TRUE(logHas(row.logged)) << row.logged;
  }
}

TEST_F(Updater, SimAddonFetchedWhenNewerOrTheFolderIsEmpty) {
  struct Row {
    const char* name;
    const char* local;
    int folderFiles;  // -1 = no folder
    bool fetched;
  };
  // Equal versions are not enough to skip the download. The folder must also hold a redirect, so a
  // user who deletes the files gets them back at the next start.
  const Row rows[] = {
      {"EqualWithRedirects", "2.0.0", 1, false},
      {"EqualButEmptyFolder", "2.0.0", 0, true},
      {"EqualButNoFolder", "2.0.0", -1, true},
      {"Older", "1.9.9", 1, true},
  };
  serveVersions({{"simaddon", lf_version(2, 0, 0)}});
  serveSimAddon({{"EDDF.txt", "archive/simaddon/EDDF.xml\n"}});
  const fs::path folder = g_pathMySimaddon.path();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_openLog();
    MYSIMADDON24_VERSION.setValue(row.local);
    fs::remove_all(folder);
    // Three starting states from one number: -1 leaves the folder missing, 0 creates it empty, and
    // 1 adds one redirect.
    if (row.folderFiles >= 0) fs::create_directories(folder);
    if (row.folderFiles > 0) test::writeFile(folder / "EGLL.txt", "archive/simaddon/EGLL.xml\n");
    const int before = server_->requestCount("mysimaddon24/my_simaddon2024.zip");

    EXPECT_TRUE(gf_checkForUpdates());

    EXPECT_EQ(server_->requestCount("mysimaddon24/my_simaddon2024.zip") - before, row.fetched ? 1 : 0);
    EXPECT_TRUE(logHas(row.fetched ? "simaddon updated to 2.0.0" : "simaddon version up-to-date"));
    // EDDF.txt exists only in the archive, while the folder starts with EGLL.txt at most. Its
    // presence therefore shows whether the archive was unpacked.
    EXPECT_EQ(fs::exists(folder / "EDDF.txt"), row.fetched);
  }
}

// --- the new program version ---

class NewVersion : public Updater {
 protected:
  void SetUp() override {
    // Must run first, because it creates the server that the lines below fill.
    Updater::SetUp();
    json versions = serverVersions();
    // Above the 11.14.0 that the other tests treat as up to date. The package itself is not served
    // here, since each test brings its own.
    versions["msfs"] = lf_version(11, 15, 0);
    serveVersions(versions);
    // The data files are on offer and due, so an empty dataRequests() shows that the updater
    // stopped before them, not that there was nothing to fetch.
    serveDataFiles();
    serveSimAddon({{"EDDF.txt", "archive/simaddon/EDDF.xml\n"}});
    server_->serve("docs/ReleaseNotes.pdf", "%PDF-1.4 release notes");
  }
  void servePackage(const std::vector<std::pair<std::string, std::string>>& entries) {
    server_->serve(kPackage, lf_zipBytes(entries));
  }
  // Picks out the requests for data files and redirects. The version file, the package and the
  // release notes are left out, as they belong to the new version.
  std::vector<std::string> dataRequests() const {
    std::vector<std::string> out;
    for (const std::string& p : requestedPaths())
      if (p.starts_with("11/") || p.starts_with("mysimaddon24/")) out.push_back(p);
    return out;
  }
  const std::string kPackage = "release/Tarvelon/latest_version.zip";
  const fs::path kFolder = g_pathNewVersion.path();
};

TEST_F(NewVersion, PreparesTheFolderAndStopsTheRun) {
  std::string installer(700000, '\0');
  // The value changes from byte to byte, and the added i / 997 shifts the pattern every 997 bytes.
  // A lost, repeated or swapped block would therefore show up in the comparison, which it would
  // not in a file of equal bytes.
  for (std::size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>(i * 31 + i / 997);
  // The entry lies in a subfolder, yet the installer must end up directly in the new version's
  // folder.
  servePackage({{"setup/install_new_version.exe", installer}});
  // The folder is made anew, so files of an earlier update must not stay beside the new installer.
  test::writeFile(kFolder / "left_from_before.txt", "old");

  EXPECT_FALSE(gf_checkForUpdates());

  // The answer false goes together with these globals: the rest of the program learns of the stop
  // through the request and the reason.
  EXPECT_TRUE(g_stopRequested.load());
  EXPECT_EQ(g_exitReason.load(), ExitReason::NewVersion);
  EXPECT_EQ(g_restartCountdown.load(), 0);
  const std::set<std::string> expected = {"install_new_version.exe", "README.txt", "ReleaseNotes.pdf"};
  EXPECT_EQ(lf_regularFiles(kFolder), expected);
  EXPECT_TRUE(test::readFile(kFolder / "install_new_version.exe") == installer);
  EXPECT_EQ(test::readFile(kFolder / "README.txt"), kRunNormally + "\n");
  EXPECT_EQ(test::readFile(kFolder / "ReleaseNotes.pdf"), "%PDF-1.4 release notes");
  EXPECT_FALSE(fs::exists("latest_version.zip"));
  // The installer is unpacked into the working folder first and then moved on, so no copy may stay
  // behind there.
  EXPECT_FALSE(fs::exists("install_new_version.exe"));
  EXPECT_FALSE(lf_anyPartFile(dir()));
  EXPECT_EQ(opener_->opened(), (dir() / "new_version").string() + "\n")
      << "the folder is shown; the installer is never run";
  EXPECT_TRUE(dataRequests().empty()) << "no data component is examined in this run";
  for (const test::ServedRequest& r : server_->requests()) EXPECT_EQ(r.userAgent, "TRVN") << r.path;
  for (const char* line : {"msfs program version at web = 11.15.0", "Downloaded latest_version.zip",
                           "latest_version.zip unzipped to install_new_version.exe",
                           "The installer can be executed normally"})
    EXPECT_TRUE(logHas(line)) << line;
}

TEST_F(NewVersion, EveryEntryReplacesTheOneBefore) {
  // The names inside the archive do not matter. Each entry is unpacked to install_new_version.exe,
  // so the second one overwrites the first.
  servePackage({{"first.exe", "first entry"}, {"install_new_version.exe", "second entry"}});
  EXPECT_FALSE(gf_checkForUpdates());
  EXPECT_EQ(test::readFile(kFolder / "install_new_version.exe"), "second entry");
  const std::string log = test::logText();
  const std::string line = "latest_version.zip unzipped to install_new_version.exe";
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos);
  // Searching from one character after the first hit finds the second line, which shows that both
  // entries were unpacked and not just the last.
  EXPECT_NE(log.find(line, first + 1), std::string::npos);
}

TEST_F(NewVersion, FailedPackageIsUserError112AndNoStaleInstallerIsOffered) {
  struct Row {
    const char* name;
    const char* fault;
    std::string package;
    const char* logged;
  };
  // An archive with no entry at all: the end-of-directory record alone.
  const std::string emptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  // The first three rows fail in the download and the last two while unpacking. All of them end at
  // the same check for the installer file, which raises the error.
  const Row rows[] = {
      {"NotFound", "404", lf_zipBytes({{"install_new_version.exe", "new"}}),
       "Downloading program installer file version 11.15.0 failed"},
      {"HtmlPage", "html200", lf_zipBytes({{"install_new_version.exe", "new"}}),
       "Downloading program installer file version 11.15.0 failed"},
      {"CutShort", "cut", lf_zipBytes({{"install_new_version.exe", std::string(100000, 'n')}}),
       "Downloading program installer file version 11.15.0 failed"},
      {"DamagedInstaller", "", lf_damagedZipBytes("install_new_version.exe"), "==> Unzipping error code: "},
      {"NoEntry", "", emptyZip, "install_new_version.exe does not exists?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_openLog();
    server_->clearFaults();
    server_->serve(kPackage, row.package);
    if (*row.fault != '\0') server_->fault(kPackage, row.fault);
    // If this file were not deleted before the download, the check for the installer would find it
    // and offer the old program as the new version.
    test::writeFile("install_new_version.exe", "stale installer of an earlier run");
    fs::remove_all(kFolder);

    // The error arrives as an exception, so a normal return is itself a failure of the test.
    try {
      gf_checkForUpdates();
      ADD_FAILURE() << "no error";
    } catch (const UserErrorException& e) {
      EXPECT_NE(std::string(e.what()).find(kNewVersionFailed), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("112"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(logHas(row.logged)) << row.logged;
    EXPECT_TRUE(logHas("install_new_version.exe does not exists?"));
    EXPECT_FALSE(fs::exists("install_new_version.exe"));
    // The folder is created even though the update fails, but without an installer in it.
    EXPECT_TRUE(fs::is_directory(kFolder));
    EXPECT_FALSE(fs::exists(kFolder / "install_new_version.exe"));
    EXPECT_FALSE(fs::exists("latest_version.zip"));
    EXPECT_FALSE(g_stopRequested.load());
    EXPECT_EQ(opener_->opened(), "");
    EXPECT_TRUE(dataRequests().empty());
  }
}

TEST_F(NewVersion, MissingReleaseNotesAreOnlyAWarning) {
  struct Row {
    const char* name;
    json fault;
    const char* logged;  // "" = not checked
  };
  const Row rows[] = {
      {"NotFound", "404", ""},
      {"HtmlPage", "html200", ""},
      {"UnsizedWithoutEnd", {{"fault", "unsized"}, {"seconds", 60}}, "the body is larger than 67108864 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_openLog();
    // The check succeeds in each row and leaves the stop request and the reason set. Without this
    // reset, the last check of a later row would pass on the value of the row before.
    g_stopRequested.store(false);
    g_exitReason.store(ExitReason::NotYetSet);
    servePackage({{"install_new_version.exe", "new"}});
    // A new fault on the same path takes the place of the one from the row before, so nothing has
    // to be cleared here.
    server_->fault("docs/ReleaseNotes.pdf", row.fault);

    EXPECT_FALSE(gf_checkForUpdates());

    EXPECT_TRUE(logHas("==> could not download ReleaseNotes.pdf to new_version"));
    EXPECT_TRUE(logHas(row.logged)) << row.logged;
    // The notes are optional, but a page or a cut body must not be kept under their name. The
    // installer beside them is still delivered.
    EXPECT_FALSE(fs::exists(kFolder / "ReleaseNotes.pdf"));
    EXPECT_TRUE(fs::exists(kFolder / "install_new_version.exe"));
    EXPECT_EQ(g_exitReason.load(), ExitReason::NewVersion);
  }
}

TEST_F(NewVersion, FolderThatCannotBeShownIsReported) {
  opener_->removeFromPath();
  servePackage({{"install_new_version.exe", "new"}});

  EXPECT_FALSE(gf_checkForUpdates());

  const auto boxes = platform::messageBoxes();
  // Must be an ASSERT, because the lines below read the first box.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Could not open File Explorer at new version");
  EXPECT_EQ(boxes[0].caption, L"TRVN");
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].type, MB_ICONWARNING | MB_OK | MB_TOPMOST | MB_SETFOREGROUND) << "no window: on top, in front";
  EXPECT_TRUE(logHas("Opening file explorer at the new version failed? Try manually via the Wendrake website."));
  EXPECT_EQ(g_exitReason.load(), ExitReason::NewVersion) << "the stop still follows";
}

// Without elevation or a protected program folder, raised rights are needed exactly when the folder is not writable.
TEST_F(Updater, InstallerMessageFollowsTheWriteTestOfTheProgramFolder) {
  struct Row {
    const char* name;
    fs::path folder;
    const std::string& message;
  };
  fs::create_directories("writable");
  fs::create_directories("stale_probe");
  // The write test creates a file of this name and deletes it again. One left over from an earlier
  // run must neither count as "not writable" nor stay behind.
  test::writeFile(fs::path("stale_probe") / ".write_test.tmp", "left over");
  test::writeFile("a_file", "x");
  // A folder that does not exist and a plain file in its place both count as not writable, since
  // the probe file cannot be created in either.
  const Row rows[] = {
      {"Writable", dir() / "writable", kRunNormally},
      {"StaleProbeIsReplaced", dir() / "stale_probe", kRunNormally},
      {"MissingFolder", dir() / "missing", kRunAsAdministrator},
      {"FileInsteadOfFolder", dir() / "a_file", kRunAsAdministrator},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(gf_installerAdminMessage(row.folder), row.message);
    // For the last two rows the path leads through something that is no folder. exists() then
    // answers false and does not throw.
    EXPECT_FALSE(fs::exists(row.folder / ".write_test.tmp"));
  }
}

TEST_F(Updater, InstallerNeedsRaisedRightsForAReadOnlyProgramFolder) {
  fs::create_directories("read_only");
  fs::permissions("read_only", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  // Root may write despite the permissions, so the program would rightly ask for no raised rights.
  // access() tells whether that is the case for this user.
  const bool stillWritable = ::access("read_only", W_OK) == 0;
  const std::string message = gf_installerAdminMessage(dir() / "read_only");
  // The permissions are put back before the skip or the check can leave the test. A folder left
  // read-only could get in the way when the test folder is cleaned up.
  fs::permissions("read_only", fs::perms::owner_all, fs::perm_options::replace);
  if (stillWritable) GTEST_SKIP() << "this user writes into read-only folders (root)";
  EXPECT_EQ(message, kRunAsAdministrator);
}

}  // namespace
}  // namespace qor
