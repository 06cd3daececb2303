// Precise sleeps through the C library, whose sleeps already keep to the nanosecond clock.
#include "platform/precise_sleep.h"

#include <thread>

namespace platform {

void sleepPrecisely(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + duration);
}

void sleepOnGrid(std::chrono::nanoseconds duration, std::chrono::nanoseconds /*period*/) {
  sleepPrecisely(duration);
}

std::uint64_t gridTimerSets() { return 0; }

std::int64_t sleepTimersOpen() { return 0; }

TimerResolutionRequest keepTimerResolutionWhenHidden() { return {}; }

}  // namespace platform
