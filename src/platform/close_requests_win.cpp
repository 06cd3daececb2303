// Console control events (Ctrl-C, Ctrl-Break, the console's close button, logoff, shutdown) as the window's
// close button.
#include "platform/close_requests.h"

#include <atomic>
#include <thread>

#include "platform/user_api.h"

namespace platform {

namespace {

constexpr DWORD kPostRetryMs = 100;

// The handler runs on a thread the system starts; it only raises the event the watcher waits on.
std::atomic<HANDLE> g_requestEvent{nullptr};
std::atomic<HANDLE> g_stoppedEvent{nullptr};

BOOL WINAPI lf_consoleControl(DWORD type) {
  const HANDLE request = g_requestEvent.load();
  if (request == nullptr) return FALSE;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(request);
      return TRUE;
    // Logoff and shutdown come here only while the process has not loaded user32, never in the program
    // itself: its window takes the session's end through WM_ENDSESSION.
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: hold it until the window has closed, within the system's own
      // limit of a few seconds.
      SetEvent(request);
      if (const HANDLE stopped = g_stoppedEvent.load()) WaitForSingleObject(stopped, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct CloseRequestWatcher::State {
  HANDLE request = nullptr;
  HANDLE stopped = nullptr;
  std::atomic<bool> done{false};
  std::thread thread;
};

// Console events reach only the handler, so there is nothing to hold back from other threads.
void holdCloseRequests() {}

CloseRequestWatcher::CloseRequestWatcher(CloseTarget target) : target_(target) {}
CloseRequestWatcher::~CloseRequestWatcher() { stop(); }

void CloseRequestWatcher::start() {
  state_ = std::make_unique<State>();
  state_->request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  state_->stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state_->request == nullptr || state_->stopped == nullptr) return;
  g_stoppedEvent.store(state_->stopped);
  g_requestEvent.store(state_->request);
  // Without a console (a window program started from Explorer) the handler is never called: harmless.
  SetConsoleCtrlHandler(&lf_consoleControl, TRUE);
  state_->thread = std::thread([state = state_.get(), target = target_] {
    bool pending = false;
    while (!state->done.load()) {
      if (WaitForSingleObject(state->request, kPostRetryMs) == WAIT_OBJECT_0) pending = true;
      if (!pending) continue;
      if (const HWND window = target()) pending = PostMessageW(window, WM_CLOSE, 0, 0) == FALSE;
    }
  });
}

void CloseRequestWatcher::stop() {
  if (!state_) return;
  state_->done.store(true);
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->request != nullptr) {
    SetConsoleCtrlHandler(&lf_consoleControl, FALSE);
    g_requestEvent.store(nullptr);
    g_stoppedEvent.store(nullptr);
    SetEvent(state_->stopped);
    CloseHandle(state_->request);
  }
  // A handler still holding the process waits on this event: leave it open until the process ends.
  state_.reset();
}

}  // namespace platform
