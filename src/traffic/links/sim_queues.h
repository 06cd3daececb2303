// The records that travel to the simulator and their queues until the next simulator frame, the user aircraft's
// state, the calls other threads make on the link, and the one reaction to a failed SimConnect call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/simconnect.h"
#include "traffic/links/sim_ids.h"

namespace qor {

// The data block of definition 403 as the simulator sends it.
struct UserAircraftState {
  double latitude = 0.0;  // degrees
  double longitude = 0.0;
  double pitch = 0.0;  // radians, negative nose up
  double bank = 0.0;
  double heading = 0.0;         // radians, true
  double altitude = 0.0;        // feet; a negative report is stored as 0
  double altAboveGround = 0.0;  // feet
  double groundVelocity = 0.0;  // knots
  std::int64_t zuluTime = 0;    // seconds since midnight UTC
  std::int64_t zuluDayOfYear = 0;
  std::int64_t zuluYear = 0;
  std::int64_t lightStates = 0;
};
static_assert(sizeof(UserAircraftState) == 96);

// One AI object's state for one frame; only the eight doubles (definition 402) go to the simulator.
struct AiPositionRecord {
  double latitude = 0.0;  // degrees
  double longitude = 0.0;
  double pitch = 0.0;  // radians
  double bank = 0.0;
  double heading = 0.0;        // radians, true
  double altitude = 0.0;       // feet
  double verticalSpeed = 0.0;  // feet per second
  double trueAirspeed = 0.0;   // knots
  std::uint32_t objectId = 0;
};
inline constexpr DWORD g_aiPositionBytes = 64;

struct ClientEventRequest {
  std::uint32_t objectId = 0;
  ClientEventId event = ClientEventId::NAV_LIGHTS_SET;
  std::uint32_t data = 0;
};

// The most of a tail number the simulator keeps as the new object's ATC ID.
inline constexpr std::size_t g_maxTailNumberChars = 12;

struct AiCreateRequest {
  SIMCONNECT_DATA_INITPOSITION init{};
  std::string callsign;  // sent as the tail number
  // A view into the livery title store: the queues are emptied before any reset of the store.
  std::string_view liveryTitle;
  std::uint32_t hexid = 0;  // a live aircraft's transponder address (above 10000) or a static number
};

// A creation sent and not yet seen in the simulator.
struct PendingCreation {
  std::uint32_t sendId = 0;  // packet id of the create call; 0 when it could not be read
  std::uint32_t hexid = 0;
  std::string callsign;
  std::uint32_t sentTick = 0;  // g_engineTick when it was sent
  std::uint32_t requestId = 0;  // the create call's own request id
  std::uint32_t objectId = 0;   // the object id the simulator assigned to it; 0 until that arrives
};

// Object ids up to this one are never the program's: the user aircraft's id before the first answer.
inline constexpr std::uint32_t g_initialUserObjectId = 2;

// Null while there is no connection. Cleared and closed under g_simConnectMutex by SimClient.
extern std::atomic<HANDLE> g_simConnect;
// Every SimConnect call other threads make, SimClient's flush, release, link check and close, and the four queues.
extern std::mutex g_simConnectMutex;
// The link failed: requests are skipped and the frame flush only empties the queues.
extern std::atomic<bool> g_simConnectDown;
// Taken from every answer with the user's state; nothing at or below it is positioned or removed.
extern std::atomic<std::uint32_t> g_userObjectId;

// SimClient's latest user-state answer and the worker's copy; each read or write is one whole record.
UserAircraftState gf_userState();
void gf_setUserState(const UserAircraftState& state);
UserAircraftState gf_userAircraft();
void gf_setUserAircraft(const UserAircraftState& state);

// The engine fills *fill without a lock (it alone swaps the pointers). g_positionMutex guards the swap and *send;
// the frame flush holds it only to take the positions out of *send, never while it sends them, so that the engine
// does not lose a tick's positions to a flush.
struct PositionBuffers {
  std::array<std::vector<AiPositionRecord>, 2> buffers;
  std::vector<AiPositionRecord>* fill = &buffers[0];
  std::vector<AiPositionRecord>* send = &buffers[1];
};
extern PositionBuffers g_positionBuffers;
extern std::mutex g_positionMutex;

// Engine thread, once per tick: with g_positionMutex, the filled buffer becomes the one to send and the old send
// buffer, which newer positions replace, is emptied for filling; with the lock busy this tick's positions are
// dropped. False when they were dropped.
bool gf_swapPositionBuffers();
// Both buffers emptied under g_positionMutex, the fill pointer on the first one.
void gf_emptyPositionBuffers();
// The frame flush: the positions of *send moved into sending (emptied first), *send left empty.
void gf_takePositionsToSend(std::vector<AiPositionRecord>& sending);

extern std::vector<ClientEventRequest> g_clientEventQueue;
// Tests record each client event as the engine queues it (under g_simConnectMutex), before a frame can take it;
// null in the program.
extern void (*g_clientEventObserver)(const ClientEventRequest& request);
extern std::vector<AiCreateRequest> g_createQueue;
extern std::vector<std::uint32_t> g_removeQueue;
// SimClient's alone while it runs: creations sent and not yet seen, and objects announced but not yet answered.
extern std::vector<PendingCreation> g_pendingCreations;
extern std::vector<std::uint32_t> g_newObjectIds;

// Before SimClient starts: room for 256 entries in the buffers and queues, and the link no longer marked down.
void gf_prepareSimConnectQueues();

// Unless the link is down, asks for the user's state once; the answer comes later through SimClient. Returns the
// previous answer.
UserAircraftState gf_requestUserAircraftState();
// Asks for the user's title, then its model, whatever became of the first request.
void gf_requestUserAircraftIdentity();

// Appended under the lock and sent with the next simulator frame. A creation goes with at most
// g_maxTailNumberChars of its callsign, the ATC ID its object is matched by.
void gf_queueAICreate(const AiCreateRequest& request);
void gf_queueClientEvent(std::uint32_t objectId, ClientEventId event, std::uint32_t data);
void gf_engineAutoShutdown(std::uint32_t objectId);
void gf_engineAutoStart(std::uint32_t objectId);
// Seven events: nav, beacon, landing, taxi, strobes, logo, cabin, in that order.
void gf_setLights(std::uint32_t objectId, const std::array<std::uint32_t, 7>& lights);
void gf_setNavLights(std::uint32_t objectId, std::uint32_t on);
void gf_setCabinLights(std::uint32_t objectId, std::uint32_t on);

// Status "SimConnect request error", the link marked down, and the run stopped for a restart in 9 s.
void gf_onSimConnectRequestError();

// The engine's own calls, each under the lock; a failure (E_FAIL without a connection) is the caller's to
// report. Definition 401: spoilers, throttle 1 and 2 in percent.
HRESULT gf_setAiControls(std::uint32_t objectId, const std::array<double, 3>& controls);
HRESULT gf_requestStaticAttitude(std::uint32_t objectId);
HRESULT gf_setAiFlightPlan(std::uint32_t objectId, const std::string& planPath);

}  // namespace qor
