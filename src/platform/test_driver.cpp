// The test driver: user input posted to the window's queue, and read-back of controls and the image.
#include "platform/test_driver.h"

#include <algorithm>
#include <cstdint>

#include "platform/user_internal.h"

namespace platform {
namespace {

// Under the lock: the most recently created top-level window.
Window* lf_driverWindowLocked() {
  // The highest serial wins, whatever order the map yields; a window already being destroyed is
  // passed over, so an older one can become the driver window again. Null when none is left.
  Window* best = nullptr;
  for (auto& [handle, w] : gf_layer().windows)
    if (w->parent == nullptr && !w->destroying && (best == nullptr || w->serial > best->serial)) best = w.get();
  return best;
}

// Looks only at direct children of the driver window, and the first match wins if an id occurs
// twice. The result is a raw pointer into the layer's window table, so use it only while the mutex
// is held.
Window* lf_controlLocked(int id) {
  Window* top = lf_driverWindowLocked();
  if (top == nullptr) return nullptr;
  for (HWND child : top->children)
    if (Window* w = gf_findLocked(child); w != nullptr && w->id == id) return w;
  return nullptr;
}

// x goes in the low word and y in the high one: (40, 12) gives 0x000C0028.
LPARAM lf_point(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

// Where a user clicks a control: its middle; a list on its closed field.
LPARAM lf_centre(const Window& w) {
  // The point is relative to the control's own corner, so a 120 by 24 button gives (60, 12)
  // wherever it lies.
  const int width = w.rect.right - w.rect.left;
  int height = w.rect.bottom - w.rect.top;
  if (w.builtin == BuiltinClass::ComboBox) height = std::min(height, kComboFieldHeight);
  return lf_point(width / 2, height / 2);
}

// Hands out shared ownership, so that displayList, pixel and snapshotPng can read the surface
// after the mutex is released, even if the window goes meanwhile.
std::shared_ptr<WindowSurface> lf_surface() {
  std::lock_guard lock(gf_layer().mutex);
  Window* top = lf_driverWindowLocked();
  return top != nullptr ? top->surface : nullptr;
}

}  // namespace

// The mutex is released on return, so the window may be gone by the time the handle is used;
// windowState looks it up again for that reason.
HWND driverWindow() {
  std::lock_guard lock(gf_layer().mutex);
  Window* top = lf_driverWindowLocked();
  return top != nullptr ? top->handle : nullptr;
}

std::vector<TopLevelWindow> topLevelWindows() {
  std::lock_guard lock(gf_layer().mutex);
  std::vector<TopLevelWindow> found;
  for (auto& [handle, w] : gf_layer().windows)
    if (w->parent == nullptr && !w->destroying) found.push_back({handle, w->className, w->text});
  return found;
}

// True means the press and release were queued, not that the control has acted on them.
bool click(int id) {
  std::lock_guard lock(gf_layer().mutex);
  Window* w = lf_controlLocked(id);
  if (w == nullptr) return false;
  gf_postLocked(*w, WM_LBUTTONDOWN, 0, lf_centre(*w), true);
  gf_postLocked(*w, WM_LBUTTONUP, 0, lf_centre(*w), true);
  return true;
}

bool select(int id, int index) {
  std::lock_guard lock(gf_layer().mutex);
  Window* w = lf_controlLocked(id);
  if (w == nullptr || w->builtin != BuiltinClass::ComboBox) return false;
  gf_postLocked(*w, kPickItemMessage, static_cast<WPARAM>(index), 0, true);
  return true;
}

bool type(int id, std::wstring_view text) {
  std::lock_guard lock(gf_layer().mutex);
  Window* w = lf_controlLocked(id);
  if (w == nullptr || w->builtin != BuiltinClass::Edit) return false;
  gf_postLocked(*w, WM_LBUTTONDOWN, 0, lf_centre(*w), true);
  gf_postLocked(*w, WM_LBUTTONUP, 0, lf_centre(*w), true);
  // Must follow the click, which would itself move the caret and drop the selection. The range 0
  // to -1 is the whole text, so the first character typed replaces it.
  gf_postLocked(*w, EM_SETSEL, 0, -1, true);
  // With no character to overwrite the selection, a backspace deletes it.
  if (text.empty()) gf_postLocked(*w, WM_CHAR, L'\b', 1, true);
  for (wchar_t ch : text) gf_postLocked(*w, WM_CHAR, static_cast<WPARAM>(ch), 1, true);
  return true;
}

bool enter(int id) {
  std::lock_guard lock(gf_layer().mutex);
  Window* w = lf_controlLocked(id);
  if (w == nullptr) return false;
  gf_postLocked(*w, WM_LBUTTONDOWN, 0, lf_centre(*w), true);
  gf_postLocked(*w, WM_LBUTTONUP, 0, lf_centre(*w), true);
  // Posted as a key, not as a WM_CHAR, so it passes through the pumping loop's TranslateMessage as
  // a real key does.
  gf_postLocked(*w, WM_KEYDOWN, VK_RETURN, 1, true);
  gf_postLocked(*w, WM_KEYUP, VK_RETURN, 1, true);
  return true;
}

bool close() {
  std::lock_guard lock(gf_layer().mutex);
  Window* top = lf_driverWindowLocked();
  if (top == nullptr) return false;
  // Only asks: the window's own handling of the command decides whether it closes, after this has
  // returned true.
  gf_postLocked(*top, WM_SYSCOMMAND, SC_CLOSE, 0, false);
  return true;
}

bool clickAt(int x, int y) {
  std::lock_guard lock(gf_layer().mutex);
  Window* top = lf_driverWindowLocked();
  if (top == nullptr) return false;
  InputEvent event;
  event.kind = InputEvent::Kind::Click;
  event.x = x;
  event.y = y;
  gf_routeInputLocked(*top, event);
  return true;
}

bool pumpUntilIdle(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Shared ownership keeps the queue alive through the wait below, even if its window is
  // destroyed.
  std::shared_ptr<Queue> queue;
  {
    std::lock_guard lock(gf_layer().mutex);
    Window* top = lf_driverWindowLocked();
    queue = top != nullptr ? top->queue : nullptr;
  }
  // With no driver window the queue is null, and the calling thread's own messages are pumped
  // instead.
  if (queue && queue != gf_currentQueue()) return gf_waitQueueIdle(queue, deadline);
  MSG msg{};
  // The limit is checked only between messages, so a slow handler can overrun it; a limit of zero
  // returns false without looking at the queue.
  while (std::chrono::steady_clock::now() < deadline) {
    if (!gf_takeMessageForDriver(msg)) return true;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return false;
}

ControlState controlState(int id) {
  std::lock_guard lock(gf_layer().mutex);
  ControlState state;
  Window* w = lf_controlLocked(id);
  if (w == nullptr) return state;
  state.exists = true;
  state.className = w->className;
  state.rect = w->rect;
  state.enabled = w->enabled();
  state.visible = w->visible();
  // An indeterminate box counts as checked too.
  state.checked = w->checkState != BST_UNCHECKED;
  state.focused = gf_layer().focus == w->handle;
  state.dropped = w->dropped;
  // The low two bits hold the combo box kind as a number, 1 to 3. CBS_DROPDOWNLIST is 3 and shares
  // bits with the other kinds, so the whole field is compared.
  const bool dropList = w->builtin == BuiltinClass::ComboBox && (w->style & 0x3) == CBS_DROPDOWNLIST;
  // A selection of -1 means no item is picked and must not index the items.
  state.text = dropList ? (w->selection >= 0 ? w->items[static_cast<std::size_t>(w->selection)] : std::wstring()) : w->text;
  state.items = w->items;
  state.selection = w->selection;
  state.caret = w->selEnd;
  // While the list is closed, the rectangle, row count and top index keep their zero defaults.
  if (w->dropped) {
    const DropListLayout layout = gf_listLayoutLocked(*w);
    state.listRect = layout.frame;
    state.visibleRows = layout.rows;
    state.topIndex = layout.first;
  }
  return state;
}

// Handles grow in creation order, and the layer tabs in handle order.
std::vector<int> tabOrder() {
  std::lock_guard lock(gf_layer().mutex);
  std::vector<const Window*> controls;
  if (Window* top = lf_driverWindowLocked())
    for (HWND child : top->children)
      if (const Window* w = gf_findLocked(child)) controls.push_back(w);
  // Compared as integers, because the handles are pointers to unrelated objects.
  std::sort(controls.begin(), controls.end(), [](const Window* a, const Window* b) {
    return reinterpret_cast<std::uintptr_t>(a->handle) < reinterpret_cast<std::uintptr_t>(b->handle);
  });
  std::vector<int> ids;
  for (const Window* w : controls) ids.push_back(w->id);
  return ids;
}

WindowState windowState() {
  HWND handle = driverWindow();
  WindowState state;
  if (handle == nullptr) return state;
  RECT rect{};
  if (!GetWindowRect(handle, &rect)) return state;
  // The lock was not held since driverWindow returned, so the window is looked up afresh; if it
  // has gone, the state still says it does not exist.
  std::lock_guard lock(gf_layer().mutex);
  Window* w = gf_findLocked(handle);
  if (w == nullptr) return state;
  state.exists = true;
  state.rect = rect;
  state.visible = w->visible();
  state.topmost = (w->exStyle & WS_EX_TOPMOST) != 0;
  state.minimized = w->minimized;
  state.text = w->text;
  return state;
}

unsigned long liveViewId() {
  std::lock_guard lock(gf_layer().mutex);
  Window* top = lf_driverWindowLocked();
  // The owner check comes before nativeId, so a call from another thread gets 0 without touching
  // the view.
  return top != nullptr && top->view && gf_isOwnerThread(*top) ? top->view->nativeId() : 0;
}

DisplayList displayList() {
  auto surface = lf_surface();
  return surface ? surface->displayList() : DisplayList{};
}

std::uint32_t pixel(int x, int y) {
  auto surface = lf_surface();
  // 0 is also the value of a black pixel, so it does not by itself show that a surface is missing.
  return surface ? surface->pixel(x, y) : 0;
}

bool snapshotPng(const std::filesystem::path& path) {
  auto surface = lf_surface();
  // False both when there is no surface and when the write fails.
  return surface && surface->writePng(path);
}

// Our own layer records all of it.
std::string_view driverLacks(DriverFeature /*feature*/) { return {}; }

}  // namespace platform
