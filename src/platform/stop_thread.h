// A worker thread that is asked to stop through a kernel event, and joined with a bound.
//
// std::jthread would do the asking, but waking a worker's wait takes a stop callback, whose removal waits
// through the C++ library's atomic wait; mingw-w64's has no futex and can lose the wake-up, so the worker (and
// whoever joins it) then waits for ever, on Windows as under wine.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "platform/kernel_api.h"

namespace platform {

class StopToken {
 public:
  // A token that is never asked to stop (its event is never signalled).
  StopToken();

  bool stopRequested() const { return state_->requested.load(); }
  // A manual-reset event, signalled once a stop is requested: for a worker's waits beside its own events.
  HANDLE event() const { return state_->stopEvent; }
  // Sleeps until the duration has passed or a stop is requested; true when a stop was requested.
  bool sleepFor(std::chrono::milliseconds duration) const;

 private:
  friend class StopThread;
  struct State {
    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    std::atomic<bool> requested{false};
    HANDLE stopEvent = nullptr;
    // Set by the thread as its last act, so that a join can be bounded.
    HANDLE endedEvent = nullptr;
  };
  explicit StopToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class StopThread {
 public:
  StopThread() = default;
  // Runs body(StopToken) on a new thread. Throws std::system_error when the thread or its events cannot be made.
  template <typename Body>
  explicit StopThread(Body&& body) : state_(std::make_shared<StopToken::State>()) {
    thread_ = std::thread([state = state_, body = std::forward<Body>(body)]() mutable {
      struct Ended {
        HANDLE event;
        ~Ended() { SetEvent(event); }
      } ended{state->endedEvent};
      body(StopToken(state));
    });
  }
  // A thread still running at destruction is asked to stop and joined without a bound: the program's own stop
  // paths join it with joinFor first.
  ~StopThread();
  StopThread(StopThread&& other) noexcept = default;
  // Only onto a thread that is not joinable: a running thread is handed over with requestStop and joinFor,
  // never ended silently by an assignment (std::terminate otherwise, as for std::thread).
  StopThread& operator=(StopThread&& other) noexcept;

  bool joinable() const { return thread_.joinable(); }
  void requestStop();
  StopToken token() const { return state_ ? StopToken(state_) : StopToken(); }
  // Joins the thread once its body has returned, waiting at most the limit for that. True when joined or
  // when there is nothing to join; false when the body still runs (the thread stays joinable).
  bool joinFor(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<StopToken::State> state_;
  std::thread thread_;
};

}  // namespace platform
