// The platform helpers the program calls, where Windows itself provides what they stand for.
#include <chrono>
#include <utility>

#include "platform/kernel_api.h"
#include "platform/user_api.h"

namespace platform {

// The string and icon come from the resource script linked into the executable.
void registerStringResource(UINT /*id*/, std::wstring /*text*/) {}
void registerIconResource(UINT /*id*/) {}

// A real message box is shown to the user and waits for the answer; nothing is recorded for a hook.
void setMessageBoxHook(std::function<void(const MessageBoxRecord&)> hook) { (void)std::move(hook); }

// PeekMessageW serves the messages sent to this thread; MsgWaitForMultipleObjects wakes for a new posted or
// sent one, so each pass looks only at what arrived since the last.
bool waitForPostedMessage(HWND window, UINT message, std::chrono::milliseconds limit, MSG* taken) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (PeekMessageW(taken, window, message, message, PM_REMOVE) == FALSE) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_POSTMESSAGE | QS_SENDMESSAGE);
  }
  return true;
}

// ShellExecuteW has handed the open to the shell by the time it returns: nothing is left running of ours.
bool waitForShellOpens(std::chrono::milliseconds /*limit*/) { return true; }

}  // namespace platform
