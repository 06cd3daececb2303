// The flight plan path that the test SimConnect library hands the simulator stand-in, opened under wine as the
// simulator would open it.
#include "platform/simconnect_plan.h"

#include <cctype>
#include <string_view>

#include "platform/win32_headers.h"

namespace platform {

namespace {

// An absolute path: one that the simulator, in its own working folder, reads as the program means it.
bool lf_absoluteWindowsPath(std::string_view text) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (text.size() >= 2 && separator(text[0]) && separator(text[1])) return true;
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         separator(text[2]);
}

}  // namespace

// The simulator opens a flight plan itself, through the Windows file calls: the narrow path is read in the ANSI
// code page, and a short (8.3) name finds its file. simstand runs outside wine and opens Unix names only, so
// under wine the plan is opened here as the simulator would open it, and simstand is given the Unix name of what
// opened. A path that does not open is marked so: simstand reads Unix names as UTF-8 and could open what the
// simulator could not (a name in UTF-8 rather than in the ANSI code page).
StandInPlanPath standInPlanPath(const char* text) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const FARPROC exported = kernel != nullptr ? GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(exported));
  if (unixName == nullptr) return {text};
  // A relative path names a file in the simulator's own working folder, not in the program's.
  if (!lf_absoluteWindowsPath(text)) return {text, true};
  const HANDLE file = CreateFileA(text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {text, true};
  std::wstring opened(MAX_PATH, L'\0');
  DWORD length = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    length = GetFinalPathNameByHandleW(file, opened.data(), static_cast<DWORD>(opened.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length < opened.size()) break;
    opened.resize(length);  // the size asked for, its terminating null included
    length = 0;
  }
  CloseHandle(file);
  if (length == 0) return {text};
  opened.resize(length);
  char* name = unixName(opened.c_str());
  if (name == nullptr) return {text};
  std::string unixPath = name;
  HeapFree(GetProcessHeap(), 0, name);
  return {unixPath};
}

}  // namespace platform
