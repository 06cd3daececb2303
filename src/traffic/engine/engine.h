// The traffic engine: its containers, the 10 ms tick, the feed intake and the rates towards the simulator.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "traffic/engine/aircraft.h"
#include "traffic/engine/engine_index.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/traffic_datagram.h"

namespace qor {

// All on the engine thread.
extern std::vector<LiveAc> g_liveAcs;
extern std::vector<StaticAc> g_staticAcs;
extern std::deque<std::uint32_t> g_engineRemoveQueue;
extern std::deque<AiCreateRequest> g_liveCreateQueue;
extern std::deque<AiCreateRequest> g_staticCreateQueue;
// Hexids whose creation request is still to be built, taken from the back.
extern std::vector<std::uint32_t> g_toCreateHexids;
// Hexids of aircraft placed, entering an approach or touching down.
extern std::deque<std::uint32_t> g_newLiveHexids;

// Callsigns of aircraft removed as ghosts.
extern std::vector<std::string> g_ghostCallsigns;
// The object chosen in the callsign list; 0 = none.
extern std::uint32_t g_followedObjectId;

// Ticks whose positions were dropped because SimClient held its mutex.
extern std::atomic<std::uint64_t> g_droppedPositionTicks;

// A feed front queued this many ticks ago or longer is a backlog the intake works off faster.
inline constexpr std::uint32_t g_feedBacklogTicks = 100;
inline constexpr std::uint32_t g_feedRecordsPerTick = 2;
inline constexpr std::uint32_t g_feedBacklogRecordsPerTick = 16;

// One engine tick; called by the main loop every 10 ms of a running flight.
void gf_handleAddingStack();
void gf_addFeedPosition(FeedRecord& record);
void gf_newLiveAc(FeedRecord& record);
void gf_createLiveAc(FeedRecord& record);
void gf_pumpSimQueues();
void gf_periodicSimRequests();

// Moves the last record into the erased one's place.
void gf_eraseStaticAc(StaticAc& aircraft);

// Any thread (the window's handlers): work the engine carries out at the start of its next tick, so that only
// the engine touches the records. MAX_LIVE_SEL was lowered: the farthest active live aircraft above it go.
void gf_requestMaxLiveLowered();
// NAV_LIGHTS_WHILE_PARKED changed: active statics and parked active live aircraft get its value.
void gf_requestParkedNavLights();

// The RealTraffic link was lost (engine thread, from the position line): active live aircraft are removed,
// queued creations withdrawn, those already handed over removed once created; every queued removal goes to the
// simulator at once. True while creations already handed over are still to complete.
bool gf_removeLiveTrafficOnLostLink();

// Installs the engine's handlers with the link and the livery catalogue; reserves the containers once per
// process.
void gf_reserveEngineContainers();
// The engine as before the first tick of a run; the feed queue, pending events and SimClient's creation queue
// are emptied under their mutexes, and no view into the livery title store is left.
void gf_resetTraffic();

}  // namespace qor
