// Kernel, resource, command-line, event and timer calls under their Win32 names.
#pragma once

#include <string>
#include <vector>

#include "platform/win_types.h"

#ifdef _WIN32
#include "platform/win32_headers.h"
#else
#ifndef WINAPI
#define WINAPI
#endif

using HLOCAL = HANDLE;
using MMRESULT = UINT;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr MMRESULT TIMERR_NOERROR = 0;

// The module handle of the program (only the null name is known).
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// A named mutex is an exclusive flock on a lock file in the user's runtime folder (XDG_RUNTIME_DIR, else
// /tmp/tarvelon-<uid>), so it spans processes and vanishes with its holder. When another holder exists the
// handle is still returned and GetLastError() is ERROR_ALREADY_EXISTS; otherwise it is ERROR_SUCCESS.
// Unnamed mutexes are not supported (null, ERROR_INVALID_PARAMETER).
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
BOOL CloseHandle(HANDLE handle);

// Unnamed events of this process (a name is refused: null, ERROR_INVALID_PARAMETER). The waits take event
// handles only; WaitForMultipleObjects waits for any one of them (bWaitAll is refused), returns the lowest
// index of those signalled and resets that one alone when it is an auto-reset event.
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// The process's arguments (from /proc/self/cmdline) joined with Windows quoting, so that
// CommandLineToArgvW gives them back unchanged. Valid for the life of the process.
LPWSTR GetCommandLineW();
// Windows splitting rules; the array and its texts are one block, freed with LocalFree.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count);
HLOCAL LocalFree(HLOCAL memory);

// Resources registered by the program (platform::registerStringResource / registerIconResource).
// A zero buffer size stores a pointer to the read-only text in *buffer and returns its length.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferSize);
// Named resources from the program's registrations, stock ones (null instance) always; handles are tokens.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
inline const LPCWSTR IDC_ARROW = reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(32512));
inline const LPCWSTR IDI_APPLICATION = reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(32512));

// The system timer resolution: accepted and ignored.
MMRESULT timeBeginPeriod(UINT periodMs);
MMRESULT timeEndPeriod(UINT periodMs);

// The process's memory figures (psapi); only the peak and current working set are filled in, from VmHWM and
// VmRSS of /proc/self/status. GetCurrentProcess is a pseudo handle, as on Windows.
using SIZE_T = std::size_t;
struct PROCESS_MEMORY_COUNTERS {
  DWORD cb;
  DWORD PageFaultCount;
  SIZE_T PeakWorkingSetSize;
  SIZE_T WorkingSetSize;
  SIZE_T QuotaPeakPagedPoolUsage;
  SIZE_T QuotaPagedPoolUsage;
  SIZE_T QuotaPeakNonPagedPoolUsage;
  SIZE_T QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage;
  SIZE_T PeakPagefileUsage;
};
HANDLE GetCurrentProcess();
BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD cb);

// Case-insensitive comparison of the C locale (ASCII letters only), as the CRT does.
int _wcsicmp(const wchar_t* a, const wchar_t* b);

#endif  // _WIN32

namespace platform {

void registerStringResource(UINT id, std::wstring text);
void registerIconResource(UINT id);

// The command line GetCommandLineW would build from these arguments.
std::wstring joinCommandLine(const std::vector<std::wstring>& arguments);

// The file a mutex name locks ("<runtime folder>/<escaped name>.lock"), for tests.
std::string mutexLockPath(const std::wstring& name);

}  // namespace platform
