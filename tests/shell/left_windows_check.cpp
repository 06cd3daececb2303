// A window or message box that outlives its test lies above the next tests' windows: the test that left it fails,
// naming it, rather than every test after it.
#include <string>

#include <gtest/gtest.h>

#include "foundation/textfile.h"
#include "platform/test_driver.h"
#include "platform/user_api.h"

namespace qor {
namespace {

class LeftWindowsCheck : public ::testing::EmptyTestEventListener {
  // End events reach the listeners last added first: the failure is printed with the test's verdict.
  // The window goes once named, so that the next test starts clean (a window of another thread stays).
  void OnTestEnd(const ::testing::TestInfo& /*test*/) override {
    for (const platform::TopLevelWindow& window : platform::topLevelWindows()) {
      ADD_FAILURE() << "the test left a top-level window: class \"" << wide_to_utf8(window.className)
                    << "\", text \"" << wide_to_utf8(window.text) << "\"";
      DestroyWindow(window.handle);
    }
  }
};

[[maybe_unused]] const bool g_leftWindowsChecked = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new LeftWindowsCheck);
  return true;
}();

}  // namespace
}  // namespace qor
