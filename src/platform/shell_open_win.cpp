// The shell's "open" on Windows, inside the COM apartment the shell's extensions need.
#include <atomic>

#include "platform/shell_api.h"

namespace platform {

namespace {
std::atomic<ShellExecuteFunction> g_shellExecute{&ShellExecuteW};
}  // namespace

// ShellExecuteW may hand the open to a shell extension that runs through COM; the calling thread may be any
// worker, so it joins an apartment for the call only.
HINSTANCE shellOpen(LPCWSTR path) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const HINSTANCE result = g_shellExecute.load()(nullptr, L"open", path, nullptr, nullptr, SW_SHOWNORMAL);
  // A thread already in another kind of apartment (RPC_E_CHANGED_MODE) stays there and owes no uninitialise.
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

void setShellExecuteForTests(ShellExecuteFunction function) {
  g_shellExecute.store(function != nullptr ? function : &ShellExecuteW);
}

}  // namespace platform
