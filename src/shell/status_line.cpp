// The status and error line.
#include "shell/status_line.h"
#include "shell/window_proc.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/util.h"
#include "shell/main_window.h"
#include "traffic/engine/conflicts.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/park_airports.h"
#include "traffic/engine/parking_adjust.h"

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
    // The error may end the run, or the process: its line must not wait in the buffer.
    gf_logLineFlush(fmt::format("Error {}", text));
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

std::atomic<std::int32_t> g_simSeconds{0};
std::atomic<bool> g_staticUpdateAnnounced{false};

namespace {
constexpr std::int32_t kStaticUpdateStepSeconds = 15;

void lf_invalidateBand(const RECT& band) {
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &band, TRUE);
}
}  // namespace

void lf_refreshCounts() {
  const auto live = static_cast<std::uint64_t>(std::count_if(g_liveAcs.begin(), g_liveAcs.end(), [](const LiveAc& a) {
    return a.status == AcStatus::Active && a.phase != AcPhase::Parked;
  }));
  if (g_mainWindow.liveCount.exchange(live) != live) lf_invalidateBand(g_statusBandRect);
  const std::uint64_t parked = gf_countLiveParked(true);
  const std::uint64_t statics = gf_countStaticParked(true);
  if (statics != g_mainWindow.staticCount.load() || parked != g_mainWindow.parkedLiveCount.load()) {
    g_mainWindow.staticCount.store(statics);
    g_mainWindow.parkedLiveCount.store(parked);
    lf_invalidateBand(g_airportBandRect);
  }
}

void lf_announceStaticParkingUpdate() {
  gf_disableStaticParkingControls();
  const std::int32_t s = kStaticUpdateStepSeconds - g_simSeconds.load() % kStaticUpdateStepSeconds;
  gf_setStatus(fmt::format("{} will update static parking in {} second{} ...", "Tarvelon", s, gf_pluralS(s)), false);
  g_staticUpdateAnnounced.store(true);
}

}  // namespace qor
