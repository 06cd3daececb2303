// Putting a finished file in the place of an old one, and telling a link from what it points to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace platform {

// Writes the stream's bytes, those still in its buffer too, from the system's cache to the disk, so that a
// rename that follows cannot leave an empty or zero-filled file after a power cut. Done through the handle that
// wrote them, before it is closed: a second open for the flush fails while a scanner or sync client holds the
// file without letting others write it. path names the file for the flush observer only.
void flushToDisk(std::FILE* file, const std::filesystem::path& path, std::error_code& ec);

// Renames from over to. Windows refuses while another process (a virus scanner, the search indexer, a backup
// client) holds the old file open for a moment: the rename is tried again for about a second.
void renameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Whether the path is itself a link, not followed: a symbolic link, or on Windows a junction too. Other reparse
// points of Windows (cloud-file placeholders, deduplicated or compressed files) are the files and folders they
// stand for. Sets ec when nothing can be read at the path.
bool isLink(const std::filesystem::path& path, std::error_code& ec);

// Windows' file attribute and reparse tags (FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK,
// IO_REPARSE_TAG_MOUNT_POINT), here on every system so that the decision below is tested on both.
inline constexpr std::uint32_t kReparsePointAttribute = 0x400;
inline constexpr std::uint32_t kSymbolicLinkTag = 0xA000000C;
inline constexpr std::uint32_t kMountPointTag = 0xA0000003;

// isLink on Windows, from an entry's attributes and its reparse tag: only symbolic links and junctions lead
// elsewhere.
constexpr bool isLinkReparse(std::uint32_t attributes, std::uint32_t reparseTag) {
  return (attributes & kReparsePointAttribute) != 0 && (reparseTag == kSymbolicLinkTag || reparseTag == kMountPointTag);
}

// Tests only: called with the still open stream, its path and the system's handle the flush went through (the
// descriptor on POSIX systems, the HANDLE on Windows), as the system's flush call itself was given it, after every
// flushToDisk that succeeded; null for none.
using FlushObserver = void (*)(std::FILE* file, const std::filesystem::path& path, std::intptr_t flushedHandle);
void setFlushObserver(FlushObserver observer);

}  // namespace platform
