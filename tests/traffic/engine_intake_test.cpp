// The engine's feed intake: the filters of a known aircraft, new aircraft, and the feed rate per tick.
#include <algorithm>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "engine_rig.h"

namespace qor::test {
namespace {

// Feeds positions into the engine and checks what it keeps. The first accepted row of a hexid
// creates a record in g_liveAcs, and later rows of that hexid lengthen its stream if the filters
// let them through. The rate tests instead fill g_feedQueue under g_trafficRunningMutex and count
// how many records one call of gf_handleAddingStack takes. Table rows start with resetEngine, so
// no aircraft or queued record carries over.
class IntakeTest : public EngineRig {};

struct FollowUpCase {
  const char* name;
  FeedRow first;
  FeedRow second;
  bool kept;
};

// The hexid stays at the default of FeedRow, so two such rows belong to the same aircraft.
FeedRow airborne(double timestamp, double gsKt, double trackDeg, double lat) {
  FeedRow row;
  row.timestamp = timestamp;
  row.gsKt = gsKt;
  row.trackDeg = trackDeg;
  row.lat = lat;
  return row;
}

FeedRow standing(double timestamp) {
  FeedRow row;
  row.timestamp = timestamp;
  row.altFt = 0.0;
  row.gsKt = 0.0;
  return row;
}

FeedRow atAltitude(double timestamp, double altFt) {
  // Track and latitude move with time, for example 230 degrees and 50.1 at ten seconds, so that
  // only the altitude can decide whether the row is kept.
  FeedRow row = airborne(timestamp, 250.0, 220.0 + timestamp - 1700000000.0, 50.0 + (timestamp - 1700000000.0) / 100.0);
  row.altFt = altFt;
  return row;
}

// The same number is written out in atAltitude, so the two must change together.
constexpr double kT0 = 1700000000.0;

TEST_F(IntakeTest, FollowUpPositionOfAKnownAircraft) {
  // Track changes of 5 degrees keep the density filter out of rows that are about something else.
  const FollowUpCase cases[] = {
      {"one_second_apart_dropped", airborne(kT0, 250, 220, 50.0), airborne(kT0 + 1.0, 250, 225, 50.01), false},
      {"negative_interval_dropped", airborne(kT0, 250, 220, 50.0), airborne(kT0 - 3.0, 250, 225, 50.01), false},
      {"one_and_a_half_seconds_kept", airborne(kT0, 250, 220, 50.0), airborne(kT0 + 1.5, 250, 225, 50.01), true},
      {"spike_4_to_85_dropped", airborne(kT0, 4, 220, 50.0), airborne(kT0 + 5, 85, 225, 50.01), false},
      {"spike_6_to_60_dropped", airborne(kT0, 6, 220, 50.0), airborne(kT0 + 5, 60, 225, 50.01), false},
      {"no_spike_6_to_59_kept", airborne(kT0, 6, 220, 50.0), airborne(kT0 + 5, 59, 225, 50.01), true},
      {"spike_down_85_to_4_dropped", airborne(kT0, 85, 220, 50.0), airborne(kT0 + 5, 4, 225, 50.01), false},
      {"airborne_200kt_same_track_4s_dropped", airborne(kT0, 200, 220, 50.0), airborne(kT0 + 4, 200, 220, 50.01),
       false},
      {"airborne_200kt_same_track_5s_kept", airborne(kT0, 200, 220, 50.0), airborne(kT0 + 5, 200, 220, 50.01), true},
      {"airborne_200kt_turning_4s_kept", airborne(kT0, 200, 220, 50.0), airborne(kT0 + 4, 200, 221.5, 50.01), true},
      {"ground_0kt_15s_dropped", standing(kT0), standing(kT0 + 15), false},
      {"ground_0kt_16s_kept", standing(kT0), standing(kT0 + 16), true},
  };
  // Most rows come in pairs around a limit: 6 to 60 kt counts as a spike and 6 to 59 does not; at
  // 200 kt on a straight track 4 s is too soon and 5 s is enough; on the ground 15 s is dropped
  // and 16 s kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    add(c.first);
    ASSERT_EQ(g_liveAcs.size(), 1U);
    add(c.second);
    ASSERT_EQ(g_liveAcs.size(), 1U);
    EXPECT_EQ(g_liveAcs[0].stream.size(), c.kept ? 2U : 1U);
    // A dropped row must not move the feed time either, so that the next interval is measured from
    // the last kept row.
    EXPECT_EQ(g_liveAcs[0].lastFeedTime, c.kept ? c.second.timestamp : c.first.timestamp);
  }
}

TEST_F(IntakeTest, BufferedAircraftNearTheParkAirportElevation) {
  struct Case {
    const char* name;
    bool parkAirport;
    double altFt;
    bool kept;
  };
  const Case cases[] = {
      {"park_airport_at_400_report_at_450_dropped", true, 450.0, false},
      {"park_airport_at_400_report_at_600_kept", true, 600.0, true},
      {"no_park_airport_report_at_450_kept", false, 450.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    add(atAltitude(kT0, 5000.0));
    // Set only after the first report, so the aircraft is already known and the filter for
    // follow-up rows is what gets tested. With the airport at 400 ft, a report 50 ft above it is
    // dropped and one 200 ft above it is kept.
    if (c.parkAirport) setParkAirport(400.0F);
    add(atAltitude(kT0 + 10, c.altFt));
    EXPECT_EQ(g_liveAcs.at(0).stream.size(), c.kept ? 2U : 1U);
  }
}

TEST_F(IntakeTest, AircraftLeavingTheSimulatorIgnoreTheFeed) {
  for (const AcStatus status : {AcStatus::LiveryRespawn, AcStatus::RemovingFromSim}) {
    SCOPED_TRACE(gf_statusName(status));
    resetEngine();
    add(airborne(kT0, 250, 220, 50.0));
    g_liveAcs.at(0).status = status;
    gf_setLiveObjectId(g_liveAcs.at(0), 7);
    // Ten seconds and ten degrees later, so neither the interval nor the density filter has a
    // reason to drop it; only the status does.
    add(airborne(kT0 + 10, 250, 230, 50.01));
    EXPECT_EQ(g_liveAcs.at(0).stream.size(), 1U);
    EXPECT_EQ(g_liveAcs.at(0).lastFeedTime, kT0);
  }
}

TEST_F(IntakeTest, NewHexid) {
  struct Case {
    const char* name;
    FeedRow newcomer;
    bool parkAirport;
    std::size_t liveAfter;
  };
  // Differs from the first aircraft only in its hexid, so it looks like the same flight reported
  // twice.
  FeedRow twin;
  twin.hexid = 0x3c6555;
  FeedRow otherModel = twin;
  otherModel.model = "A320";
  FeedRow noCallsign = twin;
  noCallsign.callsign.clear();
  FeedRow unknownModel = twin;
  // A callsign of its own keeps the duplicate check from dropping the row before the model is
  // looked at. The low row gets one for the same reason.
  unknownModel.callsign = "BAW1";
  unknownModel.model = "ZZZ9";
  FeedRow low = twin;
  low.callsign = "BAW1";
  low.altFt = 450.0;
  const Case cases[] = {
      {"same_callsign_and_model_dropped", twin, false, 1},
      {"same_callsign_other_model_created", otherModel, false, 2},
      {"empty_callsign_created", noCallsign, false, 2},
      {"model_not_icao_dropped", unknownModel, false, 1},
      {"at_450ft_with_park_airport_at_400_not_created", low, true, 1},
      {"at_450ft_without_park_airport_created", low, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    // Comes before the park airport is set, so the first aircraft exists in every row and a count
    // of 1 means the newcomer was refused.
    add(FeedRow{});
    if (c.parkAirport) setParkAirport(400.0F);
    add(c.newcomer);
    EXPECT_EQ(g_liveAcs.size(), c.liveAfter);
  }
}

TEST_F(IntakeTest, CreatedAircraftKeepsItsCallsign) {
  FeedRecord record = feedRecord(FeedRow{});
  // Names already learned in the feed record must not survive: the new aircraft starts with its
  // own callsign as the first name, no second one and the check still to be done.
  record.flight.firstLearnedCallsign = "OLD1";
  record.flight.secondLearnedCallsign = "OLD2";
  record.flight.learnedNamesChecked = true;
  gf_addFeedPosition(record);
  ASSERT_EQ(g_liveAcs.size(), 1U);
  const LiveAc& aircraft = g_liveAcs[0];
  EXPECT_EQ(aircraft.profile.flight.callsign, "DLH4711");
  EXPECT_EQ(aircraft.profile.flight.firstLearnedCallsign, "DLH4711");
  EXPECT_EQ(aircraft.profile.flight.secondLearnedCallsign, "");
  EXPECT_FALSE(aircraft.profile.flight.learnedNamesChecked);
  EXPECT_EQ(aircraft.profile.hexid, 0x3c6444U);
  EXPECT_EQ(aircraft.status, AcStatus::Buffer);
  EXPECT_EQ(aircraft.phase, AcPhase::Birth);
  const SizeClassPerformance& performance = gf_performanceOf(aircraft.profile.sizeClass);
  EXPECT_EQ(aircraft.profile.maxAltStep, performance.maxAltStepFt);
  EXPECT_EQ(aircraft.profile.standSpeedKt, performance.standSpeedKt);
  // The turn step in use starts at the normal one of the profile.
  EXPECT_EQ(aircraft.profile.currentTurnStep, aircraft.profile.turnStep);
}

// Queues records of one aircraft that all but the first are dropped, stamped as the Traffic Reader does.
void queueRecords(std::uint32_t count, std::uint32_t queuedTick) {
  std::lock_guard lock(g_trafficRunningMutex);
  for (std::uint32_t i = 0; i < count; ++i) {
    FeedRow row;
    // The due tick is the queuing tick plus the feed delay, so subtracting the delay again gives
    // the age of a record.
    row.dueTick = queuedTick + g_feedDelayTicks;
    g_feedQueue.push_back(feedRecord(row));
  }
}

std::size_t queuedRecords() {
  std::lock_guard lock(g_trafficRunningMutex);
  return g_feedQueue.size();
}

TEST_F(IntakeTest, RecordsTakenPerTick) {
  struct Case {
    const char* name;
    std::uint32_t queuedTick;
    std::uint32_t tick;
    std::size_t taken;
  };
  // The age of the front record sets the rate: 1099 - 1000 = 99 ticks still gives two, 100 ticks
  // gives sixteen.
  const Case cases[] = {
      {"fresh_front_two", 1000, 1000, 2},
      {"front_99_ticks_old_two", 1000, 1099, 2},
      {"front_100_ticks_old_sixteen", 1000, 1100, 16},
      {"front_queued_at_tick_zero_two", 0, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    // Forty records are more than either rate takes, so the count is never cut short by an empty
    // queue.
    queueRecords(40, c.queuedTick);
    g_engineTick.store(c.tick);
    gf_handleAddingStack();
    EXPECT_EQ(40U - queuedRecords(), c.taken);
  }
}

TEST_F(IntakeTest, BacklogIsWorkedOffUntilTheFrontIsFresh) {
  // At tick 1200 these are 200 ticks old and the next twenty only 50. The first call takes sixteen
  // old ones, 40 down to 24, and the second the remaining four, 24 down to 20.
  queueRecords(20, 1000);  // old
  queueRecords(20, 1150);  // fresh at tick 1200
  g_engineTick.store(1200);
  gf_handleAddingStack();
  EXPECT_EQ(queuedRecords(), 24U);
  gf_handleAddingStack();
  EXPECT_EQ(queuedRecords(), 20U) << "the old ones, then two fresh ones";
}

TEST_F(IntakeTest, SteadyFeedsKeepTheFrontFresh) {
  struct Case {
    const char* name;
    std::uint32_t recordsPerSecond;
    std::uint32_t maxFrontAgeTicks;
  };
  const Case cases[] = {
      {"150_a_second_two_a_tick_never_wait", 150, 1},
      {"300_a_second_front_under_1_2_s", 300, 120},
  };
  // At 100 ticks a second, which is why the records owed are divided by 100 below.
  constexpr std::uint32_t kTicks = 60000;  // ten engine minutes
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    std::uint32_t maxAge = 0;
    std::uint64_t due = 0;  // records owed, in hundredths
    for (std::uint32_t i = 0; i < kTicks; ++i) {
      const std::uint32_t tick = g_engineTick.load();
      // Carries the remainder over: 150 a second gives one record, then two, in turn, and 300
      // gives three every tick. Three in and two out let a backlog grow until the front is old
      // enough for the higher rate.
      due += c.recordsPerSecond;
      queueRecords(static_cast<std::uint32_t>(due / 100), tick);
      due %= 100;
      gf_handleAddingStack();
      // Held until the end of the pass, so it is free again when queueRecords locks in the next
      // one.
      std::lock_guard lock(g_trafficRunningMutex);
      if (!g_feedQueue.empty()) {
        // Measured at the following tick, so a record queued in this pass and still waiting counts
        // as 1, the limit of the first row.
        maxAge = std::max(maxAge, tick + 1 - (g_feedQueue.front().pos.dueTick - g_feedDelayTicks));
      }
    }
    EXPECT_LE(maxAge, c.maxFrontAgeTicks);
  }
}

}  // namespace
}  // namespace qor::test
