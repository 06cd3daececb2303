// AI flight plans of live aircraft: the "orig_dest" folder, the .pln files and their hand-over to the simulator.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "foundation/paths.h"
#include "traffic/engine/aircraft.h"

namespace qor {

// "orig_dest" in the settings folder; empty until gf_createFlightPlanFolder. Start-up worker only.
extern std::filesystem::path g_flightPlanFolder;

// Sets g_flightPlanFolder and creates the folder; true when it exists afterwards. Throws
// std::filesystem::filesystem_error when its existence cannot be tested.
bool gf_createFlightPlanFolder(const std::filesystem::path& settingsFolder = gf_settingsFolder());
// Set once the run has logged why its flight-plan folder cannot be given to the simulator; the engine's run reset
// clears it.
extern std::atomic<bool> g_planFolderRefusalLogged;

// "<object id>.pln" in g_flightPlanFolder.
std::filesystem::path gf_flightPlanPath(std::uint32_t objectId);
// Creates or truncates the file; false when it cannot be written.
bool gf_writeFlightPlan(const std::filesystem::path& path, const LiveAc& aircraft);
// Writes the .pln of an aircraft with a known route and hands it to the 2020 simulator; flightPlanWritten tells
// whether the file is the simulator's to use.
void writeAiFlightPlan(LiveAc& aircraft);

}  // namespace qor
