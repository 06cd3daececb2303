// Settings in the real controls of the window layer: loads, saves, the radius, max-fit and the open commands.
#include "shell/controls.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver_skip.h"
#include "foundation/param_store.h"
#include "foundation/param_upgrade.h"
#include "platform/kernel_api.h"
#include "platform/test_driver.h"
#include "platform/user_api.h"
#include "shell/app_main.h"
#include "support/fake_opener.h"
#include "support/settings_fixture.h"
#include "window_proc_fixture.h"

namespace qor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// SetUp casts this value to an index into its window class and style tables, so the order here and
// the order there must stay the same.
enum class Kind { CheckBox, List, Edit };

// The settings controls as the main window places them.
struct ControlRow {
  // Points at the program's own global record, which the test neither copies nor owns. Values set
  // through it outlast the window.
  ParamControl* record;
  Kind kind;
  int x;
  int y;
  int width;
  int height;
};

// SetUp creates one real control per row. A record without a row has no window here, so its state
// could not be checked.
const ControlRow kControls[] = {
    {&SIM_CHOICE, Kind::List, 5, 114, 105, 80},
    {&ALL_INSTALL_PATH, Kind::Edit, 111, 119, 1200, 16},
    {&SCAN_LIVERIES, Kind::CheckBox, 5, 149, 12, 12},
    {&LIG_AUTOMATIC, Kind::CheckBox, 217, 149, 12, 12},
    {&AI_PACKAGE_SELECTOR, Kind::List, 323, 142, 175, 300},
    {&LIG_PRIORITIZE, Kind::CheckBox, 536, 149, 12, 12},
    {&ALWAYS_ON_TOP, Kind::CheckBox, 748, 149, 12, 12},
    {&SCAN_AIRPORTS, Kind::CheckBox, 5, 177, 12, 12},
    {&OBJECTID_LIST, Kind::CheckBox, 652, 177, 12, 12},
    {&NAV_LIGHTS_WHILE_PARKED, Kind::CheckBox, 748, 177, 12, 12},
    {&MATCHING_DEPTH, Kind::List, 217, 198, 40, 120},
    {&LIGHT_AIRCRAFT, Kind::CheckBox, 323, 205, 12, 12},
    {&HELICOPTERS, Kind::CheckBox, 430, 205, 12, 12},
    {&HIGH_PERF_AIRCRAFT, Kind::CheckBox, 536, 205, 12, 12},
    {&VANDREL, Kind::CheckBox, 652, 205, 12, 12},
    {&GUID_CHANGES, Kind::CheckBox, 748, 205, 12, 12},
    {&RANGE, Kind::List, 217, 226, 50, 200},
    {&AUTO_RANGE, Kind::CheckBox, 323, 233, 12, 12},
    {&AR_ABOVE_HEIGHT, Kind::List, 455, 226, 70, 230},
    {&AIRBORNE_ONLY, Kind::CheckBox, 572, 233, 12, 12},
    {&COLLISION_USER_GND, Kind::CheckBox, 217, 289, 12, 12},
    {&COLLISION_USER_AIR, Kind::CheckBox, 323, 289, 12, 12},
    {&COLLISION_LIVE_PARKED_GND, Kind::CheckBox, 430, 289, 12, 12},
    {&BLOCK_CALLSIGN, Kind::Edit, 107, 259, 100, 16},
    {&CALLSIGN_2_OBJECTID, Kind::List, 375, 254, 100, 300},
    {&MAX_PARK_SEL, Kind::List, 323, 310, 55, 144},
    {&MAX_LIVE_SEL, Kind::List, 536, 310, 55, 144},
    {&DESTINATION, Kind::Edit, 217, 343, 50, 16},
    {&AIRP_RANGE, Kind::List, 353, 338, 45, 144},
    {&AIRP_HEIGHT, Kind::List, 566, 338, 70, 230},
    {&STRAIGHT_PBS_ONLY, Kind::CheckBox, 652, 317, 12, 12},
    {&INITIAL_LOAD_ONLY, Kind::CheckBox, 5, 373, 12, 12},
    {&WEEK, Kind::CheckBox, 71, 373, 12, 12},
    {&PARK_SOFT, Kind::CheckBox, 151, 373, 12, 12},
    {&parking_percentage, Kind::List, 323, 366, 50, 200},
    {&MAX_FIT_FL, Kind::List, 566, 366, 60, 300},
};

// Gives each test a fresh window with the controls of kControls, their lists already filled. Tests
// change the global records, call the program's functions, and read the result back from the
// controls rather than from the records.
class SettingsControlsTest : public test::SettingsTest {
 protected:
  void SetUp() override {
    test::SettingsTest::SetUp();
    ASSERT_TRUE(window_.open());
    // The handle is published before any control is filled, and TearDown withdraws it before the
    // window closes, so the global does not name a closed window.
    g_wndProcHwnd.store(window_.hwnd());
    for (const ControlRow& c : kControls) {
      static constexpr const wchar_t* kClasses[] = {L"button", L"ComboBox", L"Edit"};
      static constexpr DWORD kStyles[] = {BS_CHECKBOX, CBS_DROPDOWNLIST | WS_VSCROLL, WS_BORDER};
      const auto kind = static_cast<std::size_t>(c.kind);
      ASSERT_NE(window_.add(*c.record, kClasses[kind], kStyles[kind], c.x, c.y, c.width, c.height), nullptr)
          << c.record->controlId();
    }
    // This loop covers the number lists registered in g_intComboParams, and the four lists after
    // it are filled by their own calls. The callsign list stays unfilled, since its entries come
    // from g_callsignItems and its own test sets them.
    for (IntComboParam* p : g_intComboParams) p->fillComboBox();
    parking_percentage.fillComboBox();
    MAX_FIT_FL.fillComboBox();
    SIM_CHOICE.fillComboBox();
    AI_PACKAGE_SELECTOR.fillComboBox();
  }

  void TearDown() override {
    g_wndProcHwnd.store(nullptr);
    window_.close();
    test::SettingsTest::TearDown();
  }

  // Looks the control up by its id on every call, so it gives a snapshot. Call it again after a
  // change instead of keeping an earlier result.
  static platform::ControlState state(const ParamControl& record) { return platform::controlState(record.controlId()); }

  test::SettingsWindow window_;
};

// ---- the full load and the saves fill the controls ----

TEST_F(SettingsControlsTest, FullLoadPutsValuesIntoCheckBoxesListsAndEdits) {
  // GUID_CHANGES and AR_ABOVE_HEIGHT are left out on purpose: the checks below expect a checked
  // box and 48000 for them although the file says nothing.
  writeParams({{"VANDREL", "true"},
               {"SCAN_LIVERIES", "false"},
               {"RANGE", "65"},
               {"MATCHING_DEPTH", "2"},
               {"SIM_CHOICE", "MSFS 2024"},
               {"BLOCK_CALLSIGN", "DLH4"},
               {"AI_PACKAGE_SELECTOR", "MTL"}});
  EXPECT_FALSE(gf_loadParameters());

  EXPECT_TRUE(state(VANDREL).checked);
  EXPECT_FALSE(state(SCAN_LIVERIES).checked);
  EXPECT_TRUE(state(GUID_CHANGES).checked);
  EXPECT_EQ(state(RANGE).selection, 17);
  EXPECT_EQ(state(RANGE).text, L"65");
  EXPECT_EQ(state(MATCHING_DEPTH).text, L"2");
  EXPECT_EQ(state(AR_ABOVE_HEIGHT).text, L"48000");
  EXPECT_EQ(state(SIM_CHOICE).selection, 1);
  EXPECT_EQ(state(BLOCK_CALLSIGN).text, L"DLH4");
  // The load leaves the package order's list alone, whatever the value.
  EXPECT_EQ(AI_PACKAGE_SELECTOR.value(), "MTL");
  // Entry 0 is what the fill in SetUp selected. The load changed the record to MTL but not the
  // list, so the two differ until the next fill.
  EXPECT_EQ(state(AI_PACKAGE_SELECTOR).selection, 0);
}

TEST_F(SettingsControlsTest, FullSaveShowsTheValuesInMemoryEvenWithDefaults) {
  VANDREL.setValue(true);
  RANGE.setValue(8);
  BLOCK_CALLSIGN.setValue("BAW1");
  // With true the file gets the defaults while the controls get the values in memory. VANDREL is
  // therefore false in the file and checked in the window.
  gf_saveParameters(true);
  EXPECT_EQ(fileValue("VANDREL"), "false");
  EXPECT_TRUE(state(VANDREL).checked);
  EXPECT_EQ(state(RANGE).text, L"8");
  EXPECT_EQ(state(BLOCK_CALLSIGN).text, L"BAW1");
}

TEST_F(SettingsControlsTest, SingleSaveThatWrapsTheFileRefreshesTheControls) {
  // This file has parameters as its root element, without an element around it. That shape makes
  // the single save below write the whole file and refresh the other controls too.
  test::writeFile(paramsPath(), "<parameters><parameter name=\"RANGE\" value=\"12\"/></parameters>");
  gf_loadParameters();
  HELICOPTERS.setValue(false);  // in memory only, its box still checked
  // Without this check the test could pass on a box that was never checked. It proves that the
  // save, not setValue, changes the box.
  ASSERT_TRUE(state(HELICOPTERS).checked);
  RANGE.setValue(14);
  RANGE.save();
  EXPECT_FALSE(state(HELICOPTERS).checked);
  EXPECT_EQ(state(RANGE).text, L"14");
  EXPECT_EQ(fileValue("HELICOPTERS"), "false");
}

TEST_F(SettingsControlsTest, UpgradeOfANewFileChecksBothScanBoxes) {
  SCAN_LIVERIES.setValue(false);
  SCAN_AIRPORTS.setValue(false);
  // Both boxes are first cleared in the window as well, so a check mark found afterwards can only
  // come from the upgrade.
  SCAN_LIVERIES.showCheck();
  SCAN_AIRPORTS.showCheck();
  gf_upgradeParameters();
  EXPECT_TRUE(state(SCAN_LIVERIES).checked);
  EXPECT_TRUE(state(SCAN_AIRPORTS).checked);
}

// ---- list fills select the equal entry ----

struct FillRow {
  const char* name;
  IntComboParam* record;
  std::int32_t value;
  int selection;
};

TEST_F(SettingsControlsTest, NumberListFillSelectsTheEqualChoiceOrNone) {
  const FillRow rows[] = {
      {"range default", &RANGE, 40, 15},
      {"range no choice", &RANGE, 45, -1},
      {"first choice", &MAX_LIVE_SEL, 0, 0},
      {"last choice", &AIRP_HEIGHT, 48000, 10},
      {"percentage", &parking_percentage, 55, 11},
  };
  for (const FillRow& r : rows) {
    r.record->setValue(r.value);
    r.record->fillComboBox();
    const auto s = state(*r.record);
    EXPECT_EQ(s.selection, r.selection) << r.name;
    // SetUp has already filled these lists once. An equal count shows that a refill replaces the
    // entries; appending would double them.
    EXPECT_EQ(s.items.size(), r.record->choices().size()) << r.name;
  }
  EXPECT_EQ(state(RANGE).items.front(), L"2");
  EXPECT_EQ(state(MAX_FIT_FL).items.front(), L"0.5");
  EXPECT_EQ(state(MAX_FIT_FL).items.back(), L"24.0");
  // The test has not set this record. Its value is the last of twenty entries, 24.0 at index 19.
  EXPECT_EQ(state(MAX_FIT_FL).selection, 19);
}

struct TextFillRow {
  const char* name;
  StringComboParam* record;
  const char* value;
  int selection;
};

// The entry must be equal in full, including case and the blank after a comma. Win32's
// CB_SELECTSTRING takes the first entry that begins with the text and ignores case, so it would
// stop at a longer order before "AIG, FSLTL" at 48, and would accept "msfs 2024".
TEST_F(SettingsControlsTest, TextListFillSelectsTheEqualEntryNotTheFirstThatBeginsWithIt) {
  const TextFillRow rows[] = {
      {"a shorter order is its own entry", &AI_PACKAGE_SELECTOR, "AIG, FSLTL", 48},
      {"every order keeps its place", &AI_PACKAGE_SELECTOR, "FSLTL, AIG, JF", 26},
      {"single package", &AI_PACKAGE_SELECTOR, "JF", 62},
      {"no such order", &AI_PACKAGE_SELECTOR, "AIG,FSLTL", -1},
      {"generation", &SIM_CHOICE, "MSFS 2024", 1},
      {"case counts", &SIM_CHOICE, "msfs 2024", -1},
  };
  for (const TextFillRow& r : rows) {
    r.record->setValue(r.value);
    r.record->fillComboBox();
    EXPECT_EQ(state(*r.record).selection, r.selection) << r.name;
  }
  // 64 matches the ordered picks of one to four out of four packages: 24 of four, 24 of three, 12
  // pairs and 4 singles. The rows fit this, with the first pair at 48 and JF among the singles
  // from 60.
  EXPECT_EQ(state(AI_PACKAGE_SELECTOR).items.size(), 64u);
}

TEST_F(SettingsControlsTest, CallsignListFollowsItsSharedItems) {
  g_callsignItems.setItems({"", "DLH4", "BAW1"});
  CALLSIGN_2_OBJECTID.setValue("BAW1");
  gf_fillCallsignComboBox();
  const auto s = state(CALLSIGN_2_OBJECTID);
  EXPECT_EQ(s.items, (std::vector<std::wstring>{L"", L"DLH4", L"BAW1"}));
  EXPECT_EQ(s.selection, 2);
  // The items are global and outlast the window, so the list is put back to its single empty entry
  // for later tests.
  g_callsignItems.setItems({""});
}

// ---- the radius and the max-fit hours ----

struct RangeRow {
  // nm is the request, value and selection are what the settings list ends with, and the two
  // engine fields are what the search uses. They differ on purpose: 106 leaves the list at 100 but
  // gives the engine 106.
  const char* name;
  std::int32_t nm;
  std::int32_t value;
  int selection;
  double engineNm;
  std::uint32_t engineMeters;
  bool capped;
};

TEST_F(SettingsControlsTest, SetRangeClampsTheListAndGivesTheEngineTheRadiusAsPassedWithinTheSimulatorsReach) {
  // The in-range request reaches a hundredth farther than the range, and the simulator takes 200,000 m at most.
  constexpr double kCappedNm = 198019.0 / 1852.0;
  // With the hundredth added, 106 nm is 196312 m and reaches 198275 m, which fits. 107 nm is
  // 198164 m and would reach 200145 m, so it is capped to 198019 m, the largest whole metre count
  // that stays within 200000. The 20000000 row is about 37 thousand million metres, more than 32
  // bits hold, so the cap must come before the narrowing.
  const RangeRow rows[] = {
      {"a choice", 65, 65, 17, 65, 120380, false},
      {"above the list's limit, the engine takes it", 106, 100, 19, 106, 196312, false},
      {"the first whole mile whose margin the simulator cannot reach", 107, 100, 19, kCappedNm, 198019, true},
      {"an airport file's 150", 150, 100, 19, kCappedNm, 198019, true},
      {"at the default", 40, 40, 15, 40, 74080, false},
      {"below the minimum, the engine takes the minimum", -5, 2, 0, 2, 3704, false},
      {"huge, no wrap of the metres", 20000000, 100, 19, kCappedNm, 198019, true},
      {"no choice keeps the selection", 45, 45, 19, 45, 83340, false},
  };
  // The rows share one window and depend on their order. 45 is no choice, so the list keeps entry
  // 19 from the row before; a fill with the same value would select none.
  for (const RangeRow& r : rows) {
    // Remembers the log's length so that each row checks only its own output, and an uncapped row
    // must add nothing.
    const std::size_t logged = test::logText().size();
    const std::uint32_t meters = gf_setRange(r.nm);
    EXPECT_EQ(RANGE.value(), r.value) << r.name;
    EXPECT_EQ(state(RANGE).selection, r.selection) << r.name;
    EXPECT_EQ(g_rangeNm.load(), r.engineNm) << r.name;
    EXPECT_EQ(meters, r.engineMeters) << r.name;
    EXPECT_EQ(g_rangeMeters.load(), meters) << r.name;
    const std::string capLine = fmt::format(
        "RANGE {} nm capped to 198019 m (106.9 nm), the simulator's largest in-range radius less its margin\n",
        r.nm);
    EXPECT_EQ(test::logText().substr(logged), r.capped ? capLine : "") << r.name;
  }
  EXPECT_FALSE(std::filesystem::exists(paramsPath())) << "the radius is not saved";
}

struct HoursRow {
  std::int32_t index;
  float hours;
};

// Up to index 9 the hours are half of index plus one, so 8 gives 4.5. From 10 to 21 two indexes
// share a whole hour, 22 to 25 give 12, and then six indexes each share 15, 18 and 21. From 44 on
// it is 24. Indexes outside the table take the nearest end.
TEST(MaxFitHours, Table) {
  const HoursRow rows[] = {
      {-1, 0.5f}, {0, 0.5f}, {1, 1},   {2, 1.5f}, {3, 2},   {4, 2.5f},  {5, 3},    {6, 3.5f},  {7, 4},   {8, 4.5f},
      {9, 5},     {10, 6},   {11, 6},  {12, 7},   {13, 7},  {14, 8},    {15, 8},   {16, 9},    {17, 9},  {18, 10},
      {19, 10},   {20, 11},  {21, 11}, {22, 12},  {25, 12}, {26, 15},   {31, 15},  {32, 18},   {37, 18}, {38, 21},
      {43, 21},   {44, 24},  {47, 24}, {1000, 24},
  };
  for (const HoursRow& r : rows) EXPECT_EQ(gf_maxFitHours(r.index), r.hours) << r.index;
}

TEST_F(SettingsControlsTest, SelectMaxFitSelectsTheEqualHoursAndKeepsTheSelectionForEleven) {
  const struct {
    std::int32_t maxFit;
    float hours;
    int selection;
  } rows[] = {{19, 10.0f, 14}, {8, 4.5f, 8}, {20, 11.0f, 8}, {0, 0.5f, 0}, {47, 24.0f, 19}};
  // Row order matters. The hours list has no 11, so index 20 sets the record to 11.0 while the
  // list still shows entry 8, left by the row before.
  for (const auto& r : rows) {
    MAX_FIT.setValue(r.maxFit);
    gf_selectMaxFit();
    EXPECT_EQ(MAX_FIT_FL.value(), r.hours) << r.maxFit;
    EXPECT_EQ(state(MAX_FIT_FL).selection, r.selection) << r.maxFit;
  }
  EXPECT_FALSE(std::filesystem::exists(paramsPath())) << "nothing is saved";
}

// ---- showing a value ----

TEST_F(SettingsControlsTest, ShowSetsTextsAndLogsWhatCannotBeShown) {
  BLOCK_CALLSIGN.setValue("KLM12");
  gf_showStringParameter(BLOCK_CALLSIGN);
  EXPECT_EQ(state(BLOCK_CALLSIGN).text, L"KLM12");

  AIRP_RANGE.setValue(25);
  gf_showIntParameter(AIRP_RANGE);
  EXPECT_EQ(state(AIRP_RANGE).text, L"25");

  // Only the control goes, not its record, so the lookup by id fails and must end in a log line
  // instead of a crash.
  DestroyWindow(AIRP_HEIGHT.hwnd());
  gf_showIntParameter(AIRP_HEIGHT);
  EXPECT_THAT(test::logText(), HasSubstr("GetDlgItem failed for ID 32841\n"));

  // C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte, so the conversion fails.
  // The control must keep the KLM12 shown earlier.
  BLOCK_CALLSIGN.setValue("\xC3\x28");
  gf_showStringParameter(BLOCK_CALLSIGN);
  EXPECT_THAT(test::logText(), HasSubstr("utf8_to_wide failed for '"));
  EXPECT_THAT(test::logText(), HasSubstr("': utf8_to_wide: invalid UTF-8\n"));
  EXPECT_EQ(state(BLOCK_CALLSIGN).text, L"KLM12");
}

TEST_F(SettingsControlsTest, FullLoadWithoutAControlLogsItsIdAndGoesOn) {
  DestroyWindow(MATCHING_DEPTH.hwnd());
  writeParams({{"RANGE", "10"}});
  gf_loadParameters();
  EXPECT_THAT(test::logText(), HasSubstr("GetDlgItem failed for ID 32808\n"));
  EXPECT_EQ(state(RANGE).text, L"10");
}

// ---- airport overrides put back ----

TEST_F(SettingsControlsTest, RestoreUpdatesListsCheckMarksAndTheRangeLists) {
  gf_saveParameters(false);
  gf_rememberParamsBeforeAirportOverride();  // RANGE 40, AUTO_RANGE on, MAX_LIVE_SEL 500, 30 %
  // From here to the restore, values and controls are moved away from the remembered state,
  // including which radius list is usable. Each check after the restore therefore needs a real
  // change back.
  RANGE.setValue(10);
  gf_setRange(10);
  AUTO_RANGE.setValue(false);
  AUTO_RANGE.showCheck();
  RANGE.setEnabled(true);
  AR_ABOVE_HEIGHT.setEnabled(false);
  MAX_LIVE_SEL.setValue(25);
  MAX_LIVE_SEL.selectValue();
  parking_percentage.setValue(70);
  parking_percentage.selectValue();
  WEEK.setValue(true);
  WEEK.showCheck();
  MAX_FIT.setValue(19);
  gf_selectMaxFit();

  gf_restoreOverriddenParameters();

  EXPECT_EQ(state(RANGE).selection, 15);
  // The restore must also reach the search radius, not just the list: 40 nm times 1852 is 74080 m.
  EXPECT_EQ(g_rangeNm.load(), 40.0);
  EXPECT_EQ(g_rangeMeters.load(), 74080u);
  EXPECT_TRUE(state(AUTO_RANGE).checked);
  EXPECT_FALSE(state(RANGE).enabled);
  EXPECT_TRUE(state(AR_ABOVE_HEIGHT).enabled);
  EXPECT_EQ(state(MAX_LIVE_SEL).selection, 6);
  EXPECT_EQ(state(parking_percentage).selection, 6);
  EXPECT_FALSE(state(WEEK).checked);
  EXPECT_EQ(state(MAX_FIT_FL).selection, 19);

  // And back the other way: the manual radius list is usable again.
  g_paramsBeforeAirportOverride.autoRange = false;
  gf_restoreOverriddenParameters();
  EXPECT_FALSE(state(AUTO_RANGE).checked);
  EXPECT_TRUE(state(RANGE).enabled);
  EXPECT_FALSE(state(AR_ABOVE_HEIGHT).enabled);
  // The restore writes to the file too: the save at the start stored AUTO_RANGE as on.
  EXPECT_EQ(fileValue("AUTO_RANGE"), "false");
}

// ---- the two open commands ----

class OpenCommandTest : public test::WindowProcTest {
 protected:
  void SetUp() override {
    test::WindowProcTest::SetUp();
    // Held in an optional so that it is built only now, after the base SetUp, with the test's
    // folder.
    opener_.emplace(dir());
    platform::clearMessageBoxes();
  }
  void TearDown() override {
    platform::clearMessageBoxes();
    test::WindowProcTest::TearDown();
  }
  std::string opened() const { return opener_->opened(); }

 private:
  std::optional<test::FakeOpener> opener_;
};

TEST_F(OpenCommandTest, OpenTheFoldersOrWarnInABox) {
  SKIP_UNLESS_DRIVER_CAN(MessageBoxes);
  EXPECT_FALSE(gf_openManual());
  EXPECT_FALSE(gf_openParametersFolder());
  auto boxes = platform::messageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, L"Could not open local folder with Manual");
  EXPECT_EQ(boxes[1].text, L"Could not open folder with parameters.xml");
  for (const auto& box : boxes) {
    EXPECT_EQ(box.caption, L"TRVN");
    EXPECT_EQ(box.type, MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND) << "no window: on top, in front";
    EXPECT_EQ(box.owner, nullptr);
  }
  // Neither the manual nor the settings file exists yet, so both commands must fail without
  // starting the opener.
  EXPECT_EQ(opened(), "");

  test::writeFile(dir() / "docs" / "Manual.pdf", "x");
  // Creates parameters.xml, which the second command needs. The commands open the folders that
  // hold the files, not the files themselves.
  gf_saveParameters(true);
  EXPECT_TRUE(gf_openManual());
  EXPECT_TRUE(gf_openParametersFolder());
  EXPECT_EQ(opened(), test::FakeOpener::linesOf({(dir() / "docs").string(), paramsPath().parent_path().string()}));
  // Still the two boxes from the failed calls: a successful open adds none.
  EXPECT_EQ(platform::messageBoxes().size(), 2u);
}

// The livery scan warns from the start-up worker: its box belongs to the main window while that exists.
TEST_F(OpenCommandTest, AWorkersWarningIsOwnedByTheMainWindowWhileItExists) {
  SKIP_UNLESS_DRIVER_CAN(MessageBoxes);
  struct Row {
    const char* name;
    bool open;
    bool destroyed;
    bool owned;
    UINT type;
  };
  const Row rows[] = {
      {"no main window", false, false, false, MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND},
      {"main window", true, false, true, MB_ICONWARNING},
      {"main window destroyed", true, true, false, MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::clearMessageBoxes();
    const HWND window = row.open ? openWindow() : nullptr;
    // Pumps the messages of the closing window and takes the quit it posts, so that neither is
    // left for the next row.
    const auto destroy = [window] {
      DestroyWindow(window);  // the handle stays behind in g_mainWindow
      platform::pumpUntilIdle();
      platform::takeQuit();
    };
    // In this row the worker finds a handle that is set but no longer names a window. A non-null
    // handle alone must not make it the owner.
    if (row.destroyed) destroy();
    onWorker([] { EXPECT_FALSE(gf_openManual()); });
    const auto boxes = platform::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, row.owned ? window : nullptr);
    EXPECT_EQ(boxes[0].type, row.type);
    // The live window goes only after the owner check. The destroyed row has already done this, so
    // each window is destroyed once.
    if (row.open && !row.destroyed) destroy();
  }
}

}  // namespace
}  // namespace qor
