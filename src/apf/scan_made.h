// The files the add-on airport scan wrote, kept in airports/scan_made.txt, so that emptying a scan folder
// never destroys a file the user put there or changed since.
#pragma once

#include <filesystem>
#include <string_view>

namespace qor {

inline constexpr std::string_view g_scanMadeListName = "scan_made.txt";
inline constexpr std::string_view g_scanBackupFolderName = "backup";

// Notes a file that the scan has just written (folder "airports/..."); any thread.
void gf_noteScanMadeFile(const std::filesystem::path& file);
// Forgets every note; the start of a scan.
void gf_clearScanMadeNotes();
// Rewrites airports/scan_made.txt with folder, name, size and modification time of every noted file that
// is still there (temporary file renamed into place), and forgets the notes.
void gf_saveScanMadeFiles();
// Removes the regular files of the folder that airports/scan_made.txt lists unchanged; every other one is
// moved to airports/backup/<folder>-<UTC yyyymmddThhmmss> (the time from gf_systemNow), one log line each.
// A file that cannot be moved stays where it is.
void gf_emptyScanFolder(const std::filesystem::path& folder);

}  // namespace qor
