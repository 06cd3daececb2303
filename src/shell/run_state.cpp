// Run flags and the stop request.
#include "shell/run_state.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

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
