// A window for winshot's tests: red in its left half, blue in its right, optionally inside an untitled frame;
// prints "ready" once mapped and stays until killed; killed before that, it says which step it was in.
// usage: winshot_probe TITLE WIDTH HEIGHT X Y [--framed] [--utf8-name]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Offset of the titled window inside its frame, as a window manager's decoration would put it.
constexpr int kFrameLeft = 10;
constexpr int kFrameTop = 20;

// Every step waits on the X server: a test that gives up on "ready" learns from this which wait it was.
constexpr std::string_view kSteps[] = {"connecting to the X display", "drawing and mapping the window"};
volatile std::sig_atomic_t g_step = 0;

void lf_onTerm(int) {
  constexpr std::string_view kPrefix = "winshot_probe: ended while ";
  const std::string_view step = kSteps[g_step];
  (void)!write(STDERR_FILENO, kPrefix.data(), kPrefix.size());
  (void)!write(STDERR_FILENO, step.data(), step.size());
  (void)!write(STDERR_FILENO, "\n", 1);
  _exit(3);
}

unsigned long lf_colour(Display* display, unsigned short red, unsigned short blue) {
  XColor colour{};
  colour.red = red;
  colour.blue = blue;
  XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour);
  return colour.pixel;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: winshot_probe TITLE WIDTH HEIGHT X Y [--framed] [--utf8-name]\n");
    return 2;
  }
  const char* title = argv[1];
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  const int x = std::atoi(argv[4]);
  const int y = std::atoi(argv[5]);
  bool framed = false;
  bool utf8Name = false;
  for (int i = 6; i < argc; ++i) {
    framed |= std::string_view(argv[i]) == "--framed";
    utf8Name |= std::string_view(argv[i]) == "--utf8-name";
  }
  std::signal(SIGTERM, lf_onTerm);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "winshot_probe: no display\n");
    return 2;
  }
  g_step = 1;
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);

  // The colours as the window's background, so the server paints them the moment it is mapped.
  const Pixmap halves = XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                      static_cast<unsigned>(DefaultDepth(display, screen)));
  const GC gc = XCreateGC(display, halves, 0, nullptr);
  XSetForeground(display, gc, lf_colour(display, 0xFFFF, 0));
  XFillRectangle(display, halves, gc, 0, 0, static_cast<unsigned>(width / 2), static_cast<unsigned>(height));
  XSetForeground(display, gc, lf_colour(display, 0, 0xFFFF));
  XFillRectangle(display, halves, gc, width / 2, 0, static_cast<unsigned>(width - width / 2),
                 static_cast<unsigned>(height));

  Window parent = root;
  if (framed) {
    parent = XCreateSimpleWindow(display, root, x, y, static_cast<unsigned>(width + 2 * kFrameLeft),
                                 static_cast<unsigned>(height + kFrameTop + kFrameLeft), 0, 0,
                                 WhitePixel(display, screen));
  }
  const Window window = XCreateSimpleWindow(display, parent, framed ? kFrameLeft : x, framed ? kFrameTop : y,
                                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
  XSetWindowBackgroundPixmap(display, window, halves);
  if (utf8Name) {
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::string_view(title).size()));
  } else {
    XStoreName(display, window, title);
  }
  XMapWindow(display, window);
  if (framed) XMapWindow(display, parent);
  XSync(display, False);
  std::signal(SIGTERM, SIG_DFL);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
