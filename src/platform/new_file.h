// Creating a file that must not exist yet, for a write test or a file whose first byte follows its mode.
#pragma once

#include <cstdio>
#include <filesystem>

namespace platform {

// Opens a new file for writing; null when the name exists already (a link planted there is not followed) or
// the file cannot be made. Text mode on Windows writes CR LF.
std::FILE* createNewFile(const std::filesystem::path& path, bool binary);

}  // namespace platform
