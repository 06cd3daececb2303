#include "platform/stop_thread.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <system_error>

namespace platform {

namespace {

HANDLE lf_newEvent() {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEventW");
  return event;
}

DWORD lf_waitMs(std::chrono::milliseconds duration) {
  // INFINITE is no bound: the longest wait is one below it.
  return static_cast<DWORD>(std::clamp<std::int64_t>(duration.count(), 0, INFINITE - 1));
}

}  // namespace

StopToken::State::State() : stopEvent(lf_newEvent()) {
  try {
    endedEvent = lf_newEvent();
  } catch (...) {
    CloseHandle(stopEvent);
    throw;
  }
}

StopToken::State::~State() {
  CloseHandle(stopEvent);
  CloseHandle(endedEvent);
}

StopToken::StopToken() : state_(std::make_shared<State>()) {}

bool StopToken::sleepFor(std::chrono::milliseconds duration) const {
  if (stopRequested()) return true;
  const DWORD waited = WaitForSingleObject(state_->stopEvent, lf_waitMs(duration));
  if (waited == WAIT_FAILED) std::this_thread::sleep_for(duration);
  return stopRequested();
}

StopThread::~StopThread() {
  if (!thread_.joinable()) return;
  requestStop();
  thread_.join();
}

StopThread& StopThread::operator=(StopThread&& other) noexcept {
  if (this == &other) return *this;
  if (thread_.joinable()) std::terminate();
  state_ = std::move(other.state_);
  thread_ = std::move(other.thread_);
  return *this;
}

void StopThread::requestStop() {
  if (!state_) return;
  // The flag first: a worker woken by the event must find it set.
  state_->requested.store(true);
  SetEvent(state_->stopEvent);
}

bool StopThread::joinFor(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return true;
  if (WaitForSingleObject(state_->endedEvent, lf_waitMs(limit)) != WAIT_OBJECT_0) return false;
  // The body has returned: what is left of the thread is its end.
  thread_.join();
  return true;
}

}  // namespace platform
