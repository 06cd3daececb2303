// Copying a file over another one with CopyFileW: the standard library of mingw-w64 compares the two files by
// inode number, which Windows does not have, and so refuses to overwrite any existing file.
#include "platform/file_copy.h"

#include "platform/win32_headers.h"

namespace platform {

void copyFileOver(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  ec.clear();
  if (CopyFileW(from.c_str(), to.c_str(), FALSE) == 0)
    ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

}  // namespace platform
