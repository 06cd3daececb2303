// Static parking: the wanted count, the search over the stands' learned options, callsigns and numbers, and the
// placement of the chosen aircraft.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/params.h"
#include "foundation/paths.h"
#include "livery/livery_data.h"
#include "livery/livery_index.h"
#include "stand_options.h"
#include "stands_fixture.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/static_parking.h"

namespace qor::test {
namespace {

// Checks how stands are filled with parked static aircraft, from the wanted count to the create
// request. Nearly all input and output goes through globals: a test lays out stands, adds learned
// options, sets the settings and the current half hour, then runs the search passes, the whole
// calculation or a single helper. The search leaves its result in g_staticCandidates, which
// placement consumes from the back, adding a static aircraft and a queued create request for each
// success. Because that state outlives a test, the fixtures save and restore what they change, and
// table-driven tests set their inputs again for each row.
std::set<std::string> candidateStands() {
  std::set<std::string> ids;
  for (const StaticCandidate& c : g_staticCandidates) ids.insert(gf_standName(static_cast<std::int32_t>(c.standId)));
  return ids;
}

// Adds to the rig the two pieces of state these tests disturb themselves: the feed callsigns and
// the running static number. Both are put back before the base TearDown, the reverse of the order
// in SetUp.
class StaticParkingTest : public StandOptionsRig {
 protected:
  void SetUp() override {
    StandOptionsRig::SetUp();
    counterBefore_ = g_staticHexidCounter;
    g_feedCallsigns.clear();
  }
  void TearDown() override {
    g_feedCallsigns.clear();
    g_staticHexidCounter = counterBefore_;
    StandOptionsRig::TearDown();
  }

  // The passes on fresh stand marks with the feed callsigns as they are, as a calculation runs them.
  static void search(std::int64_t wanted) {
    // The passes append to the list, so results of an earlier search must go first. Refused marks
    // on the options are not touched here and carry over between calls within a test.
    g_staticCandidates.clear();
    // Marks left by an earlier search would otherwise decide which stands the next one may use;
    // the RANDOM test searches the same six stands 21 times.
    for (Stand& s : g_stands) {
      s.reserved = 0;
      s.staticTaken = 0;
      s.excluded = 0;
    }
    lf_runSearchPasses(g_nowSlot, wanted, 0);
  }

 private:
  std::uint32_t counterBefore_ = 0;
};

// The share is rounded half away from zero and then capped: 3 stands at 40 % give 1.2, so 1; 3 at
// 50 % give 1.5, so 2; 10 at 25 % give 2.5, so 3. One stand at 0 % and even no stand still yield
// 1, while MAX_PARK_SEL 0 wins over 100 %.
TEST_F(StaticParkingTest, WantedCountFollowsStandsPercentageAndLimits) {
  struct Row {
    const char* name;
    std::size_t stands;
    std::int32_t airportPct;
    // -1 means not set, so the airport's percentage applies; 0 is a real value and overrides it.
    std::int32_t customPct;
    std::int32_t maxParkSel;
    std::int32_t wanted;
  };
  const Row rows[] = {
      {"one stand at 0 %", 1, 0, -1, 100, 1},
      {"no stand", 0, 50, -1, 100, 1},
      {"three stands at 40 %", 3, 40, -1, 100, 1},
      {"three stands at 50 % round up", 3, 50, -1, 100, 2},
      {"ten stands at 25 % half away from zero", 10, 25, -1, 100, 3},
      {"MAX_PARK_SEL 2 caps ten at 50 %", 10, 50, -1, 2, 2},
      {"custom -1 takes the airport's", 10, 40, -1, 100, 4},
      {"custom 0 gives none above three stands", 10, 40, 0, 100, 0},
      {"MAX_PARK_SEL 0 gives none", 10, 100, -1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    separateStands(row.stands);
    // All three settings are written for each row, so a cap or custom value from the row before
    // can't leak into this one.
    parking_percentage.setValue(row.airportPct);
    CUSTOM_PARKING_PERCENTAGE.setValue(row.customPct);
    MAX_PARK_SEL.setValue(row.maxParkSel);
    EXPECT_EQ(gf_wantedStaticCount(), row.wanted);
    // The function also publishes its result to the main window, so calling it has a side effect
    // besides the return value.
    EXPECT_EQ(g_mainWindow.maxPark.load(), row.wanted);
  }
}

// The step of a candidate is the number of half hours the search had to go back from now, at most
// MAX_FIT. Going back crosses midnight and the week's end: Tuesday 2 to Monday 44 is 2 + 48 - 44 =
// 6, and Monday 1 to Sunday 47 is 1 + 48 - 47 = 2. WEEK admits other weekdays, PARK_SOFT admits
// options with real 0, and an option that is both needs both settings.
TEST_F(StaticParkingTest, SearchWidensAndRunsThePassesTheSettingsAllow) {
  struct Row {
    const char* name;
    DaySlot now;
    OptionRow option;
    std::int32_t maxFit;
    bool week;
    bool soft;
    std::int32_t step;  // -1: not found
  };
  const Row rows[] = {
      {"current half hour", DaySlot(1, 20), {}, 0, false, false, 0},
      {"5 half hours back, MAX_FIT 4", DaySlot(1, 20), OptionRow().setHh("15"), 4, false, false, -1},
      {"5 half hours back, MAX_FIT 5", DaySlot(1, 20), OptionRow().setHh("15"), 5, false, false, 5},
      {"Tuesday 2 finds Monday 44 at fit 6", DaySlot(2, 2), OptionRow().setDay(1).setHh("44"), 6, false, false, 6},
      {"Monday 1 finds Sunday 47 at fit 2", DaySlot(1, 1), OptionRow().setDay(7).setHh("47"), 2, false, false, 2},
      {"other weekday without WEEK", DaySlot(1, 20), OptionRow().setDay(3), 0, false, false, -1},
      {"other weekday with WEEK", DaySlot(1, 20), OptionRow().setDay(3), 0, true, false, 0},
      {"soft without PARK_SOFT", DaySlot(1, 20), OptionRow().setReal(0), 0, false, false, -1},
      {"soft with PARK_SOFT", DaySlot(1, 20), OptionRow().setReal(0), 0, false, true, 0},
      {"soft of another weekday needs WEEK too", DaySlot(1, 20), OptionRow().setDay(3).setReal(0), 0, false, true, -1},
      {"soft of another weekday with both", DaySlot(1, 20), OptionRow().setDay(3).setReal(0), 0, true, true, 0},
      {"real option never in a soft pass", DaySlot(1, 20), OptionRow().setDay(3).setReal(1), 0, false, true, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    separateStands(1);
    addOption(1, row.option);
    g_nowSlot = row.now;
    MAX_FIT.setValue(row.maxFit);
    WEEK.setValue(row.week);
    PARK_SOFT.setValue(row.soft);
    search(1);
    if (row.step < 0) {
      EXPECT_TRUE(g_staticCandidates.empty());
    } else {
      // ASSERT rather than EXPECT, since element 0 is read next and an empty list would make that
      // undefined. A failure here also ends the remaining rows.
      ASSERT_EQ(g_staticCandidates.size(), 1U);
      EXPECT_EQ(g_staticCandidates[0].step, row.step);
      EXPECT_EQ(g_staticCandidates[0].csPart1, "KLM1234");
    }
  }
}

TEST_F(StaticParkingTest, HelipadOnlyWithHelicopters) {
  for (const bool heli : {false, true}) {
    SCOPED_TRACE(heli ? "HELICOPTERS set" : "HELICOPTERS clear");
    HELICOPTERS.setValue(heli);
    // With the options of all other stands gone, stand C is the sole possible candidate, so the
    // result depends on HELICOPTERS alone.
    for (Stand& s : g_stands) s.options.clear();
    addOption(kC, {});
    search(1);
    EXPECT_EQ(candidateStands(), heli ? std::set<std::string>{"C"} : std::set<std::string>{});
  }
}

// An option whose callsign part or registration is already in use must be marked refused and yield
// no candidate. Callsigns are compared whole: KLM12 in the feed does not block KLM1234. Empty
// texts are no match, or a static without a registration would block every option that lacks one.
TEST_F(StaticParkingTest, InUseOptionsAreRefusedAndMarked) {
  struct Row {
    const char* name;
    OptionRow option;
    std::function<void()> setUp;
    bool refused;
  };
  const auto staticWith = [](const std::string& firstLearned, const std::string& reg) {
    // Captures by value because the parameters are references to temporaries that are gone by the
    // time the row's setUp runs. The static itself is called XXX1*, so a refusal can come just
    // from the learned callsign or the registration passed in.
    return [=] {
      StaticAc& s = staticOn(kB, 9, "XXX1*", reg);
      s.profile.flight.firstLearnedCallsign = firstLearned;
    };
  };
  const Row rows[] = {
      {"first part + _ in the feed", OptionRow().setCs2("KLM1235"), [] { g_feedCallsigns = {"KLM1234_"}; }, true},
      {"second part in the feed", OptionRow().setCs2("KLM1235"), [] { g_feedCallsigns = {"KLM1235"}; }, true},
      {"another callsign in the feed", OptionRow().setCs2("KLM1235"), [] { g_feedCallsigns = {"KLM12"}; }, false},
      {"a static's first learned callsign", OptionRow().setCs2("KLM1235"), staticWith("KLM1235", ""), true},
      {"a static's registration", OptionRow().setReg("PH-BXA"), staticWith("", "PH-BXA"), true},
      {"parked live callsign", {}, [] { g_parkedLiveList.push_back({"KLM1234", 0, kB, 10}); }, true},
      {"a candidate's registration", OptionRow().setReg("PH-BXA"),
       [] { g_staticCandidates.push_back({kB, 0, {}, "DLH1", "", "PH-BXA", 1}); }, true},
      {"empty texts never match", OptionRow().setCs1("").setReg(""), staticWith("", ""), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    freshTraffic();
    g_parkedLiveList.clear();
    g_feedCallsigns.clear();
    for (Stand& s : g_stands) s.options.clear();
    addOption(kF, row.option);
    // The marks are reset by hand instead of through search(), which would clear the candidate
    // that one row puts in place beforehand.
    for (Stand& s : g_stands) s.staticTaken = s.reserved = s.excluded = 0;
    g_staticCandidates.clear();
    row.setUp();
    // Counted after setUp, so that a candidate seeded by the row is not taken for a find.
    const std::size_t before = g_staticCandidates.size();
    // Two are wanted so that the seeded candidate can't fill the count by itself and hide whether
    // the option was refused.
    lf_runSearchPasses(g_nowSlot, 2, 0);
    const StandOption& option = stand(kF).options.front();
    EXPECT_EQ(option.refused, row.refused ? 1 : 0);
    EXPECT_EQ(option.nr, 1U) << "the number stays for the save";
    EXPECT_EQ(g_staticCandidates.size() - before, row.refused ? 0U : 1U);
  }
}

// The same aircraft found on two stands in one step is placed once.
TEST_F(StaticParkingTest, SameRegistrationOnTwoStandsInOneStepIsChosenOnce) {
  separateStands(2);
  // The callsigns differ on purpose, leaving the registration as the one thing that can clash. The
  // stand searched first keeps the aircraft.
  addOption(1, OptionRow().setCs1("KLM1").setReg("PH-BXA"));
  addOption(2, OptionRow().setCs1("KLM2").setReg("PH-BXA"));
  search(2);
  ASSERT_EQ(g_staticCandidates.size(), 1U);
  EXPECT_EQ(g_staticCandidates[0].standId, 1U);
  EXPECT_EQ(stand(2).options[0].refused, 1);
}

// A chosen stand shuts out its neighbour, but a stand that is merely kept free does not. With A
// and D filled, B and E drop out; with D reserved and the user on A, neither gets a static, so B
// and E become usable again. Stand C has an option too, yet is missing from every expected set.
TEST_F(StaticParkingTest, KeptFreeAndAdjacentStandsGetNoStatic) {
  struct Row {
    const char* name;
    std::string reserved;
    std::uint32_t userOn;  // 0: user in the air
    std::set<std::string> stands;
  };
  const Row rows[] = {
      {"adjacent B and E left out", "", 0, {"A", "D", "F"}},
      {"reserved stand", "F", 0, {"A", "D"}},
      {"user's stand, its neighbour used", "", kA, {"B", "D", "F"}},
      {"reserved and user's stand", "D", kA, {"B", "E", "F"}},
  };
  std::uint32_t n = 0;
  // Each stand gets its own callsign; with a shared one, the first find would cause the options of
  // the other stands to be refused.
  for (Stand& s : g_stands) addOption(s.sid, OptionRow().setCs1("KLM" + std::to_string(++n)));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (Stand& s : g_stands) s.excluded = 0;
    g_reservedStand = row.reserved;
    g_userOnGround.store(false);
    if (row.userOn != 0) userOnGroundAt(standAt(row.userOn));
    // Done after the new position is stored and before the calculation, so that a stand remembered
    // from the previous row can't count for this one.
    gf_forgetUserStand();
    gf_calcStaticPositions();
    EXPECT_EQ(candidateStands(), row.stands);
  }
}

// From slot 20 the four options lie 6, 0, 2 and 8 half hours back. Three are wanted, so the one at
// 8 is left out and the rest are ordered worst fit first. Placement takes from the back, which
// puts the best fit in the simulator first.
TEST_F(StaticParkingTest, CandidatesSortedBestFitLastAndCutToWanted) {
  separateStands(4);
  // Reaches as far as step 8, so stand 4 is missing because of the wanted count and not because
  // its option is out of range.
  MAX_FIT.setValue(10);
  parking_percentage.setValue(75);  // 3 of 4
  addOption(1, OptionRow().setCs1("KLM1").setHh("14"));
  addOption(2, OptionRow().setCs1("KLM2").setHh("20"));
  addOption(3, OptionRow().setCs1("KLM3").setHh("18"));
  addOption(4, OptionRow().setCs1("KLM4").setHh("12"));
  gf_calcStaticPositions();
  std::vector<std::int32_t> steps;
  for (const StaticCandidate& c : g_staticCandidates) steps.push_back(c.step);
  EXPECT_EQ(steps, (std::vector<std::int32_t>{6, 2, 0}));
  // The first figure is the share reached, 3 of 4 stands; the second is the share asked for.
  EXPECT_TRUE(logged("3 positions (75% vs wanted 75%"));
}

// No option is added to any stand, so the calculation must end with an empty list and still report
// that outcome.
TEST_F(StaticParkingTest, NoFittingOptionLogsNoPositions) {
  gf_calcStaticPositions();
  EXPECT_TRUE(g_staticCandidates.empty());
  EXPECT_TRUE(logged("no parking positions found"));
}

// All six options fit at step 0, so the step that reaches the wanted 2 brings 4 too many. Which of
// them go depends on RANDOM; how many remain does not.
TEST_F(StaticParkingTest, SurplusOfTheLastStepIsDroppedAtRandomWithRandomOn) {
  separateStands(6);
  for (std::uint32_t sid = 1; sid <= 6; ++sid) addOption(sid, OptionRow().setCs1("KLM" + std::to_string(sid)));
  search(2);
  EXPECT_EQ(candidateStands(), (std::set<std::string>{"S1", "S2"})) << "RANDOM off drops the last in stand order";
  RANDOM.setValue(true);
  std::set<std::set<std::string>> picks;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    // Fixed seeds keep the test repeatable. Two of six stands allow 15 different pairs, so 20
    // seeds giving one and the same pair would mean that the random choice is not applied.
    gf_rng().seed(seed);
    search(2);
    EXPECT_EQ(g_staticCandidates.size(), 2U);
    picks.insert(candidateStands());
  }
  EXPECT_GT(picks.size(), 1U);
}

// The flag tells whether the aircraft is still parked in the half hour after now. Without a second
// callsign part it stays. Within a day the option's own half hours decide; from slot 47 the next
// one is slot 0 of the following weekday, which belongs to another option with the same key, and
// Sunday is followed by Monday. The first callsign part is not compared there, as X against the
// default shows, but the model is.
TEST_F(StaticParkingTest, StaysNextSlotFollowsTheNextHalfHour) {
  struct Row {
    const char* name;
    DaySlot now;
    OptionRow option;
    std::vector<OptionRow> others;
    std::uint8_t stays;
  };
  const Row rows[] = {
      {"no second part", DaySlot(1, 20), OptionRow().setHh("20"), {}, 1},
      {"next half hour set", DaySlot(1, 20), OptionRow().setHh("20:21").setCs2("KLM1235"), {}, 1},
      {"next half hour clear", DaySlot(1, 20), OptionRow().setHh("20").setCs2("KLM1235"), {}, 0},
      {"slot 47, Tuesday's same key at 0", DaySlot(1, 47), OptionRow().setHh("47").setCs2("KLM1235"),
       {OptionRow().setDay(2).setHh("0").setCs1("X")}, 1},
      {"slot 47, Tuesday's same key at 1", DaySlot(1, 47), OptionRow().setHh("47").setCs2("KLM1235"),
       {OptionRow().setDay(2).setHh("1").setCs1("X")}, 0},
      {"slot 47, Tuesday's other model at 0", DaySlot(1, 47), OptionRow().setHh("47").setCs2("KLM1235"),
       {OptionRow().setDay(2).setHh("0").setCs1("X").setModel("A320")}, 0},
      {"Sunday 47 looks at Monday", DaySlot(7, 47), OptionRow().setDay(7).setHh("47").setCs2("KLM1235"),
       {OptionRow().setDay(1).setHh("0").setCs1("X")}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    separateStands(1);
    addOption(1, row.option);
    for (const OptionRow& other : row.others) addOption(1, other);
    g_nowSlot = row.now;
    search(1);
    ASSERT_EQ(g_staticCandidates.size(), 1U);
    EXPECT_EQ(g_staticCandidates[0].staysNextSlot, row.stays);
  }
}

// Two aircraft fit side by side if half of each wingspan together is less than the distance
// between the stands. A B738 spans over 34 m, so two of them need more than the 30 m available
// here.
TEST_F(StaticParkingTest, WingTipsOfAnActiveStaticOnTheAdjacentStand) {
  struct Row {
    const char* name;
    std::string model;
    AcStatus staticStatus;
    bool fits;
  };
  const Row rows[] = {
      {"two B738 30 m apart touch", "B738", AcStatus::Active, false},
      {"a static not yet active is not looked at", "B738", AcStatus::Adding2Sim, true},
      {"a small aircraft clears", "C172", AcStatus::Active, true},
  };
  // Guards the premise of the last row: if the stands or wingspans in the test data change so that
  // a C172 no longer clears a B738, this fails rather than the fit check.
  ASSERT_LT(gf_halfWingspanNm(gf_internModelCode("C172")) + gf_halfWingspanNm(gf_internModelCode("B738")),
            gf_distanceNm(standAt(kA), standAt(kB)));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    freshTraffic();
    staticOn(kB, 7, "DLH1*", "", row.staticStatus);
    // Has to follow the placing of the static, so that the data about aircraft in use includes it
    // when the fit is tested.
    lf_refreshInUse();
    const StandOption option = makeOption(OptionRow().setModel(row.model), 1);
    EXPECT_EQ(lf_optionFits(option, true, true, g_nowSlot, stand(kA)), row.fits);
  }
}

// A live aircraft gets both learned callsign parts or neither. Either part may match, after the
// feed's trailing _ is cut, but airline and weekday must agree and the option needs a second part.
// The half hours may differ by up to 10 for a large aircraft: slot 30 against 20 still matches, 31
// does not, though it does for a heavy.
TEST_F(StaticParkingTest, LiveAircraftTakesTheCallsignPartsOfItsOption) {
  struct Row {
    const char* name;
    std::string callsign;
    SizeClass sizeClass;
    OptionRow option;
    bool refusedFirst;
    std::string firstLearned;  // empty: nothing given
  };
  const OptionRow base = OptionRow().setCs1("KLM1234").setCs2("KLM1235");
  const Row rows[] = {
      {"first part", "KLM1234", SizeClass::Large, base, false, "KLM1234"},
      {"second part with the feed's _", "KLM1235_", SizeClass::Large, base, false, "KLM1234"},
      {"10 half hours away", "KLM1234", SizeClass::Large, OptionRow(base).setHh("30"), false, "KLM1234"},
      {"11 half hours away", "KLM1234", SizeClass::Large, OptionRow(base).setHh("31"), false, ""},
      {"11 half hours away for a heavy", "KLM1234", SizeClass::Heavy, OptionRow(base).setHh("31"), false, "KLM1234"},
      {"no second part", "KLM1234", SizeClass::Large, OptionRow(base).setCs2(""), false, ""},
      {"other weekday", "KLM1234", SizeClass::Large, OptionRow(base).setDay(2), false, ""},
      {"other airline", "KLM1234", SizeClass::Large, OptionRow(base).setAirline("DLH"), false, ""},
      {"refused option passed over", "KLM1234", SizeClass::Large, base, true, "KLM1234"},
      {"only _", "_", SizeClass::Large, OptionRow(base).setCs1("_"), false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (Stand& s : g_stands) s.options.clear();
    // The refused option sits on an earlier stand and matches as well. Were it used, the second
    // part would come out as KLM9999, which the last check would catch.
    if (row.refusedFirst) {
      addOption(kA, OptionRow(row.option).setCs2("KLM9999"));
      stand(kA).options.back().refused = 1;
    }
    addOption(kB, row.option);
    FlightRecord flight;
    flight.callsign = row.callsign;
    flight.key.airlineIdx = gf_internAirlineCode("KLM");
    LiveAc ac(StreamPos{}, gf_makeAcProfile(std::move(flight)), 0.0);
    // Written after the profile is built, so the row decides the size class whatever the profile
    // was given.
    ac.profile.sizeClass = row.sizeClass;
    gf_applyStandOptionNames(DaySlot(1, 20), ac);
    EXPECT_EQ(ac.profile.flight.firstLearnedCallsign, row.firstLearned);
    EXPECT_EQ(ac.profile.flight.secondLearnedCallsign, row.firstLearned.empty() ? "" : "KLM1235");
  }
}

// The shown callsign ends in exactly one *: the feed's trailing _ are removed first and an
// existing * is not doubled. The number passed in, 17, appears just when both parts are empty,
// after the airline code taken from the key.
TEST_F(StaticParkingTest, CallsignOfAPlacedCandidate) {
  struct Row {
    const char* name;
    std::string cs1;
    std::string cs2;
    std::uint8_t stays;
    std::string callsign;
  };
  const Row rows[] = {
      {"stays shows the first part", "KLM1234", "KLM1235", 1, "KLM1234*"},
      {"leaving shows the second part", "KLM1234", "KLM1235", 0, "KLM1235*"},
      {"empty second part falls back to the first", "KLM1234", "", 0, "KLM1234*"},
      {"trailing blanks of the feed removed", "KLM1234__", "", 1, "KLM1234*"},
      {"a trailing * kept", "KLM1234*", "", 1, "KLM1234*"},
      {"no parts: airline code and number", "", "", 1, "KLM17*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StaticCandidate c{kA, 0, makeOption({}, 1).key, row.cs1, row.cs2, "", row.stays};
    EXPECT_EQ(lf_detcs(c, 17), row.callsign);
  }
}

// The search starts after the counter and skips numbers still held by a static, wrapping from 9999
// to 1. With the counter at 9998 and both 9999 and 1 held, the result is 2.
TEST_F(StaticParkingTest, StaticNumbersRunOneTo9999SkippingHeldOnes) {
  struct Row {
    const char* name;
    std::uint32_t counter;
    std::vector<std::uint32_t> held;
    std::uint32_t next;
  };
  const Row rows[] = {
      {"first is 1", 0, {}, 1},
      {"after 9999 comes 1, never 0", 9999, {}, 1},
      {"held numbers skipped", 4, {5, 6}, 7},
      {"skipping wraps past 9999", 9998, {9999, 1}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    freshTraffic();
    for (const std::uint32_t n : row.held) staticOn(kF, n, "X*");
    g_staticHexidCounter = row.counter;
    EXPECT_EQ(lf_nextStaticNumber(), row.next);
    // The counter moves to the number handed out, past the skipped ones, so the next call
    // continues from there.
    EXPECT_EQ(g_staticHexidCounter, row.next);
  }
}

// Placement needs a livery to match, so this fixture builds an index holding a single one, KLM
// with a B738. Other models find nothing, which one test relies on.
class StaticPlacementTest : public StaticParkingTest {
 protected:
  void SetUp() override {
    StaticParkingTest::SetUp();
    depthBefore_ = MATCHING_DEPTH.value();
    MATCHING_DEPTH.setValue(2);  // airline and model, no similar or generic model
    // The directories must exist before the scanned liveries are written.
    std::filesystem::create_directories(g_pathOutputInfo.path());
    std::filesystem::create_directories(g_pathOutputErrors.path());
    g_scannedLiveries.clear();
    LiveryData data;
    data.title = "KLM B738 Test";
    data.key.airlineIdx = gf_internAirlineCode("KLM");
    data.key.modelIdx = gf_internModelCode("B738");
    g_scannedLiveries.push_back(data);
    lf_writeScannedLiveries();
    // Emptied after writing, so that the index is built from the written liveries and not from
    // what is still in memory. The reset is requested before processing so that entries from
    // elsewhere don't remain.
    g_scannedLiveries.clear();
    gf_requestLiveryIndexReset();
    gf_processScannedLiveries();
  }
  void TearDown() override {
    gf_resetTraffic();
    gf_resetLiveryIndexes();
    gf_requestLiveryIndexReset();
    MATCHING_DEPTH.setValue(depthBefore_);
    StaticParkingTest::TearDown();
  }
  // The braces fill StaticCandidate by position, so a change in its field order must be followed
  // here. The final 1 says the aircraft stays, which makes its callsign the first part with a *.
  static StaticCandidate candidateOn(std::uint32_t sid, const std::string& model = "B738", std::int32_t step = 3) {
    const OptionRow row = OptionRow().setCs1("KLM1234").setCs2("KLM1235").setReg("PH-BXA").setModel(model);
    return {sid, step, makeOption(row, 1).key, row.cs1, row.cs2, row.reg, 1};
  }

 private:
  std::int32_t depthBefore_ = 0;
};

// One call takes one candidate: F, last in the list, is placed and B waits. The static exists with
// status Adding2Sim as soon as its request is queued, and both carry the same number, 42, the one
// after the counter's 41.
TEST_F(StaticPlacementTest, PlacedOnItsStandOnGroundWithStandHeading) {
  g_staticHexidCounter = 41;
  // Slot 1 with a candidate at step 3 puts the start of parking at 1 - 3 = -2, which wraps to slot
  // 46 of the day before.
  g_nowSlot = DaySlot(2, 1);
  g_staticCandidates = {candidateOn(kB), candidateOn(kF)};
  gf_placeStaticAircraft();
  ASSERT_EQ(g_staticCandidates.size(), 1U) << "one candidate per call, from the back";
  ASSERT_EQ(g_staticCreateQueue.size(), 1U);
  const AiCreateRequest& request = g_staticCreateQueue.front();
  EXPECT_EQ(request.init.OnGround, 1U);
  EXPECT_DOUBLE_EQ(request.init.Latitude, stand(kF).latitude);
  EXPECT_DOUBLE_EQ(request.init.Longitude, stand(kF).longitude);
  // The expected value is 180 / pi, one radian expressed in degrees.
  EXPECT_NEAR(request.init.Heading, 57.29577951308232, 1e-9);
  EXPECT_EQ(request.init.Altitude, 0.0);
  EXPECT_EQ(request.callsign, "KLM1234*");
  EXPECT_EQ(request.liveryTitle, "KLM B738 Test");
  EXPECT_EQ(request.hexid, 42U);
  const StaticAc* placed = findStatic(42);
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->status, AcStatus::Adding2Sim);
  EXPECT_EQ(placed->standId, static_cast<std::uint32_t>(kF));
  EXPECT_EQ(placed->parkedSince, DaySlot(1, 46)) << "three half hours before Tuesday 00:30";
  EXPECT_EQ(placed->profile.flight.firstLearnedCallsign, "KLM1234");
  EXPECT_EQ(placed->profile.flight.secondLearnedCallsign, "KLM1235");
  EXPECT_EQ(placed->profile.flight.registration, "PH-BXA");
}

// Creations get a turn every 50 ticks, and a waiting live aircraft takes it ahead of a static. The
// turns at 50, 150 and 200 therefore go to the three candidates; at 250 none is left.
TEST_F(StaticPlacementTest, OnePlacementPerCreationSlotWithoutLiveCreation) {
  g_staticCandidates = {candidateOn(kA), candidateOn(kD), candidateOn(kF)};
  std::vector<std::uint32_t> placedAt;
  for (std::uint32_t tick = 1; tick <= 250; ++tick) {
    g_engineTick.store(tick);
    if (tick == 100) g_liveCreateQueue.push_back(AiCreateRequest{});
    const std::size_t before = g_staticCandidates.size();
    gf_pumpSimQueues();
    // A shorter list alone doesn't prove a placement, since a candidate in conflict is dropped
    // too. The final count of three statics settles that.
    if (g_staticCandidates.size() < before) placedAt.push_back(tick);
  }
  EXPECT_EQ(placedAt, (std::vector<std::uint32_t>{50, 150, 200})) << "the slot of tick 100 went to a live creation";
  EXPECT_EQ(g_staticAcs.size(), 3U);
}

// The surroundings are checked again when a candidate is placed, and one that fails is dropped,
// not put back for a later try. Live aircraft and statics on the stand or next to it block it, but
// a static already leaving the simulator does not.
TEST_F(StaticPlacementTest, ConflictsAndLiveryMissesDropTheCandidate) {
  struct Row {
    const char* name;
    std::function<void()> setUp;
    std::string model;
    bool placed;
    std::string logText;
  };
  const Row rows[] = {
      {"live aircraft parked on the stand", [] { parkedOn(kA, 0x400001, "DLH1"); }, "B738", false,
       "live aircraft DLH1 standing here"},
      {"live aircraft parked next door", [] { parkedOn(kB, 0x400002, "DLH2"); }, "B738", false,
       "live aircraft DLH2 is adjacent at B"},
      {"static next door", [] { staticOn(kB, 9, "DLH3*"); }, "B738", false, "static aircraft DLH3* is adjacent at B"},
      {"static on the stand leaving the simulator", [] { staticOn(kA, 9, "DLH4*", "", AcStatus::RemovingFromSim); },
       "B738", true, ""},
      {"no livery for the model", [] {}, "A388", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    freshTraffic();
    row.setUp();
    // Taken after setUp, because some rows add a static of their own that must not count as the
    // placed one.
    const std::size_t statics = g_staticAcs.size();
    g_staticCandidates = {candidateOn(kA, row.model)};
    gf_placeStaticAircraft();
    EXPECT_TRUE(g_staticCandidates.empty());
    EXPECT_EQ(g_staticCreateQueue.size(), row.placed ? 1U : 0U);
    EXPECT_EQ(g_staticAcs.size(), statics + (row.placed ? 1U : 0U));
    if (!row.logText.empty()) {
      EXPECT_TRUE(logged(row.logText)) << logText();
    }
  }
}

}  // namespace
}  // namespace qor::test
