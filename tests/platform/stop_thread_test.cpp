// A worker asked to stop ends, every time, and its join keeps to its bound.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "platform/kernel_api.h"
#include "platform/stop_thread.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// As SimClient waits: on an event of its own and on the stop, with a bound far beyond the test's.
void lf_waitLikeSimClient(const platform::StopToken& stop) {
  const HANDLE own = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(own, nullptr);
  const std::array<HANDLE, 2> events{stop.event(), own};
  while (!stop.stopRequested()) WaitForMultipleObjects(2, events.data(), FALSE, 60'000);
  CloseHandle(own);
}

// The stop's wake-up was lost now and then when a library callback carried it: the worker waited for ever, and
// so did its join; under wine that took a few thousand stops. Many stops, some before the worker waits and some
// while it does, each end within the bound; a slow build (sanitizers) makes those that fit in its time.
TEST(StopThread, EveryStopEndsItsWorkerWithinTheBound) {
  constexpr int kStops = 20'000;
  constexpr auto kBound = 10s;
  const auto end = Clock::now() + 30s;
  int i = 0;
  for (; i < kStops && Clock::now() < end; ++i) {
    platform::StopThread worker(lf_waitLikeSimClient);
    // Every other stop comes once the worker may be waiting.
    if (i % 2 == 1) std::this_thread::yield();
    worker.requestStop();
    if (!worker.joinFor(kBound)) {
      // The destructor would join without a bound.
      worker.requestStop();
      ADD_FAILURE() << "stop " << i << " of " << kStops << ": the worker did not end within " << kBound.count()
                    << " s";
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
  std::printf("%d stops, each ended within its bound\n", i);
}

TEST(StopThread, JoinForWaitsOnlyItsBoundForABodyThatRunsOn) {
  std::atomic<bool> release{false};
  platform::StopThread worker([&release](const platform::StopToken&) {
    const auto limit = Clock::now() + 30s;
    while (!release.load() && Clock::now() < limit) std::this_thread::sleep_for(1ms);
  });
  worker.requestStop();
  const auto start = Clock::now();
  EXPECT_FALSE(worker.joinFor(50ms));
  EXPECT_LT(Clock::now() - start, 20s) << "joinFor kept to no bound";
  EXPECT_TRUE(worker.joinable());
  release.store(true);
  EXPECT_TRUE(worker.joinFor(20s)) << "the released body did not end";
  EXPECT_FALSE(worker.joinable());
  EXPECT_TRUE(worker.joinFor(0ms)) << "nothing left to join";
}

TEST(StopThread, SleepForEndsAtTheStop) {
  std::atomic<bool> stoppedEarly{false};
  platform::StopThread worker([&stoppedEarly](const platform::StopToken& stop) {
    stoppedEarly.store(stop.sleepFor(std::chrono::minutes(10)));
  });
  worker.requestStop();
  ASSERT_TRUE(worker.joinFor(20s)) << "sleepFor did not end at the stop";
  EXPECT_TRUE(stoppedEarly.load());
  // A token never asked to stop sleeps its time.
  const platform::StopToken never;
  EXPECT_FALSE(never.sleepFor(1ms));
  EXPECT_FALSE(never.stopRequested());
}

}  // namespace
