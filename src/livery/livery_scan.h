// The livery scan: which AI package folders to scan, the walk for aircraft.cfg files and the parallel tasks.
#pragma once

#include <chrono>
#include <filesystem>
#include <list>
#include <vector>

#include "livery/livery_data.h"

namespace qor {

// How long the scan waits for its oldest pending task before it logs the time-out (and then waits on).
// Only tests shorten it.
extern std::chrono::milliseconds g_scanTaskWait;

// The whole scan; throws UserErrorException 43, 48, 53, 143, 243, 54 (LiveriesScanned.xml not saved: the
// scan does not count as done), std::runtime_error for a selector value that is no choice, and the file
// system's errors.
void gf_scanLiveries();

// Appends the non-empty lfolder0..9 paths; throws 243 for one that names nothing.
void lf_manualLiveryFolders(std::vector<std::filesystem::path>& folders);
// Appends the packages of the selector's choice, in its order, then the user's own folder.
void lf_automaticLiveryFolders(const std::filesystem::path& community, std::vector<std::filesystem::path>& folders);
// True when liveries were found and written, or when a stop was seen; false when none were found. A failed
// save of the list throws and leaves the scan lists to the next scan, which empties them first.
bool lf_scanAllLiveryFolders(const std::vector<std::filesystem::path>& folders);
// Appends the liveries of every aircraft.cfg below the folder to g_scannedLiveries.
void lf_scanLiveryFolder(int lfolder, const std::filesystem::path& folder);

}  // namespace qor
