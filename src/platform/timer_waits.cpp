// Waits on a system timer that may expire early.
#include "platform/timer_waits.h"

#include <algorithm>

#include "platform/precise_sleep.h"

namespace platform {

bool sleepUntilOn(SleepTimer& timer, SteadyClock::time_point until) {
  for (auto now = SteadyClock::now(); now < until; now = SteadyClock::now())
    if (!timer.set(until - now, std::chrono::milliseconds(0)) || !timer.wait()) return false;
  return true;
}

void GridWaits::sleepUntil(SteadyClock::time_point until, std::chrono::milliseconds period, RestSleep sleepRest) {
  if (wait(until, period)) return;
  sleepRest(until - SteadyClock::now());
}

// True when the wait ended within the slack of until.
bool GridWaits::wait(SteadyClock::time_point until, std::chrono::milliseconds period) {
  if (!onGrid(until, period) && !set(until, period)) return false;
  for (int expiry = 0; expiry < 2; ++expiry) {
    if (!timer_.wait()) break;
    const auto left = until - SteadyClock::now();
    if (left <= kGridSlack) return true;
    // This close to the target the expiry is the target's own, come early: the next is a period on, and the
    // rest is slept otherwise. One further off came while the thread was busy: the next is the one due.
    if (left <= period / 2) return false;
  }
  // Off the grid: set again at the next wait, and quiet meanwhile.
  timer_.cancel();
  set_ = false;
  return false;
}

bool GridWaits::onGrid(SteadyClock::time_point until, std::chrono::milliseconds period) const {
  if (!set_ || period != period_) return false;
  const auto offset = (until - phase_) % period;
  const auto distance = offset < offset.zero() ? -offset : offset;
  return distance <= kGridSlack || period - distance <= kGridSlack;
}

bool GridWaits::set(SteadyClock::time_point until, std::chrono::milliseconds period) {
  const auto left = std::max(until - SteadyClock::now(), SteadyClock::duration(1));
  set_ = timer_.set(std::chrono::duration_cast<std::chrono::nanoseconds>(left), period);
  if (!set_) return false;
  phase_ = until;
  period_ = period;
  return true;
}

}  // namespace platform
