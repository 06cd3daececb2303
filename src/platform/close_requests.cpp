// SIGINT, SIGTERM and SIGHUP as the window's close button, taken by one watcher thread.
#include "platform/close_requests.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <thread>

#include "platform/user_api.h"

namespace platform {

namespace {

sigset_t lf_closeSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

void lf_watch(const std::atomic<bool>& done, CloseTarget target) {
  const sigset_t set = lf_closeSignals();
  const timespec slice{0, 100'000'000};
  bool pending = false;
  while (!done.load()) {
    if (sigtimedwait(&set, nullptr, &slice) > 0) pending = true;
    if (!pending) continue;
    if (const HWND window = target()) pending = PostMessageW(window, WM_CLOSE, 0, 0) == FALSE;
  }
}

}  // namespace

// The signals are blocked in every thread (threads inherit the mask), so only sigtimedwait takes them.
void holdCloseRequests() {
  const sigset_t set = lf_closeSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

struct CloseRequestWatcher::State {
  std::atomic<bool> done{false};
  std::thread thread;
};

CloseRequestWatcher::CloseRequestWatcher(CloseTarget target) : target_(target) {}
CloseRequestWatcher::~CloseRequestWatcher() { stop(); }

void CloseRequestWatcher::start() {
  state_ = std::make_unique<State>();
  state_->thread = std::thread([state = state_.get(), target = target_] { lf_watch(state->done, target); });
}

void CloseRequestWatcher::stop() {
  if (!state_) return;
  state_->done.store(true);
  if (state_->thread.joinable()) state_->thread.join();
  state_.reset();
}

}  // namespace platform
