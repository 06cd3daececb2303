// Program time faster than real time: the settings, the scaled clocks and the scaled sleep.
#include <chrono>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "foundation/timeutil.h"
#include "shell/lifecycle.h"

namespace {

using namespace std::chrono_literals;

struct SettingRow {
  const char* name;
  const char* scale;
  const char* anchor;
  double factor;
  std::time_t anchorSeconds;
  std::size_t warnings;
};
void PrintTo(const SettingRow& row, std::ostream* os) { *os << row.name; }

constexpr std::time_t kStart = 1'700'000'000;

class TimeScaleSettings : public ::testing::TestWithParam<SettingRow> {};

TEST_P(TimeScaleSettings, FactorAnchorAndWarnings) {
  const SettingRow& row = GetParam();
  const qor::TimeScaleSetting setting = qor::lf_timeScaleSetting(row.scale, row.anchor, kStart);
  EXPECT_EQ(setting.factor, row.factor);
  EXPECT_EQ(setting.anchor, row.anchorSeconds);
  EXPECT_EQ(setting.warnings.size(), row.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimeScaleSettings,
    ::testing::Values(SettingRow{"Unset", nullptr, nullptr, 1.0, kStart, 0},
                      SettingRow{"Eight", "8", nullptr, 8.0, kStart, 0},
                      SettingRow{"Fraction", "2.5", "1699999000", 2.5, 1'699'999'000, 0},
                      SettingRow{"One", "1", nullptr, 1.0, kStart, 0},
                      SettingRow{"BelowOne", "0.5", nullptr, 1.0, kStart, 1},
                      SettingRow{"Negative", "-4", nullptr, 1.0, kStart, 1},
                      SettingRow{"NotANumber", "fast", nullptr, 1.0, kStart, 1},
                      SettingRow{"Trailing", "8x", nullptr, 1.0, kStart, 1},
                      SettingRow{"Infinite", "inf", nullptr, 1.0, kStart, 1},
                      SettingRow{"BadAnchor", "4", "yesterday", 4.0, kStart, 1}),
    [](const ::testing::TestParamInfo<SettingRow>& info) { return std::string(info.param.name); });

class ScaledClocks : public ::testing::Test {
 protected:
  void TearDown() override { qor::gf_setClockScale(1.0, 0); }
};

TEST_F(ScaledClocks, SystemClockRunsFromTheAnchor) {
  const std::time_t realNow = std::time(nullptr);
  const std::time_t anchor = realNow - 100;
  qor::gf_setClockScale(10.0, anchor);
  const std::time_t scaled = qor::gf_systemNow();
  // anchor + 100 s x 10, give or take the second that passed meanwhile
  EXPECT_GE(scaled, anchor + 990);
  EXPECT_LE(scaled, anchor + 1020);
  EXPECT_EQ(qor::gf_clockScale(), 10.0);
  qor::gf_setClockScale(1.0, 0);
  EXPECT_LE(qor::gf_systemNow() - std::time(nullptr), 1);
}

TEST_F(ScaledClocks, SteadyClockAndSleepScaleTogether) {
  qor::gf_setClockScale(20.0, std::time(nullptr));
  const auto realStart = std::chrono::steady_clock::now();
  const qor::SteadyTime programStart = qor::gf_steadyNow();
  qor::gf_sleepUntil(programStart + 1s);  // 50 ms of real time
  const auto real = std::chrono::steady_clock::now() - realStart;
  const auto program = qor::gf_steadyNow() - programStart;
  EXPECT_GE(program, 1s);
  EXPECT_GE(real, 45ms);
  EXPECT_LT(real, 500ms);
  EXPECT_LT(program, 1s + 20 * 200ms);  // the sleep wakes soon after its target
}

TEST_F(ScaledClocks, BelowOneCountsAsOne) {
  qor::gf_setClockScale(0.25, std::time(nullptr));
  EXPECT_EQ(qor::gf_clockScale(), 1.0);
}

}  // namespace
