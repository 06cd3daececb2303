// Paths handed to the simulator's narrow-string calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The bytes the simulator takes for the path: the ANSI code page on Windows, the UTF-8 bytes unchanged here.
// None when the path cannot be expressed so (a character outside the code page; here, bytes that are not
// UTF-8 or a NUL).
std::optional<std::string> simulatorPathText(const std::filesystem::path& path);

}  // namespace platform
