// The main window's paint of its busiest state, and a worker's display write with its invalidation.
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "apf/apf_reader.h"
#include "apf/tblo.h"
#include "platform/test_driver.h"
#include "shell/main_window.h"
#include "shell/status_line.h"
#include "traffic/engine/parking.h"

namespace {

using namespace qor;

// Measures painting a fully populated window and changing one of its texts from another thread.
// lf_busyWindow creates a single window on first use and fills the global g_mainWindow with
// values, and both benchmarks share it. The paint benchmark forces WM_PAINT through this
// procedure, which hands the paint DC to lf_paintWindow and answers the erase message itself, so
// no default background fill is added. The other benchmark runs its timed loop on a worker thread
// against the same global state.
LRESULT CALLBACK lf_benchWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint{};
    const HDC dc = BeginPaint(window, &paint);
    lf_paintWindow(dc);
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(window, message, wParam, lParam);
}

// The main window with every text, count and indicator showing, and the three check boxes that own labels.
HWND lf_busyWindow() {
  // Being static, the window is created once, on the thread of the first caller, and is kept for
  // the rest of the process.
  static const HWND window = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &lf_benchWndProc;
    wc.lpszClassName = L"ShellBench";
    RegisterClassExW(&wc);
    const HWND w = CreateWindowExW(0, L"ShellBench", L"Tarvelon", WS_CAPTION | WS_SYSMENU, 400, 20, 880, 516,
                                   nullptr, nullptr, nullptr, nullptr);
    g_mainWindow.hWnd = w;
    ShowWindow(w, SW_SHOW);
    // For a child window the menu argument carries the control id, hence the cast. Each box is
    // given its handle here, since no other code in the benchmark creates these controls.
    for (CheckBoxParam* box : {&LIGHT_AIRCRAFT, &HELICOPTERS, &HIGH_PERF_AIRCRAFT})
      box->setHwnd(CreateWindowExW(0, L"button", L"", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 343, 203, 13, 13, w,
                                   reinterpret_cast<HMENU>(static_cast<std::intptr_t>(box->controlId())), nullptr,
                                   nullptr));
    MainWindow& m = g_mainWindow;
    m.simConnected = true;
    m.flightRunningShown = true;
    gf_setDisplayText(&MainWindow::userTitle, "Airbus A320neo Lufthansa", nullptr);
    gf_setDisplayText(&MainWindow::simVersionText, "MSFS 2020 1.37.19", nullptr);
    gf_setDisplayText(&MainWindow::userStand, "V155", nullptr);
    gf_setDisplayText(&MainWindow::rtEditionText, "RealTraffic 10.0 professional", nullptr);
    gf_setDisplayText(&MainWindow::parkAirportText, "EDDF", nullptr);
    gf_setDisplayText(&MainWindow::parkAirportName, "Frankfurt", nullptr);
    gf_setDisplayText(&MainWindow::parkAirportInfo, "stock", nullptr);
    gf_setDisplayText(&MainWindow::qualityFactorText, "85/60", nullptr);
    gf_setDisplayText(&MainWindow::csOidAnswer, "DLH4AB = 0x1A2B", nullptr);
    CALLSIGN_2_OBJECTID.setValue("DLH4AB");
    m.liveryCount = 42110;
    m.simaddonCount = 3;
    m.thirdpartyCount = 12;
    m.waitingForLink = false;
    m.rtLinkUp = true;
    m.trafficIndicator = ReaderIndicator::Receiving;
    m.qnhIndicator = ReaderIndicator::Receiving;
    m.qnhShown = 1013;
    m.liveCount = 57;
    m.parkAirportOk = true;
    m.softPassUsed = true;
    m.averageFitLive = 2.5F;
    m.averageFitStatic = 3.0F;
    m.maxPark = 120;
    m.staticCount = 79;
    m.candidateCount = 6;
    g_reservedStand = "V160";
    g_apfRead = true;
    g_tbloReady = 4;
    m.renewalMinutes = 12;
    gf_setStatus("Static parking: 79 aircraft placed", false);
    return w;
  }();
  return window;
}

// Goal: below 3 ms.
void BM_FullPaintBusiestState(benchmark::State& state) {
  const HWND window = lf_busyWindow();
  for (auto _ : state) {
    // The invalidation gives UpdateWindow something to do: it sends WM_PAINT straight to the
    // procedure, without a message loop, but only when the update region is not empty.
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
  }
}
BENCHMARK(BM_FullPaintBusiestState)->Unit(benchmark::kMillisecond);

// Goal: below 10 us, from a thread that is not the window's.
void BM_DisplayWriteAndInvalidateFromWorker(benchmark::State& state) {
  // Called here first so that the window belongs to the benchmark's thread and not to the worker.
  lf_busyWindow();
  std::thread worker([&state] {
    std::size_t i = 0;
    for (auto _ : state) {
      // Two texts take turns, so each write differs from the one before it.
      gf_setDisplayText(&MainWindow::userTitle, (++i % 2) != 0 ? "Boeing 737-800 Ryanair" : "Airbus A321", &g_statusBandRect);
    }
  });
  // The worker holds state by reference, so it must finish before this function returns.
  worker.join();
}
BENCHMARK(BM_DisplayWriteAndInvalidateFromWorker)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
