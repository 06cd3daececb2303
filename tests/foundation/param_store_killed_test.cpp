// Tests of parameters.xml: saves that die in a child process.
#include "foundation/param_store.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/settings_fixture.h"

namespace qor {
namespace {

using test::FileParam;

using SettingsStoreTest = test::SettingsTest;

// ---- saves that die ----

// A child process saves without pause until it is killed at a varying moment; whatever moment that was,
// parameters.xml is whole and only the temporary file may be cut.
TEST_F(SettingsStoreTest, AKilledSaveLeavesAValidFile) {
  gf_saveParameters(true);
  const auto expected = test::registeredKeys();
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_stopRequested.store(true);  // keeps the child's record lines out of the shared log
      for (int i = 0;; ++i) {
        LIV_SCAN_VERSION.setValue(std::string(static_cast<std::size_t>(i % 4000), 'x'));
        LIV_SCAN_VERSION.save();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 5 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(test::paramNames(fileParams()), expected) << "round " << round;
  }
  // The next save carries on over a stale temporary file.
  RANGE.setValue(8);
  RANGE.save();
  EXPECT_EQ(fileValue("RANGE"), "8");
}

}  // namespace
}  // namespace qor
