// Marking a downloaded file as come from the internet, so that Windows checks it before the user runs it.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {

// What Windows reads from a file's "Zone.Identifier" stream: the internet zone.
inline constexpr std::string_view kInternetZoneMark = "[ZoneTransfer]\r\nZoneId=3\r\n";

// Writes kInternetZoneMark into the file's Zone.Identifier stream (replacing one it has); elsewhere nothing.
// False, with the system's reason in ec, when it could not be written (a file system without streams).
bool markFromInternet(const std::filesystem::path& file, std::error_code& ec);

}  // namespace platform
