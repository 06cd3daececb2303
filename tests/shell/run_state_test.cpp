// The stop request, the close sequence and the run-state reset, with its repaint.
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "driver_skip.h"
#include "foundation/textfile.h"
#include "paint_fixture.h"
#include "shell/app_main.h"
#include "shell/controls.h"
#include "shell/main_window.h"
#include "shell/lifecycle.h"
#include "shell/run_state.h"
#include "shell/status_line.h"
#include "shell/window_proc.h"
#include "support/test_support.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/engine_index.h"
#include "traffic/engine/flight_plans.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/sim_user.h"
#include "traffic/links/udp_reader.h"

namespace {

// The stop request lives in globals of the whole test program, so the fixture clears it both
// before a test and after it: a test neither inherits a reason from an earlier one nor leaves the
// stop flag up for a later one.
class RunStateTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Static and callable in the middle of a test, so a table row or a round can start afresh. It
  // leaves g_windowClosed alone: a test that changes that flag has to put it back itself.
  static void reset() {
    qor::g_stopRequested = false;
    qor::g_exitReason = qor::ExitReason::NotYetSet;
    qor::g_restartCountdown = 0;
  }
};

// The two calls differ in reason and in countdown, so the result shows that both values come from
// the first call: SimConnectError with 9, not ReaderError with 15 and not a mix of the two.
TEST_F(RunStateTest, FirstStopperSetsReasonAndCountdown) {
  qor::gf_requestStop(qor::ExitReason::SimConnectError, 9);
  qor::gf_requestStop(qor::ExitReason::ReaderError, 15);
  EXPECT_TRUE(qor::g_stopRequested);
  EXPECT_EQ(qor::g_exitReason, qor::ExitReason::SimConnectError);
  EXPECT_EQ(qor::g_restartCountdown, 9);
}

// A later stopper changes nothing, except the user's new settings after a system error still on show: they are
// the remedy (a typed packages path), so the run restarts with their countdown.
TEST_F(RunStateTest, OnlyNewSettingsReplaceASystemErrorWhileTheWindowIsOpen) {
  using qor::ExitReason;
  // The first request passes a countdown of 0 and the later one 3, so the countdown column tells
  // which call won: 3 goes with a replaced reason, 0 with one that stayed.
  const struct {
    const char* name;
    ExitReason first;
    bool windowClosed;
    ExitReason later;
    ExitReason winner;
    std::int32_t countdown;
  } rows[] = {
      {"new settings after a system error", ExitReason::SystemError, false, ExitReason::NewSettings,
       ExitReason::NewSettings, 3},
      {"new settings after the close of a system error", ExitReason::SystemError, true, ExitReason::NewSettings,
       ExitReason::SystemError, 0},
      {"a reader error after a system error", ExitReason::SystemError, false, ExitReason::ReaderError,
       ExitReason::SystemError, 0},
      {"new settings after a reader error", ExitReason::ReaderError, false, ExitReason::NewSettings,
       ExitReason::ReaderError, 0},
  };
  for (const auto& row : rows) {
    reset();
    qor::gf_requestStop(row.first, 0);
    // Set between the two requests, as the window closes while the first reason is on show. It is
    // written for every row, false included, because reset() would not clear a true left by the
    // row before.
    qor::g_windowClosed = row.windowClosed;
    qor::gf_requestStop(row.later, 3);
    EXPECT_TRUE(qor::g_stopRequested) << row.name;
    EXPECT_EQ(qor::g_exitReason, row.winner) << row.name;
    EXPECT_EQ(qor::g_restartCountdown, row.countdown) << row.name;
  }
  qor::g_windowClosed = false;
}

// Each thread asks with reason i and countdown i * 10, so the pair can be checked without knowing
// the winner: reason 4 must come with 40. A reason from one thread beside the countdown of another
// breaks the equation.
TEST_F(RunStateTest, ConcurrentStoppersLeaveOneConsistentPair) {
  for (int round = 0; round < 50; ++round) {
    reset();
    std::vector<std::thread> threads;
    for (int i = 1; i <= 8; ++i) {
      threads.emplace_back([i] { qor::gf_requestStop(static_cast<qor::ExitReason>(i), i * 10); });
    }
    // A reader that sees the flag must see the winner's reason, never NOT YET SET.
    std::thread reader([] {
      while (!qor::g_stopRequested) std::this_thread::yield();
      EXPECT_NE(qor::g_exitReason, qor::ExitReason::NotYetSet);
    });
    // The pair is final only when all stoppers have ended, since new settings may still replace a
    // system error until then. The countdown is therefore compared after the joins and not in the
    // reader.
    for (auto& t : threads) t.join();
    reader.join();
    EXPECT_EQ(qor::g_restartCountdown, static_cast<int>(qor::g_exitReason.load()) * 10);
  }
}

TEST_F(RunStateTest, CloseSequenceSetsUserClosedOnlyWhileNoReasonIsSet) {
  const struct {
    const char* name;
    qor::ExitReason before;
    std::int32_t countdownBefore;
    qor::ExitReason after;
  } rows[] = {
      {"during start-up", qor::ExitReason::NotYetSet, 0, qor::ExitReason::UserClosedSim},
      {"after a reader error", qor::ExitReason::ReaderError, 15, qor::ExitReason::ReaderError},
  };
  for (const auto& row : rows) {
    reset();
    qor::g_windowClosed = false;
    // The reason and countdown are stored directly instead of through gf_requestStop, which leaves
    // g_stopRequested false. The check below then shows that the close itself raises the flag,
    // even when a reason was there before.
    qor::g_exitReason = row.before;
    qor::g_restartCountdown = row.countdownBefore;
    qor::gf_requestClose();
    EXPECT_TRUE(qor::g_windowClosed) << row.name;
    EXPECT_TRUE(qor::g_stopRequested) << row.name;
    EXPECT_EQ(qor::g_exitReason, row.after) << row.name;
    // The close keeps the countdown with the reason it belongs to: a reader error's 15 stays 15,
    // and the 0 of start-up stays 0.
    EXPECT_EQ(qor::g_restartCountdown, row.countdownBefore) << row.name;
  }
  qor::g_windowClosed = false;
}

// The worker leaves its loops on the window-closed flag and close-down logs the reason at once: a worker
// that sees the flag must see the reason of the close, never NOT YET SET.
TEST_F(RunStateTest, AWorkerThatSeesTheCloseSeesItsReason) {
  // The moment between the writes of a close is very short, so one round would seldom catch a
  // wrong order. Many rounds give the worker many chances to look just then.
  for (int round = 0; round < 200; ++round) {
    reset();
    qor::g_windowClosed = false;
    // Tells the main thread that the worker is running. Without it the close could be complete
    // before the worker's first look, and the round would show nothing about the order of the
    // writes.
    std::atomic<bool> watching{false};
    std::thread worker([&watching] {
      watching = true;
      // Spins without yielding, to notice a flag as early as possible. Either flag ends the loop,
      // so the reason has to be visible before the first of the two is raised, whichever that is.
      while (!qor::g_windowClosed && !qor::g_stopRequested) {
      }
      EXPECT_EQ(qor::g_exitReason, qor::ExitReason::UserClosedSim);
    });
    while (!watching) std::this_thread::yield();
    qor::gf_requestClose();
    worker.join();
    // One failing round is enough; stopping here keeps the same message from being repeated for
    // the remaining rounds.
    if (::testing::Test::HasFailure()) break;
  }
  qor::g_windowClosed = false;
}

TEST(ExitReasonName, NamesEveryReason) {
  const std::pair<qor::ExitReason, const char*> rows[] = {
      {qor::ExitReason::NotYetSet, "NOT YET SET"},         {qor::ExitReason::SimWasClosed, "SIM WAS CLOSED"},
      {qor::ExitReason::NewFlight, "NEW FLIGHT"},          {qor::ExitReason::NewSettings, "NEW SETTINGS"},
      {qor::ExitReason::UserClosedSim, "USER CLOSED SIM"}, {qor::ExitReason::SimConnectError, "SIMCONNECT ERROR"},
      {qor::ExitReason::ReaderError, "READER ERROR"},      {qor::ExitReason::SystemError, "SYSTEM ERROR"},
      {qor::ExitReason::NewVersion, "NEW VERSION"},
  };
  for (const auto& [reason, name] : rows) EXPECT_EQ(qor::gf_exitReasonName(reason), name);
  // A number outside the table of names must still give a printable text.
  EXPECT_EQ(qor::gf_exitReasonName(static_cast<qor::ExitReason>(42)), "UNKNOWN");
}

// The run state as the test program found it, before any test changed it.
std::map<std::string, std::string> g_freshRunState;

class FreshRunState : public ::testing::Environment {
 public:
  // GoogleTest runs this before the first test, when the globals of all source files have been
  // initialised. A dump taken while this file's own globals are being set up could come too early
  // for those of others.
  void SetUp() override {
    if (!g_freshRunState.empty()) return;  // a repeated run starts from what earlier tests left
    for (const qor::RunStateValue& row : qor::lf_runStateDump()) g_freshRunState[std::string(row.name)] = row.value;
  }
};
// The variable exists only so that its initialiser registers the environment before main runs the
// tests. GoogleTest owns the object and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const g_freshRunStateEnvironment =
    ::testing::AddGlobalTestEnvironment(new FreshRunState);

class RunStateResetTest : public qor::test::TempDirTest {
 protected:
  // The reset does not bring back everything the test changed: the survivors keep their values by
  // design. Those are put back by hand after it, so that later tests in the same process do not
  // start with a pending restart or an exit code of 1.
  void TearDown() override {
    qor::lf_resetRunState();
    qor::g_restartCountdown = 0;
    qor::g_restartPending = false;
    qor::g_dbaseRead = false;
    qor::g_exitCode = 0;
    qor::g_productionMode = false;
    qor::g_trafficReader.collect = false;
    qor::g_trafficReader.setCentre(qor::LatLon{});
    for (auto field : {&qor::MainWindow::parkAirportText, &qor::MainWindow::csOidAnswer})
      qor::gf_setDisplayText(field, "", nullptr);
    TempDirTest::TearDown();
  }

  // Every field of the dump away from its value at process start.
  static void leaveEveryFieldChanged() {
    using namespace qor;
    g_trafficReader.collect = true;
    // The centre is exactly the position in the datagram below, so the aircraft lies at no
    // distance from it. Both this and collect are set before process() is called.
    g_trafficReader.setCentre(LatLon{50.0379, 8.5622});
    // Sized to the full field count, so that the fields not named here are still sent, as empty
    // ones.
    std::vector<std::string> fields(g_trafficFieldCount);
    fields[0] = "TFC";
    fields[1] = "20001";
    fields[2] = "50.037900";
    fields[3] = "8.562200";
    fields[4] = "3364";
    fields[5] = "-700";
    fields[7] = "250.0";
    fields[8] = "220.0";
    fields[9] = "TRV1";
    fields[10] = "B738";
    fields[11] = "D-AAAX";
    fields[12] = "MUC";
    fields[13] = "LHR";
    fields[14] = "1700000000.25";
    fields[17] = "adsb_icao";
    fields[20] = "220";
    fields[23] = "-1";
    fields[25] = "250.0";
    fields[28] = "A3";
    std::string datagram;
    // A comma goes before each field but the first. The unset field 6 thus leaves two commas in a
    // row: "-700,,250.0".
    for (std::size_t i = 0; i < fields.size(); ++i) datagram += (i ? "," : "") + fields[i];
    g_trafficReader.process(datagram);
    g_trafficReader.stop = true;
    // Neither the start value nor the 1013 that the reset puts in, so the later check proves that
    // the reset wrote this field.
    g_qnhReader.lastQnh = 1000;
    g_qnhReader.stop = true;
    g_qnhReader.count = 3;
    g_qnhReader.seenCount = 2;
    g_trafficIndicatorLatched = true;
    g_qnhIndicatorLatched = true;
    g_userOnGroundKnown = true;

    g_pendingCreations.push_back(PendingCreation{1, 2, "TRV1", 3});
    g_newObjectIds.push_back(4);
    g_flightRunning = true;
    // Not a real connection; the value only has to differ from null. The window handle further
    // down is made up in the same way.
    g_simConnect = reinterpret_cast<HANDLE>(0x10);
    g_userObjectId = 77;
    g_simConnectDown = true;
    g_positionBuffers.buffers[0].push_back(AiPositionRecord{});
    g_positionBuffers.buffers[1].push_back(AiPositionRecord{});
    // With a record in both buffers, swapping the pointers also changes which buffer is filled and
    // which is sent, so there is more to restore than emptiness.
    std::swap(g_positionBuffers.fill, g_positionBuffers.send);
    g_createQueue.push_back(AiCreateRequest{});
    g_removeQueue.push_back(5);
    g_clientEventQueue.push_back(ClientEventRequest{});
    g_userTitle = "Airliner";
    gf_setUserState(UserAircraftState{.latitude = 1.0});
    gf_setUserAircraft(UserAircraftState{.latitude = 2.0});
    g_userHalfSpan = 0.02;
    AcProfile profile;
    profile.hexid = 20001;
    gf_appendLiveAc(LiveAc(StreamPos{}, std::move(profile), 0.0));
    g_staticAcs.emplace_back(AcProfile{}, 0, StandPlace{}, 0);
    g_qnh = 990;
    g_planFolderRefusalLogged = true;

    MainWindow& w = g_mainWindow;
    {
      // The status texts and the age mark are written under statusMutex; the scope releases it
      // before the display texts are set.
      std::lock_guard lock(w.statusMutex);
      w.statusText = "status";
      w.errorText = "error";
      w.statusAgeMark = 3;
    }
    w.statusClock = 7;
    for (auto field : {&MainWindow::qualityFactorText, &MainWindow::userStand, &MainWindow::parkAirportName,
                       &MainWindow::parkAirportInfo, &MainWindow::userTitle, &MainWindow::rtEditionText,
                       &MainWindow::simVersionText, &MainWindow::parkAirportText, &MainWindow::csOidAnswer})
      gf_setDisplayText(field, "shown", nullptr);
    // False here where the flags below become true: the test demands that each dumped row leaves
    // its start value, and these start as true. g_waitingForRealTraffic is turned off for the same
    // reason.
    w.waitingForLink = false;
    w.userModelKnown = false;
    // The loop goes over pointers so that the assignment reaches the members themselves and not
    // copies.
    for (auto* flag : {&w.rtLinkUp, &w.parkAirportOk, &w.simConnected, &w.flightRunningShown, &w.handmadeFlag,
                       &w.softPassUsed, &w.weekPassUsed})
      *flag = true;
    w.qnhShown = 1000;
    w.maxPark = 50;
    w.averageFitStatic = 2.5F;
    w.averageFitLive = 3.5F;
    w.updateCount = 4;
    for (auto* count : {&w.liveCount, &w.parkedLiveCount, &w.staticCount, &w.standCount}) *count = 9;
    w.trafficIndicator = ReaderIndicator::Receiving;
    w.qnhIndicator = ReaderIndicator::Silent;

    g_windowClosed = true;
    g_stopRequested = true;
    g_exitReason = ExitReason::ReaderError;
    g_wndProcHwnd = reinterpret_cast<HWND>(0x20);
    g_newSimSecond = true;
    g_flightStopNoted = true;
    g_rtProfessional = true;
    g_staticUpdateAnnounced = true;
    g_simSeconds = 42;
    g_droppedTickCount = 15;
    g_staticUpdatePhase = true;
    g_blockRequest = true;
    g_waitingForRealTraffic = false;
    g_csOidAwaiting = true;

    // TearDown sets these last five back by hand, after its reset.
    g_restartCountdown = 15;
    g_restartPending = true;
    g_dbaseRead = true;
    g_exitCode = 1;
    g_productionMode = true;
  }

  static std::map<std::string, qor::RunStateValue> dump() {
    std::map<std::string, qor::RunStateValue> rows;
    // std::move only casts here: the key is built from the name before the map's assignment takes
    // the row's contents.
    for (qor::RunStateValue& row : qor::lf_runStateDump()) rows[std::string(row.name)] = std::move(row);
    return rows;
  }
};

// The reset values that differ from the start of the process on purpose.
const std::map<std::string, std::string> kResetUnlikeStart = {
    {"qnhReader.lastQnh", "1013"},
    {"g_trafficIndicatorLatched", "true"},
    {"g_qnhIndicatorLatched", "true"},
};

// Compares three states by row name: at process start, after the changes and after the reset. A
// row newly added to the dump must also be changed in leaveEveryFieldChanged, or the first loop
// fails.
TEST_F(RunStateResetTest, ResetReturnsEveryFieldButTheSurvivorsToItsStart) {
  // With no start values, at() would throw on the first row; this gives a plain failure instead.
  ASSERT_FALSE(g_freshRunState.empty());
  leaveEveryFieldChanged();
  const auto changed = dump();
  for (const auto& [name, row] : changed) {
    // A row this test does not change would pass the checks below without showing anything.
    EXPECT_NE(row.value, g_freshRunState.at(name)) << name << " was not changed by the test";
  }

  qor::lf_resetRunState();
  // A survivor is compared with its changed value, the others with their start or their listed
  // exception. For example, qnhReader.lastQnh goes in as 1000 and must come out as 1013.
  for (const auto& [name, row] : dump()) {
    if (row.survives) {
      EXPECT_EQ(row.value, changed.at(name).value) << name << " must survive the reset";
    } else if (const auto unlike = kResetUnlikeStart.find(name); unlike != kResetUnlikeStart.end()) {
      EXPECT_EQ(row.value, unlike->second) << name;
    } else {
      EXPECT_EQ(row.value, g_freshRunState.at(name)) << name;
    }
  }
}

class ResetRepaintTest : public qor::test::PaintTest {};

// The reset repaints the bands it set back: the last run's counts and status text go at once. The engine's reset
// repaints the controls band, and with it the whole image here, but Windows shows only the bands invalidated.
TEST_F(ResetRepaintTest, BandsShowTheResetState) {
  // The test reads the texts back from the driver's display list, so a driver without one cannot
  // run it.
  SKIP_UNLESS_DRIVER_CAN(DisplayList);
  openWindow();
  qor::test::setBusyState();
  const std::vector<std::wstring> lastRun = {L"live:  57", L"parked live:  41", L"static:  79",
                                             L"Static parking: 79 aircraft placed"};
  const auto before = qor::test::paintedTexts(paint());
  // Each text must be on the window first, otherwise its absence after the reset would prove
  // nothing.
  for (const std::wstring& text : lastRun) ASSERT_NE(qor::test::findText(before, text), nullptr);

  qor::lf_resetRunState();
  // The window repaints while its messages are handled. The display list is then read without
  // calling paint() again, so what it shows comes from the repaint that the reset asked for.
  ASSERT_TRUE(platform::pumpUntilIdle()) << "wait for the window to be idle after the reset";
  const auto after = qor::test::paintedTexts(platform::displayList());
  for (const std::wstring& text : lastRun)
    EXPECT_EQ(qor::test::findText(after, text), nullptr) << qor::wide_to_utf8(text) << " still drawn";
  const RECT repainted = qor::test::g_lastPaintRect;
  for (const RECT& band : {qor::g_statusBandRect, qor::g_airportBandRect, qor::g_statusLineRect}) {
    // The painted rectangle has to enclose the band on all four sides; overlapping is not enough.
    // A band from y 100 to 140 is covered by a repaint from 0 to 600, but not by one from 120 to
    // 600.
    EXPECT_TRUE(repainted.left <= band.left && repainted.top <= band.top && repainted.right >= band.right &&
                repainted.bottom >= band.bottom)
        << "band from y " << band.top << " to " << band.bottom << " not repainted";
  }
}

}  // namespace
