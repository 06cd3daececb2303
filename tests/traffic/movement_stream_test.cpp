// Both ends of a live aircraft's stream: feed positions taken in, made-up positions and holding at its end,
// the due windows and the segment timing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gsl/narrow>
#include <gtest/gtest.h>

#include "apf/apf_reader.h"
#include "apf/stands.h"
#include "engine_rig.h"
#include "foundation/geo.h"
#include "traffic/engine/engine_index.h"
#include "traffic/engine/movement.h"

namespace qor::test {
namespace {

// Tests how a live aircraft's stream of positions grows at its back and is used up at its front. A
// test builds an aircraft with addAircraft, then either passes positions to decodeExisting through
// feed, or stores a tick in g_engineTick and calls nextPosMain, and reads back the stream and the
// aircraft's fields. Positions are metre offsets from one base point, so the expected distances,
// speeds and ticks can be worked out by hand. The engine's state is global: SetUp puts settings,
// stands and user position at known values, and table-driven tests call resetEngine before each
// row. The clock has to be stored before the call that reads it.
constexpr double kMetresPerDegree = 111132.95;
constexpr double kBaseLat = 50.0;
constexpr double kBaseLon = 8.5;
constexpr double kHalfSpanM = 18.0;
constexpr std::uint32_t kObjectId = 77;

double nm(double metres) { return metres / 1852.0; }
LatLon place(const StreamPos& p) { return {p.lat, p.lon}; }

// A position this many metres north and east of the base point; airborne above 0 ft.
StreamPos at(double northM, double eastM, double gsKt, std::uint32_t dueTick, double altFt = 0.0) {
  StreamPos p;
  // 100 m north is about 0.0009 degrees. The landing roll test turns latitudes back into metres
  // with the same constant, so the conversion cancels out and its tolerance can be as tight as
  // 1e-6 m.
  p.lat = kBaseLat + northM / kMetresPerDegree;
  // A degree of longitude shrinks with the cosine of the latitude: at 50 degrees it is about 71435
  // m, so 100 m east is 0.0014 degrees. Without the cosine, offsets to the east would come out too
  // short and courses between positions would be bent.
  p.lon = kBaseLon + eastM / (std::cos(kBaseLat * g_deg2rad) * kMetresPerDegree);
  p.gs = gsKt;
  p.dueTick = dueTick;
  p.alt = altFt;
  p.airborne = altFt > 0.0 ? 1 : 0;
  return p;
}

// A position this many nautical miles north of the base point.
StreamPos atNm(double northNm, double gsKt, std::uint32_t dueTick) {
  StreamPos p = at(0, 0, gsKt, dueTick);
  // Sixty miles to the degree instead of the metre constant. Through at(), one mile would be 1852
  // / 111132.95 = 0.016665 degrees and not 1/60 = 0.016667, about 0.012 percent off, while the
  // segment speed test expects 100 kt to within one part in a million.
  p.lat = kBaseLat + northNm / 60.0;
  return p;
}

// Sets the flag as well as the speed, because at() with 0 kt leaves stationary unset. The tests
// use both kinds: a 0 kt position without the flag is what a feed row looks like before intake,
// one with the flag is a stop already in the stream.
StreamPos resting(StreamPos p) {
  p.gs = 0.0;
  p.stationary = 1;
  return p;
}

// Fixture that owns the global settings for the length of one test. The parameters, the range, the
// stands and the user position outlive the fixture object, so whatever a test changes has to be
// put back in TearDown or it would leak into the next test.
class MovementStreamTest : public EngineRig {
 protected:
  void SetUp() override {
    EngineRig::SetUp();
    // Taken before a test can store its own value; the test of withheld extensions sets the range
    // to 10 nm, and TearDown writes this one back.
    savedRangeNm_ = g_rangeNm.load();
    for (CheckBoxParam* flag : {&AIRBORNE_ONLY, &STRAIGHT_PBS_ONLY, &LIGHT_AIRCRAFT}) {
      flag->setValue(flag->defaultValue());
    }
    MAX_HOLDING_MINUTES.setValue(MAX_HOLDING_MINUTES.defaultValue());
    HOLDING_THRESHOLD_METERS.setValue(HOLDING_THRESHOLD_METERS.defaultValue());
    g_apfRead.store(false);
    gf_setUserAircraft(UserAircraftState{});
    gf_clearStands();
    // addAircraft returns a reference into the live aircraft. Room reserved up front keeps a later
    // append from reallocating and leaving such a reference dangling; the tests here add at most
    // two aircraft between resets.
    g_liveAcs.reserve(8);
  }
  // Runs even when an ASSERT has ended the test early, so the restoring belongs here and not at
  // the end of a test body. The base class is torn down last, the reverse of SetUp.
  void TearDown() override {
    g_rangeNm.store(savedRangeNm_);
    for (CheckBoxParam* flag : {&AIRBORNE_ONLY, &STRAIGHT_PBS_ONLY, &LIGHT_AIRCRAFT}) {
      flag->setValue(flag->defaultValue());
    }
    MAX_HOLDING_MINUTES.setValue(MAX_HOLDING_MINUTES.defaultValue());
    HOLDING_THRESHOLD_METERS.setValue(HOLDING_THRESHOLD_METERS.defaultValue());
    gf_setUserAircraft(UserAircraftState{});
    gf_clearStands();
    EngineRig::TearDown();
  }

  // A Large aircraft in the simulator's hands, standing or flying at the stream's front, heading north.
  static LiveAc& addAircraft(AcPhase phase, bool onGround, const std::vector<StreamPos>& stream,
                             std::uint32_t objectId = kObjectId) {
    AcProfile profile;
    profile.flight.callsign = "TST" + std::to_string(objectId);
    // Hex id and callsign are derived from the object id, so a second aircraft differs in all
    // three: object 77 becomes TST77 with hex id 100077, object 78 becomes TST78 with 100078.
    profile.hexid = 100000 + objectId;
    profile.sizeClass = SizeClass::Large;
    profile.halfSpanNm = nm(kHalfSpanM);
    profile.turnStep = 0.07 * g_deg2rad;
    profile.currentTurnStep = profile.turnStep;
    profile.maxAltStep = 0.6;
    // The speed behind the expected start of a pushback from the stand: 100 m at 4 kt take 4859
    // ticks. Changing it shifts the due ticks in LeavingTheStandKeepsTheDelayWhenPushedBack.
    profile.standSpeedKt = 4.0;
    profile.rotationPitch = -6.0 * g_deg2rad;
    profile.climbPitch = -16.5 * g_deg2rad;
    profile.rotationTicks = 200;
    profile.climbPitchTicks = 300;
    profile.flareTicks = 400;
    LiveAc aircraft(stream.front(), std::move(profile), 0.0);
    // Replaces whatever the constructor put into the stream, so the front is not there twice. The
    // caller has to pass at least one position, since front() of an empty vector is undefined.
    aircraft.stream.assign(stream.begin(), stream.end());
    aircraft.status = AcStatus::Active;
    aircraft.objectId = objectId;
    aircraft.onGround = onGround ? 1 : 0;
    // The height above ground is set apart from the front's altitude: in the air it is 2500 ft
    // whatever the positions say. A test that needs the aircraft low overwrites it afterwards, as
    // the approach row does with 500 ft.
    aircraft.agl = onGround ? 0.0 : 2500.0;
    aircraft.phase = phase;
    aircraft.previousPhase = AcPhase::Taxi;
    aircraft.lat = stream.front().lat;
    aircraft.lon = stream.front().lon;
    aircraft.altitude = stream.front().alt;
    return gf_appendLiveAc(std::move(aircraft));
  }

  // Takes the position by value, so anything decodeExisting does to its argument stays in this
  // copy and the case table still holds what was fed when the expectations compare against it.
  static void feed(LiveAc& aircraft, StreamPos pos) { decodeExisting(aircraft, pos); }

  // Removal shows as a status on an aircraft that is still there, which is why tests can go on
  // reading its stream, extendCount and holding after it.
  static bool removed(const LiveAc& aircraft) { return aircraft.status == AcStatus::RemovingFromSim; }

  static std::vector<std::uint32_t> dueTicks(const LiveAc& aircraft) {
    std::vector<std::uint32_t> ticks;
    for (const StreamPos& p : aircraft.stream) ticks.push_back(p.dueTick);
    return ticks;
  }

  // From stream end to stream end: the clock jumps to the front's due tick each time. The fronts reached.
  static std::vector<StreamPos> playStreamEnds(LiveAc& aircraft, std::size_t maxCalls) {
    std::vector<StreamPos> fronts;
    // The conditions are checked before front() is read, so an aircraft that has been removed or
    // has run out of positions ends the loop. maxCalls bounds an aircraft that would keep
    // extending its stream.
    for (std::size_t i = 0; i < maxCalls && !removed(aircraft) && !aircraft.stream.empty(); ++i) {
      // Jumping straight to the due tick turns minutes of play into a few calls: a hold that is
      // extended by 300 ticks at a time needs one call for each 3 s.
      g_engineTick.store(aircraft.stream.front().dueTick);
      nextPosMain(aircraft);
      // The call that removes the aircraft records nothing, so the result holds one entry fewer
      // than the calls made when the run ends in a removal.
      if (!removed(aircraft)) fronts.push_back(aircraft.stream.front());
    }
    return fronts;
  }

  // Adds one stand with its centre at the given position and marks it as taken. The mark goes to
  // the first stand in the list, which is the new one just when the list was empty; SetUp clears
  // it, and the tests that use this call it once.
  static void addStand(const StreamPos& place) {
    g_stands.emplace_back("A1", std::vector<StandOption>{}, place.lat, place.lon, 0.0, 30.0, 0, 0, 0);
    gf_numberAndLinkStands(g_stands);
    g_stands.front().liveOccupied = 1;
  }

 private:
  double savedRangeNm_ = 0.0;
};

// ---- Intake ----

TEST_F(MovementStreamTest, StreamPastTwoHundredPositionsRemovesTheAircraft) {
  struct Case {
    const char* name;
    std::size_t positions;
    bool removed;
  };
  // The size is tested before the new position goes in. With 200 in the stream one more is taken
  // and 201 remain; with 201 the aircraft is removed and the new position is not appended, so the
  // size stays 201.
  const Case cases[] = {{"two_hundred_takes_one_more", 200, false}, {"two_hundred_and_one_removed", 201, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    std::vector<StreamPos> stream;
    for (std::size_t i = 0; i < c.positions; ++i) {
      // Steps of 100 m keep the positions well clear of the jitter distance, and the due ticks
      // rise by 10, so nothing but the length of the stream can decide the outcome.
      stream.push_back(at(100.0 * static_cast<double>(i), 0, 20, static_cast<std::uint32_t>(1000 + 10 * i)));
    }
    LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, stream);
    feed(aircraft, at(100.0 * static_cast<double>(c.positions), 0, 20, 90000));
    EXPECT_EQ(removed(aircraft), c.removed);
    EXPECT_EQ(aircraft.stream.size(), c.removed ? c.positions : c.positions + 1);
  }
}

TEST_F(MovementStreamTest, GroundPositionsCloseToTheLastOne) {
  struct Case {
    const char* name;
    StreamPos pos;
    bool departing;
    bool appended;
    bool stationaryCopy;
  };
  // The last position: 12 kt (40 kt while departing), due at 5000.
  const Case cases[] = {
      {"jitter_while_taxiing_becomes_a_stationary_copy", at(8, 6, 9, 4000), false, true, true},
      {"jitter_due_later_a_copy_of_the_last_at_its_own_time", at(-8, 0, 9, 9000), false, true, true},
      {"airborne_jitter_refused", at(8, 6, 9, 9000, 200), false, false, false},
      {"beyond_the_jitter_appended_as_it_is", at(20, 0, 9, 9000), false, true, false},
      // Below 1e-8 degrees the two are one place: a rolling start does not stop there.
      {"departing_same_place_after_40_kt_refused", at(0.0005, 0, 5, 9000), true, false, false},
      {"departing_jitter_after_40_kt_becomes_a_copy", at(8, 0, 5, 9000), true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, {at(0, 0, c.departing ? 40 : 12, 5000)});
    aircraft.departing = c.departing ? 1 : 0;
    // A copy and not a reference, because feed changes the stream. The expected due tick depends
    // on it: jitter due at 4000 after a last position due at 5000 is moved to 5001, while jitter
    // due at 9000 keeps its own time.
    const StreamPos last = aircraft.stream.back();
    feed(aircraft, c.pos);
    ASSERT_EQ(aircraft.stream.size(), c.appended ? 2U : 1U);
    if (!c.appended) continue;
    const StreamPos& added = aircraft.stream.back();
    if (c.stationaryCopy) {
      EXPECT_EQ(added.lat, last.lat);
      EXPECT_EQ(added.lon, last.lon);
      EXPECT_EQ(added.gs, 0.0);
      EXPECT_EQ(added.stationary, 1);
      // Its own time, as a stop lasts; never before the last.
      EXPECT_EQ(added.dueTick, std::max(c.pos.dueTick, last.dueTick + 1));
    } else {
      EXPECT_EQ(added.lat, c.pos.lat);
      EXPECT_EQ(added.stationary, 0);
    }
  }
}

TEST_F(MovementStreamTest, PushbackFeedOnlyChoosesTheSideOfTheTurn) {
  struct Case {
    const char* name;
    std::optional<double> headingDeg;
    double trackDeg;
    bool straightOnly;
    // With 2 the turn is still ahead and the feed may choose its side; with 1 the second stretch
    // has begun and the same heading of 200 degrees no longer changes anything.
    std::int32_t steps;
    bool known;
    bool right;
  };
  // The aircraft heads 180 deg while it is pushed north.
  const Case cases[] = {
      {"heading_clockwise_turns_right", 200.0, 0.0, false, 2, true, true},
      {"heading_anticlockwise_turns_left", 160.0, 0.0, false, 2, true, false},
      {"track_without_heading_clockwise", std::nullopt, 185.0, false, 2, true, true},
      {"track_0_without_heading_tells_nothing", std::nullopt, 0.0, false, 2, false, false},
      {"straight_pushbacks_only", 200.0, 0.0, true, 2, false, false},
      {"second_stretch_already_begun", 200.0, 0.0, false, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    STRAIGHT_PBS_ONLY.setValue(c.straightOnly);
    LiveAc& aircraft = addAircraft(AcPhase::PushingBack, true, {at(0, 0, 4, 5000), at(15, 0, 4, 6000)});
    aircraft.heading = 180.0 * g_deg2rad;
    aircraft.pushbackSteps = c.steps;
    StreamPos pos = at(5, 0, 3, 8000);
    // Left unset when the row gives no heading, so that the track has to decide. Against the
    // aircraft's 180 degrees a heading of 200 is 20 clockwise and means right, 160 is 20 the other
    // way and means left. The heading is in radians, the track below in degrees.
    if (c.headingDeg) pos.heading = *c.headingDeg * g_deg2rad;
    pos.track = c.trackDeg;
    feed(aircraft, pos);
    // During the pushback a feed position is used for the side of the turn alone and is not
    // appended, so the two positions the stream began with are still the whole of it.
    EXPECT_EQ(aircraft.stream.size(), 2U);
    EXPECT_EQ(aircraft.pushbackTurnKnown, c.known ? 1 : 0);
    EXPECT_EQ(aircraft.pushbackTurnRight, c.right ? 1 : 0);
  }
}

TEST_F(MovementStreamTest, AfterThePushbackFarEnoughFeedMakesItTaxi) {
  struct Case {
    const char* name;
    std::vector<double> halfSpans;  // distances of the feed positions, in half spans
    bool taxis;
  };
  const Case cases[] = {
      {"beyond_six_half_spans_at_once", {6.5}, true},
      {"beyond_2_75_and_farther_than_the_last", {4.0, 5.0}, true},
      {"beyond_2_75_but_closer_than_the_last", {4.0, 3.5}, false},
      {"within_2_75_half_spans", {2.0, 2.5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_engineTick.store(7000);
    LiveAc& aircraft = addAircraft(AcPhase::PushedBack, true, {resting(at(0, 0, 0, 7100))});
    aircraft.previousPhase = AcPhase::PushingBack;
    // Far greater than the distances in the cases, so the first feed position cannot count as
    // farther than the last one. In {4.0, 5.0} the first, at 72 m, is beyond 49.5 m but is merely
    // recorded; the second, at 90 m, is farther than 72 m and starts the taxi. In {4.0, 3.5} the
    // second comes closer, to 63 m, and the aircraft stays.
    aircraft.lastStandDistance = 900.0;
    aircraft.extendCount = 1;
    aircraft.pushbackSteps = 1;
    aircraft.standId = 4;
    aircraft.standLat = kBaseLat;
    aircraft.standLon = kBaseLon;
    for (const double halfSpans : c.halfSpans) feed(aircraft, at(halfSpans * kHalfSpanM, 0, 5, 10000));
    if (c.taxis) {
      EXPECT_EQ(aircraft.phase, AcPhase::Taxi);
      EXPECT_EQ(aircraft.previousPhase, AcPhase::PushedBack);
      EXPECT_EQ(aircraft.stream.size(), 2U);
      EXPECT_EQ(aircraft.stream.back().stationary, 0);
      // The front was due at 7100 and is brought forward to one tick after now, so the aircraft
      // sets off towards the new position at once instead of waiting out its rest.
      EXPECT_EQ(aircraft.stream.front().dueTick, 7001U);
      EXPECT_EQ(aircraft.extendCount, 0);
      EXPECT_EQ(aircraft.standId, 0U);
      EXPECT_EQ(aircraft.standLat, 0.0);
      EXPECT_EQ(aircraft.holding, 0);
      EXPECT_EQ(aircraft.pushbackSteps, 0);
    } else {
      EXPECT_EQ(aircraft.phase, AcPhase::PushedBack);
      EXPECT_EQ(aircraft.stream.size(), 1U);
      EXPECT_EQ(aircraft.holding, 1);
      // Feed that does not move the aircraft off begins a hold that counts from now, the tick
      // stored above, and not from the due tick of the front.
      EXPECT_EQ(aircraft.holdStartTick, 7000U);
      EXPECT_NEAR(aircraft.lastStandDistance, nm(c.halfSpans.back() * kHalfSpanM), 1e-5);
      EXPECT_EQ(aircraft.standId, 4U);
    }
  }
}

TEST_F(MovementStreamTest, FeedWhileParked) {
  struct Case {
    const char* name;
    AcPhase phase;
    AcPhase previous;
    // Distances from the stand, not steps. {1, 4.5, 8, 11.5} marks the start at 1 m and then makes
    // three steps of 3.5 m, 10.5 m in all, over the 9 m needed. {1, 5, 9} has long enough steps
    // but two of them. In {1, 5, 9, 2, 13} the way back to 2 m starts a new count, and the single
    // step of 11 m after it is below 18 m.
    std::vector<double> metresFromStand;
    bool accepted;  // the last position
    AcPhase phaseAfter;
    bool removed;
  };
  // Half span 18 m: leaving takes three 3 m steps adding up to 9 m, or more than 18 m at once.
  const Case cases[] = {
      {"first_position_only_marks_the_drift_start", AcPhase::Parked, AcPhase::Taxi, {1}, false, AcPhase::Parked,
       false},
      {"three_drift_steps_over_half_a_half_span_leave", AcPhase::Parked, AcPhase::Taxi, {1, 4.5, 8, 11.5}, true,
       AcPhase::Parked, false},
      {"two_drift_steps_stay", AcPhase::Parked, AcPhase::Taxi, {1, 5, 9}, false, AcPhase::Parked, false},
      {"drift_back_restarts_the_count", AcPhase::Parked, AcPhase::Taxi, {1, 5, 9, 2, 13}, false, AcPhase::Parked,
       false},
      {"steps_below_3_m_do_not_count", AcPhase::Parked, AcPhase::Taxi, {1, 3.5, 5.5, 7.5, 9.5}, false,
       AcPhase::Parked, false},
      {"one_move_beyond_a_half_span_leaves", AcPhase::Parked, AcPhase::Taxi, {1, 20}, true, AcPhase::Parked, false},
      {"parked_beyond_85_m_leaves", AcPhase::Parked, AcPhase::Taxi, {100}, true, AcPhase::Parked, false},
      {"parked_jump_beyond_200_m_removed", AcPhase::Parked, AcPhase::Taxi, {250}, false, AcPhase::Parked, true},
      {"parking_beyond_85_m_taxis_again", AcPhase::Parking, AcPhase::Taxi, {90}, true, AcPhase::Taxi, false},
      {"parking_after_parking_within_170_m_stays", AcPhase::Parking, AcPhase::Parking, {120}, false,
       AcPhase::Parking, false},
      {"parking_after_parking_beyond_170_m_taxis", AcPhase::Parking, AcPhase::Parking, {180}, true, AcPhase::Taxi,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = addAircraft(c.phase, true, {resting(at(0, 0, 0, 7100))});
    // Decides which limit applies while parking: 85 m after a taxi, twice that after an earlier
    // parking. So 90 m is enough in the first case, while in the second 120 m stays and 180 m
    // taxis again.
    aircraft.previousPhase = c.previous;
    aircraft.standId = 1;
    aircraft.standLat = kBaseLat;
    aircraft.standLon = kBaseLon;
    std::size_t expectedSize = 1;
    for (std::size_t i = 0; i < c.metresFromStand.size(); ++i) {
      feed(aircraft, at(c.metresFromStand[i], 0, 2, static_cast<std::uint32_t>(10000 + 100 * i)));
      // The positions before the last have to be refused. Without this check a row whose aircraft
      // left too early could still end with the expected stream size and pass.
      if (i + 1 < c.metresFromStand.size()) {
        ASSERT_EQ(aircraft.stream.size(), 1U) << "position " << i;
      }
    }
    if (c.accepted) ++expectedSize;
    EXPECT_EQ(aircraft.stream.size(), expectedSize);
    EXPECT_EQ(aircraft.phase, c.phaseAfter);
    EXPECT_EQ(removed(aircraft), c.removed);
    // Holds in every row: feed is noted even when its position is refused or the aircraft is
    // removed because of it.
    EXPECT_EQ(aircraft.feedWhileParked, 1);
    // An aircraft still on its way in simply returns to Taxi when its feed moves off; the flag for
    // leaving a stand belongs to one that was Parked.
    const bool leaving = c.accepted && c.phase == AcPhase::Parked;
    EXPECT_EQ(aircraft.leavingStand, leaving ? 1 : 0);
    if (c.accepted) {
      EXPECT_EQ(aircraft.stream.back().stationary, 0);
    }
  }
}

TEST_F(MovementStreamTest, LandedAircraftLeavingItsStandSoonWasTowed) {
  struct Case {
    const char* name;
    SizeClass sizeClass;
    std::uint32_t minutes;
    bool towed;
  };
  const Case cases[] = {
      {"heavy_59_min", SizeClass::Heavy, 59, true},       {"heavy_61_min", SizeClass::Heavy, 61, false},
      {"large_24_min", SizeClass::Large, 24, true},       {"large_26_min", SizeClass::Large, 26, false},
      {"buzjets_14_min", SizeClass::Buzjets, 14, true},   {"buzjets_16_min", SizeClass::Buzjets, 16, false},
      {"light_never", SizeClass::Light, 1, false},
  };
  constexpr std::uint32_t kRestStart = 20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LIGHT_AIRCRAFT.setValue(true);
    LiveAc& aircraft = addAircraft(AcPhase::Parked, true, {resting(at(0, 0, 0, kRestStart))});
    aircraft.profile.sizeClass = c.sizeClass;
    aircraft.landed = 1;
    aircraft.standId = 1;
    aircraft.standLat = kBaseLat;
    aircraft.standLon = kBaseLon;
    // The stream runs out on the stand: the aircraft rests there until its feed shows it moving.
    playStreamEnds(aircraft, 1);
    // The rest has to have begun at kRestStart before the feed returns, since the minutes in the
    // table are counted from there. A failure here means that the setup, not the tow rule, is at
    // fault.
    ASSERT_EQ(aircraft.extendCount, 1);
    // 6000 ticks are a minute, so 59 minutes put the clock at 20000 + 354000 = 374000. The rows
    // lie one minute to either side of 60 minutes for Heavy, 25 for Large and 15 for Buzjets; a
    // Light aircraft is not counted as towed even after one minute.
    const std::uint32_t now = kRestStart + c.minutes * 6000;
    g_engineTick.store(now);
    feed(aircraft, at(100, 0, 5, now + 3000));
    EXPECT_EQ(aircraft.towed, c.towed ? 1 : 0);
    EXPECT_EQ(aircraft.landed, 0);
    EXPECT_EQ(aircraft.extendCount, 0);
    EXPECT_EQ(aircraft.leavingStand, 1);
    ASSERT_EQ(aircraft.stream.size(), 2U);
    EXPECT_EQ(aircraft.stream.front().dueTick, now + 1);
  }
}

// A feed leaving the stand backwards starts the pushback when it has to, at the stand speed (4 kt), to be where the
// row puts it at the row's own time; a pull-out, and a row due already, start at once.
TEST_F(MovementStreamTest, LeavingTheStandKeepsTheDelayWhenPushedBack) {
  struct Case {
    const char* name;
    double northM;  // the stand faces north
    std::uint32_t rowDueAfterNow;
    // 100 m are 0.05399 nm, and 0.05399 / 4 kt * 360000 ticks an hour gives 4859. A row due 6000
    // ticks from now therefore lets the aircraft rest for another 1141; one due in 3000 would have
    // needed a start in the past, which becomes the next tick.
    std::uint32_t startsAfterNow;
  };
  // 100 m at 4 kt: 4859 ticks.
  const Case cases[] = {
      {"pushed_back_on_the_rows_time", -100.0, 6000, 6000 - 4859},
      {"pushed_back_late_row_at_once", -100.0, 3000, 1},
      {"pulled_out_at_once", 100.0, 6000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = addAircraft(AcPhase::Parked, true, {resting(at(0, 0, 0, 20000))});
    aircraft.standId = 1;
    aircraft.standLat = kBaseLat;
    aircraft.standLon = kBaseLon;
    playStreamEnds(aircraft, 1);
    ASSERT_EQ(aircraft.extendCount, 1);
    const std::uint32_t now = 30000;
    g_engineTick.store(now);
    feed(aircraft, at(c.northM, 0, 2, now + c.rowDueAfterNow));
    EXPECT_EQ(aircraft.leavingStand, 1);
    ASSERT_EQ(aircraft.stream.size(), 2U);
    // Running out of stream on the stand has put the front a week ahead, so the feed has to bring
    // it back. Left alone, the aircraft would stay on its stand although its next position is
    // already in the stream.
    EXPECT_EQ(aircraft.stream.front().dueTick, now + c.startsAfterNow);
  }
}

TEST_F(MovementStreamTest, LandingRollDropsPositionsBehindTheAircraft) {
  struct Case {
    const char* name;
    std::vector<StreamPos> stream;
    StreamPos pos;
    std::vector<double> northAfter;  // metres north of the base of the stream's positions afterwards
    // The speed is capped at that of the last position once the feed is above 40 kt: 70 kt after
    // 50 kt becomes 50, but 40 kt after 20 kt is kept. A landing roll is thus not sped up by one
    // fast row.
    double gsAppended;
  };
  // Heading north; the aircraft stands at the base point.
  const Case cases[] = {
      {"position_ahead_appended", {at(0, 0, 60, 1000), at(300, 0, 50, 1500)}, at(600, 0, 45, 2000), {0, 300, 600},
       45},
      {"last_behind_the_new_one_dropped", {at(0, 0, 60, 1000), at(300, 0, 50, 1500)}, at(200, 0, 45, 2000),
       {0, 200}, 45},
      {"two_behind_dropped", {at(0, 0, 60, 1000), at(300, 0, 50, 1500), at(400, 0, 50, 1800)}, at(200, 0, 45, 2000),
       {0, 200}, 45},
      {"faster_feed_capped_at_the_last_speed", {at(0, 0, 60, 1000), at(300, 0, 50, 1500)}, at(600, 0, 70, 2000),
       {0, 300, 600}, 50},
      {"faster_feed_up_to_40_kt_kept", {at(0, 0, 30, 1000), at(300, 0, 20, 1500)}, at(600, 0, 40, 2000),
       {0, 300, 600}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, c.stream);
    aircraft.landingRoll = 1;
    feed(aircraft, c.pos);
    // A position that would lie beyond the new one is taken off the back, as often as needed: with
    // 0, 300 and 400 m in the stream, a new one at 200 m removes two and leaves 0 and 200. The
    // front, where the aircraft is, stays.
    ASSERT_EQ(aircraft.stream.size(), c.northAfter.size());
    for (std::size_t i = 0; i < c.northAfter.size(); ++i) {
      EXPECT_NEAR((aircraft.stream[i].lat - kBaseLat) * kMetresPerDegree, c.northAfter[i], 1e-6) << i;
    }
    EXPECT_EQ(aircraft.stream.back().gs, c.gsAppended);
  }
}

// On the ground the last and the new position both have to be faster than 42 kt, so one fast row
// does not start a take-off run. An airborne position starts it at any of these speeds, here 30 kt
// after 20 kt. The position is appended either way.
TEST_F(MovementStreamTest, TakeOffRunStartsFromTheFeed) {
  struct Case {
    const char* name;
    double lastGs;
    StreamPos pos;
    bool starts;
  };
  const Case cases[] = {
      {"two_positions_at_43_kt", 43, at(200, 0, 43, 5000), true},
      {"last_at_42_kt", 42, at(200, 0, 50, 5000), false},
      {"new_at_42_kt", 50, at(200, 0, 42, 5000), false},
      {"airborne_position", 20, at(200, 0, 30, 5000, 150), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, {at(0, 0, c.lastGs, 1000)});
    feed(aircraft, c.pos);
    EXPECT_EQ(aircraft.departing, c.starts ? 1 : 0);
    EXPECT_EQ(aircraft.stream.size(), 2U);
  }
}

TEST_F(MovementStreamTest, AirbornePositionsDuringTheLandingRollAreAGoAround) {
  resetEngine();
  LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, {at(0, 0, 120, 1000, 20)});
  aircraft.previousPhase = AcPhase::Flying;
  aircraft.landingRoll = 1;
  aircraft.approach = 1;
  aircraft.landed = 1;
  aircraft.climbConfigDone = 1;
  aircraft.throttleIndex = 0;
  aircraft.flapsIndex = 3;
  feed(aircraft, at(800, 0, 130, 1500, 150));
  EXPECT_EQ(aircraft.phase, AcPhase::Taxi);
  EXPECT_EQ(aircraft.previousPhase, AcPhase::Flying);
  EXPECT_EQ(aircraft.departing, 1);
  EXPECT_EQ(aircraft.approach, 0);
  EXPECT_EQ(aircraft.landed, 0);
  EXPECT_EQ(aircraft.climbConfigDone, 0);
  // The go-around counts as a departure, so the windows are reset to the departing pair, 3000 and
  // 5000, and not to 3000 for both.
  EXPECT_EQ(aircraft.dueAdvanceWindow, 3000U);
  EXPECT_EQ(aircraft.dueDelayWindow, 5000U);
  EXPECT_EQ(aircraft.stream.size(), 2U);
  const std::vector<SentEvent> expected = {
      {ClientEventId::THROTTLE_SET, 11468},     {ClientEventId::SPOILERS_SET, 16383},
      {ClientEventId::FLAPS_SET, 3072},         {ClientEventId::NAV_LIGHTS_SET, 1},
      {ClientEventId::BEACON_LIGHTS_SET, 1},    {ClientEventId::LANDING_LIGHTS_SET, 1},
      {ClientEventId::TAXI_LIGHTS_SET, 1},      {ClientEventId::STROBES_SET, 1},
      {ClientEventId::LOGO_LIGHTS_SET, 1},      {ClientEventId::CABIN_LIGHTS_SET, 0},
  };
  // Compares the whole sequence, so an extra, missing or reordered event fails as well as a wrong
  // value.
  EXPECT_EQ(sentEvents(kObjectId), expected);
}

TEST_F(MovementStreamTest, GroundPositionAfterAStop) {
  struct Case {
    const char* name;
    std::vector<StreamPos> stream;
    StreamPos pos;
    // Gives the flags of the whole stream afterwards and so its length too. A stop due 1000 ticks
    // after the moving position before it is dropped, one due 1600 after it stays, unless the next
    // position is just 20 m away. For the repeated stop the middle entry goes and the new one
    // becomes a stationary copy behind the front.
    std::vector<std::uint8_t> stationaryAfter;
  };
  // Moving at 0 m (due 1000); the stop at the same place.
  const Case cases[] = {
      {"short_stop_before_moving_on_dropped", {at(-50, 0, 10, 500), at(0, 0, 10, 1000), resting(at(0, 0, 0, 2000))},
       at(60, 0, 10, 3000), {0, 0, 0}},
      {"long_stop_kept", {at(-50, 0, 10, 500), at(0, 0, 10, 1000), resting(at(0, 0, 0, 2600))}, at(60, 0, 10, 3000),
       {0, 0, 1, 0}},
      {"long_stop_left_within_22_m_dropped",
       {at(-50, 0, 10, 500), at(0, 0, 10, 1000), resting(at(0, 0, 0, 2600))}, at(20, 0, 3, 3000), {0, 0, 0}},
      {"repeated_stop_keeps_the_front_only", {resting(at(0, 0, 0, 1000)), resting(at(0, 0, 0, 1400))},
       at(0, 0, 0, 3000), {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_engineTick.store(400);
    LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, c.stream);
    feed(aircraft, c.pos);
    std::vector<std::uint8_t> stationary;
    for (const StreamPos& p : aircraft.stream) stationary.push_back(p.stationary);
    EXPECT_EQ(stationary, c.stationaryAfter);
    // The repeated stop is the one row that expects two entries. There the front is brought
    // forward from 1000 to one tick after the clock's 400.
    if (c.stationaryAfter.size() == 2) {
      EXPECT_EQ(aircraft.stream.front().dueTick, 401U);
    }
  }
}

TEST_F(MovementStreamTest, RealPositionsAfterMadeUpOnes) {
  struct Case {
    const char* name;
    bool onGround;
    StreamPos pos;
    bool accepted;
    // 200 m are 0.108 nm, which take 3887 ticks at 10 kt, so a hold with the next row due at 9000
    // ends at 5113. With the row due at 4000 the start would have been at 113, long past, and
    // becomes 2001. A refused position leaves the 3000 of the made-up front as it was.
    std::uint32_t frontDue;
  };
  // Heading north at 5000 ft (on the ground: holding); the made-up front is due at 3000, now is 2000. In the air
  // the made-up front falls due at once; a hold ends when the aircraft has to leave to be at the real position at
  // its own time (200 m at 10 kt: 3887 ticks).
  const Case cases[] = {
      {"ahead_in_the_air", false, at(3000, 0, 200, 9000, 5000), true, 2001},
      {"behind_in_the_air_refused", false, at(-3000, 0, 200, 9000, 5000), false, 3000},
      {"behind_on_the_ground_taken", true, at(-200, 0, 10, 9000), true, 9000 - 3887},
      {"on_the_ground_due_already", true, at(-200, 0, 10, 4000), true, 2001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_engineTick.store(2000);
    LiveAc& aircraft = addAircraft(AcPhase::Flying, c.onGround, {at(0, 0, c.onGround ? 10 : 200, 3000,
                                                                       c.onGround ? 0 : 5000)});
    aircraft.phase = c.onGround ? AcPhase::Taxi : AcPhase::Flying;
    // A count above 0 marks the front as made up. Taking a real position sets it back to 0 and
    // opens both due windows to 3000 again; a refused one leaves the 5.
    aircraft.extendCount = 5;
    aircraft.holding = c.onGround ? 1 : 0;
    feed(aircraft, c.pos);
    EXPECT_EQ(aircraft.stream.size(), c.accepted ? 2U : 1U);
    EXPECT_EQ(aircraft.extendCount, c.accepted ? 0 : 5);
    EXPECT_EQ(aircraft.stream.front().dueTick, c.frontDue);
    if (c.accepted) {
      EXPECT_EQ(aircraft.dueAdvanceWindow, 3000U);
      EXPECT_EQ(aircraft.dueDelayWindow, 3000U);
      EXPECT_EQ(aircraft.holding, 0);
    }
  }
}

// The stream ran dry at rotation speed: the aircraft rolls at 150 kt towards a made-up position 3 s (262 m) ahead.
// The feed comes back when it is 100 m along; the made-up position is given up where the aircraft is, and the
// way from there to the next real one is flown at the feed's speed, not in the ticks the made-up place would need.
TEST_F(MovementStreamTest, RealPositionAfterAMadeUpOneIsReachedAtTheFeedSpeed) {
  struct Case {
    const char* name;
    double realNorthM;
    bool airborne;
  };
  const Case cases[] = {
      {"short_of_the_made_up_place", 200.0, false},
      {"just_beyond_it", 290.0, false},
      {"lifted_off_beyond_it", 330.0, true},
  };
  constexpr double kRollKt = 150.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_engineTick.store(5000);
    LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, {at(262.0, 0, 170, 5200)});
    aircraft.departing = 1;
    aircraft.extendCount = 9;
    // Puts the aircraft 100 m along while the front stays at 262 m, the state in the middle of a
    // segment. The rule under test depends on the two being apart.
    aircraft.lat = at(100.0, 0, 0, 0).lat;
    feed(aircraft, at(c.realNorthM, 0, kRollKt, 8000, c.airborne ? 420.0 : 0.0));
    ASSERT_EQ(aircraft.stream.size(), 2U);
    g_engineTick.store(aircraft.stream.front().dueTick);
    // Copied before nextPosMain runs, as that call may move the aircraft; the speed has to be
    // measured from where the segment starts.
    const LatLon from{aircraft.lat, aircraft.lon};
    nextPosMain(aircraft);
    ASSERT_FALSE(aircraft.stream.empty());
    const StreamPos& target = aircraft.stream.front();
    // Both ticks are unsigned, so they are turned into doubles first: a target due before now
    // would otherwise wrap to a huge tick count and hide an excessive speed as almost none.
    const double ticks = static_cast<double>(target.dueTick) - static_cast<double>(g_engineTick.load());
    // Distance over time, with 360000 ticks to the hour and at least 25 ticks so that nothing is
    // divided by 0. In the first row 100 m remain: about 130 ticks at 150 kt, and fewer than about
    // 100 would exceed the 195 kt allowed.
    const double speedKt = gf_distanceNm(from, place(target)) * 360000.0 / std::max(ticks, 25.0);
    EXPECT_LE(speedKt, 1.3 * kRollKt);
  }
}

TEST_F(MovementStreamTest, AppendedDueTicksAlwaysRise) {
  struct Case {
    const char* name;
    AcPhase phase;
    bool onGround;
    std::vector<StreamPos> feedPositions;
  };
  const Case cases[] = {
      {"buffered_same_and_earlier_due", AcPhase::Birth, false,
       {at(0, 0, 200, 5000, 3000), at(2000, 0, 200, 5000, 3000), at(4000, 0, 200, 4000, 3000)}},
      {"flying_same_and_earlier_due", AcPhase::Flying, false,
       {at(0, 0, 200, 5000, 3000), at(2000, 0, 200, 5000, 3000), at(4000, 0, 200, 100, 3000)}},
      {"taxi_with_jitter_and_earlier_due", AcPhase::Taxi, true,
       {at(0, 0, 10, 5000), at(50, 0, 10, 5000), at(55, 0, 8, 4000), at(150, 0, 10, 4500)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = addAircraft(c.phase, c.onGround, {c.feedPositions.front()});
    if (c.phase == AcPhase::Birth) aircraft.status = AcStatus::Buffer;
    for (std::size_t i = 1; i < c.feedPositions.size(); ++i) feed(aircraft, c.feedPositions[i]);
    const std::vector<std::uint32_t> ticks = dueTicks(aircraft);
    // A lower bound and not an exact count, because a short stationary copy made from jitter can
    // be dropped again when the aircraft moves on. It also keeps the loop below from passing with
    // too little to compare.
    ASSERT_GE(ticks.size(), 3U);
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GT(ticks[i], ticks[i - 1]) << i;
  }
}

// ---- Stream end ----

TEST_F(MovementStreamTest, TaxiingAircraftHoldsAtTheEndOfItsStream) {
  struct Case {
    const char* name;
    bool airborneOnly;
    std::uint32_t removedAfterTicks;
  };
  // Removed once more than 20 whole minutes have passed: at the stream end 21 minutes after the hold began.
  const Case cases[] = {{"twenty_minutes_by_default", false, 126000}, {"airborne_only_at_once", true, 300}};
  constexpr std::uint32_t kHoldStart = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    AIRBORNE_ONLY.setValue(c.airborneOnly);
    LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, {at(0, 0, 10, kHoldStart)});
    // The hold is extended by 300 ticks a call, so 21 minutes, 126000 ticks, take 420 extensions
    // and a 421st call that removes the aircraft. The bound of 1000 is out of reach, so the loop
    // ends by the removal.
    const std::vector<StreamPos> fronts = playStreamEnds(aircraft, 1000);
    ASSERT_TRUE(removed(aircraft));
    EXPECT_EQ(g_engineTick.load() - kHoldStart, c.removedAfterTicks);
    ASSERT_EQ(fronts.size(), c.removedAfterTicks / 300);
    for (std::size_t i = 0; i < fronts.size(); ++i) {
      EXPECT_EQ(fronts[i].dueTick, kHoldStart + 300 * (i + 1)) << i;
      EXPECT_EQ(fronts[i].stationary, 1) << i;
      EXPECT_EQ(fronts[i].gs, 0.0) << i;
      EXPECT_EQ(fronts[i].lat, kBaseLat) << i;
    }
    EXPECT_EQ(aircraft.holdStartTick, kHoldStart);
  }
}

TEST_F(MovementStreamTest, HoldEndsWhenAnotherTaxiingAircraftComesClose) {
  struct Case {
    const char* name;
    double otherNorthM;
    AcPhase otherPhase;
    bool removed;
  };
  // Both spans 36 m: 43.2 m apart is too close.
  const Case cases[] = {
      {"taxiing_within_1_2_spans_ends_it", 40, AcPhase::Taxi, true},
      {"taxiing_beyond_1_2_spans", 46, AcPhase::Taxi, false},
      {"parked_within_1_2_spans", 40, AcPhase::Parked, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    addAircraft(c.otherPhase, true, {at(c.otherNorthM, 0, 10, 90000)}, kObjectId + 1);
    LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, {at(0, 0, 10, 5000)});
    aircraft.holding = 1;
    // The hold is just 1000 ticks old at the stream's end, 10 s, far from the 20 minutes after
    // which time alone ends it. A removal in this test therefore comes from the other aircraft.
    aircraft.holdStartTick = 4000;
    playStreamEnds(aircraft, 1);
    EXPECT_EQ(removed(aircraft), c.removed);
    EXPECT_EQ(aircraft.holding, c.removed ? 0 : 1);
  }
}

TEST_F(MovementStreamTest, HoldingAircraftJumpingAwayIsRemoved) {
  struct Case {
    const char* name;
    double northM;
    bool removed;
  };
  const Case cases[] = {{"beyond_the_threshold_removed", 260, true}, {"within_the_threshold_taxis_on", 240, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, {at(0, 0, 10, 5000)});
    // The hold has to be under way before the feed jumps, since the distance limit under test
    // applies to an aircraft that is holding.
    playStreamEnds(aircraft, 1);
    ASSERT_EQ(aircraft.holding, 1);
    feed(aircraft, at(c.northM, 0, 10, 9000));
    EXPECT_EQ(removed(aircraft), c.removed);
    EXPECT_EQ(aircraft.holding, 0);
    // The jump that removes the aircraft is not appended, so the hold's own position is left
    // alone; within the limit the new position follows it and the taxi goes on.
    EXPECT_EQ(aircraft.stream.size(), c.removed ? 1U : 2U);
  }
}

TEST_F(MovementStreamTest, AirborneAircraftFliesOnWithoutFeed) {
  struct Case {
    const char* name;
    bool approach;
    std::vector<double> speedFactors;  // of each made-up position against the one before
    double altStepFt;
  };
  const Case cases[] = {
      {"cruise_each_5_percent_slower", false, {0.95, 0.95, 0.95, 0.95, 0.95, 0.95, 0.95, 0.95}, 0.0},
      {"approach_10_percent_slower_for_five", true, {0.9, 0.9, 0.9, 0.9, 0.9, 1, 1, 1}, -80.04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    if (c.approach) {
      setParkAirport(0.0F);
      g_parkAirport.latitude = kBaseLat;
      g_parkAirport.longitude = kBaseLon;
    }
    StreamPos front = at(0, 0, 200, 1000, 3000);
    front.vs = c.approach ? -700.0 : 0.0;
    LiveAc& aircraft = addAircraft(AcPhase::Flying, false, {front});
    aircraft.heading = 90.0 * g_deg2rad;
    aircraft.approach = c.approach ? 1 : 0;
    if (c.approach) aircraft.agl = 500.0;
    // Both rows make eight positions and are removed on the ninth call, well within the 20
    // allowed. From 200 kt the cruise ends at about 133 kt after eight cuts of 5 percent, the
    // approach at about 118 kt after five cuts of 10 percent and three positions at the same
    // speed.
    const std::vector<StreamPos> fronts = playStreamEnds(aircraft, 20);
    EXPECT_TRUE(removed(aircraft));
    ASSERT_EQ(fronts.size(), c.speedFactors.size());
    StreamPos before = front;
    for (std::size_t i = 0; i < fronts.size(); ++i) {
      SCOPED_TRACE(i);
      const StreamPos& made = fronts[i];
      EXPECT_NEAR(made.gs, before.gs * c.speedFactors[i], 1e-9);
      // Each made-up position lies 800 ticks, 8 s, ahead at its own reduced speed and not at the
      // one before: the first cruise position is flown at 190 kt, so it is 190 * 800 / 360000 =
      // 0.422 nm away.
      EXPECT_NEAR(gf_distanceNm(place(before), place(made)), 800.0 * made.gs / 360000.0, 1e-7);
      EXPECT_NEAR(gf_courseRad(place(before), place(made)) * g_rad2deg, 90.0, 0.01);
      EXPECT_NEAR(made.alt, before.alt + c.altStepFt, 1e-9);
      if (c.approach) {
        EXPECT_EQ(made.vs, -667.0);
      }
      EXPECT_EQ(made.airborne, 1);
      before = made;
    }
  }
}

TEST_F(MovementStreamTest, AirborneExtensionWithheld) {
  struct Case {
    const char* name;
    std::optional<double> userSouthNm;  // none: the user's position is not known
    bool airborneOnly;
    // The altitude counts against the park airport and not sea level: with the airport at 400 ft
    // the limit is 1400 ft, so 1350 ft is too low and 1450 ft is high enough.
    double altFt;
    bool extends;
  };
  // Range 10 nm; the park airport at 400 ft.
  const Case cases[] = {
      {"well_inside_the_range", 9.4, false, 3000, true},
      {"within_half_a_mile_of_the_edge", 9.6, false, 3000, false},
      {"outside_the_range", 12.0, false, 3000, false},
      {"user_unknown_no_range_check", std::nullopt, false, 3000, true},
      {"airborne_only_within_1000_ft_of_the_park_airport", std::nullopt, true, 1350, false},
      {"airborne_only_higher", std::nullopt, true, 1450, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_rangeNm.store(10.0);
    AIRBORNE_ONLY.setValue(c.airborneOnly);
    setParkAirport(400.0F);
    // A default state stands for a user whose position is not known. It is stored for every row,
    // even unchanged, so the position of an earlier row cannot decide a later one.
    UserAircraftState user;
    if (c.userSouthNm) {
      user.latitude = kBaseLat - *c.userSouthNm / 60.0;
      user.longitude = kBaseLon;
    }
    gf_setUserAircraft(user);
    LiveAc& aircraft = addAircraft(AcPhase::Flying, false, {at(0, 0, 200, 1000, c.altFt)});
    playStreamEnds(aircraft, 1);
    EXPECT_EQ(removed(aircraft), !c.extends);
    // The first extension starts the count at 8, the number of positions an airborne aircraft
    // makes up before it is removed. A withheld extension leaves it at 0.
    EXPECT_EQ(aircraft.extendCount, c.extends ? 8 : 0);
  }
}

TEST_F(MovementStreamTest, MadeUpGroundRollsAndClimb) {
  struct Case {
    const char* name;
    AcPhase phase;
    bool onGround;
    bool departing;
    bool landingRoll;
    StreamPos front;
    std::vector<double> speedsKt;
    std::optional<double> altStepFt;  // none: the take-off may begin on the way
  };
  const Case cases[] = {
      {"take_off_run_accelerates", AcPhase::Taxi, true, true, false, at(0, 0, 0, 1000),
       {40, 80, 110, 150, 170, 180}, std::nullopt},
      {"landing_roll_slows_down", AcPhase::Taxi, true, false, true, at(0, 0, 150, 1000), {100, 80, 60, 30, 20, 20},
       0.0},
      {"climb_out_25_ft_per_second", AcPhase::TakeOff, false, true, false, at(0, 0, 160, 1000, 100),
       {152, 144.4, 137.18}, 200.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = addAircraft(c.phase, c.onGround, {c.front});
    aircraft.departing = c.departing ? 1 : 0;
    aircraft.landingRoll = c.landingRoll ? 1 : 0;
    const std::vector<StreamPos> fronts = playStreamEnds(aircraft, c.speedsKt.size());
    ASSERT_EQ(fronts.size(), c.speedsKt.size());
    StreamPos before = c.front;
    // Made-up positions are 3 s apart on the ground and 8 s in the air. At 40 kt the first step of
    // the take-off run is 40 * 300 / 360000 = 0.033 nm; in the climb, 25 ft a second over 8 s give
    // the 200 ft of the table.
    const double seconds = c.onGround ? 3.0 : 8.0;
    for (std::size_t i = 0; i < fronts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(fronts[i].gs, c.speedsKt[i], 1e-9);
      EXPECT_NEAR(gf_distanceNm(place(before), place(fronts[i])), seconds * 100.0 * c.speedsKt[i] / 360000.0, 1e-7);
      if (c.altStepFt) {
        EXPECT_NEAR(fronts[i].alt, before.alt + *c.altStepFt, 1e-9);
      }
      // True for the climb row alone: the take-off run has no altitude step and the landing roll
      // has one of 0. The 1500 ft a minute are the same 25 ft a second.
      if (c.altStepFt.value_or(0.0) > 0.0) {
        EXPECT_EQ(fronts[i].vs, 1500.0);
      }
      if (c.landingRoll) {
        EXPECT_EQ(fronts[i].vs, 0.0);
      }
      before = fronts[i];
    }
  }
}

TEST_F(MovementStreamTest, ParkedAircraftWithoutFeedStaysAWeek) {
  resetEngine();
  const StreamPos front = resting(at(0, 0, 0, 3000));
  addStand(front);
  LiveAc& aircraft = addAircraft(AcPhase::Parked, true, {front});
  aircraft.standId = 1;
  aircraft.feedWhileParked = 1;
  const std::vector<StreamPos> fronts = playStreamEnds(aircraft, 1);
  ASSERT_EQ(fronts.size(), 1U);
  // A week in ticks: 7 days of 24 hours at 360000 ticks an hour. One extension covers it, so a
  // parked aircraft costs a single call until its feed returns or the week is over.
  EXPECT_EQ(fronts[0].dueTick, 3000U + 60480000U);
  EXPECT_EQ(fronts[0].stationary, 1);
  EXPECT_EQ(fronts[0].lat, front.lat);
  EXPECT_EQ(aircraft.extendCount, 1);
  EXPECT_EQ(aircraft.feedWhileParked, 0);
  // The extension takes back the mark that addStand set on the stand, although the aircraft itself
  // is still there and not removed.
  EXPECT_EQ(g_stands.front().liveOccupied, 0);
  // A week later the aircraft goes.
  playStreamEnds(aircraft, 1);
  EXPECT_TRUE(removed(aircraft));
}

// Stationary positions in the air are dropped at once: the stream end may come round again in the same call.
TEST_F(MovementStreamTest, StreamEndsOffTheGroundFinishInOneCall) {
  struct Case {
    const char* name;
    AcPhase phase;
    // Shows how far the count got inside the one call: the flying aircraft goes through its whole
    // extension down to -1, the taxiing one stops after a single attempt to hold.
    std::int32_t extendCountAfter;
  };
  const Case cases[] = {
      {"flying_with_a_stationary_front_uses_up_its_extension", AcPhase::Flying, -1},
      // Not on the ground the copy of a hold is dropped again; the aircraft cannot hold there.
      {"taxiing_but_not_on_the_ground_cannot_hold", AcPhase::Taxi, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = addAircraft(c.phase, false, {resting(at(0, 0, 0, 1000, 3000))});
    g_engineTick.store(1000);
    // One call with the clock standing still. playStreamEnds would move the clock on and call
    // again, and so hide a call that returned before the aircraft was finished.
    nextPosMain(aircraft);
    EXPECT_TRUE(removed(aircraft));
    EXPECT_EQ(aircraft.extendCount, c.extendCountAfter);
  }
}

TEST_F(MovementStreamTest, ArrivalAtAStandTakenMeanwhileRemovesOnce) {
  resetEngine();
  const StreamPos front = resting(at(0, 0, 0, 1000));
  addStand(front);
  LiveAc& aircraft = addAircraft(AcPhase::Parking, true, {front});
  aircraft.standId = 1;
  aircraft.standLat = front.lat;
  aircraft.standLon = front.lon;
  g_engineTick.store(1000);
  nextPosMain(aircraft);
  EXPECT_TRUE(removed(aircraft));
  // Counts the queue entries instead of trusting the status, which looks the same after one
  // removal or two. A second entry would ask for the same object to be removed twice.
  EXPECT_EQ(std::count(g_engineRemoveQueue.begin(), g_engineRemoveQueue.end(), kObjectId), 1);
}

TEST_F(MovementStreamTest, SegmentTooLongToTimeThrowsOutOfNextPosMain) {
  resetEngine();
  // 2 nm at 0.0001 kt: more ticks than a 32-bit integer holds.
  LiveAc& aircraft = addAircraft(AcPhase::Flying, false, {at(0, 0, 0.0001, 1000, 3000), at(3704, 0, 0.0001, 4000, 3000)});
  g_engineTick.store(1000);
  // 2 nm at 0.0001 kt last 20000 hours, about 7.2 billion ticks against a limit of 2147483647. The
  // checked conversion throws, and the exception has to reach the caller.
  EXPECT_THROW(nextPosMain(aircraft), gsl::narrowing_error);
  EXPECT_FALSE(removed(aircraft));
}

// ---- Segment timing ----

TEST_F(MovementStreamTest, DueTickWindow) {
  struct Case {
    const char* name;
    std::uint32_t ticks;
    std::int32_t extendCount;
    std::uint32_t feedDue;
    // The due tick is now plus the ticks, held between 1000 before and 2000 after the feed's own.
    // With the feed at 13000 that is 12000 to 15000, so 13500 stays, 16000 becomes 15000 and 10500
    // becomes 12000. In the last row the upper end is 4000, already past, and the result is now,
    // 10000.
    std::uint32_t due;
  };
  // Now 10000; windows 1000 earlier, 2000 later.
  const Case cases[] = {
      {"inside_the_windows", 3500, 0, 13000, 13500},
      {"later_than_the_delay_window", 6000, 0, 13000, 15000},
      {"earlier_than_the_advance_window", 500, 0, 13000, 12000},
      {"made_up_positions_are_not_held", 6000, 1, 13000, 16000},
      {"never_before_now", 0, 0, 2000, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_engineTick.store(10000);
    LiveAc& aircraft = addAircraft(AcPhase::Flying, false, {at(0, 0, 200, 10000, 3000), at(0, 0, 200, c.feedDue, 3000)});
    aircraft.dueAdvanceWindow = 1000;
    aircraft.dueDelayWindow = 2000;
    aircraft.extendCount = c.extendCount;
    setDueTickWindow(aircraft, c.ticks);
    // The second position is the one that gets timed: it is where the segment ends, while the
    // front is where it starts.
    EXPECT_EQ(aircraft.stream[1].dueTick, c.due);
  }
}

TEST_F(MovementStreamTest, DueWindowsResetAndShrink) {
  struct Case {
    const char* name;
    bool departing;
    std::uint32_t advance;
    std::uint32_t delay;
    std::uint32_t advanceAfterShrink;
    std::uint32_t delayAfterShrink;
  };
  const Case cases[] = {
      {"reset", false, 3000, 3000, 2900, 2900},
      {"reset_while_departing", true, 3000, 5000, 2900, 4900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, {at(0, 0, 10, 1000)});
    aircraft.departing = c.departing ? 1 : 0;
    gf_resetDueWindows(aircraft);
    EXPECT_EQ(aircraft.dueAdvanceWindow, c.advance);
    EXPECT_EQ(aircraft.dueDelayWindow, c.delay);
    gf_shrinkDueWindows(aircraft);
    EXPECT_EQ(aircraft.dueAdvanceWindow, c.advanceAfterShrink);
    EXPECT_EQ(aircraft.dueDelayWindow, c.delayAfterShrink);
    // A call takes 100 ticks off each window, so even 5000 needs just 40 calls to come down to
    // 1000. The rest of the hundred show that the windows stay there.
    for (int i = 0; i < 100; ++i) gf_shrinkDueWindows(aircraft);
    EXPECT_EQ(aircraft.dueAdvanceWindow, 1000U);
    EXPECT_EQ(aircraft.dueDelayWindow, 1000U);
  }
  resetEngine();
  LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, {at(0, 0, 10, 1000)});
  // 50 above the floor, less than one step: the result has to be 1000 and not 950.
  aircraft.dueAdvanceWindow = 1050;
  gf_shrinkDueWindows(aircraft);
  EXPECT_EQ(aircraft.dueAdvanceWindow, 1000U);
}

TEST_F(MovementStreamTest, SegmentSpeed) {
  struct Case {
    const char* name;
    StreamPos from;
    StreamPos to;
    // Speeds known on either side are averaged, a 0 included, so 0 and 10 kt give 5. With both at
    // 0 the distance is divided by the time: 1 nm in 3600 ticks is 100 kt. A gap of 10 ticks, or a
    // due tick before the first one's, is taken as 25 ticks, which gives 360000 / 25 = 14400 kt.
    double kt;
  };
  const Case cases[] = {
      {"mean_of_the_ground_speeds", atNm(0, 100, 0), atNm(1, 140, 3600), 120},
      {"one_speed_known", atNm(0, 0, 0), atNm(1, 10, 3600), 5},
      {"both_0_distance_over_time", atNm(0, 0, 0), atNm(1, 0, 3600), 100},
      {"both_0_due_too_soon_takes_25_ticks", atNm(0, 0, 100), atNm(1, 0, 110), 14400},
      {"both_0_due_first_takes_25_ticks", atNm(0, 0, 100), atNm(1, 0, 50), 14400},
      {"both_0_standing_still_at_least_1_kt", atNm(0, 0, 0), atNm(0, 0, 3600), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, {c.from, c.to});
    EXPECT_NEAR(segmentSpeedKt(aircraft), c.kt, 1e-6 * c.kt);
  }
}

TEST_F(MovementStreamTest, TurnAtTheNextPosition) {
  struct Case {
    const char* name;
    double headingDeg;
    std::vector<StreamPos> stream;
    // Positive to the right. The turn is measured from the aircraft's heading and not from the leg
    // it is on: in the second row the next leg runs 20 degrees west of north and the heading is
    // 10, which makes -30 and not 330.
    double turnDeg;
  };
  const Case cases[] = {
      {"right_turn", 0, {at(0, 0, 10, 0), at(100, 0, 10, 100), at(100, 100, 10, 200)}, 90},
      {"left_turn_across_north", 10, {at(0, 0, 10, 0), at(100, 0, 10, 100), at(200, -100 * std::tan(20 * g_deg2rad), 10, 200)}, -30},
      {"two_positions_no_turn", 0, {at(0, 0, 10, 0), at(100, 100, 10, 100)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, c.stream);
    aircraft.heading = c.headingDeg * g_deg2rad;
    EXPECT_NEAR(nextTurnRad(aircraft) * g_rad2deg, c.turnDeg, 0.01);
  }
}

TEST_F(MovementStreamTest, TakeOffAcceptedAtTheClassSpeed) {
  struct Case {
    const char* name;
    SizeClass sizeClass;
    // Speeds of the positions behind the front. The front itself is built with 0 kt and does not
    // count, so an aircraft with no later position is accepted. One slow position is enough to
    // refuse: 139 kt after 150 kt fails for a Large aircraft.
    std::vector<double> laterSpeeds;
    bool accepted;
  };
  const Case cases[] = {
      {"large_all_at_140", SizeClass::Large, {140, 150}, true},
      {"large_one_at_139", SizeClass::Large, {150, 139}, false},
      {"light_at_90", SizeClass::Light, {90}, true},
      {"heavy_at_149", SizeClass::Heavy, {149}, false},
      {"rotorcraft_any_speed", SizeClass::Rotorcraft, {0}, true},
      {"front_alone", SizeClass::Heavy, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    std::vector<StreamPos> stream = {at(0, 0, 0, 0)};
    for (const double kt : c.laterSpeeds) stream.push_back(at(100.0 * static_cast<double>(stream.size()), 0, kt, 0));
    LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, stream);
    aircraft.profile.sizeClass = c.sizeClass;
    EXPECT_EQ(takeOffAccepted(aircraft), c.accepted);
  }
  resetEngine();
  LiveAc& aircraft = addAircraft(AcPhase::Taxi, true, {at(0, 0, 0, 0), at(100, 0, 200, 0)});
  // A value with no take-off speed of its own. The later position has 200 kt, so the speed gives
  // no reason to refuse, and the lookup must throw rather than fall back on another class.
  aircraft.profile.sizeClass = static_cast<SizeClass>(9);
  EXPECT_THROW(takeOffAccepted(aircraft), std::out_of_range);
}

// Halves go up, so 24.5 gives 25 and not the even 24. 2147483647.5 would round to one more than a
// 32-bit integer holds. Out-of-range values, NaN and infinity have to throw, because a plain cast
// of them to an integer is undefined in C++.
TEST_F(MovementStreamTest, RoundedTickCountsAreChecked) {
  EXPECT_EQ(gf_roundTicks(24.5), 25);
  EXPECT_EQ(gf_roundTicks(2147483647.0), 2147483647);
  EXPECT_THROW(gf_roundTicks(2147483647.5), gsl::narrowing_error);
  EXPECT_THROW(gf_roundTicks(std::numeric_limits<double>::quiet_NaN()), gsl::narrowing_error);
  EXPECT_THROW(gf_roundTicks(std::numeric_limits<double>::infinity()), gsl::narrowing_error);
}

}  // namespace
}  // namespace qor::test
