// Bridge between the window layer and the painter: a window's client image, its display list,
// the drawing of child controls, and the optional live X11 view. Not a Win32 interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace platform {

// What one paint drew, for tests: fills, lines and texts with position and colour.
struct DisplayItem {
  enum class Kind { Fill, Line, Text, Blit } kind;
  RECT rect{};                // Fill, Blit: the rectangle (right and bottom exclusive)
  std::vector<POINT> points;  // Line: the polyline's points
  COLORREF colour = 0;        // Fill: brush; Line: pen; Text: text colour
  int x = 0, y = 0;           // Text: top-left anchor
  std::wstring text;          // Text
};
using DisplayList = std::vector<DisplayItem>;

// How a child control looks; the window layer fills it from the control's state.
struct ControlVisual {
  enum class Kind { CheckBox, PushButton, ComboBox, Edit } kind;
  RECT rect{};  // client coordinates of the parent
  bool enabled = true;
  bool checked = false;
  bool focused = false;
  bool dropped = false;  // a list whose items are open
  std::wstring text;     // caption, edit text, or the selected item of a list
  std::vector<std::wstring> items;
  int selection = -1;
  // An open list: its first shown item, the highlighted one, whether it lies above the field and whether a
  // list longer than its rows shows a scroll bar (WS_VSCROLL).
  int topIndex = 0;
  int hot = -1;
  bool upward = false;
  bool scrollBar = false;
  std::size_t caret = std::wstring::npos;  // edit: the caret's position in text; past its end: at the end
};

// An open drop-down list, drawn apart from the client image because it may reach beyond it.
struct PopupImage {
  RECT rect{};  // client coordinates of the top-level window; empty when no list is open
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB rows
  bool empty() const { return rect.right <= rect.left || rect.bottom <= rect.top; }
};

// The client image of one top-level window (880 x 477 for the main window).
class WindowSurface {
 public:
  WindowSurface(int width, int height);
  ~WindowSurface();
  WindowSurface(const WindowSurface&) = delete;
  WindowSurface& operator=(const WindowSurface&) = delete;

  int width() const;
  int height() const;
  // A device context that paints into the image and records a new display list; released by endPaint.
  HDC beginPaint();
  void endPaint(HDC dc);
  // Controls are drawn over the painted image after each paint, in creation order.
  void drawControls(const std::vector<ControlVisual>& controls);
  // Copies of the last complete paint.
  DisplayList displayList() const;
  std::uint32_t pixel(int x, int y) const;  // 0x00RRGGBB
  bool writePng(const std::filesystem::path& path) const;
  // The image as 32-bit 0x00RRGGBB rows, for the live view and comparisons.
  std::vector<std::uint32_t> pixels() const;
  // The open list of the last drawControls, if any.
  PopupImage popup() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Input and window-manager changes from the live view; positions in client coordinates unless stated.
struct InputEvent {
  enum class Kind {
    None,
    Click,       // main button pressed at (x, y)
    Drag,        // moved to (x, y) with the main button held
    Wheel,       // wheel turned at (x, y) by `wheel` notches, positive away from the user
    Key,
    Paste,       // Ctrl+V: `text` is what the clipboard held
    Close,
    Moved,       // the window manager placed the window's top-left corner at screen (x, y)
    Minimized,
    Restored,
    Deactivated  // the window lost the keyboard focus
  } kind = Kind::None;
  int x = 0, y = 0;
  int wheel = 0;
  std::uint32_t keyCode = 0;  // Win32 virtual key (VK_RETURN, VK_BACK ...) or 0
  std::wstring text;          // typed or pasted characters
};

// A real X11 window showing a surface; only when DISPLAY is set.
class LiveView {
 public:
  // Null when there is no display. width and height are the client's.
  static std::unique_ptr<LiveView> open(int width, int height, const std::wstring& title);
  virtual ~LiveView() = default;
  // Shows the client image, and an open list in a pop-up of its own.
  virtual void present(const WindowSurface& surface) = 0;
  // (x, y): the screen position of the window's top-left corner, frame included.
  virtual void move(int x, int y) = 0;
  virtual void setTopmost(bool topmost) = 0;
  // Non-blocking; Kind::None when nothing is waiting.
  virtual InputEvent poll() = 0;
  // The X11 window id, for tests that inject events or read its pixels.
  virtual unsigned long nativeId() const = 0;
  // Monitors' work areas from the display.
  static std::vector<RECT> workAreas();
};

}  // namespace platform

namespace platform {

// Drop-down list geometry, shared by the painter and the window layer's hit test: the closed field is
// the top kComboFieldHeight rows of the control's rect; the rest of the rect is the room of the open list,
// which shows as many whole rows of kComboItemHeight as fit there, inside a one-pixel frame.
inline constexpr int kComboFieldHeight = 20;
inline constexpr int kComboItemHeight = 16;
inline constexpr int kScrollBarWidth = 17;

struct DropListLayout {
  RECT frame{};  // the open list, frame included, in the coordinates of the control's rect
  RECT items{};  // the rows: item `first` begins at items.top
  int rows = 1;  // rows shown
  int first = 0; // first item shown
  bool bar = false;
  RECT up{}, down{}, track{}, thumb{};  // the scroll bar's parts, when it has one
};
// The list below the field, or above it when `upward`; topIndex is clamped so that the rows stay full.
DropListLayout gf_dropListLayout(const RECT& control, int count, int topIndex, bool upward, bool scrollBar);
// The first item shown when the thumb's top edge is dragged to y.
int gf_firstForThumb(const DropListLayout& layout, int count, int thumbTop);

// Edit fields: the text starts kEditTextLeft pixels inside the control and, with the caret after it, keeps
// kEditTextRight pixels clear of the right edge; a field without ES_AUTOHSCROLL takes no more text.
inline constexpr int kEditTextLeft = 3;
inline constexpr int kEditTextRight = 3;

}  // namespace platform
