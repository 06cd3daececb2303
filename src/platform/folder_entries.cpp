// Folder listings and tree removals through the standard library, which lists every folder it is asked for here.
#include "platform/folder_entries.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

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

// remove_all here never follows a symbolic link named as itself; "link/" or "link/." names the folder it leads to,
// which remove_all would empty before it failed on the link. Without them the path names the link.
void removeTree(const fs::path& path, std::error_code& ec) {
  std::string text = path.native();
  for (;;) {
    if (text.size() > 1 && text.ends_with('/')) {
      text.pop_back();
    } else if (text.size() > 2 && text.ends_with("/.")) {
      text.resize(text.size() - 2);
    } else {
      break;
    }
  }
  fs::remove_all(text, ec);
}

FolderIdentity folderIdentity(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    ec = {errno, std::generic_category()};
    return {};
  }
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), 0};
}

fs::path resolvedFolderPath(const fs::path& folder, std::error_code& ec) { return fs::canonical(folder, ec); }

// The listing shows every symbolic link here: a folder it lists as a plain one is in its parent's resolved path.
FolderLook lookAtFolder(const fs::path& folder, const FolderLook* listedIn) {
  FolderLook look;
  look.identity = folderIdentity(folder, look.identityError);
  if (listedIn != nullptr && !listedIn->resolvedError && !look.identityError)
    look.resolved = listedIn->resolved / folder.filename();
  else
    look.resolved = resolvedFolderPath(folder, look.resolvedError);
  return look;
}

}  // namespace platform
