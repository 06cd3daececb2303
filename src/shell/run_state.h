// Run flags, exit reasons and the stop request shared by every thread of a run.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

enum class ExitReason : std::int32_t {
  NotYetSet = 0,
  SimWasClosed = 1,
  NewFlight = 2,
  NewSettings = 3,
  UserClosedSim = 4,
  SimConnectError = 5,
  ReaderError = 6,
  SystemError = 7,
  NewVersion = 8,
};

// "NOT YET SET", "SIM WAS CLOSED" ...; "UNKNOWN" outside the table.
std::string_view gf_exitReasonName(ExitReason reason);

extern std::atomic<bool> g_stopRequested;
extern std::atomic<bool> g_windowClosed;
extern std::atomic<ExitReason> g_exitReason;
extern std::atomic<std::int32_t> g_restartCountdown;
extern std::atomic<bool> g_isMsfs2020;

// The first stopper of a run wins: only it sets the reason and the countdown, and both are
// published before the flag, so a thread that sees the stop also sees why. One exception: "NEW SETTINGS" replaces
// "SYSTEM ERROR" (reason and countdown) while the window is open, as the user's remedy for the error restarts the run.
void gf_requestStop(ExitReason reason, std::int32_t countdownSeconds);

// The close sequence of the window's close button, the production exit and an aborted start-up: the reason
// becomes "USER CLOSED SIM" only while none is set (an earlier reason, such as a reader error, keeps its countdown
// and its restart), the program closes for good, the RealTraffic link is closed and the run stops.
void gf_requestClose();

// The run that is starting follows a restart; close-down sets and clears it, the reset leaves it.
extern std::atomic<bool> g_restartPending;
// "Flight not running" has been logged; "Flight resumed" clears it.
extern std::atomic<bool> g_flightStopNoted;
// The reference database was read in this process; never cleared.
extern std::atomic<bool> g_dbaseRead;

// One row of the run state as lf_runStateDump shows it; survivors keep their value across lf_resetRunState.
struct RunStateValue {
  std::string_view name;
  std::string value;
  bool survives = false;
};
// Every field the run-state reset touches or deliberately leaves alone, in reset order.
std::vector<RunStateValue> lf_runStateDump();
// Returns all run state to its initial values before a restart. Start-up worker only, while no other thread of
// the run is active.
void lf_resetRunState();

// A UDP reader thread ended with an error: the status text "The {name} has stopped with error: {text}" (logged),
// then the stop with "READER ERROR" and a 15 s countdown.
void gf_readerStopped(std::string_view readerName, const std::string& errorText);

// The simulation runs (not paused, not in the menus); SimClient sets and clears it.
extern std::atomic<bool> g_flightRunning;
// The simulator clock entered a new second; SimClient sets it, the main loop takes it.
extern std::atomic<bool> g_newSimSecond;

// SimClient lost the simulator. Nothing once a stop is requested. With the other generation running, SIM_CHOICE
// switches to it (saved, selected) and gf_switchSimulatorVersion restarts the run; otherwise the run stops with
// "SIM WAS CLOSED". Throws what gf_switchSimulatorVersion throws.
void gf_simulatorGone(bool otherGenerationRunning);
// Prepares a run on the other generation: LiveriesScanned.xml removed (a failure other than a missing file
// throws std::filesystem::filesystem_error and nothing else happens), the livery store marked stale, both scans
// on, the shown install path emptied, MYSIMADDON24_VERSION emptied when leaving 2024, and the stop with
// "NEW SETTINGS" and a 3 s countdown.
void gf_switchSimulatorVersion();

// Traffic intake: the Traffic Reader queues feed records only while g_trafficRunning is set. Both it and the
// feed queue are guarded by g_trafficRunningMutex.
extern std::mutex g_trafficRunningMutex;
extern bool g_trafficRunning;
// The RealTraffic link of this run is not connected yet.
extern std::atomic<bool> g_waitingForRealTraffic;
// RealTraffic is installed on this computer; set by the start-up, read by the links.
extern std::atomic<bool> g_realTrafficOnThisPc;

// Scan tasks of the livery and the airport scan. g_workerCount: how many may run at once, set by the
// start-up sequence before the scans. g_runningScanTasks (stored with the livery catalogue's tables):
// how many run now; a scan raises it before it starts a task and every task ends with gf_scanTaskEnded.
extern std::atomic<std::int32_t> g_workerCount;
extern std::atomic<std::int32_t> g_runningScanTasks;
// Blocks, without spinning, until fewer than g_workerCount (at least 1) scan tasks run.
void gf_waitForScanSlot();
// Lowers g_runningScanTasks and wakes a scan waiting for a slot; also for a task that failed to start.
void gf_scanTaskEnded();

}  // namespace qor
