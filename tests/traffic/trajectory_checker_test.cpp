// The trajectory checker: each property catches its fault on a hand-made track, the golden comparison keeps its
// tolerances, and a scripted feed runs through the intake, the tick and the ground model.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine_rig.h"
#include "foundation/geo.h"
#include "support/env_guard.h"
#include "trajectory_checker.h"

namespace qor::test {
namespace {

// The two add up to the rest altitude of 372 ft, the value that hand-made tracks and scripted runs
// both use as ground + CG.
constexpr double kGroundFt = 364.0;
constexpr double kCgFt = 8.0;
// Turns the centimetre offsets of the segment cases into latitude: 2 cm is 0.02 / 111132.95, about
// 1.8e-7 degrees.
constexpr double kMetresPerDegLat = 111132.95;

// A track moving north at a steady speed, one sample per tick from tick 1000.
AircraftTrack northbound(std::size_t ticks, double speedKt, double lat = 50.0, double lon = 8.5) {
  AircraftTrack track;
  track.objectId = 100;
  track.profile.staticCgFt = kCgFt;
  for (std::size_t i = 0; i < ticks; ++i) {
    TrajectorySample s;
    s.tick = 1000 + static_cast<std::uint32_t>(i);
    // One knot is one minute of latitude an hour, and an hour has 360000 ticks at 100 a second.
    // 250 kt therefore gives 250 / 360000 / 60, about 1.16e-5 degrees or 1.29 m a tick. The cases
    // below reuse the same expression to shift samples by a fraction of a step.
    s.position.latitude = lat + speedKt / 360000.0 / 60.0 * static_cast<double>(i);
    s.position.longitude = lon;
    s.position.altitude = 3000.0;
    s.phase = AcPhase::Flying;
    // curveSpeedKt stays 0, so the track counts as off a curve until a case sets it.
    s.segmentSpeedKt = speedKt;
    track.samples.push_back(s);
  }
  return track;
}

// Keeps order and duplicates, so comparing with an expected list also fails when a tick is
// reported twice or an extra one appears.
std::vector<std::uint32_t> ticksOf(const std::vector<Violation>& violations) {
  std::vector<std::uint32_t> ticks;
  for (const Violation& v : violations) ticks.push_back(v.tick);
  return ticks;
}

// Each case alters a fresh ten-sample track at 250 kt, whose bound off a curve is 1.5 steps, and
// lists exactly the ticks that must be reported.
TEST(TrajectoryChecker, MoveBound) {
  struct Case {
    const char* name;
    std::function<void(AircraftTrack&)> change;
    std::vector<std::uint32_t> flagged;
  };
  const Case cases[] = {
      {"at_speed", [](AircraftTrack&) {}, {}},
      {"jump_of_1_6_steps_flagged",
       [](AircraftTrack& t) {
         // Shifting every sample from the fifth on leaves the later steps at normal length. Only
         // the step into tick 1005 grows, to 1 + 0.6 = 1.6 steps, so exactly one tick is flagged.
         for (std::size_t i = 5; i < t.samples.size(); ++i) t.samples[i].position.latitude += 0.6 * 250.0 / 360000 / 60;
       },
       {1005}},
      {"a_tick_at_1_4_steps_passes",
       [](AircraftTrack& t) {
         for (std::size_t i = 5; i < t.samples.size(); ++i) t.samples[i].position.latitude += 0.4 * 250.0 / 360000 / 60;
       },
       {}},
      {"slower_segment_bounds_the_same_move",
       [](AircraftTrack& t) {
         // The move stays at 250 kt while the bound drops to 1.5 x 150 = 225 kt. Tick 1007 is
         // already flagged although the sample before it still carries 250, so the speed that
         // counts is that of the sample moved to.
         for (std::size_t i = 7; i < t.samples.size(); ++i) t.samples[i].segmentSpeedKt = 150.0;
       },
       {1007, 1008, 1009}},
      // A curve's parameter advances evenly: its fastest end may outrun 1.5 x the feed's speed, not itself.
      {"on_a_curve_up_to_its_fastest_point",
       [](AircraftTrack& t) {
         // The shifted step equals 1.6 x 250 = 400 kt, above the ordinary 375 kt but exactly the
         // curve's fastest point, so it must pass.
         for (std::size_t i = 5; i < t.samples.size(); ++i) t.samples[i].curveSpeedKt = 400.0;
         for (std::size_t i = 5; i < t.samples.size(); ++i) t.samples[i].position.latitude += 0.6 * 250.0 / 360000 / 60;
       },
       {}},
      {"on_a_curve_beyond_its_fastest_point_flagged",
       [](AircraftTrack& t) {
         // The same 400 kt step now exceeds 390. It would pass if the factor of 1.5 were applied
         // to the curve speed as well, so this case pins that factor to the segment speed.
         for (std::size_t i = 5; i < t.samples.size(); ++i) t.samples[i].curveSpeedKt = 390.0;
         for (std::size_t i = 5; i < t.samples.size(); ++i) t.samples[i].position.latitude += 0.6 * 250.0 / 360000 / 60;
       },
       {1005}},
      {"no_bound_across_a_gap",
       [](AircraftTrack& t) {
         // After the erase, index 4 holds tick 1005 and follows tick 1003. The 0.01 degree jump,
         // over a kilometre, falls on that pair; it goes unreported because only consecutive ticks
         // are compared. Erasing has to come first, or the loop would start one tick early.
         t.samples.erase(t.samples.begin() + 4);
         for (std::size_t i = 4; i < t.samples.size(); ++i) t.samples[i].position.latitude += 0.01;
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AircraftTrack track = northbound(10, 250.0);
    c.change(track);
    EXPECT_EQ(ticksOf(gf_checkMoveBound(track)), c.flagged);
  }
}

TEST(TrajectoryChecker, MoveBoundAcrossTheDateLine) {
  // 180 deg east and west are one place: the step across is as short as any other.
  AircraftTrack track = northbound(3, 20.0, 0.0, 179.99999995);
  // From 179.99999995 east to 179.99999996 west is 9e-8 degrees, about 1 cm. Subtracting the raw
  // longitudes would give nearly 360 degrees instead.
  track.samples[1].position.longitude = -179.99999996;
  track.samples[2].position.longitude = -179.99999987;
  EXPECT_TRUE(gf_checkMoveBound(track).empty());
  // Now about 1e-4 degrees, or 11 m, from the sample before: a real jump on one side of the line,
  // which shows that the wrap does not switch the bound off.
  track.samples[2].position.longitude = -179.9999;
  EXPECT_EQ(ticksOf(gf_checkMoveBound(track)), (std::vector<std::uint32_t>{1002}));
}

// The limit is inclusive, so exactly 2 degrees passes, and the difference is taken the short way
// round: 359 to 1 is 2 degrees and 1.5 to 358.5 is 3.
TEST(TrajectoryChecker, HeadingBreak) {
  struct Case {
    const char* name;
    double fromDeg;
    double toDeg;
    bool flagged;
  };
  const Case cases[] = {
      {"two_degrees", 90.0, 92.0, false},
      {"two_point_one_degrees", 90.0, 92.1, true},
      {"left_turn_of_three_degrees", 90.0, 87.0, true},
      {"across_north_two_degrees", 359.0, 1.0, false},
      {"across_north_three_degrees", 1.5, 358.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AircraftTrack track = northbound(3, 0.0);
    // The first two samples share a heading, so only the step into the third can break the limit
    // and the count is 0 or 1. Headings are stored in radians.
    track.samples[0].position.heading = c.fromDeg * g_deg2rad;
    track.samples[1].position.heading = c.fromDeg * g_deg2rad;
    track.samples[2].position.heading = c.toDeg * g_deg2rad;
    EXPECT_EQ(gf_checkHeadingBreak(track).size(), c.flagged ? 1U : 0U);
  }
}

// Sinks 0.025 ft a tick to `reportedAtFt`, then the report lands it at ground + CG.
AircraftTrack touchdown(double reportedAtFt) {
  AircraftTrack track = northbound(40, 0.0);
  for (std::size_t i = 0; i < 20; ++i) {
    // Sample 0 starts 0.475 ft above the reported altitude and sample 19 is exactly on it. That
    // last airborne sample is what the contact at tick 1020 is measured from.
    track.samples[i].position.altitude = reportedAtFt + 0.025 * static_cast<double>(19 - i);
    track.samples[i].flareStage = 4;
  }
  for (std::size_t i = 20; i < track.samples.size(); ++i) {
    track.samples[i].onGround = true;
    // The altitude snaps to rest in a single tick, however far away the report was. A bad report
    // thus shows only in the height before contact, not in the samples after it.
    track.samples[i].position.altitude = kGroundFt + kCgFt;
    track.samples[i].phase = AcPhase::Taxi;
  }
  return track;
}

// The report may be up to 1 ft off rest on either side, so 3.0 ft above and 1.5 ft below are both
// flagged at tick 1020, the first ground sample. The last case adds 0.3 ft at tick 1030: inside
// the report band, but too much once on the ground, where the altitude has to stay at rest.
TEST(TrajectoryChecker, Touchdown) {
  struct Case {
    const char* name;
    double reportedAboveRestFt;
    std::function<void(AircraftTrack&)> change;
    std::vector<std::uint32_t> flagged;
  };
  const Case cases[] = {
      {"report_within_the_band", 0.9, [](AircraftTrack&) {}, {}},
      {"report_just_below_rest", -0.9, [](AircraftTrack&) {}, {}},
      {"landed_from_above_the_band", 3.0, [](AircraftTrack&) {}, {1020}},
      {"sank_through_the_ground_first", -1.5, [](AircraftTrack&) {}, {1020}},
      {"altitude_leaves_ground_plus_cg_later", 0.5,
       [](AircraftTrack& t) { t.samples[30].position.altitude += 0.3; }, {1030}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AircraftTrack track = touchdown(kGroundFt + kCgFt + c.reportedAboveRestFt);
    c.change(track);
    EXPECT_EQ(ticksOf(gf_checkTouchdown(track, kGroundFt)), c.flagged);
  }
}

// The rotation and climb-out the way the engine flies them, from ground + CG at static pitch 0.
struct TakeOff {
  static constexpr std::uint32_t kRotationTicks = 20;
  static constexpr std::uint32_t kClimbPitchTicks = 30;
  static constexpr std::uint32_t kStart = 2000;
  static constexpr double kAltStepFt = 0.6;

  double rotationPitch = -6.0 * g_deg2rad;
  double climbPitch = -16.5 * g_deg2rad;
  // Share of the full altitude step by countdown: nothing down to 0, then 0.1 to -99, 0.2 to -199,
  // 0.5 to -299 and the whole step from -300. The first climbing tick thus adds 0.1 x 0.6 = 0.06
  // ft.
  std::function<double(std::int64_t)> share = [](std::int64_t c) {
    return c >= 0 ? 0.0 : c >= -99 ? 0.1 : c >= -199 ? 0.2 : c >= -299 ? 0.5 : 1.0;
  };
  double rotationStepFactor = 1.0;
  std::int64_t gearUpCountdown = -300;

  AircraftTrack build() const {
    AircraftTrack track;
    track.profile = TrackProfile{4.0, kCgFt, rotationPitch, climbPitch, kRotationTicks, kClimbPitchTicks};
    TrajectorySample s;
    s.tick = kStart - 1;
    s.position.altitude = kGroundFt + kCgFt;
    s.phase = AcPhase::Taxi;
    s.onGround = true;
    // One ground sample at tick 1999 gives the first take-off tick something to be compared with.
    track.samples.push_back(s);
    // By default -6 / 20 = -0.3 degrees a tick. The factor slows the rotation only; the climb step
    // below is unaffected.
    const double step = rotationStepFactor * rotationPitch / kRotationTicks;
    std::int64_t countdown = kRotationTicks;
    for (std::uint32_t i = 0; i < 450; ++i) {
      // Counting down comes before use, so tick 2000 runs at 19 and tick 2000 + i at 19 - i.
      // Rotation therefore lasts 19 ticks, countdown 0 falls on tick 2019 and -300 on tick 2319.
      // Moving the decrement to the end of the loop would shift every band and the gear event by a
      // tick.
      countdown = std::max<std::int64_t>(countdown - 1, -1000);
      s.tick = kStart + i;
      s.phase = AcPhase::TakeOff;
      s.onGround = false;
      s.altStepFt = kAltStepFt;
      if (countdown >= 1) {
        // The pitch is tested before the step, so it may overshoot by less than one step. After 19
        // ticks it is -5.7 degrees, within one step of -6.
        if (s.position.pitch > rotationPitch) s.position.pitch += step;
      } else {
        // Each step is (-16.5 + 6) / 30 = -0.35 degrees, beginning at countdown 0 while the
        // altitude still holds. By tick 2048 the pitch is -5.7 - 30 x 0.35 = -16.2, within one
        // step of the climb pitch.
        if (s.position.pitch > climbPitch) s.position.pitch += (climbPitch - rotationPitch) / kClimbPitchTicks;
        s.position.altitude += share(countdown) * kAltStepFt;
        if (countdown == gearUpCountdown) track.events.push_back(SentEventAt{s.tick, ClientEventId::GEAR_SET, 0});
      }
      // The same sample is carried from tick to tick and copied into the track, so pitch and
      // altitude accumulate.
      track.samples.push_back(s);
    }
    return track;
  }
};

TEST(TrajectoryChecker, Rotation) {
  struct Case {
    const char* name;
    std::function<void(TakeOff&)> change;
    std::size_t violations;
  };
  const Case cases[] = {
      {"as_flown", [](TakeOff&) {}, 0},
      {"rotation_too_slow_misses_both_pitches", [](TakeOff& t) { t.rotationStepFactor = 0.8; }, 2},
      {"climbs_at_countdown_0", [](TakeOff& t) { t.share = [](std::int64_t c) { return c >= 1 ? 0.0 : 0.1; }; }, 1},
      {"full_step_at_once", [](TakeOff& t) { t.share = [](std::int64_t c) { return c >= 0 ? 0.0 : 1.0; }; }, 1},
      {"bands_swapped",
       [](TakeOff& t) {
         t.share = [](std::int64_t c) { return c >= 0 ? 0.0 : c >= -99 ? 0.2 : c >= -199 ? 0.1 : 1.0; };
       },
       1},
      {"gear_up_a_tick_late", [](TakeOff& t) { t.gearUpCountdown = -301; }, 1},
      {"no_gear_up", [](TakeOff& t) { t.gearUpCountdown = 1; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeOff takeOff;
    c.change(takeOff);
    const std::vector<Violation> found = gf_checkRotation(takeOff.build());
    EXPECT_EQ(found.size(), c.violations) << gf_violationsText(found);
  }
}

TEST(TrajectoryChecker, RotationPitchJumpAndClimbPitchMissed) {
  AircraftTrack track = TakeOff{}.build();
  // The climb pitch set at once after the rotation: a jump, and the climb pitch held too early does not matter.
  for (TrajectorySample& s : track.samples) {
    // The rewrite begins at tick 2019, the first climb tick, where the pitch leaps from -5.7 to
    // -16.5 degrees. It then stays there, so no second tick is reported.
    if (s.tick >= TakeOff::kStart + TakeOff::kRotationTicks - 1) s.position.pitch = -16.5 * g_deg2rad;
  }
  EXPECT_EQ(ticksOf(gf_checkRotation(track)),
            (std::vector<std::uint32_t>{TakeOff::kStart + TakeOff::kRotationTicks - 1}));
  track = TakeOff{}.build();
  // Stuck short of the climb pitch.
  for (TrajectorySample& s : track.samples) s.position.pitch = std::max(s.position.pitch, -12.0 * g_deg2rad);
  EXPECT_EQ(ticksOf(gf_checkRotation(track)),
            (std::vector<std::uint32_t>{TakeOff::kStart + TakeOff::kRotationTicks - 2 + TakeOff::kClimbPitchTicks}));
}

// A 100-tick segment from tick 1000 to a target 60 m north, stepped evenly.
AircraftTrack segmentTrack() {
  AircraftTrack track = northbound(101, 0.0);
  const double stepDeg = 60.0 / kMetresPerDegLat / 100.0;
  for (std::size_t i = 0; i < track.samples.size(); ++i) {
    // Using i + 1 puts sample 99, tick 1099, exactly on the target 60 m away. The sample at the
    // end tick 1100 is already one 0.6 m step further, as the next set-up would have moved it, so
    // the segment is judged on the tick before its end. That is why the cases below shift sample
    // 99.
    track.samples[i].position.latitude = 50.0 + stepDeg * static_cast<double>(i + 1);
    track.samples[i].phase = AcPhase::Taxi;
  }
  TrajectorySegment seg;
  seg.setupTick = 1000;
  seg.dueTick = 1100;
  seg.endTick = 1100;
  seg.target = {50.0 + 60.0 / kMetresPerDegLat, 8.5};
  track.segments.push_back(seg);
  return track;
}

TEST(TrajectoryChecker, CurveEnds) {
  struct Case {
    const char* name;
    std::function<void(AircraftTrack&)> change;
    std::size_t violations;
  };
  // Twice the 1 cm limit, so a case that moves the end by it must fail unless the segment is
  // exempt.
  const double twoCmDeg = 0.02 / kMetresPerDegLat;
  const Case cases[] = {
      {"ends_on_its_target", [](AircraftTrack&) {}, 0},
      {"two_cm_short", [=](AircraftTrack& t) { t.samples[99].position.latitude -= twoCmDeg; }, 1},
      {"curve_point_at_one_off_the_end",
       [=](AircraftTrack& t) { t.segments[0].curveEnd = LatLon{t.segments[0].target.lat + twoCmDeg, 8.5}; }, 1},
      {"curve_point_at_one_fails",
       [](AircraftTrack& t) { t.segments[0].curveEnd = LatLon{std::nan(""), 0.0}; }, 1},
      {"curve_point_at_one_on_the_end", [](AircraftTrack& t) { t.segments[0].curveEnd = t.segments[0].target; }, 0},
      {"retargeted_not_judged",
       [=](AircraftTrack& t) {
         // From here on, each exempt case also leaves the end 2 cm short. Without that error it
         // would pass whether or not the exemption worked.
         t.segments[0].retargeted = true;
         t.samples[99].position.latitude -= twoCmDeg;
       },
       0},
      {"ended_before_due_not_judged",
       [=](AircraftTrack& t) {
         t.segments[0].endTick = 1090;
         t.samples[99].position.latitude -= twoCmDeg;
       },
       0},
      {"stationary_target_not_judged",
       [=](AircraftTrack& t) {
         t.segments[0].stationary = true;
         t.samples[99].position.latitude -= twoCmDeg;
       },
       0},
      {"shorter_than_25_ticks_not_judged",
       [=](AircraftTrack& t) {
         // Leaves 1100 - 1080 = 20 ticks, below the 25 needed for the segment to be judged.
         t.segments[0].setupTick = 1080;
         t.samples[99].position.latitude -= twoCmDeg;
       },
       0},
      {"pushed_back_turns_on_the_spot",
       [=](AircraftTrack& t) {
         // A single sample in this phase, in the middle of the segment, is enough to exempt it.
         t.samples[50].phase = AcPhase::PushedBack;
         t.samples[99].position.latitude -= twoCmDeg;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AircraftTrack track = segmentTrack();
    c.change(track);
    const std::vector<Violation> found = gf_checkCurveEnds(track);
    EXPECT_EQ(found.size(), c.violations) << gf_violationsText(found);
  }
}

std::string csvLine(const std::string& tick, double lat, double lon, double alt, double heading, const char* phase,
                    int flare = 0) {
  // Positions carry nine decimals, altitude three and angles four, all finer than the tolerances,
  // so rounding in the text does not decide a case. Pitch and bank are fixed at zero.
  return fmt::format("{},{:.9f},{:.9f},{:.3f},{:.4f},0.0000,0.0000,{},{}\n", tick, lat, lon, alt, heading, phase,
                     flare);
}

TEST(TrajectoryChecker, GoldenComparisonTolerances) {
  const std::string header = "tick,lat,lon,alt,heading,pitch,bank,phase,flare_stage\n";
  const std::string golden = header + csvLine("10", 50.0, 8.5, 1000.0, 359.995, "flying") +
                             csvLine("20", 50.0001, 180.0, 999.0, 90.0, "flying", 2);
  struct Case {
    const char* name;
    std::string actual;
    bool matches;
  };
  const Case cases[] = {
      {"identical", golden, true},
      {"within_every_tolerance",
       header + csvLine("10", 50.00000009, 8.49999991, 1000.009, 0.004, "flying") +
           csvLine("20", 50.0001, -179.99999995, 998.991, 90.009, "flying", 2),
       true},
      {"lat_off_2e-7", header + csvLine("10", 50.0000002, 8.5, 1000.0, 359.995, "flying") +
                           csvLine("20", 50.0001, 180.0, 999.0, 90.0, "flying", 2),
       false},
      {"alt_off_0_02_ft", header + csvLine("10", 50.0, 8.5, 1000.02, 359.995, "flying") +
                              csvLine("20", 50.0001, 180.0, 999.0, 90.0, "flying", 2),
       false},
      {"heading_off_0_02_deg_across_north", header + csvLine("10", 50.0, 8.5, 1000.0, 0.015, "flying") +
                                                csvLine("20", 50.0001, 180.0, 999.0, 90.0, "flying", 2),
       false},
      {"other_phase", header + csvLine("10", 50.0, 8.5, 1000.0, 359.995, "take_off") +
                          csvLine("20", 50.0001, 180.0, 999.0, 90.0, "flying", 2),
       false},
      {"other_flare_stage", header + csvLine("10", 50.0, 8.5, 1000.0, 359.995, "flying") +
                                csvLine("20", 50.0001, 180.0, 999.0, 90.0, "flying", 3),
       false},
      {"a_row_missing", header + csvLine("10", 50.0, 8.5, 1000.0, 359.995, "flying"), false},
      {"no_header", csvLine("10", 50.0, 8.5, 1000.0, 359.995, "flying"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gf_compareTrajectoryCsv(golden, c.actual).empty(), c.matches);
  }
}

class TrajectoryRunTest : public EngineRig {
 protected:
  // Ten seconds per row.
  static std::string feedLine(int index, double lat, double lon, double altFt, double gsKt, double trackDeg) {
    FeedRow row;
    row.hexid = 4001234;
    row.callsign = "TRV123";
    // Timestamp and arrival offset advance together, so row i is queued at tick 1000 x i. The
    // fixed hexid makes all rows one aircraft.
    row.timestamp = 1700000000.0 + 10.0 * index;
    row.altFt = altFt;
    row.gsKt = gsKt;
    row.trackDeg = trackDeg;
    row.lat = lat;
    row.lon = lon;
    return feedFileRow(row, 10.0 * index) + "\n";
  }

  StreamRun feed(const std::string& rows) const {
    StreamRun run;
    run.feed = dir() / "feed.txt";
    // The file name is fixed, so a second call in the same test overwrites the first feed.
    writeFile(run.feed, "# a hand-made test feed\n" + rows);
    run.groundFt = kGroundFt;
    run.staticCgFt = kCgFt;
    run.staticPitchRad = 0.5 * g_deg2rad;
    // The park airport has the same elevation as the ground model's answer, so both sources agree
    // on where the ground is.
    run.settings.parkAirport = ParkAirportSetting{"EDDF", {50.0379, 8.5622}, kGroundFt};
    run.ticksAfterFeed = 4000;
    return run;
  }
};

// Null when the event was never sent. The pointer refers into the track's own list and is valid
// only while that list is unchanged.
const SentEventAt* firstEvent(const AircraftTrack& track, ClientEventId id) {
  for (const SentEventAt& e : track.events) {
    if (e.event == id) return &e;
  }
  return nullptr;
}

TEST_F(TrajectoryRunTest, AirborneFeedIsCreatedAnsweredAndRecorded) {
  std::string rows;
  // 0.01 degrees south in ten seconds is 0.6 nm, or 216 kt, below the reported 250 kt, so the move
  // bound has room.
  for (int i = 0; i < 4; ++i) rows += feedLine(i, 50.1 - 0.01 * i, 8.6, 2000.0, 250.0, 180.0);
  StreamRun run = feed(rows);
  run.model = "A320";
  const Trajectory trajectory = gf_runStream(run);
  ASSERT_EQ(trajectory.tracks.size(), 1U);
  const AircraftTrack& track = trajectory.tracks.front();
  EXPECT_EQ(track.hexid, 4001234U);
  ASSERT_FALSE(track.samples.empty());
  // Admitted 100 ticks before its first due tick (3000), sent at the next 50-tick pump, reported 60 ticks
  // later, active 200 ticks after that.
  const std::uint32_t created = 2950 + 60;
  EXPECT_EQ(track.samples.front().tick, created + 200);
  const SentEventAt* toggle = firstEvent(track, ClientEventId::ALL_LIGHTS_TOGGLE);
  ASSERT_NE(toggle, nullptr);
  // The report's own tick is the first of the wait.
  EXPECT_EQ(toggle->tick, created + 49);
  // The attitude answer reached the profile; the model came from the run, not the rows.
  EXPECT_EQ(track.profile.staticCgFt, kCgFt);
  const SizeClassPerformance& a320 = gf_performanceOf(gf_sizeClassOfModel(gf_internModelCode("A320")));
  EXPECT_EQ(track.profile.rotationTicks, a320.rotationTicks);
  const std::vector<Violation> found = gf_checkTrajectory(trajectory);
  EXPECT_TRUE(found.empty()) << gf_violationsText(found);
  // The CSV holds every tenth tick.
  const std::string csv = gf_trajectoryCsv(track);
  EXPECT_EQ(csv.rfind("tick,lat,lon,alt,heading,pitch,bank,phase,flare_stage\n", 0), 0U);
  // Tick 3210 is a multiple of ten and 3211 is not. The newline and comma tie the search to the
  // tick column, so digits in another column cannot match.
  EXPECT_NE(csv.find(fmt::format("\n{},", created + 200)), std::string::npos);
  EXPECT_EQ(csv.find(fmt::format("\n{},", created + 201)), std::string::npos);
}

TEST_F(TrajectoryRunTest, GroundReportSetsGroundPlusCg) {
  std::string rows;
  // The rows give altitude 0 while the ground lies at 364 ft, so the 372 ft expected below can
  // only come from the ground reports, not from the feed.
  for (int i = 0; i < 4; ++i) rows += feedLine(i, 50.0379 + 0.0002 * i, 8.5622, 0.0, 10.0, 0.0);
  const Trajectory trajectory = gf_runStream(feed(rows));
  ASSERT_EQ(trajectory.tracks.size(), 1U);
  const AircraftTrack& track = trajectory.tracks.front();
  ASSERT_FALSE(track.samples.empty());
  // The in-range reports of the settle time put it on the ground at ground + CG.
  EXPECT_TRUE(track.samples.front().onGround);
  EXPECT_DOUBLE_EQ(track.samples.front().position.altitude, kGroundFt + kCgFt);
  EXPECT_GE(track.samples.front().segmentSpeedKt, track.profile.standSpeedKt);
  const std::vector<Violation> found = gf_checkTrajectory(trajectory);
  EXPECT_TRUE(found.empty()) << gf_violationsText(found);
}

TEST_F(TrajectoryRunTest, GoldenFileIsRewrittenOnlyOnRequest) {
  // Nothing in the test creates the subfolder, so the rewrite has to make it.
  const std::filesystem::path golden = dir() / "trajectories" / "case.csv";
  const std::string csv = "tick,lat,lon,alt,heading,pitch,bank,phase,flare_stage\n" +
                          csvLine("10", 50.0, 8.5, 1000.0, 90.0, "flying");
  {
    EnvGuard off("TARVELON_UPDATE_GOLDEN", nullptr);
    // Without the variable, a missing file counts as one difference, whose text names the variable
    // to set, and nothing is written.
    const std::vector<std::string> missing = gf_matchGolden(golden, csv);
    ASSERT_EQ(missing.size(), 1U);
    EXPECT_NE(missing.front().find("TARVELON_UPDATE_GOLDEN=1"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(golden));
  }
  {
    EnvGuard on("TARVELON_UPDATE_GOLDEN", "1");
    EXPECT_TRUE(gf_matchGolden(golden, csv).empty());
  }
  EXPECT_EQ(readFile(golden), csv);
  EnvGuard off("TARVELON_UPDATE_GOLDEN", nullptr);
  const std::string moved = "tick,lat,lon,alt,heading,pitch,bank,phase,flare_stage\n" +
                            csvLine("10", 50.0, 8.5, 1001.0, 90.0, "flying");
  // One foot off gives a single difference, and the file keeps its old content: a failing
  // comparison must not replace what it was compared with.
  EXPECT_EQ(gf_matchGolden(golden, moved).size(), 1U);
  EXPECT_EQ(readFile(golden), csv);
}

}  // namespace
}  // namespace qor::test
