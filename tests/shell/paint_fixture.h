// A main window that paints as the program's does, over fresh settings and a fresh display state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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

// The update rectangle of the last paint: on Windows only what lies inside it reaches the screen.
inline RECT g_lastPaintRect{};

// The paint's WM_PAINT and the clicks as the program's window procedure takes them.
inline LRESULT CALLBACK paintingWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      const HDC dc = BeginPaint(window, &paint);
      g_lastPaintRect = paint.rcPaint;
      lf_paintWindow(dc);
      EndPaint(window, &paint);
      gf_windowPainted(window);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONUP:
      return lf_wndProc(window, message, wParam, lParam);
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

inline void setText(std::string MainWindow::*field, std::string value) {
  gf_setDisplayText(field, std::move(value), nullptr);
}

// Simulator and RealTraffic up with a flight, a park airport in use and every count shown.
inline void setBusyState() {
  MainWindow& w = g_mainWindow;
  w.simConnected = true;
  w.flightRunningShown = true;
  setText(&MainWindow::userTitle, "Airbus A320neo Lufthansa");
  setText(&MainWindow::simVersionText, "MSFS 2020 1.37.19");
  setText(&MainWindow::userStand, "V155");
  w.liveryCount = 4211;
  w.simaddonCount = 3;
  w.thirdpartyCount = 12;
  w.waitingForLink = false;
  w.rtLinkUp = true;
  setText(&MainWindow::rtEditionText, "RealTraffic 10.0 professional");
  w.trafficIndicator = ReaderIndicator::Receiving;
  w.qnhIndicator = ReaderIndicator::Silent;
  w.qnhShown = 1013;
  w.liveCount = 57;
  setText(&MainWindow::parkAirportText, "EDDF");
  setText(&MainWindow::parkAirportName, "Frankfurt");
  setText(&MainWindow::parkAirportInfo, "stock");
  setText(&MainWindow::qualityFactorText, "85/60");
  w.parkAirportOk = true;
  w.handmadeFlag = true;
  g_rtTrafficWeek = 14;
  w.softPassUsed = true;
  g_mainWindow.reservedStand = "V160";
  w.reservedStandOk = true;
  w.updateCount = 9;
  w.standCount = 312;
  w.parkedLiveCount = 41;
  w.averageFitLive = 2.5F;
  w.maxPark = 120;
  w.maxParkPercent = 38;
  w.staticCount = 79;
  w.candidateCount = 6;
  w.averageFitStatic = 3.0F;
  g_apfRead = true;
  w.renewalMinutes = 12;
  g_tbloReady = 4;
  CALLSIGN_2_OBJECTID.setValue("DLH4AB");
  setText(&MainWindow::csOidAnswer, "DLH4AB = 0x1A2B");
  gf_setStatus("Static parking: 79 aircraft placed", false);
}


// Points of the window image in the busy state, with the colour the paint gives them (0x00RRGGBB).
struct WindowSample {
  const char* name;
  int x, y;
  std::uint32_t rgb;
};
inline constexpr WindowSample kBusyWindowSamples[] = {
    {"TitleBand", 300, 20, 0x000000},         {"StatusBand", 870, 50, 0x000000},
    {"SimIndicatorGreen", 410, 100, 0x32CD32}, {"RtIndicatorYellow", 445, 100, 0xFFFF00},
    {"IndicatorDivider", 425, 100, 0x000000},  {"ControlsBand", 870, 125, 0x99CCFF},
    {"RowLine", 100, 168, 0x000000},           {"ColumnLine", 642, 250, 0x000000},
    {"AirportBand", 870, 440, 0x000000},       {"StatusLine", 870, 470, 0x32CD32},
    {"WhiteLine28", 870, 28, 0xFFFFFF},        {"WhiteLine113", 870, 113, 0xFFFFFF},
    {"WhiteLine392", 870, 392, 0xFFFFFF},      {"StatusLineOverTheLineAt449", 870, 449, 0x32CD32},
};

// 0x00RRGGBB as six hex digits, so that a failed comparison reads as a colour.
inline std::string hexRgb(std::uint32_t rgb) { return fmt::format("{:06X}", rgb); }

inline constexpr COLORREF kLime = RGB(50, 205, 50);
inline constexpr COLORREF kYellow = RGB(255, 255, 0);
inline constexpr COLORREF kRed = RGB(255, 0, 0);
inline constexpr COLORREF kBlack = RGB(0, 0, 0);
inline constexpr COLORREF kGrey = RGB(160, 160, 160);

}  // namespace qor::test
