// Folder listings and tree removals through the standard library, which lists every folder it is asked for here.
#include "platform/folder_entries.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

namespace {

namespace fs = std::filesystem;

EntryKind lf_kind(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
      return EntryKind::File;
    case fs::file_type::directory:
      return EntryKind::Folder;
    case fs::file_type::symlink:
      return EntryKind::Link;
    default:
      return EntryKind::Other;
  }
}

}  // namespace

std::vector<FolderEntry> listFolder(const fs::path& folder, std::error_code& ec) {
  std::vector<FolderEntry> entries;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    const EntryKind kind = lf_kind(it->symlink_status(typeError).type());
    const EntryKind target = kind == EntryKind::Link ? lf_kind(fs::status(it->path(), typeError).type()) : kind;
    entries.push_back(FolderEntry{it->path(), kind, target});
  }
  return entries;
}

// remove_all here never follows a symbolic link.
void removeTree(const fs::path& path, std::error_code& ec) { fs::remove_all(path, ec); }

FolderIdentity folderIdentity(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    ec = {errno, std::generic_category()};
    return {};
  }
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), 0};
}

}  // namespace platform
