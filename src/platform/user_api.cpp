// Message posting; windows themselves come with the window layer.
#include "platform/user_api.h"

BOOL PostMessageW(HWND window, UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  (void)window;
  return FALSE;
}
