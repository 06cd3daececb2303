// The status and error line.
#include "shell/status_line.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/log.h"
#include "shell/main_window.h"

namespace qor {

namespace {
constexpr std::int32_t kStatusLifetimeSeconds = 25;

// Before the window exists there is nothing to repaint and the texts just stay stored; a null handle
// would post a message without a window to the calling thread's own queue.
void lf_postStatusChanged() {
  if (const HWND window = g_mainWindow.hWnd.load()) PostMessageW(window, StatusChanged, 0, 0);
}
}  // namespace

void gf_setStatus(const std::string& text, bool log) {
  {
    std::lock_guard lock(g_mainWindow.statusMutex);
    if (!g_mainWindow.errorText.empty()) return;
    if (&text != &g_mainWindow.statusText) g_mainWindow.statusText = text;
    g_mainWindow.statusAgeMark = text.empty() ? 0 : std::max(g_mainWindow.statusClock.load(), 1);
  }
  if (log && !text.empty()) gf_logLine(text);
  lf_postStatusChanged();
}

void gf_clearStatus() { gf_setStatus(std::string(), false); }

void gf_setError(std::string_view text) {
  {
    std::lock_guard lock(g_mainWindow.statusMutex);
    g_mainWindow.statusText.clear();
    g_mainWindow.statusAgeMark = 0;
    g_mainWindow.errorText.assign(text);
    gf_logLine(fmt::format("Error {}", text));
  }
  lf_postStatusChanged();
}

void gf_ageStatusLine() {
  const std::int32_t clock = g_mainWindow.statusClock.fetch_add(1) + 1;
  bool expired = false;
  {
    std::lock_guard lock(g_mainWindow.statusMutex);
    expired = g_mainWindow.statusAgeMark >= 1 && clock - g_mainWindow.statusAgeMark >= kStatusLifetimeSeconds;
  }
  if (expired) gf_clearStatus();
}

}  // namespace qor
