// Copying a file over another one, through the standard library.
#include "platform/file_copy.h"

namespace platform {

void copyFileOver(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  ec.clear();
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace platform
