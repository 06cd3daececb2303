// The window layer with its live view on a private virtual display: clicks, keys and the close button
// reach the controls and the window procedure as the driver's input does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_driver.h"
#include "platform/user_api.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef None

namespace {

constexpr int kCheckId = 201;
constexpr int kEditId = 202;
constexpr int kComboId = 203;
constexpr auto kWait = std::chrono::seconds(5);

std::vector<WPARAM> g_commands;
std::vector<UINT> g_closes;
std::vector<UINT> g_editKeys;
WNDPROC g_editProc = nullptr;

LRESULT CALLBACK x11WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      g_commands.push_back(wParam);
      return 0;
    case WM_CLOSE:
      g_closes.push_back(message);
      return 0;  // the program keeps its window
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK x11EditSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN) g_editKeys.push_back(static_cast<UINT>(wParam));
  return CallWindowProcW(g_editProc, window, message, wParam, lParam);
}

bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  const std::string dirs(path);
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

class WindowLayerX11Test : public ::testing::Test {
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
    if (!number.empty()) display_ = ":" + number;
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
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &x11WindowProc;
      wc.lpszClassName = L"WindowLayerX11Test";
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    g_commands.clear();
    g_closes.clear();
    g_editKeys.clear();
    main_ = CreateWindowExW(0, L"WindowLayerX11Test", L"Tarvelon", WS_CAPTION | WS_SYSMENU, 0, 0, 880, 516,
                            nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    child(L"button", BS_CHECKBOX, kCheckId, 5, 151, 12, 12);
    HWND edit = child(L"Edit", WS_BORDER, kEditId, 107, 259, 100, 16);
    child(L"ComboBox", CBS_DROPDOWNLIST, kComboId, 323, 142, 175, 100);
    for (const wchar_t* text : {L"MSFS 2020", L"MSFS 2024"})
      SendMessageW(GetDlgItem(main_, kComboId), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    g_editProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&x11EditSubclass)));
    ShowWindow(main_, SW_SHOW);
    UpdateWindow(main_);
    view_ = platform::liveViewId();
    ASSERT_NE(view_, 0u);
  }

  void TearDown() override {
    if (main_ != nullptr && IsWindow(main_)) DestroyWindow(main_);
    platform::pumpUntilIdle();
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  HWND child(const wchar_t* cls, DWORD style, int id, int x, int y, int width, int height) {
    return CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, y, width, height, main_,
                           reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
  }

  void clickAt(int x, int y) {
    XEvent press{};
    press.xbutton.type = ButtonPress;
    press.xbutton.window = view_;
    press.xbutton.button = Button1;
    press.xbutton.x = x;
    press.xbutton.y = y;
    press.xbutton.same_screen = True;
    XSendEvent(x_, view_, True, ButtonPressMask, &press);
    XFlush(x_);
  }

  void key(KeySym keysym) {
    XEvent event{};
    event.xkey.type = KeyPress;
    event.xkey.display = x_;
    event.xkey.window = view_;
    event.xkey.root = DefaultRootWindow(x_);
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(x_, keysym);
    XSendEvent(x_, view_, True, KeyPressMask, &event);
    XFlush(x_);
  }

  // The view's events arrive asynchronously: pump until the condition holds or time runs out.
  static bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      platform::pumpUntilIdle(std::chrono::milliseconds(200));
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  static inline pid_t server_ = -1;
  static inline std::string display_;
  static inline std::optional<std::string> savedDisplay_;
  Display* x_ = nullptr;
  unsigned long view_ = 0;
  HWND main_ = nullptr;
};

TEST_F(WindowLayerX11Test, ClicksOnTheViewReachTheControls) {
  clickAt(11, 157);
  ASSERT_TRUE(pumpUntil([] { return !g_commands.empty(); }));
  EXPECT_EQ(g_commands[0], MAKEWPARAM(kCheckId, BN_CLICKED));

  clickAt(400, 150);
  ASSERT_TRUE(pumpUntil([] { return platform::controlState(kComboId).dropped; }));
  clickAt(400, 142 + platform::kComboFieldHeight + platform::kComboItemHeight + 4);
  ASSERT_TRUE(pumpUntil([] { return g_commands.size() == 2; }));
  EXPECT_EQ(g_commands[1], MAKEWPARAM(kComboId, CBN_SELCHANGE));
  EXPECT_EQ(platform::controlState(kComboId).text, L"MSFS 2024");
}

TEST_F(WindowLayerX11Test, KeysGoToTheFocusedFieldAndEnterToItsSubclass) {
  clickAt(150, 265);
  ASSERT_TRUE(pumpUntil([] { return platform::controlState(kEditId).focused; }));
  key(XK_k);
  key(XK_j);
  key(XK_BackSpace);
  key(XK_Return);
  ASSERT_TRUE(pumpUntil([] { return g_editKeys.size() >= 2; }));
  EXPECT_EQ(platform::controlState(kEditId).text, L"k");
  EXPECT_EQ(g_editKeys, (std::vector<UINT>{VK_BACK, VK_RETURN}));
}

TEST_F(WindowLayerX11Test, TheCloseButtonSendsWmClose) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = view_;
  event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
  XSendEvent(x_, view_, False, NoEventMask, &event);
  XFlush(x_);
  ASSERT_TRUE(pumpUntil([] { return !g_closes.empty(); }));
  EXPECT_TRUE(IsWindow(main_));
}

}  // namespace
