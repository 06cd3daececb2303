// Live and static aircraft at the park airport: static aircraft that give way, parked lists and counts.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stands_fixture.h"

namespace qor::test {
namespace {

// Static and live aircraft are placed on the fixture's stands or on open ground, one clean-up or
// listing function is called, and the aircraft marked for removal, the lists or the averages are
// checked. All of it works on shared global state: the aircraft lists, the creation queue, the
// clock, the current half-hour slot and the settings. Tests that walk through a table therefore
// call freshTraffic before each row. Static aircraft get small hexids and live ones count up from
// this number, so the two kinds cannot be confused in a check.
constexpr std::uint32_t kLive = 6000001;

// Lists the aircraft still present in their stored order, which tells an erased entry from one
// that is merely marked for removal.
std::vector<std::uint32_t> staticHexids() {
  std::vector<std::uint32_t> hexids;
  for (const StaticAc& s : g_staticAcs) hexids.push_back(s.profile.hexid);
  return hexids;
}

using ConflictsTest = StandsRig;

// Counts over the whole log, which keeps growing from case to case, so a caller has to compare the
// counts before and after its call.
std::size_t madeWayLines() {
  const std::string log = logText();
  // Matches just the pair S1* and DLH1, padding included; a test with other callsigns would count
  // nothing.
  const std::string line = "B       : S1*       makes way for DLH1 ";
  std::size_t count = 0;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

// A check box at a value for the test's length.
class SettingGuard {
 public:
  // The old value is read in the initializer list, before the body overwrites it.
  SettingGuard(CheckBoxParam& setting, bool value) : setting_(setting), before_(setting.value()) {
    setting_.setValue(value);
  }
  ~SettingGuard() { setting_.setValue(before_); }
  // A copy would put the old value back at its own end, while the first guard is still in use.
  SettingGuard(const SettingGuard&) = delete;
  SettingGuard& operator=(const SettingGuard&) = delete;

 private:
  CheckBoxParam& setting_;
  bool before_;
};

TEST_F(ConflictsTest, StaticTwinOfANewLiveAircraft) {
  struct Case {
    const char* name;
    std::string liveCallsign;
    std::string liveRegistration;
    std::string liveSecondLearned;
    std::string staticRegistration;
    std::string staticFirst;
    std::string staticSecond;
    AcStatus staticStatus;
    bool removed;
  };
  // A twin is found by registration or by a learned callsign, with a trailing "_" on the live
  // callsign ignored: KLM1_ matches KLM1. Two empty texts are no match. A live aircraft without a
  // callsign removes nothing, even with an equal registration, and a static one still being added
  // is left alone.
  const std::vector<Case> cases = {
      {"ByRegistration", "KLM1", "PH-BXA", "", "PH-BXA", "KLM7", "", AcStatus::Active, true},
      {"ByFirstLearnedCallsign", "KLM1", "", "", "PH-BXB", "KLM1", "", AcStatus::Active, true},
      {"BySecondLearnedCallsign", "KLM1", "", "", "PH-BXB", "KLM7", "KLM1", AcStatus::Active, true},
      {"ByTheLivesSecondLearned", "KLM1", "", "KLM9", "PH-BXB", "KLM9", "", AcStatus::Active, true},
      {"ByCallsignWithoutGhostMark", "KLM1_", "", "", "PH-BXB", "KLM7", "KLM1", AcStatus::Active, true},
      {"EmptyTextsNeverMatch", "KLM1", "", "", "", "KLM7", "", AcStatus::Active, false},
      {"LiveWithoutCallsign", "", "PH-BXA", "", "PH-BXA", "KLM7", "", AcStatus::Active, false},
      {"StaticNotYetCreated", "KLM1", "PH-BXA", "", "PH-BXA", "KLM7", "", AcStatus::Adding2Sim, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    StaticAc& twin = staticOn(kD, 21, c.staticFirst + "*", c.staticRegistration, c.staticStatus);
    twin.profile.flight.firstLearnedCallsign = c.staticFirst;
    twin.profile.flight.secondLearnedCallsign = c.staticSecond;
    // Repeats the first callsign and the registration, so where the match rests on either of them
    // there are two candidates, and one call may take just one.
    staticOn(kF, 22, c.staticFirst + "*", c.staticRegistration).profile.flight.firstLearnedCallsign = c.staticFirst;
    // Half a kilometre off, so the match cannot come from the position.
    LiveAc& live = onGround(kLive, c.liveCallsign, metresFromBase(-500.0), "B738", c.liveRegistration);
    live.profile.flight.secondLearnedCallsign = c.liveSecondLearned;
    gf_removeStaticTwin(live);
    EXPECT_EQ(staticRemoved(21), c.removed);
    // In the last case the first static is passed over and this second, active one carries the
    // matching registration, so its fate is not checked.
    if (c.staticStatus == AcStatus::Active) {
      EXPECT_FALSE(staticRemoved(22)) << "one per call";
    }
  }
}

TEST_F(ConflictsTest, RemoveAllStatic) {
  staticOn(kA, 31, "S1*");                                      // active: removed
  staticOn(kB, 32, "S2*", "", AcStatus::Adding2Sim);             // queued: withdrawn and erased
  staticOn(kD, 33, "S3*", "", AcStatus::Adding2Sim);             // already sent: removed when created
  staticOn(kE, 34, "S4*", "", AcStatus::Adding2Sim).removeWhenCreated = 1;
  staticOn(kF, 35, "S5*", "", AcStatus::Adding2Sim);             // queued: withdrawn and erased
  // In Buffer state it is neither in the simulator nor in the queue, and the call must leave it as
  // it is.
  staticOn(kC, 36, "S6*", "", AcStatus::Buffer);
  // Aircraft 33 has no request here, which is what makes it count as already sent. The order is
  // the reverse of the aircraft list, so a request has to be found by its hexid and not by its
  // place.
  for (const std::uint32_t hexid : {35u, 34u, 32u}) {
    AiCreateRequest request;
    request.hexid = hexid;
    g_staticCreateQueue.push_back(request);
  }
  gf_removeAllStatic();
  // 32 and 35 are gone at once; 31 and 33 stay listed until the simulator has dealt with them.
  EXPECT_EQ(staticHexids(), (std::vector<std::uint32_t>{31, 33, 34, 36}));
  ASSERT_EQ(g_staticCreateQueue.size(), 1u);
  EXPECT_EQ(g_staticCreateQueue.front().hexid, 34u) << "already marked, left alone";
  EXPECT_EQ(findStatic(31)->status, AcStatus::RemovingFromSim);
  EXPECT_EQ(findStatic(33)->removeWhenCreated, 1);
  EXPECT_EQ(findStatic(36)->removeNow, 0);
}

TEST_F(ConflictsTest, RemoveAircraftAtStand) {
  struct Case {
    const char* name;
    std::string standName;
    bool staticOnA;
    bool staticRemoved;
    bool liveRemoved;
  };
  // One call removes one aircraft: with both kinds on stand A the static one goes and the live one
  // stays; with no static there, the parked live one goes. An empty or unknown stand name removes
  // nothing.
  const std::vector<Case> cases = {
      {"StaticFirst", "A", true, true, false},
      {"ThenTheParkedLive", "A", false, false, true},
      {"EmptyName", "", true, false, false},
      {"UnknownName", "Z9", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    if (c.staticOnA) staticOn(kA, 41, "S1*");
    // Stand B is occupied in every case to show that the neighbour is left alone.
    staticOn(kB, 42, "S2*");
    parkedOn(kA, kLive, "DLH1");
    parkedOn(kB, kLive + 1, "DLH2");
    gf_removeAircraftAtStand(c.standName);
    // Without a static on A there is no aircraft 41 to ask about.
    if (c.staticOnA) {
      EXPECT_EQ(staticRemoved(41), c.staticRemoved);
    }
    EXPECT_EQ(liveRemoved(kLive), c.liveRemoved);
    EXPECT_FALSE(staticRemoved(42));
    EXPECT_FALSE(liveRemoved(kLive + 1));
  }
}

TEST_F(ConflictsTest, StaticInTheWayOfATaxiingAircraft) {
  struct Case {
    const char* name;
    double northOfB;  // metres; the static B738 on B and the live B738 span 39.4 m with the tenth
    AcPhase phase;
    bool moved;
    std::uint8_t landingRoll;
    std::uint8_t departing;
    std::string staticCallsign;
    bool removed;
  };
  // The limit of 39.4 m is the two half spans, 35.8 m together, plus a tenth. At 38 m the bare
  // spans would not touch, but with the margin they do; 41 m lies outside it. The remaining rows
  // are close enough at 20 m, so that each refusal comes from the one condition it is named after.
  const std::vector<Case> cases = {
      {"WithinTheTenthMargin", 38.0, AcPhase::Taxi, true, 0, 0, "S1*", true},
      {"Parking", 20.0, AcPhase::Parking, true, 0, 0, "S1*", true},
      {"BeyondTheSpans", 41.0, AcPhase::Taxi, true, 0, 0, "S1*", false},
      {"NotMovedSinceTheLastCheck", 20.0, AcPhase::Taxi, false, 0, 0, "S1*", false},
      {"Parked", 20.0, AcPhase::Parked, true, 0, 0, "S1*", false},
      {"LandingRoll", 20.0, AcPhase::Taxi, true, 1, 0, "S1*", false},
      {"Departing", 20.0, AcPhase::Taxi, true, 0, 1, "S1*", false},
      {"StaticOfTheSameCallsign", 20.0, AcPhase::Taxi, true, 0, 0, "DLH1", false},
  };
  const SettingGuard every(COLLISION_LIVE_PARKED_GND, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    staticOn(kB, 51, c.staticCallsign);
    const LatLon at = metresFromBase(30.0, c.northOfB);
    LiveAc& live = onGround(kLive, "DLH1", at);
    live.status = AcStatus::Active;
    live.phase = c.phase;
    live.landingRoll = c.landingRoll;
    live.departing = c.departing;
    // A check position equal to the current one means that the aircraft has not moved, and it is
    // then skipped despite the short distance.
    if (!c.moved) live.wayCheckPos = at;
    gf_clearStaticInLivePaths();
    EXPECT_EQ(staticRemoved(51), c.removed);
    // An aircraft that was examined gets its position stored even if nothing was removed, so it is
    // not examined again until it moves. Those on a landing roll, departing or parked are left out
    // of this check.
    if (c.landingRoll == 0 && c.departing == 0 && c.phase != AcPhase::Parked) {
      EXPECT_EQ(live.wayCheckPos, at);
    }
  }
}

// Without the setting a live aircraft passes statics by, but not the one on the stand it is about to take: that
// one makes way as soon as the two outlines may touch, not when the aircraft claims the stand.
TEST_F(ConflictsTest, WithoutTheSettingOnlyTheStaticWhereTheAircraftComesToRest) {
  struct Case {
    const char* name;
    double northOfB;  // metres; the static B738 on B and the live B738 span 39.4 m with the tenth
    double restNorthOfB;  // the last stream position
    double restGsKt;
    std::uint8_t restStationary;
    bool removed;
  };
  // Two things must hold: the stream ends at rest on the static's stand, and the spans with their
  // margin already meet. Zero speed 3 m off the stand is enough even without the stationary mark,
  // while 4 kt right over it is not. At 41 m the resting place is right but the aircraft is still
  // too far away.
  const std::vector<Case> cases = {
      {"RestsOnItsStand", 38.0, 0.0, 0.0, 1, true},
      {"FirstPositionAtRestNotYetMarked", 38.0, 3.0, 0.0, 0, true},
      {"RestsThereButTheSpansApart", 41.0, 0.0, 0.0, 1, false},
      {"StillRollingOverTheStand", 20.0, 0.0, 4.0, 0, false},
      {"RestsBeyondTheStand", 20.0, -25.0, 0.0, 1, false},
      {"PassesBy", 20.0, 300.0, 0.0, 1, false},
  };
  const SettingGuard clear(COLLISION_LIVE_PARKED_GND, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    staticOn(kB, 51, "S1*");
    LiveAc& live = onGround(kLive, "DLH1", metresFromBase(30.0, c.northOfB));
    live.status = AcStatus::Active;
    live.phase = AcPhase::Taxi;
    // The last stream position is where the aircraft will end up; its present place was set
    // separately just above.
    StreamPos& rest = live.stream.back();
    const LatLon restAt = metresFromBase(30.0, c.restNorthOfB);
    rest.lat = restAt.lat;
    rest.lon = restAt.lon;
    rest.gs = c.restGsKt;
    rest.stationary = c.restStationary;
    const std::size_t linesBefore = madeWayLines();
    gf_clearStaticInLivePaths();
    EXPECT_EQ(staticRemoved(51), c.removed);
    // The log line must come exactly once with a removal and not at all without one.
    EXPECT_EQ(madeWayLines() - linesBefore, c.removed ? 1U : 0U);
  }
}

TEST_F(ConflictsTest, DuplicatesOnePerCall) {
  // This registration is shared by two live aircraft, while the next static matches KLM1 by
  // callsign: the first live aircraft thus has two duplicates at the start.
  staticOn(kA, 61, "S1*", "PH-BXA");
  staticOn(kB, 62, "KLM1*", "PH-BXB");
  staticOn(kF, 63, "KLM2*", "PH-BXC");
  onGround(kLive, "KLM1", metresFromBase(-500.0), "B738", "PH-BXA").status = AcStatus::Active;
  onGround(kLive + 1, "XYZ9", metresFromBase(-600.0), "B738", "PH-BXA").status = AcStatus::Active;
  LiveAc& airborne = onGround(kLive + 2, "KLM2", metresFromBase(-700.0));
  airborne.status = AcStatus::Active;
  // Its callsign would match KLM2*, so being airborne is the one thing that protects the third
  // static.
  airborne.onGround = 0;
  gf_removeStaticDuplicates();
  EXPECT_TRUE(staticRemoved(61));
  // KLM1* is a duplicate already, but one call removes a single aircraft and it has to wait for
  // the next.
  EXPECT_FALSE(staticRemoved(62));
  gf_removeStaticDuplicates();
  EXPECT_TRUE(staticRemoved(62)) << "the live callsign with '*'";
  gf_removeStaticDuplicates();
  EXPECT_FALSE(staticRemoved(63)) << "its live twin is airborne";
}

TEST_F(ConflictsTest, AverageFitOfParkedLive) {
  struct Case {
    const char* name;
    std::vector<DaySlot> parkedSince;
    DaySlot now;
    float fit;
  };
  // Slots are half hours, and the result is the mean stay in hours plus 0.5. From slot 24 to 30 is
  // 3 h, giving 3.5; from 46 to 2 on the next day is 4 slots or 2 h, giving 2.5. Stays of 5 h and
  // 10 h average 7.5, giving 8.0. Sunday to Monday and a slot without a weekday count as 0 h but
  // still belong to the mean: (0 + 2) / 2 + 0.5 = 1.5. With nobody parked the result is plain 0.
  const std::vector<Case> cases = {
      {"NoneParked", {}, DaySlot(1, 30), 0.0F},
      {"ThreeHoursSameDay", {DaySlot(1, 24)}, DaySlot(1, 30), 3.5F},
      {"AcrossMidnight", {DaySlot(1, 46)}, DaySlot(2, 2), 2.5F},
      {"Sunday46ToMonday2CountsZero", {DaySlot(7, 46)}, DaySlot(1, 2), 0.5F},
      {"AverageOfTwo", {DaySlot(1, 20), DaySlot(1, 10)}, DaySlot(1, 30), 8.0F},
      {"NoWeekdayCountsZero", {DaySlot(), DaySlot(1, 26)}, DaySlot(1, 30), 1.5F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    // A value the average cannot take, so an unwanted write by the call without show would be
    // noticed.
    g_mainWindow.averageFitLive.store(-1.0F);
    g_nowSlot = c.now;
    for (std::size_t i = 0; i < c.parkedSince.size(); ++i) {
      parkedOn(kF, kLive + static_cast<std::uint32_t>(i), "DLH" + std::to_string(i)).parkedSince = c.parkedSince[i];
    }
    onGround(kLive + 10, "DLH99", metresFromBase(-500.0)).status = AcStatus::Active;  // taxiing: not counted
    EXPECT_EQ(gf_countLiveParked(false), c.parkedSince.size());
    EXPECT_EQ(g_mainWindow.averageFitLive.load(), -1.0F) << "without show the window keeps its value";
    EXPECT_EQ(gf_countLiveParked(true), c.parkedSince.size());
    EXPECT_FLOAT_EQ(g_mainWindow.averageFitLive.load(), c.fit);
  }
}

TEST_F(ConflictsTest, ParkedListRemovesLongStays) {
  struct Parked {
    std::string callsign;
    const char* model;
    std::int64_t minutes;
    std::uint8_t feedWhileParked;
  };
  // The B738 pair brackets its limit, 90 minutes staying and 91 going. For the A359 150 stays and
  // 181 goes. The last one is far over the limit but still fed, which exempts it.
  const std::vector<Parked> parked = {
      {"LARGE91", "B738", 91, 0}, {"HEAVY150", "A359", 150, 0}, {"LARGE90", "B738", 90, 0},
      {"HEAVY181", "A359", 181, 0}, {"FED", "B738", 500, 1},
  };
  struct Case {
    const char* name;
    bool initialLoadOnly;
    std::vector<std::string> listed;
    std::vector<std::string> removed;
  };
  // The list runs from the shortest stay to the longest, not in order of creation. With the
  // initial load only, nobody is removed and the long stays are listed as well.
  const std::vector<Case> cases = {
      {"TurnaroundLimits", false, {"FED", "LARGE90", "HEAVY150"}, {"LARGE91", "HEAVY181"}},
      {"InitialLoadOnlyKeepsAll", true, {"FED", "LARGE90", "LARGE91", "HEAVY150", "HEAVY181"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    INITIAL_LOAD_ONLY.setValue(c.initialLoadOnly);
    for (std::size_t i = 0; i < parked.size(); ++i) {
      LiveAc& aircraft = parkedOn(kF, kLive + static_cast<std::uint32_t>(i), parked[i].callsign, parked[i].model);
      // The time is kept in units of 100 ns, hence the factor of ten million. The extra 30 s put
      // each stay in the middle of its minute: 90 minutes become 5430 s, which still reads as 90.
      aircraft.parkedAt = (static_cast<std::int64_t>(g_testNow) - parked[i].minutes * 60 - 30) * 10000000;
      aircraft.feedWhileParked = parked[i].feedWhileParked;
    }
    gf_listParkedLive();
    std::vector<std::string> listed;
    for (const ParkedLiveEntry& entry : g_parkedLiveList) {
      listed.push_back(entry.callsign);
      EXPECT_EQ(entry.standId, kF);
      EXPECT_EQ(entry.reserved, 0u);
    }
    EXPECT_EQ(listed, c.listed);
    // Parked 500 minutes ago but listed with 0, which is also why it comes first.
    EXPECT_EQ(g_parkedLiveList.front().minutes, 0) << "fed while parked";
    for (std::size_t i = 0; i < parked.size(); ++i) {
      const bool removed =
          std::find(c.removed.begin(), c.removed.end(), parked[i].callsign) != c.removed.end();
      EXPECT_EQ(liveRemoved(kLive + static_cast<std::uint32_t>(i)), removed) << parked[i].callsign;
    }
  }
}

TEST_F(ConflictsTest, DurationsLongestFirst) {
  const std::time_t now = g_testNow;
  const std::vector<std::int64_t> seconds = {100, 400, 250, 400};
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    // The clock is set back before each aircraft is parked, so that its parking time lies the
    // wanted number of seconds before now.
    g_testNow = now - seconds[i];
    parkedOn(kF, kLive + static_cast<std::uint32_t>(i), "DLH" + std::to_string(i));
  }
  // Back to the present before measuring, or the stays would be counted from the last aircraft's
  // time.
  g_testNow = now;
  onGround(kLive + 10, "DLH99", metresFromBase(-500.0)).status = AcStatus::Active;
  // The entry put in beforehand must be gone afterwards: the function replaces the contents and
  // does not append.
  std::vector<ParkedDuration> durations = {{1, 1}};
  gf_parkedLiveDurations(durations);
  std::vector<std::uint32_t> order;
  std::vector<std::int64_t> values;
  for (const ParkedDuration& d : durations) {
    order.push_back(d.hexid);
    values.push_back(d.seconds);
  }
  // The two stays of 400 s keep the order in which they were parked, so kLive + 1 comes before
  // kLive + 3. The taxiing aircraft has no entry.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{kLive + 1, kLive + 3, kLive + 2, kLive}));
  EXPECT_EQ(values, (std::vector<std::int64_t>{400, 400, 250, 100}));
}

}  // namespace
}  // namespace qor::test
