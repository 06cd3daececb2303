// Rectangles of a test window as the system paints them.
#pragma once

#include <algorithm>

#include "platform/user_api.h"

namespace qor::test {

inline bool sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The part of `rect` inside the window's client area, which is what a paint of it updates: the bands are
// laid out 880 pixels wide, and a system's window frame may leave the client narrower.
inline RECT inClient(HWND window, const RECT& rect) {
  RECT client{};
  GetClientRect(window, &client);
  return RECT{std::max(rect.left, client.left), std::max(rect.top, client.top), std::min(rect.right, client.right),
              std::min(rect.bottom, client.bottom)};
}

}  // namespace qor::test
