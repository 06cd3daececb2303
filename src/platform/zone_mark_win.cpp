// Marking a downloaded file through its NTFS alternate data stream "Zone.Identifier".
#include "platform/zone_mark.h"

#include "platform/long_path.h"
#include "platform/win32_headers.h"

namespace platform {

bool markFromInternet(const std::filesystem::path& file, std::error_code& ec) {
  // Whole: a one-letter relative name followed by the colon would read as a drive.
  const std::wstring full = longPath(file, ec);
  if (ec) return false;
  const std::wstring stream = full + L":Zone.Identifier";
  const HANDLE handle =
      CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
    return false;
  }
  DWORD written = 0;
  const BOOL wrote = WriteFile(handle, kInternetZoneMark.data(), static_cast<DWORD>(kInternetZoneMark.size()),
                               &written, nullptr);
  const DWORD error = GetLastError();
  const BOOL closed = CloseHandle(handle);
  if (wrote == FALSE || written != kInternetZoneMark.size()) {
    ec.assign(static_cast<int>(wrote == FALSE ? error : ERROR_WRITE_FAULT), std::system_category());
    return false;
  }
  if (closed == FALSE) {
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
    return false;
  }
  return true;
}

}  // namespace platform
