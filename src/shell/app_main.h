// Process-wide shell services: known folders, the shell "open" and UTF-8 to wide text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qor {

// Empty after the warning "Could not find the AppData path".
std::filesystem::path gf_getRoamingAppDataPath();
// Empty after the warning "Could not find the Local AppData path".
std::filesystem::path gf_getLocalAppDataPath();
// Opens the folder that holds p; false when p does not exist or has no parent folder.
bool gf_shellOpen(const std::filesystem::path& p);
// The folder of parameters.xml and the docs folder of the program folder in the shell; on failure a
// warning message box and false.
bool gf_openParametersFolder();
bool gf_openManual();
// Throws std::runtime_error "utf8_to_wide: invalid UTF-8".
std::wstring utf8_to_wide(std::string_view text);

}  // namespace qor
