// Where the simulator keeps its packages: detection of the packages folder and paths inside it.
#pragma once

#include <filesystem>

#include "foundation/params.h"

namespace qor {

// Looks for a Steam installation, then for the packages path in UserCfg.opt, of the chosen generation. True when a
// packages folder was found; it is saved as that generation's install path and shown. File-system failures other than
// "not found" are thrown; a UserCfg.opt value that is not UTF-8 text is logged and counts as nothing found.
bool gf_detectSimInstallation();

// The chosen generation's install path joined with the relative path; the relative path alone while
// the setting is empty.
// The install-path setting of the chosen simulator generation.
StringParam& gf_installPathSetting();

std::filesystem::path gf_simInstallPath(const std::filesystem::path& relative);

}  // namespace qor
