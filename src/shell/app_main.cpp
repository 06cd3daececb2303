// The process entry and application body; known folders, shell "open" and UTF-8 to wide text.
#include "shell/app_main.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "apf/closest_stand.h"
#include "platform/close_requests.h"
#include "platform/gdi_api.h"
#include "platform/kernel_api.h"
#include "platform/precise_sleep.h"
#include "platform/shell_api.h"
#include "platform/text_codec.h"
#include "platform/user_api.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/window_proc.h"
#include "traffic/engine/park_airports.h"

namespace qor {

bool g_productionMode = false;
std::int32_t g_exitCode = 0;
std::jthread g_startUpThread;
platform::StopThread g_simClientThread;

namespace {

constexpr UINT kTitleStringId = 101;
constexpr WORD kIconId = 100;
constexpr int kTitleBufferChars = 100;
constexpr auto kLastWorkerJoinLimit = std::chrono::seconds(30);

// The four production arguments; the last one on the command line wins.
struct ProductionArgument {
  const wchar_t* text;
  bool on;
};
constexpr ProductionArgument kProductionArguments[] = {
    {L"--production", true}, {L"/production", true}, {L"--no-production", false}, {L"/no-production", false}};

// nullopt when the command line names none of the four.
std::optional<bool> lf_productionFromCommandLine() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return std::nullopt;
  std::optional<bool> production;
  for (int i = 1; i < count; ++i) {
    for (const ProductionArgument& known : kProductionArguments) {
      if (_wcsicmp(args[i], known.text) == 0) production = known.on;
    }
  }
  LocalFree(reinterpret_cast<HLOCAL>(args));
  return production;
}

// Missing parents are created too; false after the log line.
bool lf_ensureSettingsFolder() {
  try {
    const std::filesystem::path& folder = gf_settingsFolder();
    if (!std::filesystem::exists(folder)) std::filesystem::create_directories(folder);
    return true;
  } catch (const std::filesystem::filesystem_error& e) {
    gf_logLine(fmt::format("Failed to create directory: {}", gf_errorText(e)));
    return false;
  }
}

HWND lf_closeTarget() { return g_mainWindow.hWnd.load(); }

void lf_logMessageBox(const platform::MessageBoxRecord& box) {
  std::string text;
  try {
    text = fmt::format("Message box \"{}\": {}", wide_to_utf8(box.caption), wide_to_utf8(box.text));
  } catch (const std::exception&) {
    text = "Message box with a text that is not valid";
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  gf_logLine(text);
}

// No thread may reach static destruction: the last run's threads are joined, and a worker that hangs ends the
// process without them.
void lf_joinLastThreads() {
  const auto deadline = std::chrono::steady_clock::now() + kLastWorkerJoinLimit;
  g_startUpThread.request_stop();
  g_simClientThread.requestStop();
  std::promise<void> joined;
  std::future<void> done = joined.get_future();
  std::thread joiner([&joined] {
    if (g_startUpThread.joinable()) g_startUpThread.join();
    joined.set_value();
  });
  const bool ended =
      done.wait_until(deadline) == std::future_status::ready &&
      g_simClientThread.joinFor(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  if (!ended) {
    gf_logLineFlush(fmt::format("The last run did not end within {} s, exiting", kLastWorkerJoinLimit.count()));
    gf_closeLog();
    std::fflush(nullptr);
    std::_Exit(g_exitCode);
  }
  joiner.join();
}

}  // namespace

int wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPWSTR /*commandLine*/, int /*show*/) {
  // Held until the process ends.
  CreateMutexA(nullptr, FALSE, "Local\\$TRVN$");
  if (GetLastError() == ERROR_ALREADY_EXISTS) return -1;
  try {
    gf_openLog();
  } catch (const std::exception& e) {
    // There is no log to write to: one line on stderr, and a box for the user, who started a window program
    // and has no stderr to read. No window exists yet to own the box, so it comes to the front itself.
    std::fprintf(stderr, "%s\n", e.what());
    MessageBoxW(nullptr, utf8_to_wide(gf_errorText(e)).c_str(), L"TRVN", MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
    return 1;
  }
  // Read once the log is open, so a bad setting's warning is written.
  gf_initTimeScale();
  return lf_runApplication(instance);
}

int lf_runApplication(HINSTANCE instance) {
  const std::optional<bool> production = lf_productionFromCommandLine();

  wchar_t title[kTitleBufferChars] = {};
  if (LoadStringW(instance, kTitleStringId, title, kTitleBufferChars) == 0) {
    gf_logLine("Failed to load application title");
    return 0;
  }

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &lf_wndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = title;
  if (RegisterClassExW(&wc) == 0) {
    gf_logLine("Failed to register window class");
    return 0;
  }

  if (!lf_ensureSettingsFolder()) return 0;

  if (!initInstance(instance, title)) {
    gf_logWarning("initInstance failed");
    return 0;
  }

  if (production.value_or(false)) g_productionMode = true;
  gf_installAirportCatalogueHooks();
  gf_installParkAirportRadiusInputs();
  if (const HWND window = g_mainWindow.hWnd.load()) PostMessageW(window, StartRun, 0, 0);

  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

int gf_tarvelonMain(int /*argc*/, char** /*argv*/) {
  platform::holdCloseRequests();
  // The simulator runs full-screen over the window, which Windows would then deny its 1 ms timer.
  platform::keepTimerResolutionWhenHidden();
  platform::registerStringResource(kTitleStringId, L"Tarvelon");
  platform::registerIconResource(kIconId);
  platform::setMessageBoxHook(&lf_logMessageBox);

  platform::CloseRequestWatcher watcher(&lf_closeTarget);
  watcher.start();
  const int code = qor::wWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWNORMAL);
  lf_joinLastThreads();
  watcher.stop();
  return code;
}

namespace {

std::optional<std::filesystem::path> lf_getKnownFolderPath(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &raw))) {
    CoTaskMemFree(raw);
    return std::nullopt;
  }
  std::optional<std::filesystem::path> result;
  try {
    result = gf_utf8ToPath(wide_to_utf8(raw));
  } catch (const std::exception&) {
    // A folder name that is no valid text counts as not found.
  }
  CoTaskMemFree(raw);
  return result;
}

std::filesystem::path lf_knownFolderOrWarn(REFKNOWNFOLDERID id, std::string_view warning) {
  if (auto folder = lf_getKnownFolderPath(id)) return *folder;
  gf_logWarning(warning);
  return {};
}

}  // namespace

std::filesystem::path gf_getRoamingAppDataPath() {
  return lf_knownFolderOrWarn(FOLDERID_RoamingAppData, "Could not find the AppData path");
}

std::filesystem::path gf_getLocalAppDataPath() {
  return lf_knownFolderOrWarn(FOLDERID_LocalAppData, "Could not find the Local AppData path");
}

bool gf_shellOpen(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return false;
  const std::filesystem::path parent = p.parent_path();
  if (parent.empty()) return false;
  std::wstring wideParent;
  try {
    wideParent = utf8_to_wide(gf_pathToUtf8(parent));
  } catch (const std::exception&) {
    return false;
  }
  return reinterpret_cast<std::intptr_t>(platform::shellOpen(wideParent.c_str())) > 32;
}

namespace {

// The caller may be a worker: the box blocks only it, and the main window owns it so that it opens in sight.
bool lf_openOrWarn(const std::filesystem::path& path, const wchar_t* failureText) {
  if (gf_shellOpen(path)) return true;
  platform::messageBoxOwnedBy(g_mainWindow.hWnd.load(), failureText, L"TRVN", MB_ICONWARNING);
  return false;
}

}  // namespace

bool gf_openParametersFolder() {
  return lf_openOrWarn(gf_storePath(), L"Could not open folder with parameters.xml");
}

bool gf_openManual() {
  std::error_code ec;
  const std::filesystem::path manual = std::filesystem::current_path(ec) / g_pathDocs / u8"Manual.pdf";
  return lf_openOrWarn(manual, L"Could not open local folder with Manual");
}

std::wstring utf8_to_wide(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::runtime_error("utf8_to_wide: invalid UTF-8");
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed < 1) throw std::runtime_error("utf8_to_wide: invalid UTF-8");
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), needed);
  return out;
}

}  // namespace qor
