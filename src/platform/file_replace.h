// Putting a finished file in the place of an old one, and telling a link from what it points to.
#pragma once

#include <filesystem>
#include <system_error>

namespace platform {

// Writes the file's bytes from the system's cache to the disk, so that a rename that follows cannot leave an
// empty or zero-filled file after a power cut.
void flushToDisk(const std::filesystem::path& path, std::error_code& ec);

// Renames from over to. Windows refuses while another process (a virus scanner, the search indexer, a backup
// client) holds the old file open for a moment: the rename is tried again for about a second.
void renameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Whether the path is itself a link, not followed: a symbolic link, or on Windows any reparse point (a
// junction or a directory link too). Sets ec when nothing can be read at the path.
bool isLink(const std::filesystem::path& path, std::error_code& ec);

// Tests only: called with the path after every flushToDisk that succeeded; null for none.
using FlushObserver = void (*)(const std::filesystem::path& path);
void setFlushObserver(FlushObserver observer);

}  // namespace platform
