// The live X11 window that shows a window surface and its open list, and turns clicks, keys, pastes and the
// window manager's changes into input events.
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
#include "platform/text_codec.h"

// Xlib's None would shadow InputEvent::Kind::None.
namespace {
// Must stand above the #undef. Below it the code compares with this constant, cast to Atom where a
// property or atom is tested.
constexpr long kXNone = None;
}
#undef None

namespace platform {

namespace {

// keyEvent takes the first row whose keysym matches and then drops the key's text, so Return gives
// key code 0x0D and no typed "\r".
struct KeyMapping {
  KeySym keysym;
  std::uint32_t virtualKey;
};

// X keys that arrive as Win32 virtual keys rather than as typed text.
constexpr KeyMapping kKeyMap[] = {
    {XK_Return, 0x0D}, {XK_KP_Enter, 0x0D}, {XK_BackSpace, 0x08}, {XK_Tab, 0x09},   {XK_Escape, 0x1B},
    {XK_Delete, 0x2E}, {XK_Left, 0x25},     {XK_Up, 0x26},        {XK_Right, 0x27},  {XK_Down, 0x28},
    {XK_Home, 0x24},   {XK_End, 0x23},      {XK_Prior, 0x21},     {XK_Next, 0x22},
};

// StructureNotifyMask brings the configure, map and unmap events. SelectionNotify, ClientMessage
// and MappingNotify need no mask and arrive regardless.
constexpr long kMainEvents = ExposureMask | ButtonPressMask | Button1MotionMask | KeyPressMask | StructureNotifyMask |
                             FocusChangeMask;
constexpr long kPopupEvents = ExposureMask | ButtonPressMask | Button1MotionMask;
// The most of a clipboard text a paste takes, in the 32-bit units XGetWindowProperty counts.
constexpr long kMaxPasteUnits = 64 * 1024;

// Xlib must be told before its first call that several threads may use it.
void lf_initThreads() {
  // A second thread that comes here during the first call waits until XInitThreads has returned,
  // so neither can open a display too early.
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

// Returns null without touching Xlib when DISPLAY is unset or empty. The caller owns the
// connection and has to close it.
Display* lf_openDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  lf_initThreads();
  return XOpenDisplay(nullptr);
}

// A copy of an image the view shows, kept to redraw it when the server asks.
struct ShownImage {
  // Rows of width pixels follow one another without padding. An empty vector means there is
  // nothing to draw yet.
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;
};

void lf_draw(Display* display, cairo_surface_t* target, ShownImage& image) {
  if (image.pixels.empty() || target == nullptr) return;
  // Cairo reads the vector's memory in place, so the source surface must be gone before the pixels
  // change. The stride is 4 bytes a pixel: a 300-pixel row takes 1200 bytes.
  cairo_surface_t* source = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(image.pixels.data()), CAIRO_FORMAT_RGB24, image.width, image.height,
      image.width * 4);
  cairo_t* cr = cairo_create(target);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_rectangle(cr, 0, 0, image.width, image.height);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(source);
  // Cairo's pending drawing has to reach Xlib first. XFlush then sends Xlib's buffer to the
  // server, so the image appears without waiting for a later request.
  cairo_surface_flush(target);
  XFlush(display);
}

InputEvent lf_event(InputEvent::Kind kind) {
  InputEvent event;
  event.kind = kind;
  return event;
}

// Typed text without control characters.
std::wstring lf_typed(std::wstring_view text) {
  // Ctrl+A arrives as the character 0x01 and leaves an empty text, which keyEvent does not report
  // as a key.
  std::wstring out;
  for (wchar_t c : text)
    if (c >= 0x20 && c != 0x7F) out += c;
  return out;
}

// Owns the display connection and all that is made on it. present() stores copies of the images,
// so that poll() can answer Expose events by itself between two presents. The pop-up window is
// created when a list is first shown and is then reused.
class XLiveView final : public LiveView {
 public:
  // Takes over the display, which the destructor closes. Width and height must be positive,
  // because X refuses a window of size zero.
  XLiveView(Display* display, int width, int height, const std::wstring& title)
      : display_(display), width_(width), height_(height) {
    const int screen = DefaultScreen(display_);
    root_ = RootWindow(display_, screen);
    window_ = XCreateSimpleWindow(display_, root_, 0, 0, static_cast<unsigned>(width_),
                                  static_cast<unsigned>(height_), 0, BlackPixel(display_, screen),
                                  WhitePixel(display_, screen));
    // Events are selected before the window is mapped, otherwise the first Expose and MapNotify
    // could be lost. That first MapNotify comes out of poll() as Restored.
    XSelectInput(display_, window_, kMainEvents);
    // Size limits alone for now: the position is left to the window manager until move() is
    // called.
    setHints(0, 0, false);
    const std::string utf8 = gf_wideToUtf8Lenient(title);
    std::string latin1;
    // WM_NAME is set as Latin-1, so a character outside 0x20 to 0xFF becomes '?' there.
    // _NET_WM_NAME below carries the title as UTF-8.
    for (wchar_t c : title) latin1 += (c >= 0x20 && c < 0x100) ? static_cast<char>(c) : '?';
    XStoreName(display_, window_, latin1.c_str());
    utf8String_ = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8String_, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
    // With this protocol set, the window manager's close button sends a message, which poll()
    // reports as Close, instead of cutting the connection. The window stays open until this object
    // is destroyed.
    wmDelete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display_, window_, &wmDelete_, 1);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    pasteProperty_ = XInternAtom(display_, "TARVELON_PASTE", False);
    wmState_ = XInternAtom(display_, "_NET_WM_STATE", False);
    wmStateAbove_ = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
    frameExtents_ = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
    openInputContext();
    XMapWindow(display_, window_);
    // The surface keeps this size for good, which fits because setHints pins the minimum and
    // maximum size to the same values.
    target_ = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, screen), width_, height_);
    XFlush(display_);
  }

  // The order matters: cairo surfaces go before the windows they draw on, the input context before
  // its input method, and the display last because the other calls need it.
  ~XLiveView() override {
    if (popupTarget_ != nullptr) cairo_surface_destroy(popupTarget_);
    if (popup_ != 0) XDestroyWindow(display_, popup_);
    if (ic_ != nullptr) XDestroyIC(ic_);
    if (im_ != nullptr) XCloseIM(im_);
    cairo_surface_destroy(target_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  void present(const WindowSurface& surface) override {
    // The pixels are copied, so the caller may change the surface afterwards, and a later Expose
    // still redraws what was last presented.
    shown_ = ShownImage{surface.pixels(), surface.width(), surface.height()};
    lf_draw(display_, target_, shown_);
    const PopupImage popup = surface.popup();
    if (popup.empty())
      hidePopup();
    else
      showPopup(popup);
  }

  void move(int x, int y) override {
    // The hints are renewed first, so that the window manager already finds the position marked as
    // chosen when the move request reaches it.
    setHints(x, y, true);
    XMoveWindow(display_, window_, x, y);
    XFlush(display_);
  }

  // The window manager keeps the state of a mapped window and is asked by a message; the property is what
  // it reads when it maps one.
  void setTopmost(bool topmost) override {
    // Zeroed, so data.l[2] stays 0, which means no second state is changed by the same message.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = wmState_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = topmost ? 1 : 0;  // add, remove
    event.xclient.data.l[1] = static_cast<long>(wmStateAbove_);
    event.xclient.data.l[3] = 1;  // asked by an application
    // The message goes to the root window with these two masks because that is where a window
    // manager listens for such requests.
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Read, change and write back, so that other states survive. The atom is erased before it is
    // added, so repeated calls with true leave it there once.
    std::vector<Atom> states = atoms(window_, wmState_);
    states.erase(std::remove(states.begin(), states.end(), wmStateAbove_), states.end());
    if (topmost) states.push_back(wmStateAbove_);
    XChangeProperty(display_, window_, wmState_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
    XFlush(display_);
  }

  // Never waits: it returns the first queued event that means something to the program, or an
  // empty one when the queue runs out. Events that translate() answers with kind None are used up
  // here, so one call may handle several X events.
  InputEvent poll() override {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      // The input method must see an event before translate() does, or dead keys and composed
      // characters would not come together. kXNone lets Xlib take the window from the event
      // itself.
      if (XFilterEvent(&event, kXNone)) continue;  // taken by the input method
      InputEvent input = translate(event);
      if (input.kind != InputEvent::Kind::None) return input;
    }
    return InputEvent{};
  }

  unsigned long nativeId() const override { return window_; }

 private:
  InputEvent translate(XEvent& event) {
    const bool main = event.xany.window == window_;
    switch (event.type) {
      case Expose:
        // A nonzero count says more Expose events follow for this window. For three uncovered
        // areas the counts are 2, 1 and 0, and the whole image is drawn once, at the last.
        if (event.xexpose.count != 0) return {};
        if (main) lf_draw(display_, target_, shown_);
        if (event.xany.window == popup_) lf_draw(display_, popupTarget_, popupShown_);
        return {};
      case ButtonPress:
        return buttonEvent(event.xbutton);
      case MotionNotify: {
        // Only the latest position of a drag matters.
        while (XCheckTypedWindowEvent(display_, event.xany.window, MotionNotify, &event)) {
        }
        // The button state is that of the newest motion. With queued positions x = 10, 14 and 21,
        // one Drag at 21 is reported.
        if ((event.xmotion.state & Button1Mask) == 0) return {};
        return pointerEvent(InputEvent::Kind::Drag, event.xany.window, event.xmotion.x, event.xmotion.y);
      }
      case KeyPress:
        return keyEvent(event.xkey);
      case SelectionNotify:
        return pasteEvent(event.xselection);
      case ConfigureNotify:
        return main ? movedEvent(event.xconfigure) : InputEvent{};
      case UnmapNotify:
        return main ? lf_event(InputEvent::Kind::Minimized) : InputEvent{};
      case MapNotify:
        return main ? lf_event(InputEvent::Kind::Restored) : InputEvent{};
      case FocusOut: {
        // Focus moving inside the window, or held by a grab for a moment, is no loss.
        const XFocusChangeEvent& focus = event.xfocus;
        const bool normal = focus.mode == NotifyNormal || focus.mode == NotifyWhileGrabbed;
        if (main && normal && focus.detail != NotifyInferior && focus.detail != NotifyPointer)
          return lf_event(InputEvent::Kind::Deactivated);
        return {};
      }
      case MappingNotify:
        // Xlib caches the keyboard mapping. Without this, key lookups would go on using the old
        // layout after a change.
        XRefreshKeyboardMapping(&event.xmapping);
        return {};
      case ClientMessage:
        if (main && static_cast<Atom>(event.xclient.data.l[0]) == wmDelete_) return lf_event(InputEvent::Kind::Close);
        return {};
      default:
        return {};
    }
  }

  // Pointer positions in client coordinates: the pop-up lies where its list lies in the client.
  InputEvent pointerEvent(InputEvent::Kind kind, Window window, int x, int y) const {
    InputEvent input;
    input.kind = kind;
    // With a list at left 20 and top 50, a click at (5, 8) in the pop-up becomes (25, 58) in the
    // client.
    input.x = x + (window == popup_ && popup_ != 0 ? popupRect_.left : 0);
    input.y = y + (window == popup_ && popup_ != 0 ? popupRect_.top : 0);
    return input;
  }

  // X reports the wheel as presses of button 4 (up) and button 5 (down). Buttons not in the table
  // give an empty event, which poll() skips.
  InputEvent buttonEvent(const XButtonEvent& button) const {
    struct ButtonMapping {
      unsigned int button;
      InputEvent::Kind kind;
      int wheel;
    };
    static constexpr ButtonMapping kButtons[] = {
        {Button1, InputEvent::Kind::Click, 0},
        {Button4, InputEvent::Kind::Wheel, 1},
        {Button5, InputEvent::Kind::Wheel, -1},
    };
    for (const ButtonMapping& mapping : kButtons) {
      if (mapping.button != button.button) continue;
      InputEvent input = pointerEvent(mapping.kind, button.window, button.x, button.y);
      input.wheel = mapping.wheel;
      return input;
    }
    return {};
  }

  InputEvent keyEvent(XKeyEvent& xkey) {
    // Index 0 is the key's unshifted symbol, so Caps Lock or Shift does not hide the V.
    if ((xkey.state & ControlMask) != 0 && XLookupKeysym(&xkey, 0) == XK_v) {
      // The text does not come back here: the clipboard's owner stores it in pasteProperty_ and a
      // SelectionNotify follows, which pasteEvent reads. The key's own time tells the owner which
      // moment is meant.
      XConvertSelection(display_, clipboard_, utf8String_, pasteProperty_, window_, xkey.time);
      XFlush(display_);
      return {};
    }
    KeySym keysym = kXNone;
    std::wstring text;
    if (ic_ != nullptr) {
      std::string bytes(64, '\0');
      Status status = 0;
      int length = Xutf8LookupString(ic_, &xkey, bytes.data(), static_cast<int>(bytes.size()), &keysym, &status);
      // On overflow nothing was stored and length is the size needed, so the same key is looked up
      // again with a buffer that fits.
      if (status == XBufferOverflow) {
        bytes.resize(static_cast<std::size_t>(length));
        length = Xutf8LookupString(ic_, &xkey, bytes.data(), length, &keysym, &status);
      }
      // The status tells which results are valid. A keysym that was not delivered is cleared, so
      // that it cannot match a row of kKeyMap.
      if (status != XLookupKeySym && status != XLookupBoth) keysym = kXNone;
      if ((status == XLookupChars || status == XLookupBoth) && length > 0)
        text = codec::wideFromUtf8Lenient(std::string_view(bytes.data(), static_cast<std::size_t>(length)));
    } else {
      char buffer[32];
      const int length = XLookupString(&xkey, buffer, sizeof buffer, &keysym, nullptr);
      // XLookupString gives Latin-1, where a byte equals its code point. The cast through unsigned
      // char keeps 0xE9 at 233 instead of a negative value.
      for (int i = 0; i < length; ++i) text += static_cast<wchar_t>(static_cast<unsigned char>(buffer[i]));
    }
    InputEvent key;
    for (const KeyMapping& mapping : kKeyMap) {
      if (mapping.keysym == keysym) {
        key.kind = InputEvent::Kind::Key;
        key.keyCode = mapping.virtualKey;
        return key;
      }
    }
    // A lone Shift or Ctrl has neither a mapping nor text, so its kind stays unset and poll()
    // moves on.
    key.text = lf_typed(text);
    if (!key.text.empty()) key.kind = InputEvent::Kind::Key;
    return key;
  }

  InputEvent pasteEvent(const XSelectionEvent& selection) {
    // A property of None means the owner could not deliver UTF-8 text, for instance because the
    // clipboard is empty.
    if (selection.requestor != window_ || selection.property == static_cast<Atom>(kXNone)) return {};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    InputEvent paste;
    // Reads at most 65536 units of 4 bytes, which is 256 KiB; longer text is cut there. True asks
    // the server to delete the property once it has been read to its end.
    if (XGetWindowProperty(display_, window_, selection.property, 0, kMaxPasteUnits, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (type == utf8String_ && format == 8)
        paste.text = codec::wideFromUtf8Lenient(std::string_view(reinterpret_cast<const char*>(data), count));
      // Freed whatever the type was, since Xlib allocates the buffer even for data that is not
      // used.
      XFree(data);
    }
    if (!paste.text.empty()) paste.kind = InputEvent::Kind::Paste;
    return paste;
  }

  // Windows tells where the frame's corner is; the window manager's frame lies around this window.
  InputEvent movedEvent(const XConfigureEvent& configure) {
    int x = configure.x;
    int y = configure.y;
    // An event sent by the window manager already holds root coordinates, so it is used as it is.
    if (!configure.send_event) {
      // A real event counts from the parent, which is the frame once a window manager took the window.
      Window child = 0;
      XTranslateCoordinates(display_, window_, root_, 0, 0, &x, &y, &child);
    }
    const std::vector<long> extents = cardinals(window_, frameExtents_);
    // The extents are left, right, top, bottom. A client at (104, 130) with 4, 4, 30, 4 has its
    // frame's corner at (100, 100). Without the property the client's own corner is reported.
    if (extents.size() == 4) {
      x -= static_cast<int>(extents[0]);
      y -= static_cast<int>(extents[2]);
    }
    // ConfigureNotify also comes for changes other than moves, and those repeat the corner.
    // hasCorner_ lets a first position of (0, 0) through, although corner_ starts with that value.
    if (hasCorner_ && corner_.x == x && corner_.y == y) return {};
    hasCorner_ = true;
    corner_ = POINT{x, y};
    InputEvent moved;
    moved.kind = InputEvent::Kind::Moved;
    moved.x = x;
    moved.y = y;
    return moved;
  }

  // The pop-up is a child of the root, so the list's client position is translated to root
  // coordinates at each call. A list that is already open thus follows the window with the next
  // present().
  void showPopup(const PopupImage& popup) {
    const int width = popup.rect.right - popup.rect.left;
    const int height = popup.rect.bottom - popup.rect.top;
    if (popup_ == 0) createPopup();
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, root_, popup.rect.left, popup.rect.top, &x, &y, &child);
    XMoveResizeWindow(display_, popup_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // Cairo clips to the size it was told, and createPopup made the surface 1 by 1, so this has to
    // come before the drawing.
    cairo_xlib_surface_set_size(popupTarget_, width, height);
    if (!popupMapped_) XMapRaised(display_, popup_);
    popupMapped_ = true;
    popupRect_ = popup.rect;
    // Kept before drawing: a window that was just mapped may not be visible yet, and its Expose
    // then draws from this copy.
    popupShown_ = ShownImage{popup.pixels, width, height};
    lf_draw(display_, popupTarget_, popupShown_);
  }

  // Unmaps without destroying, so the next list reuses the window and its surface.
  void hidePopup() {
    if (!popupMapped_) return;
    XUnmapWindow(display_, popup_);
    popupMapped_ = false;
    XFlush(display_);
  }

  // The list is a pop-up the window manager leaves alone, like the system's own drop-down lists.
  void createPopup() {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display_, DefaultScreen(display_));
    attributes.event_mask = kPopupEvents;
    attributes.save_under = True;
    // Created at 1 by 1, the smallest size X allows; showPopup gives it the real one before
    // mapping it.
    popup_ = XCreateWindow(display_, root_, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel | CWEventMask | CWSaveUnder, &attributes);
    XSetTransientForHint(display_, popup_, window_);
    const Atom combo = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_COMBO", False);
    XChangeProperty(display_, popup_, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&combo), 1);
    popupTarget_ = cairo_xlib_surface_create(display_, popup_, DefaultVisual(display_, DefaultScreen(display_)), 1, 1);
  }

  // A fixed-size window, like the status window it shows, placed where the program says.
  void setHints(int x, int y, bool placed) {
    // The call below replaces the whole property, so the size limits are written again with each
    // move. USPosition marks the place as the user's choice, which window managers tend to honour
    // over their own placement.
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize | PMaxSize | PSize | (placed ? USPosition | PPosition : 0);
    hints->x = x;
    hints->y = y;
    hints->min_width = hints->max_width = hints->width = width_;
    hints->min_height = hints->max_height = hints->height = height_;
    XSetWMNormalHints(display_, window_, hints);
    XFree(hints);
  }

  // The local input method gives typed text as UTF-8 in any locale; an input-method server that
  // XMODIFIERS names is taken when it answers.
  void openInputContext() {
    // The empty string takes XMODIFIERS into account, and "@im=none" falls back to Xlib's built-in
    // method. If both fail, ic_ stays null and keyEvent uses XLookupString.
    for (const char* modifiers : {"", "@im=none"}) {
      if (XSetLocaleModifiers(modifiers) == nullptr) continue;
      im_ = XOpenIM(display_, nullptr, nullptr, nullptr);
      if (im_ != nullptr) break;
    }
    if (im_ == nullptr) return;
    ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window_, XNFocusWindow,
                    window_, nullptr);
    if (ic_ == nullptr) return;
    // The input method may need events beyond ours. XSelectInput replaces the mask, so kMainEvents
    // has to be passed again along with them.
    long filtered = 0;
    if (XGetICValues(ic_, XNFilterEvents, &filtered, nullptr) == nullptr)
      XSelectInput(display_, window_, kMainEvents | filtered);
    XSetICFocus(ic_);
  }

  // A missing property, or one of another type, gives an empty vector, so callers check the size
  // before indexing.
  std::vector<long> cardinals(Window window, Atom property) {
    std::vector<long> values;
    readProperty(window, property, XA_CARDINAL, [&](const long* data, unsigned long count) {
      values.assign(data, data + count);
    });
    return values;
  }

  std::vector<Atom> atoms(Window window, Atom property) {
    std::vector<Atom> values;
    readProperty(window, property, XA_ATOM, [&](const long* data, unsigned long count) {
      for (unsigned long i = 0; i < count; ++i) values.push_back(static_cast<Atom>(data[i]));
    });
    return values;
  }

  // Xlib hands 32-bit properties over as longs.
  template <typename Take>
  void readProperty(Window window, Atom property, Atom wanted, Take take) {
    // Reads up to 64 values and leaves the property in place. take runs at most once, and its data
    // is freed right after, so it must copy what it wants to keep.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, property, 0, 64, False, wanted, &type, &format, &count, &after, &data) !=
            Success ||
        data == nullptr)
      return;
    if (type == wanted && format == 32) take(reinterpret_cast<const long*>(data), count);
    XFree(data);
  }

  Display* display_;
  int width_;
  int height_;
  Window root_ = 0;
  Window window_ = 0;
  Atom wmDelete_ = 0;
  Atom utf8String_ = 0;
  Atom clipboard_ = 0;
  Atom pasteProperty_ = 0;
  Atom wmState_ = 0;
  Atom wmStateAbove_ = 0;
  Atom frameExtents_ = 0;
  XIM im_ = nullptr;
  XIC ic_ = nullptr;
  cairo_surface_t* target_ = nullptr;
  ShownImage shown_;
  // Zero until createPopup has run, which showPopup and the destructor test.
  Window popup_ = 0;
  cairo_surface_t* popupTarget_ = nullptr;
  bool popupMapped_ = false;
  RECT popupRect_{};
  ShownImage popupShown_;
  bool hasCorner_ = false;
  POINT corner_{};
};

}  // namespace

// Null means no live window is possible: a size that is not positive, or no display to connect to.
// On success the view owns the connection.
std::unique_ptr<LiveView> LiveView::open(int width, int height, const std::wstring& title) {
  if (width <= 0 || height <= 0) return nullptr;
  Display* display = lf_openDisplay();
  if (!display) return nullptr;
  return std::make_unique<XLiveView>(display, width, height, title);
}

// Uses a connection of its own, closed before returning, so no view has to be open. The result is
// empty without a display and otherwise holds one rectangle, the whole screen if no usable work
// area is found.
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
  // True means look up without creating: the result is None if no client has ever used the name,
  // and the query is then skipped.
  const Atom currentDesktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", True);
  if (currentDesktop != static_cast<Atom>(kXNone) &&
      XGetWindowProperty(display, root, currentDesktop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (format == 32 && count == 1) desktop = reinterpret_cast<long*>(data)[0];
    XFree(data);
    // Cleared so that the second query's test cannot see the freed pointer.
    data = nullptr;
  }
  const Atom workArea = XInternAtom(display, "_NET_WORKAREA", True);
  if (workArea != static_cast<Atom>(kXNone) &&
      XGetWindowProperty(display, root, workArea, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    const auto* values = reinterpret_cast<long*>(data);
    // Each desktop has four values: x, y, width, height. Desktop 2 starts at index 8 and needs a
    // count of at least 12; a negative desktop number counts as 0.
    const unsigned long first = static_cast<unsigned long>(std::max(desktop, 0L)) * 4;
    if (format == 32 && first + 4 <= count && values[first + 2] > 0 && values[first + 3] > 0) {
      // Width and height become right and bottom edges: 0, 30, 1920, 1050 gives the rectangle 0,
      // 30, 1920, 1080.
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
