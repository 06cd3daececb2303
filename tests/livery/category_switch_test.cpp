// The class summary switches settings off in the window's real check boxes: off, saved and greyed.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/params.h"
#include "livery/livery_index.h"
#include "livery_fixture.h"
#include "foundation/param_store.h"
#include "platform/kernel_api.h"
#include "platform/test_driver.h"
#include "platform/user_api.h"

namespace qor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs lf_logCategorySummary for size classes with and without liveries and checks the result in
// four places: the parameter's value, the saved file, the check box on screen and the log. SetUp
// puts three class boxes into a real window, so that state() can read whether a control is checked
// or enabled. Each test brings the boxes into a starting state and builds a small catalogue before
// it calls the summary.
class CategorySwitchTest : public test::LiveryTest {
 protected:
  void SetUp() override {
    LiveryTest::SetUp();
    ASSERT_TRUE(window_.open());
    int x = 323;
    for (CheckBoxParam* box : kBoxes) {
      ASSERT_NE(window_.add(*box, L"button", BS_CHECKBOX, x, 205, 12, 12), nullptr);
      box->showCheck();
      x += 107;
    }
    gf_saveParameters(false);
  }

  void TearDown() override {
    window_.close();
    LiveryTest::TearDown();
  }

  static platform::ControlState state(const CheckBoxParam& box) { return platform::controlState(box.controlId()); }

  static constexpr std::array<CheckBoxParam*, 3> kBoxes{&LIGHT_AIRCRAFT, &HELICOPTERS, &HIGH_PERF_AIRCRAFT};
  test::SettingsWindow window_;
};

TEST_F(CategorySwitchTest, ClassWithoutLiveriesIsSwitchedOffSavedAndGreyed) {
  ASSERT_TRUE(LIGHT_AIRCRAFT.value());
  ASSERT_TRUE(state(LIGHT_AIRCRAFT).checked);
  // This box is off, saved and shown as off before the summary runs. The summary then has nothing
  // to switch off, so the test expects a greyed box but no log line for it.
  HELICOPTERS.setValue(false);
  HELICOPTERS.save();
  HELICOPTERS.showCheck();
  test::setSizeClass({"F16"}, SizeClass::HighPerf);
  test::setSizeClass({"A320"}, SizeClass::Large);
  buildCatalogue({test::makeLivery("DLH", "", "A320", "Lufthansa A320"),
                  test::makeLivery("XAF", "", "F16", "Air Force F16")});

  // The catalogue holds only A320 (Large) and F16 (HighPerf), so Light and Rotorcraft are the
  // empty classes whose boxes must go grey.
  for (int c = 0; c <= static_cast<int>(SizeClass::Rotorcraft); ++c) lf_logCategorySummary(static_cast<SizeClass>(c));

  EXPECT_FALSE(LIGHT_AIRCRAFT.value());
  EXPECT_EQ(fileValue("LIGHT_AIRCRAFT"), "false");
  EXPECT_FALSE(state(LIGHT_AIRCRAFT).checked);
  EXPECT_FALSE(state(LIGHT_AIRCRAFT).enabled);

  EXPECT_FALSE(state(HELICOPTERS).enabled) << "greyed even when it was off already";
  EXPECT_EQ(fileValue("HELICOPTERS"), "false");

  EXPECT_TRUE(HIGH_PERF_AIRCRAFT.value());
  EXPECT_TRUE(state(HIGH_PERF_AIRCRAFT).enabled);
  EXPECT_TRUE(state(HIGH_PERF_AIRCRAFT).checked);

  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("LIGHT_AIRCRAFT temporarily switched off because you do not have light aircraft installed"));
  EXPECT_THAT(log, Not(HasSubstr("HELICOPTERS temporarily switched off")));
  EXPECT_THAT(log, Not(HasSubstr("HIGH_PERF_AIRCRAFT temporarily")));
}

TEST_F(CategorySwitchTest, ClassWithLiveriesEnablesItsBoxAgain) {
  // Only the enabled state changes here; the value stays true. C172 is put in no class set, which
  // is how the fixture expresses Light.
  LIGHT_AIRCRAFT.setEnabled(false);
  ASSERT_FALSE(state(LIGHT_AIRCRAFT).enabled);
  buildCatalogue({test::makeLivery("PVT", "", "C172", "Private C172")});
  lf_logCategorySummary(SizeClass::Light);
  EXPECT_TRUE(state(LIGHT_AIRCRAFT).enabled);
  EXPECT_TRUE(LIGHT_AIRCRAFT.value());
}

}  // namespace
}  // namespace qor
