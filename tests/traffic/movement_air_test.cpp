// Airborne playback: descent to the runway, climb and pitch targets, bank, configuration, flare, touchdown,
// landing roll and runway exit, take-off decision and rotation, and the removal ahead of the user.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "foundation/geo.h"
#include "traffic/engine/movement.h"
#include "traffic/engine/movement_air.h"
#include "traffic/links/udp_reader.h"

namespace qor::test {
namespace {

constexpr std::uint32_t kHexid = 0x3c6444;
constexpr std::uint32_t kObjectId = 77;
// Stream due ticks are offsets from this clock value, so the tests store it in g_engineTick before
// anything computes the ticks left in a segment.
constexpr std::uint32_t kNow = 100000;
constexpr double kDeg = g_deg2rad;
constexpr double kCgFt = 8.0;
// Radians. It is not zero, so a pitch merely reset to 0 would fail the touchdown checks.
constexpr double kStaticPitch = 0.01;
constexpr double kGroundFt = 364.0;

// One stream position `northNm` north of the aircraft's start, due `dueIn` ticks from now.
struct Pos {
  // Doubles as the ground marker: setStream() flags a position as airborne when this is above 0,
  // so a runway position keeps 0 even where the field elevation is 364 ft.
  double altFt = 0.0;
  double gs = 0.0;
  double vs = 0.0;
  std::int64_t dueIn = 1000;
  double northNm = 0.0;
  // With a roll the segment steers the bank towards it in equal steps; left empty, the feed has no
  // say in the bank.
  std::optional<double> roll = std::nullopt;
};

// Drives the airborne movement code directly, without the engine loop. A test builds one aircraft
// with flying(), overrides the state it cares about, then calls segment() for the set-up of one
// leg, groundRoll() for the runway, or verticalTicks() for the tick-by-tick part, and reads the
// result from the aircraft or from the events sent to its object.
class AirTest : public EngineRig {
 protected:
  using Event = SentEvent;
  using Ev = ClientEventId;

  // Events are compared as whole vectors, so the order here has to match the order of sending, not
  // just the set of lights.
  static inline const std::vector<Event> kAllLights = {
      {Ev::NAV_LIGHTS_SET, 1}, {Ev::BEACON_LIGHTS_SET, 1}, {Ev::LANDING_LIGHTS_SET, 1}, {Ev::TAXI_LIGHTS_SET, 1},
      {Ev::STROBES_SET, 1},    {Ev::LOGO_LIGHTS_SET, 1},   {Ev::CABIN_LIGHTS_SET, 1}};

  // Pairs the states with the lights by place, so {1, 1, 0, 0, 0, 0, 1} means nav, beacon and
  // cabin on and the rest off. The index into the table is not checked: pass at most seven states.
  static std::vector<Event> lights(std::initializer_list<std::uint32_t> states) {
    static const Ev kOrder[] = {Ev::NAV_LIGHTS_SET, Ev::BEACON_LIGHTS_SET, Ev::LANDING_LIGHTS_SET, Ev::TAXI_LIGHTS_SET,
                                Ev::STROBES_SET,    Ev::LOGO_LIGHTS_SET,   Ev::CABIN_LIGHTS_SET};
    std::vector<Event> events;
    std::size_t i = 0;
    for (const std::uint32_t s : states) events.push_back({kOrder[i++], s});
    return events;
  }

  static std::vector<Event> concat(std::initializer_list<std::vector<Event>> parts) {
    std::vector<Event> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

  // For checks where the place in the sequence and the other events sent do not matter.
  static bool contains(const std::vector<Event>& events, const Event& e) {
    return std::find(events.begin(), events.end(), e) != events.end();
  }

  void SetUp() override {
    // The rig is set up first and the clock stored after it. Tests that call resetEngine() for
    // each case and depend on due ticks store the clock again themselves.
    EngineRig::SetUp();
    g_engineTick.store(kNow);
  }

  // An active aircraft in the air, of a size class with its table values, streaming the given positions.
  static LiveAc& flying(const std::vector<Pos>& positions, SizeClass sizeClass = SizeClass::Large) {
    LiveAc& a = addActive(kHexid, kObjectId);
    // Limits, pitches and durations come from the production table, so expected values such as 0.6
    // ft per tick or 200 rotation ticks change with that table.
    const SizeClassPerformance& perf = g_sizeClassPerformance[static_cast<std::size_t>(sizeClass)];
    AcProfile& p = a.profile;
    p.sizeClass = sizeClass;
    p.maxAltStep = perf.maxAltStepFt;
    p.staticCgFt = kCgFt;
    p.staticPitch = kStaticPitch;
    p.rotationPitch = perf.rotationPitchDeg * kDeg;
    p.climbPitch = perf.climbPitchDeg * kDeg;
    p.flareTicks = perf.flareTicks;
    p.settleTicks = perf.settleTicks;
    p.rotationTicks = perf.rotationTicks;
    p.climbPitchTicks = perf.climbPitchTicks;
    a.phase = AcPhase::Flying;
    // The start of the stream track, facing north; positions lie due north of it, so following
    // them needs no turn.
    a.lat = 50.0;
    a.lon = 8.5;
    a.heading = 0.0;
    a.agl = 5000.0;
    setStream(a, positions);
    // Starts the aircraft on its first position. Tests whose first position is on the runway set
    // the altitude afterwards, as altFt 0 would otherwise put them at sea level.
    if (!positions.empty()) a.altitude = positions.front().altFt;
    return a;
  }

  static void setStream(LiveAc& a, const std::vector<Pos>& positions) {
    a.stream.clear();
    for (const Pos& p : positions) {
      StreamPos s;
      // One nautical mile is one minute of latitude, so 4.5 nm north gives 50.075 degrees.
      s.lat = 50.0 + p.northNm / 60.0;
      s.lon = 8.5;
      s.alt = p.altFt;
      s.gs = p.gs;
      s.tas = p.gs;
      s.vs = p.vs;
      s.airborne = p.altFt > 0.0 ? 1 : 0;
      // Added up in signed 64 bits first, so an offset below zero would give a tick before kNow
      // instead of wrapping in the addition.
      s.dueTick = static_cast<std::uint32_t>(static_cast<std::int64_t>(kNow) + p.dueIn);
      s.roll = p.roll;
      a.stream.push_back(s);
    }
  }

  // Position 0 is where the leg begins and position 1 where it leads. at() throws if the stream
  // holds fewer than two positions.
  static void segment(LiveAc& a) { airSegment(a, a.stream.at(1)); }

  // One vertical step per tick, the engine clock advancing with it.
  static void verticalTicks(LiveAc& a, std::uint32_t count, const std::function<void(std::uint32_t)>& each = {}) {
    for (std::uint32_t i = 0; i < count; ++i) {
      // The clock moves before the step, so the first step runs at the start tick plus one, and
      // the callback sees the state after step 1, 2 and so on.
      g_engineTick.store(g_engineTick.load() + 1);
      curveStepVertical(a);
      if (each) each(i + 1);
    }
  }

  static void parkAirportAt(double elevationFt, double northNm) {
    setParkAirport(static_cast<float>(elevationFt));
    // North of the aircraft's start, in the same minutes of latitude as the stream, so northNm is
    // also the distance from the aircraft to the airport.
    g_parkAirport.latitude = 50.0 + northNm / 60.0;
    g_parkAirport.longitude = 8.5;
  }

  static std::vector<Event> sent() { return sentEvents(kObjectId); }

  // Ticks until stream position 1 falls due, at least 25.
  static double ticksToGo(const LiveAc& a) {
    // Measured from kNow, not from the running clock, so it holds just while the clock still
    // stands at kNow. The floor of 25 keeps an almost due position from producing a huge step.
    return std::max<double>(static_cast<double>(a.stream.at(1).dueTick) - kNow, 25.0);
  }

  // The segment towards position 1 descends or climbs at this vertical speed.
  static void expectSegmentVs(const LiveAc& a, double vsFpm) {
    // The chosen speed is written back into the stream position as well as the segment. A minute
    // has 6000 ticks, so -600 fpm is a step of -0.1 ft.
    EXPECT_DOUBLE_EQ(a.stream.at(1).vs, vsFpm);
    EXPECT_DOUBLE_EQ(a.segmentVs, vsFpm);
    EXPECT_DOUBLE_EQ(a.altStep, vsFpm / 6000.0);
  }
};

// The last leg to the runway has two ways down. With a park airport and a QNH of 1012 or 1013 the
// step is spread to meet the elevation at the due tick; in the other two cases a vertical speed is
// used and the arrival height is left open.
TEST_F(AirTest, TouchdownSegmentDescent) {
  struct Case {
    const char* name;
    bool parkAirport;
    std::int32_t qnh;
    double expectedVs;  // NaN: towards the park airport's elevation
  };
  // NaN compares unequal to everything, itself included, so the loop has to test it with
  // std::isnan.
  const double towardsElevation = std::nan("");
  const Case cases[] = {
      {"qnh_1013_with_park_airport_reaches_its_elevation_at_the_due_tick", true, 1013, towardsElevation},
      {"qnh_1012_with_park_airport_reaches_its_elevation_at_the_due_tick", true, 1012, towardsElevation},
      // (-700 - 700) / 2 - (1014 - 1013.25) * 6
      {"qnh_1014_descends_with_approach_vs", true, 1014, -704.5},
      {"no_park_airport_descends_601_fpm", false, 1013, -601.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_engineTick.store(kNow);
    g_qnh.store(c.qnh);
    // Far from the aircraft: no approach configuration interferes.
    if (c.parkAirport) parkAirportAt(kGroundFt, 200.0);
    // From 1400 ft to a runway position in 2000 ticks. With the elevation known that is (364 -
    // 1400) / 2000 = -0.518 ft per tick.
    LiveAc& a = flying({{1400.0, 140.0, -700.0, 0, 0.0}, {0.0, 130.0, -700.0, 2000, 4.5}});
    a.agl = 1000.0;
    segment(a);
    EXPECT_TRUE(contains(sent(), {Ev::GEAR_SET, 1}));
    if (std::isnan(c.expectedVs)) {
      EXPECT_DOUBLE_EQ(a.altStep, (kGroundFt - 1400.0) / 2000.0);
      // The leg's target moves to the front before the steps run. 2000 steps of -0.518 ft then
      // take off 1036 ft and end at 364 ft.
      a.stream.pop_front();
      verticalTicks(a, 2000);
      EXPECT_NEAR(a.altitude, kGroundFt, 1e-6);
    } else {
      expectSegmentVs(a, c.expectedVs);
    }
  }
}

// Above 100 ft the speed is the mean of both positions less 6 fpm for each hPa above 1013.25, and
// no shallower than -601. At QNH 1013 a mean of -900 gives -900 + 1.5 = -898.5; at 950 a mean of
// -700 gives -320.5, which becomes -601. At 100 ft and below it is a fixed -600, whatever the feed
// and pressure say.
TEST_F(AirTest, ApproachVs) {
  struct Case {
    const char* name;
    double agl;
    double vs0, vs1;
    std::int32_t qnh;
    double expected;
  };
  const Case cases[] = {
      {"above_100_ft_level_is_capped_at_minus_601", 101.0, 0.0, 0.0, 1013, -601.0},
      {"above_100_ft_climb_is_capped_at_minus_601", 2000.0, 1500.0, 800.0, 1013, -601.0},
      {"above_100_ft_mean_of_both_positions", 2000.0, -1000.0, -800.0, 1013, -898.5},
      {"high_qnh_steepens", 2000.0, -1000.0, -800.0, 1030, -1000.5},
      {"low_qnh_flattens_but_not_above_minus_601", 2000.0, -700.0, -700.0, 950, -601.0},
      {"at_100_ft_exactly_minus_600", 100.0, -2000.0, -2000.0, 1013, -600.0},
      {"below_100_ft_exactly_minus_600", 20.0, 0.0, 0.0, 1030, -600.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_qnh.store(c.qnh);
    LiveAc& a = flying({{2000.0, 150.0, c.vs0, 0}, {1900.0, 150.0, c.vs1, 800}});
    a.agl = c.agl;
    EXPECT_DOUBLE_EQ(approachVs(a), c.expected);
  }
}

// The plain step is the altitude difference over the ticks. Below 1000 ft AGL and off the approach
// it is held between 0.2 and 0.6 ft, so a feed that dips by 100 ft still climbs. Above that height
// a descent passes unchanged and the climb limit remains. On approach a level leg below 1000 ft is
// turned into a descent, while a steep one, here (500 - 1500) / 100 = -10 ft, is not limited.
TEST_F(AirTest, AltitudeStepOfAirborneSegments) {
  struct Case {
    const char* name;
    bool approach;
    double agl;
    double altitude, nextAlt;
    double curVs, nextVs;
    std::int64_t ticks;
    double expectedStep;
  };
  const Case cases[] = {
      {"initial_climb_at_least_0_2_ft_per_tick_when_next_is_lower", false, 500.0, 1000.0, 900.0, 0, 0, 1000, 0.2},
      {"initial_climb_at_most_max_alt_step", false, 500.0, 1000.0, 3000.0, 0, 0, 100, 0.6},
      {"above_1000_agl_descends_as_fed", false, 1500.0, 3000.0, 2900.0, 0, 0, 1000, -0.1},
      {"above_1000_agl_climb_at_most_max_alt_step", false, 1500.0, 3000.0, 9000.0, 0, 0, 100, 0.6},
      {"approach_level_low_descends_with_approach_vs", true, 900.0, 1500.0, 1500.0, 0, 0, 1000, -601.0 / 6000.0},
      {"approach_level_above_1000_agl_follows_the_feed", true, 1100.0, 1500.0, 1500.0, 0, 0, 1000, 0.0},
      {"approach_descent_follows_the_feed_unlimited", true, 900.0, 1500.0, 500.0, -1000, -1000, 100, -10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_engineTick.store(kNow);
    LiveAc& a = flying({{c.altitude, 150.0, c.curVs, 0}, {c.nextAlt, 150.0, c.nextVs, c.ticks, 2.0}});
    a.approach = c.approach ? 1 : 0;
    a.agl = c.agl;
    segment(a);
    EXPECT_DOUBLE_EQ(a.altStep, c.expectedStep);
  }
}

// Negative pitch is nose up. The target runs in straight lines from -3 degrees in level flight to
// -11.8 at 2400 fpm climb and +2.5 at 3000 fpm descent, and stays there beyond. At -600 fpm that
// is -3 + 5.5 * 600 / 3000 = -1.9 degrees.
TEST_F(AirTest, PitchTargetByVerticalSpeed) {
  struct Case {
    const char* name;
    double vs;
    std::int64_t ticks;
    double expectedStepDeg;  // per tick
  };
  // The largest pitch change per tick, in degrees. Over 25 ticks the climb target would need 11.8
  // / 25 = 0.472, so this limit decides the last case.
  const double l = 0.0075;  // table L, Large
  const Case cases[] = {
      {"level_targets_minus_3_deg", 0.0, 100000, -3.0 / 100000},
      {"climb_2400_targets_minus_11_8_deg", 2400.0, 100000, -11.8 / 100000},
      {"climb_beyond_2400_targets_minus_11_8_deg", 5000.0, 100000, -11.8 / 100000},
      {"descent_3000_targets_plus_2_5_deg", -3000.0, 100000, 2.5 / 100000},
      {"descent_beyond_3000_targets_plus_2_5_deg", -6000.0, 100000, 2.5 / 100000},
      {"descent_600_targets_minus_1_9_deg", -600.0, 100000, -1.9 / 100000},
      {"short_segment_limited_by_table_l", 2400.0, 25, -l},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_engineTick.store(kNow);
    LiveAc& a = flying({{5000.0, 250.0, c.vs, 0}, {5000.0, 250.0, c.vs, c.ticks, 5.0}});
    segment(a);
    // Steps are kept in radians, the table is in degrees. The aircraft starts at zero pitch, so
    // the step is the whole target divided by the ticks.
    EXPECT_NEAR(a.pitchStep / kDeg, c.expectedStepDeg, 1e-12);
  }
  // Neither during the take-off nor in the flare is the pitch steered by the segment.
  for (const auto& [name, prepare] :
       std::vector<std::pair<const char*, std::function<void(LiveAc&)>>>{
           {"take_off", [](LiveAc& a) { a.phase = AcPhase::TakeOff; }},
           {"flare", [](LiveAc& a) { a.flareStage = 2; }}}) {
    SCOPED_TRACE(name);
    resetEngine();
    g_engineTick.store(kNow);
    LiveAc& a = flying({{5000.0, 250.0, 0.0, 0}, {5000.0, 250.0, 0.0, 1000, 5.0}});
    prepare(a);
    // A marker that no leg would compute; finding it untouched shows that the segment left the
    // pitch to the take-off or the flare.
    a.pitchStep = 0.123;
    segment(a);
    EXPECT_EQ(a.pitchStep, 0.123);
  }
}

// The bank takes the opposite sign of the target and is limited twice: first the angle (20 degrees
// for Heavy, 40 for Light), then the change per tick. For Heavy a target of 90 gives -20 degrees,
// and over 25 ticks the -0.8 per tick is cut to -0.015. Rolling back to level obeys the same limit
// per tick.
TEST_F(AirTest, BankStepWithoutRollFromTheFeed) {
  struct Case {
    const char* name;
    SizeClass sizeClass;
    double targetDeg;
    double bankDeg;
    std::int32_t ticks;
    double expectedStepDeg;
  };
  const Case cases[] = {
      {"heavy_banks_at_most_20_deg", SizeClass::Heavy, 90.0, 0.0, 100000, -20.0 / 100000},
      {"heavy_bank_step_at_most_0_015_deg", SizeClass::Heavy, 90.0, 0.0, 25, -0.015},
      {"heavy_rolls_back_at_most_0_015_deg", SizeClass::Heavy, 0.0, -20.0, 25, 0.015},
      {"turn_left_banks_right_sign", SizeClass::Heavy, -5.0, 0.0, 100000, 5.0 / 100000},
      {"light_banks_at_most_40_deg", SizeClass::Light, 90.0, 0.0, 100000, -40.0 / 100000},
      {"light_bank_step_at_most_0_035_deg", SizeClass::Light, 90.0, 0.0, 25, -0.035},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    // A single position is enough, because setBankStep() gets its tick count as an argument
    // instead of reading it from the stream.
    LiveAc& a = flying({{5000.0, 250.0, 0.0, 0}}, c.sizeClass);
    a.bank = c.bankDeg * kDeg;
    setBankStep(a, c.targetDeg * kDeg, c.ticks);
    EXPECT_NEAR(a.bankStep / kDeg, c.expectedStepDeg, 1e-12);
  }
}

// The feed's heading is followed below 1000 ft AGL, or below 2000 ft on approach, and then just if
// the position is flagged as carrying one. At exactly 1000 ft it is ignored already. The feed's
// roll is followed in all four cases.
TEST_F(AirTest, HeadingAndBankFromTheFeed) {
  struct Case {
    const char* name;
    bool approach;
    double agl;
    bool headingFromFeed;
    double expectedHeadingStepDeg;  // per tick over 1000 ticks
  };
  const Case cases[] = {
      {"below_1000_ft_turns_to_the_feed_heading", false, 900.0, true, 10.0 / 1000},
      {"at_1000_ft_ignores_the_feed_heading", false, 1000.0, true, 0.0},
      {"on_approach_below_2000_ft_turns_to_the_feed_heading", true, 1900.0, true, 10.0 / 1000},
      {"without_feed_heading_flag_ignores_it", false, 900.0, false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_engineTick.store(kNow);
    LiveAc& a = flying({{3000.0, 150.0, 0.0, 0}, {3000.0, 150.0, 0.0, 1000, 2.0, 0.2}});
    // 355 to 5 degrees crosses north: the short way is +10 degrees, or 0.01 per tick. A plain
    // difference would turn 350 degrees the other way.
    a.heading = 355.0 * kDeg;
    a.bank = 0.05;
    a.approach = c.approach ? 1 : 0;
    a.agl = c.agl;
    a.stream[1].heading = 5.0 * kDeg;
    a.stream[1].headingFromFeed = c.headingFromFeed ? 1 : 0;
    segment(a);
    EXPECT_NEAR(a.headingStep / kDeg, c.expectedHeadingStepDeg, 1e-12);
    EXPECT_DOUBLE_EQ(a.bankStep, (0.2 - 0.05) / 1000.0);
  }
}

// One segment call sets lights, throttle, flaps and gear from height, vertical speed and distance
// to the park airport, and enters or leaves the approach. Settings already in place send nothing:
// level flight at throttle index 3 yields no throttle event.
TEST_F(AirTest, Configuration) {
  struct Case {
    const char* name;
    SizeClass sizeClass;
    double altitude, agl, vs;
    double parkNm;  // < 0: no park airport
    std::uint8_t approach;
    std::uint32_t throttleIndex, flapsIndex;
    std::vector<Event> expected;
    std::uint8_t approachAfter;
  };
  const SizeClass large = SizeClass::Large;
  // Leaving the approach, by climbing away or by getting too far off, configures the aircraft like
  // a departure.
  const std::vector<Event> climbOut = {{Ev::THROTTLE_SET, 16383}, {Ev::GEAR_SET, 0}, {Ev::FLAPS_SET, 0}};
  // Neighbouring cases sit on either side of a limit: 9 and 11 nm around the 10 nm approach
  // radius, -250 and -249 fpm for entering it. An approach once entered is kept in level flight
  // and ends above 600 fpm climb or beyond the radius. Below 10000 ft a second cabin light event
  // follows the full set: 0 where the case has a park airport, 1 where it has none.
  const Case cases[] = {
      {"cruise_above_10000_ft", large, 12000.0, 11000.0, 0.0, -1, 0, 5, 2,
       concat({lights({1, 1, 0, 0, 0, 0, 1}), {{Ev::THROTTLE_SET, 11468}, {Ev::GEAR_SET, 0}, {Ev::FLAPS_SET, 0}}}),
       0},
      {"below_10000_ft_descending_throttles_back", large, 8000.0, 7000.0, -1000.0, -1, 0, 3, 2,
       concat({kAllLights,
               {{Ev::CABIN_LIGHTS_SET, 1}, {Ev::THROTTLE_SET, 8191}, {Ev::GEAR_SET, 0}, {Ev::FLAPS_SET, 0}}}),
       0},
      {"below_10000_ft_climbing_from_full_throttle", large, 8000.0, 7000.0, 500.0, -1, 0, 4, 2,
       concat({kAllLights,
               {{Ev::CABIN_LIGHTS_SET, 1}, {Ev::THROTTLE_SET, 11468}, {Ev::GEAR_SET, 0}, {Ev::FLAPS_SET, 0}}}),
       0},
      {"below_2400_ft_agl_level_flaps_0_becomes_1", large, 2500.0, 2200.0, 0.0, -1, 0, 3, 0,
       concat({kAllLights, {{Ev::CABIN_LIGHTS_SET, 1}, {Ev::FLAPS_SET, 3072}}}), 0},
      {"from_2000_ft_agl_flaps_1_stays", large, 2500.0, 2200.0, 0.0, -1, 0, 3, 1,
       concat({kAllLights, {{Ev::CABIN_LIGHTS_SET, 1}}}), 0},
      {"light_below_2000_ft_agl_flaps_1_becomes_2", SizeClass::Light, 1800.0, 1500.0, 0.0, -1, 0, 3, 1,
       concat({kAllLights, {{Ev::CABIN_LIGHTS_SET, 1}, {Ev::FLAPS_SET, 10240}}}), 0},
      {"approach_within_10_nm_descending_250_fpm", large, 2000.0, 1500.0, -250.0, 9.0, 0, 3, 2,
       concat({kAllLights,
               {{Ev::CABIN_LIGHTS_SET, 0}, {Ev::THROTTLE_SET, 4914}, {Ev::FLAPS_SET, 16383}, {Ev::GEAR_SET, 1}}}),
       1},
      {"light_approach_below_625_ft_agl", SizeClass::Light, 900.0, 600.0, -500.0, 9.0, 0, 3, 2,
       concat({kAllLights,
               {{Ev::CABIN_LIGHTS_SET, 0}, {Ev::THROTTLE_SET, 4914}, {Ev::FLAPS_SET, 16383}, {Ev::GEAR_SET, 1}}}),
       1},
      {"no_approach_beyond_10_nm", large, 2000.0, 1500.0, -250.0, 11.0, 0, 3, 2,
       concat({kAllLights, {{Ev::CABIN_LIGHTS_SET, 0}}}), 0},
      {"no_approach_descending_less_than_250_fpm", large, 2000.0, 1500.0, -249.0, 9.0, 0, 3, 2,
       concat({kAllLights, {{Ev::CABIN_LIGHTS_SET, 0}}}), 0},
      {"approach_left_when_climbing_above_600_fpm", large, 2000.0, 1500.0, 601.0, 9.0, 1, 1, 3,
       concat({kAllLights, {{Ev::CABIN_LIGHTS_SET, 0}}, climbOut}), 0},
      {"approach_left_beyond_10_nm", large, 2000.0, 1500.0, 0.0, 11.0, 1, 1, 3,
       concat({kAllLights, {{Ev::CABIN_LIGHTS_SET, 0}}, climbOut}), 0},
      {"approach_kept_within_10_nm_level", large, 2000.0, 1500.0, 0.0, 9.0, 1, 1, 3,
       concat({kAllLights, {{Ev::CABIN_LIGHTS_SET, 0}}}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_engineTick.store(kNow);
    if (c.parkNm >= 0.0) parkAirportAt(kGroundFt, c.parkNm);
    // Both positions share altitude, speed and place, so the configuration depends on the case's
    // values and not on movement along the leg.
    LiveAc& a = flying({{c.altitude, 200.0, c.vs, 0}, {c.altitude, 200.0, c.vs, 1000, 0.0}}, c.sizeClass);
    a.agl = c.agl;
    a.approach = c.approach;
    a.throttleIndex = c.throttleIndex;
    a.flapsIndex = c.flapsIndex;
    // Values that entering the approach has to replace: the stand is given up and both due windows
    // grow from 2000 to 3000 ticks.
    a.standId = 12;
    a.dueAdvanceWindow = 2000;
    a.dueDelayWindow = 2000;
    segment(a);
    // Compares the complete list in order, so an extra, missing or reordered event fails the case.
    EXPECT_EQ(sent(), c.expected);
    EXPECT_EQ(a.approach, c.approachAfter);
    if (c.approachAfter != 0 && c.approach == 0) {
      // Entering the approach queues the aircraft's id exactly once. The check is skipped for
      // cases that begin on approach.
      EXPECT_EQ(g_newLiveHexids, (std::deque<std::uint32_t>{kHexid}));
      EXPECT_EQ(a.standId, 0u);
      EXPECT_EQ(a.dueAdvanceWindow, 3000u);
      EXPECT_EQ(a.dueDelayWindow, 3000u);
    }
    if (c.approach != 0 && c.approachAfter == 0) {
      // The climb configuration counts as done once the approach is broken off, since that has
      // just sent it.
      EXPECT_EQ(a.climbConfigDone, 1);
    }
  }
}

TEST_F(AirTest, ConfigurationIsSentOnce) {
  LiveAc& a = flying({{12000.0, 250.0, 0.0, 0}, {12000.0, 250.0, 0.0, 1000, 1.0}});
  segment(a);
  const std::size_t cruise = sent().size();
  segment(a);
  EXPECT_EQ(sent().size(), cruise);
  // Below 10000 ft all lights come on once, then the cruise lights once more when climbing above again.
  a.stream[0].alt = 9000.0;
  segment(a);
  segment(a);
  a.stream[0].alt = 12000.0;
  segment(a);
  const std::vector<Event> events = sent();
  ASSERT_GE(events.size(), cruise + 7);
  EXPECT_EQ(std::vector<Event>(events.begin() + static_cast<std::ptrdiff_t>(cruise),
                               events.begin() + static_cast<std::ptrdiff_t>(cruise) + 7),
            kAllLights);
  // The nav light is on in both light sets, so it counts the switches: cruise, all lights, cruise
  // again. A set repeated by one of the doubled calls would raise the count.
  EXPECT_EQ(std::count(events.begin(), events.end(), Event{Ev::NAV_LIGHTS_SET, 1}), 3);
}

// The flare begins at 30 ft above the CG height, here 38 ft, measured by the lower of AGL and
// height above the park airport. With AGL 100 but 38 ft above the elevation it starts; with 300 ft
// above the elevation but AGL 37 it starts too.
TEST_F(AirTest, FlareStart) {
  struct Case {
    const char* name;
    double parkElevation;  // < 0: no park airport
    double altitude, agl;
    bool starts;
  };
  const Case cases[] = {
      {"agl_at_cg_plus_30", -1.0, 1000.0, kCgFt + 30.0, true},
      {"agl_above_cg_plus_30", -1.0, 1000.0, kCgFt + 30.5, false},
      {"height_above_park_elevation_at_cg_plus_30", kGroundFt, kGroundFt + kCgFt + 30.0, 100.0, true},
      {"height_above_park_elevation_above_cg_plus_30", kGroundFt, kGroundFt + kCgFt + 31.0, 100.0, false},
      {"agl_lower_than_height_above_park_elevation", kGroundFt, kGroundFt + 300.0, kCgFt + 29.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    if (c.parkElevation >= 0.0) parkAirportAt(c.parkElevation, 3.0);
    LiveAc& a = flying({{c.altitude, 140.0, -700.0, 500, 0.0}});
    a.altitude = c.altitude;
    a.agl = c.agl;
    a.approach = 1;
    a.pitch = -2.0 * kDeg;
    a.altStep = -1.0;
    verticalTicks(a, 1);
    // A single vertical step has to detect the flare and already fly with its values.
    EXPECT_EQ(a.flareStage, c.starts ? 1u : 0u);
    if (c.starts) {
      // From -2 to -4 degrees over 400 ticks, so -0.005 degrees per tick, nose up.
      EXPECT_DOUBLE_EQ(a.pitchStep, (-4.0 * kDeg + 2.0 * kDeg) / 400.0);
      EXPECT_EQ(a.altStep, -0.1);
      // The reduced sink applies in the same step: the altitude drops by 0.1 ft, not by the 1.0 ft
      // set before.
      EXPECT_DOUBLE_EQ(a.altitude, c.altitude - 0.1);
      EXPECT_EQ(a.stream.front().vs, -601.0);
    } else {
      EXPECT_DOUBLE_EQ(a.altitude, c.altitude - 1.0);
    }
    // The ground elevation is remembered as soon as a park airport is present, even in the case
    // where the flare does not start yet.
    EXPECT_EQ(a.flareGroundElevation.has_value(), c.parkElevation >= 0.0);
  }
  // No flare above 400 ft, without approach or on the ground, though the height above the park airport is low.
  for (const auto& [name, prepare] : std::vector<std::pair<const char*, std::function<void(LiveAc&)>>>{
           {"above_400_ft", [](LiveAc& a) { a.agl = 401.0; }},
           {"without_approach", [](LiveAc& a) { a.approach = 0; }},
           {"on_the_ground", [](LiveAc& a) { a.onGround = 1; }}}) {
    SCOPED_TRACE(name);
    resetEngine();
    parkAirportAt(kGroundFt, 3.0);
    // 20 ft is well below the 38 ft threshold by either measure, so the one condition changed by
    // each entry is what prevents the flare.
    LiveAc& a = flying({{kGroundFt + 20.0, 140.0, -700.0, 500, 0.0}});
    a.agl = 20.0;
    a.approach = 1;
    prepare(a);
    verticalTicks(a, 1);
    EXPECT_EQ(a.flareStage, 0u);
  }
}

// A descent through the four flare stages with reports from a ground model every 20 ticks; only the simulator's
// on-ground report lands the aircraft.
TEST_F(AirTest, FlareStagesThenTouchdownFromTheReport) {
  parkAirportAt(kGroundFt, 2.0);
  // Due far after the 3000 ticks flown here, so the stream position does not run out during the
  // flare.
  LiveAc& a = flying({{kGroundFt + 100.0, 140.0, -700.0, 100000, 0.0}});
  a.approach = 1;
  // A tenth of a degree short of the flare pitch, so the target is reached early and the remaining
  // steps must hold it without overshooting.
  a.pitch = -3.9 * kDeg;
  a.altStep = -700.0 / 6000.0;
  a.agl = 100.0;
  std::vector<std::uint32_t> stageTicks;
  bool throttleIdleAtStage3 = false;
  double lowestPitch = 0.0;
  std::uint32_t lastStage = 0;
  verticalTicks(a, 3000, [&](std::uint32_t tick) {
    // AGL is refreshed every 20 ticks and stale in between, as with periodic reports. The altitude
    // keeps moving each tick, so the stages have to cope with an AGL that lags behind.
    if (tick % 20 == 0) a.agl = a.altitude - kGroundFt;
    lowestPitch = std::min(lowestPitch, a.pitch);
    // Notes the tick of every stage change. Starting from stage 0, four entries stand for the four
    // stages, with none entered twice.
    if (a.flareStage != lastStage) {
      stageTicks.push_back(tick);
      if (a.flareStage == 3) throttleIdleAtStage3 = a.throttleIndex == 0;
      lastStage = a.flareStage;
    }
  });
  ASSERT_EQ(stageTicks.size(), 4u);
  EXPECT_TRUE(throttleIdleAtStage3);
  // The tiny tolerance covers floating-point rounding of the summed steps; a real overshoot by one
  // step would exceed it.
  EXPECT_GE(lowestPitch, -4.0 * kDeg - 1e-15);
  EXPECT_DOUBLE_EQ(a.pitch, -4.0 * kDeg);
  // The last stage sinks at 150 fpm, which is 0.025 ft per tick, or 0.25 ft over the ten ticks
  // flown below.
  EXPECT_EQ(a.stream.front().vs, -150.0);
  // Below the ground and still sinking 0.025 ft a tick: no rule here lands it.
  EXPECT_EQ(a.onGround, 0);
  EXPECT_LT(a.altitude, kGroundFt + kCgFt);
  const double before = a.altitude;
  verticalTicks(a, 10);
  EXPECT_NEAR(a.altitude, before - 0.25, 1e-9);

  gf_pushSimObjectEvent({kObjectId, 1, 0, SimEventKind::InRange, kGroundFt, 0.0});
  // The pushed report waits in a queue; the aircraft changes when the queue is processed.
  gf_processSimObjectEvents();
  ASSERT_EQ(a.touchdownPending, 1);
  // The altitude jumps to ground plus CG height, 364 + 8 = 372 ft, lifting the aircraft that had
  // sunk below it.
  EXPECT_EQ(a.altitude, kGroundFt + kCgFt);
  // The pitch settles to the static pitch over the settle ticks, the altitude stays.
  verticalTicks(a, a.profile.settleTicks + 1);
  EXPECT_EQ(a.touchdownPending, 0);
  EXPECT_EQ(a.flareStage, 0u);
  // Exact equality: the settling ends on the static pitch itself, not on a sum of steps close to
  // it.
  EXPECT_EQ(a.pitch, kStaticPitch);
  EXPECT_EQ(a.altitude, kGroundFt + kCgFt);
}

// The pitch is already where settling would take it, so there is no change left to wait for. One
// step must still clear the pending touchdown and the flare stage, or the aircraft would remain in
// the landing.
TEST_F(AirTest, TouchdownAtTheStaticPitchEndsTheSettling) {
  LiveAc& a = flying({{kGroundFt + 5.0, 140.0, -150.0, 100000, 0.0}});
  a.approach = 1;
  a.flareStage = 4;
  a.pitch = kStaticPitch;
  a.agl = 5.0;
  gf_pushSimObjectEvent({kObjectId, 1, 0, SimEventKind::InRange, kGroundFt, 0.0});
  gf_processSimObjectEvents();
  ASSERT_EQ(a.touchdownPending, 1);
  verticalTicks(a, 1);
  EXPECT_EQ(a.touchdownPending, 0);
  EXPECT_EQ(a.flareStage, 0u);
}

// The count says how many positions from the front are searched for the first airborne one. With k
// = 3 position 2 is airborne: a count of 2 misses it, a count of 3 finds it.
TEST_F(AirTest, SkipToAirborne) {
  for (std::int64_t k = 3; k <= 10; ++k) {
    SCOPED_TRACE(k);
    resetEngine();
    g_engineTick.store(kNow);
    // Positions 0 .. k-2 on the runway, k-1 .. 11 climbing.
    std::vector<Pos> positions;
    for (std::int64_t i = 0; i < 12; ++i) {
      const bool air = i >= k - 1;
      positions.push_back({air ? 100.0 * static_cast<double>(i) : 0.0, 150.0, air ? 1500.0 : 0.0, 300 * i,
                           0.3 * static_cast<double>(i)});
    }
    LiveAc& a = flying(positions);
    a.altitude = kGroundFt;
    // The unsuccessful call must leave the stream alone, because the size check below still counts
    // from twelve positions.
    EXPECT_FALSE(skipToAirborne(a, k - 1));
    ASSERT_TRUE(skipToAirborne(a, k));
    // k - 2 positions go, and the last runway position stays as the start of the leg. For k = 3
    // one is dropped, eleven remain, and the next position is at 200 ft.
    ASSERT_EQ(a.stream.size(), static_cast<std::size_t>(12 - (k - 2)));
    EXPECT_EQ(a.stream[0].alt, 0.0);
    EXPECT_EQ(a.stream[1].alt, 100.0 * static_cast<double>(k - 1));
    EXPECT_GE(a.stream[1].dueTick, kNow);
    // Stream altitudes below the aircraft give no descent: for k = 3 the next position is at 200
    // ft against 364, so the step is 0. For k = 5 it is 400 ft, so 36 ft are spread over the ticks
    // left, up to 0.6 ft per tick.
    const double expectedStep =
        a.stream[1].alt > a.altitude ? std::min((a.stream[1].alt - a.altitude) / ticksToGo(a), 0.6) : 0.0;
    EXPECT_DOUBLE_EQ(a.altStep, expectedStep);
  }
  LiveAc& a = flying({{0.0, 150.0, 0.0, 0}, {0.0, 150.0, 0.0, 300, 0.3}, {500.0, 150.0, 1500.0, 600, 0.6}});
  // Three positions do not satisfy a count of 4, although the last one is airborne: a stream
  // shorter than the count is refused.
  EXPECT_FALSE(skipToAirborne(a, 4));
}

// The aircraft flies but the next position lies on the runway. A climbing stream is cut to its
// first airborne position, or climbed at 601 fpm or more if it has none. A level stream, or any
// stream on approach, is taken as a landing.
TEST_F(AirTest, RunwaySegmentWhileAirborne) {
  struct Case {
    const char* name;
    std::vector<Pos> positions;
    bool approach;
    std::size_t sizeAfter;
    double expectedVs;  // NaN: cut short to the first airborne position
  };
  const double cut = std::nan("");
  const Case cases[] = {
      {"climbing_stream_skips_to_the_first_airborne_position",
       {{0.0, 150.0, 0.0, 0}, {0.0, 150.0, 0.0, 300, 0.3}, {0.0, 150.0, 0.0, 600, 0.6},
        {600.0, 160.0, 1500.0, 900, 0.9, 0.1}, {900.0, 160.0, 1500.0, 1200, 1.2}},
       false, 3, cut},
      {"no_airborne_position_climbs_at_601_fpm_at_least",
       {{0.0, 150.0, 50.0, 0}, {0.0, 150.0, 300.0, 300, 0.3}, {0.0, 150.0, 0.0, 600, 0.6}}, false, 3, 601.0},
      {"no_airborne_position_climbs_as_fed_above_601_fpm",
       {{0.0, 150.0, 50.0, 0}, {0.0, 150.0, 900.0, 300, 0.3}, {0.0, 150.0, 0.0, 600, 0.6}}, false, 3, 900.0},
      {"level_stream_descends_with_approach_vs",
       {{0.0, 150.0, 0.0, 0}, {0.0, 150.0, 0.0, 300, 0.3}, {500.0, 150.0, 100.0, 600, 0.6}}, false, 3, -600.0},
      {"on_approach_descends_with_approach_vs",
       {{0.0, 150.0, 0.0, 0}, {0.0, 150.0, 0.0, 300, 0.3}, {500.0, 150.0, 1500.0, 600, 0.6}}, true, 3, -600.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_engineTick.store(kNow);
    LiveAc& a = flying(c.positions);
    a.altitude = kGroundFt;
    a.approach = c.approach ? 1 : 0;
    // Below 100 ft AGL the approach speed is the fixed -600 fpm, which is why both descending
    // cases expect that value.
    a.agl = 50.0;
    segment(a);
    EXPECT_TRUE(contains(sent(), {Ev::GEAR_SET, 1}));
    ASSERT_EQ(a.stream.size(), c.sizeAfter);
    if (std::isnan(c.expectedVs)) {
      // The segment is set up towards the new position 1, whose roll the bank follows.
      EXPECT_EQ(a.stream[1].alt, 600.0);
      // The bank starts at 0, so the step is the new target's roll of 0.1 rad over the ticks left
      // after the cut.
      EXPECT_DOUBLE_EQ(a.bankStep, 0.1 / ticksToGo(a));
      EXPECT_DOUBLE_EQ(a.altStep, std::min((600.0 - kGroundFt) / ticksToGo(a), 0.6));
    } else {
      expectSegmentVs(a, c.expectedVs);
    }
  }
}

// groundRoll() decides on each call whether the departing aircraft rotates. If all later positions
// are airborne and climbing, 43 kt is enough. If one of them is still on the ground or level, it
// takes more evidence, such as an airborne next position at 100 kt, and the climb then uses the
// maximum step of 0.6 ft.
TEST_F(AirTest, TakeOffDecision) {
  struct Case {
    const char* name;
    double curGs;
    std::vector<Pos> later;
    bool rotates;
    double expectedAltStep;  // NaN: climb to the next position over its ticks
  };
  const double toNext = std::nan("");
  const Case cases[] = {
      {"every_later_position_climbing_rotates_at_43_kt_below_table_m", 43.0,
       {{300.0, 60.0, 300.0, 1000, 0.3}, {600.0, 70.0, 300.0, 2000, 0.6}}, true, toNext},
      {"below_43_kt_no_rotation", 42.9, {{300.0, 60.0, 300.0, 1000, 0.3}}, false, 0.0},
      {"climbing_with_a_ground_position_climbs_at_max_alt_step", 50.0,
       {{0.0, 60.0, 300.0, 1000, 0.3}, {600.0, 70.0, 300.0, 2000, 0.6}}, true, 0.6},
      {"one_position_at_256_fpm_and_on_the_ground_waits", 100.0,
       {{0.0, 150.0, 256.0, 1000, 0.3}, {600.0, 150.0, 1000.0, 2000, 0.6}}, false, 0.0},
      {"not_climbing_but_airborne_at_table_m_rotates", 100.0,
       {{300.0, 140.0, 0.0, 1000, 0.3}, {600.0, 150.0, 100.0, 2000, 0.6}}, true, 0.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_engineTick.store(kNow);
    std::vector<Pos> positions = {{0.0, c.curGs, 0.0, 0}};
    positions.insert(positions.end(), c.later.begin(), c.later.end());
    LiveAc& a = flying(positions);
    a.altitude = kGroundFt;
    a.onGround = 1;
    a.phase = AcPhase::Taxi;
    a.departing = 1;
    a.pitch = kStaticPitch;
    a.altStep = 0.0;
    // A finite control point for the ground curve; NaN after the call shows that rotation has
    // discarded it.
    a.curve.controlEastM = 5.0;
    groundRoll(a);
    EXPECT_EQ(a.phase, c.rotates ? AcPhase::TakeOff : AcPhase::Taxi);
    if (!c.rotates) {
      // The countdown stays at 1 while the aircraft waits, and jumps to the 200 rotation ticks
      // once it rotates.
      EXPECT_EQ(a.rotationCountdown, 1);
      continue;
    }
    EXPECT_EQ(a.rotationCountdown, 200);
    EXPECT_DOUBLE_EQ(a.pitchStep, (a.profile.rotationPitch - kStaticPitch) / 200.0);
    EXPECT_TRUE(std::isnan(a.curve.controlEastM));
    // The climb towards the next position is at least 0.1 ft over the leg. Here 300 - 364 is
    // negative, so the step is 0.1 / 1000 = 0.0001 ft per tick and not a descent.
    const double expected =
        std::isnan(c.expectedAltStep) ? (300.0 - kGroundFt > 0.1 ? 300.0 - kGroundFt : 0.1) / 1000.0 : c.expectedAltStep;
    EXPECT_DOUBLE_EQ(a.altStep, expected);
  }
}

// Either speed can open the throttle, the current one at a lower value than the next: index 2
// needs 20 kt now or 25 kt at the next position, index 4 needs 25 kt now or 30 kt next. The speeds
// stay below 43 kt, so no rotation interferes.
TEST_F(AirTest, TakeOffRunThrottle) {
  struct Case {
    const char* name;
    double curGs, nextGs;
    std::uint32_t expectedIndex;
  };
  const Case cases[] = {
      {"standing", 0.0, 10.0, 0},       {"next_20_kt", 10.0, 20.0, 1}, {"cur_20_kt", 20.0, 0.0, 2},
      {"next_25_kt", 10.0, 25.0, 2},    {"cur_25_kt", 25.0, 0.0, 4},   {"next_30_kt", 0.0, 30.0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& a = flying({{0.0, c.curGs, 0.0, 0}, {0.0, c.nextGs, 0.0, 1000, 0.1}});
    a.onGround = 1;
    a.phase = AcPhase::Taxi;
    a.departing = 1;
    groundRoll(a);
    EXPECT_EQ(a.throttleIndex, c.expectedIndex);
  }
}

TEST_F(AirTest, RotationAndInitialClimb) {
  LiveAc& a = flying({{0.0, 140.0, 0.0, 0}, {300.0, 150.0, 1500.0, 100000, 3.0}});
  // Starting at 0 makes each tick's rise the plain altitude difference.
  a.altitude = 0.0;
  a.onGround = 1;
  a.phase = AcPhase::Taxi;
  a.departing = 1;
  a.pitch = kStaticPitch;
  a.agl = 0.0;
  startTakeOff(a);
  ASSERT_EQ(a.rotationCountdown, 200);
  // With a full step of 1 ft the measured rise reads directly as the share of the climb applied in
  // that tick.
  a.altStep = 1.0;
  const double rotationStep = std::abs(a.pitchStep);
  // The move from rotation pitch to climb pitch takes 300 ticks; the checks below use this step as
  // their tolerance.
  const double climbStep = std::abs(a.profile.climbPitch - a.profile.rotationPitch) / 300.0;
  std::vector<double> rises;
  double last = 0.0;
  std::uint32_t gearUpTick = 0;
  std::uint32_t climbPitchTick = 0;
  std::uint32_t flyingTick = 0;
  verticalTicks(a, 700, [&](std::uint32_t tick) {
    rises.push_back(a.altitude - last);
    last = a.altitude;
    if (tick == 1) {
      // The first vertical step takes the aircraft off the ground state, long before it gains
      // height at tick 201.
      EXPECT_EQ(a.onGround, 0);
    }
    if (tick == 199) {
      EXPECT_NEAR(a.pitch, a.profile.rotationPitch, rotationStep * (1 + 1e-9));
    }
    if (gearUpTick == 0 && contains(sent(), {Ev::GEAR_SET, 0})) gearUpTick = tick;
    // Pitch is negative nose up, so the climb pitch is reached when the value has fallen to it.
    if (climbPitchTick == 0 && a.pitch <= a.profile.climbPitch) climbPitchTick = tick;
    if (flyingTick == 0 && a.phase == AcPhase::Flying) flyingTick = tick;
    // Set after step 600 has run, so step 601 is the first to see the height and ends the
    // take-off.
    if (tick >= 600) a.agl = 800.0;
  });
  // Countdown 0 at tick 200.
  struct Band {
    const char* name;
    std::size_t firstTick, lastTick;
    double rise;
  };
  // The countdown is 200 minus the tick. The climb is held at zero down to countdown 0, then grows
  // to a tenth, a fifth from -100, a half from -200 and the full step from -300, when the gear
  // also comes up.
  const Band bands[] = {{"rotation", 1, 199, 0.0}, {"countdown_0", 200, 200, 0.0}, {"a_tenth", 201, 299, 0.1},
                        {"a_fifth", 300, 399, 0.2}, {"a_half", 400, 499, 0.5},      {"gear_up", 500, 500, 1.0},
                        {"fully", 501, 700, 1.0}};
  for (const Band& band : bands) {
    SCOPED_TRACE(band.name);
    for (std::size_t t = band.firstTick; t <= band.lastTick; ++t) EXPECT_NEAR(rises[t - 1], band.rise, 1e-9) << t;
  }
  EXPECT_EQ(gearUpTick, 500u);
  // The climb pitch over table I's ticks from countdown 0, within one step of either slope.
  EXPECT_NEAR(static_cast<double>(climbPitchTick), 500.0, 1.0 + rotationStep / climbStep);
  // The pitch may pass the target by no more than one step, even after 200 further ticks.
  EXPECT_GE(a.pitch, a.profile.climbPitch - climbStep);
  EXPECT_EQ(flyingTick, 601u);
  EXPECT_EQ(a.previousPhase, AcPhase::TakeOff);
  // Back at its resting value of 1, the countdown is ready for another take-off.
  EXPECT_EQ(a.rotationCountdown, 1);
  EXPECT_EQ(a.pitchStep, 0.0);
  EXPECT_EQ(a.throttleIndex, 3u);
}

// From 200, 1500 ticks would lead to -1300; the countdown halts at -1000 and the full climb step
// goes on. At 500 ft AGL the take-off phase has not ended yet.
TEST_F(AirTest, RotationCountdownStopsAtMinus1000) {
  LiveAc& a = flying({{0.0, 140.0, 0.0, 0}, {300.0, 150.0, 1500.0, 100000, 3.0}});
  a.phase = AcPhase::Taxi;
  a.departing = 1;
  startTakeOff(a);
  a.altStep = 0.5;
  a.agl = 500.0;
  verticalTicks(a, 1500);
  EXPECT_EQ(a.rotationCountdown, -1000);
  EXPECT_EQ(a.phase, AcPhase::TakeOff);
  const double before = a.altitude;
  verticalTicks(a, 10);
  EXPECT_DOUBLE_EQ(a.altitude, before + 5.0);
}

// The roll ends when the heading is 15 degrees or more off the touchdown heading, either way and
// across north: 355 to 11 is 16 degrees, 355 to 5 just 10. Before that, slowing to 90 kt retracts
// the spoilers and sets flaps 1, with the roll continuing.
TEST_F(AirTest, LandingRoll) {
  struct Case {
    const char* name;
    SizeClass sizeClass;
    double touchdownHeadingDeg, headingDeg, gs;
    std::vector<Event> expected;
    std::uint8_t landingRollAfter;
  };
  // The exit takes precedence over the speed rule: at 60 kt the flaps go straight to 0, with no
  // flaps 1 event before it.
  const std::vector<Event> runwayLeft =
      concat({{{Ev::FLAPS_SET, 0}, {Ev::THROTTLE_SET, 0}, {Ev::SPOILERS_SET, 0}}, lights({1, 1, 0, 1, 0, 1, 1})});
  const Case cases[] = {
      {"runway_left_at_15_deg_off_the_touchdown_heading", SizeClass::Large, 90.0, 105.0, 60.0, runwayLeft, 0},
      {"runway_left_turning_the_other_way", SizeClass::Large, 90.0, 74.0, 60.0, runwayLeft, 0},
      {"runway_left_across_north", SizeClass::Large, 355.0, 11.0, 60.0, runwayLeft, 0},
      {"fast_and_straight_changes_nothing", SizeClass::Large, 90.0, 104.9, 91.0, {}, 1},
      {"across_north_within_15_deg_stays", SizeClass::Large, 355.0, 5.0, 91.0, {}, 1},
      {"at_90_kt_spoilers_in_flaps_1", SizeClass::Large, 90.0, 90.0, 90.0,
       {{Ev::SPOILERS_SET, 0}, {Ev::FLAPS_SET, 3072}}, 1},
      {"light_at_90_kt_the_same", SizeClass::Light, 90.0, 90.0, 90.0, {{Ev::SPOILERS_SET, 0}, {Ev::FLAPS_SET, 3072}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& a = flying({{0.0, c.gs, 0.0, 0}, {0.0, c.gs - 10.0, 0.0, 1000, 0.1}}, c.sizeClass);
    a.onGround = 1;
    a.phase = AcPhase::Taxi;
    a.landingRoll = 1;
    a.flareStage = 4;
    a.touchdownHeading = c.touchdownHeadingDeg * kDeg;
    a.heading = c.headingDeg * kDeg;
    // Throttle and flaps start away from their targets, because a setting already in place would
    // send no event and the expected lists would not match.
    a.throttleIndex = 3;
    a.flapsIndex = 3;
    groundRoll(a);
    EXPECT_EQ(sent(), c.expected);
    EXPECT_EQ(a.landingRoll, c.landingRollAfter);
    if (c.landingRollAfter == 0) {
      EXPECT_EQ(a.touchdownHeading, 0.0);
    }
  }
}

// Set 0 is the tighter zone, set 1 the wider: 4.5 nm ahead is outside the first, 5 nm is inside
// the second. Distance, height and sideways offset must all fit, and an aircraft behind the user
// stays with either set.
TEST_F(AirTest, RemoveIfAheadOfUser) {
  struct Case {
    const char* name;
    std::int64_t set;
    double courseDeg;  // from the user
    double distanceNm;
    double asideFt;  // to the right of that line
    double aboveFt;
    bool removed;
  };
  const Case cases[] = {
      {"set_0_ahead_3_nm_500_ft_above_600_ft_aside", 0, 0.0, 3.0, 600.0, 500.0, true},
      {"set_0_behind_3_nm_stays", 0, 180.0, 3.0, 0.0, 500.0, false},
      {"set_0_ahead_1000_ft_above_stays", 0, 0.0, 3.0, 0.0, 1000.0, false},
      {"set_0_ahead_1000_ft_below_stays", 0, 0.0, 3.0, 0.0, -1000.0, false},
      {"set_0_ahead_800_ft_aside_stays", 0, 0.0, 3.0, 800.0, 0.0, false},
      {"set_0_ahead_4_5_nm_stays", 0, 0.0, 4.5, 0.0, 0.0, false},
      {"set_1_ahead_5_nm_2500_ft_above_3500_ft_aside", 1, 0.0, 5.0, 3500.0, 2500.0, true},
      {"set_1_ahead_6_5_nm_stays", 1, 0.0, 6.5, 0.0, 0.0, false},
      {"set_1_ahead_3000_ft_above_stays", 1, 0.0, 3.0, 0.0, 3000.0, false},
      {"set_1_ahead_4500_ft_aside_stays", 1, 0.0, 3.0, 4500.0, 0.0, false},
      {"set_1_behind_stays", 1, 180.0, 1.0, 0.0, 0.0, false},
  };
  const LatLon userAt{50.0, 8.5};
  UserAircraftState user;
  user.latitude = userAt.lat;
  user.longitude = userAt.lon;
  user.altitude = 5000.0;
  // Set once before the loop: the cases depend on resetEngine() leaving the user's aircraft in
  // place.
  gf_setUserAircraft(user);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& a = flying({{5000.0 + c.aboveFt, 250.0, 0.0, 1000}});
    // The helper takes feet, hence 6076.11549 per nautical mile. The aircraft is placed along the
    // course first and then moved at a right angle to it, so the sideways offset hardly changes
    // the distance ahead.
    const LatLon onLine = gf_destination(userAt, c.courseDeg * kDeg, c.distanceNm * 6076.11549);
    const LatLon at = gf_destination(onLine, (c.courseDeg + 90.0) * kDeg, c.asideFt);
    a.lat = at.lat;
    a.lon = at.lon;
    a.heading = 0.0;
    EXPECT_EQ(gf_removeIfAheadOfUser(a, c.set), c.removed);
    // The return value and the status have to agree: a reported removal has already moved the
    // aircraft to the removing state.
    EXPECT_EQ(a.status, c.removed ? AcStatus::RemovingFromSim : AcStatus::Active);
  }
  // The user's aircraft is shared state outside the rig's reset, so it is put back to the default
  // for the tests that follow.
  gf_setUserAircraft(UserAircraftState{});
}

}  // namespace
}  // namespace qor::test
