// The life of a live aircraft towards the simulator: per-tick update, respawn check and removal requests.
#include "traffic/engine/live_lifecycle.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <exception>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/util.h"
#include "traffic/engine/engine.h"
#include "foundation/geo.h"
#include "foundation/params.h"
#include "foundation/timeutil.h"
#include "livery/livery_match.h"
#include "refdata/dbase.h"
#include "livery/livery_tables.h"
#include "traffic/engine/livery_cache.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/movement.h"
#include "traffic/engine/movement_air.h"
#include "traffic/engine/movement_ground.h"
#include "traffic/engine/stands_live.h"
#include "traffic/engine/user_removals.h"
#include "traffic/links/sim_client.h"

namespace qor {

namespace {

// "= object id" and Block must not name an aircraft that leaves the simulator.
void lf_unfollow(const StaticAc& aircraft) {
  // Id 0 stands for no object and is also what g_followedObjectId holds when nothing is followed.
  // Without the first test an aircraft that has no object yet would match it and clear the
  // callsign selection.
  if (aircraft.objectId == 0 || aircraft.objectId != g_followedObjectId) return;
  g_followedObjectId = 0;
  gf_clearCallsignSelection();
}

void lf_setPhase(LiveAc& aircraft, AcPhase phase) {
  aircraft.previousPhase = aircraft.phase;
  aircraft.phase = phase;
}

// Takes the next position when it is due, moves the aircraft along its curve and hands the result
// to the simulator's position buffer. An aircraft that ends up without an object or without
// positions is removed.
void lf_updateActive(LiveAc& aircraft) {
  if (aircraft.status == AcStatus::Active && !aircraft.stream.empty() &&
      g_engineTick.load() >= aircraft.stream.front().dueTick) {
    nextPosMain(aircraft);
    // The segment's rate is per minute and the aircraft's per second, so 1200 becomes 20.
    aircraft.verticalSpeed = aircraft.segmentVs / 60.0;
    aircraft.trueAirspeed =
        !aircraft.stream.empty() && aircraft.stream.front().stationary != 0 ? 0.0 : aircraft.segmentTas;
  }
  // Tested again because nextPosMain works on the aircraft itself and may have taken it out of
  // Active.
  if (aircraft.status != AcStatus::Active) return;
  if (!aircraft.stream.empty() && aircraft.stream.front().stationary == 0) curveStep(aircraft);
  const FlightRecord& flight = aircraft.profile.flight;
  if (aircraft.objectId != 0) {
    g_positionBuffers.fill->push_back(AiPositionRecord{aircraft.lat, aircraft.lon, aircraft.pitch, aircraft.bank,
                                                       aircraft.heading, aircraft.altitude, aircraft.verticalSpeed,
                                                       aircraft.trueAirspeed, aircraft.objectId});
  } else {
    gf_logWarning(fmt::format("{} objectid=0? hexid: {},cs:{}, reg:{}, aimo:{} sz:{}", "updateLiveAc",
                              aircraft.profile.hexid, flight.callsign, flight.registration, flight.codesText(),
                              aircraft.stream.size()));
    removeAircraftFromSim(aircraft);
  }
  // The status test keeps an aircraft just removed for its missing object id from being removed
  // and logged a second time.
  if (aircraft.status == AcStatus::Active && aircraft.stream.empty()) {
    gf_logWarning(fmt::format("{} stream empty ? {}, hexid:{}, objectid:{}, alt:{:.0f} ft, lalo:{}, TAS:{:.0f}",
                              "updateLiveAc", flight.text(), aircraft.profile.hexid,
                              gf_objectIdText(aircraft.objectId), aircraft.altitude,
                              fmt::format("{:.6f},{:.6f}", aircraft.lat, aircraft.lon), aircraft.trueAirspeed));
    removeAircraftFromSim(aircraft);
  }
}

}  // namespace

// Buffered and active aircraft are worked on here; in other states only the flags are reported. An
// exception is logged and ends this aircraft's tick, not the caller's loop, and the record stays
// unless removeNow was already set.
bool updateLiveAc(LiveAc& aircraft) {
  try {
    if (aircraft.status == AcStatus::Buffer) {
      checkBufferedAc(aircraft);
    } else if (aircraft.status == AcStatus::Active) {
      lf_updateActive(aircraft);
    }
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("{}: {} {}, sz:{}, fs:{}, st:{}", "updateLiveAc", gf_errorText(e),
                              aircraft.profile.flight.text(), aircraft.stream.size(), gf_phaseName(aircraft.phase),
                              gf_statusName(aircraft.status)));
    return aircraft.removeNow != 0;
  }
  return aircraft.removeNow != 0 || aircraft.creationCancelled != 0;
}

namespace {

// 150 m: closer to the user on the ground a new aircraft is not created.
constexpr double kNearUserOnGroundNm = 0.08099352051835854;
// Serves as limit for both the user's ground speed and the ground speed of a position in the
// stream.
constexpr double kNearUserMovingKt = 8.0;
constexpr double kNearUserStandingM = 500.0;
// The check is "more than", so holding back starts with the eleventh queued request.
constexpr std::size_t kMaxQueuedLiveCreations = 10;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307178586;
constexpr double kDegToRad = kPi / 180.0;

// References to the front position are invalid after this, so callers return at once and look at
// the new front in a later tick.
void lf_skipPosition(LiveAc& aircraft) { aircraft.stream.pop_front(); }

bool lf_hasAirborneAndGround(const std::deque<StreamPos>& stream) {
  bool airborne = false;
  bool ground = false;
  for (const StreamPos& pos : stream) (pos.airborne != 0 ? airborne : ground) = true;
  return airborne && ground;
}

// Aircraft waiting for creation are not Active yet. They are counted through the two creation
// lists, otherwise several admitted in quick succession would overshoot the limit.
std::uint32_t lf_liveSlotsTaken() {
  std::size_t active = 0;
  for (const LiveAc& aircraft : g_liveAcs) active += aircraft.status == AcStatus::Active ? 1 : 0;
  return static_cast<std::uint32_t>(active + g_toCreateHexids.size() + g_liveCreateQueue.size());
}

LatLon lf_userPosition() {
  const UserAircraftState user = gf_userAircraft();
  return {user.latitude, user.longitude};
}

// The empty test must come first, since back() on an empty string is undefined.
bool lf_isGhost(const std::string& callsign) { return !callsign.empty() && callsign.back() == '_'; }

}  // namespace

// The stream must not be empty. Dropping one position per call delays the aircraft until its place
// is acceptable or checkBufferedAc finds a single position left and drops it.
bool skipPositionsNearUser(LiveAc& aircraft) {
  const UserAircraftState user = gf_userAircraft();
  const LatLon userPos{user.latitude, user.longitude};
  const StreamPos& front = aircraft.stream.front();
  if (g_userOnGround.load()) {
    // The mark was set while the user was flying. After landing, a marked aircraft must meet
    // stricter terms: nothing is admitted while the user moves faster than 8 kt, and a ground
    // position has to be slow and far enough away.
    if (aircraft.nearUserMark != 0) {
      if (user.groundVelocity > kNearUserMovingKt) {
        lf_skipPosition(aircraft);
        return true;
      }
      // A position at 5 kt and 0.3 nm passes, being 555.6 m away; at 0.2 nm it is 370.4 m away and
      // is dropped. Airborne positions are exempt.
      if (front.airborne == 0 &&
          !(front.gs <= kNearUserMovingKt &&
            gf_distanceNm(userPos, {front.lat, front.lon}) * 1852.0 >= kNearUserStandingM)) {
        lf_skipPosition(aircraft);
        return true;
      }
    }
    if (!COLLISION_USER_GND.value() || front.airborne != 0) return false;
    if (gf_distanceNm(userPos, {front.lat, front.lon}) < kNearUserOnGroundNm) {
      lf_skipPosition(aircraft);
      return true;
    }
    return false;
  }
  if (!COLLISION_USER_AIR.value()) return false;
  // gf_removeIfAheadOfUser gets the aircraft, not a position, so the place it would appear at has
  // to be written into it first.
  aircraft.lat = front.lat;
  aircraft.lon = front.lon;
  if (gf_removeIfAheadOfUser(aircraft, 1)) {
    aircraft.nearUserMark = 1;
    lf_skipPosition(aircraft);
    return true;
  }
  // Once marked, the aircraft keeps losing positions even when it is no longer ahead of the user,
  // so it does not pop up close by a moment later.
  if (aircraft.nearUserMark != 0) {
    lf_skipPosition(aircraft);
    return true;
  }
  return false;
}

// The checks run from cheap to costly, and the first that fails ends the tick: removeNow drops the
// aircraft for good, a skipped position only makes it wait. The identity is completed last,
// because the no-match test and the livery choice depend on the final key.
void checkBufferedAc(LiveAc& aircraft) {
  if (aircraft.stream.empty()) {
    aircraft.removeNow = 1;
    return;
  }
  const StreamPos& front = aircraft.stream.front();
  // Aircraft moving on the ground are handled earlier than others: with dueTick 1000 they are
  // looked at from tick 700, the rest from tick 900.
  const std::int64_t margin = front.airborne == 0 && front.gs != 0.0 ? 300 : 100;
  // Signed arithmetic matters here: with a dueTick below the margin an unsigned difference would
  // wrap to a huge value and the aircraft would wait.
  if (static_cast<std::int64_t>(g_engineTick.load()) < static_cast<std::int64_t>(front.dueTick) - margin) return;
  FlightRecord& flight = aircraft.profile.flight;
  // spawnLiveAc needs a second position to tell standing from moving. This is also where an
  // aircraft ends whose positions were skipped one after another.
  if (aircraft.stream.size() == 1) {
    aircraft.removeNow = 1;
    return;
  }
  if (lf_isGhost(flight.callsign) &&
      std::find(g_ghostCallsigns.begin(), g_ghostCallsigns.end(), flight.callsign) != g_ghostCallsigns.end()) {
    aircraft.removeNow = 1;
    return;
  }
  // A stream that crosses between ground and air is shortened from the front, one position per
  // tick, until what remains is of one kind.
  if (lf_hasAirborneAndGround(aircraft.stream)) {
    lf_skipPosition(aircraft);
    return;
  }
  if (skipPositionsNearUser(aircraft)) return;
  // Only aircraft in phase Birth are held back by a long queue, and each tick of waiting costs
  // them a position.
  if (g_liveCreateQueue.size() > kMaxQueuedLiveCreations && aircraft.phase == AcPhase::Birth) {
    lf_skipPosition(aircraft);
    return;
  }
  const std::int32_t maxLive = MAX_LIVE_SEL.value();
  if (maxLive == 0) {
    aircraft.removeNow = 1;
    return;
  }
  // At the limit the distance of the first position from the user decides: a true result from
  // gf_removeFarthestLive drops the new aircraft, a false one lets it go on.
  if (static_cast<std::int64_t>(lf_liveSlotsTaken()) >= maxLive) {
    const StreamPos& first = aircraft.stream.front();
    if (gf_removeFarthestLive(gf_distanceNm(lf_userPosition(), {first.lat, first.lon}))) {
      aircraft.removeNow = 1;
      return;
    }
  }
  const std::string blocked = BLOCK_CALLSIGN.value();
  // An empty setting blocks nothing; without the first test it would match aircraft that have no
  // callsign.
  if (!blocked.empty() && blocked == flight.callsign) {
    aircraft.removeNow = 1;
    return;
  }
  if (!flight.registration.empty()) {
    // The database's key replaces the one from the feed. An aircraft without a valid callsign
    // flies under its registration, which registrationUnchanged later recognises by the two being
    // equal.
    if (const auto key = gf_lookupRegistration(flight.registration)) {
      flight.key = *key;
      if (!flight.hasValidCallsign()) gf_setLiveCallsign(aircraft, flight.registration);
    }
  }
  // Index 0 means no airline is known yet. The callsign is tried next, and PVT is the fallback, so
  // the key has an airline code before it is looked up below.
  if (flight.key.airlineIdx == 0) {
    const auto airline = gf_airlineFromCallsign(flight.callsign);
    flight.key.airlineIdx = gf_internAirlineCode(airline ? std::string_view(*airline) : std::string_view("PVT"));
  }
  if (!flight.hasValidCallsign() || g_noMatchList.contains(flight.keyText()) ||
      (lf_isGhost(flight.callsign) && gf_ghostHasLiveTwin(flight.callsign))) {
    aircraft.removeNow = 1;
    return;
  }
  spawnLiveAc(aircraft);
}

// Settles livery, phase and place, then queues the aircraft for creation. It may also return with
// the aircraft still buffered, to be tried again in a later tick.
void spawnLiveAc(LiveAc& aircraft) {
  std::deque<StreamPos>& stream = aircraft.stream;
  if (stream.size() < 2) {
    gf_logWarning(fmt::format("{} sz:{}", "spawnLiveAc", stream.size()));
    return;
  }
  // The second position decides whether the aircraft starts standing or moving, and the front is
  // made to agree with it. Leftover speeds are zeroed so that a standing aircraft does not start
  // with one.
  if (stream[1].stationary != 0) {
    stream[0].stationary = 1;
    stream[0].gs = 0.0;
    stream[1].gs = 0.0;
    if (stream.size() >= 3 && stream[2].stationary != 0) stream[2].gs = 0.0;
  } else {
    stream[0].stationary = 0;
  }
  // Livery and stand are chosen in this phase only. An aircraft in another phase keeps what it
  // has, which is why forgetLivery sets Birth again.
  if (aircraft.phase == AcPhase::Birth) {
    AcProfile& profile = aircraft.profile;
    if (profile.liveryTitle.empty()) {
      if (const auto cached = gf_cachedLivery(profile.hexid)) {
        profile.liveryTitle = *cached;
      } else {
        gf_matchLiveryLive(profile);
        if (profile.liveryTitle.empty()) {
          // Remembering the key lets checkBufferedAc drop the same aircraft next time without
          // another search. Without a registration the key is not remembered.
          if (!profile.flight.registration.empty()) g_noMatchList.insert(profile.flight.keyText());
          aircraft.removeNow = 1;
          return;
        }
        // Stored by hexid, so a later spawn of the same aircraft gets the same livery without
        // matching again.
        g_liveryByHexid[profile.hexid] = profile.liveryTitle;
      }
    }
    if (stream.front().airborne != 0) {
      lf_setPhase(aircraft, AcPhase::Flying);
    } else if (const std::optional<Stand> stand = chooseStandAtSpawn(aircraft)) {
      aircraft.standLat = stand->latitude;
      aircraft.standLon = stand->longitude;
      aircraft.standHeading = stand->heading;
      aircraft.standId = stand->sid;
      aircraft.standCargo = stand->cargo;
      lf_setPhase(aircraft, AcPhase::Parked);
      aircraft.parkedSince = gf_trafficDaySlot();
      // Widened to 64 bits before the multiplication, as the product does not fit in 32.
      aircraft.parkedAt = static_cast<std::int64_t>(gf_systemNow()) * 10000000;
      aircraft.standDriftLast = 0.0;
      aircraft.standMoveCount = 0;
      // The aircraft now waits at the stand, so the later feed positions are dropped and the
      // remaining one is moved onto the stand.
      stream.resize(1);
      stream.front().lat = stand->latitude;
      stream.front().lon = stand->longitude;
      // The stand's heading is in radians, a position's track in degrees.
      stream.front().track = stand->heading / kDegToRad;
      lf_addRealStandOption(static_cast<std::int32_t>(stand->sid), aircraft, 1);
      enforceMaxPark(1);
    } else if (stream[1].stationary != 0) {
      stream.pop_front();
      return;
    } else {
      lf_setPhase(aircraft, AcPhase::Taxi);
    }
  }
  if (aircraft.removeNow != 0) return;
  placeAtStand(aircraft);
  aircraft.status = AcStatus::Adding2Sim;
  // From here on lf_liveSlotsTaken counts the aircraft through this list instead of by its status.
  g_toCreateHexids.push_back(aircraft.profile.hexid);
  if (!lf_isGhost(aircraft.profile.flight.callsign)) removeGhost(aircraft.profile.flight.callsign);
}

// Used for airborne starts as well as for stands. The stream must hold at least one position.
void placeAtStand(LiveAc& aircraft) {
  const StreamPos& p = aircraft.stream.front();
  g_newLiveHexids.push_back(aircraft.profile.hexid);
  aircraft.lat = p.lat;
  aircraft.lon = p.lon;
  aircraft.altitude = p.alt;
  aircraft.trueAirspeed = p.tas;
  aircraft.verticalSpeed = p.vs / 60.0;
  aircraft.bank = p.roll.value_or(0.0);
  if (p.airborne == 0) {
    aircraft.pitch = 0.6 * kDegToRad;
  } else {
    // In degrees: level flight gives -3, a climb of 1200 gives -7.4 and a descent of -1800 gives
    // 0.3. Descents count half, and the limits keep the result between -11.8 and 2.5.
    const double v = p.vs < 0.0 ? std::max(p.vs, -3000.0) * 0.5 : std::min(p.vs, 2400.0);
    aircraft.pitch = (-3.0 - v / 600.0 * 2.2) * kDegToRad;
  }
  double heading = 0.0;
  // The order sets the priority: a respawn keeps the heading it had, a parked aircraft takes the
  // stand's, a moving one points at its next position, and the reported track is the last resort.
  if (aircraft.respawnHeading) {
    heading = *aircraft.respawnHeading;
  } else if (aircraft.phase == AcPhase::Parked) {
    heading = aircraft.standHeading;
  } else if (aircraft.stream.size() >= 2 && aircraft.stream[1].stationary == 0) {
    heading = gf_courseRad({p.lat, p.lon}, {aircraft.stream[1].lat, aircraft.stream[1].lon});
  } else {
    heading = p.track * kDegToRad;
  }
  // fmod keeps the sign, so -0.5 stays negative and becomes about 5.78 by adding a full turn.
  heading = std::fmod(heading, kTwoPi);
  if (heading < 0.0) heading += kTwoPi;
  if (heading > kTwoPi) heading = 0.0;
  aircraft.heading = heading;
  // A ground spawn starts without a turn; a respawn keeps its heading through respawnHeading.
  aircraft.headingStep = 0.0;
  aircraft.nearUserMark = 0;
}

bool gf_ghostHasLiveTwin(const std::string& callsign) {
  if (callsign.empty()) return false;
  // The last character is cut off without being looked at, so callers test for the underscore
  // first.
  const std::string_view twin(callsign.data(), callsign.size() - 1);
  return std::any_of(g_liveAcs.begin(), g_liveAcs.end(), [twin](const LiveAc& aircraft) {
    return aircraft.status != AcStatus::RemovingFromSim && aircraft.profile.flight.callsign == twin;
  });
}

namespace {

bool lf_keyDiffers(const AircraftKey& a, const AircraftKey& b) {
  return a.airlineIdx != b.airlineIdx || a.operatorIdx != b.operatorIdx || a.modelIdx != b.modelIdx;
}

}  // namespace

void forgetLivery(LiveAc& aircraft) {
  // The cache entry has to go too, or spawnLiveAc would take the old title straight back from
  // gf_cachedLivery.
  g_liveryByHexid.erase(aircraft.profile.hexid);
  aircraft.profile.liveryTitle = {};
  lf_setPhase(aircraft, AcPhase::Birth);
}

// Empty fields are filled from the feed. A known route is replaced only when origin and
// destination both differ; if just one does, the feed is ignored and the route counts as
// unchanged.
bool updateRoute(LiveAc& aircraft, const FeedRecord& record) {
  FlightRecord& own = aircraft.profile.flight;
  const FlightRecord& fed = record.flight;
  bool taken = false;
  if (!fed.destination.empty() && own.destination.empty()) {
    own.destination = fed.destination;
    taken = true;
  }
  if (!fed.origin.empty() && own.origin.empty()) {
    own.origin = fed.origin;
    taken = true;
  }
  // A field filled just above equals the feed's by now, so this can only hold for a route that was
  // fully known before.
  if (!fed.destination.empty() && !own.destination.empty() && fed.destination != own.destination &&
      !fed.origin.empty() && !own.origin.empty() && fed.origin != own.origin) {
    // A flight back to the park airport is the same aircraft's next leg as seen from there.
    const bool returnLeg = own.origin == g_parkAirport.iata && fed.destination == own.origin;
    if (!returnLeg) {
      own.origin = fed.origin;
      own.destination = fed.destination;
    }
    if (aircraft.onGround != 0 && aircraft.phase != AcPhase::Parking && aircraft.phase != AcPhase::Parked) {
      lf_setPhase(aircraft, AcPhase::Taxi);
      aircraft.targetHeading = aircraft.heading;
    }
    return false;
  }
  return !taken;
}

// Not a pure query: on true, the key is already replaced and the old livery forgotten.
bool liveryChanged(LiveAc& aircraft, const FeedRecord& record) {
  FlightRecord& own = aircraft.profile.flight;
  const std::string& registration = record.flight.registration;
  const auto installed = g_regcodeTitles.find(registration);
  // A livery installed for this very registration outranks the key comparison. If the aircraft
  // wears it already, nothing changes, even when the keys differ.
  if (installed != g_regcodeTitles.end() && !installed->second.empty()) {
    if (installed->second == aircraft.profile.liveryTitle) return false;
    if (const auto key = gf_lookupRegistration(registration)) own.key = *key;
    forgetLivery(aircraft);
    return true;
  }
  if (registration.empty() || registration == own.registration) return false;
  const auto key = gf_lookupRegistration(registration);
  if (!key || !lf_keyDiffers(*key, own.key)) return false;
  own.key = *key;
  forgetLivery(aircraft);
  return true;
}

bool registrationUnchanged(LiveAc& aircraft, const FeedRecord& record) {
  FlightRecord& own = aircraft.profile.flight;
  const std::string& registration = record.flight.registration;
  if (registration.empty()) return true;
  bool unchanged = true;
  // The aircraft had no real registration so far, or used it as callsign for want of one. There is
  // nothing to contradict the feed, so it is believed without the airline check below.
  if (own.registration.empty() || (own.callsign == own.registration && registration != own.registration)) {
    unchanged = !liveryChanged(aircraft, record);
  } else if (registration != own.registration) {
    const auto key = gf_lookupRegistration(registration);
    if (key && lf_keyDiffers(*key, own.key)) {
      const auto airline = gf_airlineFromCallsign(record.flight.callsign);
      const std::uint16_t airlineIdx = airline ? gf_internAirlineCode(*airline) : 0;
      // A changed registration leads to a new livery only if the callsign's airline fits the new
      // key's airline or operator. Testing airline first keeps the placeholder 0 from matching an
      // index of 0.
      if (airline && (airlineIdx == key->airlineIdx || airlineIdx == key->operatorIdx)) {
        own.key = *key;
        if (aircraft.standId != 0) lf_addRealStandOption(static_cast<std::int32_t>(aircraft.standId), aircraft, 0);
        forgetLivery(aircraft);
        unchanged = false;
      }
    }
  }
  own.registration = registration;
  return unchanged;
}

// Aircraft in the middle of a departure, approach or pushback are left alone, since recreating the
// object would interrupt the manoeuvre.
bool respawnIfChanged(LiveAc& aircraft, const FeedRecord& record) {
  if (aircraft.departing != 0 || aircraft.approach != 0) return true;
  if (aircraft.status == AcStatus::Buffer) {
    updateBufferedIdentity(aircraft, record);
    return true;
  }
  if (aircraft.status != AcStatus::Active || aircraft.phase == AcPhase::PushingBack || aircraft.extendCount > 0) {
    return true;
  }
  // Both updates run before either result is used, so neither is skipped. The registration comes
  // second because forgetLivery's Birth must outlast the Taxi phase updateRoute may set.
  const bool routeChanged = !updateRoute(aircraft, record);
  const bool regUnchanged = registrationUnchanged(aircraft, record);
  FlightRecord& own = aircraft.profile.flight;
  const std::string& callsign = record.flight.callsign;
  if (!callsign.empty() && callsign != own.callsign && callsign != own.registration) {
    // A real callsign displaces its ghost, whereas a ghost callsign is refused while the real
    // aircraft is there.
    if (!lf_isGhost(callsign)) {
      removeGhost(callsign);
    } else if (gf_ghostHasLiveTwin(callsign)) {
      return false;
    }
    gf_setLiveCallsign(aircraft, callsign);
    own.firstLearnedCallsign = callsign;
    own.secondLearnedCallsign.clear();
  } else if (regUnchanged && !routeChanged) {
    return true;
  }
  // With the option off the new identity stays in the record, but the object in the simulator is
  // not recreated.
  if (!GUID_CHANGES.value()) return true;
  gf_logLine(fmt::format("          {} respawns", own.identText()));
  liveryRespawn(aircraft);
  return false;
}

void liveryRespawn(LiveAc& aircraft) {
  try {
    std::deque<StreamPos>& stream = aircraft.stream;
    if (stream.empty()) stream.emplace_back();
    // A copy, because the old front stays in the stream as the next target behind the new
    // position.
    StreamPos p = stream.front();
    if (aircraft.phase != AcPhase::Parked) {
      p.lat = aircraft.lat;
      p.lon = aircraft.lon;
      p.alt = aircraft.altitude;
      p.roll = aircraft.bank;
      StreamPos& oldFront = stream.front();
      // 1e-8 degrees of latitude is about a millimetre: the aircraft is already at its target, so
      // there is no way left to move along.
      if (std::abs(oldFront.lat - aircraft.lat) < 1e-8 && std::abs(oldFront.lon - aircraft.lon) < 1e-8) {
        oldFront.stationary = 1;
      }
    } else {
      // With the position pushed below, a parked aircraft has two standing positions, the least
      // spawnLiveAc accepts.
      stream.resize(1);
      stream.front().stationary = 1;
      stream.front().track = aircraft.heading / kDegToRad;
      p.stationary = 1;
    }
    p.dueTick = g_engineTick.load() + 1;
    stream.push_front(p);
    aircraft.status = AcStatus::LiveryRespawn;
    aircraft.respawnHeading = aircraft.heading;
    lf_unfollow(aircraft);
    if (aircraft.objectId != 0) {
      g_engineRemoveQueue.push_back(aircraft.objectId);
    } else {
      gf_logWarning(fmt::format("{} removing act {} with objectid=0 ?", "liveryRespawn",
                                aircraft.profile.flight.text()));
      // No object will be reported removed: the record would wait for ever.
      aircraft.removeNow = 1;
    }
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("{}: {}", "liveryRespawn", gf_errorText(e)));
  }
}

// No object exists yet, so the feed's values simply overwrite the old ones; empty fields erase
// nothing. Nothing has to respawn.
void updateBufferedIdentity(LiveAc& aircraft, const FeedRecord& record) {
  FlightRecord& own = aircraft.profile.flight;
  const FlightRecord& fed = record.flight;
  if (!fed.destination.empty() && fed.destination != own.destination) own.destination = fed.destination;
  if (!fed.origin.empty() && fed.origin != own.origin) own.origin = fed.origin;
  if (!fed.callsign.empty() && fed.callsign != own.callsign) gf_setLiveCallsign(aircraft, fed.callsign);
  if (!fed.registration.empty() && fed.registration != own.registration) own.registration = fed.registration;
}

void removeAircraftFromSim(StaticAc& aircraft) {
  if (aircraft.status == AcStatus::Buffer) {
    aircraft.removeNow = 1;
    return;
  }
  // The removal is already noted and will follow the creation, so a repeated request changes
  // nothing.
  if (aircraft.removeWhenCreated != 0) return;
  const std::uint32_t hexid = aircraft.profile.hexid;
  if (aircraft.status == AcStatus::Adding2Sim) {
    // A request still in one of the queues can be withdrawn, and the record can go. Otherwise it
    // is too late to stop the creation, and the object must be removed once it exists.
    if (gf_cancelQueuedCreate(g_liveCreateQueue, hexid) || gf_cancelQueuedCreate(g_staticCreateQueue, hexid)) {
      aircraft.creationCancelled = 1;
    } else {
      aircraft.removeWhenCreated = 1;
    }
    return;
  }
  aircraft.status = AcStatus::RemovingFromSim;
  lf_unfollow(aircraft);
  if (aircraft.objectId == 0) {
    gf_logWarning(fmt::format("{} removing act {}, with objectid=0 ?", "removeAircraftFromSim",
                              aircraft.profile.flight.text()));
    // Without an object the simulator will never report the removal.
    aircraft.removeNow = 1;
    return;
  }
  g_engineRemoveQueue.push_back(aircraft.objectId);
}

bool gf_cancelQueuedCreate(std::deque<AiCreateRequest>& queue, std::uint32_t hexid) {
  const auto found =
      std::find_if(queue.begin(), queue.end(), [hexid](const AiCreateRequest& request) { return request.hexid == hexid; });
  if (found == queue.end()) return false;
  // Erasing invalidates the iterator, so the search ends with the first match.
  queue.erase(found);
  return true;
}

}  // namespace qor
