// Learned stand use: arrivals, creations and departures of live aircraft become stand options.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "refdata/dbase.h"
#include "stands_fixture.h"

namespace qor::test {
namespace {

// Each step sets the current weekday and half-hour slot, then records one use of the stand by the
// aircraft. The tests below compare the options this leaves on the lone stand with an expected
// list, and also cover registration keys, archived options, bad input and callsigns. The table's
// modes 2 and 3 complete the stay, while 0 and 1 leave it open.
struct UseStep {
  std::uint32_t weekday;
  std::uint32_t slot;
  std::uint32_t mode;
};

// Both slots are inclusive and every half hour between them must be set, so a stay seen only at 20
// and 23 is expected as 20, 21, 22 and 23.
struct ExpectedOption {
  std::uint32_t day;
  std::uint32_t firstSlot;
  std::uint32_t lastSlot;
  std::uint8_t cpl;
};

// The updates field counts changes to the learned use, not calls: a repeat within the same half
// hour adds nothing, even when it completes the stay.
struct UseCase {
  const char* name;
  const char* model;
  const char* registration;
  std::vector<UseStep> steps;
  std::vector<ExpectedOption> options;
  std::uint32_t updates;
};

HalfHourSet slots(std::uint32_t first, std::uint32_t last) {
  HalfHourSet set;
  for (std::uint32_t s = first; s <= last; ++s) set.set(s);
  return set;
}

using LearnedUseTest = StandsRig;

// The gap that opens a second option depends on the aircraft: 6 slots for the B738, 8 for the
// A359, 12 for the B77L; one slot less extends the first option and fills the slots between. A new
// weekday opens an option too, though Monday 46 to Tuesday 1 is only 3 slots.
TEST_F(LearnedUseTest, StaysBecomeOptions) {
  const std::vector<UseCase> cases = {
      {"ArrivalAt20LeavingAt23", "B738", "PH-BXA", {{1, 20, 0}, {1, 23, 2}}, {{1, 20, 23, 1}}, 2},
      {"GapOf6OpensSecond", "B738", "PH-BXA", {{1, 20, 0}, {1, 26, 0}}, {{1, 20, 20, 0}, {1, 26, 26, 0}}, 2},
      {"GapOf5Extends", "B738", "PH-BXA", {{1, 20, 0}, {1, 25, 0}}, {{1, 20, 25, 0}}, 2},
      {"HeavyGapOf8OpensSecond", "A359", "D-AIXA", {{1, 20, 0}, {1, 28, 0}}, {{1, 20, 20, 0}, {1, 28, 28, 0}}, 2},
      {"HeavyGapOf7Extends", "A359", "D-AIXA", {{1, 20, 0}, {1, 27, 0}}, {{1, 20, 27, 0}}, 2},
      {"CargoGapOf12OpensSecond", "B77L", "N810FD", {{1, 10, 0}, {1, 22, 0}}, {{1, 10, 10, 0}, {1, 22, 22, 0}}, 2},
      {"CargoGapOf11Extends", "B77L", "N810FD", {{1, 10, 0}, {1, 21, 0}}, {{1, 10, 21, 0}}, 2},
      {"MondayAt46ThenTuesdayAt1", "B738", "PH-BXA", {{1, 46, 0}, {2, 1, 0}}, {{1, 46, 46, 0}, {2, 1, 1, 0}}, 2},
      {"CreatedTwiceInOneHalfHour", "B738", "PH-BXA", {{1, 20, 1}, {1, 20, 1}}, {{1, 20, 20, 0}}, 1},
      {"LeavingInTheSameHalfHourCompletes", "B738", "PH-BXA", {{1, 20, 0}, {1, 20, 3}}, {{1, 20, 20, 1}}, 1},
      {"ReturnAfterCompletedStayOpensNew", "B738", "PH-BXA", {{1, 20, 2}, {1, 21, 0}}, {{1, 20, 20, 1}, {1, 21, 21, 0}}, 2},
      {"UnknownRegistrationRecordsNothing", "B738", "ZZ-QQQ", {{1, 20, 0}, {1, 23, 2}}, {}, 0},
      {"NoRegistrationRecordsNothing", "B738", "", {{1, 20, 0}}, {}, 0},
  };
  for (const UseCase& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    // freshTraffic keeps the stands, so options learned in the previous case must be cleared by
    // hand.
    stand(kF).options.clear();
    g_learnedUpdateCount = 0;
    g_mainWindow.updateCount.store(0);
    LiveAc& aircraft = parkedOn(kF, 4000001, "ABC123", c.model);
    aircraft.profile.flight.registration = c.registration;
    for (const UseStep& step : c.steps) {
      g_nowSlot = DaySlot(step.weekday, step.slot);
      lf_addRealStandOption(kF, aircraft, step.mode);
    }
    const std::vector<StandOption>& options = stand(kF).options;
    // Stops before the loop indexes the expected list, which would be read out of bounds if more
    // options had been learned.
    ASSERT_EQ(options.size(), c.options.size());
    for (std::size_t i = 0; i < options.size(); ++i) {
      SCOPED_TRACE(i);
      // Option numbers start at 1 and follow the order in the vector.
      EXPECT_EQ(options[i].nr, i + 1);
      EXPECT_EQ(options[i].day, c.options[i].day);
      EXPECT_EQ(options[i].hh, slots(c.options[i].firstSlot, c.options[i].lastSlot));
      EXPECT_EQ(options[i].cpl, c.options[i].cpl);
      EXPECT_EQ(options[i].archived, 0u);
      EXPECT_EQ(options[i].real, 1u);
      EXPECT_EQ(options[i].reg, c.registration);
      EXPECT_EQ(options[i].csPart1, "ABC123");
    }
    EXPECT_EQ(g_learnedUpdateCount, c.updates);
    EXPECT_EQ(g_mainWindow.updateCount.load(), static_cast<std::int32_t>(c.updates));
  }
}

// The trailing underscore is dropped from both callsign and registration before they are stored,
// and the key found goes into the aircraft as well as the option.
TEST_F(LearnedUseTest, KnownRegistrationTakesTheDatabaseKey) {
  LiveAc& aircraft = parkedOn(kF, 4000002, "KLM1_");
  aircraft.profile.flight.registration = "PH-BXA_";
  aircraft.profile.flight.key.airlineIdx = 0;
  lf_addRealStandOption(kF, aircraft, g_standUseArrived);
  const std::optional<AircraftKey> key = gf_lookupRegistration("PH-BXA");
  ASSERT_TRUE(key);
  EXPECT_EQ(aircraft.profile.flight.key, *key);
  ASSERT_EQ(stand(kF).options.size(), 1u);
  const StandOption& option = stand(kF).options.front();
  EXPECT_EQ(option.key, *key);
  EXPECT_EQ(option.keyFromReg, 1);
  EXPECT_EQ(option.reg, "PH-BXA");
  EXPECT_EQ(option.csPart1, "KLM1");
}

// The current slot is 20 on day 1. An archived range of 10 to 11 misses it and blocks learning; 19
// to 21 contains it and a second option is added; exactly 20 counts as the same option.
TEST_F(LearnedUseTest, ArchivedOptionOfTodayDecides) {
  struct Case {
    const char* name;
    std::uint32_t firstSlot;
    std::uint32_t lastSlot;
    std::size_t optionsAfter;
  };
  for (const Case& c : {Case{"WithoutTheCurrentSlotStopsTheRecord", 10, 11, 1},
                        Case{"WithTheCurrentSlotLetsItLearn", 19, 21, 2},
                        Case{"ExactlyTheCurrentSlotIsTheSameOption", 20, 20, 1}}) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    StandOption archived;
    archived.reg = "PH-BXA";
    archived.nr = 1;
    archived.day = 1;
    archived.real = 1;
    archived.archived = 1;
    archived.hh = slots(c.firstSlot, c.lastSlot);
    stand(kF).options = {archived};
    LiveAc& aircraft = parkedOn(kF, 4000003, "KLM2");
    aircraft.profile.flight.registration = "PH-BXA";
    lf_addRealStandOption(kF, aircraft, g_standUseArrived);
    EXPECT_EQ(stand(kF).options.size(), c.optionsAfter);
  }
}

TEST_F(LearnedUseTest, BadSlotOrStandIsCaught) {
  LiveAc& aircraft = parkedOn(kF, 4000004, "KLM3");
  aircraft.profile.flight.registration = "PH-BXA";
  // Slots run from 0 to 47, so 48 is the first invalid one; the error is logged rather than
  // thrown, and no option is left behind.
  g_nowSlot = DaySlot(1, 48);
  EXPECT_NO_THROW(lf_addRealStandOption(kF, aircraft, g_standUseArrived));
  EXPECT_TRUE(stand(kF).options.empty());
  EXPECT_TRUE(logged("lf_addRealStandOption: hh_now: 48, invalid bitset position"));
  g_nowSlot = DaySlot(1, 20);
  // Stand numbers are 1-based and the rig has six, so these fall below and above the range.
  for (const std::int32_t sid : {0, -1, 99}) lf_addRealStandOption(sid, aircraft, g_standUseArrived);
  for (const Stand& st : g_stands) EXPECT_TRUE(st.options.empty()) << st.id;
  EXPECT_EQ(g_learnedUpdateCount, 0u);

  std::vector<StandOption> options(1);
  options[0].nr = 1;
  EXPECT_FALSE(updateOptions(options, {47, 48}, 1));
  EXPECT_TRUE(logged("updateOptions exception:invalid bitset position"));
  // No option has number 2, so nothing is updated.
  EXPECT_FALSE(updateOptions(options, {3}, 2));
}

// Slots are listed newest first and wrap from 0 to 47; the weekday is not part of the result.
TEST_F(LearnedUseTest, SlotsEndingAtCountDownAcrossMidnight) {
  EXPECT_EQ(slotsEndingAt(DaySlot(2, 1), 3), (std::vector<std::uint32_t>{1, 0, 47}));
  EXPECT_EQ(slotsEndingAt(DaySlot(2, 23), 3), (std::vector<std::uint32_t>{23, 22, 21}));
  EXPECT_TRUE(slotsEndingAt(DaySlot(2, 23), 0).empty());
}

TEST_F(LearnedUseTest, OptionCallsignKeepsTheFirstAndTheLatest) {
  std::vector<StandOption> options(1);
  options[0].nr = 1;
  // KLM10 fills the first part, KLM20 the second, and KLM30 then replaces KLM20. The empty
  // callsign at the end changes neither part.
  for (const char* callsign : {"KLM10_", "KLM20", "KLM30", "KLM10", "KLM30", ""}) {
    setOptionCallsign(options, 1, callsign);
  }
  EXPECT_EQ(options[0].csPart1, "KLM10");
  EXPECT_EQ(options[0].csPart2, "KLM30");
  // Numbers 0 and 2 match no option, so the second part must still be KLM30.
  setOptionCallsign(options, 0, "KLM40");
  setOptionCallsign(options, 2, "KLM40");
  EXPECT_EQ(options[0].csPart2, "KLM30");
}

}  // namespace
}  // namespace qor::test
