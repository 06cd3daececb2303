// Precise sleeps last as long as asked and sleep through it; the start-up's timer resolution request.
#include <chrono>

#include <gtest/gtest.h>

#include "platform/precise_sleep.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SleepPrecisely, LastsAsLongAsAskedAsleep) {
  struct Row {
    const char* name;
    std::chrono::nanoseconds duration;
  };
  const Row rows[] = {
      // Windows' threads library cuts a sleep under a millisecond to none.
      {"under a millisecond", 400us},
      {"one millisecond", 1ms},
      {"whole milliseconds and a rest", 1500us},
  };
  constexpr int kWaits = 200;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const qor::test::WaitCost cost = qor::test::measureWaits(kWaits, [&](int) {
      const auto start = Clock::now();
      platform::sleepPrecisely(row.duration);
      return Clock::now() - start >= row.duration;
    });
    EXPECT_EQ(cost.shortWaits, 0);
    // Loose, for a busy machine: a thread that spins through its waits uses about as much CPU as wall time.
    EXPECT_LT(cost.cpu, cost.wall / 2) << "CPU " << cost.cpu.count() << " ns in " << cost.wall.count() << " ns";
  }
}

TEST(TimerResolutionWhenHidden, AsksToAlwaysHonourTheProcessResolution) {
  const platform::TimerResolutionRequest request = platform::keepTimerResolutionWhenHidden();
  if (!qor::test::onWindows()) GTEST_SKIP() << "only Windows throttles the timer of a hidden window";
  // PROCESS_POWER_THROTTLING_CURRENT_VERSION; ControlMask PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION with
  // its state off.
  EXPECT_EQ(request.version, 1u);
  EXPECT_EQ(request.controlMask, 0x4u);
  EXPECT_EQ(request.stateMask, 0u);
  ASSERT_TRUE(request.made) << "SetProcessInformation is missing";
  // Windows before 11 knows no such flag, and wine 8 no such setting: only Windows 11 can show it taken.
  if (!request.accepted) GTEST_SKIP() << "the system refused the request, error " << request.error;
}

}  // namespace
