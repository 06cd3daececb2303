// Folder listings in the order Windows lists names, so that every machine scans and reads alike.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/folder_entries.h"

namespace qor {

// Ordinal order of the upper-cased paths (ASCII letters), equal ones by their bytes. For entries of one
// folder this is the order of their names: "alpha" before "Beta".
bool gf_listingLess(const std::filesystem::path& a, const std::filesystem::path& b);

// The entries directly in the folder in listing order; a name that is not Unicode text is left out and logged. The
// first reports a listing failure in ec and returns what was listed before it; the second throws the file system's
// error.
std::vector<platform::FolderEntry> gf_sortedFolderEntries(const std::filesystem::path& folder, std::error_code& ec);
std::vector<platform::FolderEntry> gf_sortedFolderEntries(const std::filesystem::path& folder);

}  // namespace qor
