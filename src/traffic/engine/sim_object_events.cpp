// The simulator-object event queue and the engine's handling of its events.
#include "traffic/engine/sim_object_events.h"

#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/util.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/control_events.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/flight_plans.h"
#include "traffic/engine/stands_live.h"
#include "traffic/links/sim_queues.h"

namespace qor {

std::mutex g_simObjectEventMutex;
std::vector<SimObjectEvent> g_simObjectEvents;
std::vector<SimObjectEvent> g_createdObjectEvents;

namespace {

// Swapped with g_simObjectEvents so that both keep their capacity.
std::vector<SimObjectEvent> g_takenEvents;

// The first object id the simulator hands to an AI object; lower ones are the user's.
constexpr std::uint32_t kFirstAiObjectId = 3;
// a = 1.0 of a failed creation: SimClient gave up waiting, the title itself did not fail.
constexpr double kCreationGivenUp = 1.0;

constexpr double kDegToRad = 3.141592653589793 / 180.0;
constexpr std::array<double, 3> kTouchdownControls = {100.0, 100.0, 100.0};
constexpr double kMinStaticCgFt = 1.0;
constexpr double kMaxStaticCgFt = 35.0;
constexpr double kMinStaticPitchRad = -1.0 * kDegToRad;
constexpr double kMaxStaticPitchRad = 2.5 * kDegToRad;
constexpr double kFallbackStaticPitchRad = 0.7 * kDegToRad;

void lf_creationFailed(const SimObjectEvent& event) {
  const bool givenUp = event.a == kCreationGivenUp;
  if (event.id > 10000) {
    LiveAc* aircraft = gf_findLiveAc(event.id);
    if (aircraft == nullptr) return;
    // The record goes first: the failure count may end the tick.
    const AcProfile profile = aircraft->profile;
    gf_eraseLiveAc(*aircraft);
    if (!givenUp) gf_simCreateFailed(profile);
    return;
  }
  for (StaticAc& aircraft : g_staticAcs) {
    if (aircraft.profile.hexid != event.id) continue;
    const AcProfile profile = aircraft.profile;
    gf_eraseStaticAc(aircraft);
    if (!givenUp) gf_simCreateFailed(profile);
    return;
  }
}

void lf_touchdown(LiveAc& aircraft) {
  aircraft.touchdownPending = 1;
  aircraft.landingRoll = 1;
  aircraft.touchdownHeading = aircraft.heading;
  aircraft.approach = 0;
  aircraft.landed = 1;
  gf_setSpoilers(aircraft, 1);
  if (aircraft.profile.sizeClass != SizeClass::Light) {
    gf_setAiControls(aircraft.objectId, kTouchdownControls);
  }
  const double settleTicks = static_cast<double>(aircraft.profile.settleTicks);
  aircraft.pitchStep = (aircraft.profile.staticPitch - aircraft.pitch) / settleTicks;
  aircraft.bankStep = -aircraft.bank / settleTicks;
  g_newLiveHexids.push_back(aircraft.profile.hexid);
}

// a = ground altitude, b = height above the ground; id 1 = on the ground. Only this report lands an aircraft.
void lf_inRange(LiveAc& aircraft, const SimObjectEvent& event) {
  if (event.id == 1 && aircraft.onGround == 0 && aircraft.rotationCountdown <= 1 &&
      aircraft.status != AcStatus::RemovingFromSim && aircraft.phase != AcPhase::TakeOff) {
    if (aircraft.flareStage != 0 || aircraft.approach != 0) lf_touchdown(aircraft);
    aircraft.onGround = 1;
    aircraft.altStep = 0.0;
    aircraft.rotationCountdown = 1;
  }
  aircraft.agl = event.b;
  if (aircraft.onGround != 0 || aircraft.rotationCountdown >= 2) {
    aircraft.altitude = event.a + aircraft.profile.staticCgFt;
  }
}

void lf_staticAttitude(LiveAc& aircraft, const SimObjectEvent& event) {
  if (event.a >= kMinStaticCgFt && event.a <= kMaxStaticCgFt) aircraft.profile.staticCgFt = event.a;
  const bool plausiblePitch = event.b > kMinStaticPitchRad && event.b <= kMaxStaticPitchRad;
  aircraft.profile.staticPitch = plausiblePitch ? event.b : kFallbackStaticPitchRad;
}

void lf_processEvent(const SimObjectEvent& event) {
  switch (event.kind) {
    case SimEventKind::LiveCreated: {
      LiveAc* aircraft = gf_findLiveAc(event.id);
      if (aircraft != nullptr && onOwnAircraftCreated(*aircraft, event)) g_createdObjectEvents.push_back(event);
      break;
    }
    case SimEventKind::StaticCreated:
      g_createdObjectEvents.push_back(event);
      break;
    case SimEventKind::Removed:
      gf_removeFlightPlan(event.objectId);
      break;
    case SimEventKind::CreationFailed:
      lf_creationFailed(event);
      break;
    case SimEventKind::InRange:
      if (LiveAc* aircraft = gf_findLiveAcByObjectId(event.objectId)) lf_inRange(*aircraft, event);
      break;
    case SimEventKind::StaticAttitude:
      if (LiveAc* aircraft = gf_findLiveAcByObjectId(event.objectId)) lf_staticAttitude(*aircraft, event);
      break;
  }
}

constexpr std::int32_t kSettleTicks = 200;
constexpr std::int32_t kDone = -1;

// The object's lights come up in two toggles before they are set.
bool lf_lightToggleTick(std::int32_t waitTicks) { return waitTicks == 50 || waitTicks == 100; }

void lf_settleLive(LiveAc& aircraft) {
  const bool airborne = !aircraft.stream.empty() && aircraft.stream.front().airborne != 0;
  const std::uint32_t objectId = aircraft.objectId;
  if (airborne) {
    const std::uint32_t low = aircraft.altitude <= 10000.0 ? 1 : 0;
    gf_engineAutoStart(objectId);
    gf_setSpoilers(aircraft, 0);
    gf_setLights(objectId, {1, 1, low, 0, 1, low, aircraft.agl >= 2000.0 ? 1U : 0U});
  } else {
    const bool parked = aircraft.phase == AcPhase::Parked;
    const bool taxi = aircraft.phase == AcPhase::Taxi;
    gf_setSpoilers(aircraft, 0);
    std::uint32_t nav = 1;
    if (parked) {
      gf_engineAutoShutdown(objectId);
      nav = NAV_LIGHTS_WHILE_PARKED.value() ? 1 : 0;
    } else {
      gf_engineAutoStart(objectId);
    }
    gf_setLights(objectId, {nav, parked ? 0U : 1U, 0, taxi ? 1U : 0U, 0, 1, 1});
    gf_setThrottle(aircraft, aircraft.profile.sizeClass == SizeClass::Rotorcraft ? 4 : 0);
    gf_setFlaps(aircraft, taxi ? 1 : 0);
  }
  aircraft.status = AcStatus::Active;
}

// The record the created event belongs to: its hexid and object id both match.
StaticAc* lf_createdRecord(const SimObjectEvent& event) {
  if (event.kind == SimEventKind::LiveCreated) {
    LiveAc* aircraft = gf_findLiveAc(event.id);
    return aircraft != nullptr && aircraft->objectId == event.objectId ? aircraft : nullptr;
  }
  for (StaticAc& aircraft : g_staticAcs) {
    if (aircraft.profile.hexid == event.id) return &aircraft;
  }
  return nullptr;
}

void lf_settle(SimObjectEvent& event) {
  StaticAc* record = lf_createdRecord(event);
  if (record == nullptr) {
    gf_logLine(fmt::format("{} orphan created event hexid {} objectid {}", "parkedDone", event.id,
                           gf_objectIdText(event.objectId)));
    event.waitTicks = kDone;
    return;
  }
  if (event.kind == SimEventKind::StaticCreated) {
    record->status = AcStatus::Active;
    record->objectId = event.objectId;
    gf_shutDownAtStand(*record);
    gf_logLine(fmt::format("{:8}: {:8} parked", gf_standName(record->standId), record->profile.flight.callsign));
  } else {
    lf_settleLive(static_cast<LiveAc&>(*record));
  }
  event.waitTicks = kDone;
  if (record->removeWhenCreated != 0) {
    record->removeWhenCreated = 0;
    removeAircraftFromSim(*record);
  }
}

}  // namespace

void parkedDone() {
  bool anyDone = false;
  for (SimObjectEvent& event : g_createdObjectEvents) {
    if (event.waitTicks < 0) continue;
    if (event.waitTicks < kSettleTicks) {
      ++event.waitTicks;
      if (event.kind == SimEventKind::LiveCreated && lf_lightToggleTick(event.waitTicks)) {
        gf_queueClientEvent(event.objectId, ClientEventId::ALL_LIGHTS_TOGGLE, 0);
      }
      continue;
    }
    lf_settle(event);
    anyDone = anyDone || event.waitTicks == kDone;
  }
  if (anyDone) std::erase_if(g_createdObjectEvents, [](const SimObjectEvent& event) { return event.waitTicks < 0; });
}

void gf_pushSimObjectEvent(const SimObjectEvent& event) {
  std::lock_guard lock(g_simObjectEventMutex);
  g_simObjectEvents.push_back(event);
}

void gf_processSimObjectEvents() {
  g_takenEvents.clear();
  {
    std::lock_guard lock(g_simObjectEventMutex);
    g_takenEvents.swap(g_simObjectEvents);
  }
  for (const SimObjectEvent& event : g_takenEvents) lf_processEvent(event);
  g_takenEvents.clear();
  if (!g_createdObjectEvents.empty()) parkedDone();
}

void gf_reserveSimObjectEvents() {
  {
    std::lock_guard lock(g_simObjectEventMutex);
    g_simObjectEvents.reserve(256);
  }
  g_takenEvents.reserve(256);
  g_createdObjectEvents.reserve(128);
}

void gf_clearSimObjectEvents() {
  {
    std::lock_guard lock(g_simObjectEventMutex);
    g_simObjectEvents.clear();
  }
  g_takenEvents.clear();
  g_createdObjectEvents.clear();
}

bool onOwnAircraftCreated(LiveAc& aircraft, const SimObjectEvent& event) {
  if (event.objectId < kFirstAiObjectId || aircraft.status != AcStatus::Adding2Sim || aircraft.objectId != 0) {
    return false;
  }
  gf_setLiveObjectId(aircraft, event.objectId);
  aircraft.agl = event.b;
  if (!aircraft.stream.empty() && aircraft.stream.front().airborne == 0) parkAtSpawn(aircraft);
  writeAiFlightPlan(aircraft);
  // Without a link the request cannot be made, and the run is ending anyway.
  if (!g_simConnectDown.load() && FAILED(gf_requestStaticAttitude(aircraft.objectId))) {
    gf_logWarning("SimConnect request StaticCG fails");
    gf_onSimConnectRequestError();
  }
  return true;
}

void gf_removeFlightPlan(std::uint32_t objectId) {
  // No object has id 0: the aircraft still being created have it.
  if (objectId == 0) return;
  if (LiveAc* aircraft = gf_findLiveAcByObjectId(objectId)) {
    if (aircraft->status == AcStatus::LiveryRespawn) {
      aircraft->status = AcStatus::Buffer;
      aircraft->throttleIndex = 5;
      aircraft->flapsIndex = 4;
      gf_setLiveObjectId(*aircraft, 0);
      return;
    }
    if (aircraft->flightPlanWritten != 0) {
      std::error_code ec;
      std::filesystem::remove(gf_flightPlanPath(objectId), ec);
      if (ec) gf_logLine(fmt::format("gf_removeFlightPlan: {}", gf_errorText(ec)));
    }
    gf_eraseLiveAc(*aircraft);
    return;
  }
  for (StaticAc& aircraft : g_staticAcs) {
    if (aircraft.objectId == objectId) {
      gf_eraseStaticAc(aircraft);
      return;
    }
  }
}

}  // namespace qor
