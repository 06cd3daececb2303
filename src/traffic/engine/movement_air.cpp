// Airborne playback: approach, flare, landing roll, take-off and climb.
#include "traffic/engine/movement_air.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <iterator>
#include <limits>

#include <fmt/format.h>
#include <gsl/narrow>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "traffic/engine/control_events.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/movement.h"
#include "traffic/engine/parking.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/udp_reader.h"

namespace qor {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFeetPerNm = 6076.11549;
constexpr double kTicksPerHour = 360000.0;
// A segment never lasts fewer ticks than this.
constexpr std::int64_t kMinSegmentTicks = 25;
// Descent that still counts as a descent towards the runway, fpm.
constexpr double kTouchdownVsFpm = -601.0;
constexpr double kApproachRangeNm = 10.0;
constexpr double kMaxFlarePitchRad = -4.0 * g_deg2rad;

// Throttle and flaps indexes of gf_setThrottle and gf_setFlaps.
constexpr std::uint32_t kThrottleIdle = 0;
constexpr std::uint32_t kThrottleApproach = 1;
constexpr std::uint32_t kThrottleDescent = 2;
constexpr std::uint32_t kThrottleCruise = 3;
constexpr std::uint32_t kThrottleFull = 4;

using Lights = std::array<std::uint32_t, 7>;  // nav, beacon, landing, taxi, strobes, logo, cabin
constexpr Lights kLightsAll = {1, 1, 1, 1, 1, 1, 1};
constexpr Lights kLightsCruise = {1, 1, 0, 0, 0, 0, 1};
constexpr Lights kLightsDeparture = {1, 1, 1, 1, 1, 1, 0};
constexpr Lights kLightsRunwayLeft = {1, 1, 0, 1, 0, 1, 1};
constexpr std::array<double, 3> kControlsReleased = {0.0, 0.0, 0.0};

// Distance, altitude difference and lateral offset within which an aircraft ahead of the user is removed.
struct AheadLimits {
  double distanceNm;
  double altitudeFt;
  double lateralFt;
};
constexpr std::array<AheadLimits, 2> kAheadLimits = {{{4.0, 1000.0, 700.0}, {6.0, 3000.0, 4000.0}}};

bool lf_rotorcraft(const LiveAc& a) { return a.profile.sizeClass == SizeClass::Rotorcraft; }
std::uint32_t lf_throttleOrRotor(const LiveAc& a, std::uint32_t index) {
  return lf_rotorcraft(a) ? kThrottleFull : index;
}

void lf_setPhase(LiveAc& a, AcPhase phase) {
  a.previousPhase = a.phase;
  a.phase = phase;
}

bool lf_parkAirportSet() { return !g_parkAirport.icao.empty(); }
double lf_parkElevationFt() { return static_cast<double>(g_parkAirport.altitude); }

// Ticks until the target falls due, at least a segment's minimum.
double lf_ticksToGo(const StreamPos& target) {
  const std::int64_t left =
      static_cast<std::int64_t>(target.dueTick) - static_cast<std::int64_t>(g_engineTick.load());
  return static_cast<double>(std::max(left, kMinSegmentTicks));
}

void lf_forgetStand(LiveAc& a) {
  a.standLat = 0.0;
  a.standLon = 0.0;
  a.standHeading = 0.0;
  a.standId = 0;
  a.standCargo = 0;
}

void lf_releaseControls(const LiveAc& a) {
  if (a.profile.sizeClass != SizeClass::Light) gf_setAiControls(a.objectId, kControlsReleased);
}

void lf_descendAt(LiveAc& a, StreamPos& next, double vsFpm) {
  next.vs = vsFpm;
  a.segmentVs = vsFpm;
  a.altStep = vsFpm / 6000.0;
}

// The altitude step of a segment whose both ends lie on the ground; `next` may no longer be position 1 after it.
// False when the stream was cut short to the first airborne position.
bool lf_groundToGroundStep(LiveAc& a, StreamPos& next) {
  double vsSum = 0.0;
  for (const StreamPos& p : a.stream) vsSum += p.vs;
  if (a.approach == 0 && vsSum > 100.0) {
    const std::int64_t lastK = std::min<std::int64_t>(static_cast<std::int64_t>(a.stream.size()) - 1, 10);
    for (std::int64_t k = 3; k <= lastK; ++k) {
      if (skipToAirborne(a, k)) return false;
    }
    lf_descendAt(a, next, std::max(next.vs, 601.0));
    return true;
  }
  lf_descendAt(a, next, approachVs(a));
  return true;
}

void lf_verticalProfile(LiveAc& a, StreamPos*& next) {
  const StreamPos& cur = a.stream.front();
  const double ticks = lf_ticksToGo(*next);
  const bool curAirborne = cur.airborne != 0;
  const bool nextAirborne = next->airborne != 0;
  if (!curAirborne && nextAirborne) {
    setClimbStep(a);
  } else if (!curAirborne && !nextAirborne) {
    // The skip erases stream positions: the target is position 1 again afterwards.
    if (!lf_groundToGroundStep(a, *next)) next = &a.stream.at(1);
    gf_setGear(a, 1);
  } else if (!nextAirborne) {
    if (lf_parkAirportSet() && g_qnh.load() <= 1013) {
      a.altStep = (lf_parkElevationFt() - a.altitude) / ticks;
    } else {
      lf_descendAt(a, *next, g_qnh.load() > 1013 ? approachVs(a) : kTouchdownVsFpm);
    }
    gf_setGear(a, 1);
  } else if (a.approach != 0) {
    if (cur.alt == next->alt && a.agl <= 1000.0 && next->vs + cur.vs <= 100.0) {
      lf_descendAt(a, *next, approachVs(a));
    } else {
      a.altStep = (next->alt - a.altitude) / ticks;
    }
  } else {
    const double step = (next->alt - a.altitude) / ticks;
    const double maxStep = a.profile.maxAltStep;
    // The initial climb keeps climbing at 1200 fpm at least.
    a.altStep = a.agl > 1000.0 ? std::min(step, maxStep) : std::min(std::max(step, 0.2), maxStep);
  }
}

void lf_pitchStep(LiveAc& a, const StreamPos& next, double ticks) {
  const double vs = next.vs >= 0.0 ? std::min(next.vs, 2400.0) : std::max(next.vs, -3000.0) * 0.5;
  const double targetRad = (-3.0 - (vs / 600.0) * 2.2) * g_deg2rad;
  const double limit = gf_performanceOf(a.profile.sizeClass).pitchStepDeg * g_deg2rad;
  a.pitchStep = std::clamp((targetRad - a.pitch) / ticks, -limit, limit);
}

void lf_cruiseConfig(LiveAc& a) {
  if (a.lightsSetInAir != 0) return;
  a.lightsSetInAir = 1;
  a.lightsSetAirborneConfig = 0;
  gf_setLights(a.objectId, kLightsCruise);
  gf_setThrottle(a, lf_throttleOrRotor(a, kThrottleCruise));
  gf_setGear(a, 0);
  gf_setFlaps(a, 0);
}

bool lf_nearParkAirport(const LiveAc& a) {
  return lf_parkAirportSet() &&
         gf_distanceNm({a.lat, a.lon}, {g_parkAirport.latitude, g_parkAirport.longitude}) <= kApproachRangeNm;
}

bool lf_anyOnGround(const LiveAc& a) {
  return std::any_of(a.stream.begin() + 1, a.stream.end(), [](const StreamPos& p) { return p.airborne == 0; });
}

}  // namespace

void airSegment(LiveAc& aircraft, StreamPos& next) {
  LiveAc& a = aircraft;
  if (a.phase != AcPhase::TakeOff && a.phase != AcPhase::Flying) lf_setPhase(a, AcPhase::Flying);
  a.segmentTas = next.tas;
  a.segmentVs = next.vs;
  StreamPos* target = &next;
  if (a.flareStage == 0) lf_verticalProfile(a, target);
  const double ticks = lf_ticksToGo(*target);
  if (a.flareStage == 0 && a.phase != AcPhase::TakeOff) lf_pitchStep(a, *target, ticks);

  const bool feedAttitude = target->headingFromFeed != 0 && target->roll && target->heading;
  const double headingFromFeedBelowFt = a.approach != 0 ? 2000.0 : 1000.0;
  const double turnRad = feedAttitude && a.agl < headingFromFeedBelowFt
                             ? gf_normalizedRad(*target->heading - a.heading)
                             : nextTurnRad(a);
  a.headingStep = turnRad / ticks;
  if (target->roll) {
    a.bankStep = (*target->roll - a.bank) / ticks;
  } else {
    setBankStep(a, turnRad, static_cast<std::int32_t>(ticks));
  }

  if (a.stream.front().alt < 10000.0) {
    setAirborneConfig(a);
  } else {
    lf_cruiseConfig(a);
  }
}

void setBankStep(LiveAc& aircraft, double targetBankRad, std::int32_t ticks) {
  const SizeClassPerformance& performance = gf_performanceOf(aircraft.profile.sizeClass);
  const double maxBank = performance.maxBankDeg * g_deg2rad;
  const double maxStep = performance.bankStepDeg * g_deg2rad;
  const double bank = std::clamp(targetBankRad, -maxBank, maxBank);
  aircraft.bankStep = std::clamp((-bank - aircraft.bank) / static_cast<double>(ticks), -maxStep, maxStep);
}

void setAirborneConfig(LiveAc& aircraft) {
  LiveAc& a = aircraft;
  if (a.lightsSetAirborneConfig == 0) {
    a.lightsSetInAir = 0;
    a.lightsSetAirborneConfig = 1;
    gf_setLights(a.objectId, kLightsAll);
  }
  const SizeClass sizeClass = a.profile.sizeClass;
  const bool jet = sizeClass == SizeClass::Buzjets || sizeClass == SizeClass::Large || sizeClass == SizeClass::Heavy;
  if (a.agl <= (jet ? 2050.0 : 625.0)) {
    setApproachConfig(a);
    return;
  }
  gf_shrinkDueWindows(a);
  gf_setCabinLights(a.objectId, 1);
  a.departing = 0;
  a.approach = 0;
  const double vs = a.stream.front().vs;
  if (vs <= -250.0 && a.throttleIndex == kThrottleCruise) {
    gf_setThrottle(a, lf_throttleOrRotor(a, kThrottleDescent));
  } else if (vs > 400.0 && a.throttleIndex == kThrottleFull) {
    gf_setThrottle(a, lf_throttleOrRotor(a, kThrottleCruise));
  }
  if (a.agl >= 2400.0) {
    gf_setGear(a, 0);
    gf_setFlaps(a, 0);
  } else if (vs <= 100.0) {
    if (a.flapsIndex == 0) {
      gf_setFlaps(a, 1);
    } else if (a.flapsIndex == 1 && a.agl < 2000.0) {
      gf_setFlaps(a, 2);
    }
  }
}

void setApproachConfig(LiveAc& aircraft) {
  LiveAc& a = aircraft;
  gf_setCabinLights(a.objectId, 0);
  const double vs = a.stream.front().vs;
  const bool nearPark = lf_nearParkAirport(a);
  if (vs <= -250.0) {
    if (a.approach != 0 || !nearPark) return;
    gf_setThrottle(a, lf_throttleOrRotor(a, kThrottleApproach));
    gf_setFlaps(a, 3);
    gf_setGear(a, 1);
    g_newLiveHexids.push_back(a.profile.hexid);
    a.approach = 1;
    a.climbConfigDone = 0;
    lf_forgetStand(a);
    a.rotationCountdown = 1;
    gf_resetDueWindows(a);
    return;
  }
  if ((vs > 600.0 || (a.approach != 0 && !nearPark)) && a.climbConfigDone == 0) {
    gf_shrinkDueWindows(a);
    gf_setThrottle(a, kThrottleFull);
    gf_setGear(a, 0);
    gf_setFlaps(a, 0);
    a.climbConfigDone = 1;
    a.flareStage = 0;
    a.approach = 0;
  }
}

double approachVs(const LiveAc& aircraft) {
  if (aircraft.agl <= 100.0) return -600.0;
  const double meanVs = (aircraft.stream.at(1).vs + aircraft.stream.at(0).vs) / 2.0;
  return std::min(meanVs - (static_cast<double>(g_qnh.load()) - 1013.25) * 6.0, kTouchdownVsFpm);
}

void setClimbStep(LiveAc& aircraft) {
  const StreamPos& target = aircraft.stream.at(1);
  aircraft.altStep = target.alt > aircraft.altitude
                         ? std::min((target.alt - aircraft.altitude) / lf_ticksToGo(target), aircraft.profile.maxAltStep)
                         : 0.0;
}

bool skipToAirborne(LiveAc& aircraft, std::int64_t k) {
  std::deque<StreamPos>& stream = aircraft.stream;
  if (k < 1 || static_cast<std::int64_t>(stream.size()) < k) return false;
  if (stream[static_cast<std::size_t>(k - 1)].airborne == 0) return false;
  for (std::int64_t i = 0; i < k - 2 && stream.size() >= 3; ++i) stream.erase(stream.begin() + 1);
  const std::int32_t ticks = gf_roundTicks(gf_distanceToGoNm(aircraft) * kTicksPerHour / segmentSpeedKt(aircraft));
  setDueTickWindow(aircraft, static_cast<std::uint32_t>(std::max<std::int64_t>(ticks, kMinSegmentTicks)));
  setClimbStep(aircraft);
  return true;
}

void startTakeOffRun(LiveAc& aircraft) {
  LiveAc& a = aircraft;
  if (a.towed != 0) gf_logWarning(fmt::format("towed aircraft takes-off? {}", a.profile.flight.text()));
  a.departing = 1;
  gf_setThrottle(a, kThrottleIdle);
  gf_setSpoilers(a, 0);
  gf_setFlaps(a, 1);
  a.approach = 0;
  a.landed = 0;
  a.climbConfigDone = 0;
  gf_setLights(a.objectId, kLightsDeparture);
  gf_resetDueWindows(a);
}

namespace {

// Throttle along the take-off run by the speeds at both ends of the segment.
std::uint32_t lf_takeOffRunThrottle(const StreamPos& cur, const StreamPos& next) {
  if (cur.gs >= 25.0 || next.gs >= 30.0) return kThrottleFull;
  if (cur.gs >= 20.0 || next.gs >= 25.0) return kThrottleDescent;
  if (cur.gs >= 15.0 || next.gs >= 20.0) return kThrottleApproach;
  return kThrottleIdle;
}

void lf_landingRoll(LiveAc& a, const StreamPos& cur) {
  if (std::abs(gf_normalizedRad(a.heading - a.touchdownHeading)) >= 15.0 * g_deg2rad) {
    // The runway is left.
    gf_setFlaps(a, 0);
    a.landingRoll = 0;
    a.touchdownHeading = 0.0;
    gf_setThrottle(a, lf_throttleOrRotor(a, kThrottleIdle));
    gf_setSpoilers(a, 0);
    lf_releaseControls(a);
    gf_setLights(a.objectId, kLightsRunwayLeft);
  } else if (cur.gs <= 90.0) {
    gf_setSpoilers(a, 0);
    lf_releaseControls(a);
    gf_setFlaps(a, 1);
  }
}

void lf_takeOffDecision(LiveAc& a, const StreamPos& next) {
  const auto later = std::next(a.stream.begin());
  const bool allClimbing =
      std::all_of(later, a.stream.end(), [](const StreamPos& p) { return p.vs > 256.0; });
  if (!allClimbing) {
    const bool allAirborne = std::all_of(later, a.stream.end(), [](const StreamPos& p) { return p.airborne != 0; });
    if (!takeOffAccepted(a) || !allAirborne) return;
    a.altStep = a.profile.maxAltStep;
  } else if (lf_anyOnGround(a)) {
    a.altStep = a.profile.maxAltStep;
  } else {
    a.altStep = std::max(next.alt - a.altitude, 0.1) / lf_ticksToGo(next);
  }
  startTakeOff(a);
}

}  // namespace

void groundRoll(LiveAc& aircraft) {
  LiveAc& a = aircraft;
  const StreamPos& cur = a.stream.at(0);
  const StreamPos& next = a.stream.at(1);
  if (a.phase == AcPhase::Flying || a.phase == AcPhase::Parked) {
    lf_setPhase(a, AcPhase::Taxi);
  } else {
    if (a.departing != 0) {
      gf_setThrottle(a, lf_rotorcraft(a) ? kThrottleFull : lf_takeOffRunThrottle(cur, next));
    }
    if (a.landingRoll != 0) lf_landingRoll(a, cur);
    if (a.departing == 0 && a.landingRoll == 0) gf_setThrottle(a, lf_throttleOrRotor(a, kThrottleIdle));
  }
  if (a.landingRoll == 0 && a.departing == 0) gf_shrinkDueWindows(a);
  if (a.flareStage == 0 && a.phase != AcPhase::TakeOff) {
    a.pitch = a.profile.staticPitch;
    a.pitchStep = 0.0;
    a.bank = 0.0;
    a.bankStep = 0.0;
  }
  if (!std::isnan(a.curve.controlEastM)) a.curveTStep = 1.0 / lf_ticksToGo(next);
  a.segmentTas = a.phase == AcPhase::PushingBack ? -next.gs : next.gs;
  if (a.departing != 0 && a.phase != AcPhase::TakeOff && cur.gs >= 43.0) lf_takeOffDecision(a, next);
}

void startTakeOff(LiveAc& aircraft) {
  LiveAc& a = aircraft;
  const std::int32_t n = std::max<std::int32_t>(gsl::narrow<std::int32_t>(a.profile.rotationTicks), 1);
  a.rotationCountdown = n;
  a.pitchStep = (a.profile.rotationPitch - a.pitch) / n;
  a.bank = 0.0;
  a.bankStep = 0.0;
  a.headingStep = 0.0;
  if (a.departing == 0) startTakeOffRun(a);
  if (a.phase != AcPhase::TakeOff) lf_setPhase(a, AcPhase::TakeOff);
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  a.curve.startT = kNaN;
  a.curve.endT = kNaN;
  a.curve.controlEastM = kNaN;
  a.curve.controlNorthM = kNaN;
  if (a.landingRoll != 0) {
    a.landingRoll = 0;
    a.approach = 0;
    a.landed = 0;
    gf_setThrottle(a, kThrottleFull);
    gf_setSpoilers(a, 1);
    gf_setFlaps(a, 1);
  }
}

namespace {

constexpr std::int32_t kLowestRotationCountdown = -1000;
constexpr std::int32_t kGearUpCountdown = -300;

// Rotation, then the climb pitch and the altitude brought in by bands of the countdown.
void lf_takeOffTick(LiveAc& a) {
  const std::int32_t c = std::max(a.rotationCountdown - 1, kLowestRotationCountdown);
  a.rotationCountdown = c;
  if (c >= 1) {
    a.onGround = 0;
    if (a.pitch > a.profile.rotationPitch) a.pitch += a.pitchStep;
    return;
  }
  a.bank = std::clamp(a.bank + a.bankStep, -kPi, kPi);
  if (a.pitch > a.profile.climbPitch) {
    a.pitch += (a.profile.climbPitch - a.profile.rotationPitch) / static_cast<double>(a.profile.climbPitchTicks);
  }
  if (c < kGearUpCountdown) {
    a.altitude += a.altStep;
    if (a.pitch <= a.profile.climbPitch) {
      a.pitchStep = 0.0;
      if (a.agl >= 800.0) {
        gf_setThrottle(a, lf_throttleOrRotor(a, kThrottleCruise));
        lf_setPhase(a, AcPhase::Flying);
        a.rotationCountdown = 1;
      }
    }
  } else if (c == kGearUpCountdown) {
    gf_setGear(a, 0);
    a.altitude += a.altStep;
  } else if (c < -199) {
    a.altitude += a.altStep * 0.5;
  } else if (c < -99) {
    a.altitude += a.altStep / 5.0;
  } else if (c < 0) {
    a.altitude += a.altStep / 10.0;
  }
}

// One flare stage: below cgFt + aboveCgFt the sink rate steps down to altStep.
struct FlareStage {
  double aboveCgFt;
  double altStep;
  double frontVs;
};
constexpr std::array<FlareStage, 4> kFlareStages = {{
    {30.0, -0.1, -601.0},
    {20.0, -0.075, -450.0},
    {10.0, -0.05, -300.0},
    {3.0, -0.025, -150.0},
}};

void lf_flare(LiveAc& a) {
  if (a.flareStage >= kFlareStages.size()) return;
  const FlareStage& stage = kFlareStages[a.flareStage];
  const double cgFt = a.profile.staticCgFt;
  if (a.flareStage == 0) {
    if (!a.flareGroundElevation && lf_parkAirportSet()) a.flareGroundElevation = lf_parkElevationFt();
    const double height = a.flareGroundElevation ? a.altitude - *a.flareGroundElevation : a.agl;
    a.flareHeight = height;
    if (std::min(height, a.agl) > cgFt + stage.aboveCgFt) return;
    a.pitchStep = (kMaxFlarePitchRad - a.pitch) / static_cast<double>(a.profile.flareTicks);
  } else {
    if (a.agl > cgFt + stage.aboveCgFt) return;
    a.flareGroundElevation.reset();
    if (a.flareStage == 2) gf_setThrottle(a, kThrottleIdle);
  }
  a.altStep = stage.altStep;
  if (!a.stream.empty()) a.stream.front().vs = stage.frontVs;
  ++a.flareStage;
}

}  // namespace

void curveStepVertical(LiveAc& aircraft) {
  LiveAc& a = aircraft;
  if (a.phase == AcPhase::TakeOff) {
    lf_takeOffTick(a);
    return;
  }
  if (a.agl <= 400.0 && a.approach != 0 && a.onGround == 0) lf_flare(a);
  if (a.touchdownPending != 0) {
    a.pitch += a.pitchStep;
    // Reaching the static pitch exactly ends the settling too, or it would never end.
    if (a.pitch >= a.profile.staticPitch) {
      a.pitch = a.profile.staticPitch;
      a.pitchStep = 0.0;
      a.bank = 0.0;
      a.bankStep = 0.0;
      a.touchdownPending = 0;
      a.flareStage = 0;
    }
    a.bank += a.bankStep;
  } else if (a.flareStage != 0) {
    a.bank = std::clamp(a.bank + a.bankStep, -kPi, kPi);
    a.pitch = std::max(a.pitch + a.pitchStep, kMaxFlarePitchRad);
    a.altitude += a.altStep;
  } else if (a.onGround != 0) {
    a.pitch = a.profile.staticPitch;
    a.bank = 0.0;
  } else {
    a.bank += a.bankStep;
    a.pitch += a.pitchStep;
    a.altitude += a.altStep;
  }
}

bool gf_removeIfAheadOfUser(LiveAc& aircraft, std::int64_t set) {
  const AheadLimits& limits = kAheadLimits.at(static_cast<std::size_t>(set));
  const UserAircraftState user = gf_userAircraft();
  const LatLon userPos{user.latitude, user.longitude};
  const LatLon pos{aircraft.lat, aircraft.lon};
  const double distanceNm = gf_distanceNm(userPos, pos);
  if (distanceNm > limits.distanceNm || std::abs(aircraft.altitude - user.altitude) >= limits.altitudeFt) return false;
  const double offRad = gf_normalizedRad(aircraft.heading - gf_courseRad(userPos, pos));
  const double distanceFt = distanceNm * kFeetPerNm;
  // Only an aircraft flying away from the user, close to its track line, is in the way.
  if (std::cos(offRad) * distanceFt <= 0.0 || std::abs(std::sin(offRad)) * distanceFt > limits.lateralFt) return false;
  removeAircraftFromSim(aircraft);
  return true;
}

}  // namespace qor
