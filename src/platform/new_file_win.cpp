// A new file through CreateFileW: a wide path, and CREATE_NEW for what the C runtime's "x" mode cannot
// be relied on to do.
#include "platform/new_file.h"

#include <fcntl.h>
#include <io.h>

#include "platform/win32_headers.h"

namespace platform {

std::FILE* createNewFile(const std::filesystem::path& path, bool binary) {
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | (binary ? _O_BINARY : _O_TEXT));
  if (fd == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  // From here the descriptor owns the handle, and the stream the descriptor.
  std::FILE* file = _fdopen(fd, binary ? "wb" : "w");
  if (file == nullptr) _close(fd);
  return file;
}

}  // namespace platform
