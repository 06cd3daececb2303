// Known folders from the environment and the shell "open" through xdg-open.
#include "platform/shell_api.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/text_codec.h"

extern char** environ;

namespace {

std::string lf_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string lf_folderFor(REFKNOWNFOLDERID id) {
  struct Source {
    const char* direct;
    const char* xdg;
    const char* homeSuffix;
  };
  Source source{};
  if (id == FOLDERID_RoamingAppData) {
    source = {"APPDATA", "XDG_CONFIG_HOME", "/.config"};
  } else if (id == FOLDERID_LocalAppData) {
    source = {"LOCALAPPDATA", "XDG_DATA_HOME", "/.local/share"};
  } else {
    return {};
  }
  if (auto direct = lf_env(source.direct); !direct.empty()) return direct;
  // XDG names only absolute paths; a relative one is to be ignored.
  if (auto xdg = lf_env(source.xdg); !xdg.empty() && xdg.front() == '/') return xdg;
  if (auto home = lf_env("HOME"); !home.empty()) return home + source.homeSuffix;
  return {};
}

std::string lf_wideToUtf8(LPCWSTR text) {
  if (text == nullptr || *text == L'\0') return {};
  const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), needed, nullptr, nullptr);
  out.pop_back();
  return out;
}

HINSTANCE lf_shellResult(std::intptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

// Openers still running; guarded by g_openersMutex.
std::mutex g_openersMutex;
std::condition_variable g_openersDone;
int g_openersRunning = 0;

// The opener may hand over to the desktop at once or stay with the program it started: the caller never
// waits for it, and a thread of its own reaps it so that no zombie stays.
void lf_reapInBackground(pid_t pid) {
  {
    std::lock_guard lock(g_openersMutex);
    ++g_openersRunning;
  }
  const auto reap = [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(g_openersMutex);
    --g_openersRunning;
    g_openersDone.notify_all();
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    reap();  // no thread to spare: wait here rather than leave a zombie
  }
}

}  // namespace

void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes); }
void CoTaskMemFree(void* block) { std::free(block); }

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD /*flags*/, HANDLE /*token*/, PWSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  const std::string folder = lf_folderFor(id);
  if (folder.empty()) return E_FAIL;
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, folder.c_str(), -1, nullptr, 0);
  if (needed <= 0) return E_FAIL;
  auto* buffer = static_cast<PWSTR>(CoTaskMemAlloc(static_cast<std::size_t>(needed) * sizeof(wchar_t)));
  if (buffer == nullptr) return E_OUTOFMEMORY;
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, folder.c_str(), -1, buffer, needed);
  *path = buffer;
  return S_OK;
}

HINSTANCE ShellExecuteW(HWND /*owner*/, LPCWSTR operation, LPCWSTR file, LPCWSTR /*parameters*/,
                        LPCWSTR /*directory*/, INT /*showCommand*/) {
  constexpr std::intptr_t kNotFound = 2;
  constexpr std::intptr_t kNoAssociation = 31;
  constexpr std::intptr_t kOk = 42;
  if (operation != nullptr && std::wcscmp(operation, L"open") != 0) return lf_shellResult(kNoAssociation);
  const std::string target = lf_wideToUtf8(file);
  if (target.empty()) return lf_shellResult(kNotFound);

  std::string program = "xdg-open";
  std::string arg = target;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // A missing opener fails the spawn itself (the C library reports the exec's error).
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return lf_shellResult(kNotFound);
  lf_reapInBackground(pid);
  return lf_shellResult(kOk);
}

namespace platform {

namespace {
std::atomic<ShellExecuteFunction> g_shellExecute{&ShellExecuteW};
}  // namespace

HINSTANCE shellOpen(LPCWSTR path) {
  return g_shellExecute.load()(nullptr, L"open", path, nullptr, nullptr, SW_SHOWNORMAL);
}

void setShellExecuteForTests(ShellExecuteFunction function) {
  g_shellExecute.store(function != nullptr ? function : &ShellExecuteW);
}

bool waitForShellOpens(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_openersMutex);
  return g_openersDone.wait_for(lock, limit, [] { return g_openersRunning == 0; });
}

}  // namespace platform
