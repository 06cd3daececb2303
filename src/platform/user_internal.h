// The window layer's shared state: windows, thread queues and the one lock that guards them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/user_api.h"
#include "platform/window_surface.h"

namespace platform {

// Input the layer routes to a control without a Win32 equivalent: the user picked item wParam of an
// opened list (the system keeps this inside its list window).
inline constexpr UINT kPickItemMessage = 0x03F0;

enum class BuiltinClass { None, Button, ComboBox, Edit };

struct SentMessage {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;
};

struct QueuedMessage {
  MSG msg{};
  bool input = false;  // from the user (driver or live view): dropped when its window cannot take input
};

// One per thread that owns windows or uses the queue functions.
struct Queue {
  std::thread::id thread;
  bool alive = true;
  std::deque<QueuedMessage> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  bool waiting = false;  // the owner is blocked in GetMessageW with nothing to do
  std::condition_variable wake;
};

struct WindowTimer {
  std::chrono::milliseconds interval{0};
  std::chrono::steady_clock::time_point due;
  TIMERPROC procedure = nullptr;
};

struct Window {
  HWND handle = nullptr;
  std::uint64_t serial = 0;  // creation order
  std::wstring className;
  BuiltinClass builtin = BuiltinClass::None;
  WNDPROC procedure = nullptr;
  HINSTANCE instance = nullptr;
  HBRUSH background = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HWND parent = nullptr;
  RECT rect{};  // children: parent's client coordinates; top-level: screen
  RECT normalRect{};
  bool minimized = false;
  bool maximized = false;
  std::wstring text;
  std::shared_ptr<Queue> queue;
  std::vector<HWND> children;  // creation order
  bool destroying = false;
  std::map<UINT_PTR, WindowTimer> timers;  // touched by the owner thread only, under the lock

  // Controls
  UINT checkState = BST_UNCHECKED;
  bool pushed = false;
  bool dropped = false;
  std::vector<std::wstring> items;
  int selection = -1;
  int topIndex = 0;         // open list: first item shown
  int hot = -1;             // open list: the highlighted item, picked by Enter
  bool dropUpward = false;  // open list: lies above the field (decided when it opens)
  int thumbGrip = -1;       // open list: while the thumb is dragged, the grip's offset below its top edge
  std::size_t selStart = 0, selEnd = 0;  // edit selection, selEnd is the caret

  // Top-level painting
  bool hasUpdate = false;
  RECT update{};
  bool erasePending = false;
  std::shared_ptr<WindowSurface> surface;
  std::unique_ptr<LiveView> view;  // touched only by the owner thread
  bool viewMovePending = false;
  bool viewPresentPending = false;
  bool viewTopmostPending = false;

  bool enabled() const { return (style & WS_DISABLED) == 0; }
  bool visible() const { return (style & WS_VISIBLE) != 0; }
};

struct LayerState {
  std::mutex mutex;
  std::condition_variable changed;  // a sent message completed, a queue went idle
  std::map<HWND, std::shared_ptr<Window>> windows;
  HWND focus = nullptr;
  std::uint64_t nextSerial = 1;
  std::wstring pasteText;  // what the live view last fetched from the clipboard, for WM_PASTE
};

LayerState& gf_layer();
// Under the lock: the window or null when it does not exist (any more).
Window* gf_findLocked(HWND window);
// Under the lock: the top-level ancestor (or the window itself).
Window* gf_topLevelLocked(Window& window);
std::shared_ptr<Queue> gf_currentQueue();
bool gf_isOwnerThread(const Window& window);
// Under the lock: adds rect (client coordinates of window) to its top-level window's update region.
void gf_invalidateLocked(Window& window, const RECT* rect, bool erase);
// Under the lock: the control's full rect in its top-level window's client coordinates.
RECT gf_rectInTopLevelLocked(const Window& window);
// Under the lock: where the top-level window's client area begins on the screen.
POINT gf_clientOriginLocked(const Window& topLevel);
// The work area of the monitor nearest to a screen rectangle.
RECT gf_workAreaNear(const RECT& screen);
// Under the lock: posts to the window's thread; false when the queue is full.
bool gf_postLocked(Window& window, UINT message, WPARAM wParam, LPARAM lParam, bool input);
// Under the lock: moves the keyboard focus and repaints both controls.
void gf_setFocusLocked(HWND window);

// For the test driver: takes the calling thread's next message (never WM_QUIT); false when none waits.
bool gf_takeMessageForDriver(MSG& out);
// For the test driver on another thread: waits until the queue's owner sleeps in GetMessageW with nothing
// to do; false at the deadline.
bool gf_waitQueueIdle(const std::shared_ptr<Queue>& queue, std::chrono::steady_clock::time_point deadline);

// Controls (user_controls.cpp)
LRESULT CALLBACK gf_buttonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK gf_comboProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK gf_editProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Under the lock: the state messages of a built-in control, handled without running any window procedure.
std::optional<LRESULT> gf_controlStateMessageLocked(Window& window, UINT message, WPARAM wParam, LPARAM lParam);
// Under the lock: how the top-level window's controls look, in creation order.
std::vector<ControlVisual> gf_controlVisualsLocked(const Window& topLevel);
// Under the lock: routes one live-view or driver event on a top-level window as input messages.
void gf_routeInputLocked(Window& topLevel, const InputEvent& event);
// Under the lock: the layout of a combo box's open list, in its top-level window's client coordinates.
DropListLayout gf_listLayoutLocked(const Window& combo);
// Under the lock: closes the open lists of the top-level window's controls.
void gf_closeListsLocked(Window& topLevel);

}  // namespace platform
