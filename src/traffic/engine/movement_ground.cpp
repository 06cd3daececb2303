// Ground movement: quadratic taxi curves, turns in place, pushback and pulling out.
#include "traffic/engine/movement_ground.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>

#include <fmt/format.h>
#include <gsl/narrow>

#include "apf/apf_reader.h"
#include "apf/stands.h"
#include "foundation/log.h"
#include "traffic/engine/control_events.h"
#include "traffic/engine/movement.h"
#include "traffic/engine/movement_air.h"
#include "traffic/engine/stands_live.h"
#include "traffic/links/sim_queues.h"

namespace qor {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kMetresPerDegree = 111132.95;
constexpr double kMetresPerNm = 1852.0;
constexpr double kFeetPerNm = 6076.11549;
constexpr double kTicksPerHour = 360000.0;
constexpr double kLastCurveT = 0.999999;
// A feed's pushback that has turned this far off the push shapes the push's turn.
constexpr double kFeedTurnMinDeg = 30.0;
constexpr double kFeedTurnMaxDeg = 120.0;
// The push goes on after the feed's when that lies farther behind than this, within this of straight behind.
constexpr double kPushOnMinM = 3.0;
constexpr double kPushOnOffTailDeg = 45.0;
// Nav, beacon, taxi and logo on while moving at the stand.
constexpr std::array<std::uint32_t, 7> kStandLeavingLights = {1, 1, 0, 1, 0, 1, 0};

// Distances and speeds are never negative, so the checked count is one too.
std::uint32_t lf_roundTicks(double ticks) { return static_cast<std::uint32_t>(gf_roundTicks(ticks)); }

std::uint32_t lf_ticksAtSpeed(double distanceNm, double speedKt) {
  return lf_roundTicks(distanceNm / speedKt * kTicksPerHour);
}

LatLon lf_place(const StreamPos& pos) { return {pos.lat, pos.lon}; }
LatLon lf_place(const LiveAc& aircraft) { return {aircraft.lat, aircraft.lon}; }

bool lf_samePlace(const StreamPos& a, const StreamPos& b) {
  return std::abs(a.lat - b.lat) < 1e-8 && std::abs(a.lon - b.lon) < 1e-8;
}

double lf_normalHeading(double headingRad) {
  double h = std::fmod(headingRad, 2.0 * kPi);
  if (h < 0.0) h += 2.0 * kPi;
  if (h > 2.0 * kPi - 1e-12) h = 0.0;
  return h;
}

double lf_degrees(double rad) { return rad * 180.0 / kPi; }

void lf_turnTowards(LiveAc& aircraft, double targetRad, double stepRad) {
  const double h = lf_degrees(aircraft.heading);
  const double t = lf_degrees(lf_normalHeading(targetRad));
  if (std::abs(h - t) <= 0.5) return;
  const bool clockwise = h <= 180.0 ? (t > h && t < h + 180.0) : (t >= h || t <= h - 180.0);
  aircraft.heading = lf_normalHeading(aircraft.heading + (clockwise ? stepRad : -stepRad));
}

bool lf_curveSet(const GroundCurve& curve) { return !std::isnan(curve.controlEastM); }

// Metres east and north of the origin.
void lf_localMetres(double originLat, double originLon, const StreamPos& pos, double& eastM, double& northM) {
  const double lat = originLat <= 180.0 ? originLat : originLat - 360.0;
  northM = (pos.lat - originLat) * kMetresPerDegree;
  eastM = (pos.lon - originLon) * std::cos(lat * kPi / 180.0) * kMetresPerDegree;
}

void lf_setPhase(LiveAc& aircraft, AcPhase phase) {
  if (aircraft.phase == phase) return;
  aircraft.previousPhase = aircraft.phase;
  aircraft.phase = phase;
}

// A stand manoeuvre position: on the ground at standSpeedKt, everything else zero.
StreamPos lf_standPosition(const LiveAc& aircraft, const LatLon& place, std::uint32_t dueTick) {
  StreamPos pos;
  pos.lat = place.lat;
  pos.lon = place.lon;
  pos.gs = aircraft.profile.standSpeedKt;
  pos.dueTick = dueTick;
  return pos;
}

void lf_cutToFront(LiveAc& aircraft) {
  if (aircraft.stream.size() > 1) aircraft.stream.resize(1);
}

enum class FeedPush { Unknown, Straight, Turned };

// The pushback's second stretch laid after the feed's own pushback, once that lies beyond the aircraft's push: still
// straight, the push goes straight on as far as the feed has got (the push on after the feed takes it farther);
// turned well away from the push, a turn from where the aircraft is, tail first along its push, to where the feed
// has got, its corner where the push meets the feed's last way back. Unknown when the feed gives neither: the push
// keeps its own shape.
FeedPush lf_pushAfterTheFeed(LiveAc& aircraft) {
  if (!aircraft.pushbackFeedLatest || aircraft.stream.size() < 3) return FeedPush::Unknown;
  const StreamPos& feed = *aircraft.pushbackFeedLatest;
  const double pushRad = aircraft.heading + kPi;
  double feedEastM = 0.0;
  double feedNorthM = 0.0;
  lf_localMetres(aircraft.lat, aircraft.lon, feed, feedEastM, feedNorthM);
  const double pushE = std::sin(pushRad);
  const double pushN = std::cos(pushRad);
  const double feedAlongM = feedEastM * pushE + feedNorthM * pushN;
  if (feedAlongM <= 0.0 || feed.track == 0.0) return FeedPush::Unknown;
  const double feedRad = feed.track * kPi / 180.0;
  const double turnDeg = std::abs(lf_degrees(gf_normalizedRad(feedRad - pushRad)));
  std::deque<StreamPos>& stream = aircraft.stream;
  if (turnDeg < kFeedTurnMinDeg) {
    const LatLon back = gf_destination(lf_place(aircraft), pushRad, feedAlongM / kMetresPerNm * kFeetPerNm);
    stream[1] = lf_standPosition(aircraft, back, std::max(feed.dueTick, stream[0].dueTick + 1));
    stream.resize(2);
    return FeedPush::Straight;
  }
  if (turnDeg > kFeedTurnMaxDeg) return FeedPush::Unknown;
  // The corner: alongM along the push from here, backM back along the feed's way from the feed's position.
  const double wayE = std::sin(feedRad);
  const double wayN = std::cos(feedRad);
  const double det = pushE * wayN - pushN * wayE;
  const double alongM = (feedEastM * wayN - feedNorthM * wayE) / det;
  const double backM = (pushE * feedNorthM - pushN * feedEastM) / det;
  if (!(alongM > 0.0 && backM > 0.0)) return FeedPush::Unknown;
  const LatLon corner = gf_destination(lf_place(aircraft), pushRad, alongM / kMetresPerNm * kFeetPerNm);
  stream[1] = lf_standPosition(aircraft, corner, stream[1].dueTick);
  stream[2] = lf_standPosition(aircraft, lf_place(feed), std::max(feed.dueTick, stream[1].dueTick + 1));
  stream.resize(3);
  setUpCurve(aircraft);
  aircraft.curveTurnDeg = turnDeg;
  return FeedPush::Turned;
}

// The feed still pushes on behind the aircraft when its own push is done: it goes on to where the feed has got,
// tail first, so that the push ends where the feed's does.
bool lf_pushOnAfterTheFeed(LiveAc& aircraft) {
  if (!aircraft.pushbackFeedLatest) return false;
  const StreamPos& feed = *aircraft.pushbackFeedLatest;
  if (gf_distanceNm(lf_place(aircraft), lf_place(feed)) * kMetresPerNm <= kPushOnMinM) return false;
  const double wayRad = gf_courseRad(lf_place(aircraft), lf_place(feed));
  if (std::abs(lf_degrees(gf_normalizedRad(wayRad - (aircraft.heading + kPi)))) > kPushOnOffTailDeg) return false;
  const std::uint32_t due = std::max(feed.dueTick, aircraft.stream.front().dueTick + 1);
  lf_cutToFront(aircraft);
  aircraft.stream.push_back(lf_standPosition(aircraft, lf_place(feed), due));
  aircraft.pushbackSteps = 1;
  aircraft.extendCount = 0;
  aircraft.targetHeading = lf_normalHeading(wayRad + kPi);
  aircraft.headingGapDeg = std::abs(lf_degrees(gf_normalizedRad(aircraft.targetHeading - aircraft.heading)));
  aircraft.turnInPlace = aircraft.headingGapDeg > 3.0 ? 1 : 0;
  return true;
}

void lf_pushbackStep(LiveAc& aircraft) {
  aircraft.pushbackSteps -= 1;
  if (aircraft.pushbackSteps == 1) {
    if (lf_pushAfterTheFeed(aircraft) == FeedPush::Unknown) {
      if (aircraft.pushbackTurnKnown != 0) {
        if (aircraft.pushbackTurnRight != 0) aircraft.stream.back() = aircraft.savedPos;
        setUpCurve(aircraft);
        aircraft.curveTurnDeg = 90.0;
      } else if (aircraft.stream.size() > 2) {
        // No side from the feed: straight back.
        aircraft.stream.pop_back();
      }
    }
  } else if (aircraft.pushbackSteps < 1 && !lf_pushOnAfterTheFeed(aircraft)) {
    aircraft.targetHeading = aircraft.heading;
    gf_engineAutoStart(aircraft.objectId);
    gf_setThrottle(aircraft, 0);
    gf_setFlaps(aircraft, 1);
    lf_setPhase(aircraft, AcPhase::PushedBack);
    aircraft.pushbackSteps = 1;
    aircraft.lastStandDistance = 900.0;
    aircraft.extendCount = 0;
    aircraft.leavingStand = 0;
    timeGroundSegment(aircraft);
    gf_feedAfterPushback(aircraft);
    return;
  }
  timeGroundSegment(aircraft);
}

void lf_leaveStand(LiveAc& aircraft) {
  gf_resetDueWindows(aircraft);
  if (aircraft.leavingStand != 0) {
    const double course = gf_courseRad({aircraft.standLat, aircraft.standLon}, lf_place(aircraft.stream.back()));
    const double offDeg = std::round(lf_degrees(gf_normalizedRad(course - aircraft.standHeading)));
    if (std::abs(offDeg) < 90.0) {
      pullOut(aircraft);
    } else {
      startPushback(aircraft);
    }
  }
  timeGroundSegment(aircraft);
}

// A turn at the next position: a curve through it, or a midpoint first on a slow long leg.
void lf_taxiTurn(LiveAc& aircraft, double turnDeg) {
  const std::deque<StreamPos>& stream = aircraft.stream;
  const StreamPos& p0 = stream[0];
  const StreamPos& p1 = stream[1];
  if (turnDeg > 45.0 && gf_distanceNm(lf_place(p0), lf_place(p1)) > 50.0 / kMetresPerNm && p0.gs <= 43.0 &&
      p1.dueTick >= p0.dueTick && p1.dueTick - p0.dueTick >= 600) {
    insertMidpoint(aircraft);
  } else if (turnDeg <= 160.0) {
    if (!lf_samePlace(p0, stream[2])) {
      setUpCurve(aircraft);
      aircraft.curveTurnDeg = turnDeg;
    } else {
      checkSpeedChange(aircraft);
    }
  } else {
    checkSpeedChange(aircraft);
  }
}

void lf_taxiSegment(LiveAc& aircraft) {
  const std::deque<StreamPos>& stream = aircraft.stream;
  if (stream.size() >= 3 && stream[2].stationary == 0) {
    const double turnDeg = std::abs(lf_degrees(nextTurnRad(aircraft)));
    if (turnDeg > 3.0) {
      lf_taxiTurn(aircraft, turnDeg);
    } else {
      checkSpeedChange(aircraft);
    }
  } else if (stream.size() >= 3 || aircraft.extendCount < 1) {
    checkSpeedChange(aircraft);
  }
  if (lf_curveSet(aircraft.curve)) {
    aircraft.turnInPlace = 0;
  } else {
    aircraft.headingGapDeg = std::abs(lf_degrees(gf_normalizedRad(aircraft.targetHeading - aircraft.heading)));
    aircraft.turnInPlace = aircraft.headingGapDeg > 3.0 ? 1 : 0;
  }
}

// True when the segment is timed and nothing more is to be done.
bool lf_parkingTrigger(LiveAc& aircraft) {
  const std::deque<StreamPos>& stream = aircraft.stream;
  if (stream.back().stationary == 0 || aircraft.phase != AcPhase::Taxi || !g_apfRead.load()) return false;
  const AcPhase before = aircraft.previousPhase;
  if (aircraft.towed == 0 &&
      (before == AcPhase::Parked || before == AcPhase::PushingBack || before == AcPhase::PushedBack)) {
    timeGroundSegment(aircraft);
    return true;
  }
  if (aircraft.extendCount < 1) {
    if (stream.size() >= 2 && stream[1].gs <= 5.0 &&
        gf_distanceNm(lf_place(aircraft), lf_place(stream.back())) <= 35.0 / kMetresPerNm) {
      try2Park(aircraft, 0);
    }
  } else {
    try2Park(aircraft, aircraft.landed);
  }
  return false;
}

// Faster or slower turns so that a turn fits its segment: the turn in degrees against the step in radians.
void lf_scaleTurnStep(LiveAc& aircraft, double distanceNm, std::uint32_t segmentTicks) {
  const double turnDeg = aircraft.turnInPlace != 0 ? aircraft.headingGapDeg : aircraft.curveTurnDeg;
  double& step = aircraft.profile.currentTurnStep;
  if (!(turnDeg > 0.0 && distanceNm > 0.0)) return;
  const auto turnTicks = static_cast<double>(lf_roundTicks(turnDeg / step / 100.0));
  const double r = static_cast<double>(segmentTicks) / std::max(turnTicks, 1.0);
  if (turnDeg <= 45.0 && r >= 1.2) {
    const double m = std::min({r, r * 10.0 / turnDeg, r * 30.0 / (distanceNm * kMetresPerNm)});
    if (m > 0.0) step /= m;
  } else if (turnDeg <= 45.0 && r > 0.0 && r < 1.2) {
    step /= r;
  } else if (turnDeg > 45.0) {
    step *= std::min(r, std::min(turnDeg, 90.0) / 30.0);
    if (turnDeg >= 90.0) {
      aircraft.dueAdvanceWindow = std::max<std::uint32_t>(aircraft.dueAdvanceWindow, 2000);
      aircraft.dueDelayWindow = std::max<std::uint32_t>(aircraft.dueDelayWindow, 2000);
    }
  }
}

}  // namespace

void nextPosGround(LiveAc& aircraft) {
  try {
    if (aircraft.stream.size() < 2) return;
    if (aircraft.phase == AcPhase::PushingBack) {
      lf_pushbackStep(aircraft);
      return;
    }
    if (aircraft.phase == AcPhase::Parked) {
      lf_leaveStand(aircraft);
      return;
    }
    if (aircraft.stream[1].stationary == 0) lf_taxiSegment(aircraft);
    if (lf_parkingTrigger(aircraft)) return;
    timeGroundSegment(aircraft);
  } catch (const std::exception& e) {
    gf_logLine(fmt::format("{}: {}, {}, sz:{}", "nextPosGround", gf_errorText(e), aircraft.profile.flight.text(),
                           aircraft.stream.size()));
    throw;
  }
}

void timeGroundSegment(LiveAc& aircraft) {
  std::deque<StreamPos>& stream = aircraft.stream;
  if (stream.size() < 2) return;
  const StreamPos& p0 = stream[0];
  const StreamPos& p1 = stream[1];
  if (p1.stationary != 0) {
    const std::int64_t now = g_engineTick.load();
    const std::int64_t span = std::max<std::int64_t>(std::int64_t{p1.dueTick} - std::int64_t{p0.dueTick}, 25);
    const std::int64_t ticks = std::max<std::int64_t>(std::int64_t{p0.dueTick} - now + span, 25);
    setDueTickWindow(aircraft, gsl::narrow<std::uint32_t>(ticks));
    return;
  }
  aircraft.profile.currentTurnStep = aircraft.profile.turnStep;
  const double distanceNm = gf_distanceToGoNm(aircraft);
  const std::uint32_t ticks =
      std::max<std::uint32_t>(lf_roundTicks(distanceNm * kTicksPerHour / segmentSpeedKt(aircraft)), 25);
  if (lf_curveSet(aircraft.curve) || aircraft.turnInPlace != 0) lf_scaleTurnStep(aircraft, distanceNm, ticks);
  setDueTickWindow(aircraft, ticks);
}

bool gf_curvePoint(const GroundCurve& curve, LatLon& point, double& headingRad, double t) {
  if (std::isnan(curve.controlEastM) || std::isnan(curve.controlNorthM)) return false;
  if (!(t >= curve.startT && t <= curve.endT)) return false;
  const double u = (t - curve.startT) / (curve.endT - curve.startT);
  if (!(u >= 0.0 && u <= 1.0)) return false;
  const double east = 2.0 * u * (1.0 - u) * curve.controlEastM + u * u * curve.endEastM;
  const double north = 2.0 * u * (1.0 - u) * curve.controlNorthM + u * u * curve.endNorthM;
  const double tangentEast = 2.0 * u * (curve.endEastM - curve.controlEastM) + 2.0 * (1.0 - u) * curve.controlEastM;
  const double tangentNorth =
      2.0 * u * (curve.endNorthM - curve.controlNorthM) + 2.0 * (1.0 - u) * curve.controlNorthM;
  headingRad = lf_normalHeading(std::atan2(tangentEast, tangentNorth));
  point.lat = curve.originLat + north / kMetresPerDegree;
  point.lon = curve.originLon + east / (std::cos(curve.originLat * kPi / 180.0) * kMetresPerDegree);
  return true;
}

void setUpCurve(LiveAc& aircraft) {
  std::deque<StreamPos>& stream = aircraft.stream;
  if (stream.size() < 3) return;
  if (stream[2].gs == 0.0) stream[2].gs = (stream[0].gs + stream[1].gs) / 2.0;
  GroundCurve& curve = aircraft.curve;
  curve.originLat = aircraft.lat;
  curve.originLon = aircraft.lon;
  curve.startT = 0.0;
  curve.endT = 1.0;
  lf_localMetres(curve.originLat, curve.originLon, stream[1], curve.controlEastM, curve.controlNorthM);
  lf_localMetres(curve.originLat, curve.originLon, stream[2], curve.endEastM, curve.endNorthM);
  stream.erase(stream.begin() + 1);
}

void checkSpeedChange(LiveAc& aircraft) {
  const std::deque<StreamPos>& stream = aircraft.stream;
  if (stream.size() < 2) return;
  const StreamPos& p0 = stream[0];
  const StreamPos& p1 = stream[1];
  if ((p0.gs > 0.0 || p1.gs > 0.0) && std::abs(p0.gs - p1.gs) > 5.0 &&
      gf_distanceNm(lf_place(p0), lf_place(p1)) >= 100.0 / kMetresPerNm) {
    insertMidpoint(aircraft);
  }
}

void insertMidpoint(LiveAc& aircraft) {
  std::deque<StreamPos>& stream = aircraft.stream;
  if (stream.size() < 2) return;
  StreamPos mid = stream[0];
  const StreamPos& p1 = stream[1];
  mid.lat = (mid.lat + p1.lat) / 2.0;
  mid.lon = (mid.lon + p1.lon) / 2.0;
  mid.gs = (mid.gs + p1.gs) / 2.0;
  mid.alt = (mid.alt + p1.alt) / 2.0;
  // The mean rounded half up, in whole ticks: no count to narrow.
  mid.dueTick = static_cast<std::uint32_t>((std::uint64_t{mid.dueTick} + p1.dueTick + 1) / 2);
  mid.airborne = mid.alt > 0.0 ? 1 : 0;
  if (mid.airborne == 0) mid.alt = 0.0;
  mid.stationary = 0;
  stream.insert(stream.begin() + 1, mid);
}

void curveStep(LiveAc& aircraft) {
  if (!lf_curveSet(aircraft.curve)) {
    switch (aircraft.phase) {
      case AcPhase::Taxi:
      case AcPhase::PushingBack:
      case AcPhase::PushedBack:
        if (aircraft.turnInPlace != 0) {
          lf_turnTowards(aircraft, aircraft.targetHeading, aircraft.profile.currentTurnStep);
        }
        break;
      case AcPhase::Parking:
        lf_turnTowards(aircraft, aircraft.targetHeading, aircraft.profile.currentTurnStep);
        break;
      default:
        aircraft.heading = lf_normalHeading(aircraft.heading + aircraft.headingStep);
        break;
    }
    if (aircraft.phase != AcPhase::PushedBack) {
      aircraft.lat += aircraft.latStep;
      aircraft.lon += aircraft.lonStep;
    }
  } else {
    aircraft.curveT = std::clamp(aircraft.curveT + aircraft.curveTStep, 0.0, kLastCurveT);
    LatLon point;
    double curveHeading = 0.0;
    if (gf_curvePoint(aircraft.curve, point, curveHeading, aircraft.curveT)) {
      aircraft.lat = point.lat;
      aircraft.lon = point.lon;
      // Pushed back, the aircraft moves tail first.
      if (aircraft.phase == AcPhase::PushingBack) curveHeading += kPi;
      lf_turnTowards(aircraft, curveHeading, aircraft.profile.currentTurnStep);
    } else {
      gf_logLine(fmt::format("{} error in curve at index: {:.2F}", aircraft.profile.flight.callsign, aircraft.curveT));
    }
  }
  curveStepVertical(aircraft);
  const auto wrapLongitude = [](double lon) {
    double wrapped = std::fmod(lon + 180.0, 360.0);
    if (wrapped < 0.0) wrapped += 360.0;
    return wrapped - 180.0;
  };
  aircraft.lon = wrapLongitude(aircraft.lon);
  if (aircraft.lat > 90.0 || aircraft.lat < -90.0) {
    aircraft.lat = aircraft.lat > 90.0 ? 180.0 - aircraft.lat : -180.0 - aircraft.lat;
    aircraft.lon = wrapLongitude(aircraft.lon + 180.0);
  }
}

void pullOut(LiveAc& aircraft) {
  aircraft.leavingStand = 0;
  aircraft.extendCount = 0;
  const AcProfile& profile = aircraft.profile;
  const LatLon ahead = gf_destination({aircraft.standLat, aircraft.standLon}, aircraft.standHeading,
                                      2.0 * profile.halfSpanNm * kFeetPerNm);
  const std::uint32_t ticks = lf_ticksAtSpeed(gf_distanceNm(lf_place(aircraft), ahead), profile.standSpeedKt);
  aircraft.stream.front().gs = profile.standSpeedKt;
  lf_cutToFront(aircraft);
  aircraft.stream.push_back(lf_standPosition(aircraft, ahead, g_engineTick.load() + ticks));
  lf_setPhase(aircraft, AcPhase::Taxi);
  aircraft.targetHeading = aircraft.heading;
  gf_setLights(aircraft.objectId, kStandLeavingLights);
  gf_engineAutoStart(aircraft.objectId);
  gf_setThrottle(aircraft, 0);
  gf_setFlaps(aircraft, 1);
  gf_logLine(fmt::format("{:8}: {:8} pulling out", gf_standName(aircraft.standId), profile.flight.callsign));
}

void startPushback(LiveAc& aircraft) {
  aircraft.extendCount = 0;
  const double pushRad = aircraft.standHeading + kPi;
  const Stand* stand = gf_standBySid(aircraft.standId);
  if (stand == nullptr) return;
  const AcProfile& profile = aircraft.profile;
  const std::uint32_t now = g_engineTick.load();
  const LatLon back = gf_destination(lf_place(aircraft), pushRad, stand->radius * 2.5 * kFeetPerNm);
  const std::uint32_t ticks = lf_ticksAtSpeed(gf_distanceNm(lf_place(aircraft), back), profile.standSpeedKt);
  aircraft.stream.front().gs = profile.standSpeedKt;
  aircraft.targetHeading = aircraft.heading;
  // The push is straight until the feed shows the side; a turn in place left over from taxiing would spin it.
  aircraft.turnInPlace = 0;
  aircraft.pushbackFeedLatest.reset();
  lf_cutToFront(aircraft);
  aircraft.stream.push_back(lf_standPosition(aircraft, back, now + ticks));
  insertMidpoint(aircraft);
  const StreamPos& mid = aircraft.stream[1];
  const double asideFt = profile.halfSpanNm * kFeetPerNm;
  const LatLon right = gf_destination(back, pushRad + kPi / 2.0, asideFt);
  const LatLon left = gf_destination(back, pushRad - kPi / 2.0, asideFt);
  const std::uint32_t asideDue =
      now + ticks / 2 + lf_ticksAtSpeed(gf_distanceNm(lf_place(mid), right), profile.standSpeedKt);
  aircraft.savedPos = lf_standPosition(aircraft, right, asideDue);
  aircraft.stream.push_back(lf_standPosition(aircraft, left, asideDue));
  gf_setLights(aircraft.objectId, kStandLeavingLights);
  lf_setPhase(aircraft, AcPhase::PushingBack);
  aircraft.pushbackSteps = 2;
}

void drive2Stand(LiveAc& aircraft, const StandPlace& stand) {
  std::deque<StreamPos>& stream = aircraft.stream;
  if (stream.empty()) {
    gf_logWarning(fmt::format("{} empty sz?", "drive2Stand"));
    return;
  }
  const double speedKt = aircraft.profile.standSpeedKt;
  StreamPos& last = stream.back();
  const std::uint32_t ticks = std::max<std::uint32_t>(
      lf_roundTicks(gf_distanceNm(lf_place(last), {stand.lat, stand.lon}) * kTicksPerHour / speedKt), 100);
  StreamPos onStand;
  onStand.lat = stand.lat;
  onStand.lon = stand.lon;
  onStand.alt = aircraft.altitude;
  onStand.gs = speedKt;
  onStand.tas = speedKt;
  onStand.track = lf_degrees(stand.heading);
  onStand.dueTick = stream.front().dueTick + ticks;
  onStand.stationary = lf_samePlace(last, onStand) ? 1 : 0;
  onStand.headingFromFeed = stream.front().headingFromFeed;
  onStand.roll = aircraft.bank;
  last.gs = speedKt;
  StreamPos atRest = onStand;
  atRest.gs = 0.0;
  atRest.tas = 0.0;
  atRest.stationary = 1;
  atRest.dueTick = stream.front().dueTick + 50 + ticks;
  stream.push_back(onStand);
  stream.push_back(atRest);
  aircraft.targetHeading = stand.heading;
  if (aircraft.extendCount >= 1) {
    aircraft.extendCount = 0;
    gf_resetDueWindows(aircraft);
  }
}

}  // namespace qor
