// Paths handed to the simulator's narrow-string calls, and the longest path the file calls take.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The bytes the simulator takes for the path: the ANSI code page on Windows, the UTF-8 bytes unchanged here.
// None when the path cannot be expressed so (a character outside the code page; here, bytes that are not
// UTF-8 or a NUL).
std::optional<std::string> simulatorPathText(const std::filesystem::path& path);

// The characters a path may have in the file calls, its terminating null included; 0 for no limit short of the
// file system's own. Windows keeps to MAX_PATH unless long paths are switched on for the whole system.
std::size_t pathLengthLimit();
// For tests: the limit pathLengthLimit gives from now on, here and on Windows; nothing gives the system's again.
void setPathLengthLimitForTests(std::optional<std::size_t> limit);

}  // namespace platform
