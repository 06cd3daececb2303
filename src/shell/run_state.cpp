// Run flags and the stop request.
#include "shell/run_state.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <type_traits>
#include <mutex>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/timeutil.h"
#include "livery/livery_index.h"
#include "shell/lifecycle.h"
#include "shell/app_main.h"
#include "shell/controls.h"
#include "shell/main_window.h"
#include "shell/status_line.h"
#include "shell/window_proc.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/flight_plans.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/sim_user.h"
#include "traffic/links/udp_reader.h"

namespace qor {

// Carries the stop protocol of a run and the reset that prepares the next one. Worker, window and
// link threads share these atomics: gf_requestStop and gf_requestClose write why and how the run
// ends, and this flag tells the other threads to leave. Between runs lf_resetRunState goes through
// one table of rows, which lf_runStateDump also reads, so a field is shown and reset from the same
// entry. The rest turns a failed reader or a lost simulator into a stop request and limits how
// many scan tasks run at once.
std::atomic<bool> g_stopRequested{false};
std::atomic<bool> g_windowClosed{false};
std::atomic<ExitReason> g_exitReason{ExitReason::NotYetSet};
// A survivor row of the table below, so lf_resetRunState leaves the last stop's value in place.
std::atomic<std::int32_t> g_restartCountdown{0};
// Has no row in the run-state table. It names the generation of the current run, and
// gf_simulatorGone picks the opposite one from it.
std::atomic<bool> g_isMsfs2020{true};

namespace {
// Indexed by the numeric value of ExitReason, so order and count must match the enum: ReaderError
// = 6 finds "READER ERROR". A new reason needs its name at the same position.
constexpr std::array<std::string_view, 9> kExitReasonNames = {
    "NOT YET SET",      "SIM WAS CLOSED", "NEW FLIGHT",   "NEW SETTINGS", "USER CLOSED SIM",
    "SIMCONNECT ERROR", "READER ERROR",   "SYSTEM ERROR", "NEW VERSION"};

// Serialises stoppers so the winner's reason and countdown land before any thread reads the flag.
std::mutex& lf_stopMutex() {
  // Constructed on the first call, which the language makes thread-safe, so the first stopper may
  // come from whichever thread.
  static std::mutex m;
  return m;
}
}  // namespace

std::string_view gf_exitReasonName(ExitReason reason) {
  const auto i = static_cast<std::int32_t>(reason);
  // Both bounds are tested on the signed value, so a negative one cannot become a huge index. 8
  // gives "NEW VERSION", 9 and -1 give "UNKNOWN".
  return (i >= 0 && i < static_cast<std::int32_t>(kExitReasonNames.size())) ? kExitReasonNames[i] : "UNKNOWN";
}

// Example: a reader fails and sets ReaderError with 15 s; a later NewSettings with 3 s is dropped
// because the stored reason is not SystemError. Had SystemError with 0 s been stored and the
// window still been open, the same call would leave NewSettings with 3 s, and the stop flag would
// simply stay set.
void gf_requestStop(ExitReason reason, std::int32_t countdownSeconds) {
  std::lock_guard lock(lf_stopMutex());
  if (g_stopRequested.load()) {
    // New settings are the user's answer to an error still on show, such as a typed packages path.
    if (reason != ExitReason::NewSettings || g_exitReason.load() != ExitReason::SystemError || g_windowClosed.load())
      return;
    // The countdown first: a thread that sees the new reason also sees its countdown.
    g_restartCountdown.store(countdownSeconds);
    g_exitReason.store(reason);
    return;
  }
  g_exitReason.store(reason);
  g_restartCountdown.store(countdownSeconds);
  // Must stay the last store: the worker may act on the flag at once and would otherwise read the
  // previous countdown or no reason.
  g_stopRequested.store(true);
}

void gf_requestClose() {
  // The reason comes first: the worker leaves on the window-closed flag and close-down logs the reason at once.
  ExitReason unset = ExitReason::NotYetSet;
  // Swaps only if the reason is still NotYetSet. On failure the current reason is copied into the
  // local variable, which nobody reads afterwards, and the stored reason stays.
  g_exitReason.compare_exchange_strong(unset, ExitReason::UserClosedSim);
  // From here on gf_requestStop also refuses to replace a system error with new settings, so a
  // late settings change cannot revive a run whose window is closing.
  g_windowClosed.exchange(true);
  gf_closeRealTrafficLink();
  g_stopRequested.exchange(true);
}

std::atomic<bool> g_restartPending{false};
std::atomic<bool> g_flightStopNoted{false};
std::atomic<bool> g_dbaseRead{false};

namespace {

// One field of the run state: how it is shown and what the reset makes of it. A row without a reset is either a
// survivor or set back by one of the subsystem resets that lf_resetRunState calls first.
struct RunStateRow {
  std::string_view name;
  std::function<std::string()> show;
  // An empty function means lf_resetRunState skips the row; that holds for survivors and for
  // fields their subsystem resets.
  std::function<void()> reset;
  // Only reported through the dump. What really protects a field from the reset is the empty
  // function above, so the two have to be set together.
  bool survives = false;
};

template <typename T>
std::string lf_show(const T& value) {
  // Enums are shown as their number, so ReaderIndicator::Off appears as "3", and pointers such as
  // window handles as an address. The branches are chosen at compile time, because fmt does not
  // format arbitrary pointers or plain scoped enums by itself.
  if constexpr (std::is_enum_v<T>) {
    return fmt::format("{}", static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_pointer_v<T>) {
    return fmt::format("{}", fmt::ptr(value));
  } else {
    return fmt::format("{}", value);
  }
}

template <typename T>
RunStateRow lf_resetTo(std::string_view name, std::atomic<T>& field, T value) {
  // The lambdas live in a static table and outlast this call, so the field must have static
  // storage duration; the reset value is copied into the lambda. Callers spell out T where a
  // literal such as 0 or nullptr would deduce another type than the atomic's.
  return {name, [&field] { return lf_show(field.load()); }, [&field, value] { field.store(value); }};
}

template <typename T>
RunStateRow lf_survivor(std::string_view name, const std::atomic<T>& field) {
  // Takes the field as const, so a survivor row has no way to change it.
  return {name, [&field] { return lf_show(field.load()); }, nullptr, true};
}

RunStateRow lf_shownBySubsystem(std::string_view name, std::function<std::string()> show) {
  return {name, std::move(show), nullptr};
}

RunStateRow lf_displayText(std::string_view name, std::string MainWindow::*field, bool survives = false) {
  // Returns a copy made under the lock, so the text can be used after the mutex is released.
  auto show = [field] {
    std::lock_guard lock(g_mainWindow.displayMutex);
    return g_mainWindow.*field;
  };
  if (survives) return {name, show, nullptr, true};
  // No band is passed, so clearing a text triggers no repaint of its own; lf_resetRunState
  // invalidates the bands once after all rows.
  return {name, show, [field] { gf_setDisplayText(field, std::string(), nullptr); }};
}

// The status line's texts and age mark change together under their own mutex.
RunStateRow lf_statusField(std::string_view name, std::string MainWindow::*field) {
  return {name,
          [field] {
            // statusMutex, not displayMutex: these two texts are not among those gf_setDisplayText
            // may write.
            std::lock_guard lock(g_mainWindow.statusMutex);
            return g_mainWindow.*field;
          },
          [field] {
            std::lock_guard lock(g_mainWindow.statusMutex);
            (g_mainWindow.*field).clear();
          }};
}

const std::vector<RunStateRow>& lf_runStateRows() {
  // Built once on first use and then kept for the life of the process. The rows hold references
  // and accessors, not values, so the same table serves each later run.
  static const std::vector<RunStateRow> rows = [] {
    MainWindow& w = g_mainWindow;
    constexpr ReaderIndicator off = ReaderIndicator::Off;
    return std::vector<RunStateRow>{
        // Readers, SimConnect and engine: reset by their own subsystems.
        lf_shownBySubsystem("trafficReader.latestTimestamp", [] { return lf_show(g_trafficReader.latestTimestamp.load()); }),
        lf_shownBySubsystem("trafficReader.seenCallsigns", [] { return lf_show(g_trafficReader.seenCallsigns().size()); }),
        lf_shownBySubsystem("trafficReader.stop", [] { return lf_show(g_trafficReader.stop.load()); }),
        lf_shownBySubsystem("qnhReader.lastQnh", [] { return lf_show(g_qnhReader.lastQnh.load()); }),
        lf_shownBySubsystem("qnhReader.stop", [] { return lf_show(g_qnhReader.stop.load()); }),
        lf_shownBySubsystem("qnhReader.count", [] { return lf_show(g_qnhReader.count.load()); }),
        lf_shownBySubsystem("qnhReader.seenCount", [] { return lf_show(g_qnhReader.seenCount.load()); }),
        lf_shownBySubsystem("g_trafficIndicatorLatched", [] { return lf_show(g_trafficIndicatorLatched.load()); }),
        lf_shownBySubsystem("g_qnhIndicatorLatched", [] { return lf_show(g_qnhIndicatorLatched.load()); }),
        lf_shownBySubsystem("g_userOnGroundKnown", [] { return lf_show(g_userOnGroundKnown.load()); }),
        lf_shownBySubsystem("g_pendingCreations", [] { return lf_show(g_pendingCreations.size()); }),
        lf_shownBySubsystem("g_newObjectIds", [] { return lf_show(g_newObjectIds.size()); }),
        lf_shownBySubsystem("g_flightRunning", [] { return lf_show(g_flightRunning.load()); }),
        lf_shownBySubsystem("g_simConnect", [] { return lf_show(g_simConnect.load()); }),
        lf_shownBySubsystem("g_userObjectId", [] { return lf_show(g_userObjectId.load()); }),
        lf_shownBySubsystem("g_simConnectDown", [] { return lf_show(g_simConnectDown.load()); }),
        lf_shownBySubsystem("g_positionBuffers",
                            [] {
                              const PositionBuffers& b = g_positionBuffers;
                              // Shows both buffer sizes and which one is being filled. "first"
                              // needs both pointers in their initial places, so two empty buffers
                              // after a reset give "0 0 fill first"; if either pointer differs,
                              // the text says "second".
                              return fmt::format("{} {} fill {}", b.buffers[0].size(), b.buffers[1].size(),
                                                 b.fill == &b.buffers[0] && b.send == &b.buffers[1] ? "first" : "second");
                            }),
        lf_shownBySubsystem("g_createQueue", [] { return lf_show(g_createQueue.size()); }),
        lf_shownBySubsystem("g_removeQueue", [] { return lf_show(g_removeQueue.size()); }),
        lf_shownBySubsystem("g_clientEventQueue", [] { return lf_show(g_clientEventQueue.size()); }),
        lf_shownBySubsystem("g_userTitle", [] { return g_userTitle; }),
        lf_shownBySubsystem("g_userState", [] { return lf_show(gf_userState().latitude); }),
        lf_shownBySubsystem("g_userAircraft", [] { return lf_show(gf_userAircraft().latitude); }),
        lf_shownBySubsystem("g_userHalfSpan", [] { return lf_show(g_userHalfSpan.load()); }),
        lf_shownBySubsystem("g_liveAcs", [] { return lf_show(g_liveAcs.size()); }),
        lf_shownBySubsystem("g_staticAcs", [] { return lf_show(g_staticAcs.size()); }),
        lf_shownBySubsystem("g_qnh", [] { return lf_show(g_qnh.load()); }),
        lf_shownBySubsystem("g_planFolderRefusalLogged", [] { return lf_show(g_planFolderRefusalLogged.load()); }),
        // The window's fields.
        lf_statusField("statusText", &MainWindow::statusText),
        lf_statusField("errorText", &MainWindow::errorText),
        lf_resetTo("statusClock", w.statusClock, 0),
        {"statusAgeMark",
         [] {
           // A plain integer guarded by the mutex, not an atomic, which is why this row is written
           // out instead of using lf_resetTo.
           std::lock_guard lock(g_mainWindow.statusMutex);
           return lf_show(g_mainWindow.statusAgeMark);
         },
         [] {
           std::lock_guard lock(g_mainWindow.statusMutex);
           g_mainWindow.statusAgeMark = 0;
         }},
        lf_displayText("qualityFactorText", &MainWindow::qualityFactorText),
        lf_displayText("userStand", &MainWindow::userStand),
        lf_displayText("parkAirportName", &MainWindow::parkAirportName),
        lf_displayText("parkAirportInfo", &MainWindow::parkAirportInfo),
        lf_displayText("userTitle", &MainWindow::userTitle),
        lf_displayText("rtEditionText", &MainWindow::rtEditionText),
        lf_displayText("simVersionText", &MainWindow::simVersionText),
        lf_resetTo("waitingForLink", w.waitingForLink, true),
        lf_resetTo("rtLinkUp", w.rtLinkUp, false),
        lf_resetTo("parkAirportOk", w.parkAirportOk, false),
        lf_resetTo("simConnected", w.simConnected, false),
        lf_resetTo("flightRunningShown", w.flightRunningShown, false),
        lf_resetTo("userModelKnown", w.userModelKnown, true),
        lf_resetTo("handmadeFlag", w.handmadeFlag, false),
        lf_resetTo("softPassUsed", w.softPassUsed, false),
        lf_resetTo("weekPassUsed", w.weekPassUsed, false),
        lf_resetTo("qnhShown", w.qnhShown, 0),
        lf_resetTo("maxPark", w.maxPark, 0),
        lf_resetTo("averageFitStatic", w.averageFitStatic, -1.0F),
        lf_resetTo("averageFitLive", w.averageFitLive, -1.0F),
        lf_resetTo("updateCount", w.updateCount, 0),
        lf_resetTo<std::uint64_t>("liveCount", w.liveCount, 0),
        lf_resetTo<std::uint64_t>("parkedLiveCount", w.parkedLiveCount, 0),
        lf_resetTo<std::uint64_t>("staticCount", w.staticCount, 0),
        lf_resetTo<std::uint64_t>("standCount", w.standCount, 0),
        lf_resetTo("trafficIndicator", w.trafficIndicator, off),
        lf_resetTo("qnhIndicator", w.qnhIndicator, off),
        lf_displayText("parkAirportText", &MainWindow::parkAirportText, true),
        lf_displayText("csOidAnswer", &MainWindow::csOidAnswer, true),
        // Run flags.
        lf_resetTo("g_windowClosed", g_windowClosed, false),
        lf_resetTo("g_stopRequested", g_stopRequested, false),
        lf_resetTo("g_exitReason", g_exitReason, ExitReason::NotYetSet),
        lf_resetTo<HWND>("g_wndProcHwnd", g_wndProcHwnd, nullptr),
        lf_resetTo("g_newSimSecond", g_newSimSecond, false),
        lf_resetTo("g_flightStopNoted", g_flightStopNoted, false),
        lf_resetTo("g_rtProfessional", g_rtProfessional, false),
        // Main-loop and command state.
        lf_resetTo("g_staticUpdateAnnounced", g_staticUpdateAnnounced, false),
        lf_resetTo("g_simSeconds", g_simSeconds, 0),
        lf_resetTo<std::uint64_t>("g_droppedTickCount", g_droppedTickCount, 0),
        lf_resetTo("g_staticUpdatePhase", g_staticUpdatePhase, false),
        lf_resetTo("g_blockRequest", g_blockRequest, false),
        lf_resetTo("g_waitingForRealTraffic", g_waitingForRealTraffic, true),
        lf_resetTo("g_csOidAwaiting", g_csOidAwaiting, false),
        // Left alone: they outlive a run.
        lf_survivor("g_restartCountdown", g_restartCountdown),
        lf_survivor("g_restartPending", g_restartPending),
        lf_survivor("g_dbaseRead", g_dbaseRead),
        {"g_exitCode", [] { return lf_show(g_exitCode); }, nullptr, true},
        {"g_productionMode", [] { return lf_show(g_productionMode); }, nullptr, true},
        lf_survivor("trafficReader.count", g_trafficReader.count),
    };
  }();
  return rows;
}

}  // namespace

std::vector<RunStateValue> lf_runStateDump() {
  std::vector<RunStateValue> dump;
  // Each row takes its own lock or atomic load, so a dump made while other threads write is not
  // one consistent snapshot. The names are views of string literals and stay valid.
  for (const RunStateRow& row : lf_runStateRows()) dump.push_back({row.name, row.show(), row.survives});
  return dump;
}

void lf_resetRunState() {
  // The subsystem resets come first because their fields have rows without a reset function; the
  // loop below would pass over them. A new field needs either a reset in its row or one in its
  // subsystem.
  gf_resetReaders();
  gf_resetSimLinkState();  // also the user's on-ground mark, title and half span
  gf_resetTraffic();
  for (const RunStateRow& row : lf_runStateRows()) {
    // One of these rows clears g_stopRequested, which makes the next gf_requestStop a first
    // stopper again.
    if (row.reset) row.reset();
  }
  // Without a repaint the bands would show the last run's counts and texts until something else changed.
  if (const HWND window = g_mainWindow.hWnd.load()) {
    // The title and controls bands are not in this list. InvalidateRect only marks the areas; the
    // painting happens later on the window's own thread.
    for (const RECT* band : {&g_statusBandRect, &g_airportBandRect, &g_statusLineRect})
      InvalidateRect(window, band, TRUE);
  }
}

std::mutex g_trafficRunningMutex;
// Not atomic on purpose of its guard: reading it without g_trafficRunningMutex would be a data
// race.
bool g_trafficRunning = false;
std::atomic<bool> g_waitingForRealTraffic{true};
std::atomic<bool> g_realTrafficOnThisPc{false};

namespace {
constexpr std::int32_t kReaderErrorCountdownSeconds = 15;
}  // namespace

// If the run is already stopping, the error is still shown and logged, but gf_requestStop keeps
// the earlier reason and countdown.
void gf_readerStopped(std::string_view readerName, const std::string& errorText) {
  gf_setStatus(fmt::format("The {} has stopped with error: {}", readerName, errorText), true);
  gf_flushLog();  // the lost link reaches the disk now, not after the restart countdown
  gf_requestStop(ExitReason::ReaderError, kReaderErrorCountdownSeconds);
}

std::atomic<bool> g_flightRunning{false};
std::atomic<bool> g_newSimSecond{false};

namespace {
constexpr std::int32_t kSwitchCountdownSeconds = 3;
}  // namespace

void gf_simulatorGone(bool otherGenerationRunning) {
  // Losing the simulator while the run is already ending must not change the saved simulator
  // choice or start a version switch.
  if (g_stopRequested.load()) return;
  if (!otherGenerationRunning) {
    gf_logLineFlush(fmt::format("{} Flight Simulator no longer connected, {} will stop ...", gf_nowHms(), "Tarvelon"));
    gf_requestStop(ExitReason::SimWasClosed, 0);
    return;
  }
  // Picks the generation that is not the current one: a 2020 run stores "MSFS 2024". This has to
  // happen before gf_switchSimulatorVersion, which does not touch SIM_CHOICE itself.
  SIM_CHOICE.setValue(g_isMsfs2020.load() ? "MSFS 2024" : "MSFS 2020");
  SIM_CHOICE.save();
  SIM_CHOICE.selectValue();
  gf_switchSimulatorVersion();
}

void gf_switchSimulatorVersion() {
  // The throwing form: only a missing file is fine.
  std::filesystem::remove(g_pathLiveriesScanned.path());
  // Reached only if the removal above did not throw, so the store is not marked stale while the
  // old scan file remains.
  gf_requestLiveryIndexReset();
  for (CheckBoxParam* scan : {&SCAN_AIRPORTS, &SCAN_LIVERIES}) {
    // Saved as well as set, so the start-up of the next run finds both scans requested; the check
    // boxes are updated to match.
    scan->setValue(true);
    scan->save();
    scan->showCheck();
  }
  gf_setStatus(fmt::format("Switching MSFS version in {}", "Tarvelon"), true);
  // Changes only the value in memory and on screen, without saving. lf_checkPrerequisites fills it
  // again from the install path setting of the next run.
  ALL_INSTALL_PATH.setValue("");
  gf_showStringParameter(ALL_INSTALL_PATH);
  // Still the generation of the run that ends.
  if (!g_isMsfs2020.load()) MYSIMADDON24_VERSION.setAndSave("");
  // Comes last, so the settings above are in place before another thread can see the stop and
  // begin the restart.
  gf_requestStop(ExitReason::NewSettings, kSwitchCountdownSeconds);
}

// Two is also what lf_scanWorkerCount returns when the number of hardware threads is unknown.
std::atomic<std::int32_t> g_workerCount{2};

namespace {
// The counter changes under this lock when it goes down, so a waiting scan cannot miss the change.
std::mutex& lf_scanSlotMutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& lf_scanSlotFreed() {
  static std::condition_variable cv;
  return cv;
}
}  // namespace

// Only waits and reserves nothing: the caller raises g_runningScanTasks itself afterwards. It does
// not look at g_stopRequested, so it returns only once enough started tasks have ended.
void gf_waitForScanSlot() {
  // With 4 workers, 3 running tasks let the caller go on and 4 make it wait. The lower bound of 1
  // keeps a worker count of 0 from blocking forever.
  const auto free = [] { return g_runningScanTasks.load() < std::max<std::int32_t>(g_workerCount.load(), 1); };
  std::unique_lock lock(lf_scanSlotMutex());
  // The second bound only guards against a counter lowered elsewhere without the wake-up.
  while (!lf_scanSlotFreed().wait_for(lock, std::chrono::seconds(1), free)) {
  }
}

void gf_scanTaskEnded() {
  {
    std::lock_guard lock(lf_scanSlotMutex());
    // Needs exactly one earlier increment per call; an extra call would push the signed counter
    // down and let more tasks run than allowed.
    g_runningScanTasks.fetch_sub(1);
  }
  // Called after the lock is released, so a woken scan does not immediately block on the mutex.
  // Each waiter tests the condition again before it goes on.
  lf_scanSlotFreed().notify_all();
}

}  // namespace qor
