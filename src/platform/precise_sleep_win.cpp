// Precise sleeps on a waitable timer per thread: Sleep and the threads library count whole milliseconds.
#include "platform/precise_sleep.h"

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
