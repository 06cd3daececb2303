// Message boxes of threads without a window of their own, on both systems.
#include "platform/user_api.h"

namespace platform {

int messageBoxOwnedBy(HWND mainWindow, LPCWSTR text, LPCWSTR caption, UINT type) {
  if (mainWindow != nullptr && IsWindow(mainWindow)) return MessageBoxW(mainWindow, text, caption, type);
  return MessageBoxW(nullptr, text, caption, type | MB_TOPMOST | MB_SETFOREGROUND);
}

}  // namespace platform
