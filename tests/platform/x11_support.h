// A private virtual X display for the live-view tests, and input sent to a window as the server delivers it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/env_guard.h"

#include <X11/Xatom.h>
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
// The first top-level window of the display that wanted accepts, 0 when there is none.
template <typename Wanted>
Window findTopLevel(Display* x, Wanted wanted) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, children[i], &attributes) && wanted(children[i], attributes)) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

class XvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!onPath("Xvfb")) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    server_ = fork();
    if (server_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // no server outlives a test program that died
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDERR_FILENO);
      // Without -noreset the server resets whenever its last client leaves, refusing connections meanwhile.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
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
    // Xlib's own handler ends the process at the first protocol error, leaving the server and the other
    // tests behind: an error fails the test instead.
    XSetErrorHandler([](Display* display, XErrorEvent* error) {
      char text[256];
      XGetErrorText(display, error->error_code, text, sizeof text);
      ADD_FAILURE() << "X error: " << text << " (request " << static_cast<int>(error->request_code) << ")";
      return 0;
    });
  }

  // Suites deriving from this share the statics: the next suite starts from nothing.
  static void TearDownTestSuite() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      // A server that ignores the request is killed after 5 s: the next suite must not wait on it.
      for (int i = 0; i < 500 && waitpid(server_, nullptr, WNOHANG) == 0; ++i) usleep(10000);
      if (waitpid(server_, nullptr, WNOHANG) == 0) {
        ADD_FAILURE() << "Xvfb did not end within 5 s of SIGTERM";
        kill(server_, SIGKILL);
        waitpid(server_, nullptr, 0);
      }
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
    clipboardOwner_ = 0;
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

  void sendWheel(Window window, int x, int y, bool down) { sendClick(window, x, y, down ? Button5 : Button4); }

  // Pointer motion with the main button held, as while dragging.
  void sendDrag(Window window, int x, int y) {
    XEvent motion{};
    motion.xmotion.type = MotionNotify;
    motion.xmotion.window = window;
    motion.xmotion.x = x;
    motion.xmotion.y = y;
    motion.xmotion.state = Button1Mask;
    motion.xmotion.same_screen = True;
    XSendEvent(x_, window, True, Button1MotionMask, &motion);
    XFlush(x_);
  }

  void sendKey(Window window, KeySym keysym, unsigned int state = 0) {
    sendKeycode(window, static_cast<KeyCode>(XKeysymToKeycode(x_, keysym)), state);
  }

  void sendKeycode(Window window, KeyCode keycode, unsigned int state = 0) {
    XEvent event{};
    event.xkey.type = KeyPress;
    event.xkey.display = x_;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(x_);
    event.xkey.same_screen = True;
    event.xkey.keycode = keycode;
    event.xkey.state = state;
    XSendEvent(x_, window, True, KeyPressMask, &event);
    XFlush(x_);
  }

  // Puts a keysym the server's keyboard lacks (é, Ł, €) on a keycode nothing uses; 0 when none is free.
  KeyCode mapSpareKey(KeySym keysym) {
    int first = 0;
    int last = 0;
    XDisplayKeycodes(x_, &first, &last);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(x_, static_cast<KeyCode>(first), last - first + 1, &perCode);
    KeyCode spare = 0;
    for (int code = last; code >= first && spare == 0; --code) {
      const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - first) * perCode;
      if (std::all_of(syms, syms + perCode, [](KeySym k) { return k == NoSymbol; })) spare = static_cast<KeyCode>(code);
    }
    XFree(map);
    if (spare == 0) return 0;
    XChangeKeyboardMapping(x_, spare, 1, &keysym, 1);
    XSync(x_, False);
    return spare;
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

  // The viewable pop-up (override-redirect) window on the display, 0 when there is none.
  Window findPopup() {
    return findTopLevel(x_, [](Window, const XWindowAttributes& attributes) {
      return attributes.override_redirect && attributes.map_state == IsViewable;
    });
  }

  // Where a window lies on the screen, and its size.
  XRectangle screenRect(Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(x_, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
    return XRectangle{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(attributes.width),
                      static_cast<unsigned short>(attributes.height)};
  }

  unsigned long pixelOf(Window window, int x, int y) {
    XImage* image = XGetImage(x_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return ~0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }

  bool hasState(Window window, const char* state) {
    const Atom wanted = XInternAtom(x_, state, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(x_, window, XInternAtom(x_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      const auto* atoms = reinterpret_cast<const long*>(data);
      found = std::any_of(atoms, atoms + count, [&](long a) { return static_cast<Atom>(a) == wanted; });
      XFree(data);
    }
    return found;
  }

  // Listens as a window manager does for the requests clients send to the root window.
  void watchRootRequests() {
    XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
    XSync(x_, False);
  }

  // The next _NET_WM_STATE request seen on the root window, if one has come.
  std::optional<XClientMessageEvent> takeStateRequest() {
    const Atom wmState = XInternAtom(x_, "_NET_WM_STATE", False);
    XEvent event;
    while (XCheckTypedEvent(x_, ClientMessage, &event))
      if (event.xclient.message_type == wmState) return event.xclient;
    return std::nullopt;
  }

  // Owns the CLIPBOARD selection with a UTF-8 text and answers requests for it while serveClipboard runs.
  void ownClipboard(const std::string& utf8) {
    clipboardText_ = utf8;
    if (clipboardOwner_ == 0) clipboardOwner_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x_, XInternAtom(x_, "CLIPBOARD", False), clipboardOwner_, CurrentTime);
    XSync(x_, False);
  }

  void serveClipboard() {
    XEvent event;
    while (XCheckTypedEvent(x_, SelectionRequest, &event)) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.time = request.time;
      reply.xselection.property = 0;
      if (request.target == XInternAtom(x_, "UTF8_STRING", False)) {
        XChangeProperty(x_, request.requestor, request.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(clipboardText_.data()),
                        static_cast<int>(clipboardText_.size()));
        reply.xselection.property = request.property;
      }
      XSendEvent(x_, request.requestor, False, NoEventMask, &reply);
      XFlush(x_);
    }
  }

  static inline pid_t server_ = -1;
  static inline std::string display_;
  Display* x_ = nullptr;

 private:
  EnvGuard env_;
  Window clipboardOwner_ = 0;
  std::string clipboardText_;
};

}  // namespace qor::test
