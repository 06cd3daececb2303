// Paths handed to the simulator's narrow-string calls, paths named by the environment, and the longest path the
// file calls take.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The bytes the simulator takes for the path: the ANSI code page on Windows, the UTF-8 bytes unchanged here. On Windows
// a path with a character outside the code page is given by its short (8.3) name when the volume keeps one. None when
// the path cannot be expressed so (no short name in the code page either; here, bytes that are not UTF-8 or a NUL).
std::optional<std::string> simulatorPathText(const std::filesystem::path& path);
// Why simulatorPathText gives none for an existing folder, as a clause for the log.
std::string_view simulatorPathRefusal();

// The path an environment variable names (an ASCII name); empty when it is unset or empty. Windows gives the
// variable's wide text, which the narrow environment would give in the ANSI code page.
std::filesystem::path environmentPath(const char* name);

// The characters a path may have in the file calls, its terminating null included; 0 for no limit short of the
// file system's own. Windows keeps to MAX_PATH unless long paths are switched on for the whole system.
std::size_t pathLengthLimit();
// For tests: the limit pathLengthLimit gives from now on, here and on Windows; nothing gives the system's again.
void setPathLengthLimitForTests(std::optional<std::size_t> limit);

}  // namespace platform
