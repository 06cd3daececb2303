// Live aircraft at the park airport's stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "apf/stands.h"
#include "traffic/engine/aircraft.h"

namespace qor {

// The name of a stand of g_stands; "sid==?" for an unknown one.
std::string gf_standName(std::uint32_t standId);
// A free stand near the first ground position of a new aircraft, as a copy.
std::optional<Stand> chooseStandAtSpawn(LiveAc& aircraft);
// The first moments of an aircraft created on the ground.
void parkAtSpawn(LiveAc& aircraft);
// Removes an aircraft flying as the ghost ("callsign_") of this callsign.
void removeGhost(const std::string& callsign);
// Keeps the parked aircraft within the park maximum, counting this many newcomers.
void enforceMaxPark(std::uint32_t adding);
// A taxiing aircraft whose route ends at rest looks for a stand and drives onto it.
void try2Park(LiveAc& aircraft, std::uint8_t towedMode);
// The stream ended in phase parking.
void arrivedAtStand(LiveAc& aircraft);
// Records the use of a stand by a live aircraft.
void gf_addRealStandOption(std::uint32_t standId, const LiveAc& aircraft, std::uint32_t kind);

}  // namespace qor
