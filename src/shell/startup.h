// The start-up worker of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/params.h"
#include "foundation/util.h"

namespace qor {

// One run on its own thread: prepares, connects and loops, and always ends in lf_closingDown, which posts
// EndRun (or StartRun for a restart) to the main window.
void lf_startUpTRVN();

// Throws UserErrorException 41 when the working folder has no "docs" folder, and the filesystem error
// ("status") when its status cannot be read.
void lf_requireDocsFolder();
// The longest path, in characters, that the program makes below its folder.
std::size_t lf_longestProgramPath();
// The refusal of a program folder too long for the program's paths below it under a limit of maxPath
// characters (its terminating null included; 0: none); nothing when they fit.
std::optional<std::string> lf_folderTooLong(const std::filesystem::path& folder, std::size_t maxPath);
// Throws UserErrorException 42 with that refusal for the working folder.
void lf_requireShortFolder(std::size_t maxPath);
// A trailing "\Community" or "/Community" (letter case as written) is cut from the setting, which is saved.
void lf_cutCommunityFolder(StringParam& installPath);
// The scan tasks allowed at once for a hardware thread count: 2 when the count is unknown (0).
std::int32_t lf_scanWorkerCount(unsigned hardwareThreads);
// SCAN_LIVERIES, or output/LiveriesScanned.xml missing; throws the filesystem error ("exists").
bool lf_liveryScanNeeded();
// A saved DESTINATION as an airport code (std::invalid_argument when it is none); a supported airport is shown.
void lf_applySavedDestination();
// DESTINATION := the code, saved and shown; the status line and the park airports learn of it.
void lf_showNewDestination(const std::string& code, const LatLon& position);
// The error line and the exit reason for an exception that ended the worker's steps.
void lf_reportStartUpException(const std::exception_ptr& error);

}  // namespace qor
