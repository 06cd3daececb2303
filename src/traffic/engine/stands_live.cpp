// Live aircraft at the park airport's stands: stand lookups and choice, conflicts, parking and arrival.
#include "traffic/engine/stands_live.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "refdata/dbase.h"
#include "shell/main_window.h"
#include "traffic/engine/conflicts.h"
#include "traffic/engine/control_events.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/movement_ground.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/static_parking.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_queues.h"

namespace qor {

std::string g_userStand;

namespace {

constexpr double kMetreNm = 1.0 / 1852.0;
// A stand fits an aircraft whose half span exceeds its radius by at most 1.8 m.
constexpr double kFitSlackNm = 0.0009719222462203025;
constexpr double kTooSmallReachNm = 20.0 * kMetreNm;
constexpr double kSpawnMoveLimitNm = 35.0 * kMetreNm;
constexpr double kStandSearchNm = 55.0 * kMetreNm;
constexpr double kTowedReachNm = 85.0 * kMetreNm;
constexpr double kArrivedWithinNm = 2.0 * kMetreNm;
constexpr double kParkAirportReachNm = 5.0;
constexpr double kNoDistanceNm = 900.0;
constexpr double kSpawnMovingKt = 5.0;
// Wing tips closer than the two half spans plus a tenth may touch.
constexpr double kClearanceFactor = 1.1;
constexpr double kSamePositionDeg = 1e-8;

struct KeptStandAnswer {
  bool valid = false;
  LatLon position;
  std::string stand;
};
KeptStandAnswer g_keptStandAnswer;

bool lf_samePosition(const LatLon& a, const LatLon& b) {
  return std::abs(a.lat - b.lat) <= kSamePositionDeg && std::abs(a.lon - b.lon) <= kSamePositionDeg;
}

LatLon lf_at(const Stand& stand) { return {stand.latitude, stand.longitude}; }
LatLon lf_at(const StreamPos& pos) { return {pos.lat, pos.lon}; }

const std::string& lf_callsign(const StaticAc& aircraft) { return aircraft.profile.flight.callsign; }

bool lf_endsWithGhostMark(const std::string& callsign) { return !callsign.empty() && callsign.back() == '_'; }

bool lf_rotorcraft(const LiveAc& aircraft) { return aircraft.profile.sizeClass == SizeClass::Rotorcraft; }

bool lf_parkedActive(const LiveAc& aircraft) {
  return aircraft.phase == AcPhase::Parked && aircraft.status == AcStatus::Active;
}

// The stand's name, or one of the texts gf_standName gives for a missing stand.
std::string lf_nameOf(std::int64_t standId) {
  if (standId == 0) return "sid==0?";
  const Stand* stand = gf_standBySid(standId);
  return stand != nullptr ? stand->id : "sid==?";
}

LiveAc* lf_firstLiveOn(std::uint32_t standId, const LiveAc* except = nullptr) {
  for (LiveAc& aircraft : g_liveAcs) {
    if (aircraft.standId == standId && &aircraft != except) return &aircraft;
  }
  return nullptr;
}

// Wing tips of two aircraft on stands at this distance may touch.
bool lf_wingsMayTouch(const AcProfile& a, const AcProfile& b, double distanceNm) {
  return (gf_halfWingspanNm(a.flight.key.modelIdx) + gf_halfWingspanNm(b.flight.key.modelIdx)) * kClearanceFactor >=
         distanceNm;
}

// A live aircraft parked or pushing back on the adjacent stand whose wings may touch the aircraft on the stand.
LiveAc* lf_collidingOnAdjacent(std::int32_t adjacentId, const LiveAc& aircraft, const Stand& stand,
                               bool sameCallsignCounts) {
  const Stand* adjacent = gf_standBySid(adjacentId);
  if (adjacent == nullptr || (adjacent->latitude == 0.0 && adjacent->longitude == 0.0)) return nullptr;
  const double distanceNm = gf_distanceNm(lf_at(*adjacent), lf_at(stand));
  for (LiveAc& other : g_liveAcs) {
    if (other.standId != adjacent->sid || other.status != AcStatus::Active) continue;
    if (other.phase != AcPhase::Parked && other.phase != AcPhase::PushingBack) continue;
    if (!sameCallsignCounts && lf_callsign(other) == lf_callsign(aircraft)) continue;
    if (lf_wingsMayTouch(other.profile, aircraft.profile, distanceNm)) return &other;
  }
  return nullptr;
}

// The stand's circle grew: its overlaps with every other stand are found again, in both lists.
void lf_relinkStand(Stand& grown) {
  grown.adjacent.clear();
  for (Stand& other : g_stands) {
    if (&other == &grown) continue;
    const auto at = std::lower_bound(other.adjacent.begin(), other.adjacent.end(), grown.sid);
    const bool linked = at != other.adjacent.end() && *at == grown.sid;
    if (gf_standsOverlap(grown, other)) {
      grown.adjacent.push_back(other.sid);
      if (!linked) other.adjacent.insert(at, grown.sid);
    } else if (linked) {
      other.adjacent.erase(at);
    }
  }
}

// The learned options of a stand name the aircraft: its callsign or its airline, operator and model.
bool lf_optionsNameAircraft(const Stand& stand, const FlightRecord& flight) {
  return std::any_of(stand.options.begin(), stand.options.end(), [&flight](const StandOption& option) {
    if (option.nr == 0 || option.real != 1) return false;
    return option.csPart1 == flight.callsign || option.csPart2 == flight.callsign ||
           (option.key.airlineIdx == flight.key.airlineIdx && option.key.operatorIdx == flight.key.operatorIdx &&
            option.key.modelIdx == flight.key.modelIdx);
  });
}

bool lf_keptFree(const Stand& stand) {
  if (!g_reservedStand.empty() && stand.id == g_reservedStand) return true;
  const UserAircraftState user = gf_userState();
  return stand.id == gf_standAtPosition({user.latitude, user.longitude});
}

// A cargo aircraft on a stand that became a cargo stand after the claim clears the stand's cargo mark.
void lf_checkStandCargo(LiveAc& aircraft) {
  if (aircraft.profile.flight.key.cargo == 0 || aircraft.standCargo != 0) return;
  Stand* stand = gf_standBySid(aircraft.standId);
  if (stand == nullptr || stand->cargo == 0) return;
  stand->cargo = 0;
  stand->cargoChange = 1;
  gf_countLearnedUpdate();
}

void lf_setPhase(LiveAc& aircraft, AcPhase phase) {
  aircraft.previousPhase = aircraft.phase;
  aircraft.phase = phase;
}

std::int64_t lf_systemNowTicks() { return static_cast<std::int64_t>(gf_systemNow()) * 10000000; }

}  // namespace

Stand* gf_standBySid(std::int64_t standId) {
  if (standId < 1 || standId > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  const auto sid = static_cast<std::uint32_t>(standId);
  const auto found = std::lower_bound(g_stands.begin(), g_stands.end(), sid,
                                      [](const Stand& stand, std::uint32_t value) { return stand.sid < value; });
  return found != g_stands.end() && found->sid == sid ? &*found : nullptr;
}

std::string gf_standName(std::int32_t standId) { return lf_nameOf(standId); }

std::string gf_standAtPosition(const LatLon& position) {
  if (g_stands.empty() || !g_userOnGround.load()) return {};
  if (g_keptStandAnswer.valid && lf_samePosition(g_keptStandAnswer.position, position)) {
    return g_keptStandAnswer.stand;
  }
  const Stand* nearest = nullptr;
  double nearestNm = kStandSearchNm;
  for (const Stand& stand : g_stands) {
    const double d = gf_distanceNm(position, lf_at(stand));
    if (d <= nearestNm) {
      nearest = &stand;
      nearestNm = d;
    }
  }
  g_keptStandAnswer = {true, position, nearest != nullptr ? nearest->id : std::string()};
  return g_keptStandAnswer.stand;
}

void gf_forgetUserStand() {
  g_keptStandAnswer = {};
  g_userStand.clear();
}

void gf_refreshUserStand() {
  const UserAircraftState user = gf_userAircraft();
  std::string stand = gf_standAtPosition({user.latitude, user.longitude});
  if (stand == g_userStand) return;
  {
    std::lock_guard lock(g_mainWindow.displayMutex);
    g_mainWindow.userStand = stand;
  }
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_statusBandRect, FALSE);
  g_userStand = std::move(stand);
}

bool gf_maybeWithinNm(const LatLon& a, const LatLon& b, double limitNm) {
  const double latitudeGapNm = std::abs(a.lat - b.lat) * g_deg2rad * (g_earthDiameterNm / 2.0);
  // Relative and absolute slack for the rounding of degrees to radians, far below a millimetre.
  return !(latitudeGapNm > limitNm * (1.0 + 1e-9) + 1e-9);
}

std::vector<Stand>::iterator gf_nearestFreeStand(const LatLon& p, LiveAc& aircraft, double radiusNm,
                                                 std::uint8_t towedMode) {
  const auto none = g_stands.end();
  auto primary = none;
  auto fallback = none;
  auto tooSmall = none;
  double primaryNm = kNoDistanceNm;
  double fallbackNm = kNoDistanceNm;
  const FlightRecord& flight = aircraft.profile.flight;
  bool towed = towedMode != 0 && !flight.callsign.empty();
  // Beyond both reaches a stand can be neither the choice nor the fallback.
  const double reachNm = std::max(radiusNm, kTowedReachNm);
  for (auto stand = g_stands.begin(); stand != none; ++stand) {
    if (stand->liveOccupied != 0 || !gf_maybeWithinNm(p, lf_at(*stand), reachNm)) continue;
    const double d = gf_distanceNm(p, lf_at(*stand));
    const bool fits = aircraft.profile.halfSpanNm - stand->radius <= kFitSlackNm;
    if (d <= radiusNm && d < primaryNm && (fits || d <= kTooSmallReachNm)) {
      primary = stand;
      primaryNm = d;
      if (!fits) tooSmall = stand;
      towed = false;
    }
    if (towed && fits && d <= kTowedReachNm && d < fallbackNm && lf_optionsNameAircraft(*stand, flight)) {
      fallback = stand;
      fallbackNm = d;
    }
  }
  const auto chosen = primary != none ? primary : fallback;
  if (chosen == none || (chosen->heli != 0) != lf_rotorcraft(aircraft)) return none;
  if (chosen == tooSmall) {
    chosen->radius = aircraft.profile.halfSpanNm - kMetreNm;
    chosen->radiusChange = 1;
    gf_countLearnedUpdate();
    lf_relinkStand(*chosen);
  }
  return chosen;
}

std::optional<Stand> chooseStandAtSpawn(LiveAc& aircraft) {
  std::deque<StreamPos>& stream = aircraft.stream;
  if (g_stands.empty() || g_parkAirport.icao.empty() || stream.empty()) return std::nullopt;
  StreamPos& front = stream.front();
  if (gf_distanceNm(lf_at(front), {g_parkAirport.latitude, g_parkAirport.longitude}) > kParkAirportReachNm) {
    return std::nullopt;
  }
  LatLon from = lf_at(front);
  std::uint8_t towedMode = 1;
  if (front.stationary == 0) {
    if (stream.size() < 2 || stream[1].gs > kSpawnMovingKt) return std::nullopt;
    if (gf_distanceNm(lf_at(stream.back()), lf_at(front)) > kSpawnMoveLimitNm) return std::nullopt;
    from = lf_at(stream.back());
    towedMode = 0;
  }
  const auto stand = gf_nearestFreeStand(from, aircraft, kStandSearchNm, towedMode);
  if (stand == g_stands.end() || lf_keptFree(*stand)) return std::nullopt;
  bool free = resolveStandConflict(stand->sid, lf_callsign(aircraft));
  for (std::size_t i = 0; free && i < stand->adjacent.size(); ++i) {
    free = adjacentStandFree(static_cast<std::int32_t>(stand->adjacent[i]), aircraft, *stand);
  }
  if (!free) {
    aircraft.removeNow = 1;
    return std::nullopt;
  }
  makeWay(aircraft, *stand);
  if (front.stationary == 0) {
    front.stationary = 1;
    front.gs = 0.0;
  }
  return *stand;
}

bool resolveStandConflict(std::uint32_t standId, const std::string& callsign) {
  LiveAc* other = lf_firstLiveOn(standId);
  if (other == nullptr || other->status != AcStatus::Active) return true;
  if (other->phase != AcPhase::Parked && other->phase != AcPhase::PushingBack && other->phase != AcPhase::PushedBack) {
    return true;
  }
  const std::string name = lf_nameOf(standId);
  const std::string& existing = lf_callsign(*other);
  if (existing == callsign) {
    gf_logLine(fmt::format("{:8}: {:8} ac with same callsign {} wants it, remove existing ... ", name, existing,
                           callsign));
    removeAircraftFromSim(*other);
    return true;
  }
  // A ghost is the callsign followed by '_'; of a ghost and a plain callsign the plain one keeps the stand,
  // whether or not the two name the same flight.
  const bool newcomerIsGhost = lf_endsWithGhostMark(callsign);
  if (lf_endsWithGhostMark(existing) && !newcomerIsGhost) {
    gf_logLine(fmt::format("{:8}: {:8} ghost, replace by {}", name, existing, callsign));
    removeAircraftFromSim(*other);
    return true;
  }
  if (newcomerIsGhost && !lf_endsWithGhostMark(existing)) return false;
  if (other->feedWhileParked != 0) return false;
  gf_logLine(fmt::format("{:8}: {:8} removed because another live {} wants the stand ...", name, existing, callsign));
  removeAircraftFromSim(*other);
  return true;
}

bool adjacentStandFree(std::int32_t adjacentId, const LiveAc& aircraft, const Stand& stand) {
  return lf_collidingOnAdjacent(adjacentId, aircraft, stand, false) == nullptr;
}

void removeAdjacentColliding(std::int32_t adjacentId, const LiveAc& aircraft, const Stand& stand) {
  LiveAc* other = lf_collidingOnAdjacent(adjacentId, aircraft, stand, true);
  if (other == nullptr) return;
  gf_logLine(fmt::format("{:8}: {:8} removed by parking {} at adjacent and possibly colliding stand {}",
                         lf_nameOf(adjacentId), lf_callsign(*other), lf_callsign(aircraft), stand.id));
  removeAircraftFromSim(*other);
}

std::string gf_makesWayText(const StaticAc& parked, const LiveAc& aircraft) {
  const FlightRecord& live = aircraft.profile.flight;
  const FlightRecord& onStand = parked.profile.flight;
  const bool sameFlight = (!live.callsign.empty() && onStand.firstLearnedCallsign == live.callsign) ||
                          (!live.registration.empty() && onStand.registration == live.registration);
  return fmt::format("{:8}: {:8} {} makes way for{} {} {}", lf_nameOf(parked.standId), onStand.callsign,
                     onStand.registration, sameFlight ? " the same live version" : "", live.callsign,
                     live.registration);
}

void makeWay(const LiveAc& aircraft, const Stand& stand) {
  const auto onStand = std::find_if(g_staticAcs.begin(), g_staticAcs.end(),
                                    [&stand](const StaticAc& s) { return s.standId == stand.sid; });
  if (onStand != g_staticAcs.end()) {
    StaticAc& s = *onStand;
    const std::string text = gf_makesWayText(s, aircraft);
    if (s.status == AcStatus::Adding2Sim) {
      if (gf_cancelQueuedCreate(g_staticCreateQueue, s.profile.hexid)) {
        s.creationCancelled = 1;
        gf_logLine("queued " + text);
      } else {
        s.removeWhenCreated = 1;
      }
    } else if (s.status == AcStatus::Active) {
      gf_logLine(text);
      removeAircraftFromSim(s);
    }
  }
  std::erase_if(g_staticAcs, [](const StaticAc& s) { return s.creationCancelled != 0; });
  for (const std::uint32_t adjacent : stand.adjacent) {
    makeWayAtExcluded(aircraft, static_cast<std::int32_t>(adjacent), stand);
  }
}

void makeWayAtExcluded(const LiveAc& aircraft, std::int32_t adjacentId, const Stand& stand) {
  const Stand* adjacent = gf_standBySid(adjacentId);
  const LatLon adjacentAt = adjacent != nullptr ? lf_at(*adjacent) : LatLon{};
  const double distanceNm = gf_distanceNm(adjacentAt, lf_at(stand));
  for (StaticAc& s : g_staticAcs) {
    if (s.status != AcStatus::Active || adjacent == nullptr || s.standId != adjacent->sid) continue;
    if (!lf_wingsMayTouch(s.profile, aircraft.profile, distanceNm)) continue;
    gf_logLine(fmt::format("{:8}: {:8} makes way for {} parking at excluded stand {}", adjacent->id, lf_callsign(s),
                           lf_callsign(aircraft), stand.id));
    removeAircraftFromSim(s);
    return;
  }
}

void removeGhost(const std::string& callsign) {
  const std::string ghost = callsign + '_';
  for (LiveAc& aircraft : g_liveAcs) {
    if (lf_callsign(aircraft) != ghost || aircraft.status == AcStatus::RemovingFromSim) continue;
    if (aircraft.phase != AcPhase::Parked) {
      gf_logLine(fmt::format("          {:8} is a ghost and will be removed, continue with {}", ghost, callsign));
    } else {
      gf_logLine(fmt::format("{:8}: {:8} is a ghost and will be removed, continue with {}",
                             lf_nameOf(aircraft.standId), ghost, callsign));
    }
    g_ghostCallsigns.push_back(ghost);
    removeAircraftFromSim(aircraft);
    return;
  }
}

void parkAtSpawn(LiveAc& aircraft) {
  aircraft.onGround = 1;
  gf_setGear(aircraft, 1);
  aircraft.altStep = 0.0;
  if (aircraft.phase == AcPhase::Parked) {
    aircraft.parkedSince = g_nowSlot;
    const std::string name = lf_nameOf(aircraft.standId);
    gf_logLine(fmt::format("{:8}: {:8} parks", name, lf_callsign(aircraft)));
    std::erase_if(g_staticCandidates,
                  [&aircraft](const StaticCandidate& candidate) { return candidate.standId == aircraft.standId; });
    for (StaticAc& s : g_staticAcs) {
      if (s.standId != aircraft.standId || s.status != AcStatus::Active) continue;
      gf_logLine(fmt::format("{:8}: {:8} parks over static {} \u2014 static will be removed", name,
                             lf_callsign(aircraft), lf_callsign(s)));
      removeAircraftFromSim(s);
      break;
    }
  }
  aircraft.rotationCountdown = 1;
}

void enforceMaxPark(std::uint32_t adding) {
  const std::int32_t most = g_mainWindow.maxPark.load();
  if (most < 1) return;
  const auto parked = static_cast<std::int64_t>(
      std::count_if(g_liveAcs.begin(), g_liveAcs.end(), [](const LiveAc& a) { return lf_parkedActive(a); }));
  const std::int64_t n = adding + parked;
  if (!INITIAL_LOAD_ONLY.value() && n > most) {
    std::vector<ParkedDuration> durations;
    gf_parkedLiveDurations(durations);
    if (!durations.empty()) {
      if (LiveAc* oldest = gf_findLiveAc(durations.front().hexid)) {
        gf_logLine(fmt::format("{:8}: {} live max park exceeded, removed", lf_nameOf(oldest->standId),
                               lf_callsign(*oldest)));
        removeAircraftFromSim(*oldest);
      }
    }
  }
  if (g_staticAcs.empty()) return;
  const auto counted = static_cast<std::int64_t>(std::count_if(g_staticAcs.begin(), g_staticAcs.end(), [](const StaticAc& s) {
    return s.status == AcStatus::Active || s.status == AcStatus::RemovingFromSim;
  }));
  if (counted + n <= most) return;
  const auto earliest = std::min_element(g_staticAcs.begin(), g_staticAcs.end(), [](const StaticAc& a, const StaticAc& b) {
    return gf_halfHourOfWeek(a.parkedSince) < gf_halfHourOfWeek(b.parkedSince);
  });
  if (earliest->status != AcStatus::Active) return;
  gf_logLine(fmt::format("{:8}: {} static max park exceeded, removed", lf_nameOf(earliest->standId),
                         lf_callsign(*earliest)));
  removeAircraftFromSim(*earliest);
}

void try2Park(LiveAc& aircraft, std::uint8_t towedMode) {
  if (aircraft.stream.empty()) {
    gf_logWarning(fmt::format("{} empty sz?", "try2Park"));
    return;
  }
  const LatLon searchPoint = lf_at(aircraft.stream.back());
  if (lf_samePosition(searchPoint, aircraft.parkTryPos)) return;
  aircraft.parkTryPos = searchPoint;
  const double reachNm = towedMode != 0 ? kStandSearchNm : kTooSmallReachNm;
  const auto found = gf_nearestFreeStand(searchPoint, aircraft, reachNm, towedMode);
  if (found == g_stands.end() || lf_keptFree(*found)) return;
  const Stand& stand = *found;
  LiveAc* other = lf_firstLiveOn(stand.sid, &aircraft);
  if (other != nullptr && lf_parkedActive(*other)) {
    gf_logLine(fmt::format("{:8}: {:8} removed, {} wants to park there", stand.id, lf_callsign(*other),
                           lf_callsign(aircraft)));
    removeAircraftFromSim(*other);
  }
  for (const std::uint32_t adjacent : stand.adjacent) {
    removeAdjacentColliding(static_cast<std::int32_t>(adjacent), aircraft, stand);
  }
  makeWay(aircraft, stand);
  aircraft.standLat = stand.latitude;
  aircraft.standLon = stand.longitude;
  aircraft.standHeading = stand.heading;
  aircraft.standId = stand.sid;
  aircraft.standCargo = stand.cargo;
  aircraft.stream.resize(1);
  if (aircraft.phase != AcPhase::Parking) lf_setPhase(aircraft, AcPhase::Parking);
  drive2Stand(aircraft, StandPlace{stand.latitude, stand.longitude, stand.heading});
}

void arrivedAtStand(LiveAc& aircraft) {
  const Stand* stand = gf_standBySid(aircraft.standId);
  if (stand != nullptr && stand->liveOccupied != 0) {
    aircraft.extendCount = 1;
    removeAircraftFromSim(aircraft);
    return;
  }
  if (gf_distanceNm({aircraft.lat, aircraft.lon}, {aircraft.standLat, aircraft.standLon}) > kArrivedWithinNm) {
    lf_setPhase(aircraft, AcPhase::Taxi);
    return;
  }
  lf_setPhase(aircraft, AcPhase::Parked);
  aircraft.parkedSince = g_nowSlot;
  const FlightRecord& flight = aircraft.profile.flight;
  if (aircraft.towed != 0) gf_logLine(fmt::format("          towed aircraft {} parks", flight.text()));
  if (!aircraft.stream.empty()) aircraft.stream.front().stationary = 1;
  aircraft.parkedAt = lf_systemNowTicks();
  aircraft.standDriftLast = 0.0;
  aircraft.standMoveCount = 0;
  lf_checkStandCargo(aircraft);
  gf_shutDownAtStand(aircraft);
  gf_logLine(fmt::format("{:8}: {:8} arrived at stand", lf_nameOf(aircraft.standId), flight.callsign));
  g_newLiveHexids.push_back(aircraft.profile.hexid);
  lf_addRealStandOption(static_cast<std::int32_t>(aircraft.standId), aircraft, g_standUseArrived);
  enforceMaxPark(0);
}

}  // namespace qor
