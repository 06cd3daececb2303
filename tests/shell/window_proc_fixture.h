// A main window driven by lf_wndProc in a fresh settings folder; it records the update rectangles it paints.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_driver.h"
#include "platform/user_api.h"
#include "shell/app_main.h"
#include "shell/controls.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"
#include "shell/window_proc.h"
#include "support/settings_fixture.h"
#include "support/window_rects.h"

namespace qor::test {

// Every record that owns one of the window's 43 controls, in creation order.
inline ParamControl* const kWindowControls[] = {
    &SIM_CHOICE,         &ALL_INSTALL_PATH,        &SCAN_LIVERIES,      &LIG_AUTOMATIC,
    &AI_PACKAGE_SELECTOR, &LIG_PRIORITIZE,         &ALWAYS_ON_TOP,      &SCAN_AIRPORTS,
    &g_tbloZipButton,    &OBJECTID_LIST,           &NAV_LIGHTS_WHILE_PARKED, &MATCHING_DEPTH,
    &LIGHT_AIRCRAFT,     &HELICOPTERS,             &HIGH_PERF_AIRCRAFT, &VANDREL,
    &GUID_CHANGES,       &RANGE,                   &AUTO_RANGE,         &AR_ABOVE_HEIGHT,
    &AIRBORNE_ONLY,      &COLLISION_USER_GND,      &COLLISION_USER_AIR, &COLLISION_LIVE_PARKED_GND,
    &BLOCK_CALLSIGN,     &g_unblockButton,         &g_csOidButton,      &CALLSIGN_2_OBJECTID,
    &g_blockButton,      &g_nowButton,             &MAX_PARK_SEL,       &MAX_LIVE_SEL,
    &DESTINATION,        &AIRP_RANGE,              &AIRP_HEIGHT,        &STRAIGHT_PBS_ONLY,
    &INITIAL_LOAD_ONLY,  &WEEK,                    &PARK_SOFT,          &parking_percentage,
    &MAX_FIT_FL,         &g_rereadButton,          &g_flushStaticButton,
};

class WindowProcTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    resetRunState();
    paints().clear();
    programTables_ = gf_swapCommandTables({});
    gf_swapCommandTables(programTables_);
  }

  void TearDown() override {
    gf_swapCommandTables(programTables_);
    if (g_startUpThread.joinable()) {
      g_windowClosed.store(true);  // a worker of a failed test ends on the close
      g_startUpThread.join();
    }
    if (hwnd_ != nullptr && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    platform::pumpUntilIdle();
    platform::takeQuit();  // WM_DESTROY quits the loop
    for (ParamControl* record : kWindowControls) {
      record->setHwnd(nullptr);
      record->setPreviousWndProc(nullptr);
    }
    g_mainWindow.hWnd.store(nullptr);
    g_wndProcHwnd.store(nullptr);
    resetRunState();
    SettingsTest::TearDown();
  }

  static void resetRunState() {
    g_stopRequested.store(false);
    g_windowClosed.store(false);
    g_exitReason.store(ExitReason::NotYetSet);
    g_restartCountdown.store(0);
    std::lock_guard lock(g_mainWindow.statusMutex);
    g_mainWindow.statusText.clear();
    g_mainWindow.errorText.clear();
  }

  // The main window at its usual place, shown, with its controls; settings decide the check marks.
  HWND openWindow() {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &recordingProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"WindowProcTest";
      return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    hwnd_ = CreateWindowExW(0, L"WindowProcTest", L"Tarvelon", WS_CAPTION | WS_SYSMENU, 400, 20, 880, 516, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(hwnd_, nullptr);
    g_mainWindow.hWnd.store(hwnd_);
    ShowWindow(hwnd_, SW_SHOW);
    platform::pumpUntilIdle();
    paints().clear();
    return hwnd_;
  }

  // Runs `work` on a thread of its own while this (the window's) thread keeps pumping. A worker late past the
  // limit fails the test, but is still answered until it ends: it may wait on this thread, and the future's end
  // waits for it, so leaving the loop would hang the test instead of failing it.
  template <typename Work>
  void onWorker(Work work) {
    auto done = std::async(std::launch::async, std::move(work));
    const auto pumpUntil = [&done](std::chrono::steady_clock::time_point deadline) {
      while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
             std::chrono::steady_clock::now() < deadline)
        platform::pumpUntilIdle(std::chrono::milliseconds(50));
      return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    const auto start = std::chrono::steady_clock::now();
    const bool inTime = pumpUntil(start + kWorkerLimit);
    EXPECT_TRUE(inTime) << "worker did not end within " << kWorkerLimit.count() << " s";
    if (!inTime && !pumpUntil(start + 2 * kWorkerLimit)) {
      ADD_FAILURE() << "worker did not end within " << 2 * kWorkerLimit.count() << " s; giving up";
      std::abort();
    }
    done.get();
  }

  static std::string statusText() {
    std::lock_guard lock(g_mainWindow.statusMutex);
    return g_mainWindow.statusText;
  }

  // The update rectangles of the paints since openWindow (or the last clear).
  static std::vector<RECT>& paints() {
    static std::vector<RECT> rects;
    return rects;
  }

  HWND hwnd_ = nullptr;

 private:
  // Generous: the workers' steps take seconds on a machine busy with other tests.
  static constexpr std::chrono::seconds kWorkerLimit{60};

  CommandTables programTables_{};

  static LRESULT recordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return lf_wndProc(hwnd, message, wParam, lParam);
    PAINTSTRUCT paint{};
    BeginPaint(hwnd, &paint);
    paints().push_back(paint.rcPaint);
    EndPaint(hwnd, &paint);
    return 0;
  }
};

}  // namespace qor::test
