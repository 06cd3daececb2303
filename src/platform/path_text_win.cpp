// Paths handed to the simulator's narrow-string calls, in the ANSI code page; the longest path the file calls take.
#include "platform/path_text.h"

#include <atomic>

#include "platform/win32_headers.h"

namespace platform {

namespace {

constexpr std::size_t kSystemLimit = static_cast<std::size_t>(-1);
std::atomic<std::size_t> g_limitForTests{kSystemLimit};

}  // namespace

std::optional<std::string> simulatorPathText(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return std::string();
  if (wide.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  // A NUL would cut the text short of the file.
  if (wide.find(L'\0') != std::wstring::npos) return std::nullopt;
  const int units = static_cast<int>(wide.size());
  // No best-fit mapping: a look-alike character would name another file.
  constexpr DWORD kFlags = WC_NO_BEST_FIT_CHARS;
  const int size = WideCharToMultiByte(CP_ACP, kFlags, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  BOOL usedDefault = FALSE;
  if (WideCharToMultiByte(CP_ACP, kFlags, wide.data(), units, bytes.data(), size, nullptr, &usedDefault) != size ||
      usedDefault != FALSE)
    return std::nullopt;
  return bytes;
}

std::size_t pathLengthLimit() {
  if (const std::size_t faked = g_limitForTests.load(); faked != kSystemLimit) return faked;
  // The program's manifest declares it long-path aware: the system setting decides the rest.
  DWORD enabled = 0;
  DWORD size = sizeof(enabled);
  const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem",
                                      L"LongPathsEnabled", RRF_RT_REG_DWORD, nullptr, &enabled, &size);
  return status == ERROR_SUCCESS && enabled == 1 ? 0 : MAX_PATH;
}

void setPathLengthLimitForTests(std::optional<std::size_t> limit) { g_limitForTests.store(limit.value_or(kSystemLimit)); }

}  // namespace platform
