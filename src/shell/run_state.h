// Run flags, exit reasons and the stop request shared by every thread of a run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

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
// published before the flag, so a thread that sees the stop also sees why.
void gf_requestStop(ExitReason reason, std::int32_t countdownSeconds);

}  // namespace qor
