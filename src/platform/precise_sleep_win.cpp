// Precise sleeps on a waitable timer per thread: Sleep and the threads library count whole milliseconds.
#include "platform/precise_sleep.h"

#include "platform/win32_headers.h"

namespace platform {

namespace {

// Values from the Windows documentation that older SDK headers lack.
// CreateWaitableTimerExW: a timer that expires to well under a millisecond (Windows 10, version 1803 on).
constexpr DWORD kHighResolutionTimer = 0x00000002;

// Without high-resolution timers a timer expires on the system timer's ticks: those are made 1 ms apart for
// the rest of the process.
void lf_raiseTimerResolution() {
  static const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
  (void)raised;
}

HANDLE lf_createTimer() {
  if (HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS)) return timer;
  lf_raiseTimerResolution();
  return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

// Closed when its thread ends; null when no timer could be made.
class ThreadTimer {
 public:
  ThreadTimer() : handle_(lf_createTimer()) {}
  ~ThreadTimer() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  // False when the timer failed: the caller sleeps otherwise.
  bool wait(std::chrono::nanoseconds duration) const {
    if (handle_ == nullptr) return false;
    // A negative due time is relative, in 100 ns units; rounded up so that the wait is never short.
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>((duration.count() + 99) / 100);
    if (!SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE)) return false;
    return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0;
  }

 private:
  HANDLE handle_;
};

}  // namespace

void sleepPrecisely(std::chrono::nanoseconds duration) {
  thread_local const ThreadTimer timer;
  const auto until = std::chrono::steady_clock::now() + duration;
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    if (timer.wait(until - now)) continue;
    // Sleep may end up to a tick early; whole milliseconds rounded up never make a zero sleep.
    lf_raiseTimerResolution();
    Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
  }
}

}  // namespace platform
