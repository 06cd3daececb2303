// Creating a file that must not exist yet, for a write test or a file whose first byte follows its mode.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {

// Opens a new file for writing; null when the name exists already (a link planted there is not followed) or
// the file cannot be made. Text mode on Windows writes CR LF.
std::FILE* createNewFile(const std::filesystem::path& path, bool binary);

// As createNewFile, and only the current user may open the file, from before its first byte on.
std::FILE* createOwnerOnlyFile(const std::filesystem::path& path, bool binary);

// What the user does on each system so that only the file's owner may read it; ownerOnlyAdvice() is this
// system's.
inline constexpr std::string_view kOwnerOnlyAdvicePosix = "make it readable by its owner only";
inline constexpr std::string_view kOwnerOnlyAdviceWindows = "on its Security tab leave only your own account";
std::string_view ownerOnlyAdvice();

// Whether anyone but the file's owner may open it. The system account and the administrators, who may open
// every file anyway, do not count. Sets ec when the file's access cannot be read.
bool othersHaveAccess(const std::filesystem::path& path, std::error_code& ec);

}  // namespace platform
