// The main window's creation and placement: the saved position, the monitors' work areas, an unreadable
// parameters.xml, and the window image written for tests.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <cairo.h>
#include <gtest/gtest.h>

#include "paint_fixture.h"
#include "support/env_guard.h"

namespace qor::test {
namespace {

// Two monitors side by side; the right one is higher, and lower than the window.
const RECT kLeftArea{0, 0, 1920, 1040};
const RECT kRightArea{1920, -200, 3200, 300};

struct PlacementRow {
  const char* name;
  std::optional<std::string> savedX;  // nullopt: no element
  std::optional<std::string> savedY;
  int x;  // where the window opens
  int y;
  std::optional<std::string> fileX;  // what parameters.xml then holds
  std::optional<std::string> fileY;
};

class PlacementTest : public PaintTest, public ::testing::WithParamInterface<PlacementRow> {};

TEST_P(PlacementTest, OpensInsideTheNearestWorkArea) {
  const PlacementRow& row = GetParam();
  platform::setWorkAreas({kLeftArea, kRightArea});
  std::vector<FileParam> params;
  if (row.savedX) params.push_back({"MAIN_WINDOW_X", row.savedX});
  if (row.savedY) params.push_back({"MAIN_WINDOW_Y", row.savedY});
  writeParams(params);

  openWindow();
  const platform::WindowState state = platform::windowState();
  EXPECT_EQ(state.rect.left, row.x);
  EXPECT_EQ(state.rect.top, row.y);
  EXPECT_EQ(state.rect.right - state.rect.left, 880);
  EXPECT_EQ(state.rect.bottom - state.rect.top, 516);
  EXPECT_TRUE(state.visible);
  EXPECT_EQ(g_mainWindow.mainWindowX.value(), row.x);
  EXPECT_EQ(g_mainWindow.mainWindowY.value(), row.y);
  EXPECT_EQ(fileValue("MAIN_WINDOW_X"), row.fileX);
  EXPECT_EQ(fileValue("MAIN_WINDOW_Y"), row.fileY);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlacementTest,
    ::testing::Values(
        PlacementRow{"InsideKeptAsSaved", "700", "300", 700, 300, "700", "300"},
        PlacementRow{"XAtItsMaximumBecomesTheDefaultAndIsSaved", "30000", "300", 400, 300, "400", "300"},
        // The default top edge 20 then lies within 48 pixels of the area's top.
        PlacementRow{"YAtItsMinimumBecomesTheDefaultThenFitted", "700", "-30000", 700, 48, "700", "48"},
        PlacementRow{"BeyondTheLimitIsClampedThenReplaced", "99999", "300", 400, 300, "400", "300"},
        PlacementRow{"LeftOfEveryMonitor", "-5000", "300", 48, 300, "48", "300"},
        PlacementRow{"RightOfEveryMonitorNearerTheRightOne", "9000", "100", 3152, 100, "3152", "100"},
        PlacementRow{"AboveEveryMonitorOverTheRightOne", "2500", "-3000", 2500, -152, "2500", "-152"},
        PlacementRow{"BelowEveryMonitorUnderTheLeftOne", "100", "5000", 100, 992, "100", "992"},
        PlacementRow{"MissingElementsGiveTheDefaultsThenFitted", std::nullopt, std::nullopt, 400, 48, "400", "48"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaintTest, NoParametersFileOpensAtTheDefaultWithoutTheEdgeRule) {
  // (400, 20) lies outside this work area: only a saved position is fitted.
  platform::setWorkAreas({RECT{1000, 500, 2000, 1500}});
  openWindow();
  const platform::WindowState state = platform::windowState();
  EXPECT_EQ(state.rect.left, 400);
  EXPECT_EQ(state.rect.top, 20);
  EXPECT_FALSE(std::filesystem::exists(paramsPath()));
}

TEST_F(PaintTest, UnreadableParametersFileIsKeptAsGenerationAndRemoved) {
  writeFile(paramsPath(), "<root><parameters><parameter name=\"MAIN_WINDOW_X\" value=\"900\"");
  g_mainWindow.mainWindowX.setValue(1234);  // left over from an earlier read
  openWindow();
  const platform::WindowState state = platform::windowState();
  EXPECT_EQ(state.rect.left, 1234);  // the file told nothing; the window is not fitted
  EXPECT_FALSE(std::filesystem::exists(paramsPath()));
  const auto kept = paramsPath().parent_path() / "parameters0.xml";
  ASSERT_TRUE(std::filesystem::exists(kept));
  EXPECT_EQ(readFile(kept), "<root><parameters><parameter name=\"MAIN_WINDOW_X\" value=\"900\"");
  EXPECT_NE(logText().find("==> " + paramsPath().string() + " failed to load ("), std::string::npos) << logText();
  EXPECT_NE(logText().find("). Saved as 0.xml and removed."), std::string::npos);
}

TEST_F(PaintTest, FittingAnExistingWindowKeepsItsSize) {
  platform::setWorkAreas({kLeftArea, kRightArea});
  openWindow();
  struct Row {
    const char* name;
    int x, y;
    int left, top;
  };
  const Row rows[] = {
      // The window is taller than the right area: its top edge is aligned.
      {"TallerThanTheArea", 2000, 100, 2000, -200},
      {"DraggedOffTheRight", 3190, -200, 3152, -200},
      {"DraggedOffTheLeft", -900, 100, 48 - 880, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_mainWindow.mainWindowX.setValue(row.x);
    g_mainWindow.mainWindowY.setValue(row.y);
    lf_fitOnMonitor(400, 20);
    const RECT rect = platform::windowState().rect;
    EXPECT_EQ(rect.left, row.left);
    EXPECT_EQ(rect.top, row.top);
    EXPECT_EQ(rect.right - rect.left, 880);
    EXPECT_EQ(fileValue("MAIN_WINDOW_X"), std::to_string(row.left));
  }
}

TEST_F(PaintTest, DisplayTextWriteRepaintsItsBand) {
  g_mainWindow.simConnected = true;
  openWindow();
  ASSERT_TRUE(platform::pumpUntilIdle());
  gf_setDisplayText(&MainWindow::userTitle, "Cessna", &g_statusBandRect);
  ASSERT_TRUE(platform::pumpUntilIdle());
  const auto title = textsAt(platform::displayList(), 5, 63);
  ASSERT_EQ(title.size(), 1U);
  EXPECT_EQ(title[0].text, L"Cessna");
}

constexpr std::uint32_t kLime = 0x32CD32;
constexpr std::uint32_t kRed = 0xFF0000;

// The colour of one pixel of the image file, 0x00RRGGBB; nullopt while it cannot be read.
std::optional<std::uint32_t> pngPixel(const std::filesystem::path& png, int x, int y) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  std::optional<std::uint32_t> colour;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(image);
    const unsigned char* row = cairo_image_surface_get_data(image) +
                               static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(image);
    colour = reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
  }
  cairo_surface_destroy(image);
  return colour;
}

// Runs the calling thread's message loop, as the program's UI thread does, until done() holds after a message;
// gives up after `limit`.
bool runMessageLoopUntil(HWND window, const std::function<bool()>& done, std::chrono::seconds limit) {
  constexpr UINT kGiveUp = WM_APP + 77;
  std::jthread watchdog([window, limit](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, limit, [] { return false; });
    if (!stop.stop_requested()) PostMessageW(window, kGiveUp, 0, 0);
  });
  MSG msg{};
  while (!done() && GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != kGiveUp) DispatchMessageW(&msg);
  return done();
}

TEST_F(PaintTest, WindowImageWrittenAtMostOnceASecondAndOnRequest) {
  const auto png = dir() / "window.png";
  EnvGuard env("TARVELON_WINDOW_PNG", png.string().c_str());
  openWindow();
  paint();
  // The first paint of the process may come within a second of another test's write.
  gf_writeWindowPngNow();
  ASSERT_TRUE(std::filesystem::exists(png));
  std::filesystem::remove(png);
  paint();
  EXPECT_FALSE(std::filesystem::exists(png)) << "written again within the second";
  gf_writeWindowPngNow();
  EXPECT_TRUE(std::filesystem::exists(png));
  EXPECT_FALSE(std::filesystem::exists(dir() / "window.png.tmp"));
}

// A paint within the second after a write may be the last one for a long time: the file still catches up.
TEST_F(PaintTest, WindowImageCatchesUpWithAPaintSkippedWithinTheSecond) {
  const auto png = dir() / "window.png";
  EnvGuard env("TARVELON_WINDOW_PNG", png.string().c_str());
  openWindow();
  paint();
  gf_writeWindowPngNow();
  ASSERT_EQ(pngPixel(png, 870, 470), kLime);

  gf_setError("The simulator stopped answering");
  paint();
  const HWND window = g_mainWindow.hWnd.load();
  EXPECT_TRUE(runMessageLoopUntil(window, [&png] { return pngPixel(png, 870, 470) == kRed; }, std::chrono::seconds(20)))
      << "window.png still shows the green status line";
}

}  // namespace
}  // namespace qor::test
