// The system's requests to end the program (signals here, console control events on Windows), taken as the
// window's close button.
#pragma once

#include <memory>

#include "platform/win_types.h"

namespace platform {

// The window the request goes to; null while it does not exist yet.
using CloseTarget = HWND (*)();

// Call before any other thread starts, so that only the watcher takes the requests.
void holdCloseRequests();

// Each request posts one WM_CLOSE to the target; one that comes before the window exists waits for it.
// Stop ends the watcher; call it once the message loop has ended.
class CloseRequestWatcher {
 public:
  explicit CloseRequestWatcher(CloseTarget target);
  CloseRequestWatcher(const CloseRequestWatcher&) = delete;
  CloseRequestWatcher& operator=(const CloseRequestWatcher&) = delete;
  ~CloseRequestWatcher();

  void start();
  void stop();

 private:
  struct State;
  CloseTarget target_;
  std::unique_ptr<State> state_;
};

}  // namespace platform
