// The start-up worker of a run. For now a frame: settings, controls, then it waits for the close.
#include "shell/startup.h"

#include <chrono>
#include <exception>
#include <thread>

#include "foundation/log.h"
#include "foundation/param_upgrade.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"
#include "shell/window_proc.h"

namespace qor {

namespace {
constexpr auto kClosePollInterval = std::chrono::milliseconds(100);
}  // namespace

void lf_startUpTRVN() {
  try {
    gf_upgradeParameters();
    lf_initControls();
  } catch (const std::exception& e) {
    // The run cannot go on; the window stays until the user closes it.
    gf_setError(e.what());
    g_exitReason.store(ExitReason::SystemError);
  }
  while (!g_windowClosed.load() && !g_stopRequested.load()) std::this_thread::sleep_for(kClosePollInterval);
  if (const HWND window = g_mainWindow.hWnd.load()) PostMessageW(window, EndRun, 0, 0);
}

}  // namespace qor
