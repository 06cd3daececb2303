// The version check at the start of a run: the program, the 2024 sim-addon redirects, the reference files, the scans.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/util.h"
#include "refdata/downloader.h"

namespace qor {

// Fetches versions.json and brings forward every older component. False only when a new program version was
// prepared in "new_version" and the run was asked to stop with "NEW VERSION". A version file that cannot be
// fetched or read lets the run go on with the local files. Throws qor::UserErrorException 112 when the new
// version could not be prepared, and file-system errors other than "not found".
bool gf_checkForUpdates();

// Why this run's version check left the reference file (input/...) without a download: the failure of its own
// download, else that of versions.json; none when neither failed or no check ran. Start-up worker only.
std::optional<DownloadFailure> gf_dataFileFailure(const std::filesystem::path& localFile);

// "major.minor.patch".
std::string gf_versionText(const VersionData& version);

// What README.txt tells the user about running the installer for the given program folder: it needs raised
// rights exactly when the folder cannot be written.
std::string gf_installerAdminMessage(const std::filesystem::path& programFolder);

}  // namespace qor
