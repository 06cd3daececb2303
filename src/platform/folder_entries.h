// Listing a folder, removing a tree and telling folders apart, through the system itself: the standard library of
// mingw-w64 lists the working folder instead, silently, once a folder's path reaches 260 characters, and its
// canonical paths do not resolve junctions or symbolic links.
#pragma once

#include <compare>

#include <cstdint>
#include <filesystem>
#include <string>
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

// What tells one folder from another whatever path leads to it: on Windows the volume's serial number and the
// file's identifier on it, elsewhere the device and the inode.
struct FolderIdentity {
  std::uint64_t volume = 0;
  std::uint64_t fileLow = 0;
  std::uint64_t fileHigh = 0;
  auto operator<=>(const FolderIdentity&) const = default;
  // Shares and some file systems give a file index of 0, and wine gives a volume serial of 0 on some Unix file
  // systems, whose inode numbers then repeat those of another: such an identity may be any folder's.
  bool known() const { return volume != 0 && (fileLow != 0 || fileHigh != 0); }
};

// The identity of the folder at the path, links followed: a link or junction to a folder has its target's
// identity. Sets ec when the path leads to nothing that can be opened.
FolderIdentity folderIdentity(const std::filesystem::path& folder, std::error_code& ec);

// The path the system resolves for the folder, every link and junction on it followed: one path for one folder
// whatever path leads to it, where its identity may be any folder's. On Windows a drive's or a share's path
// ("C:\...", "\\server\share\..."), or the volume's GUID path ("\\?\Volume{...}\...") where it has no drive
// letter. Sets ec when the path leads to nothing that can be opened.
std::filesystem::path resolvedFolderPath(const std::filesystem::path& folder, std::error_code& ec);

// What a walk tells a folder by, from one look at it: its identity and its resolved path, each with its error, as
// folderIdentity and resolvedFolderPath give them.
struct FolderLook {
  FolderIdentity identity;
  std::error_code identityError;
  std::filesystem::path resolved;
  std::error_code resolvedError;
  std::wstring finalOnVolume;  // Windows: the final path the folder was opened by, without its volume
};

// One look at the folder, on Windows through one handle. listedIn: the look at the folder whose listing showed this
// one as a plain folder, not a link, or null. Then the resolved path is listedIn's with the folder's name unless
// the system shows the folder elsewhere (wine lists a Unix link as a plain folder): a walk need not have the
// system resolve each folder of a tree.
FolderLook lookAtFolder(const std::filesystem::path& folder, const FolderLook* listedIn);

}  // namespace platform
