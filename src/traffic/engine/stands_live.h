// Live aircraft at the park airport's stands: stand lookups and choice, conflicts, parking and arrival.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apf/stands.h"
#include "foundation/util.h"
#include "traffic/engine/aircraft.h"
#include "traffic/engine/learned_use.h"

namespace qor {

// The stand at the user's position as the worker last saw it; empty = none. Start-up worker only.
extern std::string g_userStand;

// The stand of g_stands with that sid; null for none.
Stand* gf_standBySid(std::int64_t standId);
// The stand's id; "sid==0?" for 0, "sid==?" for a negative or unknown number.
std::string gf_standName(std::int32_t standId);
// The id of the nearest stand within 55 m; empty while there are no stands or the user is not on the ground.
// The answer for the last position asked is kept.
std::string gf_standAtPosition(const LatLon& position);
// The worker took a new copy of the user aircraft: the stand it stands on is shown when it changed.
void gf_refreshUserStand();
// Forgets the user's stand and the kept answer of gf_standAtPosition, as before a run.
void gf_forgetUserStand();

// False only when the latitudes alone put b farther than limitNm from a (a lower bound of the distance, with
// slack for rounding): most far pairs are ruled out before the distance is computed.
bool gf_maybeWithinNm(const LatLon& a, const LatLon& b, double limitNm);

// The nearest stand within radiusNm of p that is free and fits the aircraft; with towedMode and no stand
// there, one within 85 m whose learned options name the aircraft. end() for none. A stand up to 20 m away
// that is too small is taken and learns the aircraft's size.
std::vector<Stand>::iterator gf_nearestFreeStand(const LatLon& p, LiveAc& aircraft, double radiusNm,
                                                 std::uint8_t towedMode);

// A free stand near the first ground position of a new aircraft, as a copy; the aircraft is flagged for
// removal when the stand is held by another.
std::optional<Stand> chooseStandAtSpawn(LiveAc& aircraft);
// False when the live aircraft on the stand keeps it against this callsign.
bool resolveStandConflict(std::uint32_t standId, const std::string& callsign);
// False when a live aircraft parked on the adjacent stand would touch the aircraft on the stand.
bool adjacentStandFree(std::int32_t adjacentId, const LiveAc& aircraft, const Stand& stand);
void removeAdjacentColliding(std::int32_t adjacentId, const LiveAc& aircraft, const Stand& stand);
// The log line of a static aircraft that gives way to the live one parking on its stand.
std::string gf_makesWayText(const StaticAc& parked, const LiveAc& aircraft);
// Static aircraft on the stand and those on adjacent stands that would touch the aircraft give way.
void makeWay(const LiveAc& aircraft, const Stand& stand);
void makeWayAtExcluded(const LiveAc& aircraft, std::int32_t adjacentId, const Stand& stand);
// Removes an aircraft flying as the ghost ("callsign_") of this callsign.
void removeGhost(const std::string& callsign);
// The first moments of an aircraft created on the ground.
void parkAtSpawn(LiveAc& aircraft);
// Keeps the parked aircraft within the park maximum, counting this many newcomers.
void enforceMaxPark(std::uint32_t adding);
// A taxiing aircraft whose route ends at rest looks for a stand and drives onto it.
void try2Park(LiveAc& aircraft, std::uint8_t towedMode);
// The stream ended in phase parking.
void arrivedAtStand(LiveAc& aircraft);

}  // namespace qor
