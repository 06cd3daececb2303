// The automatic radius: its rule, its inputs and the switch between it and the manual radius.
#include <string>

#include <gtest/gtest.h>

#include "apf_fixture.h"
#include "shell/controls.h"
#include "shell/status_line.h"

namespace qor {
namespace {

// Each test puts a situation into g_inputs, and lf_testInputs hands it to the radius code through
// the hook the fixture installs. The tests then call lf_autoRadius or gf_toggleAutoRadius and
// check what reaches the RANGE control and the shared values. The installed function takes no
// arguments, so g_inputs must be filled before the call that reads it.
AutoRadiusInputs g_inputs;
AutoRadiusInputs lf_testInputs() { return g_inputs; }

class AutoRadiusTest : public test::ApfTest {
 protected:
  void SetUp() override {
    ApfTest::SetUp();
    gf_setAutoRadiusInputs(&lf_testInputs);
  }
  void TearDown() override {
    // Removes the hook so that no later test reads inputs left over in g_inputs.
    gf_setAutoRadiusInputs(nullptr);
    ApfTest::TearDown();
  }
};

struct RadiusRow {
  const char* name;
  AutoRadiusInputs inputs;
  std::int32_t radiusNm;
};

TEST_F(AutoRadiusTest, RadiusForTheSituation) {
  // AR_ABOVE_HEIGHT 48000 ft and AIRP_HEIGHT 18000 ft, their defaults.
  const RadiusRow rows[] = {
      {"on the ground", {true, 40000.0, 3.0}, 10},
      {"above the radius height", {false, 48001.0, 3.0}, 100},
      {"above the park-airport height", {false, 18001.0, 3.0}, 40},
      {"park airport 7.0 nm away", {false, 5000.0, 7.0}, 10},
      {"park airport 7.1 nm away", {false, 5000.0, 7.1}, 8},
      {"8.6 nm rounds to 9", {false, 5000.0, 8.6}, 10},
      {"20.4 nm", {false, 5000.0, 20.4}, 20},
      {"32.4 nm", {false, 5000.0, 32.4}, 30},
      {"32.5 nm rounds to 33", {false, 5000.0, 32.5}, 35},
      {"37.0 nm", {false, 5000.0, 37.0}, 40},
      {"no park airport", {false, 5000.0, 10000.0}, 40},
  };
  for (const RadiusRow& r : rows) {
    g_inputs = r.inputs;
    EXPECT_EQ(lf_autoRadius(), r.radiusNm) << r.name;
    EXPECT_EQ(RANGE.value(), r.radiusNm) << r.name;
    EXPECT_EQ(state(RANGE).text, std::to_wstring(r.radiusNm)) << r.name;
    EXPECT_EQ(g_rangeNm.load(), static_cast<double>(r.radiusNm)) << r.name;
  }
}

TEST_F(AutoRadiusTest, WithoutInstalledInputsTheRunStartGives40) {
  gf_setAutoRadiusInputs(nullptr);
  // Starts from a radius other than 40, so a result of 40 cannot be the manual value handed back.
  gf_setRange(8);
  EXPECT_EQ(lf_autoRadius(), 40);
}

TEST_F(AutoRadiusTest, SwitchingOffReturnsTheManualRadiusChosenBefore) {
  g_inputs = {true, 0.0, 0.0};
  // 65 differs from the 10 that the on-ground inputs give, so the checks can tell the manual
  // radius from the automatic one.
  gf_setRange(65);
  AUTO_RANGE.setValue(true);
  gf_toggleAutoRadius();
  EXPECT_EQ(RANGE.value(), 10);
  EXPECT_FALSE(state(RANGE).enabled);
  gf_setStatus("something", false);
  AUTO_RANGE.setValue(false);
  gf_toggleAutoRadius();
  EXPECT_EQ(RANGE.value(), 65);
  EXPECT_TRUE(state(RANGE).enabled);
  std::lock_guard lock(g_mainWindow.statusMutex);
  EXPECT_EQ(g_mainWindow.statusText, "");
}

}  // namespace
}  // namespace qor
