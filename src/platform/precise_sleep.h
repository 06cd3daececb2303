// Sleeps that keep to a fraction of a millisecond without spinning, and the process setting that keeps the
// system timer fine while the program's window is hidden.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Returns once at least the duration has passed on the steady clock, asleep in the meantime; at once for zero
// or less. Windows' own sleeps take whole milliseconds, and the threads library cuts shorter ones to none.
void sleepPrecisely(std::chrono::nanoseconds duration);

// The same for a thread whose waits end a period apart: on Windows one periodic timer then serves them all
// instead of a timer set for each wait. May return up to kGridSlack early.
void sleepOnGrid(std::chrono::nanoseconds duration, std::chrono::nanoseconds period);
inline constexpr std::chrono::nanoseconds kGridSlack = std::chrono::microseconds(100);

// The times a grid timer was set, in any thread; for tests.
std::uint64_t gridTimerSets();
// The system timers the sleeps of all threads hold open now; for tests.
std::int64_t sleepTimersOpen();

// The request that the system go on honouring the process's timer resolution while its window is minimised
// or covered, as it was made.
struct TimerResolutionRequest {
  bool made = false;        // the system offers the call
  bool accepted = false;    // and it took the request
  std::uint32_t error = 0;  // why it refused (GetLastError)
  std::uint32_t version = 0;
  std::uint32_t controlMask = 0;
  std::uint32_t stateMask = 0;
};

// Once at start-up. Only Windows throttles the timer of a hidden window: elsewhere nothing is made.
TimerResolutionRequest keepTimerResolutionWhenHidden();

}  // namespace platform
