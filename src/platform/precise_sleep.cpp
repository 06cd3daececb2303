// Precise sleeps through the C library, whose sleeps already keep to the nanosecond clock.
#include "platform/precise_sleep.h"

#include <thread>

namespace platform {

void sleepPrecisely(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + duration);
}

TimerResolutionRequest keepTimerResolutionWhenHidden() { return {}; }

}  // namespace platform
