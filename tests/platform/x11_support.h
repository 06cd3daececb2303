// A private virtual X display for the live-view tests, and input sent to a window as the server delivers it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/env_guard.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef None  // Xlib's macro would shadow the platform's own None enumerators

namespace qor::test {

inline bool onPath(const char* program) {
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

// One Xvfb for the suite, which picks a free display number itself; each test runs with DISPLAY pointing
// at it and its own client connection x_. Every test skips where there is no Xvfb.
class XvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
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

  // Suites deriving from this share the statics: the next suite starts from nothing.
  static void TearDownTestSuite() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    server_ = -1;
    display_.clear();
  }

  // A derived SetUp calls this first and returns when IsSkipped() or HasFatalFailure().
  void SetUp() override {
    if (display_.empty()) GTEST_SKIP() << "no Xvfb";
    env_.set("DISPLAY", display_);
    x_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(x_, nullptr);
  }

  void TearDown() override {
    if (x_ != nullptr) XCloseDisplay(x_);
    x_ = nullptr;
  }

  void sendClick(Window window, int x, int y, unsigned int button = Button1) {
    XEvent press{};
    press.xbutton.type = ButtonPress;
    press.xbutton.window = window;
    press.xbutton.button = button;
    press.xbutton.x = x;
    press.xbutton.y = y;
    press.xbutton.same_screen = True;
    XSendEvent(x_, window, True, ButtonPressMask, &press);
    XFlush(x_);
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

  // What the window manager sends when the close button is pressed.
  void sendClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    XSendEvent(x_, window, False, NoEventMask, &event);
    XFlush(x_);
  }

  static inline pid_t server_ = -1;
  static inline std::string display_;
  Display* x_ = nullptr;

 private:
  EnvGuard env_;
};

}  // namespace qor::test
