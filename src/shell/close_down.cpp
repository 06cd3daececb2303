// The end of a run: close-down and the in-process restart.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/timeutil.h"
#include "foundation/util.h"
#include "livery/livery_match.h"
#include "platform/folder_entries.h"
#include "shell/app_main.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"
#include "shell/tick_stats.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/flight_plans.h"
#include "traffic/engine/livery_cache.h"
#include "traffic/engine/park_airports.h"
#include "traffic/engine/parking.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/udp_reader.h"

namespace qor {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kProgramName = "Tarvelon";
constexpr std::string_view kFlightPlanFolderName = "orig_dest";
constexpr auto kThreadEndGrace = 500ms;
constexpr auto kWindowClosedPoll = 500ms;
constexpr auto kNewFlightWait = 10s;
constexpr auto kCountdownStep = 1s;

bool lf_restarts(ExitReason reason) {
  return reason == ExitReason::NewSettings || reason == ExitReason::SimConnectError ||
         reason == ExitReason::ReaderError;
}

void lf_postToMainWindow(AppMessage message) {
  if (const HWND window = g_mainWindow.hWnd.load()) PostMessageW(window, message, 0, 0);
}

// Joins SimClient within the limit. One that does not end in time stays in g_simClientThread: the next connect
// phase hands it over with a bound of its own, and the end of the process bounds its last wait too.
void lf_joinSimClient() {
  if (g_simClientThread.joinFor(g_simClientJoinLimit)) return;
  gf_logWarning(fmt::format("SimClient did not end within {} ms", g_simClientJoinLimit.count()));
}

fs::path lf_normalised(const fs::path& p) {
  fs::path normal = p.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
  return normal;
}

// Only the settings folder's own "orig_dest" is ever removed: a path that leads elsewhere is left alone,
// and a link in its place goes as a link, never with what it points to.
void lf_removeFlightPlanFolder() {
  if (g_flightPlanFolder.empty()) return;
  const fs::path own = lf_normalised(gf_settingsFolder() / gf_utf8ToPath(kFlightPlanFolderName));
  if (lf_normalised(g_flightPlanFolder) != own) {
    gf_logLine(fmt::format("gf_removeFlightPlanFolder: {} is not the flight-plan folder {}, left in place",
                           gf_pathToUtf8(g_flightPlanFolder), gf_pathToUtf8(own)));
    return;
  }
  std::error_code ec;
  platform::removeTree(own, ec);
  if (ec) gf_logLine(fmt::format("gf_removeFlightPlanFolder: {}", gf_errorText(ec)));
}

void lf_emptyAndSave(StringParam& param) {
  param.setValue(std::string());
  param.save();
}

void lf_switchOffAndSave(BoolParam& param) {
  param.setValue(false);
  param.save();
}

void lf_prepareRestart(ExitReason reason) {
  g_restartPending.store(true);
  {
    std::lock_guard lock(g_mainWindow.statusMutex);
    g_mainWindow.errorText.clear();
  }
  gf_clearStatus();
  gf_setStatus("Prepare for a restart ...", true);
  // After a failed link the next run must not spend its start on scans again.
  if (reason != ExitReason::NewSettings) {
    lf_switchOffAndSave(SCAN_LIVERIES);
    lf_switchOffAndSave(SCAN_AIRPORTS);
  }
  lf_restartCountdown();
  lf_resetRunState();
  lf_postToMainWindow(StartRun);
}

void lf_endProgram(ExitReason reason) {
  g_restartPending.store(false);
  if (reason == ExitReason::NewFlight) {
    gf_setStatus(
        fmt::format("New flight detected, {} will close, please restart manually ...", kProgramName), true);
    gf_sleepScaled(kNewFlightWait);
  }
  lf_postToMainWindow(EndRun);
}

void lf_closeDownSteps() {
  gf_logLine(fmt::format("Exiting: {}", gf_exitReasonName(g_exitReason.load())));
  if (const std::uint64_t dropped = gf_droppedTicks(); dropped != 0)
    gf_logLine(fmt::format("Main loop dropped {} tick{}", dropped, gf_pluralS(dropped)));
  gf_tickStatsWrite();
  {
    std::lock_guard lock(g_trafficRunningMutex);
    g_trafficRunning = false;
  }
  g_simClientThread.requestStop();
  gf_stopReaders();
  gf_sleepScaled(kThreadEndGrace);
  // No thread of the run may touch what the steps below take apart.
  gf_joinReaders();
  lf_joinSimClient();
  gf_closeRealTrafficLink();

  if (g_exitReason.load() == ExitReason::SystemError) {
    // The error line stays readable until the user closes the window, or until the user's answer to it asks for
    // a restart (a path typed after error 150): waiting for a close then would turn that close into the restart.
    while (!g_windowClosed.load() && g_exitReason.load() == ExitReason::SystemError)
      gf_sleepScaled(kWindowClosedPoll);
    if (g_windowClosed.load()) gf_setStatus(fmt::format("User closed {}", kProgramName), true);
  }

  // A stand SimClient posted before it ended belongs to the park airport that is left now.
  gf_serveUserStandRequest();
  if (!g_parkAirport.icao.empty()) gf_leaveParkAirport();
  g_liveryByHexid.clear();
  lf_removeFlightPlanFolder();
  lf_emptyAndSave(DESTINATION);
  lf_emptyAndSave(BLOCK_CALLSIGN);
  g_ghostCallsigns.clear();
  gf_logLiveryMatchSummary();
  gf_logNoMatchList();

  // Read again: a stopper may have changed the reason while step 7 waited.
  const ExitReason reason = g_exitReason.load();
  if (lf_restarts(reason))
    lf_prepareRestart(reason);
  else
    lf_endProgram(reason);
}

// The window's close only sets flags, so without EndRun the program could never end.
void lf_closeDownFailed(std::string_view what) {
  gf_setStatus(fmt::format("{} exception {}", "lf_closingDown", what), true);
  g_exitCode = 1;
  lf_postToMainWindow(EndRun);
}

}  // namespace

void lf_closingDown() {
  try {
    lf_closeDownSteps();
  } catch (const std::exception& e) {
    lf_closeDownFailed(gf_errorText(e));
  } catch (...) {
    lf_closeDownFailed("Unknown exception");
  }
  LogBlock log;
  if (log.isOpen()) log.flush();
}

void lf_restartCountdown() {
  const std::int32_t seconds = g_restartCountdown.load();
  if (seconds < 1) return;
  gf_logLine(fmt::format("Restarting after {} seconds", seconds));
  gf_logLine(std::string(48, '-'));
  for (std::int32_t s = seconds; s >= 1; --s) {
    const SteadyTime setAt = gf_steadyNow();
    gf_setStatus(fmt::format("Restarting after {} second{}", s, gf_pluralS(s)), false);
    gf_sleepScaled(setAt + kCountdownStep - gf_steadyNow());
  }
  LogBlock log;
  if (log.isOpen()) log.line("Restart countdown finished");
}

}  // namespace qor
