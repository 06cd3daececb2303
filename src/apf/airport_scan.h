// The add-on airport scan: the walk of the simulator's scenery folders, its parallel tasks, and the scan
// log of lines collected from every task, written once the scan ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/util.h"
#include "platform/folder_entries.h"

namespace qor {

// Guarded by g_scanLogMutex; gf_addScanLogLine is the only way lines are added.
extern std::vector<std::string> g_scanLog;
extern std::mutex g_scanLogMutex;
// output/info/AirportsScanLog.txt
extern const std::filesystem::path g_pathAirportsScanLog;

// Appends a copy of the line; any thread.
void gf_addScanLogLine(const std::string& line);

// Called on each task's thread before it reads its file; null in the program (tests hold tasks with it).
using AirportTaskHook = void (*)(const std::filesystem::path& bgl);
extern std::atomic<AirportTaskHook> g_airportTaskStartHook;
// Asked for each folder's identity in place of the system; null in the program (tests fake file systems with it).
using FolderIdentityHook = platform::FolderIdentity (*)(const std::filesystem::path& folder, std::error_code& ec);
extern std::atomic<FolderIdentityHook> g_folderIdentityHook;
// Asked in place of the system for the resolved path of a root or of a folder a link leads to; null in the program.
using ResolvedPathHook = std::filesystem::path (*)(const std::filesystem::path& folder, std::error_code& ec);
extern std::atomic<ResolvedPathHook> g_resolvedPathHook;

// The whole scan, on the start-up worker. File-system errors outside the walk are thrown.
void gf_scanAirports();
// Empties the scan folders (user files to the backup), scans the roots, switches SCAN_AIRPORTS off unless
// a stop cut the walk short.
void lf_runAirportScan(const std::vector<std::filesystem::path>& roots);
// True when my_thirdparty holds anything after the scan.
bool lf_scanRoots(const std::vector<std::filesystem::path>& roots);
void lf_scanRoot(const std::vector<std::filesystem::path>& roots);
void lf_scanFolder(const std::filesystem::path& root);
// True for a path of 250 or more UTF-16 units, or one whose part below the root (rootBytes of its UTF-8
// text) holds an excluded word in any ASCII letter case.
bool lf_isExcludedFolder(const std::filesystem::path& path, std::size_t rootBytes);
// The UTF-16 length of a UTF-8 text.
std::size_t gf_utf16Units(std::string_view utf8);
// The codes of the airport files directly in my_thirdparty; a four-character stem that is no code throws
// the FixedCode error.
std::vector<IcaoCode> gf_listThirdPartyAirportFiles();

}  // namespace qor
