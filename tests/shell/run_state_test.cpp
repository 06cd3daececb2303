// The stop request: the first stopper wins and publishes its reason with the flag.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/run_state.h"

namespace {

class RunStateTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    qor::g_stopRequested = false;
    qor::g_exitReason = qor::ExitReason::NotYetSet;
    qor::g_restartCountdown = 0;
  }
};

TEST_F(RunStateTest, FirstStopperSetsReasonAndCountdown) {
  qor::gf_requestStop(qor::ExitReason::SimConnectError, 9);
  qor::gf_requestStop(qor::ExitReason::ReaderError, 15);
  EXPECT_TRUE(qor::g_stopRequested);
  EXPECT_EQ(qor::g_exitReason, qor::ExitReason::SimConnectError);
  EXPECT_EQ(qor::g_restartCountdown, 9);
}

TEST_F(RunStateTest, ConcurrentStoppersLeaveOneConsistentPair) {
  for (int round = 0; round < 50; ++round) {
    reset();
    std::vector<std::thread> threads;
    for (int i = 1; i <= 8; ++i) {
      threads.emplace_back([i] { qor::gf_requestStop(static_cast<qor::ExitReason>(i), i * 10); });
    }
    // A reader that sees the flag must see the winner's reason, never NOT YET SET.
    std::thread reader([] {
      while (!qor::g_stopRequested) std::this_thread::yield();
      EXPECT_NE(qor::g_exitReason, qor::ExitReason::NotYetSet);
    });
    for (auto& t : threads) t.join();
    reader.join();
    EXPECT_EQ(qor::g_restartCountdown, static_cast<int>(qor::g_exitReason.load()) * 10);
  }
}

TEST(ExitReasonName, NamesEveryReason) {
  const std::pair<qor::ExitReason, const char*> rows[] = {
      {qor::ExitReason::NotYetSet, "NOT YET SET"},         {qor::ExitReason::SimWasClosed, "SIM WAS CLOSED"},
      {qor::ExitReason::NewFlight, "NEW FLIGHT"},          {qor::ExitReason::NewSettings, "NEW SETTINGS"},
      {qor::ExitReason::UserClosedSim, "USER CLOSED SIM"}, {qor::ExitReason::SimConnectError, "SIMCONNECT ERROR"},
      {qor::ExitReason::ReaderError, "READER ERROR"},      {qor::ExitReason::SystemError, "SYSTEM ERROR"},
      {qor::ExitReason::NewVersion, "NEW VERSION"},
  };
  for (const auto& [reason, name] : rows) EXPECT_EQ(qor::gf_exitReasonName(reason), name);
  EXPECT_EQ(qor::gf_exitReasonName(static_cast<qor::ExitReason>(42)), "UNKNOWN");
}

}  // namespace
