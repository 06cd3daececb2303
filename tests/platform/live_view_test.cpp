// The live X11 view on a private virtual display: what it shows, the input it reports, the work area.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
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
using Kind = InputEvent::Kind;

// The live view on the suite's virtual display.
class LiveViewX11Test : public qor::test::XvfbTest {
 protected:
  // The next event of one of the kinds, skipping others (the window manager's news, say); None at the limit.
  static InputEvent waitFor(LiveView& view, std::initializer_list<Kind> kinds) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      InputEvent event = view.poll();
      if (std::find(kinds.begin(), kinds.end(), event.kind) != kinds.end()) return event;
      if (event.kind == Kind::None) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return InputEvent{};
  }

  // Pumps the view and this connection until the condition holds or time runs out.
  bool waitUntil(LiveView& view, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      view.poll();
      XSync(x_, False);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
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

TEST_F(LiveViewX11Test, ReportsClicksWheelKeysAndClose) {
  auto view = LiveView::open(880, 477, L"Tarvelon");
  ASSERT_NE(view, nullptr);
  const Window window = view->nativeId();

  struct ButtonRow {
    const char* name;
    unsigned int button;
    Kind kind;
    int wheel;
  };
  const ButtonRow buttons[] = {{"main", Button1, Kind::Click, 0}, {"wheelAway", Button4, Kind::Wheel, 1},
                               {"wheelTowards", Button5, Kind::Wheel, -1}};
  sendClick(window, 11, 155, Button3);  // the other buttons do nothing
  for (const ButtonRow& row : buttons) {
    sendClick(window, 11, 155, row.button);
    const InputEvent event = waitFor(*view, {Kind::Click, Kind::Wheel});
    EXPECT_EQ(event.kind, row.kind) << row.name;
    EXPECT_EQ(event.wheel, row.wheel) << row.name;
    EXPECT_EQ(event.x, 11) << row.name;
    EXPECT_EQ(event.y, 155) << row.name;
  }

  struct KeyRow {
    const char* name;
    KeySym keysym;
    std::uint32_t keyCode;
    const wchar_t* text;
  };
  // Keys the server's keyboard lacks are put on spare keycodes, as another layout would have them.
  const KeyRow keys[] = {
      {"letter", XK_b, 0, L"b"},           {"digit", XK_7, 0, L"7"},
      {"return", XK_Return, 0x0D, L""},    {"backspace", XK_BackSpace, 0x08, L""},
      {"delete", XK_Delete, 0x2E, L""},    {"left", XK_Left, 0x25, L""},
      {"pageUp", XK_Prior, 0x21, L""},     {"pageDown", XK_Next, 0x22, L""},
      {"latin1", XK_eacute, 0, L"\u00E9"}, {"latin2", XK_lstroke, 0, L"\u0142"},
      {"unicodeKeysym", 0x10020AC, 0, L"\u20AC"},
  };
  for (const KeyRow& row : keys) {
    KeyCode code = static_cast<KeyCode>(XKeysymToKeycode(x_, row.keysym));
    if (code == 0) code = mapSpareKey(row.keysym);
    ASSERT_NE(code, 0) << row.name;
    sendKeycode(window, code);
    const InputEvent key = waitFor(*view, {Kind::Key});
    EXPECT_EQ(key.kind, Kind::Key) << row.name;
    EXPECT_EQ(key.keyCode, row.keyCode) << row.name;
    EXPECT_EQ(key.text, row.text) << row.name;
  }

  sendClose(window);
  EXPECT_EQ(waitFor(*view, {Kind::Close}).kind, Kind::Close);
}

TEST_F(LiveViewX11Test, CtrlVPastesTheClipboardText) {
  auto view = LiveView::open(880, 477, L"Tarvelon");
  ASSERT_NE(view, nullptr);
  ownClipboard("KJFK\nlast line \xC3\xA9\xE2\x82\xAC");
  sendKey(view->nativeId(), XK_v, ControlMask);
  InputEvent paste;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (paste.kind == Kind::None && std::chrono::steady_clock::now() < deadline) {
    serveClipboard();
    paste = view->poll();
    if (paste.kind != Kind::Paste) paste = InputEvent{};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(paste.kind, Kind::Paste);
  EXPECT_EQ(paste.text, L"KJFK\nlast line \u00E9\u20AC");
}

TEST_F(LiveViewX11Test, ReportsWhatTheWindowManagerDoes) {
  auto view = LiveView::open(880, 477, L"Tarvelon");
  ASSERT_NE(view, nullptr);
  const Window window = view->nativeId();
  ASSERT_EQ(waitFor(*view, {Kind::Restored}).kind, Kind::Restored) << "mapped";
  XSetInputFocus(x_, window, RevertToParent, CurrentTime);
  XSync(x_, False);

  struct WmRow {
    const char* name;
    std::function<void()> act;
    Kind kind;
    int x, y;
  };
  const WmRow rows[] = {
      {"MovedWithoutFrame", [&] { XMoveWindow(x_, window, 300, 40); }, Kind::Moved, 300, 40},
      // A manager that framed the window reports the client's place on the screen; Windows names the frame's.
      {"MovedInAFrame",
       [&] {
         const long extents[] = {4, 4, 24, 4};
         XChangeProperty(x_, window, XInternAtom(x_, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                         PropModeReplace, reinterpret_cast<const unsigned char*>(extents), 4);
         XEvent configure{};
         configure.xconfigure.type = ConfigureNotify;
         configure.xconfigure.event = window;
         configure.xconfigure.window = window;
         configure.xconfigure.x = 504;
         configure.xconfigure.y = 124;
         configure.xconfigure.width = 880;
         configure.xconfigure.height = 477;
         XSendEvent(x_, window, False, StructureNotifyMask, &configure);
       },
       Kind::Moved, 500, 100},
      {"FocusGoesElsewhere", [&] { XSetInputFocus(x_, PointerRoot, RevertToPointerRoot, CurrentTime); },
       Kind::Deactivated, 0, 0},
      {"Minimised", [&] { XUnmapWindow(x_, window); }, Kind::Minimized, 0, 0},
      {"Restored", [&] { XMapWindow(x_, window); }, Kind::Restored, 0, 0},
  };
  for (const WmRow& row : rows) {
    SCOPED_TRACE(row.name);
    row.act();
    XSync(x_, False);
    const InputEvent event = waitFor(*view, {row.kind});
    EXPECT_EQ(event.kind, row.kind);
    EXPECT_EQ(event.x, row.x);
    EXPECT_EQ(event.y, row.y);
  }
}

TEST_F(LiveViewX11Test, TopmostAsksTheWindowManagerForAbove) {
  auto view = LiveView::open(880, 477, L"Tarvelon");
  ASSERT_NE(view, nullptr);
  const Window window = view->nativeId();
  watchRootRequests();
  for (const bool topmost : {true, false}) {
    SCOPED_TRACE(topmost);
    view->setTopmost(topmost);
    std::optional<XClientMessageEvent> request;
    EXPECT_TRUE(waitUntil(*view, [&] { return (request = takeStateRequest()).has_value(); }));
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->window, window);
    EXPECT_EQ(request->data.l[0], topmost ? 1 : 0);
    EXPECT_EQ(static_cast<Atom>(request->data.l[1]), XInternAtom(x_, "_NET_WM_STATE_ABOVE", False));
    EXPECT_EQ(hasState(window, "_NET_WM_STATE_ABOVE"), topmost);
  }
}

TEST_F(LiveViewX11Test, OpenListsShowInAPopupBeyondTheWindow) {
  // Like the "Max fit" list near the client's bottom: its 17 rows end 183 rows below the client.
  WindowSurface surface(880, 477);
  platform::ControlVisual list;
  list.kind = platform::ControlVisual::Kind::ComboBox;
  list.rect = RECT{566, 366, 626, 666};
  for (int i = 0; i < 20; ++i) list.items.push_back(std::to_wstring(i));
  list.dropped = true;
  list.scrollBar = true;
  HDC dc = surface.beginPaint();
  surface.endPaint(dc);
  surface.drawControls({list});

  auto view = LiveView::open(880, 477, L"Tarvelon");
  ASSERT_NE(view, nullptr);
  const Window window = view->nativeId();
  view->move(100, 50);
  ASSERT_EQ(waitFor(*view, {Kind::Moved}).kind, Kind::Moved);
  view->present(surface);
  Window popup = 0;
  ASSERT_TRUE(waitUntil(*view, [&] { return (popup = findPopup()) != 0; }));
  const XRectangle main = screenRect(window);
  const XRectangle shown = screenRect(popup);
  EXPECT_EQ(shown.x, main.x + 566);
  EXPECT_EQ(shown.y, main.y + 386);
  EXPECT_EQ(shown.width, 60);
  EXPECT_EQ(shown.height, 274);
  EXPECT_GT(shown.y + shown.height, main.y + main.height) << "reaches below the window";
  EXPECT_TRUE(waitUntil(*view, [&] { return pixelOf(popup, 0, 0) == 0x646464u; })) << "its frame";
  EXPECT_EQ(pixelOf(popup, 50, 30), 0xC0C0C0u) << "the scroll bar's thumb";

  // Input on the pop-up comes in client coordinates.
  sendClick(popup, 5, 200);
  InputEvent click = waitFor(*view, {Kind::Click});
  EXPECT_EQ(click.x, 571);
  EXPECT_EQ(click.y, 586);
  sendWheel(popup, 5, 10, true);
  EXPECT_EQ(waitFor(*view, {Kind::Wheel}).wheel, -1);
  sendDrag(popup, 50, 40);
  const InputEvent drag = waitFor(*view, {Kind::Drag});
  EXPECT_EQ(drag.x, 616);
  EXPECT_EQ(drag.y, 426);

  list.dropped = false;
  surface.drawControls({list});
  view->present(surface);
  EXPECT_TRUE(waitUntil(*view, [&] { return findPopup() == 0; }));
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
