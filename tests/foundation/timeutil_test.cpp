// UTC texts, day slots and the traffic clock.
#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include "foundation/timeutil.h"
#include "support/test_support.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/udp_reader.h"

namespace {

// 2025-10-05 (a Sunday) 00:00:00 UTC.
constexpr std::time_t kSunday = 1759622400;

std::time_t g_fakeNow = 0;
std::time_t fakeClock() { return g_fakeNow; }

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { qor::gf_setSystemClock(&fakeClock); }
  void TearDown() override {
    qor::gf_setSystemClock(nullptr);
    qor::g_rtProfessional = false;
    qor::g_trafficReader.latestTimestamp = 0.0;
  }
};

TEST(UtcTimeText, FixedForm) {
  EXPECT_EQ(qor::gf_utcTimeText(kSunday + 14 * 3600 + 3 * 60 + 9), "Sun Okt 05 14:03:09 2025");
  EXPECT_EQ(qor::gf_utcTimeText(1736172189), "Mon Jan 06 14:03:09 2025");
  EXPECT_EQ(qor::gf_utcTimeText(std::numeric_limits<std::time_t>::max()), "Invalid time");
}

TEST(DaySlot, HalfHourBoundaryAtMinute29Second30) {
  struct Row {
    const char* name;
    int h, m, s;
    std::uint32_t slot;
  };
  const Row rows[] = {
      {"midnight", 0, 0, 0, 0},        {"12:29:29", 12, 29, 29, 24}, {"12:29:30", 12, 29, 30, 25},
      {"12:59:59", 12, 59, 59, 25},    {"13:00:00", 13, 0, 0, 26},   {"23:59:59", 23, 59, 59, 47},
      {"00:29:30", 0, 29, 30, 1},      {"12:30:00", 12, 30, 0, 25},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto slot = qor::gf_daySlotOf(kSunday + row.h * 3600 + row.m * 60 + row.s);
    EXPECT_EQ(slot.slot(), row.slot);
    EXPECT_EQ(slot.weekday(), 7u);
  }
  EXPECT_EQ(qor::gf_daySlotOf(kSunday + 86400).weekday(), 1u);  // Monday
  const auto invalid = qor::gf_daySlotOf(std::numeric_limits<std::time_t>::max());
  EXPECT_EQ(invalid.weekday(), qor::DaySlot::kInvalid);
  EXPECT_EQ(invalid.slot(), qor::DaySlot::kInvalid);
}

TEST_F(ClockTest, CutsOfTheLongText) {
  g_fakeNow = 1736172189;
  EXPECT_EQ(qor::gf_nowHms(), "14:03:09");
  EXPECT_EQ(qor::gf_todayText(), "Jan 06, 2025");
  g_fakeNow = std::numeric_limits<std::time_t>::max();
  EXPECT_EQ(qor::gf_nowHms(), "??:??:??");
  EXPECT_EQ(qor::gf_todayText(), "??? ??, ????");
}

TEST_F(ClockTest, TrafficClockUsesDatagramTimeOnlyForProfessional) {
  g_fakeNow = kSunday + 3600;  // 01:00 Sunday
  const double datagram = static_cast<double>(kSunday + 86400 + 12 * 3600) + 0.75;  // Monday 12:00:00.75

  qor::g_trafficReader.latestTimestamp = datagram;
  qor::g_rtProfessional = false;
  EXPECT_EQ(qor::gf_trafficDaySlot(), qor::DaySlot(7, 2));
  EXPECT_EQ(qor::gf_trafficClockHms(), "01:00:00");

  qor::g_rtProfessional = true;
  EXPECT_EQ(qor::gf_trafficDaySlot(), qor::DaySlot(1, 24));
  EXPECT_EQ(qor::gf_trafficClockHms(), "12:00:00");

  qor::g_trafficReader.latestTimestamp = 0.0;  // professional, but no datagram yet
  EXPECT_EQ(qor::gf_trafficDaySlot(), qor::DaySlot(7, 2));
}

// A datagram time that whole seconds cannot hold counts as no datagram time at all.
TEST_F(ClockTest, DatagramTimeOutsideTheClockRangeIsNotUsed) {
  struct Row {
    const char* name;
    double datagram;
    std::time_t expected;
  };
  g_fakeNow = kSunday + 3600;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  const Row rows[] = {
      {"Huge", 1e300, g_fakeNow},
      {"HugeNegative", -1e300, g_fakeNow},
      {"JustAboveTheRange", kTwoTo63, g_fakeNow},
      {"JustBelowTheRange", -kTwoTo63 * 1.0000001, g_fakeNow},
      {"Infinite", std::numeric_limits<double>::infinity(), g_fakeNow},
      {"NotANumber", std::numeric_limits<double>::quiet_NaN(), g_fakeNow},
      {"Fraction", 0.5, g_fakeNow},
      {"LowestSecond", -kTwoTo63, std::numeric_limits<std::time_t>::min()},
      {"Ordinary", static_cast<double>(kSunday) + 0.9, kSunday},
  };
  qor::g_rtProfessional = true;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    qor::g_trafficReader.latestTimestamp = row.datagram;
    EXPECT_EQ(qor::gf_trafficClock(), row.expected);
  }
}

// The main loop's tick wait: the part of a millisecond left before the next tick is slept, not spun through.
TEST(SteadySleep, RestUnderAMillisecondIsSlept) {
  using namespace std::chrono_literals;
  constexpr int kWaits = 200;
  const qor::test::WaitCost cost = qor::test::measureWaits(kWaits, [](int) {
    const qor::SteadyTime until = qor::gf_steadyNow() + 600us;
    qor::gf_sleepUntil(until);
    return qor::gf_steadyNow() >= until;
  });
  EXPECT_EQ(cost.shortWaits, 0);
  // Loose, for a busy machine: a spinning wait uses about as much CPU as wall time.
  EXPECT_LT(cost.cpu, cost.wall / 2) << "CPU " << cost.cpu.count() << " ns in " << cost.wall.count() << " ns";
}

}  // namespace
