// Windows' long-path form ("\\?\C:\..." and "\\?\UNC\server\share\..."), which the system takes as it is at any length
// it allows: absolute, with backslashes only, and with "." and ".." already resolved, since it does none of its usual
// normalisation on such a path.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The current folder Windows keeps for a drive other than the working folder's, for a path such as "D:x".
using DriveFolder = std::function<std::optional<std::wstring>(wchar_t drive)>;

// The long form of a path in any of Windows' forms: a drive ("C:\x"), relative to a drive ("C:x") or to the working
// folder's root ("\x"), a share ("\\server\share\x"), relative ("a\b", "..\a"), or already long ("\\?\..."), which is
// kept as it is. A relative path is resolved against currentFolder, itself in any absolute form. ".." never climbs
// above the root, be it a drive or a share. None when the path has no root it could be resolved in (empty, a share
// without its name, a current folder that is not absolute). Only text: this works on every system, so that its rules
// are tested on each.
std::optional<std::wstring> longPathForm(std::wstring_view path, std::wstring_view currentFolder,
                                         const DriveFolder& driveFolder);

// Windows only: longPathForm against the process's own working folder and drive folders; ec tells why none.
std::wstring longPath(const std::filesystem::path& path, std::error_code& ec);

}  // namespace platform
