// The SimClient thread: open and registration, the dispatch of incoming records, the frame flush, creations and
// removals, and the simulator's end.
#include "traffic/links/sim_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/timeutil.h"
#include "platform/kernel_api.h"
#include "platform/precise_sleep.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"
#include "shell/tick_stats.h"
#include "traffic/engine/sim_object_events.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_ids.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/sim_user.h"

namespace qor {

std::atomic<bool> g_userOnGround{false};
std::atomic<bool> g_userOnGroundKnown{false};
std::atomic<std::int64_t> g_simEpochSeconds{0};
std::atomic<std::uint64_t> g_skippedFrameFlushes{0};

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kOpenRetry = 100ms;
// Between passes when no event could be made for the library to signal.
constexpr auto kDispatchPeriod = 1ms;
// A library may hand over one record per dispatch call: each pass calls again while the last call handed one
// over. A by-type answer on every object the simulator keeps (1000 at most) fits in one pass; the bound only
// lets a simulator that never stops sending still leave the loop its stop and its link check.
constexpr int kDispatchCallsPerPass = 1024;
// Dispatch calls that fail and hand over nothing this long make the link suspect; a call that sends decides.
constexpr std::int64_t kDispatchFailureLimitMs = 1000;
constexpr auto kDispatchFailureLimit = std::chrono::milliseconds(kDispatchFailureLimitMs);
constexpr std::int32_t kNewFlightCountdownSeconds = 45;
constexpr double kTeleportNm = 10.0;
constexpr double kKnownPositionDeg = 0.0001;
constexpr double kInRangeMaxAglFt = 2500.0;
constexpr std::uint32_t kLargestStaticHexid = 10000;
constexpr double kStandStoreMaxGroundSpeedKt = 2.0;
constexpr std::size_t kApplicationNameBytes = 256;
constexpr std::size_t kString32Bytes = 32;
constexpr std::string_view kProgramName = "Tarvelon";
constexpr std::int64_t kFirstZuluYear = 1;
constexpr std::int64_t kLastZuluYear = 9999;
constexpr std::int64_t kDaysInLongestYear = 366;
constexpr std::int64_t kSecondsPerDay = 86400;

// SimClient's own state: touched on its thread only, and by the run reset while it does not run.
LatLon g_lastUserLatLon;
bool g_asGenLogged = false;
bool g_simulatorQuit = false;
// A given-up creation whose object may still turn up: its assigned id names it. That id may never come: until it
// does, one object of its ATC ID that was new before the give-up is taken for it. takenObjectId: the object already
// taken for it (a wrong or lost guess's, removed by the simulator, or one of its ATC ID, queued for removal).
// serial: the give-ups of the run up to this one.
struct ExpiredCreation {
  std::string callsign;
  std::uint32_t requestId = 0;
  std::uint32_t takenObjectId = 0;
  std::uint64_t serial = 0;
};
std::deque<ExpiredCreation> g_expiredCreations;
std::uint64_t g_giveUps = 0;
// The give-ups counted when each new object was announced: an object announced after a give-up is never that
// creation's, whatever its ATC ID.
std::unordered_map<std::uint32_t, std::uint64_t> g_giveUpsAtAdded;
// Creations matched by their ATC ID before their assigned id came, objectId the object taken: the assigned id
// still decides whether it was theirs.
std::deque<PendingCreation> g_guessedCreations;
// Objects of ours that SimClient itself queued for removal, until the simulator reports them removed: queued
// once, and never taken for a new object meanwhile.
std::deque<std::uint32_t> g_removingObjectIds;
std::uint16_t g_creationSerial = 0;
std::set<std::uint64_t> g_shortRecordsLogged;
std::uint32_t g_expiryCheckedTick = 0;

std::mutex g_standRequestMutex;
std::optional<LatLon> g_standRequest;

// ---------------------------------------------------------------- small helpers

void lf_repaintStatusBand() {
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_statusBandRect, FALSE);
}

bool lf_known(const LatLon& p) { return std::abs(p.lat) > kKnownPositionDeg || std::abs(p.lon) > kKnownPositionDeg; }

LatLon lf_positionOf(const UserAircraftState& s) { return LatLon{s.latitude, s.longitude}; }

template <class T>
T lf_read(const std::byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A text field: it ends at its NUL or at the field's end, whichever comes first.
std::string_view lf_text(const std::byte* p, std::size_t capacity) {
  const auto* c = reinterpret_cast<const char*>(p);
  const void* nul = std::memchr(c, '\0', capacity);
  return std::string_view(c, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - c) : capacity);
}

template <class T>
void lf_swapErase(std::vector<T>& v, std::size_t i) {
  if (i + 1 != v.size()) v[i] = std::move(v.back());
  v.pop_back();
}

void lf_push(SimEventKind kind, std::uint32_t objectId, std::uint32_t id, double a = 0.0, double b = 0.0) {
  gf_pushSimObjectEvent(SimObjectEvent{objectId, id, 0, kind, a, b});
}

void lf_storeUserStand() {
  if (!g_userOnGroundKnown.load()) return;
  if (gf_userAircraft().groundVelocity > kStandStoreMaxGroundSpeedKt) return;
  const LatLon position = lf_positionOf(gf_userState());
  std::lock_guard lock(g_standRequestMutex);
  g_standRequest = position;
}

void lf_newFlight() {
  lf_storeUserStand();
  gf_requestStop(ExitReason::NewFlight, kNewFlightCountdownSeconds);
}

// ---------------------------------------------------------------- registration and the link

void lf_addEventToGroup(HANDLE handle, ClientEventId event) {
  SimConnect_AddClientEventToNotificationGroup(handle, gf_simId(NotificationGroupId::AiEventGroup), gf_simId(event),
                                               TRUE);
}

void lf_defineSimConnectData(HANDLE handle) {
  for (const auto& e : g_systemEventRegistrations) SimConnect_SubscribeToSystemEvent(handle, gf_simId(e.id), e.name);
  for (const auto& v : g_dataVariableRegistrations)
    SimConnect_AddToDataDefinition(handle, gf_simId(v.definition), v.name, v.unit, v.type, 0.0F, SIMCONNECT_UNUSED);
  for (const auto& e : g_clientEventRegistrations) SimConnect_MapClientEventToSimEvent(handle, gf_simId(e.id), e.name);
  for (const ClientEventId e : g_aiEventGroupMembers) lf_addEventToGroup(handle, e);
  SimConnect_SetNotificationGroupPriority(handle, gf_simId(NotificationGroupId::AiEventGroup),
                                          SIMCONNECT_GROUP_PRIORITY_HIGHEST);
}

void lf_closeSimConnect(HANDLE& handle) {
  if (handle == nullptr) return;
  if (FAILED(SimConnect_Close(handle)))
    gf_logWarning("Closing SimConnect failed?!");
  else
    gf_logLine("SimConnect closed ok");
  handle = nullptr;
}

// ---------------------------------------------------------------- creations and removals (under the lock)

void lf_createAIAircraft(HANDLE handle, const AiCreateRequest& request) {
  const std::string title(request.liveryTitle);
  const DWORD requestId = gf_creationRequestId(++g_creationSerial);
  const HRESULT hr =
      SimConnect_AICreateNonATCAircraft(handle, title.c_str(), request.callsign.c_str(), request.init, requestId);
  if (FAILED(hr)) {
    gf_logWarning(fmt::format("! Simcon call to create ac in sim failed, hexid:{}, liv: '{}', callsign: {})",
                              request.hexid, title, request.callsign));
    gf_onSimConnectRequestError();
    return;
  }
  DWORD sendId = 0;
  if (SimConnect_GetLastSentPacketID(handle, &sendId) != 0) {
    gf_logWarning("GetLastSentPacketID");
    sendId = 0;
  }
  g_pendingCreations.push_back(
      PendingCreation{sendId, request.hexid, request.callsign, g_engineTick.load(), requestId, 0});
}

void lf_removeAIObject(HANDLE handle, std::uint32_t objectId) {
  if (objectId <= g_userObjectId.load()) {
    gf_logWarning(fmt::format("SimConnect call to remove ac with objectid {}", gf_objectIdText(objectId)));
    return;
  }
  if (FAILED(SimConnect_AIRemoveObject(handle, objectId, gf_simId(RequestId::RemoveObject)))) {
    gf_logWarning(fmt::format("{} !SimConnect call to remove AI ac from sim failed, id {}?", gf_nowHms(),
                              gf_objectIdText(objectId)));
    gf_onSimConnectRequestError();
  }
}

void lf_releaseControl(HANDLE handle, std::uint32_t objectId) {
  SimConnect_AIReleaseControl(handle, objectId, gf_simId(RequestId::ReleaseControl));
}

// ---------------------------------------------------------------- frame flush

// SimClient's own: the positions of the frame being sent, taken from the engine's send buffer.
std::vector<AiPositionRecord> g_sendingPositions;

void lf_emptyQueuesLocked() {
  gf_takePositionsToSend(g_sendingPositions);
  g_sendingPositions.clear();
  g_clientEventQueue.clear();
  g_createQueue.clear();
  g_removeQueue.clear();
}

void lf_sendClientEvent(HANDLE handle, const ClientEventRequest& e) {
  const bool flaps = e.event == ClientEventId::FLAPS_SET;
  if (flaps) lf_releaseControl(handle, e.objectId);
  const HRESULT hr = SimConnect_TransmitClientEvent(handle, e.objectId, gf_simId(e.event), e.data,
                                                    gf_simId(NotificationGroupId::AiEventGroup),
                                                    SIMCONNECT_EVENT_FLAG_DEFAULT);
  if (FAILED(hr)) {
    gf_setStatus(fmt::format("SimConnect TransmitClientEvent: {} fails", gf_simId(e.event)), true);
    return;
  }
  if (flaps) lf_releaseControl(handle, e.objectId);
}

void lf_onFrame() {
  if (g_simConnectDown.load()) {
    std::lock_guard lock(g_simConnectMutex);
    lf_emptyQueuesLocked();
    return;
  }
  // Never waits for the engine: a busy lock leaves everything for the next frame.
  std::unique_lock lock(g_simConnectMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    g_skippedFrameFlushes.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const HANDLE handle = g_simConnect.load();
  const std::uint32_t userId = g_userObjectId.load();
  gf_takePositionsToSend(g_sendingPositions);
  for (AiPositionRecord& p : g_sendingPositions) {
    if (p.objectId <= userId) continue;
    SimConnect_SetDataOnSimObject(handle, gf_simId(DataDefinitionId::AiPosition), p.objectId,
                                  SIMCONNECT_DATA_SET_FLAG_DEFAULT, 0, g_aiPositionBytes, &p);
  }
  g_sendingPositions.clear();
  for (const ClientEventRequest& e : g_clientEventQueue) lf_sendClientEvent(handle, e);
  g_clientEventQueue.clear();
  for (const AiCreateRequest& c : g_createQueue) lf_createAIAircraft(handle, c);
  g_createQueue.clear();
  for (const std::uint32_t objectId : g_removeQueue) lf_removeAIObject(handle, objectId);
  g_removeQueue.clear();
}

// ---------------------------------------------------------------- pending creations

template <class T>
void lf_keepNewest(std::deque<T>& kept, T value) {
  if (kept.size() >= g_expiredCreationsKept) kept.pop_front();
  kept.push_back(std::move(value));
}

bool lf_holds(const std::deque<std::uint32_t>& ids, std::uint32_t objectId) {
  return std::find(ids.begin(), ids.end(), objectId) != ids.end();
}

void lf_giveUp(std::string callsign, std::uint32_t requestId, std::uint32_t takenObjectId = 0) {
  lf_keepNewest(g_expiredCreations, ExpiredCreation{std::move(callsign), requestId, takenObjectId, ++g_giveUps});
}

void lf_removeLateObject(std::uint32_t objectId, std::string_view callsign) {
  if (lf_holds(g_removingObjectIds, objectId)) return;
  lf_keepNewest(g_removingObjectIds, objectId);
  std::erase(g_newObjectIds, objectId);
  g_giveUpsAtAdded.erase(objectId);
  gf_logLine(
      fmt::format("late object {} of the given-up creation of {} is removed", gf_objectIdText(objectId), callsign));
  std::lock_guard lock(g_simConnectMutex);
  g_removeQueue.push_back(objectId);
}

// Engine ticks, so that the limit follows the time scale and stands still while the flight is paused.
void lf_expirePendingCreations() {
  const std::uint32_t tick = g_engineTick.load();
  if (tick == g_expiryCheckedTick) return;
  g_expiryCheckedTick = tick;
  for (std::size_t i = 0; i < g_pendingCreations.size();) {
    if (tick - g_pendingCreations[i].sentTick < g_creationExpiryTicks) {
      ++i;
      continue;
    }
    const PendingCreation gone = std::move(g_pendingCreations[i]);
    lf_swapErase(g_pendingCreations, i);
    gf_logWarning(
        fmt::format("creation of {} (hexid {}) not seen in range for 60 s, given up", gone.callsign, gone.hexid));
    // Its object, wherever the simulator put it, goes; one not yet named goes when it is.
    if (gone.objectId != 0)
      lf_removeLateObject(gone.objectId, gone.callsign);
    else
      lf_giveUp(gone.callsign, gone.requestId);
    // a = 1.0: given up, which is no fault of the livery.
    lf_push(SimEventKind::CreationFailed, 0, gone.hexid, 1.0);
  }
}

// The creation a new object belongs to: the one the simulator assigned it to, else the first of its ATC ID whose
// object is not named yet.
std::optional<PendingCreation> lf_takePendingFor(std::uint32_t objectId, std::string_view atcId) {
  auto found = std::find_if(g_pendingCreations.begin(), g_pendingCreations.end(),
                            [&](const PendingCreation& p) { return p.objectId == objectId; });
  if (found == g_pendingCreations.end() && !atcId.empty()) {
    found = std::find_if(g_pendingCreations.begin(), g_pendingCreations.end(),
                         [&](const PendingCreation& p) { return p.objectId == 0 && p.callsign == atcId; });
    if (found != g_pendingCreations.end()) {
      PendingCreation guess = *found;
      guess.objectId = objectId;
      lf_keepNewest(g_guessedCreations, std::move(guess));
    }
  }
  if (found == g_pendingCreations.end()) return std::nullopt;
  PendingCreation taken = std::move(*found);
  lf_swapErase(g_pendingCreations, static_cast<std::size_t>(found - g_pendingCreations.begin()));
  return taken;
}

// A guess the assigned id proved wrong. The engine lets go of the creation as given up; the object is new again,
// for the next in-range answer to place as another creation's or as nobody's of ours; the creation's own object
// goes when its assigned id names it.
std::deque<PendingCreation>::iterator lf_disownGuess(std::deque<PendingCreation>::iterator guess) {
  const PendingCreation wrong = std::move(*guess);
  const auto next = g_guessedCreations.erase(guess);
  gf_logLine(fmt::format("object {} taken by its ATC ID is not the creation of {}'s", gf_objectIdText(wrong.objectId),
                         wrong.callsign));
  if (std::find(g_newObjectIds.begin(), g_newObjectIds.end(), wrong.objectId) == g_newObjectIds.end())
    g_newObjectIds.push_back(wrong.objectId);
  lf_giveUp(wrong.callsign, wrong.requestId);
  lf_push(SimEventKind::CreationFailed, 0, wrong.hexid, 1.0);
  return next;
}

void lf_onAssignedObjectId(const SIMCONNECT_RECV_ASSIGNED_OBJECT_ID& assigned) {
  const std::uint32_t objectId = assigned.dwObjectID;
  const std::uint32_t requestId = assigned.dwRequestID;
  // No object has id 0: such a record names none, and must neither disown a guess nor consume a give-up.
  if (objectId == 0) return;
  // The assigned id wins over an ATC ID: a guess that took this object for another creation was wrong, and so
  // was one that took another object for this creation.
  for (auto g = g_guessedCreations.begin(); g != g_guessedCreations.end();) {
    if (g->objectId == objectId && g->requestId == requestId) {
      g_guessedCreations.erase(g);
      return;
    }
    g = g->objectId == objectId || g->requestId == requestId ? lf_disownGuess(g) : std::next(g);
  }
  for (PendingCreation& p : g_pendingCreations) {
    if (p.requestId != requestId) continue;
    p.objectId = objectId;
    return;
  }
  const auto expired = std::find_if(g_expiredCreations.begin(), g_expiredCreations.end(),
                                    [&](const ExpiredCreation& e) { return e.requestId == requestId; });
  if (expired == g_expiredCreations.end()) return;
  const ExpiredCreation given = std::move(*expired);
  g_expiredCreations.erase(expired);
  if (objectId != given.takenObjectId) lf_removeLateObject(objectId, given.callsign);
}

// An object no pending creation claims, taken for a given-up creation of its ATC ID whose assigned id has not come,
// when it was new before that give-up: the creation's object, which lay beyond the in-range answers until then.
bool lf_takenForGivenUp(std::uint32_t objectId, std::string_view atcId, std::optional<std::uint64_t> giveUpsAtAdded) {
  if (!giveUpsAtAdded || atcId.empty()) return false;
  const auto given = std::find_if(g_expiredCreations.begin(), g_expiredCreations.end(), [&](const ExpiredCreation& e) {
    return e.takenObjectId == 0 && e.serial > *giveUpsAtAdded && e.callsign == atcId;
  });
  if (given == g_expiredCreations.end()) return false;
  // Kept for its assigned id: one that names another object names the creation's own.
  given->takenObjectId = objectId;
  lf_removeLateObject(objectId, given->callsign);
  return true;
}

// The simulator removed an object: its id may come back for another, so no creation may keep it.
void lf_onObjectGone(std::uint32_t objectId) {
  // No object has id 0: the creations still waiting for their ids have it.
  if (objectId == 0) return;
  g_giveUpsAtAdded.erase(objectId);
  std::erase(g_removingObjectIds, objectId);
  {
    std::lock_guard lock(g_simConnectMutex);
    std::erase(g_removeQueue, objectId);
  }
  // A creation whose object went before it was seen never will be.
  for (std::size_t i = 0; i < g_pendingCreations.size(); ++i) {
    if (g_pendingCreations[i].objectId != objectId) continue;
    const PendingCreation gone = std::move(g_pendingCreations[i]);
    lf_swapErase(g_pendingCreations, i);
    gf_logWarning(fmt::format("object {} of the creation of {} (hexid {}) was removed before it was seen, given up",
                              gf_objectIdText(objectId), gone.callsign, gone.hexid));
    lf_push(SimEventKind::CreationFailed, 0, gone.hexid, 1.0);
    break;
  }
  // A guess whose object went: the engine hears of the removal; the assigned id may still name another object.
  const auto guess = std::find_if(g_guessedCreations.begin(), g_guessedCreations.end(),
                                  [&](const PendingCreation& g) { return g.objectId == objectId; });
  if (guess == g_guessedCreations.end()) return;
  lf_giveUp(guess->callsign, guess->requestId, objectId);
  g_guessedCreations.erase(guess);
}

void lf_onCreateFailed(DWORD sendId) {
  for (std::size_t i = 0; i < g_pendingCreations.size(); ++i) {
    if (g_pendingCreations[i].sendId != sendId) continue;
    const std::uint32_t hexid = g_pendingCreations[i].hexid;
    lf_swapErase(g_pendingCreations, i);
    if (hexid != 0) lf_push(SimEventKind::CreationFailed, 0, hexid);
    return;
  }
}

// ---------------------------------------------------------------- handlers

void lf_onOpen(const SIMCONNECT_RECV_OPEN& open) {
  const std::string_view name =
      lf_text(reinterpret_cast<const std::byte*>(open.szApplicationName), kApplicationNameBytes);
  if (name.empty()) {
    gf_logLine("! Simulator name empty?");
    return;
  }
  g_mainWindow.simConnected.store(true);
  lf_repaintStatusBand();
  std::string filtered;
  for (const char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                      (c >= '\t' && c <= '\r');
    if (keep) filtered += c;
  }
  std::string_view simulator;
  if (filtered == "KittyHawk") {
    if (!g_isMsfs2020.load()) throw UserErrorException(2024, "");
    simulator = "MSFS 2020";
  } else if (filtered == "SunRise") {
    if (g_isMsfs2020.load()) throw UserErrorException(2024, "");
    simulator = "MSFS 2024";
  } else {
    throw UserErrorException(77, fmt::format("'{}' not being MSFS 2020 or MSFS 2024 connects ... ?", filtered));
  }
  const std::string text =
      fmt::format("{} ({}.{}.{}.{})", simulator, open.dwApplicationVersionMajor, open.dwApplicationVersionMinor,
                  open.dwApplicationBuildMajor, open.dwApplicationBuildMinor);
  gf_logLine(fmt::format("{} connected", text));
  {
    std::lock_guard lock(g_mainWindow.displayMutex);
    g_mainWindow.simVersionText = text;
  }
  lf_repaintStatusBand();
  gf_clearStatus();
}

struct LoggedException {
  DWORD code;
  const char* text;
  bool warning;
};
constexpr LoggedException kLoggedExceptions[] = {
    {SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE, "SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE", false},
    {SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED, "SimConnect exception: load flight plan failed", true},
    {SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OBJECT_TYPE, "SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OBJECT_TYPE",
     false},
};

void lf_onException(const SIMCONNECT_RECV_EXCEPTION& e) {
  for (const LoggedException& l : kLoggedExceptions) {
    if (l.code != e.dwException) continue;
    l.warning ? gf_logWarning(l.text) : gf_logLine(l.text);
    return;
  }
  switch (e.dwException) {
    case SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID:
      // Before the user's position is known, and while stopping, these are expected.
      if (lf_known(lf_positionOf(gf_userState())) && !g_stopRequested.load() && !g_windowClosed.load())
        gf_logWarning("SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID");
      return;
    case SIMCONNECT_EXCEPTION_VERSION_MISMATCH:
      throw UserErrorException(95, fmt::format("SimConnect Version Mismatch, dwIndex: {}", e.dwIndex));
    case SIMCONNECT_EXCEPTION_TOO_MANY_OBJECTS:
      gf_setStatus("SimConnect: too many objects (max 1000)", true);
      return;
    case SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED:
      lf_onCreateFailed(e.dwSendID);
      return;
    default:
      gf_logWarning(fmt::format("SIMCONNECT_EXCEPTION #{}", e.dwException));
  }
}

void lf_onEvent(const SIMCONNECT_RECV_EVENT& e) {
  if (e.uEventID == gf_simId(SimEventId::Sim)) {
    const bool running = e.dwData == 1;
    g_flightRunning.store(running);
    g_mainWindow.flightRunningShown.store(running);
    lf_repaintStatusBand();
  } else if (e.uEventID == gf_simId(SimEventId::FlightLoaded)) {
    gf_logLine("SimConnect: flight loaded event");
    lf_newFlight();
  }
}

void lf_onObjectAddRemove(const SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE& e) {
  if (e.eObjType != SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT) return;
  const std::uint32_t objectId = e.dwData;
  const auto known = std::find(g_newObjectIds.begin(), g_newObjectIds.end(), objectId);
  if (e.uEventID == gf_simId(SimEventId::ObjectAdded)) {
    if (objectId > g_userObjectId.load() && known == g_newObjectIds.end() && !lf_holds(g_removingObjectIds, objectId)) {
      g_newObjectIds.push_back(objectId);
      g_giveUpsAtAdded[objectId] = g_giveUps;
    }
  } else if (e.uEventID == gf_simId(SimEventId::ObjectRemoved)) {
    if (known != g_newObjectIds.end())
      lf_swapErase(g_newObjectIds, static_cast<std::size_t>(known - g_newObjectIds.begin()));
    lf_onObjectGone(objectId);
    lf_push(SimEventKind::Removed, objectId, 0);
  }
}

// A date no simulator gives (a corrupt record) leaves the simulator's clock as it was.
bool lf_plausibleZulu(const UserAircraftState& s) {
  return s.zuluYear >= kFirstZuluYear && s.zuluYear <= kLastZuluYear && s.zuluDayOfYear >= 1 &&
         s.zuluDayOfYear <= kDaysInLongestYear && s.zuluTime >= 0 && s.zuluTime <= kSecondsPerDay;
}

void lf_onUserState(std::uint32_t objectId, const std::byte* block) {
  UserAircraftState s = lf_read<UserAircraftState>(block);
  if (s.altitude < 0.0) s.altitude = 0.0;
  gf_setUserState(s);
  const LatLon position = lf_positionOf(s);
  if (lf_known(g_lastUserLatLon) && lf_known(position) && gf_distanceNm(g_lastUserLatLon, position) > kTeleportNm) {
    gf_logLine("Teleport");
    gf_requestStop(ExitReason::NewFlight, kNewFlightCountdownSeconds);
  }
  g_lastUserLatLon = position;
  if (g_rtProfessional.load() && lf_plausibleZulu(s)) {
    // Days from 1970-01-01 to the date, by the proleptic Gregorian calendar.
    const std::int64_t y = s.zuluYear - 1;
    const std::int64_t days = s.zuluDayOfYear - 719163 + 365 * y + y / 4 - y / 100 + y / 400;
    g_simEpochSeconds.store(days * kSecondsPerDay + s.zuluTime);
  }
  g_userObjectId.store(objectId);
}

void lf_onUserOnGround(const std::byte* block) {
  if (lf_known(lf_positionOf(gf_userState()))) {
    g_userOnGround.store(static_cast<std::uint32_t>(lf_read<std::int64_t>(block)) != 0);
    g_userOnGroundKnown.store(true);
  }
  g_newSimSecond.store(true);
}

void lf_onSimObjectData(const SIMCONNECT_RECV_SIMOBJECT_DATA& head, const std::byte* block, std::size_t blockBytes) {
  switch (static_cast<RequestId>(head.dwRequestID)) {
    case RequestId::StaticAttitude:
      lf_push(SimEventKind::StaticAttitude, head.dwObjectID, 0, lf_read<double>(block), lf_read<double>(block + 8));
      return;
    case RequestId::UserTitle:
      lf_onUserTitle(lf_text(block, blockBytes));
      return;
    case RequestId::UserModel:
      lf_onUserModel(lf_text(block, kString32Bytes));
      return;
    case RequestId::UserOnGround:
      lf_onUserOnGround(block);
      return;
    case RequestId::UserState:
      lf_onUserState(head.dwObjectID, block);
      return;
    default:
      return;
  }
}

// A new object that no pending creation claims.
void lf_onForeignObject(std::uint32_t objectId, std::string_view atcId, double agl, std::int64_t onGround,
                        double groundAlt) {
  if (atcId == "AS-GEN") {
    if (g_asGenLogged) return;
    g_asGenLogged = true;
    gf_logWarning(fmt::format("\nSpawned by Asobo, oid: {}, callsign AS-GEN, altaboveGnd:{:.0f} ft, onground:{}, "
                              "gnd_alt:{:.0f} ft\nThis message will be logged only once...\n",
                              gf_objectIdText(objectId), agl, onGround, groundAlt));
    return;
  }
  gf_logLine(fmt::format("just spawned, but not by {}, oid: {}, callsign '{}', altaboveGnd:{:.0f} ft, onground:{}, "
                         "gnd_alt:{:.0f} ft",
                         kProgramName, gf_objectIdText(objectId), atcId, agl, onGround, groundAlt));
}

void lf_onObjectInRange(std::uint32_t objectId, const std::byte* block) {
  if (objectId <= g_userObjectId.load()) return;
  const double agl = lf_read<double>(block);
  const double groundAlt = lf_read<double>(block + 8);
  const auto onGround = lf_read<std::int64_t>(block + 16);
  const std::string_view atcId = lf_text(block + 24, kString32Bytes);
  const auto fresh = std::find(g_newObjectIds.begin(), g_newObjectIds.end(), objectId);
  if (fresh == g_newObjectIds.end()) {
    if (agl > kInRangeMaxAglFt || atcId.empty() || atcId.back() == '*') return;
    lf_push(SimEventKind::InRange, objectId, static_cast<std::uint32_t>(onGround), groundAlt, agl);
    return;
  }
  lf_swapErase(g_newObjectIds, static_cast<std::size_t>(fresh - g_newObjectIds.begin()));
  const auto added = g_giveUpsAtAdded.find(objectId);
  std::optional<std::uint64_t> giveUpsAtAdded;
  if (added != g_giveUpsAtAdded.end()) {
    giveUpsAtAdded = added->second;
    g_giveUpsAtAdded.erase(added);
  }
  const auto match = lf_takePendingFor(objectId, atcId);
  if (!match) {
    if (!lf_takenForGivenUp(objectId, atcId, giveUpsAtAdded))
      lf_onForeignObject(objectId, atcId, agl, onGround, groundAlt);
    return;
  }
  {
    std::lock_guard lock(g_simConnectMutex);
    lf_releaseControl(g_simConnect.load(), objectId);
    for (const ClientEventId freeze : {ClientEventId::FREEZE_LATITUDE_LONGITUDE_SET,
                                       ClientEventId::FREEZE_ALTITUDE_SET, ClientEventId::FREEZE_ATTITUDE_SET})
      g_clientEventQueue.push_back(ClientEventRequest{objectId, freeze, 1});
  }
  if (match->hexid <= kLargestStaticHexid)
    lf_push(SimEventKind::StaticCreated, objectId, match->hexid);
  else
    lf_push(SimEventKind::LiveCreated, objectId, match->hexid, 0.0, agl);
}

// ---------------------------------------------------------------- record sizes and the dispatch

struct RecordSize {
  DWORD id;
  std::size_t bytes;
};
constexpr RecordSize kRecordSizes[] = {
    {SIMCONNECT_RECV_ID_EXCEPTION, sizeof(SIMCONNECT_RECV_EXCEPTION)},
    {SIMCONNECT_RECV_ID_OPEN, sizeof(SIMCONNECT_RECV_OPEN)},
    {SIMCONNECT_RECV_ID_QUIT, sizeof(SIMCONNECT_RECV_QUIT)},
    {SIMCONNECT_RECV_ID_EVENT, sizeof(SIMCONNECT_RECV_EVENT)},
    {SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE, sizeof(SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE)},
    {SIMCONNECT_RECV_ID_EVENT_FILENAME, sizeof(SIMCONNECT_RECV_EVENT_FILENAME)},
    {SIMCONNECT_RECV_ID_EVENT_FRAME, sizeof(SIMCONNECT_RECV_EVENT_FRAME)},
    {SIMCONNECT_RECV_ID_ASSIGNED_OBJECT_ID, sizeof(SIMCONNECT_RECV_ASSIGNED_OBJECT_ID)},
    {SIMCONNECT_RECV_ID_SIMOBJECT_DATA, SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE},
    {SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE},
};

// The data block each answer needs (a title may be empty: it ends at the record's end).
struct BlockSize {
  RequestId request;
  std::size_t bytes;
};
constexpr BlockSize kBlockSizes[] = {
    {RequestId::AircraftInRange, 56}, {RequestId::StaticAttitude, 16}, {RequestId::UserTitle, 0},
    {RequestId::UserModel, kString32Bytes}, {RequestId::UserOnGround, 8}, {RequestId::UserState, 96},
};

std::size_t lf_neededBytes(DWORD id) {
  for (const RecordSize& r : kRecordSizes)
    if (r.id == id) return r.bytes;
  return sizeof(SIMCONNECT_RECV);
}

std::size_t lf_neededBlockBytes(DWORD requestId) {
  for (const BlockSize& b : kBlockSizes)
    if (gf_simId(b.request) == requestId) return b.bytes;
  return 0;
}

// A record too short for what it claims to be is dropped; logged once per kind and run.
bool lf_shortRecord(DWORD id, DWORD requestId, std::size_t bytes, std::size_t needed) {
  if (bytes >= needed) return false;
  const std::uint64_t key = (std::uint64_t{id} << 32) | requestId;
  if (g_shortRecordsLogged.insert(key).second)
    gf_logLine(fmt::format("! SimConnect record dwID {} (request {}) of {} bytes is shorter than its {} bytes, dropped",
                           id, requestId, bytes, needed));
  return true;
}

void lf_handleRecord(const std::byte* data, std::size_t size) {
  if (lf_shortRecord(SIMCONNECT_UNUSED, 0, size, sizeof(SIMCONNECT_RECV))) return;
  const auto head = lf_read<SIMCONNECT_RECV>(data);
  // A record never reaches past its own size, whatever the link delivered.
  const std::size_t bytes = std::min<std::size_t>(size, head.dwSize);
  if (lf_shortRecord(head.dwID, 0, bytes, lf_neededBytes(head.dwID))) return;
  switch (head.dwID) {
    case SIMCONNECT_RECV_ID_EXCEPTION: lf_onException(lf_read<SIMCONNECT_RECV_EXCEPTION>(data)); return;
    case SIMCONNECT_RECV_ID_OPEN: lf_onOpen(lf_read<SIMCONNECT_RECV_OPEN>(data)); return;
    case SIMCONNECT_RECV_ID_QUIT:
      g_flightRunning.store(false);
      g_simulatorQuit = true;
      return;
    case SIMCONNECT_RECV_ID_EVENT: lf_onEvent(lf_read<SIMCONNECT_RECV_EVENT>(data)); return;
    case SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE:
      lf_onObjectAddRemove(lf_read<SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE>(data));
      return;
    case SIMCONNECT_RECV_ID_EVENT_FILENAME:
      gf_logWarning("SimConnect: New file event");
      lf_newFlight();
      return;
    case SIMCONNECT_RECV_ID_EVENT_FRAME: lf_onFrame(); return;
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA:
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE: {
      // The declared record ends with the first four bytes of the block, which an empty title does not have.
      SIMCONNECT_RECV_SIMOBJECT_DATA dataHead{};
      std::memcpy(&dataHead, data, SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE);
      const std::size_t blockBytes = bytes - SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE;
      if (lf_shortRecord(head.dwID, dataHead.dwRequestID, blockBytes, lf_neededBlockBytes(dataHead.dwRequestID)))
        return;
      const std::byte* block = data + SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE;
      if (head.dwID == SIMCONNECT_RECV_ID_SIMOBJECT_DATA)
        lf_onSimObjectData(dataHead, block, blockBytes);
      else if (dataHead.dwRequestID == gf_simId(RequestId::AircraftInRange)) {
        lf_onObjectInRange(dataHead.dwObjectID, block);
        if (dataHead.dwentrynumber == dataHead.dwoutof) gf_tickStatsInRangeAnswered();
      }
      return;
    }
    case SIMCONNECT_RECV_ID_ASSIGNED_OBJECT_ID:
      lf_onAssignedObjectId(lf_read<SIMCONNECT_RECV_ASSIGNED_OBJECT_ID>(data));
      return;
    case SIMCONNECT_RECV_ID_CLIENT_DATA:
    case SIMCONNECT_RECV_ID_EVENT_EX1: return;
    default: gf_logLine(fmt::format("! Unknown Dispatch dwID {}", head.dwID));
  }
}

// ---------------------------------------------------------------- the thread

// An auto-reset event that the library signals when records arrive; null when none could be made, and the loop
// then looks every millisecond. Its waits end on a stop request too.
class ArrivalEvent {
 public:
  ArrivalEvent() : handle_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~ArrivalEvent() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  ArrivalEvent(const ArrivalEvent&) = delete;
  ArrivalEvent& operator=(const ArrivalEvent&) = delete;

  HANDLE handle() const { return handle_; }
  // Until a signal, a stop request or the deadline.
  void wait(Clock::time_point deadline, const platform::StopToken& stop) const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const auto ms = static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, kDispatchFailureLimitMs));
    const std::array<HANDLE, 2> events{stop.event(), handle_};
    if (handle_ == nullptr || WaitForMultipleObjects(2, events.data(), FALSE, ms) == WAIT_FAILED)
      platform::sleepPrecisely(kDispatchPeriod);
  }

 private:
  HANDLE handle_;
};

// The event outlives the connection: the library may signal it until SimConnect_Close returns.
struct ClientRun {
  ArrivalEvent arrival;
  HANDLE handle = nullptr;
  bool waitingShown = false;
  bool lossReported = false;
};

// At most once per thread run.
void lf_reportLoss(ClientRun& run, bool otherGeneration) {
  if (std::exchange(run.lossReported, true)) return;
  g_flightRunning.exchange(false);
  try {
    gf_simulatorGone(otherGeneration);
  } catch (const std::exception& e) {
    // The generation switch failed part way: the run cannot go on as it is.
    gf_setError(gf_errorText(e));
    gf_requestStop(ExitReason::SystemError, 0);
  }
}

class PeriodGuard {
 public:
  PeriodGuard() : raised_(timeBeginPeriod(1) == TIMERR_NOERROR) {}
  ~PeriodGuard() {
    if (raised_) timeEndPeriod(1);
  }
  PeriodGuard(const PeriodGuard&) = delete;
  PeriodGuard& operator=(const PeriodGuard&) = delete;

 private:
  bool raised_;
};

// False when the run stops before the simulator answered.
bool lf_open(const platform::StopToken& stop, ClientRun& run) {
  // Waiting would never end: the user has to put the library in place. Code 99 shows the text as it is.
  if (const std::optional<std::string> problem = platform::simConnectLibraryProblem())
    throw UserErrorException(99, *problem);
  for (;;) {
    if (g_stopRequested.load() || g_windowClosed.load() || stop.stopRequested()) return false;
    if (!std::exchange(run.waitingShown, true)) {
      gf_logLine(" ");
      gf_setStatus(fmt::format("Waiting for MSFS 20{} ...", g_isMsfs2020.load() ? "20" : "24"), true);
      LogBlock().flush();
    }
    lf_closeSimConnect(run.handle);
    if (SUCCEEDED(SimConnect_Open(&run.handle, kProgramName.data(), nullptr, 0, run.arrival.handle(), 0)))
      return true;
    run.handle = nullptr;
    stop.sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(kOpenRetry));
  }
}

struct DispatchPass {
  // Some call succeeded or handed a record over; a library may also fail a call when nothing waits.
  bool alive = false;
  // The bound ended the pass: records may still wait, which no signal will announce again.
  bool cut = false;
};

// One pass of the loop: dispatch calls while the last one handed a record over.
DispatchPass lf_dispatchPass(HANDLE handle, DispatchKeeper& keeper) {
  DispatchPass pass;
  for (int call = 0; call < kDispatchCallsPerPass; ++call) {
    const std::uint64_t before = keeper.records;
    const HRESULT hr = SimConnect_CallDispatch(handle, &lf_dispatch, &keeper);
    if (keeper.error) std::rethrow_exception(std::exchange(keeper.error, nullptr));
    const bool handedOver = keeper.records != before;
    pass.alive = pass.alive || handedOver || SUCCEEDED(hr);
    if (!handedOver) return pass;
  }
  pass.cut = true;
  return pass;
}

// A call that sends and changes nothing: the group's priority once more. Only a link that is gone fails it.
bool lf_linkTakesCalls(HANDLE handle) {
  std::lock_guard lock(g_simConnectMutex);
  return SUCCEEDED(SimConnect_SetNotificationGroupPriority(handle, gf_simId(NotificationGroupId::AiEventGroup),
                                                           SIMCONNECT_GROUP_PRIORITY_HIGHEST));
}

void lf_runConnected(const platform::StopToken& stop, ClientRun& run) {
  g_simConnect.store(run.handle);
  lf_defineSimConnectData(run.handle);
  PeriodGuard period;
  g_simulatorQuit = false;
  DispatchKeeper keeper;
  auto lastAlive = Clock::now();
  while (!stop.stopRequested()) {
    const DispatchPass pass = lf_dispatchPass(run.handle, keeper);
    const auto now = Clock::now();
    if (pass.alive) lastAlive = now;
    // The simulator's end: it said so, or dispatch has failed for a second and a call that sends fails too.
    // A failing dispatch alone is no proof: some libraries fail it whenever nothing waits.
    bool gone = g_simulatorQuit;
    if (!gone && now - lastAlive >= kDispatchFailureLimit) {
      gone = !lf_linkTakesCalls(run.handle);
      lastAlive = now;
    }
    if (gone) {
      lf_reportLoss(run, false);
      return;
    }
    lf_expirePendingCreations();
    if (pass.cut) continue;
    // Frames (the queues go out on them), answers and the simulator's end all arrive as records: the link check
    // is the loop's one duty of its own.
    run.arrival.wait(lastAlive + kDispatchFailureLimit, stop);
  }
}

void lf_simClientExit(ClientRun& run) {
  lf_storeUserStand();
  g_mainWindow.simConnected.store(false);
  lf_repaintStatusBand();
  std::lock_guard lock(g_simConnectMutex);
  g_simConnect.store(nullptr);
  lf_closeSimConnect(run.handle);
}

std::string lf_errorText(const std::exception& e) {
  const std::string text = gf_errorText(e);
  return text.empty() ? std::string("Unknown exception") : text;
}

}  // namespace

void CALLBACK lf_dispatch(SIMCONNECT_RECV* record, DWORD size, void* context) {
  if (record == nullptr) return;
  const auto* data = reinterpret_cast<const std::byte*>(record);
  auto* keeper = static_cast<DispatchKeeper*>(context);
  if (keeper == nullptr) {
    lf_handleRecord(data, size);
    return;
  }
  ++keeper->records;
  if (keeper->error) return;
  try {
    lf_handleRecord(data, size);
  } catch (...) {
    keeper->error = std::current_exception();
  }
}

void gf_runSimClient(const platform::StopToken& stop) {
  g_simConnect.store(nullptr);
  ClientRun run;
  try {
    if (lf_open(stop, run)) lf_runConnected(stop, run);
  } catch (const UserErrorException& e) {
    const std::string text = lf_errorText(e);
    if (text.starts_with("2024")) {
      gf_logLine(fmt::format("MSFS and {} do not match, restarting ...", kProgramName));
      lf_reportLoss(run, true);
    } else {
      // Wrong simulator, version mismatch or no user aircraft: readable until the user closes the window.
      gf_setError(text);
      g_flightRunning.exchange(false);
      gf_requestStop(ExitReason::SystemError, 0);
    }
  } catch (const std::exception& e) {
    gf_setError(lf_errorText(e));
    lf_reportLoss(run, false);
  } catch (...) {
    gf_setError(fmt::format("Exception in {}", "SimClient"));
    lf_reportLoss(run, false);
  }
  lf_simClientExit(run);
}

std::optional<LatLon> gf_takeUserStandRequest() {
  std::lock_guard lock(g_standRequestMutex);
  return std::exchange(g_standRequest, std::nullopt);
}

void gf_resetSimLinkState() {
  {
    std::lock_guard lock(g_simConnectMutex);
    g_clientEventQueue.clear();
    g_createQueue.clear();
    g_removeQueue.clear();
  }
  gf_emptyPositionBuffers();
  g_pendingCreations.clear();
  g_newObjectIds.clear();
  g_expiredCreations.clear();
  g_giveUps = 0;
  g_giveUpsAtAdded.clear();
  g_guessedCreations.clear();
  g_removingObjectIds.clear();
  g_creationSerial = 0;
  g_shortRecordsLogged.clear();
  g_expiryCheckedTick = 0;
  g_flightRunning.store(false);
  g_simConnect.store(nullptr);
  g_userObjectId.store(g_initialUserObjectId);
  g_simConnectDown.store(false);
  g_asGenLogged = false;
  g_simulatorQuit = false;
  gf_setUserState(UserAircraftState{});
  gf_setUserAircraft(UserAircraftState{});
  g_lastUserLatLon = LatLon{};
  g_userOnGround.store(false);
  g_userOnGroundKnown.store(false);
  {
    std::lock_guard lock(g_standRequestMutex);
    g_standRequest.reset();
  }
  gf_resetUserIdentity();
}

}  // namespace qor
