// Putting a finished file in the place of an old one.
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

// Tests only: called with the path after every flushToDisk that succeeded; null for none.
using FlushObserver = void (*)(const std::filesystem::path& path);
void setFlushObserver(FlushObserver observer);

}  // namespace platform
