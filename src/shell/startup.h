// The start-up worker of a run.
#pragma once

#include <cstdint>
#include <exception>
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
