// Ground movement: taxi curves and midpoints, turn rates, turns in place, pushback, pulling out, the stand drive.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gsl/narrow>
#include <gtest/gtest.h>

#include "apf/apf_reader.h"
#include "apf/stands.h"
#include "foundation/geo.h"
#include "foundation/log.h"
#include "support/test_support.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/movement_ground.h"
#include "traffic/links/sim_queues.h"

namespace qor::test {
namespace {

// Tests build an aircraft and its queue of positions by hand, in metres around one base point, run
// a stage of the ground engine and compare the result with worked values. nextPosGround reshapes
// the queue for the segment ahead, timeGroundSegment sets the turn rate and the due windows, and
// curveStep moves the aircraft by one tick; updateLiveAc is called where a whole route is played.
// Tests that call one stage directly first set the fields an earlier stage would have filled. The
// engine tick, the stands and the client event queue are globals, which the fixture resets around
// each test.
constexpr double kMetresPerDegree = 111132.95;
constexpr double kBaseLat = 50.0;
constexpr double kBaseLon = 8.5;
// Well above zero, so that a due time slightly in the past, such as kNow - 5, does not wrap the
// unsigned tick.
constexpr std::uint32_t kNow = 100000;
constexpr std::uint32_t kObjectId = 77;
constexpr double kHalfSpanM = 18.0;
constexpr double kStandSpeedKt = 4.0;
// 0.07 degrees per tick of 10 ms, so 7 degrees per second.
constexpr double kLargeTurnStepRad = 0.07 * g_deg2rad;

double metres(const LatLon& a, const LatLon& b) { return gf_distanceNm(a, b) * 1852.0; }
double courseDeg(const LatLon& from, const LatLon& to) { return gf_courseRad(from, to) * g_rad2deg; }
LatLon place(const StreamPos& p) { return {p.lat, p.lon}; }
LatLon place(const LiveAc& a) { return {a.lat, a.lon}; }
// NaN in the control point marks "no curve". NaN is unequal even to itself, hence isnan and not a
// comparison.
bool curveSet(const LiveAc& a) { return !std::isnan(a.curve.controlEastM); }

// A ground position this many metres north and east of the base point.
StreamPos groundPos(double northM, double eastM, double gsKt, std::uint32_t dueTick) {
  StreamPos p;
  // The scale must agree with the one the engine uses for a curve's metres, because the taxi test
  // compares controlNorthM with the leg to within 1e-6 m.
  p.lat = kBaseLat + northM / kMetresPerDegree;
  // A degree of longitude shrinks with the cosine of the latitude: at 50 degrees it is about 71435
  // m, so 40 m east is 0.00056 degrees. The cosine is taken at the base latitude for all points,
  // which suits offsets of some hundred metres.
  p.lon = kBaseLon + eastM / (std::cos(kBaseLat * g_deg2rad) * kMetresPerDegree);
  p.gs = gsKt;
  p.dueTick = dueTick;
  return p;
}

// A Large aircraft taxiing on the base point, heading north.
LiveAc taxiing(const StreamPos& front) {
  AcProfile profile;
  profile.flight.callsign = "TST123";
  profile.sizeClass = SizeClass::Large;
  profile.halfSpanNm = kHalfSpanM / 1852.0;
  profile.turnStep = kLargeTurnStepRad;
  // Starts equal to turnStep, the unscaled rate, so a curveStep without an earlier
  // timeGroundSegment turns by exactly kLargeTurnStepRad.
  profile.currentTurnStep = kLargeTurnStepRad;
  profile.standSpeedKt = kStandSpeedKt;
  LiveAc aircraft(front, std::move(profile), 0.0);
  aircraft.status = AcStatus::Active;
  aircraft.objectId = kObjectId;
  aircraft.onGround = 1;
  aircraft.agl = 0.0;
  aircraft.phase = AcPhase::Taxi;
  // Tests of stand behaviour overwrite this, since the phase before the taxi decides whether a
  // route's end may lead onto a stand.
  aircraft.previousPhase = AcPhase::Taxi;
  aircraft.lat = front.lat;
  aircraft.lon = front.lon;
  return aircraft;
}

struct SentEvent {
  ClientEventId event;
  std::uint32_t data;
  // Lets whole vectors be compared, so a wrong order of events fails a test just as a wrong event
  // or value does.
  bool operator==(const SentEvent&) const = default;
};

std::vector<SentEvent> sentEvents() {
  // The copy is made under the queue's mutex and removes nothing. Events therefore pile up over
  // the cases of a loop unless clearEvents runs at the start of each.
  std::lock_guard lock(g_simConnectMutex);
  std::vector<SentEvent> events;
  for (const ClientEventRequest& r : g_clientEventQueue) {
    if (r.objectId == kObjectId) events.push_back({r.event, r.data});
  }
  return events;
}

// Sent both on pulling out and at the start of a pushback. The list is compared in order, so
// rearranging it breaks the tests.
const std::vector<SentEvent> kLeavingLights = {
    {ClientEventId::NAV_LIGHTS_SET, 1},  {ClientEventId::BEACON_LIGHTS_SET, 1}, {ClientEventId::LANDING_LIGHTS_SET, 0},
    {ClientEventId::TAXI_LIGHTS_SET, 1}, {ClientEventId::STROBES_SET, 0},       {ClientEventId::LOGO_LIGHTS_SET, 1},
    {ClientEventId::CABIN_LIGHTS_SET, 0}};

class GroundTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    gf_openLog();
    // The globals outlive a test, so tick, stands and events get a known value here whatever ran
    // before.
    g_engineTick.store(kNow);
    // The test of routes ending at rest sets this to true and does not set it back; this line
    // undoes that for the next test.
    g_apfRead.store(false);
    clearEvents();
    gf_clearStands();
    g_stands.clear();
  }
  void TearDown() override {
    clearEvents();
    gf_emptyPositionBuffers();
    g_stands.clear();
    g_engineTick.store(0);
    TempDirTest::TearDown();
  }
  static void clearEvents() {
    std::lock_guard lock(g_simConnectMutex);
    g_clientEventQueue.clear();
  }
  // Stand "A1" (sid 1) on the base point, heading north, radius 30 m.
  static void addStand() {
    Stand stand("A1", {}, kBaseLat, kBaseLon, 0.0, 30.0, 0, 0, 0);
    // Must equal the standId that leavingStand gives the aircraft; the pushback looks its stand up
    // by it.
    stand.sid = 1;
    g_stands.push_back(stand);
  }
  // Parked on stand A1; the feed's last position lies 100 m from the stand at this bearing.
  static LiveAc leavingStand(double feedBearingDeg) {
    StreamPos front = groundPos(0, 0, 0, kNow);
    front.stationary = 1;
    LiveAc aircraft = taxiing(front);
    aircraft.phase = AcPhase::Parked;
    aircraft.previousPhase = AcPhase::Parking;
    aircraft.standLat = kBaseLat;
    aircraft.standLon = kBaseLon;
    aircraft.standHeading = 0.0;
    aircraft.standId = 1;
    aircraft.leavingStand = 1;
    // Not zero, so that the tests can see nextPosGround reset it.
    aircraft.extendCount = 1;
    // Left over from the taxi in: a pushback must not turn on it.
    aircraft.turnInPlace = 1;
    aircraft.headingGapDeg = 40.0;
    const double b = feedBearingDeg * g_deg2rad;
    // A bearing counts clockwise from north, so the cosine gives the northward part and the sine
    // the eastward one: 180 degrees puts the feed 100 m south, behind the parked aircraft.
    aircraft.stream.push_back(groundPos(100.0 * std::cos(b), 100.0 * std::sin(b), 5.0, kNow + 3000));
    return aircraft;
  }
  // Pushed back from stand A1 as far as the push's midpoint (37.5 m south): the midpoint, P1 and C ahead.
  static LiveAc atPushbackMidpoint() {
    // Clearing first allows repeated calls in a loop without piling up stands. The first
    // nextPosGround builds the pushback; dropping the front and placing the aircraft on the
    // midpoint then stands in for flying the first half. The front is dropped only from a queue of
    // four, so a failed set-up shows in the callers' check for three positions.
    g_stands.clear();
    addStand();
    LiveAc aircraft = leavingStand(180);
    nextPosGround(aircraft);
    // The segment set-up drops the reached front.
    if (aircraft.stream.size() == 4) aircraft.stream.pop_front();
    aircraft.lat = aircraft.stream[0].lat;
    aircraft.lon = aircraft.stream[0].lon;
    return aircraft;
  }
};

// A turn of t degrees at position 1: position 2 lies 60 m from it at bearing t; the aircraft heads north.
TEST_F(GroundTest, TaxiTurnAtTheNextPosition) {
  // Straight leaves the three positions alone, Curve uses up position 1 as the control point, and
  // Midpoint inserts a position halfway along the first leg and sets no curve yet.
  enum class Outcome { Straight, Curve, Midpoint };
  struct Case {
    const char* name;
    double turnDeg;
    double legM;  // position 0 to position 1
    double gsKt;
    std::uint32_t dueGap;
    Outcome outcome;
  };
  // The rows bracket the limits. A 90 degree turn gets a midpoint at 43 kt but not at 44, with an
  // 80 m leg but not with 45 m, and when due in 600 ticks but not in 599. By angle, 2 and 170
  // degrees stay straight, while 4 and 158 become curves.
  const Case cases[] = {
      {"turn_2deg_straight", 2, 80, 10, 800, Outcome::Straight},
      {"turn_4deg_curve", 4, 80, 10, 800, Outcome::Curve},
      {"turn_40deg_slow_long_curve", 40, 80, 10, 800, Outcome::Curve},
      {"turn_90deg_slow_long_midpoint", 90, 80, 10, 600, Outcome::Midpoint},
      {"turn_90deg_at_44kt_curve", 90, 80, 44, 800, Outcome::Curve},
      {"turn_90deg_43kt_midpoint", 90, 80, 43, 800, Outcome::Midpoint},
      {"turn_90deg_short_leg_curve", 90, 45, 10, 800, Outcome::Curve},
      {"turn_90deg_due_in_599_curve", 90, 80, 10, 599, Outcome::Curve},
      {"turn_158deg_curve", 158, 80, 50, 800, Outcome::Curve},
      {"turn_170deg_straight", 170, 80, 50, 800, Outcome::Straight},
      {"turn_minus_90deg_curve", -90, 80, 50, 800, Outcome::Curve},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double b = c.turnDeg * g_deg2rad;
    const StreamPos p1 = groundPos(c.legM, 0, c.gsKt, kNow + c.dueGap);
    // For a 90 degree turn after an 80 m leg this is 80 m north and 60 m east of the start.
    const StreamPos p2 = groundPos(c.legM + 60.0 * std::cos(b), 60.0 * std::sin(b), c.gsKt, kNow + c.dueGap + 500);
    LiveAc a = taxiing(groundPos(0, 0, c.gsKt, kNow));
    a.stream.push_back(p1);
    a.stream.push_back(p2);
    nextPosGround(a);
    switch (c.outcome) {
      case Outcome::Straight:
        EXPECT_FALSE(curveSet(a));
        EXPECT_EQ(a.stream.size(), 3U);
        break;
      case Outcome::Midpoint:
        EXPECT_FALSE(curveSet(a));
        // Fatal, because the next line is meaningful only if the midpoint really was inserted at
        // index 1.
        ASSERT_EQ(a.stream.size(), 4U);
        EXPECT_NEAR(metres(place(a.stream[1]), place(groundPos(c.legM / 2, 0, 0, 0))), 0.0, 1e-6);
        break;
      case Outcome::Curve:
        ASSERT_TRUE(curveSet(a));
        ASSERT_EQ(a.stream.size(), 2U);  // position 1 became the control point
        EXPECT_NEAR(metres(place(a.stream[1]), place(p2)), 0.0, 1e-9);
        // The curve's coordinates are metres from its start at position 0, so the control point
        // lies one leg length north and 0 m east.
        EXPECT_NEAR(a.curve.controlNorthM, c.legM, 1e-6);
        EXPECT_NEAR(a.curve.controlEastM, 0.0, 1e-6);
        EXPECT_NEAR(a.curve.endNorthM, c.legM + 60.0 * std::cos(b), 1e-6);
        EXPECT_NEAR(a.curve.endEastM, 60.0 * std::sin(b), 1e-6);
        // The turn is kept without its sign: the row with -90 expects 90.
        EXPECT_NEAR(a.curveTurnDeg, std::abs(c.turnDeg), 0.05);
        EXPECT_EQ(a.turnInPlace, 0);
        break;
    }
  }
}

// Played tick by tick: a 90 degree corner of two 40 m legs flown as one curve, then a straight leg to a stop.
TEST_F(GroundTest, TaxiRouteEndsOnItsPositions) {
  // The position 40 m north becomes the control point of the corner, so the aircraft passes inside
  // it and is not expected to reach it.
  LiveAc a = taxiing(groundPos(0, 0, 10, kNow));
  a.stream.push_back(groundPos(40, 0, 10, kNow + 700));
  const StreamPos corner = groundPos(40, 40, 10, kNow + 1100);
  // 80 m at 10 kt take 80 / 1852 x 360000 / 10 = 1555.1 ticks, so the end is due 1556 ticks after
  // the corner.
  const StreamPos end = groundPos(40, 120, 10, kNow + 2656);
  StreamPos rest = end;
  rest.gs = 0.0;
  rest.stationary = 1;
  rest.dueTick = kNow + 2956;
  a.stream.push_back(corner);
  a.stream.push_back(end);
  a.stream.push_back(rest);
  // 10 kt for 10 ms, with room for a quadratic curve's uneven pace on equal legs (up to sqrt 2).
  const double largestMoveM = 1.5 * 10.0 * 1852.0 / 360000.0;
  std::vector<LatLon> reached;
  LatLon previous = place(a);
  double largestMove = 0.0;
  double largestTurnDeg = 0.0;
  // Runs 244 ticks past the last due time, which shows that the aircraft stays at the end and does
  // not drift on.
  for (std::uint32_t tick = kNow; tick < kNow + 3200; ++tick) {
    g_engineTick.store(tick);
    // Looked at before the tick's own update, when the aircraft should stand on the position now
    // due. The start is left out by tick > kNow and the final rest by its stationary flag, which
    // leaves the ends of the two segments, due 1100 and 2656 ticks after kNow.
    if (a.stream.front().dueTick == tick && a.stream.front().stationary == 0 && tick > kNow) {
      reached.push_back(place(a));
      EXPECT_NEAR(metres(place(a), place(a.stream.front())), 0.0, 0.01) << "due at " << tick;
    }
    const double heading = a.heading;
    ASSERT_FALSE(updateLiveAc(a));
    largestMove = std::max(largestMove, metres(previous, place(a)));
    // The remainder brings the difference into half a turn either way, so a step from 359.9 to 0.1
    // degrees counts as 0.2 and not as 359.8.
    largestTurnDeg = std::max(largestTurnDeg, std::abs(std::remainder(a.heading - heading, g_twoPi)) * g_rad2deg);
    previous = place(a);
  }
  ASSERT_EQ(reached.size(), 2U);  // the corner's end and the end of the straight
  EXPECT_NEAR(metres(reached[0], place(corner)), 0.0, 0.01);
  EXPECT_NEAR(metres(reached[1], place(end)), 0.0, 0.01);
  EXPECT_NEAR(metres(place(a), place(end)), 0.0, 0.01);  // and there it stops
  EXPECT_NEAR(a.heading * g_rad2deg, 90.0, 1.0);
  // 10 kt is 0.0514 m per tick, which makes the bound 0.0772 m. A jump at the change from the
  // curve to the straight would exceed it.
  EXPECT_LE(largestMove, largestMoveM);
  EXPECT_LE(largestTurnDeg, 2.0);
}

TEST_F(GroundTest, SpeedChangeGetsAMidpoint) {
  struct Case {
    const char* name;
    double gs0;
    double gs1;
    double legM;
    std::uint32_t due1;
    bool midpoint;
    std::uint32_t midDue;
  };
  // A change of 10 kt over 150 m gets a midpoint. A change of just 5 kt, or the same 10 kt over 90
  // m, leaves the queue alone.
  const Case cases[] = {
      {"slowing_10kt_over_150m", 20, 10, 150, kNow + 2001, true, kNow + 1001},  // 1000.5 rounds up
      {"speeding_up_from_rest", 0, 15, 150, kNow + 2000, true, kNow + 1000},
      {"difference_of_5kt_only", 20, 15, 150, kNow + 2000, false, 0},
      {"leg_of_90m", 20, 10, 90, kNow + 2000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveAc a = taxiing(groundPos(0, 0, c.gs0, kNow));
    a.stream.push_back(groundPos(c.legM, 0, c.gs1, c.due1));
    // Called directly and not through nextPosGround, so that no turn or stand logic can add a
    // position of its own.
    checkSpeedChange(a);
    ASSERT_EQ(a.stream.size(), c.midpoint ? 3U : 2U);
    // Without a midpoint, index 1 is the target itself and the checks below do not apply.
    if (!c.midpoint) continue;
    const StreamPos& mid = a.stream[1];
    EXPECT_NEAR(metres(place(mid), place(groundPos(c.legM / 2, 0, 0, 0))), 0.0, 1e-6);
    // The mean of both ends: 15 kt for 20 to 10, and 7.5 kt for 0 to 15.
    EXPECT_DOUBLE_EQ(mid.gs, (c.gs0 + c.gs1) / 2);
    EXPECT_EQ(mid.dueTick, c.midDue);
    EXPECT_EQ(mid.airborne, 0);
    EXPECT_EQ(mid.stationary, 0);
  }
}

// Without a curve the aircraft turns in place towards the target once the gap exceeds 3 degrees.
TEST_F(GroundTest, TurnInPlaceBeyondThreeDegrees) {
  struct Case {
    const char* name;
    double headingDeg;
    double targetDeg;
    bool turns;
    double gapDeg;
    int direction;  // +1 clockwise
  };
  // The gap is measured the shorter way round: from 5 to 355 degrees it is 10 to the left, not 350
  // to the right.
  const Case cases[] = {
      {"gap_2deg_no_turn", 0, 2, false, 2, 0},
      {"gap_4deg_turns_right", 0, 4, true, 4, +1},
      {"gap_10deg_across_north_turns_left", 5, 355, true, 10, -1},
      {"gap_170deg_turns_right", 90, 260, true, 170, +1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveAc a = taxiing(groundPos(0, 0, 10, kNow));
    a.stream.push_back(groundPos(100, 0, 10, kNow + 3000));
    a.heading = c.headingDeg * g_deg2rad;
    // Set by hand, independently of the position ahead. nextPosGround takes the gap from this
    // value, not from the course to that position, which is north in every row.
    a.targetHeading = c.targetDeg * g_deg2rad;
    a.latStep = 1e-6;
    nextPosGround(a);
    EXPECT_FALSE(curveSet(a));
    EXPECT_NEAR(a.headingGapDeg, c.gapDeg, 1e-9);
    EXPECT_EQ(a.turnInPlace, c.turns ? 1 : 0);
    const double before = a.heading;
    const double latBefore = a.lat;
    curveStep(a);
    const double turned = std::remainder(a.heading - before, g_twoPi);
    if (c.turns) {
      // One tick turns by the current turn step, not by the whole gap; a positive difference is
      // clockwise.
      EXPECT_NEAR(turned, c.direction * a.profile.currentTurnStep, 1e-12);
    } else {
      EXPECT_EQ(turned, 0.0);
    }
    EXPECT_DOUBLE_EQ(a.lat, latBefore + 1e-6);  // taxiing, it moves while it turns
  }
}

// The turn rate of a curve or turn in place: turn degrees over a radians step define the rate, scaled to the
// segment's time T. Segments at 1 kt: T = distance x 360000.
TEST_F(GroundTest, TurnRateFitsTheSegment) {
  struct Case {
    const char* name;
    bool inPlace;
    double turnDeg;
    std::uint32_t segmentTicks;
    double stepFactor;
    std::uint32_t windows;
  };
  // n = round(turn / 0.07 deg in rad / 100); r = T / n.
  const Case cases[] = {
      {"curve_30deg_slow_by_10_over_turn", false, 30, 2000, 3.0 * 246 / 2000, 1000},   // n 246, r 8.13
      {"curve_30deg_short_speeds_up_by_r", false, 30, 250, 246.0 / 250, 1000},        // r 1.016 < 1.2
      {"in_place_20deg_by_30m_over_distance", true, 20, 20000, (20000.0 / 360000 * 1852) / (30 * 20000.0 / 164),
       1000},                                                                        // n 164, 102.9 m
      {"curve_60deg_capped_at_turn_over_30", false, 60, 1000, 2.0, 1000},             // r 2.04
      {"curve_90deg_by_r_windows_2000", false, 90, 1000, 1000.0 / 737, 2000},         // n 737
      {"in_place_120deg_by_r_windows_2000", true, 120, 1000, 1000.0 / 982, 2000},     // n 982
      {"no_turn_base_step", true, 0, 1000, 1.0, 1000},
  };
  for (const Case& c : cases) {
    // Row one traced: 30 degrees are 24555 steps, so n = 246 and r = 2000 / 246 = 8.13; the factor
    // is (30 / 10) / 8.13 = 0.369. Row three: n = 164 and r = 121.95 over 102.9 m, so the factor
    // is (102.9 / 30) / 121.95 = 0.028. In row four, r = 1000 / 491 = 2.04 is held at 60 / 30 = 2.
    SCOPED_TRACE(c.name);
    StreamPos p0 = groundPos(0, 0, 1, kNow);
    StreamPos p1 = p0;
    // An hour has 360000 ticks, so at 1 kt one tick covers 1/360000 nm. 2000 ticks thus make a
    // segment of 10.3 m.
    p1.lat += static_cast<double>(c.segmentTicks) / 360000.0 / 60.0;  // one degree is 60 nm
    p1.dueTick = kNow + c.segmentTicks;
    LiveAc a = taxiing(p0);
    a.stream.push_back(p1);
    a.profile.currentTurnStep = 1.0;  // whatever an earlier segment left
    if (c.inPlace) {
      a.turnInPlace = 1;
      a.headingGapDeg = c.turnDeg;
    } else {
      // Numbers in place of NaN make the curve count as set. The expected rate comes from
      // curveTurnDeg and the segment, not from these coordinates.
      a.curve.controlEastM = a.curve.controlNorthM = 1.0;
      a.curveTurnDeg = c.turnDeg;
    }
    timeGroundSegment(a);
    EXPECT_NEAR(a.profile.currentTurnStep / kLargeTurnStepRad, c.stepFactor, 1e-9);
    // Both windows are 1000 ticks for turns up to 60 degrees in this table, and 2000 for those of
    // 90 and 120.
    EXPECT_EQ(a.dueAdvanceWindow, c.windows);
    EXPECT_EQ(a.dueDelayWindow, c.windows);
  }
}

// The bearing from the stand to the feed's position, taken against the aircraft's heading and
// rounded to whole degrees, decides. Below 90 to either side the aircraft pulls out forwards, from
// 90 on it is pushed back. So 89.4 counts as 89 and pulls out, while 89.6 counts as 90 and pushes.
TEST_F(GroundTest, LeavingTheStandPullsOutOrPushesBack) {
  struct Case {
    const char* name;
    double feedBearingDeg;
    bool pullOut;
  };
  const Case cases[] = {
      {"ahead_30deg_pulls_out", 30, true},  {"left_60deg_pulls_out", -60, true},
      {"89_4deg_rounds_to_89", 89.4, true}, {"89_6deg_rounds_to_90", 89.6, false},
      {"aside_120deg_pushes", 120, false},  {"behind_pushes", 180, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearEvents();
    g_stands.clear();
    addStand();
    LiveAc a = leavingStand(c.feedBearingDeg);
    const LatLon stand{kBaseLat, kBaseLon};
    nextPosGround(a);
    // Pulling out ends the departure from the stand at once. For a pushback the flag stays set
    // until the push is over.
    EXPECT_EQ(a.leavingStand, c.pullOut ? 0 : 1);
    EXPECT_EQ(a.extendCount, 0);
    EXPECT_EQ(a.dueAdvanceWindow, 3000U);
    // Target and heading agree, so the aircraft does not turn while it leaves the stand.
    EXPECT_DOUBLE_EQ(a.targetHeading, a.heading);
    if (c.pullOut) {
      EXPECT_EQ(a.phase, AcPhase::Taxi);
      EXPECT_EQ(a.previousPhase, AcPhase::Parked);
      // The front and one point 36 m straight ahead. The feed's position 100 m away is no longer
      // in the queue, so the aircraft clears the stand before it turns.
      ASSERT_EQ(a.stream.size(), 2U);
      EXPECT_NEAR(metres(stand, place(a.stream[1])), 2 * kHalfSpanM, 1e-6);  // one span ahead
      EXPECT_NEAR(courseDeg(stand, place(a.stream[1])), 0.0, 1e-6);
      EXPECT_EQ(a.stream[1].gs, kStandSpeedKt);
      // The front was built with 0 kt; it takes the stand speed as well, so the segment has a
      // speed to start from.
      EXPECT_EQ(a.stream[0].gs, kStandSpeedKt);
      // Pulling out under its own power, the aircraft gets engine, throttle and flaps directly
      // after the lights. A pushback gets these three when it ends.
      std::vector<SentEvent> expected = kLeavingLights;
      expected.push_back({ClientEventId::ENGINE_AUTO_START, 0});
      expected.push_back({ClientEventId::THROTTLE_SET, 0});
      expected.push_back({ClientEventId::FLAPS_SET, 3072});
      EXPECT_EQ(sentEvents(), expected);
      continue;
    }
    EXPECT_EQ(a.phase, AcPhase::PushingBack);
    EXPECT_EQ(a.pushbackSteps, 2);
    EXPECT_EQ(a.turnInPlace, 0);
    // B is kept apart in savedPos because B and C are alternatives: the side chosen at the
    // midpoint decides which of them the curve ends on.
    ASSERT_EQ(a.stream.size(), 4U);  // front, midpoint, P1, C
    const StreamPos& mid = a.stream[1];
    const StreamPos& p1 = a.stream[2];
    const StreamPos& aside = a.stream[3];
    EXPECT_NEAR(metres(stand, place(p1)), 2.5 * 30.0, 1e-6);  // 2.5 stand radii behind
    EXPECT_NEAR(courseDeg(stand, place(p1)), 180.0, 1e-6);
    EXPECT_NEAR(metres(stand, place(mid)), 37.5, 1e-3);
    // The push runs on course 180, so push + 90 is 270 and B lies west of P1. Moving there tail
    // first leaves the nose pointing east.
    EXPECT_NEAR(metres(place(p1), place(a.savedPos)), kHalfSpanM, 1e-6);  // B: towards push + 90
    EXPECT_NEAR(courseDeg(place(p1), place(a.savedPos)), 270.0, 1e-3);
    EXPECT_NEAR(metres(place(p1), place(aside)), kHalfSpanM, 1e-6);  // C: towards push - 90
    EXPECT_NEAR(courseDeg(place(p1), place(aside)), 90.0, 1e-3);
    // 75 m at 4 kt: 3644.7 ticks; the midpoint to B (41.6 m): 2021.4 ticks.
    EXPECT_EQ(p1.dueTick, kNow + 3645);
    // The integer division gives 1822, so C is due 3843 ticks after kNow. The time runs from the
    // midpoint, where the curve starts, and not from P1.
    EXPECT_EQ(aside.dueTick, kNow + 3645 / 2 + 2021);
    EXPECT_EQ(a.savedPos.dueTick, aside.dueTick);
    EXPECT_EQ(sentEvents(), kLeavingLights);
  }
}

// No stand was added, so standId 1 finds nothing. The set-up must then change nothing: the phase,
// the flag and both positions stay, and no lights are switched.
TEST_F(GroundTest, PushbackWithoutItsStandStaysParked) {
  LiveAc a = leavingStand(180);
  nextPosGround(a);
  EXPECT_EQ(a.phase, AcPhase::Parked);
  EXPECT_EQ(a.leavingStand, 1);
  EXPECT_EQ(a.stream.size(), 2U);
  EXPECT_TRUE(sentEvents().empty());
}

// At the midpoint the feed's side turns the rest into a 90 degree curve through P1 to B or C, tail first.
TEST_F(GroundTest, PushbackCurveTakesTheSideFromTheFeed) {
  struct Case {
    const char* name;
    bool known;
    bool right;
    double finalHeadingDeg;
  };
  const Case cases[] = {
      {"feed_clockwise_turns_right_to_B", true, true, 90.0},
      {"feed_anticlockwise_turns_left_to_C", true, false, 270.0},
      {"side_unknown_goes_straight_without_turning", false, false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveAc a = atPushbackMidpoint();
    ASSERT_EQ(a.stream.size(), 3U);
    // Differs from the 2000 that a curve sets, so the row without a known side can show that a
    // straight push leaves the windows alone.
    a.dueAdvanceWindow = a.dueDelayWindow = 1000;
    a.pushbackTurnKnown = c.known ? 1 : 0;
    a.pushbackTurnRight = c.right ? 1 : 0;
    // Copies, taken before nextPosGround reshapes the queue they come from.
    const StreamPos p1 = a.stream[1];
    const StreamPos end = c.right ? a.savedPos : a.stream[2];
    // This is the course of the push, 180 degrees, while the nose points to 0. The straight push
    // must not turn the aircraft towards it.
    a.targetHeading = gf_courseRad(place(a.stream[0]), place(p1));  // as the segment set-up sets it
    nextPosGround(a);
    // Counts down from the 2 set at the stand; at 1 the last segment of the push is under way.
    EXPECT_EQ(a.pushbackSteps, 1);
    // The aircraft's position and the end of the push. With a curve P1 has become its control
    // point; without one P1 is the end itself and C has gone.
    ASSERT_EQ(a.stream.size(), 2U);
    if (!c.known) {
      EXPECT_FALSE(curveSet(a));
      EXPECT_NEAR(metres(place(a.stream[1]), place(p1)), 0.0, 1e-9);
      EXPECT_EQ(a.dueAdvanceWindow, 1000U);
      const double heading = a.heading;
      // Divides the way to P1 into 100 equal ticks. The push goes due south, so latitude alone has
      // to change.
      a.latStep = (p1.lat - a.lat) / 100;
      for (int i = 0; i < 100; ++i) curveStep(a);
      EXPECT_EQ(a.heading, heading);  // straight back without turning
      EXPECT_NEAR(metres(place(a), place(p1)), 0.0, 1e-3);
      continue;
    }
    ASSERT_TRUE(curveSet(a));
    EXPECT_EQ(a.curveTurnDeg, 90.0);
    EXPECT_EQ(a.dueAdvanceWindow, 2000U);
    EXPECT_EQ(a.dueDelayWindow, 2000U);
    EXPECT_NEAR(metres(place(a.stream[1]), place(end)), 0.0, 1e-9);
    // Fly the curve: heading changes stay within the turn step, the nose ends facing the feed's side.
    const int ticks = 2000;
    // Set by hand in place of the segment timing, so that t runs from 0 to 1 in 2000 ticks. 90
    // degrees over that many ticks average 0.045 per tick, below the base step of 0.07.
    a.curveTStep = 1.0 / ticks;
    double largestTurn = 0.0;
    for (int i = 0; i < ticks; ++i) {
      const double before = a.heading;
      curveStep(a);
      largestTurn = std::max(largestTurn, std::abs(std::remainder(a.heading - before, g_twoPi)));
    }
    EXPECT_LE(largestTurn, a.profile.currentTurnStep + 1e-12);
    EXPECT_NEAR(metres(place(a), place(end)), 0.0, 0.01);
    // The tail leads, so the nose ends opposite to the direction of travel: moving west to B
    // leaves a heading of 90, moving east to C one of 270.
    EXPECT_NEAR(std::remainder(a.heading * g_rad2deg - c.finalHeadingDeg, 360.0), 0.0, 1.0);
  }
}

// At the midpoint the feed's own pushback, once beyond the aircraft, shapes the rest: turned well off the push, a
// curve to where the feed has got with its corner on the push; still straight, straight on as far as the feed.
// Otherwise the push keeps its own shape (here: the side from the feed, to B).
TEST_F(GroundTest, PushbackTurnFollowsTheFeedsOwn) {
  struct Case {
    const char* name;
    double feedNorthM;  // from the stand; the midpoint is 37.5 m south of it, the push goes south
    double feedEastM;
    double feedTrackDeg;
    enum { Curve, Straight, OwnShape } expected;
  };
  // The midpoint lies 37.5 m south, so a feed 30 m south is not yet beyond the aircraft. Against
  // the push on 180, a track of 270 is a 90 degree turn and 181 is still straight. A track of 20
  // leads 160 degrees away, back towards the stand, and is not followed.
  const Case cases[] = {
      {"turned_90_curves_to_where_the_feed_got", -70.0, -30.0, 270.0, Case::Curve},
      {"still_straight_goes_straight_as_far", -60.0, 0.5, 181.0, Case::Straight},
      {"not_yet_beyond_the_aircraft_own_shape", -30.0, 0.0, 180.0, Case::OwnShape},
      {"turned_back_round_own_shape", -70.0, -30.0, 20.0, Case::OwnShape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveAc a = atPushbackMidpoint();
    ASSERT_EQ(a.stream.size(), 3U);
    // Side known and to the right, so that falling back to the push's own shape shows as a curve
    // to B.
    a.pushbackTurnKnown = 1;
    a.pushbackTurnRight = 1;
    StreamPos feed = groundPos(c.feedNorthM, c.feedEastM, 3.0, kNow + 5000);
    feed.track = c.feedTrackDeg;
    a.pushbackFeedLatest = feed;
    // Copied first, to compare with the curve's end after the call.
    const StreamPos b = a.savedPos;
    nextPosGround(a);
    EXPECT_EQ(a.pushbackSteps, 1);
    ASSERT_EQ(a.stream.size(), 2U);
    const LatLon stand{kBaseLat, kBaseLon};
    switch (c.expected) {
      case Case::Curve:
        ASSERT_TRUE(curveSet(a));
        EXPECT_NEAR(metres(place(a.stream[1]), place(feed)), 0.0, 1e-6);
        EXPECT_NEAR(a.curveTurnDeg, 90.0, 1e-6);
        // The corner: on the push, where the feed's last way back meets it (32.5 m on from the midpoint).
        EXPECT_NEAR(a.curve.controlEastM, 0.0, 1e-3);
        // The feed came from the east on track 270, so its way back meets the push 70 m south of
        // the stand, which is 70 - 37.5 = 32.5 m beyond the midpoint.
        EXPECT_NEAR(a.curve.controlNorthM, -32.5, 1e-3);
        break;
      case Case::Straight:
        EXPECT_FALSE(curveSet(a));
        EXPECT_NEAR(metres(stand, place(a.stream[1])), 60.0, 0.01);
        // The feed's 0.5 m to the east is dropped and just its distance along the push counts;
        // kept, it would shift this course by about 0.48 degrees.
        EXPECT_NEAR(courseDeg(stand, place(a.stream[1])), 180.0, 0.01);
        break;
      case Case::OwnShape:
        ASSERT_TRUE(curveSet(a));
        EXPECT_EQ(a.curveTurnDeg, 90.0);
        EXPECT_NEAR(metres(place(a.stream[1]), place(b)), 0.0, 1e-9);
        break;
    }
  }
}

// Its own push done, the aircraft goes on tail first to where the feed's pushback has got when that lies more than
// 3 m behind it; otherwise the pushback ends.
TEST_F(GroundTest, PushbackEndsOrGoesOnAfterTheFeed) {
  struct Case {
    const char* name;
    std::optional<double> feedNorthM;  // the aircraft heads north: south is behind it
    bool pushesOn;
  };
  // North is ahead of the aircraft, so a negative value lies behind it. At -2.5 m the feed is
  // within the 3 m and the push ends; at -20 m it goes on.
  const Case cases[] = {
      {"no_feed", std::nullopt, false},
      {"feed_within_3_m", -2.5, false},
      {"feed_ahead", 20.0, false},
      {"feed_behind_pushes_on", -20.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearEvents();
    LiveAc a = taxiing(groundPos(0, 0, 4, kNow));
    // The rest lies on the spot the aircraft has already reached, so its own push has nothing left
    // to do.
    StreamPos rest = groundPos(0, 0, 0, kNow + 300);
    rest.stationary = 1;
    a.stream.push_back(rest);
    a.phase = AcPhase::PushingBack;
    a.pushbackSteps = 1;
    a.leavingStand = 1;
    a.extendCount = 10;
    a.heading = 0.0;
    if (c.feedNorthM) a.pushbackFeedLatest = groundPos(*c.feedNorthM, 0, 1, kNow + 2000);
    nextPosGround(a);
    // Stays 1 in both outcomes, so a push that goes on is still in its last segment and meets the
    // same decision at its next end.
    EXPECT_EQ(a.pushbackSteps, 1);
    EXPECT_EQ(a.extendCount, 0);
    if (c.pushesOn) {
      EXPECT_EQ(a.phase, AcPhase::PushingBack);
      ASSERT_EQ(a.stream.size(), 2U);
      EXPECT_NEAR(metres(place(a.stream[1]), place(*a.pushbackFeedLatest)), 0.0, 1e-9);
      // The new end is a moving position, although the one it replaces was a rest.
      EXPECT_EQ(a.stream[1].stationary, 0);
      EXPECT_EQ(a.turnInPlace, 0);  // straight behind: no turn
      EXPECT_TRUE(sentEvents().empty());
      continue;
    }
    EXPECT_EQ(a.phase, AcPhase::PushedBack);
    EXPECT_EQ(a.previousPhase, AcPhase::PushingBack);
    // A feed position left over is taken as the first after the pushback.
    EXPECT_NEAR(a.lastStandDistance * 1852.0, c.feedNorthM ? std::abs(*c.feedNorthM) : 900.0 * 1852.0, 0.01);
    // Cleared here, at the end, after staying set throughout the push.
    EXPECT_EQ(a.leavingStand, 0);
    EXPECT_EQ(a.targetHeading, 0.0);
    const std::vector<SentEvent> expected = {
        {ClientEventId::ENGINE_AUTO_START, 0}, {ClientEventId::THROTTLE_SET, 0}, {ClientEventId::FLAPS_SET, 3072}};
    // Just engine, throttle and flaps: the lights were already switched when the push began, and
    // the aircraft now taxis under its own power.
    EXPECT_EQ(sentEvents(), expected);
  }
}

// A taxi route ending at rest beside a free stand: the aircraft drives onto it unless it has just left one.
TEST_F(GroundTest, RouteEndingAtRestParksUnlessJustOffAStand) {
  struct Case {
    const char* name;
    AcPhase previous;
    std::uint8_t towed;
    bool parks;
  };
  // Coming from Parked alone prevents parking, but the same phase with towed set allows it.
  const Case cases[] = {
      {"after_landing", AcPhase::Flying, 0, true},
      {"after_pull_out", AcPhase::Parked, 0, false},
      {"after_pushback", AcPhase::PushedBack, 0, false},
      {"during_pushback", AcPhase::PushingBack, 0, false},
      {"towed_off_a_stand", AcPhase::Parked, 1, true},
  };
  // Parking at a route's end needs the stands to count as read; SetUp leaves this false.
  g_apfRead.store(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_stands.clear();
    addStand();
    LiveAc a = taxiing(groundPos(-30, 0, 3, kNow));
    // The route ends 5 m short of the stand, well within its radius of 30 m.
    StreamPos rest = groundPos(-5, 0, 0, kNow + 1000);
    rest.stationary = 1;
    a.stream.push_back(rest);
    a.previousPhase = c.previous;
    a.towed = c.towed;
    nextPosGround(a);
    EXPECT_EQ(a.phase, c.parks ? AcPhase::Parking : AcPhase::Taxi);
    // A stand id of 0 means that no stand has been taken.
    EXPECT_EQ(a.standId, c.parks ? 1U : 0U);
    // The same three positions as drive2Stand leaves: the front, the stand and a rest on it. The
    // feed's own end, 5 m short, has been replaced.
    ASSERT_EQ(a.stream.size(), c.parks ? 3U : 2U);
    if (c.parks) {
      EXPECT_EQ(a.stream.back().lat, kBaseLat);
    }
  }
}

// One tick without a curve, by phase: who turns, who moves.
TEST_F(GroundTest, StepWithoutCurveByPhase) {
  struct Case {
    const char* name;
    AcPhase phase;
    std::uint8_t turnInPlace;
    bool turns;     // towards the target by the turn step
    bool headingStep;
    bool moves;
  };
  // turnInPlace matters for Taxi and PushedBack. Parking turns without it, and Flying ignores it
  // and follows headingStep.
  const Case cases[] = {
      {"taxi_straight", AcPhase::Taxi, 0, false, false, true},
      {"taxi_turning_in_place", AcPhase::Taxi, 1, true, false, true},
      {"pushed_back_turns_without_moving", AcPhase::PushedBack, 1, true, false, false},
      {"pushed_back_still", AcPhase::PushedBack, 0, false, false, false},
      {"parking_always_turns", AcPhase::Parking, 0, true, false, true},
      {"flying_uses_heading_step", AcPhase::Flying, 1, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveAc a = taxiing(groundPos(0, 0, 10, kNow));
    a.stream.push_back(groundPos(100, 0, 10, kNow + 3000));
    a.phase = c.phase;
    a.turnInPlace = c.turnInPlace;
    a.heading = 1.0;
    // More than 57 degrees from the heading, so one turn step cannot reach the target and the full
    // step shows.
    a.targetHeading = 2.0;
    // Differs from the turn step of 0.00122 rad, so the result tells which of the two was applied.
    // The latitude and longitude steps differ for the same reason.
    a.headingStep = 0.001;
    a.latStep = 1e-6;
    a.lonStep = 2e-6;
    curveStep(a);
    double expectedHeading = 1.0;
    if (c.turns) expectedHeading += kLargeTurnStepRad;
    if (c.headingStep) expectedHeading += 0.001;
    EXPECT_NEAR(a.heading, expectedHeading, 1e-15);
    EXPECT_DOUBLE_EQ(a.lat, kBaseLat + (c.moves ? 1e-6 : 0.0));
    EXPECT_DOUBLE_EQ(a.lon, kBaseLon + (c.moves ? 2e-6 : 0.0));
  }
}

// A curve runs over t from 0 to 1: it starts at the origin heading for the control point and
// arrives at the end along the line from control to end. From (50, 0) to (80, 40) that is 30 m
// north and 40 m east, a heading of 53.13 degrees.
TEST_F(GroundTest, CurvePointEnds) {
  LiveAc a = taxiing(groundPos(0, 0, 10, kNow));
  const StreamPos control = groundPos(50, 0, 10, kNow + 1000);
  const StreamPos end = groundPos(80, 40, 10, kNow + 2000);
  a.stream.push_back(control);
  a.stream.push_back(end);
  setUpCurve(a);
  ASSERT_EQ(a.stream.size(), 2U);
  const GroundCurve curve = a.curve;
  struct Case {
    const char* name;
    double t;
    bool ok;
    LatLon point;
    double headingDeg;
  };
  // Values of t outside the range are refused and not clamped, even when off by just 1e-9.
  const Case cases[] = {
      {"t0_origin_towards_control", 0.0, true, {kBaseLat, kBaseLon}, 0.0},
      {"t1_end_point_along_control_to_end", 1.0, true, place(end), std::atan2(40.0, 30.0) * g_rad2deg},
      {"before_start", -1e-9, false, {}, 0},
      {"after_end", 1.0 + 1e-9, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LatLon p;
    double h = -1.0;
    ASSERT_EQ(gf_curvePoint(curve, p, h, c.t), c.ok);
    if (!c.ok) continue;
    EXPECT_NEAR(metres(p, c.point), 0.0, 1e-6);
    EXPECT_NEAR(h * g_rad2deg, c.headingDeg, 1e-9);
  }
  GroundCurve cleared = curve;
  // Every ordered comparison with NaN is false, so a test for "below the start or above the end"
  // would let this curve through. It has to be refused all the same.
  cleared.startT = cleared.endT = std::numeric_limits<double>::quiet_NaN();
  LatLon p;
  double h = 0.0;
  EXPECT_FALSE(gf_curvePoint(cleared, p, h, 0.5));
  EXPECT_FALSE(gf_curvePoint(GroundCurve{}, p, h, 0.5));
}

// The control point is set, so curveStep takes the curve's path, but the NaN range makes the point
// fail. The aircraft then holds its position for the tick and does not fall back on latStep. The
// log line carries the callsign and the t that failed, here one curveTStep.
TEST_F(GroundTest, FailingCurvePointLeavesTheAircraftInPlace) {
  LiveAc a = taxiing(groundPos(0, 0, 10, kNow));
  a.stream.push_back(groundPos(50, 0, 10, kNow + 1000));
  a.curve.controlEastM = a.curve.controlNorthM = 10.0;
  a.curve.startT = a.curve.endT = std::numeric_limits<double>::quiet_NaN();
  a.curveTStep = 0.25;
  a.latStep = 1e-6;
  curveStep(a);
  EXPECT_EQ(a.lat, kBaseLat);
  EXPECT_EQ(a.lon, kBaseLon);
  EXPECT_NE(logText().find("TST123 error in curve at index: 0.25"), std::string::npos);
}

TEST_F(GroundTest, DriveOntoTheStand) {
  struct Case {
    const char* name;
    double standNorthM;
    std::uint32_t ticks;
    std::uint8_t arrivedAlready;
  };
  // 200 m at 4 kt take 200 / 1852 x 360000 / 4 = 9719.2 ticks. 2 m would take 97.2, which is
  // raised to the minimum of 100; the same minimum applies at no distance at all, where the
  // position also counts as stationary.
  const Case cases[] = {
      {"200m_at_4kt", 200, 9719, 0},  // 9719.2 ticks
      {"2m_takes_100_ticks", 2, 100, 0},
      {"on_the_stand", 0, 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Due 5 ticks before now, so the checks can tell that the drive is timed from the front's due
    // tick and not from the engine's.
    StreamPos front = groundPos(0, 0, 8, kNow - 5);
    front.headingFromFeed = 1;
    LiveAc a = taxiing(front);
    a.bank = 0.01;
    a.extendCount = 3;
    const StandPlace stand{kBaseLat + c.standNorthM / 1852.0 / 60.0, kBaseLon, 90.0 * g_deg2rad};
    drive2Stand(a, stand);
    ASSERT_EQ(a.stream.size(), 3U);
    EXPECT_EQ(a.stream[0].gs, kStandSpeedKt);
    const StreamPos& on = a.stream[1];
    const StreamPos& rest = a.stream[2];
    EXPECT_EQ(on.lat, stand.lat);
    EXPECT_EQ(on.lon, stand.lon);
    EXPECT_EQ(on.dueTick, kNow - 5 + c.ticks);
    EXPECT_EQ(on.gs, kStandSpeedKt);
    EXPECT_EQ(on.tas, kStandSpeedKt);
    EXPECT_DOUBLE_EQ(on.track, 90.0);
    EXPECT_EQ(on.stationary, c.arrivedAlready);
    EXPECT_EQ(on.headingFromFeed, 1);
    EXPECT_EQ(on.roll, 0.01);
    // No heading is stored in the position; the stand's heading goes into the aircraft's
    // targetHeading, which it turns to while Parking.
    EXPECT_FALSE(on.heading.has_value());
    // The rest follows 50 ticks later on the same spot, which gives the queue a standing end.
    EXPECT_EQ(rest.dueTick, on.dueTick + 50);
    EXPECT_EQ(rest.stationary, 1);
    EXPECT_EQ(rest.gs, 0.0);
    EXPECT_EQ(rest.tas, 0.0);
    EXPECT_EQ(a.targetHeading, stand.heading);
    EXPECT_EQ(a.extendCount, 0);
    EXPECT_EQ(a.dueAdvanceWindow, 3000U);
  }
  LiveAc empty = taxiing(groundPos(0, 0, 8, kNow));
  // With no front there is nothing to time the drive from, so the call must leave the queue empty
  // and must not read its first element.
  empty.stream.clear();
  drive2Stand(empty, StandPlace{kBaseLat, kBaseLon, 0.0});
  EXPECT_TRUE(empty.stream.empty());
}

TEST_F(GroundTest, HeadingWrapsAtNorth) {
  struct Case {
    const char* name;
    double headingRad;
    double targetDeg;
    double expectedRad;
  };
  const double step = kLargeTurnStepRad;
  // Row one: half a step below north plus one step passes two pi by half a step, which is the new
  // heading. The third row holds still although turnInPlace is set, as half a degree is near
  // enough. In the last, the sum ends 1e-13 below two pi and has to become exactly north.
  const Case cases[] = {
      {"right_across_north", g_twoPi - step / 2, 10, step / 2},
      {"left_across_north", step / 2, 350, g_twoPi - step / 2},
      {"half_a_degree_short_holds", 10.5 * g_deg2rad, 10, 10.5 * g_deg2rad},
      {"just_below_two_pi_is_north", g_twoPi - step - 1e-13, 20, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveAc a = taxiing(groundPos(0, 0, 10, kNow));
    a.stream.push_back(groundPos(100, 0, 10, kNow + 3000));
    a.turnInPlace = 1;
    a.heading = c.headingRad;
    a.targetHeading = c.targetDeg * g_deg2rad;
    curveStep(a);
    EXPECT_NEAR(a.heading, c.expectedRad, 1e-12);
    // The heading stays in the range from 0 up to, but not including, two pi.
    EXPECT_GE(a.heading, 0.0);
    EXPECT_LT(a.heading, g_twoPi);
  }
}

TEST_F(GroundTest, PositionWrapsAcrossTheDateLineAndThePole) {
  struct Case {
    const char* name;
    LatLon from;
    double latStep;
    double lonStep;
    LatLon expected;
  };
  // 179.9999 + 0.0002 = 180.0001, which becomes -179.9999. Over the pole the latitude is folded
  // back, 90.0001 to 89.9999, and the longitude moves to the opposite meridian, 10 to -170.
  const Case cases[] = {
      {"east_across_180", {10, 179.9999}, 0, 2e-4, {10, -179.9999}},
      {"west_across_minus_180", {10, -179.9999}, 0, -2e-4, {10, 179.9999}},
      {"north_over_the_pole", {89.9999, 10}, 2e-4, 0, {89.9999, -170}},
      {"south_over_the_pole", {-89.9999, -170}, -2e-4, 0, {-89.9999, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveAc a = taxiing(groundPos(0, 0, 10, kNow));
    a.stream.push_back(groundPos(100, 0, 10, kNow + 3000));
    a.lat = c.from.lat;
    a.lon = c.from.lon;
    a.latStep = c.latStep;
    a.lonStep = c.lonStep;
    curveStep(a);
    EXPECT_NEAR(a.lat, c.expected.lat, 1e-9);
    EXPECT_NEAR(a.lon, c.expected.lon, 1e-9);
  }
}

// Tick counts that are no 32-bit integer fail the segment set-up and are logged on the way out.
TEST_F(GroundTest, UncountableTicksThrow) {
  LiveAc broken = taxiing(groundPos(0, 0, 10, kNow));
  StreamPos nowhere = groundPos(100, 0, 10, kNow + 3000);
  // A NaN latitude makes the distance NaN and with it the tick count; gsl::narrow throws on this
  // where a plain cast would be undefined.
  nowhere.lat = std::numeric_limits<double>::quiet_NaN();
  broken.stream.push_back(nowhere);
  EXPECT_THROW(nextPosGround(broken), gsl::narrowing_error);
  LiveAc standstill = taxiing(groundPos(0, 0, 10, kNow));
  // A distance above zero divided by 0 kt gives infinity, which no tick count can hold. The stand
  // must therefore lie away from the aircraft.
  standstill.profile.standSpeedKt = 0.0;
  EXPECT_THROW(drive2Stand(standstill, StandPlace{kBaseLat + 0.001, kBaseLon, 0.0}), gsl::narrowing_error);
  EXPECT_NE(logText().find("nextPosGround: narrowing_error, "), std::string::npos);
}

}  // namespace
}  // namespace qor::test
