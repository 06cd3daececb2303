// Copying a file over another one that may exist.
#pragma once

#include <filesystem>
#include <system_error>

namespace platform {

// Copies from's bytes over to, which may exist; ec says why not. A folder at to is never replaced.
void copyFileOver(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

}  // namespace platform
