// winshot: waits for an X window whose title starts with a text and saves what it shows as a PNG.
// Exit 0 saved, 1 no such window or no picture of it, 2 bad arguments or no display.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <cairo.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string title;
  std::string out;
  double timeoutSeconds = 20;
};

struct Found {
  Window window = 0;
  std::string name;
};

struct Picture {
  cairo_surface_t* surface = nullptr;
  std::string error;  // set when the window's visual cannot be read; empty when it vanished
};

// Windows may vanish at any moment between two requests: their errors are noted, never fatal.
int g_xErrors = 0;

int lf_onXError(Display*, XErrorEvent*) {
  ++g_xErrors;
  return 0;
}

[[noreturn]] void lf_usage(const char* why) {
  std::fprintf(stderr, "winshot: %s\nusage: winshot --title TEXT --out FILE.png [--timeout SECONDS]\n", why);
  std::exit(2);
}

Options lf_parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) lf_usage("every option takes a value");
    const char* value = argv[++i];
    if (arg == "--title") {
      options.title = value;
    } else if (arg == "--out") {
      options.out = value;
    } else if (arg == "--timeout") {
      char* end = nullptr;
      options.timeoutSeconds = std::strtod(value, &end);
      if (end == value || *end != '\0' || !(options.timeoutSeconds >= 0)) lf_usage("--timeout takes seconds");
    } else {
      lf_usage("unknown option");
    }
  }
  if (options.title.empty() || options.out.empty()) lf_usage("--title and --out are required");
  return options;
}

std::string lf_latin1ToUtf8(std::string_view text) {
  std::string utf8;
  for (const unsigned char c : text) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

std::optional<std::string> lf_utf8Property(Display* display, Window window, Atom property, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (data != nullptr && actualType == type && format == 8) text.emplace(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  return text;
}

// _NET_WM_NAME first, as it is always UTF-8; WM_NAME may be Latin-1, UTF-8 or compound text.
std::optional<std::string> lf_windowName(Display* display, Window window) {
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (auto name = lf_utf8Property(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8)) return name;
  XTextProperty property{};
  if (XGetWMName(display, window, &property) == 0 || property.value == nullptr) return std::nullopt;
  std::optional<std::string> name;
  const std::string_view raw(reinterpret_cast<char*>(property.value), property.nitems);
  if (property.encoding == XA_STRING) {
    name = lf_latin1ToUtf8(raw);
  } else if (property.encoding == utf8) {
    name.emplace(raw);
  } else {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) == Success && count > 0) name = list[0];
    if (list != nullptr) XFreeStringList(list);
  }
  XFree(property.value);
  return name;
}

// The whole tree, since a window manager's frame may stand between the root and the titled window; an
// unviewable window's children are unviewable too, so its subtree is passed over.
std::optional<Found> lf_search(Display* display, const std::string& prefix) {
  std::optional<Found> best;
  long bestArea = -1;
  std::vector<Window> pending;
  for (int screen = 0; screen < ScreenCount(display); ++screen) pending.push_back(RootWindow(display, screen));
  while (!pending.empty()) {
    const Window window = pending.back();
    pending.pop_back();
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) continue;
    if (attributes.c_class == InputOutput) {
      const long area = static_cast<long>(attributes.width) * attributes.height;
      const auto name = lf_windowName(display, window);
      if (name && name->starts_with(prefix) && area > bestArea) {
        best = Found{window, *name};
        bestArea = area;
      }
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) continue;
    pending.insert(pending.end(), children, children + count);
    if (children != nullptr) XFree(children);
  }
  return best;
}

std::optional<Found> lf_waitFor(Display* display, const std::string& prefix, Clock::time_point deadline) {
  for (;;) {
    if (auto found = lf_search(display, prefix)) return found;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A channel's bits scaled to 0..255 whatever its width in the visual.
unsigned lf_channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long maximum = mask >> shift;
  return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / maximum);
}

Picture lf_capture(Display* display, Window window) {
  Picture picture;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return picture;
  const Visual* visual = attributes.visual;
  if (visual->c_class != TrueColor || attributes.depth < 15) {
    picture.error = "the window's visual (class " + std::to_string(visual->c_class) + ", depth " +
                    std::to_string(attributes.depth) + ") is not TrueColor of 15 bits or more";
    return picture;
  }
  // XGetImage fails outright on any part of the window that lies off the screen.
  int rootX = 0;
  int rootY = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &rootX, &rootY, &child)) return picture;
  const int left = std::max(rootX, 0);
  const int top = std::max(rootY, 0);
  const int right = std::min(rootX + attributes.width, WidthOfScreen(attributes.screen));
  const int bottom = std::min(rootY + attributes.height, HeightOfScreen(attributes.screen));
  if (right <= left || bottom <= top) {
    picture.error = "the window lies wholly off the screen";
    return picture;
  }
  const int width = right - left;
  const int height = bottom - top;
  g_xErrors = 0;
  XImage* image = XGetImage(display, window, left - rootX, top - rootY, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr || g_xErrors != 0) {
    if (image != nullptr) XDestroyImage(image);
    return picture;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      row[x] = 0xFF000000u | lf_channel(pixel, visual->red_mask) << 16 | lf_channel(pixel, visual->green_mask) << 8 |
               lf_channel(pixel, visual->blue_mask);
    }
  }
  cairo_surface_mark_dirty(surface);
  XDestroyImage(image);
  picture.surface = surface;
  return picture;
}

// Through a temporary file, so that a reader never sees half a picture.
bool lf_writePng(cairo_surface_t* surface, const std::string& path) {
  const std::string temporary = path + ".tmp";
  const cairo_status_t status = cairo_surface_write_to_png(surface, temporary.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "winshot: cannot write %s: %s\n", temporary.c_str(), cairo_status_to_string(status));
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "winshot: cannot rename %s to %s: %s\n", temporary.c_str(), path.c_str(),
                 std::strerror(errno));
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = lf_parse(argc, argv);
  const char* displayName = std::getenv("DISPLAY");
  if (displayName == nullptr || *displayName == '\0') {
    std::fprintf(stderr, "winshot: DISPLAY is not set\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "winshot: cannot connect to the X display %s\n", displayName);
    return 2;
  }
  XSetErrorHandler(lf_onXError);
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeoutSeconds));

  int status = 1;
  // A window found may vanish before its picture is taken: the search is made once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto found = lf_waitFor(display, options.title, deadline);
    if (!found) {
      std::fprintf(stderr, "winshot: no window titled '%s…' within %g s\n", options.title.c_str(),
                   options.timeoutSeconds);
      break;
    }
    Picture picture = lf_capture(display, found->window);
    if (!picture.error.empty()) {
      std::fprintf(stderr, "winshot: '%s': %s\n", found->name.c_str(), picture.error.c_str());
      break;
    }
    if (picture.surface == nullptr) {
      if (attempt == 1) std::fprintf(stderr, "winshot: window '%s' vanished before its picture\n", found->name.c_str());
      continue;
    }
    if (lf_writePng(picture.surface, options.out)) {
      std::printf("winshot: %dx%d of '%s' to %s\n", cairo_image_surface_get_width(picture.surface),
                  cairo_image_surface_get_height(picture.surface), found->name.c_str(), options.out.c_str());
      status = 0;
    }
    cairo_surface_destroy(picture.surface);
    break;
  }
  XCloseDisplay(display);
  return status;
}
