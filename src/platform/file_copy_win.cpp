// Copying a file over another one with CopyFileW: the standard library of mingw-w64 compares the two files by
// inode number, which Windows does not have, and so refuses to overwrite any existing file.
#include "platform/file_copy.h"

#include <string>

#include "platform/long_path.h"
#include "platform/win32_headers.h"

namespace platform {

void copyFileOver(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  const std::wstring longFrom = longPath(from, ec);
  if (ec) return;
  const std::wstring longTo = longPath(to, ec);
  if (ec) return;
  if (CopyFileW(longFrom.c_str(), longTo.c_str(), FALSE) == 0)
    ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

}  // namespace platform
