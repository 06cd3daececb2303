// The window's pixels as the screen shows them after a paint, read back through the test driver.
#include <gtest/gtest.h>

#include "paint_fixture.h"

namespace qor::test {
namespace {

TEST_F(PaintTest, ShownWindowHasTheBandColoursAndWhiteLines) {
  setBusyState();
  g_mainWindow.trafficIndicator = ReaderIndicator::Silent;
  openWindow();
  paint();
  for (const WindowSample& s : kBusyWindowSamples)
    EXPECT_EQ(hexRgb(platform::pixel(s.x, s.y)), hexRgb(s.rgb)) << s.name;
}

// A repaint after an error reaches the screen: the status line turns from green to red.
TEST_F(PaintTest, ShownStatusLineFollowsTheError) {
  openWindow();
  paint();
  EXPECT_EQ(hexRgb(platform::pixel(870, 470)), hexRgb(0x32CD32));
  gf_setError("The simulator stopped answering");
  paint();
  EXPECT_EQ(hexRgb(platform::pixel(870, 470)), hexRgb(0xFF0000));
}

}  // namespace
}  // namespace qor::test
