// The livery scan driver with the real selector and check box: folder choice and numbers, errors, reports, stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/param_store.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "livery/livery_scan.h"
#include "livery/livery_tables.h"
#include "livery/scan_reports.h"
#include "platform/kernel_api.h"
#include "platform/test_driver.h"
#include "platform/user_api.h"
#include "scan_support.h"
#include "support/fake_opener.h"
#include "shell/controls.h"
#include "shell/main_window.h"
#include "shell/run_state.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using test::ScannedRow;

// One livery of a test package: title, airline, model.
struct Paint {
  std::string title;
  std::string airline;
  // The default lets a row give just title and airline when the model does not matter.
  std::string model = "A20N";
};

// A package folder with one aircraft.cfg per model.
void lf_makePackage(const fs::path& folder, const std::vector<Paint>& paints) {
  // Collects the lines by model first, so that paints of one model share a file wherever they
  // stand in the list.
  std::map<std::string, std::vector<std::string>> files;
  for (const Paint& paint : paints) {
    auto& lines = files[paint.model];
    // The first paint of a model opens the file with its header.
    if (lines.empty()) lines = {"[GENERAL]", "icao_type_designator = " + paint.model};
    // The number is the count of lines so far: 2 for the first section, then 5 and 8, as each
    // section adds three lines. The numbers have gaps but do not repeat within a file.
    lines.push_back(fmt::format("[fltsim.{}]", lines.size()));
    lines.push_back("title = " + paint.title);
    lines.push_back("icao_airline = " + paint.airline);
  }
  for (const auto& [model, lines] : files) test::writeCfg(folder / "SimObjects" / "Airplanes" / model / "aircraft.cfg", lines);
}

// An aircraft.cfg with one livery straight in the folder.
void lf_writeOneLivery(const fs::path& folder, const std::string& title) {
  test::writeCfg(folder / "aircraft.cfg",
                 {"icao_type_designator = A20N", "[fltsim.0]", "title = " + title, "icao_airline = DLH"});
}

// Sorted, so that the tests compare which liveries were written and do not depend on the order in
// which the scan's tasks delivered them.
std::vector<std::string> lf_titles(const std::vector<ScannedRow>& rows) {
  std::vector<std::string> titles;
  for (const ScannedRow& row : rows) titles.push_back(row.title);
  std::sort(titles.begin(), titles.end());
  return titles;
}

// Gives the scan a real window with the check box and the package selector, so that tests can see
// both the parameters and what the controls show. Most tests set parameters and folders, call
// scanError and then read the scanned list, the reports and the log.
class ScanDriverTest : public test::ScanTest {
 protected:
  // The controls must exist before the selector is filled and the check is shown. The window's
  // handle goes into g_mainWindow, where the rest of the program finds it.
  void SetUp() override {
    test::ScanTest::SetUp();
    ASSERT_TRUE(window_.open());
    ASSERT_NE(window_.add(SCAN_LIVERIES, L"button", BS_CHECKBOX, 5, 149, 12, 12), nullptr);
    ASSERT_NE(window_.add(AI_PACKAGE_SELECTOR, L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, 323, 142, 175, 300), nullptr);
    AI_PACKAGE_SELECTOR.fillComboBox();
    AI_PACKAGE_SELECTOR.selectValue();
    SCAN_LIVERIES.showCheck();
    g_mainWindow.hWnd.store(window_.hwnd());
    writeParams({});
  }

  // The global handle is cleared before the window closes, so that nothing addresses a closed one.
  // The stop request is global too and would end the next test's scan if it stayed set.
  void TearDown() override {
    g_mainWindow.hWnd.store(nullptr);
    window_.close();
    g_stopRequested.store(false);
    test::ScanTest::TearDown();
  }

  // Asks the control itself and not the parameter, since the two could differ.
  static bool selectorEnabled() { return platform::controlState(AI_PACKAGE_SELECTOR.controlId()).enabled; }
  static bool scanBoxChecked() { return platform::controlState(SCAN_LIVERIES.controlId()).checked; }

  // The text of the exception the scan raised, or empty.
  static std::string scanError() {
    // Turns the outcome into text: an empty result means that the scan returned normally.
    // Exceptions not derived from std::exception go on to GoogleTest.
    try {
      gf_scanLiveries();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  test::SettingsWindow window_;
};

// ---- which folders, in which order, with which numbers ----

TEST_F(ScanDriverTest, SelectorChoicesSearchTheirPackagesInOrderThenTheUserFolder) {
  for (const char* name : {"aig-aitraffic-oci-_CVT_", "aig-aitraffic-oci-a", "aig-aitraffic-oci-b", "fsltl-traffic-base-x",
                           "justflight-fstraffic-module", "IVAO_MTL", "user-aitraffic", "other"}) {
    fs::create_directories(community() / name);
  }
  // Named like an AIG package, but a file and not a folder, so it must not be chosen.
  test::writeFile(community() / "aig-aitraffic-oci-0.zip", "PK");
  const struct {
    const char* selector;
    // Of several packages of one kind just one is taken: a, but not b nor the one with _CVT_. The
    // order follows the selector's text, so "MTL, AIG" puts IVAO_MTL first, and the user folder
    // comes last.
    std::vector<std::string> folders;
  } rows[] = {
      {"AIG, FSLTL, JF, MTL",
       {"aig-aitraffic-oci-a", "fsltl-traffic-base-x", "justflight-fstraffic-module", "IVAO_MTL", "user-aitraffic"}},
      {"MTL, AIG", {"IVAO_MTL", "aig-aitraffic-oci-a", "user-aitraffic"}},
      {"JF", {"justflight-fstraffic-module", "user-aitraffic"}},
      {"FSLTL, JF", {"fsltl-traffic-base-x", "justflight-fstraffic-module", "user-aitraffic"}},
  };
  for (const auto& row : rows) {
    AI_PACKAGE_SELECTOR.setValue(row.selector);
    std::vector<fs::path> folders;
    lf_automaticLiveryFolders(community(), folders);
    std::vector<std::string> names;
    for (const fs::path& folder : folders) names.push_back(folder.filename().string());
    EXPECT_EQ(names, row.folders) << row.selector;
  }
  EXPECT_THAT(test::logText(), HasSubstr(fmt::format("Automatic AIG scan found folder: '{}'",
                                                     (community() / "aig-aitraffic-oci-a").string())));
}

TEST_F(ScanDriverTest, LowerFolderNumbersWinWithPrioritizing) {
  LIG_PRIORITIZE.setValue(true);
  // FSLTL and the user folder: 1 and 2; an AIG package the choice does not name is not scanned.
  lf_makePackage(community() / "aig-aitraffic-oci-main", {{"A1", "DLH"}});
  // F1 takes DLH with A20N and F2 takes DLH with B738 for folder 1. In folder 2, U1 and U3 repeat
  // these pairs and are dropped; U2 is BAW and stays.
  lf_makePackage(community() / "fsltl-traffic-base", {{"F1", "DLH"}, {"F2", "DLH", "B738"}});
  lf_makePackage(community() / "user-aitraffic", {{"U1", "DLH"}, {"U2", "BAW"}, {"U3", "DLH", "B738"}});
  AI_PACKAGE_SELECTOR.setValue("FSLTL");
  ASSERT_EQ(scanError(), "");
  EXPECT_THAT(lf_titles(test::readScannedFile()), ElementsAre("F1", "F2", "U2"));

  // Manual folders take numbers in key order among those that are folders: lfolder3 before lfolder7.
  LIG_AUTOMATIC.setValue(false);
  lf_makePackage(dir() / "A", {{"MA1", "DLH"}, {"MA2", "KLM"}});
  lf_makePackage(dir() / "B", {{"MB1", "DLH"}});
  test::writeFile(dir() / "a-file.cfg", "x");
  // A file and not a folder, so it is skipped and takes no number. B becomes number 1 and A number
  // 2, and MA1 loses to MB1 for DLH with A20N.
  g_lfolders[1].setValue(gf_pathToUtf8(dir() / "a-file.cfg"));
  g_lfolders[3].setValue(gf_pathToUtf8(dir() / "B"));
  g_lfolders[7].setValue(gf_pathToUtf8(dir() / "A"));
  ASSERT_EQ(scanError(), "");
  EXPECT_THAT(lf_titles(test::readScannedFile()), ElementsAre("MA2", "MB1"));
  EXPECT_THAT(test::logText(), HasSubstr((dir() / "a-file.cfg").string() + " is not a folder name, skipped!"));
  // The total counts what was found, MB1, MA1 and MA2, before prioritizing drops one.
  EXPECT_THAT(test::logText(), HasSubstr("3 in total"));
}

TEST_F(ScanDriverTest, TheSameFolderTwiceAddsNothing) {
  LIG_AUTOMATIC.setValue(false);
  // Off, so that it is the repeated title and not the folder number that keeps the second pass
  // out.
  LIG_PRIORITIZE.setValue(false);
  lf_makePackage(dir() / "A", {{"MA1", "DLH"}, {"MA2", "KLM"}});
  g_lfolders[0].setValue(gf_pathToUtf8(dir() / "A"));
  g_lfolders[1].setValue(gf_pathToUtf8(dir() / "A"));
  ASSERT_EQ(scanError(), "");
  EXPECT_THAT(lf_titles(test::readScannedFile()), ElementsAre("MA1", "MA2"));
  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("2 liveries found in " + (dir() / "A").string()));
  EXPECT_THAT(log, HasSubstr("No liveries found in " + (dir() / "A").string()));
  EXPECT_THAT(log, HasSubstr("2 in total"));
  // The second pass reports each title as already existing, which is why the log finds no liveries
  // there although the folder has two.
  EXPECT_THAT(test::reportLines(gf_livScanReportPath(LivScanReport::IncompleteSections)),
              ElementsAre(HasSubstr("title 'MA1' already exists"), HasSubstr("title 'MA2' already exists")));
}

TEST_F(ScanDriverTest, ExcludedWordsCountOnlyBelowTheScanRoot) {
  // The user's own folders above the Community folder hold every excluded word there is.
  const fs::path install = dir() / "aircraft-discovery-fsltl" / "airport lvfr mkstudios simwings fsdreamteam" /
                           "navigraph flytampa inibuilds _CVT_";
  // The Community folder is looked for below this path, so the excluded words all stand above the
  // scan's root.
  MSFS_INSTALL_PATH.setValue(gf_pathToUtf8(install));
  lf_makePackage(install / "Community" / "user-aitraffic", {{"U1", "DLH"}, {"U2", "BAW", "B738"}});
  ASSERT_EQ(scanError(), "");
  EXPECT_THAT(lf_titles(test::readScannedFile()), ElementsAre("U1", "U2"));

  // Below the root a word still stops the descent; the case of the word counts.
  LIG_AUTOMATIC.setValue(false);
  const fs::path root = dir() / "my_airport_traffic";
  lf_writeOneLivery(root, "Top");
  lf_writeOneLivery(root / "sub", "Below");
  // Below the root "navigraph" stops the descent, while the root's own name holds "airport" and is
  // still scanned.
  lf_writeOneLivery(root / "sub" / "navigraph_extra", "Excluded");
  // With a capital A this is not the excluded word, so the folder is scanned.
  lf_writeOneLivery(root / "Airport_Crew", "Capital");
  g_lfolders[0].setValue(gf_pathToUtf8(root));
  ASSERT_EQ(scanError(), "");
  EXPECT_THAT(lf_titles(test::readScannedFile()), ElementsAre("Below", "Capital", "Top"));
}

// A link or junction below a scanned folder is not followed: its liveries are found, if at all, where they live.
TEST_F(ScanDriverTest, LinkedFoldersAreNotFollowed) {
  LIG_AUTOMATIC.setValue(false);
  const fs::path root = dir() / "my_traffic";
  lf_writeOneLivery(root, "Own");
  // Lies outside the scanned root and can be reached just through the link.
  lf_writeOneLivery(dir() / "elsewhere" / "deep", "Linked");
  std::string why;
  // On Windows making a link can fail for lack of rights, so the test is skipped there. On other
  // systems a failure counts as an error.
  if (!test::makeFolderLink(root / "link", dir() / "elsewhere", why)) {
    ASSERT_TRUE(test::onWindows()) << why;
    GTEST_SKIP() << "no folder link can be made here: " << why;
  }
  g_lfolders[0].setValue(gf_pathToUtf8(root));
  ASSERT_EQ(scanError(), "");
  EXPECT_THAT(lf_titles(test::readScannedFile()), ElementsAre("Own"));
}

TEST_F(ScanDriverTest, PackagesAndFoldersAreTakenInNameOrderWithoutCase) {
  // One worker: the tasks run in walk order, and of two sections with one title the first walked wins.
  g_workerCount.store(1);
  // Sorted by bytes, "Beta" would come before "alpha" and its package would be the one taken.
  lf_makePackage(community() / "aig-aitraffic-oci-Beta", {{"Beta", "DLH"}});
  const fs::path airplanes = community() / "aig-aitraffic-oci-alpha" / "SimObjects" / "Airplanes";
  // Made in the reverse of the expected order, with one title for both: a-neo must be walked
  // first, so that its model A20N wins over B738.
  for (const auto& [folder, model] : {std::pair{"B-max", "B738"}, std::pair{"a-neo", "A20N"}}) {
    test::writeCfg(airplanes / folder / "aircraft.cfg", {fmt::format("icao_type_designator = {}", model), "[fltsim.0]",
                                                        "title = Same", "icao_airline = DLH"});
  }
  AI_PACKAGE_SELECTOR.setValue("AIG");
  ASSERT_EQ(scanError(), "");
  EXPECT_THAT(test::readScannedFile(), ElementsAre(ScannedRow{"Same", "DLH", "", "A20N", false, ""}));
}

// ---- errors and the selector's state ----

TEST_F(ScanDriverTest, ErrorsLeaveTheSelectorAsTheUserNeedsIt) {
  // Takes the place of the real opener, so that the folders the scan opens for the user are
  // recorded.
  const test::FakeOpener opener(dir());
  test::writeFile(dir() / "docs" / "Manual.pdf", "x");

  const struct Row {
    const char* name;
    // Runs after the reset at the top of the loop, so each row starts from default settings and an
    // emptied Community folder.
    std::function<void()> setUp;
    // The full text, compared exactly.
    std::string error;
    // Stays true where choosing another package can help, which are the two errors of the
    // automatic scan about packages and liveries.
    bool selectorEnabled;
  } rows[] = {
      {"automatic without packages", [this] { fs::create_directories(community() / "other"); },
       "43: Automatic scan has not found any AI packages, choose a different selection (or go to Manual mode, see "
       "Manual 5.2)",
       true},
      {"automatic without liveries", [this] { fs::create_directories(community() / "user-aitraffic" / "x"); },
       "143: Automatic scan has not found any liveries, choose a different selection, or switch off automatic and set "
       "lfolder parameter(-s)",
       true},
      {"selector value that is no choice", [] { AI_PACKAGE_SELECTOR.setValue("AIG, XYZ"); },
       "AI_PACKAGE_SELECTOR not set", false},
      {"manual without folders", [] { LIG_AUTOMATIC.setValue(false); },
       "48: Exit Tarvelon first!   Then set one or more lfolder parameters to your liveries, see Manual 5.2", false},
      {"manual folder without liveries",
       [this] {
         LIG_AUTOMATIC.setValue(false);
         fs::create_directories(dir() / "empty");
         g_lfolders[0].setValue(gf_pathToUtf8(dir() / "empty"));
       },
       "53: no liveries found", false},
      {"manual folder that does not exist",
       [this] {
         LIG_AUTOMATIC.setValue(false);
         g_lfolders[2].setValue(gf_pathToUtf8(dir() / "missing"));
       },
       "243: the path pointed to by parameter 'lfolder2' does not exist, see Log.txt!", false},
      {"manual folder that is not UTF-8",
       [] {
         LIG_AUTOMATIC.setValue(false);
         // The byte FC cannot occur in UTF-8. The escape ends before the r, which is not a hex
         // digit.
         g_lfolders[4].setValue("C:\\J\xFCrgen");
       },
       "243: parameter 'lfolder4' is not UTF-8 text, see Log.txt!", false},
      {"LiveriesScanned.xml cannot be saved",
       [this] {
         // One valid livery is needed, or the scan would stop for want of liveries before it came
         // to saving.
         lf_makePackage(community() / "user-aitraffic", {{"U1", "DLH"}});
         // A folder in the way of the temporary file makes the save fail.
         fs::create_directories(fs::path(g_pathLiveriesScanned.path()).concat(".tmp") / "blocker");
       },
       "54: File " + g_pathLiveriesScanned.path().string() + " could not be written", false},
  };
  for (const Row& row : rows) {
    test::resetAllSettings();
    fs::remove_all(community());
    // Enabled before each row, so that a disabled selector must come from the scan under test.
    AI_PACKAGE_SELECTOR.setEnabled(true);
    // Any value but 0 would do; it shows whether the scan touched the count.
    g_mainWindow.liveryCount.store(7);
    row.setUp();
    EXPECT_EQ(scanError(), row.error) << row.name;
    EXPECT_EQ(selectorEnabled(), row.selectorEnabled) << row.name;
    // A failed scan stays switched on, in the parameter and in the check box, so that it is still
    // due.
    EXPECT_TRUE(SCAN_LIVERIES.value()) << row.name;
    EXPECT_TRUE(scanBoxChecked()) << row.name;
    EXPECT_FALSE(fs::exists(g_pathLiveriesScanned.path())) << row.name;
    // A scan that walked its folders and found nothing shows 0 liveries.
    const bool walked = row.error.starts_with("53:") || row.error.starts_with("143:");
    // The row whose file cannot be saved keeps 7 too, although its folder held a livery.
    EXPECT_EQ(g_mainWindow.liveryCount.load(), walked ? 0u : 7u) << row.name;
  }
  EXPECT_THAT(test::logText(), HasSubstr("==> lfolder2: '" + (dir() / "missing").string() + "' does not exist"));
  // The log escapes the text: the backslash is doubled and the byte that is not UTF-8 appears as
  // \xFC.
  EXPECT_THAT(test::logText(), HasSubstr("==> lfolder4: 'C:\\\\J\\xFCrgen' is not UTF-8 text"));
  // Over all rows just these two folders were opened: the one of the manual and the one of the
  // parameter store.
  EXPECT_EQ(opener.opened(),
            test::FakeOpener::linesOf({(dir() / "docs").string(), gf_storePath().parent_path().string()}));
}

TEST_F(ScanDriverTest, ASuccessfulScanSwitchesItselfOff) {
  lf_makePackage(community() / "user-aitraffic", {{"U1", "DLH"}});
  // Makes sure the box starts checked, so that the check below shows a change.
  ASSERT_TRUE(scanBoxChecked());
  ASSERT_EQ(scanError(), "");
  EXPECT_FALSE(SCAN_LIVERIES.value());
  // The switch must reach the stored file as well, or the next start would scan again.
  EXPECT_EQ(fileValue("SCAN_LIVERIES"), "false");
  EXPECT_FALSE(scanBoxChecked());
  EXPECT_TRUE(selectorEnabled());
  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("\n++++++++++++++++++++++++ liveries scan automatic starts ++++++++++++++++++++++++++++++++"));
  EXPECT_THAT(log, HasSubstr("\n++++++++++++++++++++++++ liveries scan ends ++++++++++++++++++++++++++++++++\n"));
  EXPECT_THAT(log, HasSubstr("1 liverie found in " + (community() / "user-aitraffic").string()));
  // With one folder its own line says it all; the total appears with several.
  EXPECT_THAT(log, Not(HasSubstr("in total")));
  EXPECT_EQ(test::readScannedFile(), (std::vector<ScannedRow>{{"U1", "DLH", "", "A20N", false, ""}}));
}

// ---- reports ----

TEST_F(ScanDriverTest, ReportsAreSortedWithoutDuplicatesAndOnlyOfTheLastScan) {
  LIG_AUTOMATIC.setValue(false);
  const fs::path a = dir() / "A" / "one" / "aircraft.cfg";
  // XQZ and ABQ are unknown airlines, Q400 needs a model fix, and section 5 lacks a title and
  // stands there twice. R3 is complete, so the scan has a livery and does not fail.
  test::writeCfg(a, {"icao_type_designator = Q400", "[fltsim.0]", "title = R1", "icao_airline = XQZ", "[fltsim.1]",
                     "title = R2", "icao_airline = ABQ", "[fltsim.5]", "icao_airline = DLH", "[fltsim.5]",
                     "icao_airline = DLH", "[fltsim.6]", "title = R3", "icao_airline = DLH"});
  g_lfolders[0].setValue(gf_pathToUtf8(dir() / "A"));
  ASSERT_EQ(scanError(), "");
  const fs::path errors = g_pathOutputErrors.path();
  // ABQ comes first although XQZ was met first, which shows the sorting.
  EXPECT_THAT(test::reportLines(errors / "InvalidAirlineCodes.txt"),
              ElementsAre("ABQ          in " + a.string() + " [fltsim.1]", "XQZ          in " + a.string() + " [fltsim.0]"));
  EXPECT_THAT(test::reportLines(errors / "Fixes.txt"),
              ElementsAre("Model fix: Q400 found in " + a.string() + " changed into DH8D"));
  EXPECT_THAT(test::reportLines(errors / "IncompleFltsimSections.txt"),
              ElementsAre(a.parent_path().string() + " [fltsim.5] misses title",
                          a.string() + " [fltsim.0] icao_airline is missing, or it has invalid info ",
                          a.string() + " [fltsim.1] icao_airline is missing, or it has invalid info "));
  std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("\nErrors:"));
  EXPECT_THAT(log, HasSubstr("    2 invalid airline codes, see output/errors/InvalidAirlineCodes.txt"));
  EXPECT_THAT(log, HasSubstr("    1 fixes, see output/errors/Fixes.txt"));
  // The count is 4 but the report has three lines: the two equal entries of section 5 are counted
  // singly and written once.
  EXPECT_THAT(log, HasSubstr("    4 incomplete [fltsim.x] sections, see output/errors/IncompleFltsimSections.txt"));

  // The second scan of the process: one unknown model code, nothing else.
  const fs::path b = dir() / "B" / "two" / "aircraft.cfg";
  test::writeCfg(b, {"icao_type_designator = Z9Z9", "[fltsim.0]", "title = R4", "icao_airline = DLH"});
  // A complete livery beside the unknown model, so that the scan does not depend on R4 to succeed.
  test::writeCfg(dir() / "B" / "three" / "aircraft.cfg",
                 {"icao_type_designator = A20N", "[fltsim.0]", "title = R5", "icao_airline = DLH"});
  g_lfolders[0].setValue(gf_pathToUtf8(dir() / "B"));
  ASSERT_EQ(scanError(), "");
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(errors)) files.push_back(entry.path().filename().string());
  // The three reports of the first scan must be gone; just the new one is left.
  EXPECT_THAT(files, ElementsAre("InvalidAircraftCodes.txt"));
  EXPECT_THAT(test::reportLines(errors / "InvalidAircraftCodes.txt"), ElementsAre("Z9Z9             in " + b.string()));
  EXPECT_THAT(test::logText(), HasSubstr("    1 invalid model code, see output/errors/InvalidAircraftCodes.txt"));

  // A clean scan leaves no error folder; a foreign file keeps it and is logged.
  fs::remove_all(dir() / "B" / "two");
  ASSERT_EQ(scanError(), "");
  EXPECT_FALSE(fs::exists(errors));
  EXPECT_THAT(test::logText(), HasSubstr("\nNo errors"));
  fs::create_directories(errors);
  // Not one of the scan's reports, so it must survive. The scan still succeeds and merely logs
  // that the folder could not be cleared.
  test::writeFile(errors / "mine.txt", "x");
  ASSERT_EQ(scanError(), "");
  EXPECT_TRUE(fs::exists(errors / "mine.txt"));
  EXPECT_THAT(test::logText(), HasSubstr("problems with removing previous files: "));
}

// ---- stop ----

TEST_F(ScanDriverTest, AStopDuringTheLastFolderWritesNothingAndTheNextScanStartsAfresh) {
  LIG_AUTOMATIC.setValue(false);
  // One large file keeps its task busy long enough for the stop to arrive while the folder is walked.
  std::vector<std::string> lines = {"icao_type_designator = A20N"};
  constexpr int kSections = 40000;
  for (int i = 0; i < kSections; ++i) {
    // The section numbers repeat after 10000, but the titles stay unique, so all 40000 sections
    // count as liveries.
    lines.push_back(fmt::format("[fltsim.{}]", i % 10000));
    lines.push_back(fmt::format("title = Big {}", i));
    lines.push_back("icao_airline = DLH");
    lines.push_back("atc_parking_types = GATE_MEDIUM");
  }
  test::writeCfg(dir() / "A" / "big" / "aircraft.cfg", lines);
  g_lfolders[3].setValue(gf_pathToUtf8(dir() / "A"));

  std::atomic<bool> done{false};
  std::string error;
  // The scan runs in its own thread so that this one can request the stop. The error text is read
  // after join, when the scan no longer writes it.
  std::thread scan([&] {
    error = scanError();
    done.store(true);
  });
  while (!done.load() && g_runningScanTasks.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  // Set once a task is running. The wait also ends when the scan is already done, so it cannot
  // hang.
  g_stopRequested.store(true);
  scan.join();

  EXPECT_EQ(error, "") << "a stop is no error";
  EXPECT_FALSE(fs::exists(g_pathLiveriesScanned.path()));
  // A stopped scan switches itself off like a successful one, although it writes no list.
  EXPECT_FALSE(SCAN_LIVERIES.value());
  EXPECT_THAT(test::logText(), HasSubstr("liveries scan ends"));
  // The list keeps what was collected, numbered by the only folder scanned: lfolder3 alone is number 1.
  ASSERT_EQ(g_scannedLiveries.size(), static_cast<std::size_t>(kSections));
  EXPECT_TRUE(std::all_of(g_scannedLiveries.begin(), g_scannedLiveries.end(),
                          [](const LiveryData& livery) { return livery.lfolder == 1; }));
  // Shows that the stopped scan left claimed titles behind; without them the second scan would
  // prove nothing.
  EXPECT_GT(g_seenTitles.size(), 0u);

  // The flag is not cleared by the scan here, so the test does it before it starts the next one.
  g_stopRequested.store(false);
  ASSERT_EQ(scanError(), "");
  EXPECT_EQ(test::readScannedFile().size(), static_cast<std::size_t>(kSections))
      << "titles claimed by the stopped scan do not count as met in this one";
  // Each task must have counted itself out again, after the stop as well as after the full scan.
  EXPECT_EQ(g_runningScanTasks.load(), 0);
}

}  // namespace
}  // namespace qor
