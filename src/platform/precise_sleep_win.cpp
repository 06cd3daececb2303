// Precise sleeps on a waitable timer per thread: Sleep and the threads library count whole milliseconds.
#include "platform/precise_sleep.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "platform/win32_headers.h"

namespace platform {

namespace {

// Values from the Windows documentation that older SDK headers lack.
// CreateWaitableTimerExW: a timer that expires to well under a millisecond (Windows 10, version 1803 on).
constexpr DWORD kHighResolutionTimer = 0x00000002;
// SetProcessInformation with ProcessPowerThrottling and a PROCESS_POWER_THROTTLING_STATE (Windows 8 on; the
// flag counts from Windows 11). Control of the flag with the flag's state clear makes the system always honour
// the process's timer resolution.
constexpr int kProcessPowerThrottling = 4;
constexpr ULONG kPowerThrottlingCurrentVersion = 1;
constexpr ULONG kPowerThrottlingIgnoreTimerResolution = 0x4;
struct PowerThrottlingState {
  ULONG Version;
  ULONG ControlMask;
  ULONG StateMask;
};
static_assert(sizeof(PowerThrottlingState) == 12);
using SetProcessInformationFunction = BOOL(WINAPI*)(HANDLE process, int informationClass, LPVOID information,
                                                    DWORD size);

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
class TimerHandle {
 public:
  TimerHandle() : handle_(lf_createTimer()) {}
  ~TimerHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  TimerHandle(const TimerHandle&) = delete;
  TimerHandle& operator=(const TimerHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A relative due time for SetWaitableTimer: negative, in 100 ns units, rounded up so that the wait is never
// short.
LARGE_INTEGER lf_dueIn(std::chrono::nanoseconds duration) {
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>((duration.count() + 99) / 100);
  return due;
}

class ThreadTimer {
 public:
  // False when the timer failed: the caller sleeps otherwise.
  bool wait(std::chrono::nanoseconds duration) const {
    const HANDLE handle = timer_.get();
    if (handle == nullptr) return false;
    const LARGE_INTEGER due = lf_dueIn(duration);
    if (!SetWaitableTimer(handle, &due, 0, nullptr, nullptr, FALSE)) return false;
    return WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0;
  }

 private:
  TimerHandle timer_;
};

using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> g_gridTimerSets{0};

// A periodic timer for waits a period apart: each wait is then one call to the system where a timer set for
// each wait takes two, and under wine each call is a round trip to its server.
class GridTimer {
 public:
  // False when the wait did not end at until: the caller sleeps the rest otherwise.
  bool wait(Clock::time_point until, std::chrono::milliseconds period) {
    if (timer_.get() == nullptr) return false;
    if (!onGrid(until, period) && !set(until, period)) return false;
    // An expiry that came while the thread was busy is kept (one at most; setting the timer again need not
    // clear it): the wait after it is the one due.
    for (int expiry = 0; expiry < 2; ++expiry) {
      if (WaitForSingleObject(timer_.get(), INFINITE) != WAIT_OBJECT_0) break;
      if (Clock::now() >= until - kGridSlack) return true;
    }
    // Off the grid: set again at the next wait, and quiet meanwhile.
    CancelWaitableTimer(timer_.get());
    set_ = false;
    return false;
  }

 private:
  bool onGrid(Clock::time_point until, std::chrono::milliseconds period) const {
    if (!set_ || period != period_) return false;
    const auto offset = (until - phase_) % period;
    const auto distance = offset < offset.zero() ? -offset : offset;
    return distance <= kGridSlack || period - distance <= kGridSlack;
  }

  bool set(Clock::time_point until, std::chrono::milliseconds period) {
    const auto left = std::max(until - Clock::now(), Clock::duration(1));
    const LARGE_INTEGER due = lf_dueIn(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    set_ = SetWaitableTimer(timer_.get(), &due, static_cast<LONG>(period.count()), nullptr, nullptr, FALSE) != FALSE;
    if (!set_) return false;
    g_gridTimerSets.fetch_add(1, std::memory_order_relaxed);
    phase_ = until;
    period_ = period;
    return true;
  }

  TimerHandle timer_;
  bool set_ = false;
  Clock::time_point phase_{};
  std::chrono::milliseconds period_{};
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

void sleepOnGrid(std::chrono::nanoseconds duration, std::chrono::nanoseconds period) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  const auto until = Clock::now() + duration;
  // A timer's period is whole milliseconds.
  const auto wholeMs = std::chrono::round<std::chrono::milliseconds>(period);
  if (wholeMs.count() >= 1 && wholeMs.count() <= LONG_MAX &&
      std::chrono::abs(period - wholeMs) < std::chrono::microseconds(1)) {
    thread_local GridTimer timer;
    if (timer.wait(until, wholeMs)) return;
  }
  sleepPrecisely(until - Clock::now());
}

std::uint64_t gridTimerSets() { return g_gridTimerSets.load(); }

TimerResolutionRequest keepTimerResolutionWhenHidden() {
  PowerThrottlingState state{kPowerThrottlingCurrentVersion, kPowerThrottlingIgnoreTimerResolution, 0};
  TimerResolutionRequest request;
  request.version = state.Version;
  request.controlMask = state.ControlMask;
  request.stateMask = state.StateMask;
  // Looked up, so that the program still starts on systems without it.
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return request;
  void* const proc = reinterpret_cast<void*>(GetProcAddress(kernel, "SetProcessInformation"));
  if (proc == nullptr) return request;
  request.made = true;
  const auto setInformation = reinterpret_cast<SetProcessInformationFunction>(proc);
  request.accepted = setInformation(GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof state) != FALSE;
  if (!request.accepted) request.error = GetLastError();
  return request;
}

}  // namespace platform
