// Process-wide shell services: known folders, the shell "open" and UTF-8 to wide text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "platform/stop_thread.h"
#include "platform/win_types.h"

namespace qor {

// Set from the command line; the start-up ends the program once the install path is known.
extern bool g_productionMode;
// The process exit code the last EndRun hands to the message loop.
extern std::int32_t g_exitCode;
// The current run's start-up worker and SimClient thread.
extern std::jthread g_startUpThread;
extern platform::StopThread g_simClientThread;
// How long a stop path waits for SimClient before it says so: a stop request wakes it at once, so this only runs
// out when it hangs.
inline constexpr std::chrono::milliseconds g_simClientJoinLimit{2000};

// The process entry: -1 for a second instance.
int wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);
// The application body: command line, window class, settings folder, window, first run, message loop.
int lf_runApplication(HINSTANCE instance);
// main of the tarvelon executable.
int gf_tarvelonMain(int argc, char** argv);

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
