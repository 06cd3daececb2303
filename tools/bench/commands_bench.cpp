// A check-box click on the main window as the UI thread handles it: the mark, the single-key save of
// parameters.xml, the status line and the follow-up.
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/params.h"
#include "platform/kernel_api.h"
#include "platform/test_driver.h"
#include "platform/user_api.h"
#include "shell/main_window.h"
#include "shell/window_proc.h"

namespace {

using namespace qor;
namespace fs = std::filesystem;

// The program's window in a fresh folder whose parameters.xml holds every setting, as after a first start.
HWND lf_mainWindow() {
  static const HWND window = [] {
    const fs::path dir = fs::temp_directory_path() / "commands_bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "Tarvelon");
    fs::current_path(dir);
    gf_openLog();
    gf_setStorePath(dir / "Tarvelon" / "parameters.xml");
    gf_saveParameters(true);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &lf_wndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CommandsBench";
    RegisterClassExW(&wc);
    const HWND w = CreateWindowExW(0, L"CommandsBench", L"Tarvelon", WS_CAPTION | WS_SYSMENU, 400, 20, 880, 516,
                                   nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    g_mainWindow.hWnd.store(w);
    ShowWindow(w, SW_SHOW);
    lf_initControls();
    platform::pumpUntilIdle();
    return w;
  }();
  return window;
}

// Goal: below 5 ms. A plain box, and one that repaints the controls band and sets the Now button's enabling.
void BM_CheckBoxClickWithSave(benchmark::State& state, CheckBoxParam* box) {
  lf_mainWindow();
  for (auto _ : state) {
    if (!platform::click(box->controlId()) || !platform::pumpUntilIdle()) {
      state.SkipWithError("the click was not handled");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_CheckBoxClickWithSave, LIGHT_AIRCRAFT, &LIGHT_AIRCRAFT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckBoxClickWithSave, INITIAL_LOAD_ONLY, &INITIAL_LOAD_ONLY)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
