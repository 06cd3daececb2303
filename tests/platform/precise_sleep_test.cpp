// Precise sleeps last as long as asked and sleep through it; the start-up's timer resolution request.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/precise_sleep.h"
#include "platform/timer_waits.h"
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

// Waits on a grid end at their grid points, never early by more than the slack; on Windows one periodic timer
// serves a grid until it moves.
TEST(SleepOnGrid, EndsOnTheGridWithOneTimer) {
  struct Row {
    const char* name;
    std::chrono::nanoseconds period;
    std::chrono::nanoseconds busyAt5;   // the thread works this long after the fifth wait
    std::chrono::nanoseconds shiftAt10;  // and the grid moves by this at the tenth
    std::uint64_t windowsSets;
  };
  const Row rows[] = {
      {"on the grid", 5ms, 0ns, 0ns, 1},
      // The expiry it slept through is kept: the next wait must still last to its own grid point.
      {"busy through a grid point", 5ms, 7ms, 0ns, 1},
      {"a grid that moves", 5ms, 0ns, 2300us, 2},
      // No timer period is shorter than a millisecond, nor between whole ones.
      {"half a millisecond", 500us, 0ns, 0ns, 0},
      {"between whole milliseconds", 2500us, 0ns, 0ns, 0},
  };
  constexpr int kWaits = 40;
  // The threads' CPU clock counts in steps of 10 ms or more: a row lasts long enough for its CPU bound to tell.
  constexpr auto kLeastWall = 200ms;
  // Each row on a thread of its own: a thread keeps its grid timer, and a row's first grid point can fall on the
  // grid a row before it left, which then needs no setting.
  for (const Row& row : rows) std::thread([&] {
    SCOPED_TRACE(row.name);
    const int waits = std::max(kWaits, static_cast<int>(kLeastWall / row.period));
    const std::uint64_t setsBefore = platform::gridTimerSets();
    auto point = Clock::now() + row.period;
    std::chrono::nanoseconds earliest = std::chrono::nanoseconds::max();
    const qor::test::WaitCost cost = qor::test::measureWaits(waits, [&](int i) {
      if (i == 10) point += row.shiftAt10;
      platform::sleepOnGrid(point - Clock::now(), row.period);
      const auto early = point - Clock::now();
      earliest = std::min(earliest, -early);
      if (i == 5 && row.busyAt5 > 0ns) {
        std::this_thread::sleep_for(row.busyAt5);
        point += row.period;  // the grid point the thread was busy through
      }
      point += row.period;
      return early <= platform::kGridSlack;
    });
    EXPECT_EQ(cost.shortWaits, 0) << "earliest end " << earliest.count() << " ns after its grid point";
    EXPECT_LT(cost.cpu, cost.wall / 2) << "CPU " << cost.cpu.count() << " ns in " << cost.wall.count() << " ns";
    const std::uint64_t sets = platform::gridTimerSets() - setsBefore;
    if (!qor::test::onWindows() || row.windowsSets == 0) {
      EXPECT_EQ(sets, 0u);
      return;
    }
    // On a busy machine an expiry can end a wait too early to count, and the grid is set again: a few times
    // more, never once a wait.
    EXPECT_GE(sets, row.windowsSets);
    EXPECT_LE(sets, row.windowsSets + waits / 4);
  }).join();
}

// Threads that sleep and end, one after another: each leaves its timers closed and the heap intact. mingw's
// runtime can free a thread's thread-local storage before it runs the destructors of the objects in it; the heap's
// checks of freed blocks (on for this program in the Windows test prefix) find a write there. Some threads first
// use a thread-local object of their own, as the program's threads may; its destructor touches nothing.
TEST(SleepPrecisely, ThreadsThatEndLeaveTheirTimersClosedAndTheHeapIntact) {
  struct Row {
    const char* name;
    bool grid;
    bool threadLocalFirst;
  };
  const Row rows[] = {
      {"precise", false, false},
      {"on the grid", true, false},
      {"precise after a thread-local object", false, true},
      {"on the grid after a thread-local object", true, true},
  };
  constexpr int kThreads = 50;
  const std::int64_t timersBefore = platform::sleepTimersOpen();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int i = 0; i < kThreads; ++i) {
      std::thread([&row] {
        if (row.threadLocalFirst) {
          struct Mark {
            ~Mark() {}
          };
          thread_local Mark mark;
          (void)&mark;
        }
        platform::sleepPrecisely(300us);
        if (row.grid) {
          const auto point = Clock::now() + 2ms;
          platform::sleepOnGrid(point - Clock::now(), 1ms);
          platform::sleepOnGrid(point + 1ms - Clock::now(), 1ms);
        }
      }).join();
      const std::string fault = qor::test::heapFault();
      ASSERT_EQ(fault, "") << "after thread " << i;
    }
    EXPECT_EQ(platform::sleepTimersOpen(), timersBefore);
  }
}

// A timer whose expiries come a fixed time before they are due (at most half the first due time early), as a
// plain waitable timer's may; it keeps one expiry that came meanwhile, as a synchronisation timer does. It notes
// what each sleep asks of it, in time left to the sleep's target.
class EarlyTimer final : public platform::SleepTimer {
 public:
  explicit EarlyTimer(std::chrono::nanoseconds early) : early_(early) {}

  void beginSleep(Clock::time_point target) {
    target_ = target;
    leftAtStart = target - Clock::now();
    dues.clear();
    leftAfterWaits.clear();
  }

  bool set(std::chrono::nanoseconds due, std::chrono::milliseconds period) override {
    dues.push_back(due);
    first_ = Clock::now() + due - std::min(early_, due / 2);
    period_ = period;
    next_ = 0;
    armed_ = true;
    ++sets;
    return true;
  }
  bool wait() override {
    if (!armed_) return false;
    // The threads library's sleeps may end early on Windows.
    platform::sleepPrecisely(first_ + period_ * next_ - Clock::now());
    if (period_ == period_.zero())
      armed_ = false;
    else
      next_ = (Clock::now() - first_) / period_ + 1;
    leftAfterWaits.push_back(target_ - Clock::now());
    return true;
  }
  void cancel() override { armed_ = false; }

  int sets = 0;
  // Of the sleep begun last.
  std::chrono::nanoseconds leftAtStart{0};
  std::vector<std::chrono::nanoseconds> dues;
  std::vector<std::chrono::nanoseconds> leftAfterWaits;

 private:
  std::chrono::nanoseconds early_;
  Clock::time_point target_{};
  Clock::time_point first_{};
  std::chrono::milliseconds period_{};
  std::int64_t next_ = 0;
  bool armed_ = false;
};

// The longest rest a grid wait left to the plain sleep since the last reset.
std::chrono::nanoseconds g_longestRest{0};
void lf_recordedRest(std::chrono::nanoseconds rest) {
  g_longestRest = std::max(g_longestRest, rest);
  platform::sleepPrecisely(rest);
}

// An early expiry is waited out to the target, in the plain sleep and on the grid: the grid's next expiry is a
// whole period on and no wait for it may make up for one that came early. Only an expiry within half a period of
// the target is taken for the target's own: one further off is waited past on the timer, not slept plainly.
// A thread may come back late from any wait on a busy machine, so the rows judge what each wait asked of the
// timer as the target neared, not how many waits there were.
TEST(SleepOnEarlyTimer, NoWaitEndsBeforeItsTarget) {
  struct Row {
    const char* name;
    std::chrono::nanoseconds early;
    bool grid;
    std::chrono::nanoseconds busyAt2;  // the thread works this long after the third wait
  };
  const Row rows[] = {
      {"plain on time", 0ns, false, 0ns},
      {"plain a tick early", 1ms, false, 0ns},
      {"plain three ticks early", 3ms, false, 0ns},
      {"grid on time", 0ns, true, 0ns},
      {"grid early within the slack", 50us, true, 0ns},
      {"grid a tick early", 1ms, true, 0ns},
      {"grid three ticks early", 3ms, true, 0ns},
      // The expiry the thread was busy through is waited past; the one due after it still comes early.
      {"grid early and busy through a grid point", 1ms, true, 41ms},
  };
  constexpr auto kPeriod = 40ms;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EarlyTimer timer(row.early);
    platform::GridWaits grid(timer);
    g_longestRest = 0ns;
    auto target = Clock::now() + kPeriod;
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE("wait " + std::to_string(i));
      timer.beginSleep(target);
      if (row.grid)
        grid.sleepUntil(target, kPeriod, &lf_recordedRest);
      else
        ASSERT_TRUE(platform::sleepUntilOn(timer, target));
      const auto early = target - Clock::now();
      EXPECT_LE(early, row.grid ? platform::kGridSlack : 0ns);
      if (row.grid) {
        // The timer is waited on again only after an expiry more than half a period before the target: the
        // next after a nearer one is a period past it.
        for (std::size_t k = 1; k < timer.leftAfterWaits.size(); ++k)
          EXPECT_GT(timer.leftAfterWaits[k - 1], kPeriod / 2) << "timer wait " << k << " of the sleep";
      } else {
        // Each setting is for what is left: less than the one before, and none once the target has passed.
        for (std::size_t k = 0; k < timer.dues.size(); ++k) {
          SCOPED_TRACE("setting " + std::to_string(k) + " of the sleep");
          EXPECT_GT(timer.dues[k], 0ns);
          if (k == 0)
            EXPECT_LE(timer.dues[k], timer.leftAtStart);
          else
            EXPECT_LT(timer.dues[k], timer.dues[k - 1]);
        }
      }
      if (i == 2 && row.busyAt2 > 0ns) {
        platform::sleepPrecisely(row.busyAt2);
        target += kPeriod;
      }
      target += kPeriod;
    }
    if (row.grid) {
      EXPECT_EQ(timer.sets, 1);
      EXPECT_LE(g_longestRest, kPeriod / 2) << "an expiry more than half a period early was taken for the target's";
    }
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
