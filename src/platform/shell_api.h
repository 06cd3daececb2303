// Known folders, shell "open" and task memory under their Win32 names.
#pragma once

#include <chrono>

#include "platform/win_types.h"

#ifdef _WIN32
#include "platform/win32_headers.h"
#else
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

inline constexpr KNOWNFOLDERID FOLDERID_RoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
inline constexpr KNOWNFOLDERID FOLDERID_LocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

// Roaming: APPDATA, else XDG_CONFIG_HOME, else $HOME/.config.
// Local: LOCALAPPDATA, else XDG_DATA_HOME, else $HOME/.local/share.
// The text is allocated with CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);

void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* block);

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

// "open" starts xdg-open with the file as its one argument (never through a shell) and returns at once;
// the opener is reaped in the background. Returns a value above 32 when the opener started, else an error
// code (2 = not found, 31 = no such operation).
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT showCommand);

#endif  // _WIN32

namespace platform {

// "open" of a folder or file in the shell, from any thread, with no owner window; ShellExecuteW's result (above
// 32 on success). On Windows the calling thread is in a single-threaded COM apartment during the call, as the
// shell's extensions need.
HINSTANCE shellOpen(LPCWSTR path);
// For tests: what shellOpen calls in place of ShellExecuteW; null restores it.
using ShellExecuteFunction = decltype(&ShellExecuteW);
void setShellExecuteForTests(ShellExecuteFunction function);

// For tests: waits until every opener started so far has ended and been reaped; false at the limit.
bool waitForShellOpens(std::chrono::milliseconds limit);

}  // namespace platform
