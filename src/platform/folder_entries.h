// Listing a folder, and removing a tree, through the system itself: the standard library of mingw-w64 lists the
// working folder instead, silently, once a folder's path reaches 260 characters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

enum class EntryKind : std::uint8_t { File, Folder, Link, Other };

struct FolderEntry {
  std::filesystem::path path;  // the listed folder joined with the entry's name
  EntryKind kind;              // the entry itself: a link is not followed
  EntryKind target;            // what a link leads to: File or Folder (Other when nothing); the kind itself otherwise

  bool isLink() const { return kind == EntryKind::Link; }
  // As a walk that follows links sees the entry.
  bool isFolder() const { return target == EntryKind::Folder; }
  bool isRegularFile() const { return target == EntryKind::File; }
};

// The entries directly in the folder, "." and ".." left out, in the system's order; at any depth the system
// allows, relative paths against the working folder. A folder that cannot be listed sets ec; the entries
// listed before a failure are kept.
std::vector<FolderEntry> listFolder(const std::filesystem::path& folder, std::error_code& ec);

// Removes what is at the path, a folder with all it holds; a link goes as a link, never with what it leads to
// (a junction included). Nothing at the path is no error. Stops at the first failure, in ec.
void removeTree(const std::filesystem::path& path, std::error_code& ec);

}  // namespace platform
