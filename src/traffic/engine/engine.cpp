// The engine tick, the feed intake and the rate limiter towards the simulator.
#include "traffic/engine/engine.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "livery/livery_index.h"
#include "refdata/dbase.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/tick_stats.h"
#include "shell/window_proc.h"
#include "traffic/engine/conflicts.h"
#include "traffic/engine/flight_plans.h"
#include "traffic/engine/learned_use.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/livery_cache.h"
#include "traffic/engine/movement.h"
#include "traffic/engine/park_airports.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/sim_object_events.h"
#include "traffic/engine/stands_live.h"
#include "traffic/engine/static_parking.h"
#include "traffic/engine/user_removals.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_ids.h"
#include "traffic/links/udp_reader.h"

namespace qor {

// Runs the traffic in ticks. gf_handleAddingStack carries out flagged requests, applies simulator
// events, moves the live aircraft, passes on their positions and then lets removals, creations and
// feed records through at a limited rate. A feed record leaves g_feedQueue through
// gf_addFeedPosition, which extends a known aircraft or starts a new one; a creation goes from
// g_toCreateHexids to g_liveCreateQueue and on to gf_queueAICreate. The aircraft vectors and
// engine queues are used without a lock, while g_feedQueue needs g_trafficRunningMutex and
// g_removeQueue needs g_simConnectMutex.
std::vector<LiveAc> g_liveAcs;
std::vector<StaticAc> g_staticAcs;
std::deque<std::uint32_t> g_engineRemoveQueue;
std::deque<AiCreateRequest> g_liveCreateQueue;
std::deque<AiCreateRequest> g_staticCreateQueue;
std::vector<std::uint32_t> g_toCreateHexids;
std::deque<std::uint32_t> g_newLiveHexids;
std::vector<std::string> g_ghostCallsigns;
std::uint32_t g_followedObjectId = 0;
// Counts the ticks in which gf_swapPositionBuffers returned false.
std::atomic<std::uint64_t> g_droppedPositionTicks{0};

namespace {

constexpr double kRadToDeg = 57.29577951308232;
// 450 m and 20 m in nautical miles: the closest spacing of positions worth flying through.
constexpr double kAirborneSpacingNm = 0.2429805615550756;
constexpr double kGroundSpacingNm = 0.010799136069114472;
constexpr double kMaxGroundIntervalS = 15.0;
constexpr double kParkElevationBandFt = 108.0;

bool g_containersReserved = false;
std::atomic<bool> g_maxLiveLowered{false};
std::atomic<bool> g_parkedNavLightsChanged{false};

double lf_parkAirportElevationFt() {
  // Without a park airport, -1000 keeps the elevation test from ever matching, as it only accepts
  // altitudes above 0.
  return g_parkAirport.icao.empty() ? -1000.0 : static_cast<double>(g_parkAirport.altitude);
}

// A low position this close to the park airport's elevation is a ground report with a barometric altitude.
bool lf_nearParkElevation(double altFt) {
  // With an elevation of 500 ft, altitudes from 392 to 608 ft match. An altitude of exactly 0, the
  // mark of a ground position, does not.
  return altFt > 0.0 && altFt < 10000.0 && std::abs(altFt - lf_parkAirportElevationFt()) <= kParkElevationBandFt;
}

bool lf_isSpeedSpike(double lastGs, double gs) {
  // Above 5 kt a tenfold change either way is a spike: 6 to 60 kt is one, 20 to 100 kt is not. At
  // 5 kt or less a ratio means little, since from 0 any speed is an endless multiple, so a jump to
  // 80 kt or more decides.
  return (lastGs > 5.0 && gs >= 10.0 * lastGs) || (gs > 5.0 && lastGs >= 10.0 * gs) || (lastGs <= 5.0 && gs >= 80.0) ||
         (gs <= 5.0 && lastGs >= 80.0);
}

// Seconds a position must follow the last one to be kept; 0 when any interval will do.
double lf_minimumInterval(const StreamPos& last, const StreamPos& pos) {
  const double trackDiff = std::abs(pos.track - last.track);
  if (pos.airborne != 0) {
    // Fast, straight flight needs few positions: at 450 kt the 450 m take 1.94 s. Slower or
    // turning aircraft keep each position.
    if (pos.gs > 120.0 && trackDiff <= 1.0) return kAirborneSpacingNm / (pos.gs / 3600.0);
    return 0.0;
  }
  if (pos.gs <= 30.0 && trackDiff <= 2.0) {
    // Standing still has no travel time to compute; returning here also avoids a division by zero.
    if (pos.gs == 0.0) return kMaxGroundIntervalS;
    // At 20 kt the 20 m take 1.94 s; at 2 kt they would take 19.4 s and are capped at 15.
    return std::min(kGroundSpacingNm / (pos.gs / 3600.0), kMaxGroundIntervalS);
  }
  return 0.0;
}

bool lf_keepForKnownAircraft(const LiveAc& aircraft, const FeedRecord& record) {
  if (aircraft.status == AcStatus::LiveryRespawn || aircraft.status == AcStatus::RemovingFromSim) return false;
  if (!aircraft.stream.empty()) {
    const StreamPos& last = aircraft.stream.back();
    const double dt = record.timestamp - aircraft.lastFeedTime;
    // Also drops repeated and late positions, whose difference is zero or negative.
    if (dt <= 1.0) return false;
    if (lf_isSpeedSpike(last.gs, record.pos.gs)) return false;
    // While extendCount is above 0 the thinning is off, and the spacing of positions no longer
    // matters.
    if (aircraft.extendCount <= 0) {
      const double minInterval = lf_minimumInterval(last, record.pos);
      if (minInterval > 0.0 && minInterval >= dt) return false;
    }
  }
  // The elevation test applies only in Buffer. An aircraft past that state may well fly this low
  // near the airport, and its positions are kept.
  return !(aircraft.status == AcStatus::Buffer && lf_nearParkElevation(record.pos.alt));
}

// The feed front was queued long enough ago that the intake has fallen behind.
bool lf_feedBacklogged(const FeedRecord& front) {
  // The due tick lies g_feedDelayTicks after the time of queuing. Signed 64-bit arithmetic keeps
  // the result right when the delay is larger than the due tick, as it can be early in the run.
  const std::int64_t queuedTick = static_cast<std::int64_t>(front.pos.dueTick) - g_feedDelayTicks;
  return static_cast<std::int64_t>(g_engineTick.load()) - queuedTick >= g_feedBacklogTicks;
}

void lf_takeFeedRecords() {
  std::lock_guard lock(g_trafficRunningMutex);
  for (std::uint32_t taken = 0; !g_feedQueue.empty() && taken < g_feedBacklogRecordsPerTick; ++taken) {
    // Up to g_feedRecordsPerTick records are taken in any case; beyond that only while the front
    // is overdue, and at most g_feedBacklogRecordsPerTick, so that a long queue cannot hold up the
    // tick.
    if (taken >= g_feedRecordsPerTick && !lf_feedBacklogged(g_feedQueue.front())) break;
    try {
      gf_addFeedPosition(g_feedQueue.front());
    } catch (const std::exception& e) {
      gf_logWarning(
          fmt::format("{} exception {} hexid {}", "gf_addFeedPosition", gf_errorText(e), g_feedQueue.front().hexid));
    }
    // Outside the try block, so a record that throws is dropped and not tried again on each tick.
    g_feedQueue.pop_front();
  }
}

void lf_buildCreateRequest() {
  if (g_toCreateHexids.empty()) return;
  // One request per tick, the latest entry first. The entry is taken off before the checks, so an
  // aircraft that has gone or has no callsign is not retried from here.
  const std::uint32_t hexid = g_toCreateHexids.back();
  g_toCreateHexids.pop_back();
  const LiveAc* aircraft = gf_findLiveAc(hexid);
  if (aircraft == nullptr) return;
  if (aircraft->profile.flight.callsign.empty()) {
    gf_logWarning(fmt::format("{} {} objectid = 0?", "lf_handleAddingStack", aircraft->profile.flight.text()));
    return;
  }
  AiCreateRequest request;
  request.init.Latitude = aircraft->lat;
  request.init.Longitude = aircraft->lon;
  request.init.Altitude = aircraft->altitude;
  // The record keeps attitude in radians, while the request takes degrees.
  request.init.Pitch = aircraft->pitch * kRadToDeg;
  request.init.Bank = aircraft->bank * kRadToDeg;
  request.init.Heading = aircraft->heading * kRadToDeg;
  // A ground position carries no altitude. Placed on the ground the object stands on its wheels, where its first
  // position write (ground plus centre of gravity) will put it, rather than sunk to its centre of gravity till then.
  const bool onGround = !aircraft->stream.empty() && aircraft->stream.front().airborne == 0;
  request.init.OnGround = onGround ? 1 : 0;
  request.init.Airspeed = 0;
  request.callsign = aircraft->profile.flight.callsign;
  request.liveryTitle = aircraft->profile.liveryTitle;
  request.hexid = hexid;
  g_liveCreateQueue.push_back(std::move(request));
}

void lf_updateLiveAcs() {
  bool anyErased = false;
  // The call stands left of the || so that each aircraft is updated; the other way round, the
  // first erased one would stop the updates of all after it. Erasing waits until the loop is done.
  for (LiveAc& aircraft : g_liveAcs) anyErased = updateLiveAc(aircraft) || anyErased;
  if (anyErased) gf_eraseFlaggedLiveAcs();
}

void lf_applyMaxLive() {
  const auto active = std::count_if(g_liveAcs.begin(), g_liveAcs.end(),
                                    [](const LiveAc& aircraft) { return aircraft.status == AcStatus::Active; });
  // With 60 active and a limit of 50, ten are removed; at or below the limit the surplus is not
  // positive and nothing happens.
  for (auto surplus = active - MAX_LIVE_SEL.value(); surplus > 0; --surplus) gf_removeFarthestLive(-1.0);
}

void lf_applyParkedNavLights() {
  const std::uint32_t on = NAV_LIGHTS_WHILE_PARKED.value() ? 1 : 0;
  for (const StaticAc& aircraft : g_staticAcs) {
    if (aircraft.status == AcStatus::Active) gf_setNavLights(aircraft.objectId, on);
  }
  for (const LiveAc& aircraft : g_liveAcs) {
    if (aircraft.status == AcStatus::Active && aircraft.phase == AcPhase::Parked) {
      gf_setNavLights(aircraft.objectId, on);
    }
  }
}

// Past the rate limiter: the link's wait for RealTraffic blocks the engine, and with it the limiter.
void lf_handOverAllRemovals() {
  if (g_engineRemoveQueue.empty()) return;
  {
    std::lock_guard lock(g_simConnectMutex);
    g_removeQueue.insert(g_removeQueue.end(), g_engineRemoveQueue.begin(), g_engineRemoveQueue.end());
  }
  g_engineRemoveQueue.clear();
}

void lf_carryOutRequests() {
  // Reading and clearing in one step means a request made while this one is being served is kept
  // for the next tick. Several requests before a tick count as one.
  if (g_maxLiveLowered.exchange(false)) lf_applyMaxLive();
  if (g_parkedNavLightsChanged.exchange(false)) lf_applyParkedNavLights();
  gf_serveUserStandRequest();
}

}  // namespace

// Only sets a flag, so the work on g_liveAcs takes place inside the engine tick and not in the
// caller.
void gf_requestMaxLiveLowered() { g_maxLiveLowered.store(true); }
void gf_requestParkedNavLights() { g_parkedNavLightsChanged.store(true); }

bool gf_removeLiveTrafficOnLostLink() {
  // The removal withdraws a queued creation, or removes the object once its creation is complete.
  for (LiveAc& aircraft : g_liveAcs) {
    if (aircraft.status == AcStatus::Active || aircraft.status == AcStatus::Adding2Sim) removeAircraftFromSim(aircraft);
  }
  gf_eraseFlaggedLiveAcs();
  lf_handOverAllRemovals();
  // Looked up after the erasure: true tells the caller that some object is still being created and
  // its removal is yet to come.
  return std::any_of(g_liveAcs.begin(), g_liveAcs.end(),
                     [](const LiveAc& aircraft) { return aircraft.status == AcStatus::Adding2Sim; });
}

void gf_eraseStaticAc(StaticAc& aircraft) {
  StaticAc& last = g_staticAcs.back();
  // The last record fills the gap, which avoids shifting the others but changes their order, and
  // the test prevents a move onto itself. The argument must be an element of g_staticAcs;
  // references to it or to the last element are stale afterwards.
  if (&aircraft != &last) aircraft = std::move(last);
  g_staticAcs.pop_back();
}

void gf_handleAddingStack() {
  lf_carryOutRequests();
  gf_processSimObjectEvents();
  lf_updateLiveAcs();
  if (!gf_swapPositionBuffers()) g_droppedPositionTicks.fetch_add(1);
  gf_pumpSimQueues();
  lf_takeFeedRecords();
  lf_buildCreateRequest();
  gf_periodicSimRequests();
  // Advanced last, so the steps of one tick that test the clock see the same number.
  g_engineTick.fetch_add(1);
}

void gf_addFeedPosition(FeedRecord& record) {
  LiveAc* aircraft = gf_findLiveAc(record.hexid);
  if (aircraft == nullptr) {
    const std::string& callsign = record.flight.callsign;
    // Another transponder address already flies this flight.
    if (!callsign.empty() && gf_liveCallsignFlies(callsign, record.flight.key.modelIdx)) return;
    gf_newLiveAc(record);
    return;
  }
  if (!lf_keepForKnownAircraft(*aircraft, record)) return;
  if (!respawnIfChanged(*aircraft, record)) return;
  // Set only for accepted positions, so intervals run from the last one kept. At 450 kt in
  // straight flight with a position each 1.5 s, the first is dropped (1.5 is below 1.94) and the
  // next passes at 3.0 s.
  aircraft->lastFeedTime = record.timestamp;
  decodeExisting(*aircraft, record.pos);
}

void gf_newLiveAc(FeedRecord& record) {
  // A known registration overrides the model given by the feed. This comes before the model check,
  // so a record with an unusable model can still be accepted.
  if (const auto key = gf_lookupRegistration(record.flight.registration)) {
    record.flight.key.modelIdx = key->modelIdx;
  }
  if (gf_isIcaoModel(g_modelCodes.text(record.flight.key.modelIdx))) gf_createLiveAc(record);
}

void gf_createLiveAc(FeedRecord& record) {
  const SizeClass sizeClass = gf_sizeClassOfModel(gf_internModelCode(g_modelCodes.text(record.flight.key.modelIdx)));
  if ((sizeClass == SizeClass::Light && !LIGHT_AIRCRAFT.value()) ||
      (sizeClass == SizeClass::HighPerf && !HIGH_PERF_AIRCRAFT.value()) ||
      (sizeClass == SizeClass::Rotorcraft && !HELICOPTERS.value())) {
    return;
  }
  if (lf_nearParkElevation(record.pos.alt)) return;
  FlightRecord& flight = record.flight;
  flight.firstLearnedCallsign = flight.callsign;
  flight.secondLearnedCallsign.clear();
  flight.learnedNamesChecked = false;
  // The flight record is moved out here; afterwards only the other fields of the feed record may
  // be read.
  AcProfile profile = gf_makeAcProfile(std::move(flight));
  const SizeClassPerformance& performance = gf_performanceOf(sizeClass);
  profile.hexid = record.hexid;
  // These are the steps that gf_makeAcProfile leaves at 0.
  profile.currentTurnStep = profile.turnStep;
  profile.maxAltStep = performance.maxAltStepFt;
  profile.standSpeedKt = performance.standSpeedKt;
  gf_appendLiveAc(LiveAc(record.pos, std::move(profile), record.timestamp));
}

void gf_pumpSimQueues() {
  const std::uint32_t tick = g_engineTick.load();
  // At 10 ms a tick, one removal goes out each 100 ms.
  if (tick % 10 != 0) return;
  if (!g_engineRemoveQueue.empty()) {
    {
      std::lock_guard lock(g_simConnectMutex);
      g_removeQueue.push_back(g_engineRemoveQueue.front());
    }
    g_engineRemoveQueue.pop_front();
  }
  // One creation each 500 ms. Since 50 is a multiple of 10, the test above never hides such a
  // tick.
  if (tick % 50 != 0) return;
  if (!g_liveCreateQueue.empty()) {
    gf_queueAICreate(g_liveCreateQueue.front());
    g_liveCreateQueue.pop_front();
    // Live aircraft come first: while any wait, no static is created and no new one is placed.
    return;
  }
  if (!g_staticCreateQueue.empty()) {
    gf_queueAICreate(g_staticCreateQueue.front());
    g_staticCreateQueue.pop_front();
  }
  gf_placeStaticAircraft();
}

void gf_periodicSimRequests() {
  const std::uint32_t tick = g_engineTick.load();
  // Each 200 ms, the aircraft around the user are asked for. A missing handle is treated like a
  // refused request and takes the same error path.
  if (tick % 20 == 0) {
    std::lock_guard lock(g_simConnectMutex);
    if (!g_simConnectDown.load()) {
      const HANDLE handle = g_simConnect.load();
      gf_tickStatsInRangeAsked();
      const HRESULT hr = handle == nullptr
                             ? E_FAIL
                             : SimConnect_RequestDataOnSimObjectType(
                                   handle, gf_simId(RequestId::AircraftInRange), gf_simId(DataDefinitionId::GroundInfo),
                                   gf_inRangeRequestMeters(g_rangeMeters.load()), SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
      if (FAILED(hr)) {
        gf_logWarning("SimConnect request ac within range fails");
        gf_onSimConnectRequestError();
      }
    }
  }
  if (tick % 100 == 0) {
    const UserAircraftState user = gf_userAircraft();
    // The stored state is sent before the new one is fetched, so the position sent is that of an
    // earlier request.
    gf_sendUserPosition(RtPosition{user.pitch, user.bank, user.heading, user.altitude, user.groundVelocity,
                                   user.latitude, user.longitude});
    gf_setUserAircraft(gf_requestUserAircraftState());
    gf_refreshUserStand();
  }
}

void gf_reserveEngineContainers() {
  gf_setLiveTrafficRemoval(&gf_removeLiveTrafficOnLostLink);
  gf_setTitleStoreViewCheck(&gf_liveryViewsHeld);
  // The two callbacks above are set on each call, the memory is reserved only once.
  if (g_containersReserved) return;
  g_containersReserved = true;
  // Room up front avoids moving the large records as traffic builds up. Past 512 the vector still
  // grows and moves them, so references must not be kept across an append.
  g_liveAcs.reserve(512);
  g_staticAcs.reserve(256);
  g_toCreateHexids.reserve(64);
  g_ghostCallsigns.reserve(64);
  gf_reserveSimObjectEvents();
}

void gf_resetTraffic() {
  g_trafficReader.clearReferenceElevation();
  g_parkAirport = SupportedAirport{};
  gf_clearSimObjectEvents();
  {
    // The Traffic Reader shares this queue, so it is cleared under the lock.
    std::lock_guard lock(g_trafficRunningMutex);
    g_feedQueue.clear();
  }
  g_ghostCallsigns.clear();
  gf_releaseLiveryViews();
  g_toCreateHexids.clear();
  g_newLiveHexids.clear();
  g_engineRemoveQueue.clear();
  g_liveCreateQueue.clear();
  // Cleared together with the records, as a request left over would create an object that no
  // record describes.
  g_staticCreateQueue.clear();
  g_staticAcs.clear();
  // A restart inside the 16 s before the park airport's file is read must not read it for no airport.
  g_staticUpdateRunning.store(false);
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_controlsBandRect, TRUE);
  g_parkAirportPending = false;
  g_followedObjectId = 0;
  gf_clearLiveAcs();
  g_staticCandidates.clear();
  g_parkedLiveList.clear();
  // Comes after both aircraft lists are cleared, so no record is left holding the sid of a stand
  // that is gone.
  gf_clearStands();
  gf_forgetUserStand();
  g_parkApfInfo = ParkApfInfo{};
  g_learnedUpdateCount = 0;
  g_nowSlot = DaySlot{};
  g_qnh.store(1013);
  g_noMatchList.clear();
  g_planFolderRefusalLogged.store(false);
}

}  // namespace qor
