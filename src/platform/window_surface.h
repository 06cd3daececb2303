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
};

// The client image of one top-level window (880 x 516 for the main window).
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Input from the live view, in client coordinates.
struct InputEvent {
  enum class Kind { None, Click, Key, Close } kind = Kind::None;
  int x = 0, y = 0;
  std::uint32_t keyCode = 0;  // Win32 virtual key (VK_RETURN, VK_BACK ...) or 0
  std::wstring text;          // typed characters
};

// A real X11 window showing a surface; only when DISPLAY is set.
class LiveView {
 public:
  // Null when there is no display.
  static std::unique_ptr<LiveView> open(int width, int height, const std::wstring& title);
  virtual ~LiveView() = default;
  virtual void present(const WindowSurface& surface) = 0;
  virtual void move(int x, int y) = 0;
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
// the top kComboFieldHeight rows of the control's rect; when dropped, item i covers the rows from
// rect.top + kComboFieldHeight + i * kComboItemHeight, kComboItemHeight high, as far as the rect reaches.
inline constexpr int kComboFieldHeight = 20;
inline constexpr int kComboItemHeight = 16;

}  // namespace platform
