// Run flags and the stop request.
#include "shell/run_state.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/timeutil.h"
#include "livery/livery_index.h"
#include "shell/controls.h"
#include "shell/status_line.h"

namespace qor {

std::atomic<bool> g_stopRequested{false};
std::atomic<bool> g_windowClosed{false};
std::atomic<ExitReason> g_exitReason{ExitReason::NotYetSet};
std::atomic<std::int32_t> g_restartCountdown{0};
std::atomic<bool> g_isMsfs2020{true};

namespace {
constexpr std::array<std::string_view, 9> kExitReasonNames = {
    "NOT YET SET",      "SIM WAS CLOSED", "NEW FLIGHT",   "NEW SETTINGS", "USER CLOSED SIM",
    "SIMCONNECT ERROR", "READER ERROR",   "SYSTEM ERROR", "NEW VERSION"};

// Serialises stoppers so the winner's reason and countdown land before any thread reads the flag.
std::mutex& lf_stopMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::string_view gf_exitReasonName(ExitReason reason) {
  const auto i = static_cast<std::int32_t>(reason);
  return (i >= 0 && i < static_cast<std::int32_t>(kExitReasonNames.size())) ? kExitReasonNames[i] : "UNKNOWN";
}

void gf_requestStop(ExitReason reason, std::int32_t countdownSeconds) {
  std::lock_guard lock(lf_stopMutex());
  if (g_stopRequested.load()) return;
  g_exitReason.store(reason);
  g_restartCountdown.store(countdownSeconds);
  g_stopRequested.store(true);
}

std::mutex g_trafficRunningMutex;
bool g_trafficRunning = false;
std::atomic<bool> g_waitingForRealTraffic{true};
std::atomic<bool> g_realTrafficOnThisPc{false};

namespace {
constexpr std::int32_t kReaderErrorCountdownSeconds = 15;
}  // namespace

void gf_readerStopped(std::string_view readerName, const std::string& errorText) {
  gf_setStatus(fmt::format("The {} has stopped with error: {}", readerName, errorText), true);
  gf_requestStop(ExitReason::ReaderError, kReaderErrorCountdownSeconds);
}

std::atomic<bool> g_flightRunning{false};
std::atomic<bool> g_newSimSecond{false};

namespace {
constexpr std::int32_t kSwitchCountdownSeconds = 3;
}  // namespace

void gf_simulatorGone(bool otherGenerationRunning) {
  if (g_stopRequested.load()) return;
  if (!otherGenerationRunning) {
    gf_logLine(fmt::format("{} Flight Simulator no longer connected, {} will stop ...", gf_nowHms(), "Tarvelon"));
    gf_requestStop(ExitReason::SimWasClosed, 0);
    return;
  }
  SIM_CHOICE.setValue(g_isMsfs2020.load() ? "MSFS 2024" : "MSFS 2020");
  SIM_CHOICE.save();
  SIM_CHOICE.selectValue();
  gf_switchSimulatorVersion();
}

void gf_switchSimulatorVersion() {
  // The throwing form: only a missing file is fine.
  std::filesystem::remove(g_pathLiveriesScanned.path());
  gf_requestLiveryIndexReset();
  for (CheckBoxParam* scan : {&SCAN_AIRPORTS, &SCAN_LIVERIES}) {
    scan->setValue(true);
    scan->save();
    scan->showCheck();
  }
  gf_setStatus(fmt::format("Switching MSFS version in {}", "Tarvelon"), true);
  ALL_INSTALL_PATH.setValue("");
  gf_showStringParameter(ALL_INSTALL_PATH);
  // Still the generation of the run that ends.
  if (!g_isMsfs2020.load()) MYSIMADDON24_VERSION.setAndSave("");
  gf_requestStop(ExitReason::NewSettings, kSwitchCountdownSeconds);
}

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

void gf_waitForScanSlot() {
  const auto free = [] { return g_runningScanTasks.load() < std::max<std::int32_t>(g_workerCount.load(), 1); };
  std::unique_lock lock(lf_scanSlotMutex());
  // The second bound only guards against a counter lowered elsewhere without the wake-up.
  while (!lf_scanSlotFreed().wait_for(lock, std::chrono::seconds(1), free)) {
  }
}

void gf_scanTaskEnded() {
  {
    std::lock_guard lock(lf_scanSlotMutex());
    g_runningScanTasks.fetch_sub(1);
  }
  lf_scanSlotFreed().notify_all();
}

}  // namespace qor
