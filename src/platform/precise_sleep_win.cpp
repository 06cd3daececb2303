// Precise sleeps on a waitable timer per thread, which may expire early: Sleep and the threads library count whole
// milliseconds.
#include "platform/precise_sleep.h"

#include <atomic>
#include <climits>
#include <memory>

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

// A relative due time for SetWaitableTimer: negative, in 100 ns units, rounded up so that the wait is never
// short.
LARGE_INTEGER lf_dueIn(std::chrono::nanoseconds duration) {
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>((duration.count() + 99) / 100);
  return due;
}

std::atomic<std::uint64_t> g_gridTimerSets{0};
std::atomic<std::int64_t> g_timersOpen{0};

// A waitable timer made at its first setting: null when none could be made.
class WaitableTimer final : public SleepTimer {
 public:
  WaitableTimer() = default;
  ~WaitableTimer() override {
    if (handle_ != nullptr && CloseHandle(handle_)) g_timersOpen.fetch_sub(1, std::memory_order_relaxed);
  }
  WaitableTimer(const WaitableTimer&) = delete;
  WaitableTimer& operator=(const WaitableTimer&) = delete;

  bool set(std::chrono::nanoseconds due, std::chrono::milliseconds period) override {
    if (handle() == nullptr || period.count() > LONG_MAX) return false;
    const LARGE_INTEGER dueTime = lf_dueIn(due);
    if (!SetWaitableTimer(handle_, &dueTime, static_cast<LONG>(period.count()), nullptr, nullptr, FALSE))
      return false;
    if (period.count() > 0) g_gridTimerSets.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  bool wait() override { return handle_ != nullptr && WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0; }
  void cancel() override {
    if (handle_ != nullptr) CancelWaitableTimer(handle_);
  }

 private:
  HANDLE handle() {
    if (made_) return handle_;
    made_ = true;
    handle_ = lf_createTimer();
    if (handle_ != nullptr) g_timersOpen.fetch_add(1, std::memory_order_relaxed);
    return handle_;
  }

  HANDLE handle_ = nullptr;
  bool made_ = false;
};

// One thread's timers. They are not thread_local objects: mingw's runtime can run the destructor of one after
// its thread's storage is freed. The fiber-local slot's callback is given them when the thread ends.
struct ThreadTimers {
  WaitableTimer precise;
  WaitableTimer grid;
  GridWaits gridWaits{grid};
};

void NTAPI lf_closeThreadTimers(void* timers) { delete static_cast<ThreadTimers*>(timers); }

// Null when the system has no slot left: the caller sleeps otherwise.
ThreadTimers* lf_threadTimers() {
  static const DWORD slot = FlsAlloc(&lf_closeThreadTimers);
  if (slot == FLS_OUT_OF_INDEXES) return nullptr;
  if (void* timers = FlsGetValue(slot)) return static_cast<ThreadTimers*>(timers);
  auto timers = std::make_unique<ThreadTimers>();
  if (!FlsSetValue(slot, timers.get())) return nullptr;
  return timers.release();
}

}  // namespace

void sleepPrecisely(std::chrono::nanoseconds duration) {
  const auto until = SteadyClock::now() + duration;
  ThreadTimers* const timers = lf_threadTimers();
  if (timers != nullptr && sleepUntilOn(timers->precise, until)) return;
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
    if (ThreadTimers* const timers = lf_threadTimers()) {
      timers->gridWaits.sleepUntil(until, wholeMs, &sleepPrecisely);
      return;
    }
  }
  sleepPrecisely(until - SteadyClock::now());
}

std::uint64_t gridTimerSets() { return g_gridTimerSets.load(); }

std::int64_t sleepTimersOpen() { return g_timersOpen.load(); }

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
