// The live X11 window that shows a window surface and turns clicks and keys into input events.
#include "platform/window_surface.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <cairo-xlib.h>
#include <cairo.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "platform/gdi_internal.h"

// Xlib's None would shadow InputEvent::Kind::None.
namespace {
constexpr long kXNone = None;
}
#undef None

namespace platform {

namespace {

struct KeyMapping {
  KeySym keysym;
  std::uint32_t virtualKey;
};

// X keys that arrive as Win32 virtual keys rather than as typed text.
constexpr KeyMapping kKeyMap[] = {
    {XK_Return, 0x0D}, {XK_KP_Enter, 0x0D}, {XK_BackSpace, 0x08}, {XK_Tab, 0x09},  {XK_Escape, 0x1B},
    {XK_Delete, 0x2E}, {XK_Left, 0x25},     {XK_Up, 0x26},        {XK_Right, 0x27}, {XK_Down, 0x28},
    {XK_Home, 0x24},   {XK_End, 0x23},
};

// Xlib must be told before its first call that several threads may use it.
void lf_initThreads() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

Display* lf_openDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  lf_initThreads();
  return XOpenDisplay(nullptr);
}

class XLiveView final : public LiveView {
 public:
  XLiveView(Display* display, int width, int height, const std::wstring& title)
      : display_(display), width_(width), height_(height) {
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width_),
                                  static_cast<unsigned>(height_), 0, BlackPixel(display_, screen),
                                  WhitePixel(display_, screen));
    XSelectInput(display_, window_, ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask);
    // A fixed-size window, like the status window it shows.
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize | PMaxSize | PSize;
    hints->min_width = hints->max_width = hints->width = width_;
    hints->min_height = hints->max_height = hints->height = height_;
    XSetWMNormalHints(display_, window_, hints);
    XFree(hints);
    const std::string utf8 = gf_wideToUtf8Lenient(title);
    std::string latin1;
    for (wchar_t c : title) latin1 += (c >= 0x20 && c < 0x100) ? static_cast<char>(c) : '?';
    XStoreName(display_, window_, latin1.c_str());
    const Atom netWmName = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8String = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, netWmName, utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    wmDelete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display_, window_, &wmDelete_, 1);
    XMapWindow(display_, window_);
    target_ = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, screen), width_, height_);
    XFlush(display_);
  }

  ~XLiveView() override {
    cairo_surface_destroy(target_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  void present(const WindowSurface& surface) override {
    last_ = surface.pixels();
    lastWidth_ = surface.width();
    lastHeight_ = surface.height();
    show();
  }

  void move(int x, int y) override {
    XMoveWindow(display_, window_, x, y);
    XFlush(display_);
  }

  InputEvent poll() override {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      switch (event.type) {
        case Expose:
          if (event.xexpose.count == 0) show();
          break;
        case ButtonPress:
          if (event.xbutton.button == Button1) {
            InputEvent click;
            click.kind = InputEvent::Kind::Click;
            click.x = event.xbutton.x;
            click.y = event.xbutton.y;
            return click;
          }
          break;
        case KeyPress: {
          InputEvent key = keyEvent(event.xkey);
          if (key.kind != InputEvent::Kind::None) return key;
          break;
        }
        case ClientMessage:
          if (static_cast<Atom>(event.xclient.data.l[0]) == wmDelete_) {
            InputEvent close;
            close.kind = InputEvent::Kind::Close;
            return close;
          }
          break;
        default: break;
      }
    }
    return InputEvent{};
  }

  unsigned long nativeId() const override { return window_; }

 private:
  static InputEvent keyEvent(XKeyEvent& xkey) {
    char buffer[32];
    KeySym keysym = kXNone;
    const int length = XLookupString(&xkey, buffer, sizeof buffer, &keysym, nullptr);
    InputEvent key;
    for (const KeyMapping& mapping : kKeyMap) {
      if (mapping.keysym == keysym) {
        key.kind = InputEvent::Kind::Key;
        key.keyCode = mapping.virtualKey;
        return key;
      }
    }
    // XLookupString yields Latin-1; control characters are not typed text.
    for (int i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(buffer[i]);
      if (c >= 0x20 && c != 0x7F) key.text += static_cast<wchar_t>(c);
    }
    if (!key.text.empty()) key.kind = InputEvent::Kind::Key;
    return key;
  }

  void show() {
    if (last_.empty()) return;
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(last_.data()), CAIRO_FORMAT_RGB24, lastWidth_, lastHeight_,
        lastWidth_ * 4);
    cairo_t* cr = cairo_create(target_);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_rectangle(cr, 0, 0, std::min(width_, lastWidth_), std::min(height_, lastHeight_));
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    cairo_surface_flush(target_);
    XFlush(display_);
  }

  Display* display_;
  int width_;
  int height_;
  Window window_ = 0;
  Atom wmDelete_ = 0;
  cairo_surface_t* target_ = nullptr;
  std::vector<std::uint32_t> last_;
  int lastWidth_ = 0;
  int lastHeight_ = 0;
};

}  // namespace

std::unique_ptr<LiveView> LiveView::open(int width, int height, const std::wstring& title) {
  if (width <= 0 || height <= 0) return nullptr;
  Display* display = lf_openDisplay();
  if (!display) return nullptr;
  return std::make_unique<XLiveView>(display, width, height, title);
}

std::vector<RECT> LiveView::workAreas() {
  Display* display = lf_openDisplay();
  if (!display) return {};
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  RECT area{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  // The window manager's work area (screen minus panels) of the current desktop, when it offers one.
  long desktop = 0;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom currentDesktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", True);
  if (currentDesktop != static_cast<Atom>(kXNone) &&
      XGetWindowProperty(display, root, currentDesktop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (format == 32 && count == 1) desktop = reinterpret_cast<long*>(data)[0];
    XFree(data);
    data = nullptr;
  }
  const Atom workArea = XInternAtom(display, "_NET_WORKAREA", True);
  if (workArea != static_cast<Atom>(kXNone) &&
      XGetWindowProperty(display, root, workArea, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    const auto* values = reinterpret_cast<long*>(data);
    const unsigned long first = static_cast<unsigned long>(std::max(desktop, 0L)) * 4;
    if (format == 32 && first + 4 <= count && values[first + 2] > 0 && values[first + 3] > 0) {
      area = RECT{static_cast<LONG>(values[first]), static_cast<LONG>(values[first + 1]),
                  static_cast<LONG>(values[first] + values[first + 2]),
                  static_cast<LONG>(values[first + 1] + values[first + 3])};
    }
    XFree(data);
  }
  XCloseDisplay(display);
  return {area};
}

}  // namespace platform
