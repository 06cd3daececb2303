// The 43 controls of the main window: where they are created and the state every run starts them in.
#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apf/tblo.h"
#include "livery/livery_tables.h"
#include "shell/run_state.h"
#include "window_proc_fixture.h"

namespace qor {
namespace {

// Checks the main window's controls against a table that gives each one's parameter record, class,
// id, place, style and start state. A test opens the window first, because the records need the
// handles of created controls, then sets parameters and global flags, runs the start-of-run or
// static-parking functions through onWorker, and reads the outcome back with
// platform::controlState. The same table serves the creation tests and the enabling test, so a
// changed control is changed in one place. The parameters and flags are process-wide, so tests set
// the ones their expectations rest on, and two of them put flags back at their end.
constexpr DWORD kList = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST;
constexpr DWORD kBox = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_CHECKBOX;
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD kEdit = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP;

// How a run starts a control: enabled, disabled, left as the last run left it, or by the scenario.
enum class Start { On, Off, Kept, Varies };

struct ControlRow {
  ParamControl* record;
  const wchar_t* className;
  int id;
  // Left, top, right and bottom edges, not a size: {5, 114, 110, 194} is 105 wide and 80 high. For
  // a list the height includes the room of its open list.
  RECT rect;
  // Exactly one of the four constants above. The tests compare it for equality to tell lists,
  // boxes, buttons and edits apart, so a control with a style of its own would fall out of those
  // checks.
  DWORD style;
  // Kept is resolved against the state before the init, and Varies by lf_expected from the
  // scenario; neither is an outcome by itself.
  Start start;
};

// The order of the rows is itself checked: it must be the tab order, which the ids do not follow
// (32789 comes before 32788). A new control goes in at the place where the window creates it.
const ControlRow kRows[] = {
    {&SIM_CHOICE, L"ComboBox", 32789, {5, 114, 110, 194}, kList, Start::On},
    {&ALL_INSTALL_PATH, L"Edit", 32788, {111, 119, 1311, 135}, kEdit, Start::Kept},
    {&SCAN_LIVERIES, L"button", 32798, {5, 149, 17, 161}, kBox, Start::On},
    {&LIG_AUTOMATIC, L"button", 32799, {217, 149, 229, 161}, kBox, Start::On},
    {&AI_PACKAGE_SELECTOR, L"ComboBox", 32790, {323, 142, 498, 442}, kList, Start::Varies},
    {&LIG_PRIORITIZE, L"button", 32800, {536, 149, 548, 161}, kBox, Start::On},
    {&ALWAYS_ON_TOP, L"button", 32771, {748, 149, 760, 161}, kBox, Start::On},
    {&SCAN_AIRPORTS, L"button", 32802, {5, 177, 17, 189}, kBox, Start::On},
    {&g_tbloZipButton, L"button", 32804, {217, 175, 297, 195}, kButton, Start::Off},
    {&OBJECTID_LIST, L"button", 32775, {652, 177, 664, 189}, kBox, Start::On},
    {&NAV_LIGHTS_WHILE_PARKED, L"button", 32774, {748, 177, 760, 189}, kBox, Start::On},
    {&MATCHING_DEPTH, L"ComboBox", 32808, {217, 198, 257, 318}, kList, Start::On},
    {&LIGHT_AIRCRAFT, L"button", 32809, {323, 205, 335, 217}, kBox, Start::On},
    {&HELICOPTERS, L"button", 32810, {430, 205, 442, 217}, kBox, Start::On},
    {&HIGH_PERF_AIRCRAFT, L"button", 32811, {536, 205, 548, 217}, kBox, Start::On},
    {&VANDREL, L"button", 32776, {652, 205, 664, 217}, kBox, Start::Kept},
    {&GUID_CHANGES, L"button", 32773, {748, 205, 760, 217}, kBox, Start::On},
    {&RANGE, L"ComboBox", 32818, {217, 226, 267, 426}, kList, Start::Varies},
    {&AUTO_RANGE, L"button", 32819, {323, 233, 335, 245}, kBox, Start::On},
    {&AR_ABOVE_HEIGHT, L"ComboBox", 32820, {455, 226, 525, 456}, kList, Start::Varies},
    {&AIRBORNE_ONLY, L"button", 32821, {572, 233, 584, 245}, kBox, Start::On},
    {&COLLISION_USER_GND, L"button", 32834, {217, 289, 229, 301}, kBox, Start::On},
    {&COLLISION_USER_AIR, L"button", 32833, {323, 289, 335, 301}, kBox, Start::On},
    {&COLLISION_LIVE_PARKED_GND, L"button", 32835, {430, 289, 442, 301}, kBox, Start::On},
    {&BLOCK_CALLSIGN, L"Edit", 32828, {107, 259, 207, 275}, kEdit, Start::On},
    {&g_unblockButton, L"button", 32829, {223, 257, 283, 277}, kButton, Start::Varies},
    {&g_csOidButton, L"button", 32830, {305, 257, 365, 277}, kButton, Start::Off},
    {&CALLSIGN_2_OBJECTID, L"ComboBox", 32831, {375, 254, 475, 554}, kList, Start::Off},
    {&g_blockButton, L"button", 32832, {576, 257, 636, 277}, kButton, Start::Off},
    {&g_nowButton, L"button", 32847, {111, 313, 156, 333}, kButton, Start::Varies},
    {&MAX_PARK_SEL, L"ComboBox", 32848, {323, 310, 378, 454}, kList, Start::On},
    {&MAX_LIVE_SEL, L"ComboBox", 32849, {536, 310, 591, 454}, kList, Start::On},
    {&DESTINATION, L"Edit", 32839, {217, 343, 267, 359}, kEdit, Start::Off},
    {&AIRP_RANGE, L"ComboBox", 32840, {353, 338, 398, 482}, kList, Start::On},
    {&AIRP_HEIGHT, L"ComboBox", 32841, {566, 338, 636, 568}, kList, Start::On},
    {&STRAIGHT_PBS_ONLY, L"button", 32855, {652, 317, 664, 329}, kBox, Start::On},
    {&INITIAL_LOAD_ONLY, L"button", 32851, {5, 373, 17, 385}, kBox, Start::On},
    {&WEEK, L"button", 32853, {71, 373, 83, 385}, kBox, Start::On},
    {&PARK_SOFT, L"button", 32852, {151, 373, 163, 385}, kBox, Start::On},
    {&parking_percentage, L"ComboBox", 32850, {323, 366, 373, 566}, kList, Start::Off},
    {&MAX_FIT_FL, L"ComboBox", 32854, {566, 366, 626, 666}, kList, Start::Off},
    {&g_rereadButton, L"button", 32838, {758, 341, 848, 361}, kButton, Start::Off},
    {&g_flushStaticButton, L"button", 32857, {758, 369, 848, 389}, kButton, Start::Off},
};

std::string rowName(const ControlRow& row) { return std::to_string(row.id); }

// Class names are matched without regard to case: "button" registers as "Button".
std::wstring lowerCase(std::wstring text) {
  // The text is a copy taken by value, so it can be changed in place; the cast narrows the wint_t
  // of towlower back to a character.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

using ControlsTableTest = test::WindowProcTest;

TEST_F(ControlsTableTest, CreationMakesEveryControlInTabOrderWithItsClassIdPlaceAndStyle) {
  const HWND window = openWindow();
  // Filled in table order and compared with the window's tab order at the end. Vector equality
  // also compares the lengths, so an entry too many or too few fails as well as a swapped pair.
  std::vector<int> created;
  for (const ControlRow& row : kRows) {
    created.push_back(row.id);
    const HWND control = row.record->hwnd();
    // A missing control ends the test here, since the parent, style and state checks below all
    // need its handle.
    ASSERT_NE(control, nullptr) << rowName(row);
    EXPECT_EQ(GetDlgItem(window, row.id), control) << rowName(row);
    EXPECT_EQ(GetParent(control), window) << rowName(row);
    const platform::ControlState s = platform::controlState(row.id);
    EXPECT_EQ(lowerCase(s.className), lowerCase(row.className)) << rowName(row);
    // Windows reports only a list's closed field: the room of its open list shows while it is open. It also
    // hands a list's scroll bar to the list's box, and an edit field takes its border out of its style to draw
    // it itself.
    RECT expectedRect = row.rect;
    DWORD expectedStyle = row.style;
    if (test::onWindows() && row.style == kList) {
      // Taking over the reported bottom edge leaves only left, top and right to be compared for a
      // list on Windows.
      expectedRect.bottom = s.rect.bottom;
      expectedStyle &= ~WS_VSCROLL;
    }
    if (test::onWindows() && row.style == kEdit) expectedStyle &= ~WS_BORDER;
    EXPECT_TRUE(test::sameRect(s.rect, expectedRect))
        << rowName(row) << " at " << s.rect.left << "," << s.rect.top << "," << s.rect.right << "," << s.rect.bottom;
    // Buttons and edits are created disabled, which Windows keeps as a style bit. It is masked out
    // here because the table's styles lack it and the enabling has its own check below.
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE)) & ~WS_DISABLED;
    EXPECT_EQ(style, expectedStyle) << rowName(row);
    // Lists and boxes are usable at once; buttons and edits wait for the run.
    EXPECT_EQ(s.enabled, row.style == kList || row.style == kBox) << rowName(row);
  }
  // Creation order is the tab order.
  EXPECT_EQ(platform::tabOrder(), created);
}

TEST_F(ControlsTableTest, ButtonsCarryTheirCaptionAndEditsAndListsStartEmpty) {
  openWindow();
  // One entry for each of the table's button rows. The loop below walks this list and not the
  // table, so a new button is checked only once it is added here too.
  const std::pair<ButtonParam*, const wchar_t*> captions[] = {
      {&g_tbloZipButton, L"tblo.zip"}, {&g_unblockButton, L"Unblock"}, {&g_csOidButton, L"cs->oid:"},
      {&g_blockButton, L"Block"},      {&g_nowButton, L"Now"},         {&g_rereadButton, L"Re-read"},
      {&g_flushStaticButton, L"Flush static"},
  };
  for (const auto& [button, caption] : captions) EXPECT_EQ(platform::controlState(button->controlId()).text, caption);
  for (const ControlRow& row : kRows) {
    if (row.style == kEdit) {
      EXPECT_EQ(platform::controlState(row.id).text, L"") << rowName(row);
    }
    // Creation leaves the lists without entries; lf_initControls fills them at the start of a run,
    // which the tests further down check.
    if (row.style == kList) {
      EXPECT_TRUE(platform::controlState(row.id).items.empty()) << rowName(row);
    }
  }
}

TEST_F(ControlsTableTest, CheckBoxesShowTheirSettingAtCreation) {
  // Every box gets the opposite of its default before the window exists, so a creation that
  // ignored the setting and showed the default would fail.
  for (CheckBoxParam* box : g_checkBoxParams) box->setValue(!box->defaultValue());
  openWindow();
  for (CheckBoxParam* box : g_checkBoxParams)
    EXPECT_EQ(platform::controlState(box->controlId()).checked, !box->defaultValue()) << box->key();
}

struct Scenario {
  const char* name;
  bool autoRange;
  const char* blockCallsign;
  bool initialLoadOnly;
  const char* simChoice;
  bool ligAutomatic;
  // What the init must leave in g_simGeneration. 1 goes with g_isMsfs2020 set, 2 with it clear.
  std::int32_t generation;
  // The controls whose start depends on the settings.
  Start range;
  Start arAboveHeight;
  Start unblock;
  Start now;
  Start packageSelector;
};

// Each expected start follows from one setting. Automatic range turns RANGE off and
// AR_ABOVE_HEIGHT on, and manual range the reverse; a non-empty callsign turns Unblock on; initial
// load only leaves Now as it was, otherwise it goes off; the package selector follows
// ligAutomatic. The second row, with manual range, "DLH4" and ligAutomatic clear, thus gives On,
// Off, On, Off, Off.
const Scenario kScenarios[] = {
    {"defaults", true, "", false, "MSFS 2020", true, 1, Start::Off, Start::On, Start::Off, Start::Off, Start::On},
    {"manual radius, blocked callsign, 2024", false, "DLH4", false, "MSFS 2024", false, 2, Start::On, Start::Off,
     Start::On, Start::Off, Start::Off},
    {"initial load only keeps Now", true, "", true, "MSFS 2024", true, 2, Start::Off, Start::On, Start::Off,
     Start::Kept, Start::On},
    {"a generation text that is no choice is not 2020", false, "BAW123", true, "MSFS 2021", true, 2, Start::On,
     Start::Off, Start::On, Start::Kept, Start::On},
};

Start lf_expected(const ControlRow& row, const Scenario& s) {
  // Rows with a fixed start are done here. The rest are told apart by the address of their record,
  // which works because the table points at the global parameters themselves.
  if (row.start != Start::Varies) return row.start;
  if (row.record == &RANGE) return s.range;
  if (row.record == &AR_ABOVE_HEIGHT) return s.arAboveHeight;
  if (row.record == &g_unblockButton) return s.unblock;
  if (row.record == &g_nowButton) return s.now;
  // The one Varies row left is AI_PACKAGE_SELECTOR. A further Varies row needs its own line above,
  // or it would be judged by the selector's expectation.
  return s.packageSelector;
}

// Whatever state the last run left: each control ends enabled, disabled, or as it was.
TEST_F(ControlsTableTest, InitOnAWorkerGivesEveryControlItsStartEnabling) {
  openWindow();
  // A first run: no livery summary yet, no zip to mail.
  g_liveriesProcessed.store(false);
  g_tbloReady.store(0);
  for (const Scenario& s : kScenarios) {
    AUTO_RANGE.setValue(s.autoRange);
    BLOCK_CALLSIGN.setValue(s.blockCallsign);
    INITIAL_LOAD_ONLY.setValue(s.initialLoadOnly);
    SIM_CHOICE.setValue(s.simChoice);
    LIG_AUTOMATIC.setValue(s.ligAutomatic);
    // Both starting states are needed: On is proved only from disabled, Off only from enabled, and
    // Kept only when the control follows both.
    for (const bool before : {true, false}) {
      for (const ControlRow& row : kRows) EnableWindow(row.record->hwnd(), before ? TRUE : FALSE);
      // Neither flag may hold the right answer beforehand: 0 is no scenario's generation, and
      // g_isMsfs2020 starts as the opposite of what is expected. The checks pass only if the init
      // writes both.
      g_simGeneration.store(0);
      g_isMsfs2020.store(!(s.generation == 1));
      onWorker([] { lf_initControls(); });
      EXPECT_EQ(g_simGeneration.load(), s.generation) << s.name;
      EXPECT_EQ(g_isMsfs2020.load(), s.generation == 1) << s.name;
      for (const ControlRow& row : kRows) {
        const Start start = lf_expected(row, s);
        // A Kept control is expected enabled in the first pass and disabled in the second; any
        // other is expected enabled only for On.
        const bool expected = start == Start::Kept ? before : start == Start::On;
        EXPECT_EQ(platform::controlState(row.id).enabled, expected)
            << s.name << ", control " << rowName(row) << ", before " << before;
      }
    }
  }
}

// The livery summary runs once per process and the airport scan not on every run: a restart keeps the class
// boxes the summary greyed, and tblo.zip usable while the reminder points at it.
TEST_F(ControlsTableTest, InitKeepsWhatTheLiverySummaryAndTheTbloZipLeft) {
  struct Row {
    const char* name;
    bool liveriesProcessed;
    // The rows use 0 for no zip to mail and 3 for one that is waiting.
    std::uint64_t tbloReady;
    Start classBoxes;
    Start tbloZip;
  };
  // All four combinations of the two flags, which shows that they act independently: the class
  // boxes follow only liveriesProcessed and tblo.zip only tbloReady.
  const Row rows[] = {
      {"first run", false, 0, Start::On, Start::Off},
      {"restart after the summary", true, 0, Start::Kept, Start::Off},
      {"restart with a zip to mail", true, 3, Start::Kept, Start::On},
      {"summary due again, zip to mail", false, 3, Start::On, Start::On},
  };
  const ParamControl* const classBoxes[] = {&LIGHT_AIRCRAFT, &HELICOPTERS, &HIGH_PERF_AIRCRAFT};
  openWindow();
  for (const Row& row : rows) {
    for (const bool before : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, before {}", row.name, before));
      for (const ParamControl* box : classBoxes) EnableWindow(box->hwnd(), before ? TRUE : FALSE);
      EnableWindow(g_tbloZipButton.hwnd(), before ? TRUE : FALSE);
      g_liveriesProcessed.store(row.liveriesProcessed);
      g_tbloReady.store(row.tbloReady);
      onWorker([] { lf_initControls(); });
      const auto expected = [before](Start start) { return start == Start::Kept ? before : start == Start::On; };
      for (const ParamControl* box : classBoxes)
        EXPECT_EQ(platform::controlState(box->controlId()).enabled, expected(row.classBoxes)) << box->controlId();
      EXPECT_EQ(platform::controlState(g_tbloZipButton.controlId()).enabled, expected(row.tbloZip));
    }
  }
  // Both flags outlive the test, so they go back to their first-run values.
  g_liveriesProcessed.store(false);
  g_tbloReady.store(0);
}

// A static-parking update disables its controls and the window's wait for it; its end gives them back. Now
// follows the update only while INITIAL_LOAD_ONLY is clear (the box owns it otherwise).
TEST_F(ControlsTableTest, StaticParkingUpdateDisablesItsControlsUntilItEnds) {
  openWindow();
  // Now is left out because its expected state depends on INITIAL_LOAD_ONLY; it is checked
  // separately in both halves of the loop.
  ParamControl* const updateControls[] = {&MAX_PARK_SEL, &MAX_LIVE_SEL,    &parking_percentage, &WEEK,
                                          &PARK_SOFT,    &MAX_FIT_FL,      &g_flushStaticButton, &g_rereadButton};
  for (const bool initialLoadOnly : {false, true}) {
    SCOPED_TRACE(initialLoadOnly ? "initial load only" : "renewals");
    INITIAL_LOAD_ONLY.setValue(initialLoadOnly);
    // Now starts enabled, so the update's start must grey it when the box is clear and leave it
    // enabled when the box is set.
    EnableWindow(g_nowButton.hwnd(), TRUE);
    // Cleared first, so that finding it set afterwards proves that the call released the window's
    // wait.
    g_controlsReady.store(false);
    // Any value other than 20 would do: the start of the update must leave it alone, and its end
    // must set it to 20.
    g_mainWindow.renewalMinutes.store(3);
    onWorker([] { gf_disableStaticParkingControls(); });
    EXPECT_TRUE(g_staticUpdateRunning.load());
    EXPECT_TRUE(g_controlsReady.load());
    for (const ParamControl* record : updateControls)
      EXPECT_FALSE(platform::controlState(record->controlId()).enabled) << record->controlId();
    EXPECT_EQ(platform::controlState(g_nowButton.controlId()).enabled, initialLoadOnly);
    EXPECT_EQ(g_mainWindow.renewalMinutes.load(), 3);

    // The reverse of the setup above: from disabled, the end of the update must enable Now when
    // the box is clear and leave it disabled when the box is set.
    EnableWindow(g_nowButton.hwnd(), FALSE);
    onWorker([] { gf_enableStaticParkingControls(); });
    EXPECT_FALSE(g_staticUpdateRunning.load());
    EXPECT_EQ(g_mainWindow.renewalMinutes.load(), 20);
    for (const ParamControl* record : updateControls)
      EXPECT_TRUE(platform::controlState(record->controlId()).enabled) << record->controlId();
    EXPECT_EQ(platform::controlState(g_nowButton.controlId()).enabled, !initialLoadOnly);
  }
  // A failed expectation does not stop the test, so the flag is cleared here whatever the calls
  // left in it.
  g_staticUpdateRunning.store(false);
}

// The selected text of each list after the start of a run.
struct ListRow {
  ParamControl* record;
  // The text the list shows; empty means that no entry is selected.
  const wchar_t* selected;
  std::size_t items;
};

TEST_F(ControlsTableTest, InitFillsTheListsSelectsTheValuesAndStartsParkingAtThirty) {
  openWindow();
  SIM_CHOICE.setValue("MSFS 2024");
  AI_PACKAGE_SELECTOR.setValue("MTL, JF");
  MATCHING_DEPTH.setValue(2);
  RANGE.setValue(65);
  AR_ABOVE_HEIGHT.setValue(30000);
  MAX_PARK_SEL.setValue(25);
  MAX_LIVE_SEL.setValue(33);  // no choice: nothing selected
  AIRP_RANGE.setValue(5);
  AIRP_HEIGHT.setValue(48000);
  // A value other than 30, so that the checks below show that the init overrides the stored
  // percentage instead of selecting it.
  parking_percentage.setValue(55);
  // Set through MAX_FIT but checked through MAX_FIT_FL: 19 must come out as 10.0, in the list and
  // in the value.
  MAX_FIT.setValue(19);
  g_controlsReady.store(false);

  onWorker([] { lf_initControls(); });

  // The entry count is checked apart from the selection, because a list can be filled and still
  // show nothing: MAX_LIVE_SEL has its 7 entries but no 33 among them. CALLSIGN_2_OBJECTID has no
  // entries at all after the init.
  const ListRow rows[] = {
      {&SIM_CHOICE, L"MSFS 2024", 2},
      {&AI_PACKAGE_SELECTOR, L"MTL, JF", 64},
      {&MATCHING_DEPTH, L"2", 4},
      {&RANGE, L"65", 20},
      {&AR_ABOVE_HEIGHT, L"30000", 11},
      {&MAX_PARK_SEL, L"25", 7},
      {&MAX_LIVE_SEL, L"", 7},
      {&AIRP_RANGE, L"5", 6},
      {&AIRP_HEIGHT, L"48000", 11},
      {&parking_percentage, L"30", 21},
      {&MAX_FIT_FL, L"10.0", 20},
      {&CALLSIGN_2_OBJECTID, L"", 0},
  };
  for (const ListRow& row : rows) {
    const platform::ControlState s = platform::controlState(row.record->controlId());
    EXPECT_EQ(s.text, row.selected) << row.record->controlId();
    EXPECT_EQ(s.items.size(), row.items) << row.record->controlId();
  }
  // The parameter must change along with the list; the row above covers only the text on screen.
  EXPECT_EQ(parking_percentage.value(), 30);
  EXPECT_FLOAT_EQ(MAX_FIT_FL.value(), 10.0F);
  const auto hours = platform::controlState(MAX_FIT_FL.controlId()).items;
  // front() and back() are undefined on an empty vector, so the test stops here if the list was
  // not filled.
  ASSERT_FALSE(hours.empty());
  EXPECT_EQ(hours.front(), L"0.5");
  // The steps are not even: half-hour steps from 0.5 would give 6.0 at index 11 and end at 10.0
  // after 20 entries, whereas this list has 7.0 there and reaches 24.0.
  EXPECT_EQ(hours[11], L"7.0");
  EXPECT_EQ(hours.back(), L"24.0");
  EXPECT_TRUE(g_controlsReady.load());
}

// A second run refills instead of adding to what the first one filled.
TEST_F(ControlsTableTest, InitOfTheNextRunRefillsTheLists) {
  openWindow();
  onWorker([] { lf_initControls(); });
  // Changed between the two runs, so the 30 checked below must come from the second init and not
  // be left from the first.
  parking_percentage.setValue(80);
  onWorker([] { lf_initControls(); });
  // Adding to the first run's entries would give 40 here.
  EXPECT_EQ(platform::controlState(RANGE.controlId()).items.size(), 20U);
  EXPECT_EQ(platform::controlState(MAX_FIT_FL.controlId()).items.size(), 20U);
  EXPECT_EQ(platform::controlState(parking_percentage.controlId()).text, L"30");
}

}  // namespace
}  // namespace qor
