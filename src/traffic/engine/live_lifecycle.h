// The life of a live aircraft towards the simulator: per-tick update, respawn check and removal requests.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "traffic/engine/aircraft.h"
#include "traffic/links/sim_queues.h"

namespace qor {

// True when the record is flagged for erasure at the end of the tick.
bool updateLiveAc(LiveAc& aircraft);
// Holds a buffered aircraft until its first position is nearly due, then admits or drops it.
void checkBufferedAc(LiveAc& aircraft);
// True when a position was dropped or the aircraft removed; the aircraft waits this tick.
bool skipPositionsNearUser(LiveAc& aircraft);
void spawnLiveAc(LiveAc& aircraft);
// The initial position, attitude and heading from the front position.
void placeAtStand(LiveAc& aircraft);
// The callsign ends with '_' and names, without it, a live aircraft that is not being removed.
bool gf_ghostHasLiveTwin(const std::string& callsign);
// False: the feed record is not to be used.
bool respawnIfChanged(LiveAc& aircraft, const FeedRecord& record);
void updateBufferedIdentity(LiveAc& aircraft, const FeedRecord& record);
// True when the route stays as it was.
bool updateRoute(LiveAc& aircraft, const FeedRecord& record);
// False when the aircraft must respawn; the registration becomes the record's.
bool registrationUnchanged(LiveAc& aircraft, const FeedRecord& record);
bool liveryChanged(LiveAc& aircraft, const FeedRecord& record);
// The livery is chosen anew, and the place with it.
void forgetLivery(LiveAc& aircraft);
// Removes the object and creates it again at its current place, heading and livery.
void liveryRespawn(LiveAc& aircraft);
// Requests the removal of a live or static aircraft in whatever state it is.
void removeAircraftFromSim(StaticAc& aircraft);
// Withdraws the one request of that hexid; false when the queue held none.
bool gf_cancelQueuedCreate(std::deque<AiCreateRequest>& queue, std::uint32_t hexid);

}  // namespace qor
