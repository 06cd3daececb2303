// A main window that paints as the program's does, over fresh settings and a fresh display state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apf/apf_reader.h"
#include "apf/tblo.h"
#include "platform/test_driver.h"
#include "shell/main_window.h"
#include "shell/status_line.h"
#include "shell/window_proc.h"
#include "support/settings_fixture.h"
#include "traffic/engine/parking.h"

namespace qor::test {

// Every display field and every global the paint reads, back at its start value.
inline void resetDisplay() {
  MainWindow& w = g_mainWindow;
  for (std::string MainWindow::*text :
       {&MainWindow::userTitle, &MainWindow::parkAirportText, &MainWindow::parkAirportName,
        &MainWindow::parkAirportInfo, &MainWindow::qualityFactorText, &MainWindow::simVersionText,
        &MainWindow::rtEditionText, &MainWindow::userStand, &MainWindow::csOidAnswer})
    gf_setDisplayText(text, std::string(), nullptr);
  {
    std::lock_guard lock(w.statusMutex);
    w.statusText.clear();
    w.errorText.clear();
    w.statusAgeMark = 0;
  }
  w.averageFitStatic = -1.0F;
  w.averageFitLive = -1.0F;
  for (auto* count : {&w.liveCount, &w.simaddonCount, &w.thirdpartyCount, &w.liveryCount, &w.parkedLiveCount,
                      &w.staticCount, &w.standCount, &w.candidateCount})
    count->store(0);
  w.airportTextY = 399;
  for (auto* number : {&w.maxParkPercent, &w.qnhShown, &w.maxPark, &w.renewalMinutes, &w.statusClock, &w.updateCount})
    number->store(0);
  for (auto* flag : {&w.handmadeFlag, &w.rtLinkUp, &w.parkAirportOk, &w.simConnected, &w.flightRunningShown,
                     &w.softPassUsed, &w.weekPassUsed, &w.reservedStandOk})
    flag->store(false);
  w.waitingForLink = true;
  w.userModelKnown = true;
  w.trafficIndicator = ReaderIndicator::Off;
  w.qnhIndicator = ReaderIndicator::Off;
  g_tbloReady = 0;
  g_apfRead = false;
  g_rtTrafficWeek = 0;
  g_mainWindow.reservedStand.clear();
  g_staticUpdateRunning = false;
  gf_forgetTextOutFailures();
}

// The paint's WM_PAINT as the program's window procedure does it.
inline LRESULT CALLBACK paintingWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      const HDC dc = BeginPaint(window, &paint);
      lf_paintWindow(dc);
      EndPaint(window, &paint);
      gf_windowPainted(window);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

inline constexpr const wchar_t* kPaintClass = L"TarvelonPaintTest";

inline bool registerPaintClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &paintingWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kPaintClass;
    return RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

// The three check boxes whose labels follow their enabled state, tied to their records.
class PaintTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    resetDisplay();
    platform::setWorkAreas({RECT{0, 0, 1920, 1080}});
  }

  void TearDown() override {
    closeWindow();
    resetDisplay();
    platform::setWorkAreas({});
    SettingsTest::TearDown();
  }

  // The main window with the three check boxes, as initInstance makes it.
  void openWindow() {
    ASSERT_TRUE(registerPaintClass());
    ASSERT_TRUE(initInstance(GetModuleHandleW(nullptr), kPaintClass));
    for (CheckBoxParam* box : {&LIGHT_AIRCRAFT, &HELICOPTERS, &HIGH_PERF_AIRCRAFT}) {
      HWND control = CreateWindowExW(0, L"button", L"", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 600, 600, 13, 13,
                                     g_mainWindow.hWnd.load(),
                                     reinterpret_cast<HMENU>(static_cast<std::intptr_t>(box->controlId())), nullptr,
                                     nullptr);
      ASSERT_NE(control, nullptr);
      box->setHwnd(control);
      boxes_.push_back(box);
    }
  }

  void closeWindow() {
    for (CheckBoxParam* box : boxes_) box->setHwnd(nullptr);
    boxes_.clear();
    const HWND window = g_mainWindow.hWnd.exchange(nullptr);
    if (window != nullptr && IsWindow(window)) DestroyWindow(window);
    platform::pumpUntilIdle();
  }

  // Repaints the whole window and returns what was drawn.
  platform::DisplayList paint() {
    InvalidateRect(g_mainWindow.hWnd.load(), nullptr, TRUE);
    EXPECT_TRUE(platform::pumpUntilIdle());
    return platform::displayList();
  }

 private:
  std::vector<CheckBoxParam*> boxes_;
};

// The texts of a display list, each with its anchor and colour.
struct PaintedText {
  int x;
  int y;
  COLORREF colour;
  std::wstring text;
};

inline std::vector<PaintedText> paintedTexts(const platform::DisplayList& list) {
  std::vector<PaintedText> out;
  for (const platform::DisplayItem& item : list)
    if (item.kind == platform::DisplayItem::Kind::Text) out.push_back({item.x, item.y, item.colour, item.text});
  return out;
}

// The texts drawn at (x, y), in paint order.
inline std::vector<PaintedText> textsAt(const platform::DisplayList& list, int x, int y) {
  std::vector<PaintedText> out;
  for (const PaintedText& t : paintedTexts(list))
    if (t.x == x && t.y == y) out.push_back(t);
  return out;
}

inline const PaintedText* findText(const std::vector<PaintedText>& texts, std::wstring_view text) {
  for (const PaintedText& t : texts)
    if (t.text == text) return &t;
  return nullptr;
}

inline std::string rgbText(COLORREF colour) {
  return fmt::format("{:02X}{:02X}{:02X}", GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

inline constexpr COLORREF kLime = RGB(50, 205, 50);
inline constexpr COLORREF kYellow = RGB(255, 255, 0);
inline constexpr COLORREF kRed = RGB(255, 0, 0);
inline constexpr COLORREF kBlack = RGB(0, 0, 0);
inline constexpr COLORREF kGrey = RGB(160, 160, 160);

}  // namespace qor::test
