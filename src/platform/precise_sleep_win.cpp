// Precise sleeps on a waitable timer per thread, which may expire early: Sleep and the threads library count whole
// milliseconds.
#include "platform/precise_sleep.h"

#include <atomic>
#include <climits>

#include "platform/timer_waits.h"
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

std::atomic<std::uint64_t> g_gridTimerSets{0};

// One waitable timer per thread.
class WaitableTimer final : public SleepTimer {
 public:
  bool set(std::chrono::nanoseconds due, std::chrono::milliseconds period) override {
    if (timer_.get() == nullptr || period.count() > LONG_MAX) return false;
    const LARGE_INTEGER dueTime = lf_dueIn(due);
    if (!SetWaitableTimer(timer_.get(), &dueTime, static_cast<LONG>(period.count()), nullptr, nullptr, FALSE))
      return false;
    if (period.count() > 0) g_gridTimerSets.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  bool wait() override {
    return timer_.get() != nullptr && WaitForSingleObject(timer_.get(), INFINITE) == WAIT_OBJECT_0;
  }
  void cancel() override {
    if (timer_.get() != nullptr) CancelWaitableTimer(timer_.get());
  }

 private:
  TimerHandle timer_;
};

}  // namespace

void sleepPrecisely(std::chrono::nanoseconds duration) {
  thread_local WaitableTimer timer;
  const auto until = SteadyClock::now() + duration;
  if (sleepUntilOn(timer, until)) return;
  for (auto now = SteadyClock::now(); now < until; now = SteadyClock::now()) {
    // Sleep may end up to a tick early; whole milliseconds rounded up never make a zero sleep.
    lf_raiseTimerResolution();
    Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
  }
}

void sleepOnGrid(std::chrono::nanoseconds duration, std::chrono::nanoseconds period) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  const auto until = SteadyClock::now() + duration;
  // A timer's period is whole milliseconds.
  const auto wholeMs = std::chrono::round<std::chrono::milliseconds>(period);
  if (wholeMs.count() >= 1 && wholeMs.count() <= LONG_MAX &&
      std::chrono::abs(period - wholeMs) < std::chrono::microseconds(1)) {
    thread_local WaitableTimer timer;
    thread_local GridWaits grid(timer);
    grid.sleepUntil(until, wholeMs, &sleepPrecisely);
    return;
  }
  sleepPrecisely(until - SteadyClock::now());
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
