// Window messages under their Win32 names.
#pragma once

#include "platform/win_types.h"

inline constexpr UINT WM_APP = 0x8000;

// Queues a message for the window's thread; fails for a null or unknown window.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
