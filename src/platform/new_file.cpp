// A new file through fopen's exclusive mode; access is the file's mode bits.
#include "platform/new_file.h"

namespace platform {

namespace fs = std::filesystem;

std::FILE* createNewFile(const fs::path& path, bool binary) { return std::fopen(path.c_str(), binary ? "wbx" : "wx"); }

std::FILE* createOwnerOnlyFile(const fs::path& path, bool binary) {
  std::FILE* file = createNewFile(path, binary);
  if (file == nullptr) return nullptr;
  std::error_code ec;
  // A link swapped in since the creation is not followed.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace | fs::perm_options::nofollow, ec);
  if (!ec) return file;
  std::fclose(file);
  fs::remove(path, ec);
  return nullptr;
}

std::string_view ownerOnlyAdvice() { return kOwnerOnlyAdvicePosix; }

bool othersHaveAccess(const fs::path& path, std::error_code& ec) {
  const fs::file_status status = fs::status(path, ec);
  if (ec) return false;
  return (status.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none;
}

}  // namespace platform
