// Whole scans of a generated Community folder: its manifest's counts, repeatable output, workers, slow tasks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/timeutil.h"
#include "livery/livery_scan.h"
#include "livery/livery_tables.h"
#include "scan_support.h"
#include "shell/run_state.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using test::ScannedRow;

// The generated folder is shared by the tests of this file; the scans only read it.
struct Generated {
  // Declaring the deleted copy constructor suppresses the implicit default one, so it has to be
  // asked for here.
  Generated() = default;
  Generated(const Generated&) = delete;
  Generated& operator=(const Generated&) = delete;
  // Runs when the static in lf_generated is destroyed at normal program exit. The error_code
  // overload reports a failed removal without throwing, because an exception leaving a destructor
  // would end the process.
  ~Generated() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  fs::path installPath;  // holds "Community"
  nlohmann::json manifest;
};

// Builds the folder on the first call and returns the same object afterwards. The lambda
// initialises a second static, so it runs once even if several threads call. If it throws, that
// static stays uninitialised and the next call tries again.
const Generated& lf_generated() {
  static Generated g;
  static const bool made = [] {
    g.root = test::makeTempDir();
    g.installPath = g.root / "sim";
    const fs::path community = g.installPath / "Community";
    // The single quotes keep a path with blanks together as one shell argument.
    const std::string command = fmt::format("python3 '{}' '{}' --scale 2 --filler 400",
                                            (test::sourceRoot() / "tools" / "fixtures" / "community_gen.py").string(),
                                            community.string());
    // A non-zero status stops the setup here, before a missing or half-written manifest is parsed.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("community_gen.py failed");
    g.manifest = nlohmann::json::parse(test::readFile(community / "manifest.json"));
    return true;
  }();
  (void)made;
  return g;
}

// Turns the manifest's liveries into rows in the field order of ScannedRow. They are sorted
// because the scan's writing order need not match the manifest's. Duplicates stay in, so a livery
// found once too often makes the comparison fail.
std::vector<ScannedRow> lf_manifestRows() {
  std::vector<ScannedRow> rows;
  for (const auto& l : lf_generated().manifest["liveries"]) {
    rows.push_back({l["title"], l["airline"], l["operator"], l["model"], l["cargo"], l["regcode"]});
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<ScannedRow> lf_sorted(std::vector<ScannedRow> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A constant time makes the output of repeated scans comparable byte for byte, whatever the real
// clock says between runs.
std::time_t lf_fixedClock() { return 1'700'000'000; }

class ScanFixtureTest : public test::ScanTest {
 protected:
  // The base setup runs first and these settings are put on top of it. GTEST_SKIP returns from
  // SetUp at once, so on Windows lf_generated is not called from here and the test body does not
  // run.
  void SetUp() override {
    test::ScanTest::SetUp();
    if (test::onWindows()) GTEST_SKIP() << "the Community folder generator is a Python tool of the Linux build";
    // The setting takes the parent of "Community", not the Community folder itself.
    MSFS_INSTALL_PATH.setValue(gf_pathToUtf8(lf_generated().installPath));
    LIG_PRIORITIZE.setValue(false);
  }
  // Runs after skipped tests and those that never set a clock too, since two of the tests install
  // a fixed one.
  void TearDown() override {
    gf_setSystemClock(nullptr);
    test::ScanTest::TearDown();
  }

  // Tests scan through this helper so that each scan also proves its task counter is back at zero.
  // A task still running could otherwise change the results while they are being read.
  static void scan() {
    gf_scanLiveries();
    EXPECT_EQ(g_runningScanTasks.load(), 0);
  }

  // Every file the scan wrote, by name, with its bytes.
  static std::map<std::string, std::string> outputFiles() {
    // The map orders files by path, so the order in which the directory is walked does not matter.
    // Comparing two maps also catches a file that is missing or extra, not just changed bytes.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(g_pathOutput.path())) {
      if (entry.is_regular_file()) files[entry.path().string()] = test::readFile(entry.path());
    }
    return files;
  }
};

TEST_F(ScanFixtureTest, TheScanFindsWhatTheManifestCounts) {
  const nlohmann::json& manifest = lf_generated().manifest;
  // Guards the comparison below: with an empty manifest, a scan that found nothing would pass.
  ASSERT_GT(lf_manifestRows().size(), 600u);
  scan();
  EXPECT_EQ(lf_sorted(test::readScannedFile()), lf_manifestRows());

  const nlohmann::json& reports = manifest["reports"];
  const fs::path errors = g_pathOutputErrors.path();
  // Each report's file name is also its key in the manifest, so one name serves both lookups.
  for (const char* name : {"InvalidAirlineCodes.txt", "InvalidAircraftCodes.txt", "Fixes.txt",
                           "InvalidAircraftCfgFiles.txt"}) {
    EXPECT_EQ(test::reportLines(errors / name).size(), reports[name].get<std::size_t>()) << name;
  }
  // The manifest holds two numbers for incomplete sections. The report file is checked against the
  // unique ones, while the log line further down carries the count from "reports".
  EXPECT_EQ(test::reportLines(errors / "IncompleFltsimSections.txt").size(),
            manifest["incomplete_unique"].get<std::size_t>());
  EXPECT_EQ(test::reportLines(g_pathOutputInfo.path() / "AircraftCfgWithNoFltsimSection.txt").size(),
            reports["AircraftCfgWithNoFltsimSection.txt"].get<std::size_t>());

  const std::string log = test::logText();
  // The width of 5 right-aligns the number, so 12 is looked for as three blanks followed by 12.
  EXPECT_THAT(log, HasSubstr(fmt::format("{:5} incomplete [fltsim.x] sections, see",
                                         reports["IncompleFltsimSections.txt"].get<int>())));
  const fs::path community = lf_generated().installPath / "Community";
  // The counts are keyed by package, and "packages" translates that key into the folder name which
  // the log shows as a full path.
  for (const auto& [package, count] : manifest["liveries_by_package"].items()) {
    const std::string folder = manifest["packages"][package];
    EXPECT_THAT(log, HasSubstr(fmt::format("{} liveries found in {}", count.get<int>(), (community / folder).string())))
        << package;
  }
  EXPECT_THAT(log, HasSubstr(fmt::format("{} in total", manifest["liveries_total"].get<int>())));
  EXPECT_THAT(log, HasSubstr("==> fltsim num [fltsim.99999999999] incorrect"));
  EXPECT_THAT(log, Not(HasSubstr("Decoy")));
  // The time-out message expected in the slow-task test contains this word, so its absence shows
  // that no such time-out was logged here.
  EXPECT_THAT(log, Not(HasSubstr("aborted")));
}

TEST_F(ScanFixtureTest, PrioritizingKeepsTheLowestFolderOfEachCombination) {
  // Reverses the value from SetUp, so the expected count is "liveries_pruned" instead of the full
  // total.
  LIG_PRIORITIZE.setValue(true);
  scan();
  EXPECT_EQ(test::readScannedFile().size(), lf_generated().manifest["liveries_pruned"].get<std::size_t>());
}

// A single worker and a fixed clock take thread timing and the time of day out of the output. The
// first scan is the reference for four more, so a scan that appended to the files of the one
// before would fail at run 2.
TEST_F(ScanFixtureTest, OneWorkerWritesByteIdenticalFilesEveryTime) {
  gf_setSystemClock(&lf_fixedClock);
  g_workerCount.store(1);
  scan();
  const auto first = outputFiles();
  // Keeps the test from passing on two empty maps.
  ASSERT_GE(first.size(), 6u);
  for (int run = 2; run <= 5; ++run) {
    scan();
    // EXPECT_TRUE on the comparison keeps a failure from printing the contents of the files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(outputFiles() == first) << "run " << run;
  }
}

// With eight workers the order of the rows depends on timing, so sorted rows and line counts are
// compared instead of bytes. Repeating the scan gives a race more chances to show.
TEST_F(ScanFixtureTest, EightWorkersFindTheSameLiveries) {
  g_workerCount.store(8);
  for (int run = 1; run <= 3; ++run) {
    scan();
    EXPECT_EQ(lf_sorted(test::readScannedFile()), lf_manifestRows()) << "run " << run;
    EXPECT_EQ(test::reportLines(g_pathOutputErrors.path() / "IncompleFltsimSections.txt").size(),
              lf_generated().manifest["incomplete_unique"].get<std::size_t>());
  }
}

TEST_F(ScanFixtureTest, TheSampleCommunityGivesItsManifestWithTheSampleRegistrationFiles) {
  const fs::path sample = test::sourceRoot() / "data" / "sample";
  // The targets are relative to the working directory, which must already contain "input". Without
  // the recursive option, fs::copy creates my_regcodes and copies the files directly in it, but
  // not its subfolders.
  fs::copy_file(sample / "input" / "AIG-regcodes.enc", "input/AIG-regcodes.enc");
  fs::copy(sample / "input" / "my_regcodes", "input/my_regcodes");
  // Replaces the generated folder chosen in SetUp.
  MSFS_INSTALL_PATH.setValue(gf_pathToUtf8(sample));
  const nlohmann::json manifest = nlohmann::json::parse(test::readFile(sample / "Community" / "manifest.json"));
  std::vector<ScannedRow> expected;
  for (const auto& l : manifest["liveries"]) {
    expected.push_back({l["title"], l["airline"], l["operator"], l["model"], l["cargo"], l["regcode"]});
  }
  // Without titles the loop after the scan would check nothing and still pass.
  ASSERT_FALSE(manifest["dont_use_titles"].empty());
  // The date the sample's scanned list was written on.
  gf_setSystemClock(+[]() -> std::time_t { return 1'718'323'200; });
  scan();
  EXPECT_EQ(lf_sorted(test::readScannedFile()), lf_sorted(expected));
  for (const auto& title : manifest["dont_use_titles"]) {
    EXPECT_THAT(test::logText(), Not(HasSubstr(title.get<std::string>() + "' already exists")));
  }
  // The sample's own output is what this scan writes, so a run on the sample starts from a real scan.
  EXPECT_TRUE(test::readFile(g_pathLiveriesScanned.path()) == test::readFile(sample / "output" / "LiveriesScanned.xml"))
      << "data/sample/output/LiveriesScanned.xml differs from a scan of data/sample/Community";
}

TEST_F(ScanFixtureTest, ASlowTaskLogsTheTimeOutAndStillCounts) {
  LIG_AUTOMATIC.setValue(false);
  std::vector<std::string> big = {"icao_type_designator = A20N"};
  for (int i = 0; i < 20000; ++i) {
    // The remainder keeps section numbers within 0 to 9999, below the limit that header checks
    // accept. Entry 10000 therefore reuses [fltsim.0] but has its own title, "Slow 10000", and is
    // expected as a livery of its own.
    big.push_back(fmt::format("[fltsim.{}]", i % 10000));
    big.push_back(fmt::format("title = Slow {}", i));
    big.push_back("icao_airline = DLH");
  }
  test::writeCfg(dir() / "M" / "a_big" / "aircraft.cfg", big);
  for (const char* name : {"b", "c", "d", "e"}) {
    test::writeCfg(dir() / "M" / name / "aircraft.cfg",
                   {"icao_type_designator = A20N", "[fltsim.0]", fmt::format("title = Quick {}", name), "icao_airline = BAW"});
  }
  g_lfolders[0].setValue(gf_pathToUtf8(dir() / "M"));
  g_workerCount.store(2);
  // One millisecond is far too short for the 20000 sections of the big file, so the wait runs out.
  // The expected message still says 10 seconds, as its text does not follow this value.
  g_scanTaskWait = std::chrono::milliseconds(1);
  scan();
  EXPECT_THAT(test::logText(), HasSubstr("==> liveries inner search aborted: Future wait timed out after 10 seconds"));
  // 20000 slow liveries plus the four quick ones. The total leaves no room for rows from the
  // generated Community folder, whose path SetUp also stored.
  EXPECT_EQ(test::readScannedFile().size(), 20004u) << "the late task was waited for and its liveries kept";
}

}  // namespace
}  // namespace qor
