// Test utility: scripted feeds through the real intake and tick, a small ground model, and the motion's properties.
#include "trajectory_checker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/geo.h"
#include "apf/stands.h"
#include "foundation/params.h"
#include "foundation/timeutil.h"
#include "shell/run_state.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/livery_cache.h"
#include "traffic/engine/movement_ground.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/sim_object_events.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/traffic_datagram.h"
#include "traffic/links/udp_reader.h"
#include "engine_rig.h"
#include "support/test_support.h"

namespace qor::test {

namespace {

// At 100 ticks a second an hour has 360000 ticks, so a speed in knots divided by this and
// multiplied by 1852 is metres per tick: 250 kt gives about 1.286 m.
constexpr double kTicksPerHour = 360000.0;
constexpr double kMoveFactor = 1.5;
constexpr double kMaxHeadingStepDeg = 2.0;
constexpr double kTouchdownBandFt = 1.0;
constexpr double kOnGroundAltitudeTolFt = 0.01;
constexpr double kEndPointTolM = 0.01;
// Segments with fewer ticks than this between set-up and due tick are not held to the flown end
// point check; their curve geometry still is.
constexpr std::uint32_t kShortestTimedSegment = 25;
// The take-off countdown starts at the rotation ticks less one and runs on below zero; the gear is
// expected up when it reaches this value.
constexpr std::int32_t kGearUpCountdown = -300;
constexpr double kNumericSlack = 1e-9;

// The ground model's timing and rule.
constexpr std::uint32_t kCreatedReportTicks = 60;
constexpr std::uint32_t kInRangeEveryTicks = 20;
constexpr double kInRangeMaxAglFt = 2500.0;
// Added to ground plus CG height when the ground model decides on contact: with ground at 364 ft
// and a CG height of 10 ft, altitudes up to 375 ft count as on the ground.
constexpr double kOnGroundMarginFt = 1.0;
constexpr std::uint32_t kFirstObjectId = 100;
constexpr std::string_view kLiveryTitle = "Trajectory Checker Livery";

// Feed file layout: "<offset seconds>,<datagram>"; the datagram's type field.
constexpr std::size_t kTypeField = 10;
constexpr std::size_t kLatField = 2;
constexpr std::size_t kLonField = 3;

// About a centimetre on the ground in latitude. It is used for longitude too, where the same angle
// covers less distance away from the equator.
constexpr double kLatTolDeg = 1e-7;
constexpr double kAltTolFt = 0.01;
constexpr double kAngleTolDeg = 0.01;
constexpr std::size_t kMaxReportedDifferences = 20;
constexpr std::string_view kCsvHeader = "tick,lat,lon,alt,heading,pitch,bank,phase,flare_stage";

double lf_metres(const LatLon& a, const LatLon& b) { return gf_distanceNm(a, b) * 1852.0; }
LatLon lf_place(const AiPositionRecord& p) { return {p.latitude, p.longitude}; }
// Signed difference taken the short way round, between -180 and 180: from 359 to 1 degree is +2,
// not -358.
double lf_angleDiffDeg(double a, double b) { return std::remainder(a - b, 360.0); }

void lf_add(std::vector<Violation>& out, Property property, std::uint32_t tick, std::string what) {
  out.push_back(Violation{property, tick, std::move(what)});
}

// Consecutive samples one tick apart.
template <typename F>
void lf_forEachStep(const AircraftTrack& track, F&& f) {
  // Starts at the second sample. Pairs with a gap in their ticks are skipped, since a move over
  // several ticks cannot be held to a limit for one.
  for (std::size_t i = 1; i < track.samples.size(); ++i) {
    if (track.samples[i].tick == track.samples[i - 1].tick + 1) f(track.samples[i - 1], track.samples[i]);
  }
}

// The binary search relies on samples in ascending tick order, which holds because the recorder
// appends them as the run advances. Returns null when the aircraft has no sample at that exact
// tick.
const TrajectorySample* lf_sampleAt(const AircraftTrack& track, std::uint32_t tick) {
  const auto found = std::lower_bound(track.samples.begin(), track.samples.end(), tick,
                                      [](const TrajectorySample& s, std::uint32_t t) { return s.tick < t; });
  return found != track.samples.end() && found->tick == tick ? &*found : nullptr;
}

// The altitude a tick of the climb-out may add, as a share of the step, by the countdown it ran with.
double lf_climbShare(std::int64_t countdown) {
  // While the countdown has not gone below zero the aircraft is still rotating on the runway, so
  // no height may be gained. After that the share grows in bands of about a hundred ticks up to
  // the full step.
  if (countdown >= 0) return 0.0;
  if (countdown >= -99) return 0.1;
  if (countdown >= -199) return 0.2;
  if (countdown >= -299) return 0.5;
  return 1.0;
}

// Checks one take-off from its first sample on. The sample before it must exist and be one tick
// earlier, because it supplies the pitch the rotation starts from; gf_checkRotation makes sure of
// that. Pitch jumps and altitude errors are each reported once per take-off, so one wrong tick
// does not flood the list.
void lf_checkOneTakeOff(const AircraftTrack& track, std::size_t first, std::vector<Violation>& out) {
  const TrackProfile& p = track.profile;
  const std::vector<TrajectorySample>& s = track.samples;
  // At least one tick, so that a profile without rotation ticks does not divide by zero below.
  const std::int64_t n = std::max<std::int64_t>(p.rotationTicks, 1);
  const double rotationStep = (p.rotationPitchRad - s[first - 1].position.pitch) / static_cast<double>(n);
  const double climbStep =
      (p.climbPitchRad - p.rotationPitchRad) / static_cast<double>(std::max<std::uint32_t>(p.climbPitchTicks, 1));
  // The larger of the two pitch steps bounds each tick, so the loop need not know whether the
  // rotation or the later pitch-up is running.
  const double largestStep = std::max(std::abs(rotationStep), std::abs(climbStep)) + kNumericSlack;
  const std::uint32_t start = s[first].tick;
  bool pitchJumpSeen = false;
  bool altitudeSeen = false;
  for (std::size_t i = first; i < s.size() && s[i].phase == AcPhase::TakeOff; ++i) {
    // After a gap neither a step nor a rise per tick can be judged, so the sample loop stops here;
    // the gear check below still runs.
    if (s[i].tick != s[i - 1].tick + 1) break;
    const std::int64_t j = s[i].tick - start;
    // With 300 rotation ticks the countdown is 299 at the first take-off sample, 0 at the 300th
    // and -1 at the next, where the climb begins.
    const std::int64_t countdown = n - 1 - j;
    const double pitch = s[i].position.pitch;
    if (!pitchJumpSeen && std::abs(pitch - s[i - 1].position.pitch) > largestStep) {
      pitchJumpSeen = true;
      lf_add(out, Property::Rotation, s[i].tick,
             fmt::format("pitch moved {:.5f} deg in one tick", (pitch - s[i - 1].position.pitch) * g_rad2deg));
    }
    // Two ticks before the rotation count is used up the pitch must be within one rotation step of
    // its target. With a single rotation tick this index is -1 and the test does not apply.
    if (j == n - 2 && std::abs(pitch - p.rotationPitchRad) > std::abs(rotationStep) + kNumericSlack) {
      lf_add(out, Property::Rotation, s[i].tick,
             fmt::format("pitch {:.4f} deg at the end of the rotation, rotation pitch {:.4f} deg", pitch * g_rad2deg,
                         p.rotationPitchRad * g_rad2deg));
    }
    // The pitch-up is counted from the rotation's end index: 300 rotation and 200 climb pitch
    // ticks put this test at index 498.
    if (j == n - 2 + static_cast<std::int64_t>(p.climbPitchTicks) &&
        std::abs(pitch - p.climbPitchRad) > largestStep) {
      lf_add(out, Property::Rotation, s[i].tick,
             fmt::format("pitch {:.4f} deg at the end of the pitch-up, climb pitch {:.4f} deg", pitch * g_rad2deg,
                         p.climbPitchRad * g_rad2deg));
    }
    const double rise = s[i].position.altitude - s[i - 1].position.altitude;
    // The step comes from the same sample as the rise. At countdown -150 the share is 0.2, so a
    // step of 0.2 ft allows a rise of 0.04 ft.
    const double expected = lf_climbShare(countdown) * s[i].altStepFt;
    if (!altitudeSeen && std::abs(rise - expected) > 1e-6) {
      altitudeSeen = true;
      lf_add(out, Property::Rotation, s[i].tick,
             fmt::format("altitude rose {:.6f} ft at countdown {}, expected {:.6f} ft", rise, countdown, expected));
    }
  }
  // Solves the countdown for the tick at which it is -300: a take-off starting at tick 1000 with
  // 300 rotation ticks gives 1000 + 299 + 300 = 1599.
  const std::uint32_t gearTick = start + static_cast<std::uint32_t>(n - 1 - kGearUpCountdown);
  // A track that ends before the gear is due proves nothing about it, so its absence is no
  // violation.
  if (s.back().tick < gearTick) return;
  // Takes the first gear-up command from the start of this take-off on, so one sent too early is
  // reported as well as one sent late. Events of earlier flight phases are passed over.
  const auto gearUp = std::find_if(track.events.begin(), track.events.end(), [start](const SentEventAt& e) {
    return e.tick >= start && e.event == ClientEventId::GEAR_SET && e.data == 0;
  });
  if (gearUp == track.events.end() || gearUp->tick != gearTick) {
    lf_add(out, Property::Rotation, gearTick,
           gearUp == track.events.end() ? std::string("no gear up after the rotation")
                                        : fmt::format("gear up at tick {}, expected at countdown -300", gearUp->tick));
  }
}

}  // namespace

std::string_view gf_propertyName(Property property) {
  switch (property) {
    case Property::MoveBound: return "move bound";
    case Property::HeadingBreak: return "heading break";
    case Property::Touchdown: return "touchdown";
    case Property::Rotation: return "rotation";
    case Property::CurveEnd: return "curve end";
  }
  return "?";
}

std::vector<Violation> gf_checkMoveBound(const AircraftTrack& track) {
  std::vector<Violation> out;
  lf_forEachStep(track, [&](const TrajectorySample& before, const TrajectorySample& now) {
    const double movedM = lf_metres(lf_place(before.position), lf_place(now.position));
    // The higher of two allowances: 1.5 times the segment speed, or the curve's fastest speed
    // without a factor. At 200 kt on a straight segment the limit is 300 / 360000 * 1852, about
    // 1.543 m a tick.
    const double limitM =
        std::max(kMoveFactor * now.segmentSpeedKt, now.curveSpeedKt) / kTicksPerHour * 1852.0;
    if (movedM > limitM + 1e-9) {
      lf_add(out, Property::MoveBound, now.tick,
             fmt::format("moved {:.4f} m, at most {:.4f} m at {:.1f} kt (curve {:.1f} kt)", movedM, limitM,
                         now.segmentSpeedKt, now.curveSpeedKt));
    }
  });
  return out;
}

std::vector<Violation> gf_checkHeadingBreak(const AircraftTrack& track) {
  std::vector<Violation> out;
  lf_forEachStep(track, [&](const TrajectorySample& before, const TrajectorySample& now) {
    // Headings are stored in radians and compared in degrees, the short way round, so passing
    // through north is not taken for a large turn.
    const double turnDeg = lf_angleDiffDeg(now.position.heading * g_rad2deg, before.position.heading * g_rad2deg);
    if (std::abs(turnDeg) > kMaxHeadingStepDeg + kNumericSlack) {
      lf_add(out, Property::HeadingBreak, now.tick, fmt::format("heading changed {:.3f} deg in one tick", turnDeg));
    }
  });
  return out;
}

// Finds each change from air to ground between consecutive ticks and checks two things: the
// altitude at which contact was reported, and that the aircraft then rests at ground plus CG
// height until it leaves the ground again.
std::vector<Violation> gf_checkTouchdown(const AircraftTrack& track, double groundFt) {
  std::vector<Violation> out;
  const double restingFt = groundFt + track.profile.staticCgFt;
  const std::vector<TrajectorySample>& s = track.samples;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (!s[i].onGround || s[i - 1].onGround || s[i].tick != s[i - 1].tick + 1) continue;
    // The contact report delivered in a tick was worked out by the ground model from the position
    // written the tick before, so the earlier sample holds the altitude to judge.
    const double reportedAt = s[i - 1].position.altitude;
    if (std::abs(reportedAt - restingFt) > kTouchdownBandFt + kNumericSlack) {
      lf_add(out, Property::Touchdown, s[i].tick,
             fmt::format("ground contact reported at {:.3f} ft, ground + CG is {:.3f} ft", reportedAt, restingFt));
    }
    // The first sample on the ground already has to be at the resting height, within a much
    // tighter tolerance than the contact itself. One report per touchdown is enough, hence the
    // break.
    for (std::size_t j = i; j < s.size() && s[j].onGround; ++j) {
      if (std::abs(s[j].position.altitude - restingFt) > kOnGroundAltitudeTolFt) {
        lf_add(out, Property::Touchdown, s[j].tick,
               fmt::format("altitude {:.3f} ft on the ground, ground + CG is {:.3f} ft", s[j].position.altitude,
                           restingFt));
        break;
      }
    }
  }
  return out;
}

std::vector<Violation> gf_checkRotation(const AircraftTrack& track) {
  std::vector<Violation> out;
  const std::vector<TrajectorySample>& s = track.samples;
  for (std::size_t i = 1; i < s.size(); ++i) {
    // The sample before must be in another phase and one tick earlier. A track that begins in the
    // take-off phase is therefore not checked, as its starting pitch is unknown.
    if (s[i].phase == AcPhase::TakeOff && s[i - 1].phase != AcPhase::TakeOff && s[i].tick == s[i - 1].tick + 1) {
      lf_checkOneTakeOff(track, i, out);
    }
  }
  return out;
}

// Tests each segment twice: whether its curve, evaluated at its end, meets the target, and whether
// the position actually written just before the due tick does. The first can fail while the second
// is skipped, and the other way round.
std::vector<Violation> gf_checkCurveEnds(const AircraftTrack& track) {
  std::vector<Violation> out;
  for (const TrajectorySegment& seg : track.segments) {
    if (seg.curveEnd) {
      // SegmentFollower stores a NaN latitude when the curve gave no point, to tell that case from
      // a segment flown without a curve, which has no curveEnd at all.
      const bool failed = std::isnan(seg.curveEnd->lat);
      if (failed || lf_metres(*seg.curveEnd, seg.target) > kEndPointTolM) {
        lf_add(out, Property::CurveEnd, seg.setupTick,
               failed ? std::string("no curve point at t = 1")
                      : fmt::format("curve point at t = 1 lies {:.4f} m from the end point",
                                    lf_metres(*seg.curveEnd, seg.target)));
      }
    }
    // The flown position is compared only for a segment that ran exactly to its due tick with an
    // unchanged target. Segments still open, ended early or late, stationary or too short are left
    // out.
    if (!seg.endTick || *seg.endTick != seg.dueTick || seg.retargeted || seg.stationary ||
        seg.dueTick < seg.setupTick + kShortestTimedSegment) {
      continue;
    }
    // At the due tick the next segment is already set up, so the last step towards this target is
    // the tick before: due at 200, the sample at 199 is compared.
    const TrajectorySample* last = lf_sampleAt(track, seg.dueTick - 1);
    if (last == nullptr) continue;
    // Pushed back, the aircraft turns on the spot: its position is not stepped.
    bool stepped = true;
    // Walks the segment's ticks up to the due tick. A single missing sample or one pushed-back
    // tick takes the segment out of the check.
    for (std::uint32_t t = seg.setupTick; t < seg.dueTick && stepped; ++t) {
      const TrajectorySample* at = lf_sampleAt(track, t);
      stepped = at != nullptr && at->phase != AcPhase::PushedBack;
    }
    if (!stepped) continue;
    const double offM = lf_metres(lf_place(last->position), seg.target);
    if (offM > kEndPointTolM) {
      lf_add(out, Property::CurveEnd, last->tick,
             fmt::format("{:.4f} m from the target due at tick {} (set up at {})", offM, seg.dueTick, seg.setupTick));
    }
  }
  return out;
}

std::vector<Violation> gf_checkTrajectory(const Trajectory& trajectory) {
  std::vector<Violation> all;
  for (const AircraftTrack& track : trajectory.tracks) {
    // Violations are gathered aircraft by aircraft and, within one aircraft, property by property;
    // the result is not in tick order overall.
    for (auto&& found : {gf_checkMoveBound(track), gf_checkHeadingBreak(track),
                         gf_checkTouchdown(track, trajectory.groundFt), gf_checkRotation(track),
                         gf_checkCurveEnds(track)}) {
      all.insert(all.end(), found.begin(), found.end());
    }
  }
  return all;
}

std::string gf_violationsText(const std::vector<Violation>& violations) {
  std::string text;
  // Counted per property over all aircraft together, so the cap applies to the whole text and not
  // to one track.
  std::map<Property, std::size_t> shown;
  for (const Violation& v : violations) {
    // A fault usually repeats tick after tick: its first few tell the story.
    if (++shown[v.property] <= kMaxReportedDifferences) {
      text += fmt::format("{} at tick {}: {}\n", gf_propertyName(v.property), v.tick, v.what);
    }
  }
  // Tells how many were held back: 25 heading breaks print 20 lines and then "heading break: 5
  // more".
  for (const auto& [property, count] : shown) {
    if (count > kMaxReportedDifferences) {
      text += fmt::format("{}: {} more\n", gf_propertyName(property), count - kMaxReportedDifferences);
    }
  }
  return text;
}

// ---------------------------------------------------------------- the scripted run

namespace {

struct ScriptedRow {
  std::uint32_t arrivalTick = 0;
  FeedRecord record;
};

// Empty fields are kept, because readers address fields by number: "a,,b" gives three parts, and
// an empty text gives one empty part.
std::vector<std::string> lf_split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(separator, from);
    parts.emplace_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

std::string lf_join(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : ",") + parts[i];
  return text;
}

// Each datagram read by the link's own reader as it would arrive at its tick.
std::vector<ScriptedRow> lf_readScript(const StreamRun& run) {
  // Throws instead of returning no rows, since a run without rows would yield no tracks and hence
  // no violations.
  if (!std::filesystem::exists(run.feed)) throw std::runtime_error("trajectory checker: no " + run.feed.string());
  std::vector<std::pair<std::uint32_t, std::string>> lines;
  for (const FeedLine& line : parseFeedRows(readFile(run.feed))) {
    std::vector<std::string> fields = lf_split(line.datagram, ',');
    // The run's model replaces the type in the row before the reader sees it, so one feed can be
    // flown with several types. Rows too short to have that field pass unchanged.
    if (!run.model.empty() && fields.size() > kTypeField) fields[kTypeField] = run.model;
    // Rounded to the nearest tick: an offset of 12.34 s becomes tick 1234, even if the product
    // comes out slightly below it.
    lines.emplace_back(static_cast<std::uint32_t>(std::llround(line.offsetS * 100.0)), lf_join(fields));
  }
  DatagramContext context;
  context.rangeNm = g_rangeNm.load();
  context.airborneOnly = run.settings.airborneOnly;
  // With a park airport, its position is the centre and its elevation the reference. Without one,
  // the first row's own position becomes the centre and no reference elevation is set here.
  if (const auto& park = run.settings.parkAirport) {
    context.centre = park->position;
    context.park = ParkSnapshot{park->position, park->elevationFt};
    context.referenceElevationFt = park->elevationFt;
  } else if (!lines.empty()) {
    const std::vector<std::string> first = lf_split(lines.front().second, ',');
    if (first.size() > kLonField) context.centre = {std::stod(first[kLatField]), std::stod(first[kLonField])};
  }
  std::vector<ScriptedRow> rows;
  std::vector<std::string_view> fields;
  for (const auto& [tick, datagram] : lines) {
    gf_splitDatagram(datagram, fields);
    context.tick = tick;
    DatagramReading reading = gf_readTrafficDatagram(fields, datagram, context);
    // Rows the reader rejects or sets aside are dropped without a message; the script holds just
    // what the link would have queued.
    if (reading.outcome == DatagramOutcome::Queued) rows.push_back(ScriptedRow{tick, std::move(reading.record)});
  }
  // gf_runStream feeds the rows with a single forward pass and takes the last one as the latest
  // arrival, so they must be in tick order. The stable sort keeps rows of the same tick in file
  // order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ScriptedRow& a, const ScriptedRow& b) { return a.arrivalTick < b.arrivalTick; });
  return rows;
}

// The settings of a run, and the previous ones back afterwards.
class SettingsScope {
 public:
  // The member initialisers save the current values before the body overwrites them. A setting
  // added to the body needs a saved member here and a line in the destructor, or it leaks into
  // later tests.
  explicit SettingsScope(const StreamRun& run)
      : airborneOnly_(AIRBORNE_ONLY.value()),
        straight_(STRAIGHT_PBS_ONLY.value()),
        random_(RANDOM.value()),
        collisionGround_(COLLISION_USER_GND.value()),
        collisionAir_(COLLISION_USER_AIR.value()),
        maxHolding_(MAX_HOLDING_MINUTES.value()),
        holdingThreshold_(HOLDING_THRESHOLD_METERS.value()),
        qnh_(g_qnh.load()),
        simDown_(g_simConnectDown.load()),
        park_(g_parkAirport),
        userState_(gf_userState()),
        userAircraft_(gf_userAircraft()) {
    const CheckerSettings& s = run.settings;
    AIRBORNE_ONLY.setValue(s.airborneOnly);
    STRAIGHT_PBS_ONLY.setValue(s.straightPushbacksOnly);
    RANDOM.setValue(false);
    // The user is far away or unknown: nothing of the user's may remove or skip positions.
    COLLISION_USER_GND.setValue(false);
    COLLISION_USER_AIR.setValue(false);
    MAX_HOLDING_MINUTES.setValue(s.maxHoldingMinutes);
    HOLDING_THRESHOLD_METERS.setValue(s.holdingThresholdMeters);
    g_qnh.store(s.qnh);
    // No link: the ground model answers, and requests that would need the link are not made.
    g_simConnectDown.store(true);
    // Cleared first, so a run without a park airport does not inherit the one of an earlier test.
    g_parkAirport = SupportedAirport{};
    if (s.parkAirport) {
      g_parkAirport.icao = IcaoCode(s.parkAirport->icao);
      g_parkAirport.latitude = s.parkAirport->position.lat;
      g_parkAirport.longitude = s.parkAirport->position.lon;
      g_parkAirport.altitude = static_cast<float>(s.parkAirport->elevationFt);
    }
    UserAircraftState user;
    if (s.user) {
      user.latitude = s.user->lat;
      user.longitude = s.user->lon;
    }
    gf_setUserState(user);
    gf_setUserAircraft(user);
    // Seeded per run, so that the same feed and seed draw the same random numbers and the result
    // can be compared with a stored file.
    gf_rng().seed(run.seed);
  }
  ~SettingsScope() {
    AIRBORNE_ONLY.setValue(airborneOnly_);
    STRAIGHT_PBS_ONLY.setValue(straight_);
    RANDOM.setValue(random_);
    COLLISION_USER_GND.setValue(collisionGround_);
    COLLISION_USER_AIR.setValue(collisionAir_);
    MAX_HOLDING_MINUTES.setValue(maxHolding_);
    HOLDING_THRESHOLD_METERS.setValue(holdingThreshold_);
    g_qnh.store(qnh_);
    g_simConnectDown.store(simDown_);
    g_parkAirport = park_;
    gf_setUserState(userState_);
    gf_setUserAircraft(userAircraft_);
  }
  SettingsScope(const SettingsScope&) = delete;
  SettingsScope& operator=(const SettingsScope&) = delete;

 private:
  bool airborneOnly_, straight_, random_, collisionGround_, collisionAir_;
  std::int32_t maxHolding_, holdingThreshold_, qnh_;
  bool simDown_;
  SupportedAirport park_;
  UserAircraftState userState_, userAircraft_;
};

// The simulator as far as the engine hears from it: creations answered 60 ticks after they leave the pump,
// the static attitude a tick later, removals the next tick, an in-range report every 20 ticks.
class GroundModel {
 public:
  GroundModel(double groundFt, double cgFt, double pitchRad) : groundFt_(groundFt), cgFt_(cgFt), pitchRad_(pitchRad) {}

  // Hands the engine the events due by this tick, in the order they were scheduled, and forgets
  // them. It has to run before the engine's tick, or each answer would arrive a tick late.
  void deliver(std::uint32_t tick) {
    std::erase_if(due_, [this, tick](const DueEvent& d) {
      if (d.tick > tick) return false;
      gf_pushSimObjectEvent(d.event);
      // Listed in the by-type answers from its created report on.
      const auto found = objects_.find(d.event.objectId);
      // The object may have been removed between its request and this report; the event is still
      // delivered, but there is nothing left to mark.
      if (d.event.kind == SimEventKind::LiveCreated && found != objects_.end()) found->second.announced = true;
      return true;
    });
  }

  // What SimClient would have sent and flushed during the tick.
  void afterTick(std::uint32_t tick, const std::vector<AiPositionRecord>& written) {
    std::vector<AiCreateRequest> created;
    std::vector<std::uint32_t> removed;
    {
      // The swaps empty the engine's queues under its own lock, so a request is answered once and
      // the work below needs no lock.
      std::lock_guard lock(g_simConnectMutex);
      created.swap(g_createQueue);
      removed.swap(g_removeQueue);
    }
    for (const AiCreateRequest& request : created) {
      // Ids count upwards from 100 and are not reused within a run, so the track of a removed
      // object cannot be continued by another aircraft.
      const std::uint32_t objectId = nextObjectId_++;
      objects_[objectId] = Object{request.init.Latitude, request.init.Longitude, request.init.Altitude, false};
      // A creation requested in tick 100 is reported at tick 160, with its static attitude at 161.
      later(tick + kCreatedReportTicks,
            {objectId, request.hexid, 0, SimEventKind::LiveCreated, 0.0, heightFt(request.init.Altitude)});
      later(tick + kCreatedReportTicks + 1, {objectId, 0, 0, SimEventKind::StaticAttitude, cgFt_, pitchRad_});
    }
    for (const std::uint32_t objectId : removed) {
      // Erased at once, so no further in-range report is made for it. Reports already scheduled
      // are still delivered.
      objects_.erase(objectId);
      later(tick + 1, {objectId, 0, 0, SimEventKind::Removed, 0.0, 0.0});
    }
    // Runs after the removals, so a position written for an object removed in the same tick is
    // ignored.
    for (const AiPositionRecord& r : written) {
      const auto found = objects_.find(r.objectId);
      if (found == objects_.end()) continue;
      found->second.lat = r.latitude;
      found->second.lon = r.longitude;
      found->second.alt = r.altitude;
    }
    if (tick % kInRangeEveryTicks != 0) return;
    for (const auto& [objectId, o] : objects_) {
      // Measured at the object's reference altitude, CG height included, and held at zero when the
      // object is below the ground.
      const double agl = heightFt(o.alt);
      if (!o.announced || agl > kInRangeMaxAglFt) continue;
      const std::uint32_t onGround = o.alt <= groundFt_ + cgFt_ + kOnGroundMarginFt ? 1 : 0;
      later(tick + 1, {objectId, onGround, 0, SimEventKind::InRange, groundFt_, agl});
    }
  }

 private:
  struct Object {
    double lat, lon, alt;
    bool announced;
  };
  struct DueEvent {
    std::uint32_t tick;
    SimObjectEvent event;
  };
  void later(std::uint32_t tick, const SimObjectEvent& event) { due_.push_back(DueEvent{tick, event}); }
  double heightFt(double altFt) const { return std::max(0.0, altFt - groundFt_); }

  double groundFt_, cgFt_, pitchRad_;
  std::uint32_t nextObjectId_ = kFirstObjectId;
  std::map<std::uint32_t, Object> objects_;
  std::vector<DueEvent> due_;
};

// A quadratic curve's speed changes evenly along it, so its fastest point is one of its ends: twice the leg from
// the origin to the control point, or from there to the end point, per unit of the parameter.
double lf_curveSpeedKt(const GroundCurve& c, double tStep) {
  // A NaN control point stands for a segment without a curve. The negated comparison also turns
  // away a NaN step, which "tStep <= 0.0" would let through.
  if (std::isnan(c.controlEastM) || !(tStep > 0.0)) return 0.0;
  const double legInM = std::hypot(c.controlEastM, c.controlNorthM);
  const double legOutM = std::hypot(c.endEastM - c.controlEastM, c.endNorthM - c.controlNorthM);
  // The division by the parameter span scales the curve to the part between its start and end.
  // Legs of 50 m and 30 m over a span of 1 give 100 m per unit; a step of 0.01 is then 1 m a tick,
  // about 194 kt.
  const double perUnitM = 2.0 * std::max(legInM, legOutM) / (c.endT - c.startT);
  return perUnitM * tStep / 1852.0 * kTicksPerHour;
}

// Follows the engine's records into tracks: samples, segments by set-up, client events.
class Recorder {
 public:
  explicit Recorder(Trajectory& trajectory) : trajectory_(trajectory) {}

  void beforeTick(std::uint32_t tick) { follower_.beforeTick(tick); }

  void afterTick(std::uint32_t tick, const std::vector<AiPositionRecord>& written) {
    std::vector<ClientEventRequest> events;
    {
      std::lock_guard lock(g_simConnectMutex);
      events.swap(g_clientEventQueue);
    }
    for (const ClientEventRequest& e : events) track(e.objectId).events.push_back(SentEventAt{tick, e.event, e.data});
    for (const AiPositionRecord& r : written) sample(tick, r);
  }

 private:
  // The reference is good until the next new track, as growing the vector may move its elements.
  // For the same reason the index holds positions in the vector instead of pointers.
  AircraftTrack& track(std::uint32_t objectId) {
    const auto found = index_.find(objectId);
    if (found != index_.end()) return trajectory_.tracks[found->second];
    index_[objectId] = trajectory_.tracks.size();
    AircraftTrack& t = trajectory_.tracks.emplace_back();
    t.objectId = objectId;
    return t;
  }

  void sample(std::uint32_t tick, const AiPositionRecord& r) {
    AircraftTrack& t = track(r.objectId);
    TrajectorySample s;
    s.tick = tick;
    s.position = r;
    // Looked up after the engine's tick, when an aircraft whose last position was just written may
    // already be gone.
    const LiveAc* a = gf_findLiveAcByObjectId(r.objectId);
    if (a == nullptr || a->stream.empty()) {
      // Erased at the end of this tick: it keeps what it was.
      if (!t.samples.empty()) {
        const TrajectorySample& last = t.samples.back();
        s.phase = last.phase;
        s.flareStage = last.flareStage;
        s.onGround = last.onGround;
        s.altStepFt = last.altStepFt;
        s.segmentSpeedKt = last.segmentSpeedKt;
      }
      t.samples.push_back(s);
      return;
    }
    t.hexid = a->profile.hexid;
    follower_.follow(tick, *a, t, s);
  }

  Trajectory& trajectory_;
  std::map<std::uint32_t, std::size_t> index_;
  SegmentFollower follower_;
};

// Places a ground spawn without a stand on the run's stand, as the stand choice at spawn does.
class StandPlacer {
 public:
  explicit StandPlacer(const std::optional<StandAtStart>& stand) : saved_(std::move(g_stands)) {
    g_stands.clear();
    if (!stand) return;
    Stand s("A1", {}, stand->position.lat, stand->position.lon, stand->headingDeg * g_deg2rad, stand->radiusM, 0, 0,
            0);
    // Must not be 0, because afterTick reads a stand id of 0 as "no stand yet".
    s.sid = 1;
    g_stands.push_back(std::move(s));
  }
  ~StandPlacer() { g_stands = std::move(saved_); }
  StandPlacer(const StandPlacer&) = delete;
  StandPlacer& operator=(const StandPlacer&) = delete;

  void afterTick() {
    if (g_stands.empty()) return;
    const Stand& stand = g_stands.front();
    for (LiveAc& a : g_liveAcs) {
      // The insert stands last in the chain, so an aircraft is marked as placed only once it meets
      // the other conditions, and is then not placed a second time.
      if (a.status != AcStatus::Adding2Sim || a.standId != 0 || a.phase == AcPhase::Parked || a.stream.empty() ||
          a.stream.front().airborne != 0 || !placed_.insert(a.profile.hexid).second) {
        continue;
      }
      a.standLat = stand.latitude;
      a.standLon = stand.longitude;
      a.standHeading = stand.heading;
      a.standId = stand.sid;
      a.standCargo = stand.cargo;
      a.previousPhase = a.phase;
      a.phase = AcPhase::Parked;
      a.parkedAt = static_cast<std::int64_t>(gf_systemNow()) * 10000000;
      a.standDriftLast = 0.0;
      a.standMoveCount = 0;
      // Dropping the later positions keeps the aircraft from moving off towards the feed; the
      // remaining one is overwritten with the stand, at rest. The stream is known not to be empty
      // from the test above.
      a.stream.resize(1);
      StreamPos& front = a.stream.front();
      front.lat = stand.latitude;
      front.lon = stand.longitude;
      // Stand headings are in radians, stream tracks in degrees.
      front.track = stand.heading * g_rad2deg;
      front.gs = 0.0;
      front.stationary = 1;
      placeAtStand(a);
    }
  }

 private:
  std::vector<Stand> saved_;
  std::set<std::uint32_t> placed_;
};

std::vector<AiPositionRecord> lf_writtenThisTick() {
  // Returns a copy made under the lock, so the recorder and the ground model can read it after the
  // lock is released.
  std::lock_guard lock(g_simConnectMutex);
  return *g_positionBuffers.send;
}

}  // namespace

// Notes each active aircraft's front position before the engine's tick, which may remove it. If
// the front is already due, this tick sets up the next segment, and follow needs the old front to
// know where and how fast that segment starts.
void SegmentFollower::beforeTick(std::uint32_t tick) {
  watched_.clear();
  for (const LiveAc& a : g_liveAcs) {
    if (a.status != AcStatus::Active || a.objectId == 0 || a.stream.empty()) continue;
    watched_[a.objectId] = Watch{tick >= a.stream.front().dueTick, a.stream.front()};
  }
}

// The pointer leads into the map that the next beforeTick clears, so it must not be kept beyond
// the current tick. Null means the aircraft was not watched or had not reached its front position.
const StreamPos* SegmentFollower::reachedFront(std::uint32_t objectId) const {
  const auto watched = watched_.find(objectId);
  return watched != watched_.end() && watched->second.setup ? &watched->second.front : nullptr;
}

void SegmentFollower::follow(std::uint32_t tick, const LiveAc& a, AircraftTrack& t, TrajectorySample& s) {
  t.profile = TrackProfile{a.profile.standSpeedKt,   a.profile.staticCgFt,    a.profile.rotationPitch,
                           a.profile.climbPitch,     a.profile.rotationTicks, a.profile.climbPitchTicks};
  s.phase = a.phase;
  s.flareStage = a.flareStage;
  s.onGround = a.onGround != 0;
  s.altStepFt = a.altStep;
  const StreamPos& front = a.stream.front();
  Follow& f = follow_[a.objectId];
  const auto watched = watched_.find(a.objectId);
  // The front was reached, so this tick starts a segment. The previous one is closed first, while
  // it is still the last in the list.
  if (watched != watched_.end() && watched->second.setup) {
    if (f.open && !t.segments.empty()) t.segments.back().endTick = tick;
    f.fromGs = watched->second.front.gs;
    f.curveKt = lf_curveSpeedKt(a.curve, a.curveTStep);
    f.open = true;
    TrajectorySegment seg;
    seg.setupTick = tick;
    seg.target = {front.lat, front.lon};
    seg.dueTick = front.dueTick;
    seg.stationary = front.stationary != 0;
    // The curve's end is computed at set-up, from the curve as the engine built it;
    // gf_checkCurveEnds later compares it with the target.
    if (!std::isnan(a.curve.controlEastM)) {
      LatLon end;
      double headingRad = 0.0;
      seg.curveEnd = gf_curvePoint(a.curve, end, headingRad, 1.0)
                         ? end
                         : LatLon{std::numeric_limits<double>::quiet_NaN(), 0.0};
    }
    t.segments.push_back(seg);
  } else if (f.open && !t.segments.empty()) {
    // A front that changes place or due tick in mid-segment means the engine chose a new target.
    // The mark stays for the rest of the segment and exempts it from the flown end point check.
    TrajectorySegment& seg = t.segments.back();
    if (seg.target != LatLon{front.lat, front.lon} || seg.dueTick != front.dueTick) seg.retargeted = true;
  } else {
    f.fromGs = front.gs;
  }
  // The higher speed of the segment's two ends, so a slowdown from 160 to 140 kt is held to 160
  // throughout.
  s.segmentSpeedKt = std::max(f.fromGs, front.gs);
  if (!std::isnan(a.curve.controlEastM)) s.curveSpeedKt = f.curveKt;
  // On the ground the profile's standSpeedKt is the lowest allowance, since feed speeds there may
  // be near zero while the aircraft still has to move.
  if (s.onGround) s.segmentSpeedKt = std::max(s.segmentSpeedKt, a.profile.standSpeedKt);
  t.samples.push_back(s);
}

// Plays a feed through the engine and returns what each aircraft did. The settings scope is
// created first and so destroyed last, after the stands have been put back. The run works on the
// engine's global state and carries on from its current tick and live aircraft, so a test wanting
// a clean start must reset them first.
Trajectory gf_runStream(const StreamRun& run) {
  const SettingsScope settings(run);
  const std::vector<ScriptedRow> rows = lf_readScript(run);
  for (const ScriptedRow& row : rows) g_liveryByHexid[row.record.hexid] = kLiveryTitle;
  Trajectory trajectory;
  trajectory.groundFt = run.groundFt;
  GroundModel ground(run.groundFt, run.staticCgFt, run.staticPitchRad);
  Recorder recorder(trajectory);
  StandPlacer stands(run.stand);
  const std::uint32_t lastArrival = rows.empty() ? 0 : rows.back().arrivalTick;
  const std::uint32_t endTick = lastArrival + run.ticksAfterFeed;
  std::size_t next = 0;
  // The loop does not advance the tick itself; it reads the counter again each round and depends
  // on gf_handleAddingStack to move it on. The end tick counts on the same scale as the arrivals,
  // with the last arrival at 12000 and 6000 ticks more ending the run at 18000.
  for (std::uint32_t tick = g_engineTick.load(); tick <= endTick; tick = g_engineTick.load()) {
    {
      std::lock_guard lock(g_trafficRunningMutex);
      // Queues the rows that have arrived by this tick under the intake lock. If the run starts at
      // a later tick, earlier rows go in together in the first round.
      for (; next < rows.size() && rows[next].arrivalTick <= tick; ++next) g_feedQueue.push_back(rows[next].record);
    }
    // The order within a round matters: answers are delivered and the front positions noted before
    // the engine runs; the recorder then samples the engine's own result, and the stand is applied
    // last, so that it first shows in the next round.
    ground.deliver(tick);
    recorder.beforeTick(tick);
    gf_handleAddingStack();
    const std::vector<AiPositionRecord> written = lf_writtenThisTick();
    recorder.afterTick(tick, written);
    ground.afterTick(tick, written);
    stands.afterTick();
    trajectory.lastTick = tick;
    bool feedLeft = next < rows.size();
    {
      std::lock_guard lock(g_trafficRunningMutex);
      feedLeft = feedLeft || !g_feedQueue.empty();
    }
    // Ends early once no row is left, the intake queue is drained and no aircraft is live; further
    // ticks would add nothing to the tracks.
    if (!feedLeft && g_liveAcs.empty()) break;
  }
  return trajectory;
}

// ---------------------------------------------------------------- CSV and golden files

std::string gf_trajectoryCsv(const AircraftTrack& track) {
  std::string csv(kCsvHeader);
  csv += '\n';
  for (const TrajectorySample& s : track.samples) {
    // One sample in ten is written, ten rows a second. A fault lasting a few ticks may not show
    // here, while the property checks see all samples.
    if (s.tick % 10 != 0) continue;
    const AiPositionRecord& p = s.position;
    csv += fmt::format("{},{:.9f},{:.9f},{:.3f},{:.4f},{:.4f},{:.4f},{},{}\n", s.tick, p.latitude, p.longitude,
                       p.altitude, p.heading * g_rad2deg, p.pitch * g_rad2deg, p.bank * g_rad2deg,
                       gf_phaseName(s.phase), s.flareStage);
  }
  return csv;
}

namespace {

struct CsvRow {
  std::string tick, phase, flareStage;
  double lat, lon, alt, heading, pitch, bank;
};

std::vector<CsvRow> lf_parseCsv(std::string_view text, std::vector<std::string>& problems, std::string_view which) {
  std::vector<CsvRow> rows;
  std::vector<std::string> lines = lf_split(text, '\n');
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Without the exact header the columns cannot be relied on, so nothing further is read.
  if (lines.empty() || lines.front() != kCsvHeader) {
    problems.push_back(fmt::format("{}: the header is not \"{}\"", which, kCsvHeader));
    return rows;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = lf_split(lines[i], ',');
    try {
      // Thrown inside the try so that a wrong field count and an unreadable number end in the same
      // message, with the line quoted. Reading goes on, so all bad lines are listed.
      if (f.size() != 9) throw std::invalid_argument("field count");
      rows.push_back(CsvRow{f[0], f[7], f[8], std::stod(f[1]), std::stod(f[2]), std::stod(f[3]), std::stod(f[4]),
                            std::stod(f[5]), std::stod(f[6])});
    } catch (const std::exception&) {
      problems.push_back(fmt::format("{} line {}: cannot read \"{}\"", which, i + 1, lines[i]));
    }
  }
  return rows;
}

}  // namespace

std::vector<std::string> gf_compareTrajectoryCsv(std::string_view expected, std::string_view actual) {
  std::vector<std::string> out;
  const std::vector<CsvRow> want = lf_parseCsv(expected, out, "expected");
  const std::vector<CsvRow> got = lf_parseCsv(actual, out, "actual");
  // A skipped line would shift the rows after it and make them all differ, so unreadable input is
  // reported alone.
  if (!out.empty()) return out;
  // A different length is reported and the rows both have are still compared, which shows where
  // the two runs part.
  if (want.size() != got.size()) out.push_back(fmt::format("rows: expected {}, got {}", want.size(), got.size()));
  std::size_t differences = 0;
  for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
    const CsvRow& w = want[i];
    const CsvRow& g = got[i];
    struct Field {
      const char* name;
      double expected, actual, tolerance;
      bool wraps;
    };
    const Field fields[] = {{"lat", w.lat, g.lat, kLatTolDeg, false},
                            {"lon", w.lon, g.lon, kLatTolDeg, true},
                            {"alt", w.alt, g.alt, kAltTolFt, false},
                            {"heading", w.heading, g.heading, kAngleTolDeg, true},
                            {"pitch", w.pitch, g.pitch, kAngleTolDeg, false},
                            {"bank", w.bank, g.bank, kAngleTolDeg, false}};
    std::string row;
    if (w.tick != g.tick) row += fmt::format(" tick {} -> {}", w.tick, g.tick);
    if (w.phase != g.phase) row += fmt::format(" phase {} -> {}", w.phase, g.phase);
    if (w.flareStage != g.flareStage) row += fmt::format(" flare stage {} -> {}", w.flareStage, g.flareStage);
    for (const Field& f : fields) {
      // Headings of 359.998 and 0.003 differ by 0.005 degrees this way and pass the tolerance; a
      // plain subtraction would give nearly 360.
      const double diff = f.wraps ? lf_angleDiffDeg(f.actual, f.expected) : f.actual - f.expected;
      // Both files carry rounded figures: half a unit of the last printed digit is no difference.
      if (std::abs(diff) > f.tolerance + 1e-9) row += fmt::format(" {} {} -> {}", f.name, f.expected, f.actual);
    }
    if (row.empty()) continue;
    if (++differences <= kMaxReportedDifferences) out.push_back(fmt::format("row {} (tick {}):{}", i + 1, w.tick, row));
  }
  if (differences > kMaxReportedDifferences) {
    out.push_back(fmt::format("... {} more rows differ", differences - kMaxReportedDifferences));
  }
  return out;
}

// Returns the differences from the stored file, where an empty list means a match. In update mode
// it overwrites the file and returns an empty list without comparing, so such a run says nothing
// about the motion.
std::vector<std::string> gf_matchGolden(const std::filesystem::path& golden, const std::string& csv) {
  const char* update = std::getenv("TARVELON_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::filesystem::create_directories(golden.parent_path());
    writeFile(golden, csv);
    return {};
  }
  if (!std::filesystem::exists(golden)) {
    // A missing file counts as a difference, so a new test fails until its golden file has been
    // written.
    return {fmt::format("no golden file {}; TARVELON_UPDATE_GOLDEN=1 writes it", golden.string())};
  }
  return gf_compareTrajectoryCsv(readFile(golden), csv);
}

// Found from this source file's path as given at compile time, so the tests need the source tree
// in the same place when they run.
std::filesystem::path gf_trafficTestData() { return std::filesystem::path(__FILE__).parent_path() / "data"; }

}  // namespace qor::test
