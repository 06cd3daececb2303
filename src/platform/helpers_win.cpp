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

// ShellExecuteW has handed the open to the shell by the time it returns: nothing is left running of ours.
bool waitForShellOpens(std::chrono::milliseconds /*limit*/) { return true; }

}  // namespace platform
