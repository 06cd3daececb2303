// Movement of a live aircraft: the stream intake, playback of its positions and ground curves.
#include "traffic/engine/movement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <gsl/narrow>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/timeutil.h"
#include "traffic/engine/control_events.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/learned_use.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/movement_air.h"
#include "traffic/engine/movement_ground.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/stands_live.h"
#include "traffic/links/sim_queues.h"

namespace qor {

namespace {

constexpr std::size_t kMaxStreamPositions = 200;
// Closer than this in both coordinates the aircraft has not moved.
constexpr double kSamePlaceDeg = 0.00015;
// Closer than this the two positions are one.
constexpr double kSameDeg = 1e-8;
constexpr double kMetresPerNm = 1852.0;
constexpr double kFeetPerNm = 6076.11549;
constexpr double kTicksPerHour = 360000.0;
constexpr double kTicksPerSecond = 100.0;
constexpr std::int64_t kMinSegmentTicks = 25;

constexpr std::uint32_t kWindowFloorTicks = 1000;
constexpr std::uint32_t kWindowShrinkTicks = 100;
constexpr std::uint32_t kWindowResetTicks = 3000;
constexpr std::uint32_t kDepartingDelayTicks = 5000;

// Intake.
constexpr double kTakeOffRunKt = 43.0;
constexpr double kRestLookBackTicks = 1500.0;
constexpr double kRestLookBackM = 22.0;
constexpr std::size_t kRestLookBackPositions = 5;
constexpr double kPushedBackFarHalfSpans = 6.0;
constexpr double kPushedBackAwayHalfSpans = 2.75;
constexpr double kBackOnCourseDeg = 100.0;
constexpr double kLandingOffCourseDeg = 90.0;
constexpr double kRollOutReversedDeg = 150.0;
constexpr double kLandingSpeedCapKt = 40.0;
constexpr double kStandNearM = 85.0;
constexpr double kStandNearAfterParkingM = 170.0;
constexpr double kStandLeftM = 200.0;
constexpr double kStandDriftStepM = 3.0;
constexpr std::int32_t kStandDriftMoves = 3;
// A feed leaving the stand within this of the stand's heading pulls out; farther off it is pushed back.
constexpr double kPullOutOffStandDeg = 90.0;

// Stream end.
constexpr double kHoldClearanceFactor = 1.2;
constexpr std::uint32_t kTicksPerMinute = 6000;
constexpr std::uint32_t kGroundMadeUpTicks = 300;
constexpr std::uint32_t kAirMadeUpTicks = 800;
// A parked aircraft without feed stays a week.
constexpr std::uint32_t kParkedMadeUpTicks = 60480000;
constexpr double kGroundMadeUpSeconds = 3.0;
constexpr double kAirMadeUpSeconds = 8.0;
constexpr std::int32_t kAirMadeUpPositions = 8;
constexpr std::int32_t kGroundMadeUpPositions = 10;
constexpr std::int32_t kParkedMadeUpPositions = 1;
constexpr double kUserKnownDeg = 0.0001;
constexpr double kRangeEdgeNm = 0.5;
constexpr double kAirborneOnlyBandFt = 1000.0;
constexpr double kCruiseSlowdown = 0.95;
constexpr double kApproachSlowdown = 0.9;
constexpr std::int32_t kApproachSlowdownFrom = 4;
constexpr double kMadeUpApproachVsFpm = -667.0;
constexpr double kMadeUpApproachSinkFtPerSecond = 10.005;
constexpr double kMadeUpClimbVsFpm = 1500.0;
constexpr double kMadeUpClimbFtPerSecond = 25.0;
constexpr double kApproachTimingKt = 100.0;

constexpr std::array<std::uint32_t, 7> kAllLightsButCabin = {1, 1, 1, 1, 1, 1, 0};
constexpr std::uint32_t kGoAroundThrottle = 3;
constexpr std::uint32_t kGoAroundFlaps = 1;

// A take-off run without feed: up to this speed the next made-up position gets that one.
struct RunStep {
  double upToKt;
  double speedKt;
  std::optional<double> vsFpm;
};
constexpr std::array<RunStep, 6> kTakeOffRunSteps = {{
    {30.0, 40.0, std::nullopt},
    {60.0, 80.0, std::nullopt},
    {100.0, 110.0, std::nullopt},
    {140.0, 150.0, 600.0},
    {160.0, 170.0, 1200.0},
    {std::numeric_limits<double>::infinity(), 180.0, 2400.0},
}};

// A landing roll without feed: from this speed on the next made-up position gets that one.
struct RollStep {
  double fromKt;
  double speedKt;
};
constexpr std::array<RollStep, 5> kLandingRollSteps = {{
    {140.0, 100.0},
    {100.0, 80.0},
    {80.0, 60.0},
    {60.0, 30.0},
    {-std::numeric_limits<double>::infinity(), 20.0},
}};

// A landed aircraft leaving its stand this soon after it came to rest there was towed, not taxied.
struct TowedWindow {
  SizeClass sizeClass;
  std::int64_t ticks;
};
constexpr std::array<TowedWindow, 3> kTowedWindows = {{
    {SizeClass::Heavy, 360000},
    {SizeClass::Large, 150000},
    {SizeClass::Buzjets, 90000},
}};

std::uint32_t lf_now() { return g_engineTick.load(); }

LatLon lf_at(const StreamPos& pos) { return {pos.lat, pos.lon}; }
LatLon lf_at(const LiveAc& aircraft) { return {aircraft.lat, aircraft.lon}; }

double lf_metres(double nm) { return nm * kMetresPerNm; }

bool lf_samePlace(const StreamPos& a, const StreamPos& b) {
  return std::abs(a.lat - b.lat) < kSameDeg && std::abs(a.lon - b.lon) < kSameDeg;
}

// Degrees between the course from one position to another and the aircraft's heading.
double lf_offHeadingDeg(const LiveAc& aircraft, const StreamPos& from, const StreamPos& to) {
  return std::abs(gf_normalizedRad(gf_courseRad(lf_at(from), lf_at(to)) - aircraft.heading)) * g_rad2deg;
}

void lf_setPhase(LiveAc& aircraft, AcPhase phase) {
  aircraft.previousPhase = aircraft.phase;
  aircraft.phase = phase;
}

void lf_endHolding(LiveAc& aircraft) {
  aircraft.holding = 0;
  aircraft.holdStartTick = 0;
}

void lf_releaseStand(LiveAc& aircraft) {
  aircraft.standLat = 0.0;
  aircraft.standLon = 0.0;
  aircraft.standHeading = 0.0;
  aircraft.standId = 0;
  aircraft.standCargo = 0;
}

// Real positions again after made-up ones: the made-up position held falls due at once. An aircraft at rest on the
// ground (holding, or done with its pushback) instead waits until it has to leave to be at the real position at that
// position's own time, and at least restTicks: leaving at once, the feed coming back after a silence would let it
// run ahead of the delay every aircraft keeps.
void lf_backToFeed(LiveAc& aircraft, StreamPos& held, const StreamPos& real, std::int64_t restTicks = 0) {
  const auto now = static_cast<std::int64_t>(lf_now());
  std::int64_t due = now + 1;
  if (aircraft.onGround != 0 && (aircraft.holding != 0 || aircraft.phase == AcPhase::PushedBack)) {
    const double speedKt = (held.gs + real.gs) / 2.0;
    const double wayTicks =
        speedKt > 0.0 ? gf_distanceNm(lf_at(aircraft), lf_at(real)) * kTicksPerHour / speedKt : 0.0;
    const auto leave = static_cast<std::int64_t>(real.dueTick) -
                       std::max<std::int64_t>(gf_roundTicks(wayTicks), kMinSegmentTicks);
    due = std::max({due, now + restTicks, leave});
  }
  held.dueTick = gsl::narrow<std::uint32_t>(due);
  aircraft.extendCount = 0;
  gf_resetDueWindows(aircraft);
}

void lf_logEmptyStream(std::string_view function) { gf_logWarning(fmt::format("{} empty sz?", function)); }

bool lf_extensionAllowed(SizeClass sizeClass) {
  switch (sizeClass) {
    case SizeClass::Light:
      return LIGHT_AIRCRAFT.value();
    case SizeClass::HighPerf:
      return HIGH_PERF_AIRCRAFT.value();
    case SizeClass::Rotorcraft:
      return HELICOPTERS.value();
    default:
      return true;
  }
}

double lf_parkElevationFt() {
  return g_parkAirport.icao.empty() ? 0.0 : static_cast<double>(g_parkAirport.altitude);
}

// The towed decision of a landed aircraft that starts to leave the stand it rests on.
void lf_decideTowed(LiveAc& aircraft) {
  const std::int64_t restStart =
      static_cast<std::int64_t>(aircraft.stream.front().dueTick) - static_cast<std::int64_t>(kParkedMadeUpTicks);
  const std::int64_t rested = static_cast<std::int64_t>(lf_now()) - restStart;
  for (const TowedWindow& window : kTowedWindows) {
    if (window.sizeClass == aircraft.profile.sizeClass && rested < window.ticks) aircraft.towed = 1;
  }
}

// A pushback starts when it has to, at the stand speed, to be where the feed's row puts it at that row's own time:
// started at once it would run the delay ahead, and the feed would not yet show its own pushback's turn when the
// push turns after it. A pull-out leaves at once: feed rows far from the stand while it still stands there would
// count as a jump elsewhere.
std::uint32_t lf_leaveStandTick(const LiveAc& aircraft, const StreamPos& pos) {
  const std::uint32_t now = lf_now() + 1;
  const LatLon stand{aircraft.standLat, aircraft.standLon};
  const double offRad = gf_normalizedRad(gf_courseRad(stand, lf_at(pos)) - aircraft.standHeading);
  if (std::abs(std::round(offRad * g_rad2deg)) < kPullOutOffStandDeg) return now;
  const double wayTicks =
      gf_distanceNm(lf_at(aircraft), lf_at(pos)) * kTicksPerHour / std::max(aircraft.profile.standSpeedKt, 1.0);
  const std::int64_t leave = static_cast<std::int64_t>(pos.dueTick) - gf_roundTicks(wayTicks);
  return static_cast<std::uint32_t>(std::max<std::int64_t>(now, leave));
}

void leaveStandByStream(LiveAc& aircraft, StreamPos& pos) {
  pos.stationary = 0;
  aircraft.leavingStand = 1;
  if (aircraft.previousPhase == AcPhase::Parked) return;
  if (aircraft.extendCount > 0) {
    if (aircraft.phase == AcPhase::Parked) {
      if (aircraft.landed != 0) {
        lf_decideTowed(aircraft);
        aircraft.landed = 0;
      }
      aircraft.stream.front().dueTick = lf_leaveStandTick(aircraft, pos);
    }
    aircraft.extendCount = 0;
    gf_resetDueWindows(aircraft);
  }
  lf_addRealStandOption(static_cast<std::int32_t>(aircraft.standId), aircraft, g_standUseLeaving);
  gf_setStandLiveOccupied(static_cast<std::int32_t>(aircraft.standId), 0);
  if (aircraft.phase != AcPhase::Parked) lf_setPhase(aircraft, AcPhase::Parked);
}

// Pushback positions tell the side of the turn and how far the feed's own pushback has got; none is appended.
bool lf_pushbackSide(LiveAc& aircraft, const StreamPos& pos) {
  if (STRAIGHT_PBS_ONLY.value()) return false;
  aircraft.pushbackFeedLatest = pos;
  if (aircraft.pushbackSteps != 2) return false;
  double directionRad = 0.0;
  if (pos.heading.has_value()) {
    directionRad = *pos.heading;
  } else {
    if (pos.track == 0.0) return false;
    directionRad = pos.track * g_deg2rad;
  }
  aircraft.pushbackTurnRight = gf_normalizedRad(directionRad - aircraft.heading) > 0.0 ? 1 : 0;
  aircraft.pushbackTurnKnown = 1;
  return false;
}

bool lf_afterPushback(LiveAc& aircraft, StreamPos& pos) {
  const double distanceNm = gf_distanceNm(lf_at(aircraft), lf_at(pos));
  const double halfSpanNm = aircraft.profile.halfSpanNm;
  // Away by more than the creep of the feed's own pushback coming to rest: that ends where this one did not, and
  // taxiing to it would send the aircraft backwards before it turns round after the feed.
  const bool movingAway = distanceNm > kPushedBackAwayHalfSpans * halfSpanNm &&
                          distanceNm > aircraft.lastStandDistance + kStandDriftStepM / kMetresPerNm;
  if (!movingAway && !(distanceNm > kPushedBackFarHalfSpans * halfSpanNm)) {
    if (aircraft.holding == 0) {
      aircraft.holding = 1;
      aircraft.holdStartTick = lf_now();
    }
    aircraft.lastStandDistance = distanceNm;
    return false;
  }
  pos.stationary = 0;
  // Nose first onto the feed's way: it turns where it stands while it waits for its time to go.
  aircraft.targetHeading = gf_courseRad(lf_at(aircraft), lf_at(pos));
  aircraft.profile.currentTurnStep = aircraft.profile.turnStep;
  aircraft.turnInPlace = 1;
  const double turnRad = std::abs(gf_normalizedRad(aircraft.targetHeading - aircraft.heading));
  // The held position is the stream's last: the front, or the one the finished push is about to rest at.
  StreamPos& held = aircraft.stream.back();
  lf_backToFeed(aircraft, held, pos, std::llround(turnRad / std::max(aircraft.profile.turnStep, 1e-6)));
  // The per-tick step runs only while its target is not at rest; no step moves the aircraft off the held place.
  held.stationary = 0;
  aircraft.pushbackTurnKnown = 0;
  aircraft.pushbackSteps = 0;
  lf_setPhase(aircraft, AcPhase::Taxi);
  lf_releaseStand(aircraft);
  lf_endHolding(aircraft);
  return true;
}

}  // namespace

void gf_feedAfterPushback(LiveAc& aircraft) {
  if (!aircraft.pushbackFeedLatest) return;
  StreamPos pos = *aircraft.pushbackFeedLatest;
  aircraft.pushbackFeedLatest.reset();
  if (aircraft.stream.empty() || !lf_afterPushback(aircraft, pos)) return;
  pos.dueTick = std::max(pos.dueTick, aircraft.stream.back().dueTick + 1);
  aircraft.stream.push_back(pos);
}

namespace {

// Approach or landing roll: positions behind the aircraft are dropped, speeds do not jump up.
bool checkNewPosDuringLanding(LiveAc& aircraft, StreamPos& pos) {
  std::deque<StreamPos>& stream = aircraft.stream;
  if (stream.empty()) {
    lf_logEmptyStream("checkNewPosDuringLanding");
    return false;
  }
  if (lf_samePlace(pos, stream.back())) return false;
  const std::size_t before = stream.size();
  if (before >= 2) {
    if (lf_offHeadingDeg(aircraft, stream.back(), pos) >= kLandingOffCourseDeg) {
      stream.pop_back();
      if (before >= 3 && lf_offHeadingDeg(aircraft, stream.back(), pos) >= kLandingOffCourseDeg) stream.pop_back();
    }
  } else {
    const double offDeg = lf_offHeadingDeg(aircraft, stream.back(), pos);
    if (aircraft.approach != 0) {
      if (offDeg >= kLandingOffCourseDeg) return false;
    } else if (offDeg >= kRollOutReversedDeg) {
      if (aircraft.extendCount > 0) return false;
      StreamPos& only = stream.front();
      only.lat = aircraft.lat;
      only.lon = aircraft.lon;
      only.dueTick = lf_now() + 1;
    }
  }
  if (aircraft.extendCount > 0) {
    aircraft.extendCount = 0;
    gf_resetDueWindows(aircraft);
  }
  const StreamPos& last = stream.back();
  if (lf_samePlace(pos, last)) {
    pos.stationary = 1;
    return true;
  }
  pos.stationary = 0;
  if (pos.gs > last.gs && pos.gs > kLandingSpeedCapKt) pos.gs = last.gs;
  return true;
}

bool lf_moving(LiveAc& aircraft, StreamPos& pos) {
  if (aircraft.approach != 0 || aircraft.landingRoll != 0) return checkNewPosDuringLanding(aircraft, pos);
  const bool accepted = acceptGroundPosition(aircraft, pos);
  if (!accepted || aircraft.extendCount <= 0) return accepted;
  if (aircraft.onGround == 0 && lf_offHeadingDeg(aircraft, aircraft.stream.back(), pos) >= kBackOnCourseDeg) {
    return false;
  }
  lf_backToFeed(aircraft, aircraft.stream.front(), pos);
  lf_endHolding(aircraft);
  return true;
}

// Feed positions of an aircraft on or at its stand: drift, leaving, or a jump elsewhere.
bool lf_atStand(LiveAc& aircraft, StreamPos& pos) {
  if (aircraft.status == AcStatus::Buffer || aircraft.status == AcStatus::Adding2Sim) return false;
  aircraft.feedWhileParked = 1;
  const double distanceNm = gf_distanceNm(lf_at(pos), {aircraft.standLat, aircraft.standLon});
  const double nearM = aircraft.previousPhase == AcPhase::Parking ? kStandNearAfterParkingM : kStandNearM;
  if (lf_metres(distanceNm) <= nearM) {
    aircraft.parkedAt = static_cast<std::int64_t>(gf_systemNow()) * 10000000;
    if (aircraft.standDriftLast == 0.0) {
      aircraft.standDriftStart = distanceNm;
      aircraft.standDriftLast = distanceNm;
      aircraft.standMoveCount = 0;
      aircraft.leavingStand = 0;
      return false;
    }
    const double driftStepNm = kStandDriftStepM / kMetresPerNm;
    if (distanceNm >= aircraft.standDriftLast + driftStepNm) {
      aircraft.standDriftLast = distanceNm;
      aircraft.standMoveCount += 1;
      const double movedNm = distanceNm - aircraft.standDriftStart;
      const double halfSpanNm = aircraft.profile.halfSpanNm;
      if ((aircraft.standMoveCount >= kStandDriftMoves && movedNm >= halfSpanNm / 2.0) || movedNm > halfSpanNm) {
        leaveStandByStream(aircraft, pos);
        return true;
      }
      aircraft.leavingStand = 0;
      return false;
    }
    if (distanceNm <= aircraft.standDriftLast - driftStepNm) aircraft.standMoveCount = 0;
    aircraft.leavingStand = 0;
    return false;
  }
  if (aircraft.phase == AcPhase::Parking) {
    // It did not park there after all.
    lf_setPhase(aircraft, AcPhase::Taxi);
    pos.stationary = 0;
    return true;
  }
  if (lf_metres(distanceNm) > kStandLeftM) {
    lf_addRealStandOption(static_cast<std::int32_t>(aircraft.standId), aircraft, g_standUseJumpedAway);
    removeAircraftFromSim(aircraft);
    return false;
  }
  leaveStandByStream(aircraft, pos);
  return true;
}

bool checkExtendingSituations(LiveAc& aircraft, StreamPos& pos) {
  if (aircraft.stream.empty()) {
    lf_logEmptyStream("checkExtendingSituations");
    return false;
  }
  switch (aircraft.phase) {
    case AcPhase::PushingBack:
      return lf_pushbackSide(aircraft, pos);
    case AcPhase::PushedBack:
      return lf_afterPushback(aircraft, pos);
    case AcPhase::Taxi:
    case AcPhase::TakeOff:
    case AcPhase::Flying:
      return lf_moving(aircraft, pos);
    case AcPhase::Parking:
    case AcPhase::Parked:
      return lf_atStand(aircraft, pos);
    default:
      return false;
  }
}

// A ground position while the aircraft rests: a stop is kept once, a short stop before moving on is dropped.
void lf_trimRestingTail(std::deque<StreamPos>& stream, const StreamPos& last, const StreamPos& pos) {
  if (pos.stationary != 0) {
    const bool allResting =
        std::all_of(stream.begin(), stream.end(), [](const StreamPos& p) { return p.stationary != 0; });
    if (allResting && stream.size() > 1) stream.resize(1);
    return;
  }
  if (stream.size() < 3) return;
  const std::size_t lowest = stream.size() > kRestLookBackPositions + 1 ? stream.size() - kRestLookBackPositions - 1 : 1;
  for (std::size_t k = stream.size() - 2;; --k) {
    const StreamPos& moving = stream[k];
    if (moving.stationary == 0) {
      const double restedTicks = static_cast<double>(last.dueTick) - static_cast<double>(moving.dueTick);
      if (restedTicks < kRestLookBackTicks || lf_metres(gf_distanceNm(lf_at(moving), lf_at(pos))) <= kRestLookBackM) {
        stream.resize(k + 1);
      }
      return;
    }
    if (k == lowest) return;
  }
}

void lf_goAround(LiveAc& aircraft) {
  aircraft.phase = AcPhase::Taxi;
  aircraft.departing = 1;
  gf_setThrottle(aircraft, kGoAroundThrottle);
  gf_setSpoilers(aircraft, 1);
  gf_setFlaps(aircraft, kGoAroundFlaps);
  aircraft.approach = 0;
  aircraft.landed = 0;
  aircraft.climbConfigDone = 0;
  gf_setLights(aircraft.objectId, kAllLightsButCabin);
  gf_resetDueWindows(aircraft);
}

void lf_decode(LiveAc& aircraft, StreamPos& pos) {
  std::deque<StreamPos>& stream = aircraft.stream;
  if (stream.size() > kMaxStreamPositions) {
    removeAircraftFromSim(aircraft);
    return;
  }
  if (aircraft.holding != 0 && !stream.empty() &&
      lf_metres(gf_distanceNm(lf_at(pos), lf_at(stream.front()))) >
          static_cast<double>(HOLDING_THRESHOLD_METERS.value())) {
    lf_endHolding(aircraft);
    removeAircraftFromSim(aircraft);
    return;
  }
  if (aircraft.phase == AcPhase::Birth) {
    if (stream.empty() || !acceptGroundPosition(aircraft, pos)) return;
    const std::uint32_t lastDue = stream.back().dueTick;
    if (lastDue >= pos.dueTick) pos.dueTick = lastDue + 1;
    stream.push_back(pos);
    return;
  }
  if (!checkExtendingSituations(aircraft, pos)) return;
  // A copy: the stream may be trimmed below.
  const StreamPos last = stream.back();
  if (pos.airborne == 0 && last.stationary != 0) lf_trimRestingTail(stream, last, pos);
  if (last.dueTick >= pos.dueTick) pos.dueTick = last.dueTick + 1;
  if (aircraft.departing == 0 && aircraft.onGround != 0 && aircraft.status == AcStatus::Active) {
    if (aircraft.landingRoll == 0) {
      if (aircraft.phase == AcPhase::Taxi &&
          (pos.airborne != 0 || (pos.gs >= kTakeOffRunKt && last.gs >= kTakeOffRunKt))) {
        startTakeOffRun(aircraft);
      }
    } else if (last.airborne != 0 && pos.airborne != 0) {
      lf_goAround(aircraft);
    }
  }
  stream.push_back(pos);
  if (stream.size() == 2 && stream[0].stationary != 0 && stream[1].stationary != 0) {
    stream.front().dueTick = lf_now() + 1;
    stream.front().gs = stream[1].gs;
  }
}

// One made-up position after the front: the aircraft goes on as it went, or rests.
void extendStream(LiveAc& aircraft, std::int32_t count) {
  aircraft.extendCount = count;
  StreamPos made = aircraft.stream.front();
  const bool parked = aircraft.phase == AcPhase::Parked;
  const bool onGround = aircraft.onGround != 0;
  if (made.stationary != 0 || parked) {
    made.stationary = 1;
    made.gs = 0.0;
  } else {
    double speedKt = made.gs;
    if (!onGround) {
      if (aircraft.approach == 0) {
        speedKt = std::max(made.gs * kCruiseSlowdown, 1.0);
      } else if (count >= kApproachSlowdownFrom) {
        speedKt = std::max(made.gs * kApproachSlowdown, 1.0);
      }
    } else if (aircraft.landingRoll == 0) {
      if (aircraft.departing == 0) {
        made.stationary = 1;
        speedKt = 0.0;
      } else {
        const RunStep& step = *std::find_if(kTakeOffRunSteps.begin(), kTakeOffRunSteps.end(),
                                            [&made](const RunStep& s) { return made.gs <= s.upToKt; });
        speedKt = step.speedKt;
        if (step.vsFpm.has_value()) made.vs = *step.vsFpm;
      }
    } else {
      const RollStep& step = *std::find_if(kLandingRollSteps.begin(), kLandingRollSteps.end(),
                                           [&made](const RollStep& s) { return made.gs >= s.fromKt; });
      speedKt = step.speedKt;
      made.vs = 0.0;
    }
    made.gs = speedKt;
    if (made.stationary == 0 && speedKt > 0.0) {
      const double seconds = onGround ? kGroundMadeUpSeconds : kAirMadeUpSeconds;
      const StreamPos from = made;
      const LatLon to =
          gf_destination(lf_at(made), aircraft.heading, seconds * kTicksPerSecond * speedKt * kFeetPerNm / kTicksPerHour);
      made.lat = to.lat;
      made.lon = to.lon;
      made.stationary = lf_samePlace(made, from) ? 1 : 0;
      if (aircraft.approach != 0 && aircraft.flareStage == 0) {
        made.vs = kMadeUpApproachVsFpm;
        made.alt -= seconds * kMadeUpApproachSinkFtPerSecond;
      } else if (aircraft.phase == AcPhase::TakeOff) {
        made.vs = kMadeUpClimbVsFpm;
        made.alt += seconds * kMadeUpClimbFtPerSecond;
      }
      made.airborne = made.alt > 0.0 ? 1 : 0;
      if (made.airborne == 0) made.alt = 0.0;
    }
  }
  made.dueTick += parked ? kParkedMadeUpTicks : (onGround ? kGroundMadeUpTicks : kAirMadeUpTicks);
  if (parked) {
    aircraft.feedWhileParked = 0;
    gf_setStandLiveOccupied(static_cast<std::int32_t>(aircraft.standId), 0);
  }
  aircraft.stream.push_back(made);
}

// A taxiing aircraft without feed waits where it is, unless another one taxies into it or it waited too long.
bool lf_holdInPlace(LiveAc& aircraft) {
  for (const LiveAc& other : g_liveAcs) {
    if (other.onGround == 0 || other.phase != AcPhase::Taxi || other.status != AcStatus::Active ||
        other.objectId == aircraft.objectId) {
      continue;
    }
    const double clearanceNm = (aircraft.profile.halfSpanNm + other.profile.halfSpanNm) * kHoldClearanceFactor;
    if (gf_distanceNm(lf_at(aircraft), lf_at(other)) <= clearanceNm) {
      lf_endHolding(aircraft);
      return false;
    }
  }
  const std::uint32_t now = lf_now();
  if (aircraft.holding != 0) {
    const std::uint32_t heldMinutes = (now - aircraft.holdStartTick) / kTicksPerMinute;
    if (AIRBORNE_ONLY.value() || static_cast<std::int64_t>(heldMinutes) > MAX_HOLDING_MINUTES.value()) return false;
  } else {
    aircraft.holdStartTick = now;
  }
  aircraft.holding = 1;
  StreamPos copy = aircraft.stream.front();
  copy.dueTick += kGroundMadeUpTicks;
  copy.gs = 0.0;
  copy.stationary = 1;
  aircraft.stream.push_back(copy);
  aircraft.extendCount = 1;
  return true;
}

// Made-up positions while they last; false when the aircraft is to go.
bool lf_extendOrEnd(LiveAc& aircraft) {
  if (aircraft.extendCount < 0) return false;
  if (aircraft.extendCount == 1) {
    aircraft.extendCount = -1;
    return false;
  }
  if (aircraft.extendCount >= 2) {
    extendStream(aircraft, aircraft.extendCount - 1);
    return true;
  }
  if (!lf_extensionAllowed(aircraft.profile.sizeClass)) return false;
  std::int32_t count = 0;
  if (aircraft.onGround == 0) {
    const UserAircraftState user = gf_userAircraft();
    const bool userKnown = std::abs(user.latitude) > kUserKnownDeg || std::abs(user.longitude) > kUserKnownDeg;
    if (userKnown &&
        gf_distanceNm({user.latitude, user.longitude}, lf_at(aircraft)) >= g_rangeNm.load() - kRangeEdgeNm) {
      return false;
    }
    if (AIRBORNE_ONLY.value() && std::abs(aircraft.altitude - lf_parkElevationFt()) < kAirborneOnlyBandFt) {
      return false;
    }
    count = kAirMadeUpPositions;
  } else {
    count = aircraft.phase == AcPhase::Parked ? kParkedMadeUpPositions : kGroundMadeUpPositions;
  }
  extendStream(aircraft, count);
  return true;
}

// The stream holds fewer than 2 positions; false when the aircraft is to be removed.
bool handleStreamEnd(LiveAc& aircraft) {
  if (aircraft.stream.empty()) return false;
  if (aircraft.phase == AcPhase::Parking) {
    arrivedAtStand(aircraft);
    if (aircraft.stream.empty() || aircraft.status == AcStatus::RemovingFromSim) return false;
    return lf_extendOrEnd(aircraft);
  }
  if (aircraft.phase == AcPhase::PushedBack ||
      (aircraft.phase == AcPhase::Taxi && aircraft.departing == 0 && aircraft.landingRoll == 0)) {
    return lf_holdInPlace(aircraft);
  }
  return lf_extendOrEnd(aircraft);
}

void timeAirSegment(LiveAc& aircraft) {
  const StreamPos& reached = aircraft.stream[0];
  const StreamPos& next = aircraft.stream[1];
  if (next.stationary != 0) {
    if (aircraft.profile.sizeClass == SizeClass::Rotorcraft) timeGroundSegment(aircraft);
    return;
  }
  double speedKt = 0.0;
  if (aircraft.approach != 0 && next.airborne == 0) {
    speedKt = reached.gs > 0.0 ? reached.gs : kApproachTimingKt;
  } else {
    speedKt = segmentSpeedKt(aircraft);
  }
  const std::int32_t ticks = gf_roundTicks(gf_distanceToGoNm(aircraft) * kTicksPerHour / speedKt);
  setDueTickWindow(aircraft, static_cast<std::uint32_t>(std::max<std::int64_t>(ticks, kMinSegmentTicks)));
}

void setUpSegment(LiveAc& aircraft) {
  std::deque<StreamPos>& stream = aircraft.stream;
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  aircraft.curve.startT = nan;
  aircraft.curve.endT = nan;
  aircraft.curve.controlEastM = nan;
  aircraft.curve.controlNorthM = nan;
  aircraft.curveT = 0.0;
  {
    StreamPos& next = stream[1];
    if (next.stationary == 0 && lf_samePlace(next, stream[0])) next.stationary = 1;
    if (next.stationary == 0) aircraft.targetHeading = gf_courseRad(lf_at(stream[0]), lf_at(next));
  }
  if (aircraft.onGround != 0) {
    nextPosGround(aircraft);
  } else {
    timeAirSegment(aircraft);
  }
  // The set-up may have rewritten the stream.
  if (stream.size() < 2) return;
  StreamPos& next = stream[1];
  if (next.stationary != 0) {
    aircraft.latStep = 0.0;
    aircraft.lonStep = 0.0;
    if (aircraft.landingRoll == 0 && aircraft.departing == 0) gf_shrinkDueWindows(aircraft);
  } else {
    const std::int64_t left = static_cast<std::int64_t>(next.dueTick) - static_cast<std::int64_t>(lf_now());
    const auto ticks = static_cast<double>(std::max(left, kMinSegmentTicks));
    aircraft.latStep = (next.lat - aircraft.lat) / ticks;
    aircraft.lonStep = (next.lon - aircraft.lon) / ticks;
    if (aircraft.onGround != 0) {
      groundRoll(aircraft);
    } else {
      airSegment(aircraft, next);
    }
  }
  stream.pop_front();
}

}  // namespace

void decodeExisting(LiveAc& aircraft, StreamPos& pos) {
  try {
    lf_decode(aircraft, pos);
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("{} exception {}", "decodeExisting", gf_errorText(e)));
    throw;
  }
}

bool acceptGroundPosition(LiveAc& aircraft, StreamPos& pos) {
  const StreamPos& last = aircraft.stream.back();
  const bool same = lf_samePlace(pos, last);
  pos.stationary = same ? 1 : 0;
  if (aircraft.profile.sizeClass == SizeClass::Rotorcraft) return true;
  const bool activeInAir = aircraft.status == AcStatus::Active && aircraft.onGround == 0;
  if (!same) {
    if (std::abs(pos.lat - last.lat) < kSamePlaceDeg && std::abs(pos.lon - last.lon) < kSamePlaceDeg) {
      if (pos.airborne != 0 || activeInAir) return false;
      if (aircraft.departing != 0 && pos.gs > 0.0 && last.gs >= 50.0) return false;
      // The copy keeps the row's own due tick: a stop lasts on screen as long as it lasted in the feed.
      const std::uint32_t dueTick = pos.dueTick;
      pos = last;
      pos.dueTick = dueTick;
      pos.gs = 0.0;
      pos.stationary = 1;
      return true;
    }
    if (pos.gs != 0.0) return true;
    if (aircraft.departing == 0 && pos.airborne == 0) return true;
    return last.gs < 50.0;
  }
  if (pos.airborne != 0 || activeInAir) return false;
  if (aircraft.departing != 0 && pos.gs > 0.0 && last.gs >= 30.0) return false;
  if (pos.gs > 0.0) pos.gs = 0.0;
  return true;
}

void nextPosMain(LiveAc& aircraft) {
  std::deque<StreamPos>& stream = aircraft.stream;
  try {
    // Each further stream end must lower extendCount. A hold appends a stationary copy with the count at 1;
    // when the aircraft is not on the ground that copy is dropped again and holding would repeat forever.
    std::optional<std::int32_t> previousCount;
    for (;;) {
      while (stream.size() >= 2 && aircraft.onGround == 0 && aircraft.profile.sizeClass != SizeClass::Rotorcraft &&
             stream[1].stationary != 0) {
        stream.erase(stream.begin() + 1);
      }
      if (stream.size() >= 2) break;
      if (!handleStreamEnd(aircraft) || (previousCount && aircraft.extendCount >= *previousCount)) {
        // The stand may have sent it away already; a second request would remove the object id twice.
        if (aircraft.status != AcStatus::RemovingFromSim) removeAircraftFromSim(aircraft);
        return;
      }
      previousCount = aircraft.extendCount;
    }
    setUpSegment(aircraft);
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("{}: {} {}, sz:{}, fs:{}, st:{}", "nextPosMain", gf_errorText(e),
                              aircraft.profile.flight.text(), stream.size(), gf_phaseName(aircraft.phase),
                              gf_statusName(aircraft.status)));
    throw;
  }
}

void setDueTickWindow(LiveAc& aircraft, std::uint32_t ticks) {
  if (aircraft.stream.size() < 2) return;
  StreamPos& next = aircraft.stream[1];
  const auto now = static_cast<std::int64_t>(lf_now());
  std::int64_t due = now + ticks;
  if (aircraft.extendCount < 1) {
    const auto feedDue = static_cast<std::int64_t>(next.dueTick);
    due = std::clamp(due, feedDue - aircraft.dueAdvanceWindow, feedDue + aircraft.dueDelayWindow);
  }
  next.dueTick = gsl::narrow<std::uint32_t>(std::max(due, now));
}

double segmentSpeedKt(const LiveAc& aircraft) {
  if (aircraft.stream.size() < 2) return 1.0;
  const StreamPos& from = aircraft.stream[0];
  const StreamPos& to = aircraft.stream[1];
  if (from.gs != 0.0 || to.gs != 0.0) return (from.gs + to.gs) / 2.0;
  const std::int64_t ticks = std::max(static_cast<std::int64_t>(to.dueTick) - static_cast<std::int64_t>(from.dueTick),
                                      kMinSegmentTicks);
  return std::max(gf_distanceNm(lf_at(from), lf_at(to)) * kTicksPerHour / static_cast<double>(ticks), 1.0);
}

// A made-up position given up for a real one is left where the aircraft is, short of it or past it: the way
// to the next position is measured from there, or that position is reached far faster than the feed flew.
double gf_distanceToGoNm(const LiveAc& aircraft) {
  return gf_distanceNm(lf_at(aircraft), lf_at(aircraft.stream.at(1)));
}

double nextTurnRad(const LiveAc& aircraft) {
  if (aircraft.stream.size() < 3) return 0.0;
  return gf_normalizedRad(gf_courseRad(lf_at(aircraft.stream[1]), lf_at(aircraft.stream[2])) - aircraft.heading);
}

bool takeOffAccepted(const LiveAc& aircraft) {
  const double lowestKt = gf_performanceOf(aircraft.profile.sizeClass).minTakeOffGsKt;
  if (aircraft.stream.size() < 2) return true;
  return std::all_of(aircraft.stream.begin() + 1, aircraft.stream.end(),
                     [lowestKt](const StreamPos& pos) { return pos.gs >= lowestKt; });
}

void gf_resetDueWindows(LiveAc& aircraft) {
  aircraft.dueAdvanceWindow = kWindowResetTicks;
  aircraft.dueDelayWindow = aircraft.departing != 0 ? kDepartingDelayTicks : kWindowResetTicks;
}

void gf_shrinkDueWindows(LiveAc& aircraft) {
  for (std::uint32_t* window : {&aircraft.dueAdvanceWindow, &aircraft.dueDelayWindow}) {
    if (*window > kWindowFloorTicks) *window = std::max(*window - kWindowShrinkTicks, kWindowFloorTicks);
  }
}

std::int32_t gf_roundTicks(double ticks) {
  const double rounded = std::round(ticks);
  // Checked before the conversion: a cast of NaN or of a value out of range is undefined.
  if (!(rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
        rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
    throw gsl::narrowing_error{};
  }
  return gsl::narrow<std::int32_t>(rounded);
}

}  // namespace qor
