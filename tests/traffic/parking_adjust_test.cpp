// The renewal of the static parked aircraft: keep or replace, flights gone live, the callsign switch, the
// surplus, the parked live aircraft beyond the wanted count, and the static count with its average fit.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/params.h"
#include "stand_options.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/parking_adjust.h"
#include "traffic/engine/static_parking.h"
#include "traffic/links/udp_reader.h"

namespace qor::test {
namespace {

// The KLM1234:KLM1235 turnaround of PH-BXA on Monday 18:21.
const OptionRow kTurnaround = OptionRow().setCs2("KLM1235").setReg("PH-BXA").setHh("18:21");

// Rig for the renewal tests. The engine keeps its state in globals, so the lists, seen callsigns,
// fit steps and remembered user stand are reset before a test starts. The helpers below place
// statics, candidates and parked live aircraft straight into that state, and a test then runs
// either the static check alone or the whole adjustment step.
class ParkingAdjustTest : public StandOptionsRig {
 protected:
  void SetUp() override {
    StandOptionsRig::SetUp();
    clearRenewal();
    g_trafficReader.clearSeenCallsigns();
    // The look-back for a fitting option is the wider of these two steps. With 2 and -1 the real
    // step decides: at Monday 20, an option for half hour 18 still fits and one that ends at 17 is
    // over.
    g_lastRealFitStep = 2;
    g_lastSoftFitStep = -1;
    gf_forgetUserStand();
  }
  void TearDown() override {
    clearRenewal();
    // The two window fields are globals as well. -1 is the value the average-fit test uses to tell
    // that nothing was written.
    g_mainWindow.averageFitStatic.store(-1.0F);
    g_mainWindow.weekPassUsed.store(false);
    g_lastRealFitStep = 0;
    g_lastSoftFitStep = -1;
    StandOptionsRig::TearDown();
  }

  // Also called for each row of the tables that fill these lists, so that a candidate, feed
  // callsign or removal of one row cannot decide the next.
  static void clearRenewal() {
    g_feedCallsigns.clear();
    g_staticPositions.clear();
    g_staticRemovals.clear();
    g_staticCandidates.clear();
    g_parkedLiveList.clear();
  }

  // An active static aircraft placed from the row's option, showing its first callsign part or else its second.
  static StaticAc& staticFrom(std::uint32_t sid, std::uint32_t hexid, const OptionRow& row, DaySlot since,
                              bool showsSecond = false) {
    // The trailing * belongs to the callsign a static shows, while the learned callsigns below are
    // stored without it. The callsign switch depends on which of the two parts is showing.
    StaticAc& s = staticOn(sid, hexid, (showsSecond ? row.cs2 : row.cs1) + "*", row.reg, AcStatus::Active, row.model);
    // The key is built from the same row as the stand's option. A test that passes one row to both
    // addOption and staticFrom therefore gets an aircraft that matches its option.
    s.profile.flight.key = makeOption(row, 1).key;
    s.profile.flight.firstLearnedCallsign = row.cs1;
    s.profile.flight.secondLearnedCallsign = row.cs2;
    s.parkedSince = since;
    return s;
  }
  // The step counts half hours back from the current slot and so gives the candidate's
  // parked-since. At Monday 20, step 1 means Monday 19 and step 2 means Monday 18.
  static StaticCandidate candidateFrom(std::uint32_t sid, std::int32_t step, const OptionRow& row) {
    return {sid, step, makeOption(row, 1).key, row.cs1, row.cs2, row.reg, 1};
  }

  // A live aircraft parked on the stand for that many minutes.
  static void parkedFor(std::uint32_t sid, std::uint32_t hexid, std::int64_t minutes) {
    LiveAc& aircraft = parkedOn(sid, hexid, "DLH" + std::to_string(hexid));
    // parkedAt counts 100 ns units, 10,000,000 to the second. Ten minutes are already
    // 6,000,000,000 units, more than 32 bits hold, so the product relies on minutes being 64 bits
    // wide.
    aircraft.parkedAt -= minutes * 60 * 10000000;
  }

  // Looks at the stand alone, not the aircraft, so the answer is clear only while a test has a
  // single static on that stand. The same holds for listedForRemoval.
  static bool kept(std::uint32_t sid) {
    return std::any_of(g_staticPositions.begin(), g_staticPositions.end(),
                       [sid](const StaticPosition& p) { return p.standId == sid; });
  }
  static bool listedForRemoval(std::uint32_t sid) {
    return std::any_of(g_staticRemovals.begin(), g_staticRemovals.end(),
                       [sid](const StaticRemoval& r) { return r.standId == sid; });
  }
};

TEST_F(ParkingAdjustTest, ParkedLiveBeyondTheWantedCountLeaveLongestFirstAndLeaveNoRoom) {
  separateStands(10);
  parking_percentage.setValue(50);  // 5 wanted
  // Six live aircraft against five wanted leaves one too many. The longest stay is the 80 minutes
  // at index 2, which is stand S3 and hexid 0x400003, or 4194307 in the callsign expected below.
  const std::int64_t minutes[] = {10, 25, 80, 40, 5, 60};
  for (std::uint32_t i = 0; i < 6; ++i) parkedFor(i + 1, 0x400001 + i, minutes[i]);
  // Fitting options on S7 to S10; the aircraft of S7 and S8 stand already.
  for (std::uint32_t sid = 7; sid <= 10; ++sid) {
    const OptionRow option = OptionRow().setCs1("KLM" + std::to_string(sid)).setReg("PH-" + std::to_string(sid));
    addOption(sid, option);
    // These two statics have options that fit, so they would be kept if there were room. Their
    // removal below comes from the live aircraft using up the wanted count.
    if (sid <= 8) staticFrom(sid, sid, option, DaySlot(1, 20));
  }

  gf_parkingAdjustments();

  EXPECT_TRUE(logged("Parking adjustments: 1 more live ac than wanted"));
  EXPECT_TRUE(logged("live parked DLH4194307")) << logText();
  EXPECT_TRUE(logged("at S3 removed"));
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(liveRemoved(0x400001 + i), i == 2) << "live on S" << i + 1;
  EXPECT_EQ(g_parkedLiveList.size(), 5U);
  EXPECT_TRUE(staticRemoved(7));
  EXPECT_TRUE(staticRemoved(8));
  EXPECT_TRUE(g_staticCandidates.empty()) << "the free stands' fitting options are not searched";
  EXPECT_FALSE(logged("position found"));
  EXPECT_TRUE(logged("Parking adjustments: 2 to be removed, 0 to be added"));
  // The adjustment step has worked off its own removal list by the time it returns.
  EXPECT_TRUE(g_staticRemovals.empty());
}

// Runs the static check alone, without the search or the surplus handling, so the candidates of a
// row are exactly the ones the check sees.
TEST_F(ParkingAdjustTest, EachStaticAircraftIsKeptOrRemoved) {
  struct Row {
    const char* name;
    OptionRow option;  // the aircraft's, on stand A
    std::unordered_set<std::string> feed;
    std::vector<StaticCandidate> candidates;
    bool keptOnA;
    std::size_t candidatesLeft;
  };
  const OptionRow other = OptionRow().setCs1("DLH1").setAirline("DLH").setReg("D-ABCD");
  // The aircraft has stood on A since Monday 18. A candidate of another flight at step 1 dates
  // from 19, is later and replaces it. At step 2 it dates from 18, is no later, and is dropped
  // instead. On stand B next door the size counts too: the C172 leaves room for both, so aircraft
  // and candidate stay.
  const Row rows[] = {
      {"option still fits", kTurnaround, {}, {}, true, 0},
      {"option over", OptionRow(kTurnaround).setHh("10:17"), {}, {}, false, 0},
      {"option of another weekday", OptionRow(kTurnaround).setDay(2), {}, {}, false, 0},
      {"first part live although fitting", kTurnaround, {"KLM1234"}, {}, false, 0},
      {"second part live although fitting", kTurnaround, {"KLM1235"}, {}, false, 0},
      {"the feed's ghost is no match", kTurnaround, {"KLM1234_"}, {}, true, 0},
      {"same flight's candidate on its stand dropped", kTurnaround, {}, {candidateFrom(kA, 0, kTurnaround)}, true, 0},
      {"later flight on its stand replaces it", kTurnaround, {}, {candidateFrom(kA, 1, other)}, false, 1},
      {"flight from its parked-since gives way", kTurnaround, {}, {candidateFrom(kA, 2, other)}, true, 0},
      {"later flight next door touching replaces it", kTurnaround, {}, {candidateFrom(kB, 0, other)}, false, 1},
      {"small aircraft next door clears it", kTurnaround, {}, {candidateFrom(kB, 0, OptionRow(other).setModel("C172"))},
       true, 1},
      {"candidate two stands away", OptionRow(kTurnaround).setHh("10:17"), {}, {candidateFrom(kC, 0, other)}, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    freshTraffic();
    clearRenewal();
    for (Stand& s : g_stands) s.options.clear();
    addOption(kA, row.option);
    staticFrom(kA, 1, row.option, DaySlot(1, 18));
    g_feedCallsigns = row.feed;
    g_staticCandidates = row.candidates;
    lf_checkStaticAircraft(g_nowSlot);
    EXPECT_EQ(kept(kA), row.keptOnA);
    // A static ends up on exactly one of the two lists, kept or to be removed.
    EXPECT_EQ(listedForRemoval(kA), !row.keptOnA);
    EXPECT_EQ(g_staticCandidates.size(), row.candidatesLeft);
  }
}

TEST_F(ParkingAdjustTest, KeptAircraftAreOrderedByParkedSinceAcrossTheWeek) {
  // Given out of order on purpose. Monday 47 comes before Tuesday 0, so the day has to be compared
  // before the half hour; by half hour alone, 47 would sort last.
  const DaySlot since[] = {DaySlot(2, 3), DaySlot(1, 47), DaySlot(2, 0)};
  g_nowSlot = DaySlot(2, 4);
  std::uint32_t sid = kA;
  for (const DaySlot at : since) {
    const OptionRow row = OptionRow().setCs1("KLM" + std::to_string(sid)).setDay(2).setHh("0:4");
    addOption(sid, row);
    staticFrom(sid, sid, row, at);
    sid += 2;  // A, C, E: none adjacent to another
  }
  lf_checkStaticAircraft(g_nowSlot);
  ASSERT_EQ(g_staticPositions.size(), 3U);
  EXPECT_EQ(g_staticPositions[0].parkedSince, DaySlot(1, 47));
  EXPECT_EQ(g_staticPositions[1].parkedSince, DaySlot(2, 0));
  EXPECT_EQ(g_staticPositions[2].parkedSince, DaySlot(2, 3));
}

TEST_F(ParkingAdjustTest, OptionStillFitsWithinTheLastWidestFit) {
  struct Row {
    const char* name;
    DaySlot now;
    std::int32_t realStep;
    std::int32_t softStep;
    OptionRow option;
    bool fits;
  };
  const OptionRow base = OptionRow().setReg("PH-BXA");
  // An option fits if it covers the current half hour or one within the look-back, and the
  // look-back may cross midnight. Monday 1 with step 3 reaches Sunday 46. The wider step counts: a
  // soft step of 8 takes in Monday 42, which the real step of 6 refuses. Step 60 is cut to 47,
  // which from Tuesday 47 still reaches Tuesday 0.
  const Row rows[] = {
      {"Tuesday 2, fit 6: Monday 44", DaySlot(2, 2), 6, -1, OptionRow(base).setHh("44"), true},
      {"Tuesday 2, fit 6: Monday 43", DaySlot(2, 2), 6, -1, OptionRow(base).setHh("43"), true},
      {"Tuesday 2, fit 6: not Monday 42", DaySlot(2, 2), 6, -1, OptionRow(base).setHh("42"), false},
      {"Tuesday 2, fit 6: Tuesday 0", DaySlot(2, 2), 6, -1, OptionRow(base).setDay(2).setHh("0"), true},
      {"Tuesday 2: not Tuesday 3, still to come", DaySlot(2, 2), 6, -1, OptionRow(base).setDay(2).setHh("3"), false},
      {"soft step wider than real", DaySlot(2, 2), 6, 8, OptionRow(base).setHh("42"), true},
      {"Monday looks back into Sunday", DaySlot(1, 1), 3, -1, OptionRow(base).setDay(7).setHh("46"), true},
      {"Monday 20, fit 2: 18", DaySlot(1, 20), 2, -1, OptionRow(base).setHh("18"), true},
      {"Monday 20, fit 2: not 17", DaySlot(1, 20), 2, -1, OptionRow(base).setHh("17"), false},
      {"Monday 20, fit 2: not Sunday's 47", DaySlot(1, 20), 2, -1, OptionRow(base).setDay(7).setHh("47"), false},
      {"another registration", DaySlot(1, 20), 0, -1, OptionRow(base).setReg("PH-BXB"), false},
      {"another model", DaySlot(1, 20), 0, -1, OptionRow(base).setModel("A320"), false},
      {"another operator", DaySlot(1, 20), 0, -1, OptionRow(base).setAirline("DLH"), false},
      {"fit step above 47 taken as 47", DaySlot(2, 47), 60, -1, OptionRow(base).setDay(2).setHh("0"), true},
  };
  // The rows change the stand's option and the fit steps but not the traffic, so this one aircraft
  // is measured against each of them.
  const StaticAc& aircraft = staticFrom(kF, 1, base, DaySlot(1, 20));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand(kF).options.clear();
    addOption(kF, row.option);
    g_lastRealFitStep = row.realStep;
    g_lastSoftFitStep = row.softStep;
    EXPECT_EQ(lf_optionStillFits(row.now, kF, aircraft), row.fits);
  }
  EXPECT_FALSE(lf_optionStillFits(DaySlot(1, 20), 0, aircraft)) << "no stand";
  EXPECT_FALSE(lf_optionStillFits(DaySlot(1, 20), 99, aircraft)) << "unknown stand";
}

TEST_F(ParkingAdjustTest, CallsignSwitchWhenTheOptionEndsWithTheCurrentHalfHour) {
  struct Row {
    const char* name;
    DaySlot now;
    OptionRow option;
    std::vector<OptionRow> others;
    bool showsSecond;
    std::uint8_t switches;
  };
  // The switch is due when the aircraft's stay does not reach the next half hour. With 18:21, slot
  // 20 is followed by 21, which is covered, while 21 is followed by 22, which is not. After slot
  // 47 comes half hour 0 of the next day, held by a separate option, so that day's options must be
  // searched for the same aircraft. After Sunday, day 7, comes Monday, day 1.
  const Row rows[] = {
      {"aircraft stays the next half hour", DaySlot(1, 20), kTurnaround, {}, false, 0},
      {"option ends now", DaySlot(1, 21), kTurnaround, {}, false, 1},
      {"already showing the second part", DaySlot(1, 21), kTurnaround, {}, true, 0},
      {"no second part", DaySlot(1, 21), OptionRow(kTurnaround).setCs2(""), {}, false, 0},
      {"slot 47, Tuesday's same aircraft at 0", DaySlot(1, 47), OptionRow(kTurnaround).setHh("45:47"),
       {OptionRow().setDay(2).setHh("0").setCs1("X")}, false, 0},
      {"slot 47, Tuesday's same aircraft at 1", DaySlot(1, 47), OptionRow(kTurnaround).setHh("45:47"),
       {OptionRow().setDay(2).setHh("1").setCs1("X")}, false, 1},
      {"slot 47, Tuesday's other model at 0", DaySlot(1, 47), OptionRow(kTurnaround).setHh("45:47"),
       {OptionRow().setDay(2).setHh("0").setCs1("X").setModel("A320")}, false, 1},
      {"Sunday 47 looks at Monday", DaySlot(7, 47), OptionRow(kTurnaround).setDay(7).setHh("45:47"),
       {OptionRow().setDay(1).setHh("0").setCs1("X")}, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    freshTraffic();
    clearRenewal();
    stand(kF).options.clear();
    addOption(kF, row.option);
    for (const OptionRow& other : row.others) addOption(kF, other);
    g_nowSlot = row.now;
    staticFrom(kF, 1, row.option, row.now, row.showsSecond);
    lf_checkStaticAircraft(row.now);
    // Stops here if the aircraft was not kept, as the next line reads the first entry.
    ASSERT_EQ(g_staticPositions.size(), 1U);
    EXPECT_EQ(g_staticPositions[0].switchCallsign, row.switches);
  }
}

TEST_F(ParkingAdjustTest, SwitchedAircraftIsPlacedAgainWithItsSecondCallsignAndParkedSince) {
  // The option ends at 20, the current half hour, so the second callsign is due now.
  addOption(kF, OptionRow(kTurnaround).setHh("16:20"));
  staticFrom(kF, 1, OptionRow(kTurnaround).setHh("16:20"), DaySlot(1, 16));

  gf_parkingAdjustments();

  // With its option refused, the single candidate below comes from the switch and not from the
  // search for free stands.
  EXPECT_EQ(stand(kF).options[0].refused, 1) << "the search refused the aircraft's own option";
  EXPECT_TRUE(staticRemoved(1));
  ASSERT_EQ(g_staticCandidates.size(), 1U);
  const StaticCandidate& c = g_staticCandidates[0];
  EXPECT_EQ(c.standId, static_cast<std::uint32_t>(kF));
  EXPECT_EQ(lf_detcs(c, 1), "KLM1235*");
  EXPECT_EQ(c.reg, "PH-BXA");
  // The new aircraft keeps the old parked-since: step 4 back from Monday 20 gives Monday 16.
  EXPECT_EQ(lf_slotBefore(g_nowSlot, c.step), DaySlot(1, 16));
  EXPECT_TRUE(g_staticPositions.empty());
  EXPECT_TRUE(logged("Parking adjustments: 1 to be removed, 1 to be added"));
}

TEST_F(ParkingAdjustTest, SurplusDropsCandidatesThenLatestStaticsThenLongestParkedLive) {
  struct Row {
    const char* name;
    std::int32_t maxParkSel;
    std::vector<DaySlot> statics;  // on S1, S2, ... with options that still fit
    std::size_t freeOptions;       // fitting options on the stands after them
    std::vector<std::int64_t> liveMinutes;
    std::vector<bool> staticsRemoved;
    std::size_t candidates;
    std::vector<bool> liveRemoved;
  };
  // The first row has two statics and two free options for three wanted, so one candidate goes and
  // one is left. In the second, the static on S2 dates from 20, the latest of the three, and
  // leaves. In the third, one static and two live make three for two wanted, and the static gives
  // way.
  const Row rows[] = {
      {"candidates dropped first", 3, {DaySlot(1, 18), DaySlot(1, 19)}, 2, {}, {false, false}, 1, {}},
      {"then the latest parked static", 2, {DaySlot(1, 18), DaySlot(1, 20), DaySlot(1, 19)}, 0, {},
       {false, true, false}, 0, {}},
      {"statics before live", 2, {DaySlot(1, 18)}, 0, {10, 20}, {true}, 0, {false, false}},
      {"nothing wanted: live go too", 0, {DaySlot(1, 18)}, 1, {10, 20}, {true}, 0, {true, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    freshTraffic();
    clearRenewal();
    separateStands(8);
    MAX_PARK_SEL.setValue(row.maxParkSel);
    std::uint32_t sid = 0;
    for (const DaySlot since : row.statics) {
      ++sid;
      const OptionRow option = OptionRow().setCs1("KLM" + std::to_string(sid)).setHh("16:20");
      addOption(sid, option);
      staticFrom(sid, sid, option, since);
    }
    for (std::size_t i = 0; i < row.freeOptions; ++i) {
      ++sid;
      addOption(sid, OptionRow().setCs1("DLH" + std::to_string(sid)));
    }
    std::uint32_t hexid = 0x400000;
    // Both numbers are raised before use. The live aircraft therefore stand after the free stands,
    // and the first has hexid 0x400001, which the last loop counts from.
    for (const std::int64_t minutes : row.liveMinutes) parkedFor(++sid, ++hexid, minutes);

    gf_parkingAdjustments();

    for (std::size_t i = 0; i < row.staticsRemoved.size(); ++i) {
      EXPECT_EQ(staticRemoved(static_cast<std::uint32_t>(i + 1)), row.staticsRemoved[i]) << "static on S" << i + 1;
    }
    EXPECT_EQ(g_staticCandidates.size(), row.candidates);
    for (std::size_t i = 0; i < row.liveRemoved.size(); ++i) {
      EXPECT_EQ(liveRemoved(0x400001 + static_cast<std::uint32_t>(i)), row.liveRemoved[i]) << "live " << i;
    }
  }
}

TEST_F(ParkingAdjustTest, RenewalRenumbersOptionsSoThatRefusedOnesTakePartAgain) {
  addOption(kF, {});
  // Leftovers of an earlier search: a refused option without a number on F, and marks on A and B.
  // The renewal has to clear them before it searches, or F would yield no candidate.
  stand(kF).options[0].refused = 1;
  stand(kF).options[0].nr = 0;
  stand(kA).staticTaken = 1;
  stand(kB).excluded = 1;
  gf_parkingAdjustments();
  EXPECT_EQ(stand(kF).options[0].nr, 1U);
  ASSERT_EQ(g_staticCandidates.size(), 1U);
  EXPECT_EQ(g_staticCandidates[0].standId, static_cast<std::uint32_t>(kF));
  EXPECT_EQ(stand(kA).staticTaken, 0) << "the marks of the last search are cleared";
  EXPECT_EQ(stand(kB).excluded, 0);
}

// The removal names the aircraft by stand and callsign; one already on its way out is passed over.
TEST_F(ParkingAdjustTest, RemovalSkipsTheAircraftAlreadyLeavingTheStand) {
  const OptionRow over = OptionRow().setHh("10");
  staticFrom(kF, 1, over, DaySlot(1, 10)).status = AcStatus::RemovingFromSim;
  // Same stand and callsign as the aircraft above, which is already leaving. If the removal
  // stopped at the first match, this one would stay active.
  staticFrom(kF, 2, over, DaySlot(1, 10));
  staticFrom(kD, 3, OptionRow(over).setCs1("DLH1"), DaySlot(1, 10)).status = AcStatus::Adding2Sim;
  gf_parkingAdjustments();
  EXPECT_EQ(findStatic(2)->status, AcStatus::RemovingFromSim);
  EXPECT_EQ(findStatic(3)->status, AcStatus::Adding2Sim) << "not checked before the simulator has it";
  EXPECT_TRUE(g_staticRemovals.empty());
}

TEST_F(ParkingAdjustTest, CountOfStaticAircraftAndTheirAverageFit) {
  struct Placed {
    AcStatus status;
    DaySlot since;
  };
  struct Row {
    const char* name;
    std::vector<Placed> statics;
    bool weekPass;
    std::uint64_t count;
    float fit;  // -1: the field is left as it was
  };
  // At Monday 20 the stays in the second row are 4, 0 and 1 half hours, together 2.5 hours.
  // Divided by three aircraft and with half an hour added, that gives 5/6 + 0.5. In the fourth row
  // Sunday's aircraft adds no time but still counts: 2 hours over two aircraft, plus 0.5, is 1.5.
  // With no statics the fit is 0, without the added half.
  const Row rows[] = {
      {"none", {}, false, 0, 0.0F},
      {"active and leaving count, half hours halved plus a half",
       {{AcStatus::Active, DaySlot(1, 16)},
        {AcStatus::RemovingFromSim, DaySlot(1, 20)},
        {AcStatus::Active, DaySlot(1, 19)}},
       false, 3, 5.0F / 6.0F + 0.5F},
      {"not yet in the simulator not counted",
       {{AcStatus::Adding2Sim, DaySlot(1, 0)}, {AcStatus::Active, DaySlot(1, 18)}},
       false, 1, 1.5F},
      {"parked before the week wrapped adds nothing",
       {{AcStatus::Active, DaySlot(7, 40)}, {AcStatus::Active, DaySlot(1, 16)}},
       false, 2, 1.5F},
      {"week pass used leaves the field", {{AcStatus::Active, DaySlot(1, 16)}}, true, 1, -1.0F},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    freshTraffic();
    g_mainWindow.averageFitStatic.store(-1.0F);
    g_mainWindow.weekPassUsed.store(row.weekPass);
    std::uint32_t hexid = 0;
    for (const Placed& p : row.statics) {
      StaticAc& s = staticOn(kF, ++hexid, "X*", "", p.status);
      s.parkedSince = p.since;
    }
    // The call without the request has to come first, while the field still holds -1. After the
    // call with true, a wrong write here could no longer be told apart.
    EXPECT_EQ(gf_countStaticParked(false), row.count);
    EXPECT_EQ(g_mainWindow.averageFitStatic.load(), -1.0F) << "only shown on request";
    EXPECT_EQ(gf_countStaticParked(true), row.count);
    EXPECT_NEAR(g_mainWindow.averageFitStatic.load(), row.fit, 1e-6);
  }
}

}  // namespace
}  // namespace qor::test
