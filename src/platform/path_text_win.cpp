// Paths handed to the simulator's narrow-string calls (the ANSI code page, else the short name); paths from the
// wide environment; the longest path the file calls take.
#include "platform/path_text.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "platform/win32_headers.h"

namespace platform {

namespace {

constexpr std::size_t kSystemLimit = static_cast<std::size_t>(-1);
std::atomic<std::size_t> g_limitForTests{kSystemLimit};

// The text in the ANSI code page; none when a character is not in it.
std::optional<std::string> lf_ansiText(const std::wstring& wide) {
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

// The short (8.3) form of an existing path; empty when the volume keeps no short names or the path is not there.
std::wstring lf_shortPath(const std::wstring& wide) {
  if (wide.find(L'\0') != std::wstring::npos) return {};
  const DWORD size = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring out(size, L'\0');
  const DWORD length = GetShortPathNameW(wide.c_str(), out.data(), size);
  if (length == 0 || length >= size) return {};
  out.resize(length);
  return out;
}

}  // namespace

std::optional<std::string> simulatorPathText(const std::filesystem::path& path) {
  if (std::optional<std::string> text = lf_ansiText(path.native())) return text;
  // A name outside the code page (another script, an emoji) may still have a short name in it.
  const std::wstring shortPath = lf_shortPath(path.native());
  if (shortPath.empty()) return std::nullopt;
  return lf_ansiText(shortPath);
}

std::string_view simulatorPathRefusal() { return "it is neither in the ANSI code page nor has a short name"; }

std::filesystem::path environmentPath(const char* name) {
  const std::wstring wideName(name, name + std::strlen(name));
  std::wstring value;
  // The value may grow between the call that sizes the buffer and the one that fills it.
  for (DWORD size = 0;;) {
    value.resize(size);
    const DWORD result = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (result == 0) return {};
    if (result < size) {
      value.resize(result);
      return std::filesystem::path(std::move(value));
    }
    size = result;
  }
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
