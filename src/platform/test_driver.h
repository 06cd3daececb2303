// Acts on the main window as a user would (click, select, type, Enter, close) and reads it back, for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_api.h"
#include "platform/window_surface.h"

namespace platform {

// The window the driver acts on: the most recently created top-level window that still exists. A message box
// is never it: the driver acts on the program's window, beside or beneath any box.
HWND driverWindow();

// The process's top-level windows that still exist, message boxes included: what a test left behind it.
struct TopLevelWindow {
  HWND handle = nullptr;
  std::wstring className;
  std::wstring text;
};
std::vector<TopLevelWindow> topLevelWindows();

// Input goes into the window thread's queue like real input: it takes effect when that thread next
// pumps (pumpUntilIdle, or the program's own message loop), and a control that cannot take input
// then (disabled or hidden) drops it. Each returns false when the window or control does not exist.
bool click(int id);
// Opens the list and picks item `index`, which sends CBN_SELCHANGE.
bool select(int id, int index);
// Clicks into the edit field, selects its text and types `text` over it (empty text deletes it).
bool type(int id, std::wstring_view text);
// Clicks into the edit field and presses Enter.
bool enter(int id);
// The window's close button.
bool close();
// A click at client coordinates of the driver window, routed as the live view routes one.
bool clickAt(int x, int y);

// On the window's thread: dispatches until no message waits and nothing needs painting. On another
// thread: waits until the window's thread sleeps in GetMessageW with nothing to do. False at the limit.
bool pumpUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(5));

struct ControlState {
  bool exists = false;
  std::wstring className;
  RECT rect{};  // parent's client coordinates
  bool enabled = false;
  bool visible = false;
  bool checked = false;
  bool focused = false;
  bool dropped = false;
  std::wstring text;  // caption, edit text, or the selected item of a drop-down list
  std::vector<std::wstring> items;
  int selection = -1;
  // An open list: where it lies (client coordinates of the window, possibly beyond the client), the rows
  // it shows and the first item shown.
  RECT listRect{};
  int visibleRows = 0;
  int topIndex = 0;
  std::size_t caret = 0;  // an edit field's caret
};
ControlState controlState(int id);

// The ids of the driver window's controls in the order the Tab key walks them.
std::vector<int> tabOrder();

struct WindowState {
  bool exists = false;
  RECT rect{};  // as GetWindowRect reports it
  bool visible = false;
  bool topmost = false;
  bool minimized = false;
  std::wstring text;
};
WindowState windowState();

// The driver window's last complete paint.
DisplayList displayList();
std::uint32_t pixel(int x, int y);  // 0x00RRGGBB
bool snapshotPng(const std::filesystem::path& path);

// Message boxes shown so far by any thread, oldest first.
std::vector<MessageBoxRecord> messageBoxes();
void clearMessageBoxes();

// Replaces the monitors' work areas (first = primary); an empty list restores the real ones.
void setWorkAreas(std::vector<RECT> areas);

// The X11 window id of the driver window's live view, 0 without one (no DISPLAY). Call it on the window's thread.
unsigned long liveViewId();

// The calling thread's pending PostQuitMessage code, taken from its queue.
std::optional<int> takeQuit();

// The InvalidateRect calls so far, by any thread, that named no window: on Windows such a call redraws every
// window on the desktop and waits on them.
std::uint64_t windowlessInvalidations();

// What the driver cannot read or change on this system: a test that needs it skips with the reason.
enum class DriverFeature {
  DisplayList,   // displayList()
  Snapshot,      // snapshotPng()
  MessageBoxes,  // messageBoxes(), and message boxes that do not wait for an answer
  WorkAreas,     // setWorkAreas()
  WindowlessInvalidations,  // windowlessInvalidations()
};
// Empty when the driver can; otherwise why not.
std::string_view driverLacks(DriverFeature feature);

}  // namespace platform
