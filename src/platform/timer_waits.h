// Waits on a system timer that may expire early: Windows says so of relative timers, and without
// high-resolution timers an expiry falls on the system timer's ticks. The Windows sleeps wait on their waitable
// timers through these; tests put a timer in that expires early on purpose.
#pragma once

#include <chrono>

namespace platform {

class SleepTimer {
 public:
  virtual ~SleepTimer() = default;
  // The first expiry after due, then one every period (none for zero). False when the timer was not set.
  virtual bool set(std::chrono::nanoseconds due, std::chrono::milliseconds period) = 0;
  // Until the next expiry; at once for one that came meanwhile (one at most is kept). False when it failed.
  virtual bool wait() = 0;
  virtual void cancel() = 0;
};

using SteadyClock = std::chrono::steady_clock;

// Sleeps until the target has passed, one expiry after another. False when the timer failed: the caller
// sleeps the rest otherwise.
bool sleepUntilOn(SleepTimer& timer, SteadyClock::time_point until);

// One thread's waits a period apart on a periodic timer: each is then one call to the system where a timer set
// for each wait takes two.
class GridWaits {
 public:
  using RestSleep = void (*)(std::chrono::nanoseconds);

  explicit GridWaits(SleepTimer& timer) : timer_(timer) {}

  // Returns at until, or up to kGridSlack (precise_sleep.h) before it. What an expiry left before the target,
  // or a failed timer, is slept with sleepRest.
  void sleepUntil(SteadyClock::time_point until, std::chrono::milliseconds period, RestSleep sleepRest);

 private:
  bool wait(SteadyClock::time_point until, std::chrono::milliseconds period);
  bool onGrid(SteadyClock::time_point until, std::chrono::milliseconds period) const;
  bool set(SteadyClock::time_point until, std::chrono::milliseconds period);

  SleepTimer& timer_;
  bool set_ = false;
  SteadyClock::time_point phase_{};
  std::chrono::milliseconds period_{};
};

}  // namespace platform
