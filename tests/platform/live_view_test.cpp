// The live X11 view on a private virtual display: what it shows, the input it reports, the work area.
#include <chrono>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "platform/gdi_api.h"
#include "platform/window_surface.h"
#include "x11_support.h"

#include <X11/Xatom.h>

namespace {

using platform::InputEvent;
using platform::LiveView;
using platform::WindowSurface;

constexpr auto kWait = std::chrono::seconds(5);

// The live view on the suite's virtual display.
class LiveViewX11Test : public qor::test::XvfbTest {
 protected:
  static InputEvent waitForInput(LiveView& view) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      InputEvent event = view.poll();
      if (event.kind != InputEvent::Kind::None) return event;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return InputEvent{};
  }
};

TEST_F(LiveViewX11Test, ShowsTheSurfaceInItsWindow) {
  WindowSurface surface(880, 516);
  HDC dc = surface.beginPaint();
  HBRUSH lime = CreateSolidBrush(RGB(50, 205, 50));
  const RECT band{0, 448, 880, 476};
  FillRect(dc, &band, lime);
  surface.endPaint(dc);
  DeleteObject(lime);

  auto view = LiveView::open(880, 516, L"Tarvelon");
  ASSERT_NE(view, nullptr);
  const Window window = view->nativeId();
  view->present(surface);
  // The view draws asynchronously; read back until it shows.
  std::uint32_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    view->poll();
    XSync(x_, False);
    XImage* image = XGetImage(x_, window, 0, 0, 880, 516, AllPlanes, ZPixmap);
    if (image) {
      seen = static_cast<std::uint32_t>(XGetPixel(image, 100, 460)) & 0xFFFFFF;
      const auto top = static_cast<std::uint32_t>(XGetPixel(image, 100, 100)) & 0xFFFFFF;
      XDestroyImage(image);
      if (seen == 0x32CD32u && top == 0xFFFFFFu) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, 0x32CD32u);

  char* name = nullptr;
  ASSERT_TRUE(XFetchName(x_, window, &name));
  EXPECT_STREQ(name, "Tarvelon");
  XFree(name);

  view->move(300, 40);
  XSync(x_, False);
  int x = 0, y = 0;
  Window child;
  const auto moveDeadline = std::chrono::steady_clock::now() + kWait;
  do {
    XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
  } while ((x != 300 || y != 40) && std::chrono::steady_clock::now() < moveDeadline);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 40);
}

TEST_F(LiveViewX11Test, ReportsClicksKeysAndClose) {
  auto view = LiveView::open(880, 516, L"Tarvelon");
  ASSERT_NE(view, nullptr);
  const Window window = view->nativeId();

  sendClick(window, 11, 155);
  sendClick(window, 11, 155, Button3);  // only the main button clicks
  InputEvent click = waitForInput(*view);
  EXPECT_EQ(click.kind, InputEvent::Kind::Click);
  EXPECT_EQ(click.x, 11);
  EXPECT_EQ(click.y, 155);

  struct KeyRow {
    const char* name;
    KeySym keysym;
    std::uint32_t keyCode;
    const wchar_t* text;
  };
  const KeyRow keys[] = {
      {"letter", XK_b, 0, L"b"},          {"digit", XK_7, 0, L"7"},
      {"return", XK_Return, 0x0D, L""},   {"backspace", XK_BackSpace, 0x08, L""},
  };
  for (const KeyRow& row : keys) {
    sendKey(window, row.keysym);
    InputEvent key = waitForInput(*view);
    EXPECT_EQ(key.kind, InputEvent::Kind::Key) << row.name;
    EXPECT_EQ(key.keyCode, row.keyCode) << row.name;
    EXPECT_EQ(key.text, row.text) << row.name;
  }

  sendClose(window);
  EXPECT_EQ(waitForInput(*view).kind, InputEvent::Kind::Close);
  EXPECT_EQ(view->poll().kind, InputEvent::Kind::None);
}

TEST_F(LiveViewX11Test, WorkAreaComesFromTheScreenOrTheWindowManager) {
  const Window root = DefaultRootWindow(x_);
  const Atom workArea = XInternAtom(x_, "_NET_WORKAREA", False);
  XDeleteProperty(x_, root, workArea);
  XSync(x_, False);
  auto areas = LiveView::workAreas();
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].right, 1280);
  EXPECT_EQ(areas[0].bottom, 800);

  const long values[] = {0, 30, 1280, 740};
  XChangeProperty(x_, root, workArea, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values), 4);
  XSync(x_, False);
  areas = LiveView::workAreas();
  XDeleteProperty(x_, root, workArea);
  XSync(x_, False);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].left, 0);
  EXPECT_EQ(areas[0].top, 30);
  EXPECT_EQ(areas[0].right, 1280);
  EXPECT_EQ(areas[0].bottom, 770);
}

}  // namespace
