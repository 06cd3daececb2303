// Outgoing queues, the position double buffer, the user aircraft's state and the requests of other threads.
#include "traffic/links/sim_queues.h"

#include <fmt/format.h>

#include "foundation/log.h"
#include "shell/run_state.h"
#include "shell/status_line.h"

namespace qor {

std::atomic<HANDLE> g_simConnect{nullptr};
std::mutex g_simConnectMutex;
std::atomic<bool> g_simConnectDown{false};
std::atomic<std::uint32_t> g_userObjectId{g_initialUserObjectId};
PositionBuffers g_positionBuffers;
std::mutex g_positionMutex;
std::vector<ClientEventRequest> g_clientEventQueue;
void (*g_clientEventObserver)(const ClientEventRequest& request) = nullptr;
std::vector<AiCreateRequest> g_createQueue;
std::vector<std::uint32_t> g_removeQueue;
std::vector<PendingCreation> g_pendingCreations;
std::vector<std::uint32_t> g_newObjectIds;

namespace {

constexpr std::size_t kQueueRoom = 256;
constexpr std::int32_t kSimConnectErrorCountdownSeconds = 9;

// One guard for both records, so that a reader always sees one whole answer.
std::mutex g_userStateMutex;
UserAircraftState g_userState;
UserAircraftState g_userAircraft;

UserAircraftState lf_copyUserRecord(const UserAircraftState& record) {
  std::lock_guard lock(g_userStateMutex);
  return record;
}

void lf_storeUserRecord(UserAircraftState& record, const UserAircraftState& state) {
  std::lock_guard lock(g_userStateMutex);
  record = state;
}

// A call on the connection under the lock; without one it fails like any call on a closed link.
template <class Call>
HRESULT lf_callLocked(Call&& call) {
  std::lock_guard lock(g_simConnectMutex);
  const HANDLE handle = g_simConnect.load();
  if (handle == nullptr) return E_FAIL;
  return call(handle);
}

void lf_queue(std::uint32_t objectId, ClientEventId event, std::uint32_t data) {
  g_clientEventQueue.push_back(ClientEventRequest{objectId, event, data});
  if (g_clientEventObserver != nullptr) g_clientEventObserver(g_clientEventQueue.back());
}

}  // namespace

UserAircraftState gf_userState() { return lf_copyUserRecord(g_userState); }
void gf_setUserState(const UserAircraftState& state) { lf_storeUserRecord(g_userState, state); }
UserAircraftState gf_userAircraft() { return lf_copyUserRecord(g_userAircraft); }
void gf_setUserAircraft(const UserAircraftState& state) { lf_storeUserRecord(g_userAircraft, state); }

bool gf_swapPositionBuffers() {
  std::unique_lock lock(g_positionMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    g_positionBuffers.fill->clear();
    return false;
  }
  std::swap(g_positionBuffers.fill, g_positionBuffers.send);
  g_positionBuffers.fill->clear();
  return true;
}

void gf_emptyPositionBuffers() {
  std::lock_guard lock(g_positionMutex);
  for (auto& buffer : g_positionBuffers.buffers) buffer.clear();
  g_positionBuffers.fill = &g_positionBuffers.buffers[0];
  g_positionBuffers.send = &g_positionBuffers.buffers[1];
}

void gf_takePositionsToSend(std::vector<AiPositionRecord>& sending) {
  sending.clear();
  std::lock_guard lock(g_positionMutex);
  std::swap(sending, *g_positionBuffers.send);
}

void gf_prepareSimConnectQueues() {
  {
    std::scoped_lock lock(g_simConnectMutex, g_positionMutex);
    for (auto& buffer : g_positionBuffers.buffers) buffer.reserve(kQueueRoom);
    g_createQueue.reserve(kQueueRoom);
    g_removeQueue.reserve(kQueueRoom);
  }
  // SimClient does not run yet.
  g_pendingCreations.reserve(kQueueRoom);
  g_newObjectIds.reserve(kQueueRoom);
  g_simConnectDown.store(false);
}

UserAircraftState gf_requestUserAircraftState() {
  if (!g_simConnectDown.load()) {
    std::lock_guard lock(g_simConnectMutex);
    const HANDLE handle = g_simConnect.load();
    const HRESULT hr = handle == nullptr ? E_FAIL
                                         : SimConnect_RequestDataOnSimObject(
                                               handle, gf_simId(RequestId::UserState),
                                               gf_simId(DataDefinitionId::UserState), SIMCONNECT_OBJECT_ID_USER,
                                               SIMCONNECT_PERIOD_ONCE);
    if (FAILED(hr)) {
      gf_logWarning("SimConnect request user ac position fails");
      gf_onSimConnectRequestError();
    }
  }
  return gf_userState();
}

void gf_requestUserAircraftIdentity() {
  struct IdentityRequest {
    RequestId request;
    DataDefinitionId definition;
    const char* failure;
  };
  static constexpr IdentityRequest kRequests[] = {
      {RequestId::UserTitle, DataDefinitionId::Title, "SimConnect request user ac title fails"},
      {RequestId::UserModel, DataDefinitionId::AtcModel, "SimConnect reques user ac model fails"},
  };
  std::lock_guard lock(g_simConnectMutex);
  for (const IdentityRequest& r : kRequests) {
    const HANDLE handle = g_simConnect.load();
    const HRESULT hr = handle == nullptr ? E_FAIL
                                         : SimConnect_RequestDataOnSimObject(handle, gf_simId(r.request),
                                                                             gf_simId(r.definition),
                                                                             SIMCONNECT_OBJECT_ID_USER,
                                                                             SIMCONNECT_PERIOD_ONCE);
    if (FAILED(hr)) {
      gf_logWarning(r.failure);
      gf_onSimConnectRequestError();
    }
  }
}

void gf_queueAICreate(const AiCreateRequest& request) {
  std::lock_guard lock(g_simConnectMutex);
  AiCreateRequest& queued = g_createQueue.emplace_back(request);
  if (queued.callsign.size() > g_maxTailNumberChars) queued.callsign.resize(g_maxTailNumberChars);
}

void gf_queueClientEvent(std::uint32_t objectId, ClientEventId event, std::uint32_t data) {
  std::lock_guard lock(g_simConnectMutex);
  lf_queue(objectId, event, data);
}

void gf_engineAutoShutdown(std::uint32_t objectId) {
  gf_queueClientEvent(objectId, ClientEventId::ENGINE_AUTO_SHUTDOWN, 0);
}

void gf_engineAutoStart(std::uint32_t objectId) { gf_queueClientEvent(objectId, ClientEventId::ENGINE_AUTO_START, 0); }

void gf_setLights(std::uint32_t objectId, const std::array<std::uint32_t, 7>& lights) {
  static constexpr std::array<ClientEventId, 7> kLightEvents = {
      ClientEventId::NAV_LIGHTS_SET,    ClientEventId::BEACON_LIGHTS_SET, ClientEventId::LANDING_LIGHTS_SET,
      ClientEventId::TAXI_LIGHTS_SET,   ClientEventId::STROBES_SET,       ClientEventId::LOGO_LIGHTS_SET,
      ClientEventId::CABIN_LIGHTS_SET};
  std::lock_guard lock(g_simConnectMutex);
  for (std::size_t i = 0; i < kLightEvents.size(); ++i) lf_queue(objectId, kLightEvents[i], lights[i]);
}

void gf_setNavLights(std::uint32_t objectId, std::uint32_t on) {
  gf_queueClientEvent(objectId, ClientEventId::NAV_LIGHTS_SET, on);
}

void gf_setCabinLights(std::uint32_t objectId, std::uint32_t on) {
  gf_queueClientEvent(objectId, ClientEventId::CABIN_LIGHTS_SET, on);
}

void gf_onSimConnectRequestError() {
  gf_setStatus("SimConnect request error", true);
  g_simConnectDown.exchange(true);
  gf_requestStop(ExitReason::SimConnectError, kSimConnectErrorCountdownSeconds);
}

HRESULT gf_setAiControls(std::uint32_t objectId, const std::array<double, 3>& controls) {
  return lf_callLocked([&](HANDLE handle) {
    auto data = controls;
    return SimConnect_SetDataOnSimObject(handle, gf_simId(DataDefinitionId::Controls), objectId,
                                         SIMCONNECT_DATA_SET_FLAG_DEFAULT, 0, sizeof data, data.data());
  });
}

HRESULT gf_requestStaticAttitude(std::uint32_t objectId) {
  return lf_callLocked([&](HANDLE handle) {
    return SimConnect_RequestDataOnSimObject(handle, gf_simId(RequestId::StaticAttitude),
                                             gf_simId(DataDefinitionId::StaticAttitude), objectId,
                                             SIMCONNECT_PERIOD_ONCE);
  });
}

HRESULT gf_setAiFlightPlan(std::uint32_t objectId, const std::string& planPath) {
  return lf_callLocked([&](HANDLE handle) {
    return SimConnect_AISetAircraftFlightPlan(handle, objectId, planPath.c_str(), gf_simId(RequestId::FlightPlan));
  });
}

}  // namespace qor
