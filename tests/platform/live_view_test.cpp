// The live X11 view on a private virtual display: what it shows, the input it reports, the work area.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/gdi_api.h"
#include "platform/window_surface.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef None  // Xlib's macro would shadow InputEvent::Kind::None

namespace {

using platform::InputEvent;
using platform::LiveView;
using platform::WindowSurface;

constexpr auto kWait = std::chrono::seconds(5);

bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs(path);
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// One virtual X server for the suite; it picks a free display number itself.
class LiveViewX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* saved = std::getenv("DISPLAY");
    savedDisplay_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    if (!onPath("Xvfb")) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    server_ = fork();
    if (server_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDERR_FILENO);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd waitFor{fds[0], POLLIN, 0};
    while (poll(&waitFor, 1, 10000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
  }

  static void TearDownTestSuite() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    if (savedDisplay_) setenv("DISPLAY", savedDisplay_->c_str(), 1); else unsetenv("DISPLAY");
  }

  void SetUp() override {
    if (display_.empty()) GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", display_.c_str(), 1);
    x_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(x_, nullptr);
  }

  void TearDown() override {
    if (x_) XCloseDisplay(x_);
  }

  static InputEvent waitForInput(LiveView& view) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      InputEvent event = view.poll();
      if (event.kind != InputEvent::Kind::None) return event;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return InputEvent{};
  }

  void sendKey(Window window, KeySym keysym) {
    XEvent event{};
    event.xkey.type = KeyPress;
    event.xkey.display = x_;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(x_);
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(x_, keysym);
    XSendEvent(x_, window, True, KeyPressMask, &event);
    XFlush(x_);
  }

  static inline pid_t server_ = -1;
  static inline std::string display_;
  static inline std::optional<std::string> savedDisplay_;
  Display* x_ = nullptr;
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

  XEvent press{};
  press.xbutton.type = ButtonPress;
  press.xbutton.window = window;
  press.xbutton.button = Button1;
  press.xbutton.x = 11;
  press.xbutton.y = 155;
  press.xbutton.same_screen = True;
  XSendEvent(x_, window, True, ButtonPressMask, &press);
  press.xbutton.button = Button3;  // only the main button clicks
  XSendEvent(x_, window, True, ButtonPressMask, &press);
  XFlush(x_);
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

  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
  XSendEvent(x_, window, False, NoEventMask, &close);
  XFlush(x_);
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
