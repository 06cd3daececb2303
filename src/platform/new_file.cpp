// A new file through fopen's exclusive mode.
#include "platform/new_file.h"

namespace platform {

std::FILE* createNewFile(const std::filesystem::path& path, bool binary) {
  return std::fopen(path.c_str(), binary ? "wbx" : "wx");
}

}  // namespace platform
