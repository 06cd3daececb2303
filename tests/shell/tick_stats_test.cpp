// The tick-statistics hook: its histogram, its threshold, the counters over the recorded ticks and the figures file.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "platform/kernel_api.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/tick_stats.h"
#include "support/env_guard.h"
#include "support/test_support.h"
#include "traffic/engine/aircraft.h"
#include "traffic/engine/engine.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_queues.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

struct QuantileRow {
  const char* name;
  std::vector<nanoseconds> ticks;
  nanoseconds p50;
  nanoseconds p99;
  nanoseconds max;
};

std::vector<nanoseconds> spread(int count, nanoseconds first, nanoseconds step) {
  std::vector<nanoseconds> out;
  for (int i = 0; i < count; ++i) out.push_back(first + step * i);
  return out;
}

std::vector<nanoseconds> operator+(std::vector<nanoseconds> a, const std::vector<nanoseconds>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TickHistogram, QuantilesAreBucketEdgesNeverAboveTheLongestTick) {
  const QuantileRow rows[] = {
      {"no_ticks", {}, 0ns, 0ns, 0ns},
      {"one_tick_reports_itself", {3400ns}, 3400ns, 3400ns, 3400ns},
      // 0.5, 1.5, ... 99.5 µs: the 50th tick lies in bucket 49, the 99th in bucket 98.
      {"hundred_spread_ticks", spread(100, 500ns, 1us), 50us, 99us, 99500ns},
      {"two_of_hundred_beyond_20ms_make_p99",
       std::vector<nanoseconds>(98, 100us) + std::vector<nanoseconds>{25ms, 30ms}, 101us, 30ms, 30ms},
      {"exactly_20ms_is_the_overflow_bucket", {20ms}, 20ms, 20ms, 20ms},
      {"negative_reading_counts_in_the_first_bucket", {-5ns, 10us}, 1us, 10us, 10us},
  };
  for (const QuantileRow& row : rows) {
    SCOPED_TRACE(row.name);
    qor::TickHistogram h;
    for (const nanoseconds t : row.ticks) h.add(t);
    EXPECT_EQ(h.count(), row.ticks.size());
    EXPECT_EQ(h.quantile(0.5), row.p50);
    EXPECT_EQ(h.quantile(0.99), row.p99);
    EXPECT_EQ(h.max(), row.max);
    h.clear();
    EXPECT_EQ(h.quantile(0.5), 0ns);
    EXPECT_EQ(h.max(), 0ns);
  }
}

TEST(TickStatsFrom, ReadsTwoWholeNumbers) {
  struct Row {
    const char* text;
    bool valid;
    std::uint64_t live, statics;
  } const rows[] = {
      {"500,300", true, 500, 300}, {"0,0", true, 0, 0},   {"500", false, 0, 0},    {"500,", false, 0, 0},
      {",300", false, 0, 0},       {"5,3,1", false, 0, 0}, {" 5,3", false, 0, 0},  {"-1,3", false, 0, 0},
      {"5x,3", false, 0, 0},       {"", false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto from = qor::gf_parseTickStatsFrom(row.text);
    ASSERT_EQ(from.has_value(), row.valid);
    if (!from) continue;
    EXPECT_EQ(from->live, row.live);
    EXPECT_EQ(from->statics, row.statics);
  }
}

TEST(PeakWorkingSet, FollowsMemoryTheProcessTouched) {
  PROCESS_MEMORY_COUNTERS before{};
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof(before)));
  EXPECT_GE(before.PeakWorkingSetSize, before.WorkingSetSize);
  constexpr std::size_t kBytes = 64U << 20U;
  std::vector<char> touched(kBytes, 1);
  PROCESS_MEMORY_COUNTERS after{};
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof(after)));
  EXPECT_GE(after.PeakWorkingSetSize, before.WorkingSetSize + kBytes - (4U << 20U)) << int(touched.back());
  EXPECT_FALSE(GetProcessMemoryInfo(nullptr, &after, sizeof(after)));
}

// ---- the hook as the worker drives it ----

std::chrono::nanoseconds g_engineSleep{0};
void sleepingEngineTick() { std::this_thread::sleep_for(g_engineSleep); }

class TickStatsHook : public qor::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    qor::gf_openLog();
    file_ = dir() / "ticks.json";
    env_.set("TARVELON_TICK_STATS", file_.string().c_str());
    env_.set("TARVELON_TICK_STATS_FROM", "3,2");
    setCounts(0, 0, 0);
    qor::g_droppedPositionTicks.store(0);
    qor::g_skippedFrameFlushes.store(0);
    qor::g_feedQueuePeak.store(0);
  }
  void TearDown() override {
    env_.set("TARVELON_TICK_STATS", nullptr);
    env_.set("TARVELON_TICK_STATS_FROM", nullptr);
    qor::gf_tickStatsBeginRun();
    setCounts(0, 0, 0);
    TempDirTest::TearDown();
  }
  static void setCounts(std::uint64_t live, std::uint64_t parked, std::uint64_t statics) {
    qor::g_mainWindow.liveCount.store(live);
    qor::g_mainWindow.parkedLiveCount.store(parked);
    qor::g_mainWindow.staticCount.store(statics);
  }
  nlohmann::json figures() const {
    const std::string text = qor::test::readFile(file_);
    return nlohmann::json::parse(text);
  }
  std::filesystem::path file_;
  qor::test::EnvGuard env_;
};

TEST_F(TickStatsHook, RecordsFromTheThresholdAndCountsOnlyWhatFollowed) {
  qor::gf_tickStatsBeginRun();
  ASSERT_TRUE(qor::gf_tickStatsEnabled());
  setCounts(2, 0, 5);  // statics enough, live not yet
  qor::gf_tickStatsRecord(9ms);
  qor::g_droppedPositionTicks.store(7);
  qor::g_skippedFrameFlushes.store(4);
  qor::g_feedQueuePeak.store(900);  // the build-up's backlog is not the measured one

  setCounts(2, 1, 2);  // parked live aircraft count as live
  for (int i = 0; i < 10; ++i) qor::gf_tickStatsRecord(100us + 10us * i);
  qor::g_droppedPositionTicks.fetch_add(2);
  qor::g_skippedFrameFlushes.fetch_add(1);
  qor::g_feedQueuePeak.store(12);
  setCounts(0, 0, 0);  // once started, recording goes on whatever the counts
  qor::gf_tickStatsRecord(2ms);
  qor::gf_tickStatsWrite();

  const nlohmann::json f = figures();
  EXPECT_EQ(f["from_live"], 3);
  EXPECT_EQ(f["from_statics"], 2);
  EXPECT_EQ(f["ticks"], 11);
  EXPECT_DOUBLE_EQ(f["p50_us"].get<double>(), 151.0);
  EXPECT_DOUBLE_EQ(f["p99_us"].get<double>(), 2000.0);
  EXPECT_DOUBLE_EQ(f["max_us"].get<double>(), 2000.0);
  EXPECT_EQ(f["position_drops"], 2);
  EXPECT_EQ(f["skipped_flushes"], 1);
  EXPECT_EQ(f["feed_queue_peak"], 12);
  EXPECT_EQ(f["dropped_ticks"], 0);
  EXPECT_GT(f["peak_rss_kb"].get<std::uint64_t>(), 0U);
  EXPECT_NE(qor::test::logText().find("Tick statistics from 3 live and 2 static aircraft"), std::string::npos);
}

// Each answer is timed from the oldest request not yet answered; only answers while recording count.
TEST_F(TickStatsHook, InRangeAnswersAreTimedFromTheirRequestWhileRecording) {
  qor::gf_tickStatsBeginRun();
  qor::gf_tickStatsInRangeAsked();
  qor::gf_tickStatsInRangeAnswered();  // before the threshold
  qor::gf_tickStatsInRangeAsked();     // asked before it, answered after it
  setCounts(3, 0, 2);
  qor::gf_tickStatsRecord(1ms);
  std::this_thread::sleep_for(30ms);
  qor::gf_tickStatsInRangeAnswered();
  qor::gf_tickStatsInRangeAnswered();  // nothing asked: not an answer to time
  qor::gf_tickStatsWrite();
  const nlohmann::json f = figures();
  EXPECT_EQ(f["inrange_answers"], 1);
  EXPECT_GE(f["inrange_lag_max_ms"].get<double>(), 30.0);
  EXPECT_EQ(f["inrange_lag_p50_ms"], f["inrange_lag_max_ms"]);
}

TEST_F(TickStatsHook, ThresholdNeverReachedWritesNoTicksAndNoCounters) {
  qor::gf_tickStatsBeginRun();
  setCounts(2, 0, 2);
  qor::gf_tickStatsRecord(1ms);
  qor::g_droppedPositionTicks.store(3);
  qor::gf_tickStatsWrite();
  const nlohmann::json f = figures();
  EXPECT_EQ(f["ticks"], 0);
  EXPECT_EQ(f["max_us"], 0.0);
  EXPECT_EQ(f["position_drops"], 0);
}

TEST_F(TickStatsHook, ANewRunStartsAfreshAndAnUnreadableThresholdFallsBackToTheDefault) {
  qor::gf_tickStatsBeginRun();
  setCounts(3, 0, 2);
  qor::gf_tickStatsRecord(4ms);
  env_.set("TARVELON_TICK_STATS_FROM", "lots");
  qor::gf_tickStatsBeginRun();
  setCounts(499, 0, 300);
  qor::gf_tickStatsRecord(1ms);
  qor::gf_tickStatsWrite();
  const nlohmann::json f = figures();
  EXPECT_EQ(f["from_live"], 500);
  EXPECT_EQ(f["ticks"], 0);
  EXPECT_NE(qor::test::logText().find("TARVELON_TICK_STATS_FROM 'lots' is not LIVE,STATICS"), std::string::npos);
}

TEST_F(TickStatsHook, UnsetDoesNothing) {
  env_.set("TARVELON_TICK_STATS", nullptr);
  qor::gf_tickStatsBeginRun();
  EXPECT_FALSE(qor::gf_tickStatsEnabled());
  setCounts(600, 0, 400);
  qor::gf_tickStatsRecord(1ms);
  qor::gf_tickStatsWrite();
  EXPECT_FALSE(std::filesystem::exists(file_));
}

// The main loop times the whole tick of a running flight and nothing while the flight stands.
TEST_F(TickStatsHook, MainLoopTimesRunningTicksOnly) {
  const qor::EngineTick previous = qor::gf_swapEngineTick(&sleepingEngineTick);
  qor::g_simConnectDown.store(false);
  qor::g_newSimSecond.store(false);
  qor::gf_tickStatsBeginRun();
  setCounts(3, 0, 2);
  qor::g_flightRunning.store(true);
  g_engineSleep = 3ms;
  EXPECT_TRUE(qor::lf_mainLoopTick());
  qor::g_flightRunning.store(false);
  g_engineSleep = 0ms;
  EXPECT_TRUE(qor::lf_mainLoopTick());
  qor::gf_swapEngineTick(previous);
  qor::g_flightStopNoted.store(false);
  qor::gf_tickStatsWrite();
  const nlohmann::json f = figures();
  EXPECT_EQ(f["ticks"], 1);
  EXPECT_GE(f["max_us"].get<double>(), 3000.0);
}

}  // namespace
