// The scan-task slots shared by the livery and the airport scan: blocking waits and the running count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "foundation/textfile.h"
#include "livery/livery_scan.h"
#include "scan_support.h"
#include "shell/run_state.h"

namespace qor {
namespace {

using namespace std::chrono_literals;

// Needs no database or files: these tests set the two counters by hand. TearDown() puts them back,
// since they are globals that later tests share.
class ScanTaskSlotTest : public ::testing::Test {
 protected:
  void TearDown() override {
    g_runningScanTasks.store(0);
    g_workerCount.store(2);
  }
};

TEST_F(ScanTaskSlotTest, AWaitBlocksUntilATaskEnds) {
  g_workerCount.store(2);
  g_runningScanTasks.store(2);
  auto waiter = std::async(std::launch::async, [] { gf_waitForScanSlot(); });
  // Both of the two slots are taken, so the waiter must still be blocked after this time.
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  const auto ended = std::chrono::steady_clock::now();
  gf_scanTaskEnded();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - ended, 500ms) << "woken by the task's end, not by a later check";
  // 2 running less 1 ended is 1: the wait itself does not count a new task.
  EXPECT_EQ(g_runningScanTasks.load(), 1);
}

// With a count of 0, a plain "running less than workers" would be 0 < 0 and the wait would not
// end. The count must act as at least one.
TEST_F(ScanTaskSlotTest, AWorkerCountBelowOneStillLetsOneTaskRun) {
  g_workerCount.store(0);
  g_runningScanTasks.store(0);
  auto waiter = std::async(std::launch::async, [] { gf_waitForScanSlot(); });
  EXPECT_EQ(waiter.wait_for(5s), std::future_status::ready);
}

class ScanTaskCountTest : public test::ScanTest {};

TEST_F(ScanTaskCountTest, NeverMoreTasksRunThanWorkersAndNoneOutlivesTheScan) {
  LIG_AUTOMATIC.setValue(false);
  for (int f = 0; f < 40; ++f) {
    std::vector<std::string> lines = {"icao_type_designator = A20N"};
    for (int i = 0; i < 200; ++i) {
      lines.push_back(fmt::format("[fltsim.{}]", i));
      // File and section number make each title unique, so none is dropped as met before and 40
      // times 200 gives the 8000 rows expected below.
      lines.push_back(fmt::format("title = T{} {}", f, i));
      lines.push_back("icao_airline = DLH");
    }
    test::writeCfg(dir() / "M" / fmt::format("f{:02d}", f) / "aircraft.cfg", lines);
  }
  g_lfolders[0].setValue(gf_pathToUtf8(dir() / "M"));
  // Replaces the 4 that SetUp() stored, and is the limit checked below.
  g_workerCount.store(3);

  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  std::thread watch([&] {
    while (!done.load()) {
      // Separate load and store are enough because this thread alone writes the value. It samples
      // the count, so a short peak may pass unseen.
      most.store(std::max(most.load(), g_runningScanTasks.load()));
      std::this_thread::yield();
    }
  });
  gf_scanLiveries();
  // Read as soon as the scan returns, before the watcher is stopped, so a task still running would
  // show.
  EXPECT_EQ(g_runningScanTasks.load(), 0);
  done.store(true);
  watch.join();
  EXPECT_GE(most.load(), 1);
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(test::readScannedFile().size(), 8000u);
}

}  // namespace
}  // namespace qor
