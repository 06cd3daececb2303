// The window's buttons, check boxes and lists, driven as a user drives them.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apf/apf_reader.h"
#include "driver_skip.h"
#include "livery/livery_tables.h"
#include "shell/commands.h"
#include "shell/lifecycle.h"
#include "support/fake_opener.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/engine_index.h"
#include "traffic/links/sim_queues.h"
#include "window_proc_fixture.h"

namespace qor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Stands for "the status line keeps what it showed".
constexpr const char* kKept = "earlier status";

// Stands in for the real source of the automatic radius's inputs, so that a served request always
// comes out the same: with these numbers the radius becomes 10, which
// AutoRangeLeavesTheAutomaticRadiusToTheWorkerAndRestoresTheManualOne relies on.
AutoRadiusInputs lf_onGround() { return {true, 0.0, 10000.0}; }

// Tests act as both threads in turn. click() and select() do the user's part and run the window's
// handlers; the worker's part happens only when a test calls gf_serveAutoRadiusRequest() or sets
// g_engineTick and calls gf_handleAddingStack(). A check placed between the two therefore shows
// what the handler did by itself. Parameters, flags and traffic are globals, so they are reset
// before and after each test.
class CommandsTest : public test::WindowProcTest {
 protected:
  void SetUp() override {
    WindowProcTest::SetUp();
    resetFlags();
    // The setter hands back the provider it replaces, which TearDown puts back.
    previousInputs_ = gf_setAutoRadiusInputs(&lf_onGround);
  }

  void TearDown() override {
    // Cleared before the request is served: with the box off, serving takes the request without
    // changing RANGE.
    AUTO_RANGE.setValue(false);
    gf_serveAutoRadiusRequest();  // drops a request a test left
    gf_setAutoRadiusInputs(previousInputs_);
    resetFlags();
    // Takes the requests a test left, so that no later test's engine carries them out.
    gf_resetTraffic();
    // One engine tick by hand, as the tests run it. The traffic was emptied just before, so
    // requests such as the nav lights or a lowered MAX_LIVE_SEL find no aircraft to act on.
    g_engineTick.store(1);
    gf_handleAddingStack();
    gf_resetTraffic();
    {
      // Events still queued here would be counted by lf_sentEvents() in a later test. The queue is
      // only touched under this mutex.
      std::lock_guard lock(g_simConnectMutex);
      g_clientEventQueue.clear();
    }
    g_engineTick.store(0);
    WindowProcTest::TearDown();
  }

  // Puts the flags shared by the window and the worker into a known state. It also sets the
  // renewal countdown to 20, so a test that wants another value has to store it after this call.
  static void resetFlags() {
    for (std::atomic<bool>* flag : {&g_blockRequest, &g_csOidRequest, &g_csOidAwaiting, &g_rereadRequest,
                                    &g_flushStaticRequest, &g_matchingDepthRaised, &g_apfRead,
                                    &g_waitingForRealTraffic, &g_staticUpdateRunning, &g_staticUpdateAnnounced})
      flag->store(false);
    g_staticRenewalCountdown.store(20);
    g_mainWindow.renewalMinutes.store(0);
    g_liveriesProcessed.store(true);
    g_callsignItems.setItems({std::string()});
  }

  // The window with its controls in their start-up state and the status line showing kKept.
  void open() {
    // Parameters that should show in the controls at start-up must be set before open(). The
    // status and the paint list are reset last, after the pump, so that nothing from start-up
    // counts as the effect of a test's first click.
    openWindow();
    lf_initControls();
    ASSERT_TRUE(platform::pumpUntilIdle());
    gf_setStatus(kKept, false);
    paints().clear();
  }

  // Ends a row's window; the next row opens its own.
  void closeWindow() {
    // The pump lets the window finish closing, and takeQuit() then removes a quit left by it, so
    // that the next row's window does not start with one pending.
    DestroyWindow(hwnd_);
    ASSERT_TRUE(platform::pumpUntilIdle());
    platform::takeQuit();
  }
  // Returns once the window is idle, so the handler's effects can be checked straight away. Input
  // to a disabled control is dropped, which is why tests enable a control first when it may be
  // off.
  static void click(const ParamControl& control) {
    ASSERT_TRUE(platform::click(control.controlId()));
    ASSERT_TRUE(platform::pumpUntilIdle());
  }
  // The index is the position in the list, counted from 0, not the value: in RANGE, 17 picks 65
  // and 19 picks 100.
  static void select(const ParamControl& list, int index) {
    ASSERT_TRUE(platform::select(list.controlId(), index));
    ASSERT_TRUE(platform::pumpUntilIdle());
  }
  static platform::ControlState state(const ParamControl& control) {
    return platform::controlState(control.controlId());
  }
  // True only if a single recorded paint covers the whole controls band; several smaller ones that
  // cover it together do not count. Paints add up until paints() is cleared, so clear it before
  // the action under test.
  bool bandRepainted() const {
    return std::any_of(paints().begin(), paints().end(),
                       [band = test::inClient(hwnd_, g_controlsBandRect)](const RECT& r) {
                         return r.left <= band.left && r.top <= band.top && r.right >= band.right &&
                                r.bottom >= band.bottom;
                       });
  }

  AutoRadiusInputsProvider previousInputs_ = nullptr;
};

// ---- check boxes ----

struct BoxRow {
  CheckBoxParam* box;
  // kKept here means that the handler must leave the status alone, while an empty string means
  // that it must wipe it.
  const char* whenSet;      // status after a click that sets the box; "" = cleared
  const char* whenCleared;  // after one that clears it
  // True demands a repaint of the band. False demands nothing: a repaint is then neither expected
  // nor refused.
  bool repaint;
};

TEST_F(CommandsTest, CheckBoxClickFlipsTheMarkSavesAndShowsItsStatus) {
  const BoxRow rows[] = {
      {&LIG_AUTOMATIC, "", "The liveries defined by your lfolder parameters will be scanned", false},
      {&LIG_PRIORITIZE, "Liveries, for airl+model, in lower lfolders that are already available will be skipped", "",
       false},
      {&COLLISION_LIVE_PARKED_GND, "",
       "Be aware, live aircraft may collide with (run through) static parked on the ground", false},
      {&COLLISION_USER_GND, "",
       "Be aware, user aircraft may collide with (run through) live aircraft and static parked on the ground", false},
      {&COLLISION_USER_AIR, "", "Be aware, user aircraft may collide with (run through) live aircraft in the air",
       false},
      {&INITIAL_LOAD_ONLY,
       "Initial Load Only: static parked aircraft are generated once, no renewal every 20 minutes", "", true},
      {&ALWAYS_ON_TOP, "Tarvelon's window will remain visible", "", true},
      {&GUID_CHANGES, "", "Be aware, no more livery updates: you miss correct data for Learn, LittleNavMap, etc!",
       true},
      {&VANDREL, "Note: This mode is for Vandrel Quarlo users only, please re-start Tarvelon", "", false},
      {&AUTO_RANGE, kKept, "", false},
      {&SCAN_LIVERIES, "Your liveries will be scanned at the next start of Tarvelon", "", true},
      {&SCAN_AIRPORTS, "Your airports will be scanned at the next start of Tarvelon", "", true},
      {&NAV_LIGHTS_WHILE_PARKED, kKept, kKept, true},
      {&OBJECTID_LIST,
       "Every minute info about all active live aircraft is written to the file output/info/ObjectIdList.txt", "",
       false},
      {&AIRBORNE_ONLY, "Be aware, airborne live traffic only!  (greater than 300 ft above ground ...)", "", true},
      {&PARK_SOFT, kKept, kKept, false},
      {&WEEK, kKept, kKept, false},
      {&STRAIGHT_PBS_ONLY, kKept, kKept, false},
      {&LIGHT_AIRCRAFT, kKept, kKept, false},
      {&HELICOPTERS, kKept, kKept, false},
      {&HIGH_PERF_AIRCRAFT, kKept, kKept, false},
  };
  open();
  for (const BoxRow& r : rows) {
    const std::string key(r.box->key());
    const bool before = r.box->value();
    // Two clicks per box, away from its current value and back. A box that starts cleared is
    // checked as set and then as cleared, so the table needs no start values and each row leaves
    // its box as it found it for the next.
    for (const bool value : {!before, before}) {
      SCOPED_TRACE(key + (value ? " set" : " cleared"));
      gf_setStatus(kKept, false);
      paints().clear();
      click(*r.box);
      EXPECT_EQ(r.box->value(), value);
      // The parameter and the mark on the control are compared separately: a mark flipped by both
      // the control and the handler would end up where it started while the value had changed.
      EXPECT_EQ(state(*r.box).checked, value) << "flipped once";
      EXPECT_EQ(fileValue(key), value ? "true" : "false");
      EXPECT_EQ(statusText(), value ? r.whenSet : r.whenCleared);
      if (r.repaint) {
        EXPECT_TRUE(bandRepainted());
      }
    }
  }
  EXPECT_FALSE(g_stopRequested.load()) << "after RealTraffic connected a scan waits for the next start";
}

TEST_F(CommandsTest, CheckBoxFollowUpsEnableTheirControls) {
  struct Row {
    const char* name;
    CheckBoxParam* box;
    // Stored in g_controlsReady before the click. While it is false, clearing INITIAL_LOAD_ONLY
    // must not turn the Now button on.
    bool controlsReady;
    const ParamControl* control;
    bool enabledWhenSet;
    bool enabledWhenCleared;
  };
  const Row rows[] = {
      {"package list with LIG_AUTOMATIC", &LIG_AUTOMATIC, true, &AI_PACKAGE_SELECTOR, true, false},
      {"Now unless Initial Load Only", &INITIAL_LOAD_ONLY, true, &g_nowButton, false, true},
      {"Now stays off before the controls are ready", &INITIAL_LOAD_ONLY, false, &g_nowButton, false, false},
      {"height list with AUTO_RANGE", &AUTO_RANGE, true, &AR_ABOVE_HEIGHT, true, false},
      {"radius list unless AUTO_RANGE", &AUTO_RANGE, true, &RANGE, false, true},
      {"package list back when the livery scan is cleared", &SCAN_LIVERIES, true, &AI_PACKAGE_SELECTOR, false, true},
  };
  open();
  for (const Row& r : rows) {
    // Set comes first and cleared second, and the second starts from the control state the first
    // left. In the "not ready" row the Now button is on from the row before, goes off with the
    // first click and has to stay off after the second.
    for (const bool value : {true, false}) {
      SCOPED_TRACE(std::string(r.name) + (value ? " set" : " cleared"));
      // Value and mark are both put to the opposite, so that the one click arrives at the wanted
      // value.
      r.box->setValue(!value);
      r.box->showCheck();
      g_controlsReady.store(r.controlsReady);
      click(*r.box);
      ASSERT_EQ(r.box->value(), value);
      EXPECT_EQ(state(*r.control).enabled, value ? r.enabledWhenSet : r.enabledWhenCleared);
    }
  }
}

TEST_F(CommandsTest, AlwaysOnTopSetsTheTopmostFlag) {
  open();
  ALWAYS_ON_TOP.setValue(false);
  ALWAYS_ON_TOP.showCheck();
  click(ALWAYS_ON_TOP);
  EXPECT_TRUE(platform::windowState().topmost);
  click(ALWAYS_ON_TOP);
  EXPECT_FALSE(platform::windowState().topmost);
}

TEST_F(CommandsTest, AutoRangeLeavesTheAutomaticRadiusToTheWorkerAndRestoresTheManualOne) {
  // With the box cleared the radius list is enabled, so the manual choice of 65 below gets
  // through.
  AUTO_RANGE.setValue(false);
  open();
  select(RANGE, 17);  // 65
  ASSERT_EQ(RANGE.value(), 65);
  click(AUTO_RANGE);
  EXPECT_EQ(RANGE.value(), 65) << "the UI thread does not run the automatic radius";
  gf_serveAutoRadiusRequest();  // the worker's next second
  EXPECT_EQ(RANGE.value(), 10);
  EXPECT_EQ(g_rangeNm.load(), 10.0);
  // No worker call follows this click before the checks: the handler itself brings back the 65
  // chosen before the automatic radius replaced it with 10.
  click(AUTO_RANGE);
  EXPECT_EQ(RANGE.value(), 65);
  EXPECT_EQ(g_rangeNm.load(), 65.0);
  EXPECT_EQ(state(RANGE).text, L"65");
  gf_serveAutoRadiusRequest();
  EXPECT_EQ(RANGE.value(), 65) << "no automatic radius once the box is cleared";
}

// A static aircraft the engine shows with its nav lights.
void lf_addActiveStatic(std::uint32_t objectId) {
  // Put straight into the engine's list as already active, without going through its creation in
  // the simulator.
  StaticAc& aircraft = g_staticAcs.emplace_back(AcProfile{}, 0, StandPlace{}, 0);
  aircraft.objectId = objectId;
  aircraft.status = AcStatus::Active;
}

// Counts what has been queued since the queue was last cleared, which TearDown does.
std::size_t lf_sentEvents() {
  std::lock_guard lock(g_simConnectMutex);
  return g_clientEventQueue.size();
}

TEST_F(CommandsTest, NavLightsBoxOnlyAsksTheEngine) {
  open();
  // A single active static, so the tick that carries out the request queues exactly one event.
  lf_addActiveStatic(300);
  click(NAV_LIGHTS_WHILE_PARKED);
  EXPECT_EQ(lf_sentEvents(), 0U) << "the UI thread touches no aircraft";
  g_engineTick.store(1);
  gf_handleAddingStack();
  EXPECT_EQ(lf_sentEvents(), 1U) << "the engine's next tick carries it out";
}

// ---- scans ----

struct ScanRow {
  const char* name;
  CheckBoxParam* box;
  bool waitingForRealTraffic;
  const char* status;
  // Covers the stop request, the exit reason NewSettings, the countdown of 2 and the log line
  // together; without a restart none of them may appear.
  bool restart;
  // Only a livery scan that restarts the run clears g_liveriesProcessed; an airport scan leaves it
  // set even when it restarts.
  bool liveryIndexesStale;
};

TEST_F(CommandsTest, ScanTickedRestartsOnlyBeforeRealTrafficConnects) {
  const ScanRow rows[] = {
      {"liveries before the connection", &SCAN_LIVERIES, true, "Your liveries will be scanned", true, true},
      {"liveries after it", &SCAN_LIVERIES, false, "Your liveries will be scanned at the next start of Tarvelon",
       false, false},
      {"airports before the connection", &SCAN_AIRPORTS, true, "Your airports will be scanned", true, false},
      {"airports after it", &SCAN_AIRPORTS, false, "Your airports will be scanned at the next start of Tarvelon",
       false, false},
  };
  open();
  for (const ScanRow& r : rows) {
    SCOPED_TRACE(r.name);
    // A restart row leaves the stop request, exit reason and countdown set, and the row after it
    // expects them untouched.
    resetRunState();
    g_liveriesProcessed.store(true);
    g_waitingForRealTraffic.store(r.waitingForRealTraffic);
    // A ticked livery scan disables this list, and the airport rows expect it still enabled.
    AI_PACKAGE_SELECTOR.enable();
    r.box->setValue(false);
    r.box->showCheck();
    click(*r.box);
    EXPECT_EQ(statusText(), r.status);
    EXPECT_EQ(g_stopRequested.load(), r.restart);
    EXPECT_EQ(g_exitReason.load(), r.restart ? ExitReason::NewSettings : ExitReason::NotYetSet);
    EXPECT_EQ(g_restartCountdown.load(), r.restart ? 2 : 0);
    EXPECT_EQ(g_liveriesProcessed.load(), !r.liveryIndexesStale);
    EXPECT_EQ(state(AI_PACKAGE_SELECTOR).enabled, r.box != &SCAN_LIVERIES);
    // The newline makes this match a whole line. Otherwise the short text "Your liveries will be
    // scanned" would also be found at the start of the longer one about the next start.
    EXPECT_EQ(test::logText().find(std::string(r.status) + "\n") != std::string::npos, r.restart) << "logged";
  }
}

// ---- buttons ----

TEST_F(CommandsTest, UnblockWithoutACallsignSaysSoAndBlockFollowsTheSelection) {
  for (const char* selected : {"", "DLH4"}) {
    SCOPED_TRACE(selected);
    open();
    CALLSIGN_2_OBJECTID.setValue(selected);
    // No callsign is blocked here, so the button is enabled by hand; a click on it would otherwise
    // be dropped and the message never shown.
    g_unblockButton.enable();
    click(g_unblockButton);
    EXPECT_EQ(statusText(), "Nothing to block or unblock...");
    EXPECT_THAT(test::logText(), Not(HasSubstr("Nothing to block")));
    EXPECT_EQ(state(g_blockButton).enabled, *selected != '\0');
    closeWindow();
  }
}

TEST_F(CommandsTest, UnblockAndBlockChangeTheBlockedCallsign) {
  // Set before open(), so that the window starts with a blocked callsign and the Unblock button
  // enabled.
  BLOCK_CALLSIGN.setValue("KLM12");
  open();
  ASSERT_TRUE(state(g_unblockButton).enabled);
  click(g_unblockButton);
  EXPECT_EQ(fileValue("BLOCK_CALLSIGN"), "");
  EXPECT_EQ(statusText(), "no more blocking of live aircraft 'KLM12'");
  // Read and cleared in one step, so that the check after the Block click proves that click set
  // the request anew.
  EXPECT_TRUE(g_blockRequest.exchange(false));
  EXPECT_FALSE(state(g_blockButton).enabled);

  g_callsignItems.setItems({"", "DLH4"});
  CALLSIGN_2_OBJECTID.setValue("DLH4");
  g_blockButton.enable();
  click(g_blockButton);
  EXPECT_EQ(fileValue("BLOCK_CALLSIGN"), "DLH4");
  EXPECT_TRUE(g_blockRequest.load());
  EXPECT_EQ(CALLSIGN_2_OBJECTID.value(), "") << "the selection is cleared";
  EXPECT_FALSE(state(g_blockButton).enabled);
  EXPECT_TRUE(state(g_unblockButton).enabled);
}

TEST_F(CommandsTest, RequestButtonsSetTheirRequestAndDisableTheirControls) {
  struct Row {
    const char* name;
    ButtonParam* button;
    std::atomic<bool>* request;
    // Enabled before the click and expected off after it. The button itself is listed only where
    // it turns itself off: cs->oid disables Block, not itself.
    std::vector<const ParamControl*> disabled;
    const char* status;
  };
  const Row rows[] = {
      {"cs->oid", &g_csOidButton, &g_csOidRequest, {&g_blockButton}, kKept},
      {"Re-read", &g_rereadButton, &g_rereadRequest, {&g_rereadButton, &DESTINATION}, kKept},
      {"Flush static", &g_flushStaticButton, &g_flushStaticRequest, {&g_flushStaticButton},
       "All static parked aircraft will be removed ..."},
  };
  open();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    gf_setStatus(kKept, false);
    for (const ParamControl* control : r.disabled) control->enable();
    r.button->enable();
    click(*r.button);
    EXPECT_TRUE(r.request->load());
    for (const ParamControl* control : r.disabled) EXPECT_FALSE(state(*control).enabled);
    EXPECT_EQ(statusText(), r.status);
  }
  EXPECT_THAT(test::logText(), Not(HasSubstr("will be removed")));
}

TEST_F(CommandsTest, TbloZipOpensItsFolderOrShowsTheMessageAndIsNotHandled) {
  SKIP_UNLESS_DRIVER_CAN(MessageBoxes);
  const test::FakeOpener opener(dir() / "opener");
  open();
  // The handler is called directly because its return value is under test, which a click through
  // the driver does not give back.
  const WPARAM command = MAKEWPARAM(g_tbloZipButton.controlId(), BN_CLICKED);
  platform::clearMessageBoxes();
  EXPECT_FALSE(lf_HandleWMCOMMAND(command)) << "missing";
  ASSERT_EQ(platform::messageBoxes().size(), 1U);
  EXPECT_EQ(platform::messageBoxes().front().text, L"Could not open File Explorer at tblo.zip.");
  EXPECT_EQ(platform::messageBoxes().front().caption, L"TRVN");
  EXPECT_EQ(platform::messageBoxes().front().type, MB_ICONEXCLAMATION);

  std::filesystem::create_directories(dir() / "tblo");
  test::writeFile(dir() / "tblo" / "tblo.zip", "zip");
  EXPECT_TRUE(lf_HandleWMCOMMAND(command)) << "present";
  EXPECT_EQ(opener.opened(), (dir() / "tblo").string() + "\n");
  // The recorded boxes were cleared only before the first call, so a count still at 1 means that
  // the second call showed none.
  EXPECT_EQ(platform::messageBoxes().size(), 1U);
}

TEST_F(CommandsTest, NowAnnouncesTheUpdateOrClearsTheStatus) {
  struct Row {
    const char* name;
    bool apfRead;
    bool initialLoadOnly;
    const char* status;
    bool announced;
  };
  const Row rows[] = {
      {"park airport file not read", false, false, kKept, false},
      {"renewals on", true, false, "Tarvelon will update static parking in 15 seconds ...", true},
      {"initial load only", true, true, "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    resetFlags();
    g_apfRead.store(r.apfRead);
    INITIAL_LOAD_ONLY.setValue(r.initialLoadOnly);
    g_simSeconds.store(0);
    // Any value other than 20 would do: it tells a countdown restarted at 20 from one left alone.
    // It has to follow resetFlags(), which stores 20 itself.
    g_staticRenewalCountdown.store(7);
    open();
    g_nowButton.enable();
    click(g_nowButton);
    EXPECT_EQ(statusText(), r.status);
    EXPECT_EQ(g_staticUpdateAnnounced.load(), r.announced);
    EXPECT_EQ(g_staticRenewalCountdown.load(), r.announced ? 20 : 7);
    EXPECT_EQ(g_mainWindow.renewalMinutes.load(), r.announced ? 20 : 0);
    EXPECT_EQ(state(g_nowButton).enabled, !r.announced) << "disabled with the static-parking controls";
    closeWindow();
  }
}

// ---- lists ----

TEST_F(CommandsTest, NumberListsSaveTheChoiceAtTheSelectedIndex) {
  struct Row {
    IntComboParam* list;
    int index;
    const char* saved;
  };
  const Row rows[] = {
      {&MAX_PARK_SEL, 2, "25"},     {&parking_percentage, 20, "100"}, {&AIRP_RANGE, 0, "5"},
      {&AR_ABOVE_HEIGHT, 1, "21000"}, {&AIRP_HEIGHT, 9, "36000"},     {&RANGE, 19, "100"},
      {&MATCHING_DEPTH, 1, "2"},
  };
  open();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.list->key());
    // Some lists may start disabled, such as the height list while AUTO_RANGE is off, and would
    // drop the choice.
    r.list->enable();
    select(*r.list, r.index);
    EXPECT_EQ(fileValue(r.list->key()), r.saved);
    EXPECT_EQ(std::to_string(r.list->value()), r.saved);
  }
  EXPECT_EQ(g_rangeNm.load(), 100.0) << "RANGE goes through gf_setRange";
}

TEST_F(CommandsTest, RaisedMatchingDepthAsksForMatchingAgain) {
  struct Row {
    const char* name;
    int index;
    bool raised;
  };
  // Each row starts from the choice the row before left, so their order matters: from index 2 down
  // to 1, 1 again, then up to 3. Only the last is a raise.
  const Row rows[] = {{"lowered", 1, false}, {"equal", 1, false}, {"raised", 3, true}};
  open();
  select(MATCHING_DEPTH, 2);
  for (const Row& r : rows) {
    g_matchingDepthRaised.store(false);
    select(MATCHING_DEPTH, r.index);
    EXPECT_EQ(g_matchingDepthRaised.load(), r.raised) << r.name;
  }
}

TEST_F(CommandsTest, MaxFitHoursSaveTheMaxFitIndexOnly) {
  struct Row {
    int index;
    float hours;
    const char* maxFit;
  };
  // The list shows hours, but what is saved is an index in half-hour steps from 0.5 h, that is
  // hours * 2 - 1: 24 h gives 47, 10 h gives 19 and 0.5 h gives 0.
  const Row rows[] = {{19, 24.0f, "47"}, {0, 0.5f, "0"}, {14, 10.0f, "19"}};
  open();
  MAX_FIT_FL.enable();
  for (const Row& r : rows) {
    select(MAX_FIT_FL, r.index);
    EXPECT_EQ(MAX_FIT_FL.value(), r.hours) << r.index;
    EXPECT_EQ(fileValue("MAX_FIT"), r.maxFit) << r.index;
  }
  EXPECT_EQ(fileValue("MAX_FIT_FL"), std::nullopt);
}

TEST_F(CommandsTest, LoweredMaxLiveIsSavedAndLeftToTheEngine) {
  open();
  // 25 active live aircraft north of the user, the farthest last.
  for (std::uint32_t i = 0; i < 25; ++i) {
    LiveAc& aircraft = g_liveAcs.emplace_back(StreamPos{}, AcProfile{}, 0.0);
    aircraft.status = AcStatus::Active;
    // A tenth of a degree apart, from 0.1 for id 400 to 2.5 for id 424, so the order by distance
    // is also the order by object id.
    aircraft.lat = 0.1 * (i + 1);
    gf_setLiveObjectId(aircraft, 400 + i);
  }
  MAX_LIVE_SEL.enable();
  select(MAX_LIVE_SEL, 1);  // 500 -> 10
  EXPECT_EQ(fileValue("MAX_LIVE_SEL"), "10");
  // The ids of aircraft no longer active, sorted so that the order in which the engine removes
  // them does not matter.
  const auto removed = [] {
    std::vector<std::uint32_t> ids;
    for (const LiveAc& aircraft : g_liveAcs)
      if (aircraft.status != AcStatus::Active) ids.push_back(aircraft.objectId);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_TRUE(removed().empty()) << "the UI thread touches no aircraft";
  g_engineTick.store(1);
  gf_handleAddingStack();
  // With 25 active and a limit of 10, 15 have to go: the nearest ten, 400 to 409, stay, and 410 to
  // 424 are removed.
  std::vector<std::uint32_t> farthest(15);
  std::iota(farthest.begin(), farthest.end(), 410U);
  EXPECT_EQ(removed(), farthest) << "the engine's next tick removes the 15 farthest";
}

TEST_F(CommandsTest, SimChoiceSwitchesOnlyOnANewGeneration) {
  struct Row {
    const char* name;
    const char* before;
    int index;
    const char* addonVersionAfter;
    bool restart;
  };
  const Row rows[] = {
      {"same generation does nothing", "MSFS 2020", 0, "1.2", false},
      {"2024 to 2020 empties the add-on version", "MSFS 2024", 0, "", true},
      {"2020 to 2024 keeps it", "MSFS 2020", 1, "1.2", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    resetRunState();
    SIM_CHOICE.setValue(r.before);
    // Saved as well as set, since the rows compare both the value and the file.
    MYSIMADDON24_VERSION.setAndSave("1.2");
    // Cleared so that finding it set afterwards shows that the switch asked for an airport scan.
    SCAN_AIRPORTS.setValue(false);
    open();
    select(SIM_CHOICE, r.index);
    EXPECT_EQ(MYSIMADDON24_VERSION.value(), r.addonVersionAfter);
    EXPECT_EQ(fileValue("MYSIMADDON24_VERSION"), r.addonVersionAfter);
    EXPECT_EQ(g_stopRequested.load(), r.restart);
    // A switch of simulator counts down from 3, a ticked scan from 2.
    EXPECT_EQ(g_restartCountdown.load(), r.restart ? 3 : 0);
    EXPECT_EQ(SCAN_AIRPORTS.value(), r.restart);
    if (r.restart) {
      EXPECT_EQ(fileValue("SIM_CHOICE"), r.index == 0 ? "MSFS 2020" : "MSFS 2024");
    }
    closeWindow();
  }
}

TEST_F(CommandsTest, UnremovableScanFileStopsTheSwitchAfterTheSaveAndIsLogged) {
  // A directory with something in it stands where the scan file would be, and removing a non-empty
  // directory as if it were a file fails. The choice is saved before that step; the airport scan
  // and the restart come after it and so do not happen.
  std::filesystem::create_directories(dir() / "output" / "LiveriesScanned.xml" / "inside");
  SIM_CHOICE.setValue("MSFS 2020");
  SCAN_AIRPORTS.setValue(false);
  open();
  select(SIM_CHOICE, 1);
  EXPECT_EQ(fileValue("SIM_CHOICE"), "MSFS 2024");
  EXPECT_FALSE(SCAN_AIRPORTS.value());
  EXPECT_FALSE(g_stopRequested.load());
  EXPECT_THAT(test::logText(), HasSubstr("lf_HandleWMCOMMAND exception "));
}

TEST_F(CommandsTest, PackageSelectorSavesAndLogsItsStatus) {
  open();
  AI_PACKAGE_SELECTOR.enable();
  select(AI_PACKAGE_SELECTOR, 1);
  EXPECT_EQ(fileValue("AI_PACKAGE_SELECTOR"), AI_PACKAGE_SELECTOR.choices()[1]);
  EXPECT_THAT(test::logText(),
              HasSubstr("If you want to make this choice effective, you must start a Scan for liveries\n"));
}

TEST_F(CommandsTest, CallsignChoiceIsNotSavedAndEnablesBlockWhileUnblockIsOff) {
  for (const bool unblockEnabled : {false, true}) {
    SCOPED_TRACE(unblockEnabled ? "unblock on" : "unblock off");
    g_callsignItems.setItems({"", "DLH4", "BAW1"});
    CALLSIGN_2_OBJECTID.setValue("");
    open();
    // Copies g_callsignItems into the list, so the items have to be set first; index 2 is then
    // BAW1.
    gf_fillCallsignComboBox();
    CALLSIGN_2_OBJECTID.enable();
    g_unblockButton.setEnabled(unblockEnabled);
    // An answer left from an earlier callsign, which the new choice has to wipe.
    gf_setDisplayText(&MainWindow::csOidAnswer, "= 17", &g_controlsBandRect);
    select(CALLSIGN_2_OBJECTID, 2);
    EXPECT_EQ(CALLSIGN_2_OBJECTID.value(), "BAW1");
    // The settings file must not exist at all, so this test may not save any other parameter
    // either.
    EXPECT_FALSE(std::filesystem::exists(paramsPath())) << "nothing saved";
    // Cleared while it is read, so that the second row sees only its own request.
    EXPECT_TRUE(g_csOidAwaiting.exchange(false));
    {
      std::lock_guard lock(g_mainWindow.displayMutex);
      EXPECT_EQ(g_mainWindow.csOidAnswer, "");
    }
    EXPECT_EQ(state(g_blockButton).enabled, !unblockEnabled);
    closeWindow();
  }
}

TEST_F(CommandsTest, ListNotificationsOtherThanASelectionChangeAreNotHandled) {
  open();
  // Opening and closing the drop-down also send a WM_COMMAND. Called directly for the return
  // value: false, with no status written.
  for (const WORD code : {CBN_DROPDOWN, CBN_CLOSEUP}) {
    EXPECT_FALSE(lf_HandleWMCOMMAND(MAKEWPARAM(RANGE.controlId(), code))) << code;
  }
  EXPECT_EQ(statusText(), kKept);
}

}  // namespace
}  // namespace qor
