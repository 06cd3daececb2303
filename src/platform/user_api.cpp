// Windows as objects in memory: classes, creation, the per-thread message queues, painting and placement.
#include "platform/user_api.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/gdi_api.h"
#include "platform/test_driver.h"
#include "platform/user_internal.h"

namespace platform {
namespace {

// Creation copies these fields into the window, so a window keeps its procedure and background
// without looking at its class again.
struct ClassInfo {
  std::wstring name;
  BuiltinClass builtin = BuiltinClass::None;
  WNDPROC procedure = nullptr;
  HINSTANCE instance = nullptr;
  HBRUSH background = nullptr;
  ATOM atom = 0;
};

struct BuiltinClassEntry {
  const wchar_t* name;
  BuiltinClass builtin;
  WNDPROC procedure;
};
// The names must stay in lower case: CreateWindowExW compares them with the folded class name.
// Registered classes are searched first, so a program class registered as "Button" takes
// precedence over the entry here.
const BuiltinClassEntry g_builtinClasses[] = {
    {L"button", BuiltinClass::Button, &gf_buttonProc},
    {L"combobox", BuiltinClass::ComboBox, &gf_comboProc},
    {L"edit", BuiltinClass::Edit, &gf_editProc},
};

// The system holds at most this many posted messages per thread; posting more fails.
constexpr std::size_t kQueueLimit = 10000;
// Where a minimised window reports itself, as the system does.
constexpr RECT kMinimizedRect = {-32000, -32000, -32000 + 160, -32000 + 28};
constexpr RECT kDefaultWorkArea = {0, 0, 1920, 1080};
// How often a thread waiting in GetMessageW looks at its live views.
constexpr auto kViewPollInterval = std::chrono::milliseconds(10);

std::map<std::wstring, ClassInfo> g_classes;  // key: folded name; guarded by the layer lock
ATOM g_nextAtom = 0xC000;
// Grows by 4 with each window, 0x10000 then 0x10004, and is never turned back. The handle of a
// destroyed window therefore does not come to name a newer one, and a lookup with it finds
// nothing.
std::uintptr_t g_nextHandle = 0x10000;

// Guards the records and the hook, apart from the layer lock. MessageBoxW releases it before it
// runs the hook, so a hook may call messageBoxes() or clearMessageBoxes().
std::mutex g_boxesMutex;
std::vector<MessageBoxRecord> g_messageBoxes;
std::function<void(const MessageBoxRecord&)> g_messageBoxHook;

// May be taken while the layer lock is held: lf_windowRectLocked gets here through MonitorFromRect
// for a maximised window. Code that holds this mutex must therefore not ask for the layer lock, or
// the two could wait for each other.
std::mutex g_workAreasMutex;
std::optional<std::vector<RECT>> g_workAreaOverride;

// Folds ASCII letters only, so the result does not depend on the locale: "ComboBox" becomes
// "combobox", while accented letters stay as they are.
std::wstring lf_fold(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return out;
}

// Releases the thread's queue when the thread ends; its windows die with it, as on Windows.
struct QueueHolder {
  // Windows hold the same queue by shared pointer, and so do senders in SendMessageW, so the queue
  // object can outlive its thread. The alive flag tells them that nobody reads it any more.
  std::shared_ptr<Queue> queue;
  ~QueueHolder() {
    if (!queue) return;
    // Declared outside the locked block so that the windows, with their surfaces and views, are
    // destroyed after the lock is released. No WM_DESTROY is sent on this path.
    std::vector<std::shared_ptr<Window>> dead;
    {
      auto& layer = gf_layer();
      std::lock_guard lock(layer.mutex);
      queue->alive = false;
      // Threads blocked in SendMessageW wait for done. Setting it here, followed by the notify
      // below, lets them return with the result 0 instead of waiting for a thread that has ended.
      for (auto& sent : queue->sent) sent->done = true;
      queue->sent.clear();
      queue->posted.clear();
      for (auto it = layer.windows.begin(); it != layer.windows.end();) {
        if (it->second->queue == queue) {
          dead.push_back(it->second);
          if (layer.focus == it->first) layer.focus = nullptr;
          it = layer.windows.erase(it);
        } else {
          ++it;
        }
      }
      // A surviving window may be the parent of one that was just erased, because a child can be
      // created by another thread than its parent's. Such parents must lose the stale handles from
      // their child lists.
      for (auto& [handle, window] : layer.windows) {
        auto& kids = window->children;
        kids.erase(std::remove_if(kids.begin(), kids.end(),
                                  [&](HWND h) { return layer.windows.find(h) == layer.windows.end(); }),
                   kids.end());
      }
      layer.changed.notify_all();
    }
  }
};
// Empty until gf_currentQueue first fills it, so a thread that never touches windows or messages
// has no queue and its destructor returns at once.
thread_local QueueHolder t_queue;

bool lf_empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT lf_unite(const RECT& a, const RECT& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Rectangles that do not meet give an inverted result, such as {50, 0, 40, 10}, rather than an
// empty one at zero. Callers must test it with lf_empty before they use its size.
RECT lf_intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Rows the caption and frame of a captioned window take from its height: an 880 x 516 window keeps the
// 880 x 477 client the program paints (its status line ends at y 476). The window manager draws its own
// frame around the live view, so no width is taken.
constexpr LONG kCaptionRows = 39;

// Only a top-level window with all the bits of WS_CAPTION loses rows. The mask holds more than one
// bit, so a window with just a border must not pass, which is why the test compares with the full
// mask.
LONG lf_captionRows(const Window& w) {
  return w.parent == nullptr && (w.style & WS_CAPTION) == WS_CAPTION ? kCaptionRows : 0;
}

// Always starts at 0, 0. The height is held at zero when the caption takes more than there is: a
// captioned window 30 high gives 30 - 39 = -9, thus 0.
RECT lf_clientRect(const Window& w) {
  return {0, 0, w.rect.right - w.rect.left, std::max<LONG>(0, w.rect.bottom - w.rect.top - lf_captionRows(w))};
}

// Walks from the window up to its top-level window, and each on the way must be enabled, visible
// and not being destroyed. Disabling a parent thus blocks input to its controls without changing
// their own styles. A parent that is no longer found also blocks it.
bool lf_acceptsInputLocked(Window& w) {
  for (Window* cur = &w;;) {
    if (!cur->enabled() || !cur->visible() || cur->destroying) return false;
    if (cur->parent == nullptr) return true;
    cur = gf_findLocked(cur->parent);
    if (cur == nullptr) return false;
  }
}

bool lf_sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A range of 0 to 0 means no filter, as in GetMessageW. Otherwise both ends count, so equal bounds
// pick out a single message.
bool lf_inRange(UINT message, UINT min, UINT max) { return (min == 0 && max == 0) || (message >= min && message <= max); }

bool lf_isSelfOrDescendantLocked(HWND candidate, HWND ancestor) {
  for (Window* cur = gf_findLocked(candidate); cur != nullptr; cur = gf_findLocked(cur->parent))
    if (cur->handle == ancestor) return true;
  return false;
}

// A message without a window passes only when there is no window filter: gf_findLocked(nullptr)
// gives null, so it is never a descendant of the filter window.
bool lf_matches(const MSG& msg, HWND filter, UINT min, UINT max) {
  if (filter != nullptr && !lf_isSelfOrDescendantLocked(msg.hwnd, filter)) return false;
  return lf_inRange(msg.message, min, max);
}

// Under the lock: a visible top-level window of the queue that needs painting.
Window* lf_paintCandidateLocked(const Queue& q, HWND filter) {
  for (auto& [handle, w] : gf_layer().windows) {
    // Controls are skipped because gf_invalidateLocked records their damage on the top-level
    // window, so one WM_PAINT there covers them too.
    if (w->queue.get() != &q || w->parent != nullptr || !w->hasUpdate || !w->visible() || w->destroying) continue;
    if (filter != nullptr && filter != handle) continue;
    return w.get();
  }
  return nullptr;
}

using TimerClock = std::chrono::steady_clock;

// Under the lock: the earliest due of the queue's timers that the filter lets through; the timer in *found.
std::optional<TimerClock::time_point> lf_nextTimerLocked(const Queue& q, HWND filter, UINT min, UINT max,
                                                        std::pair<Window*, UINT_PTR>* found = nullptr) {
  // A message range that leaves WM_TIMER out must not report a due time either, or GetMessageW
  // would keep waking for a timer it is not allowed to hand over.
  if (!lf_inRange(WM_TIMER, min, max)) return std::nullopt;
  std::optional<TimerClock::time_point> next;
  for (auto& [handle, w] : gf_layer().windows) {
    if (w->queue.get() != &q || w->destroying || w->timers.empty()) continue;
    if (filter != nullptr && !lf_isSelfOrDescendantLocked(handle, filter)) continue;
    for (const auto& [id, timer] : w->timers) {
      // Only a strictly earlier timer replaces the one found, so of two due at the same moment the
      // first in the order of the maps wins.
      if (next && timer.due >= *next) continue;
      next = timer.due;
      if (found != nullptr) *found = {w.get(), id};
    }
  }
  return next;
}

// Under the lock: a due timer as WM_TIMER; taking it restarts its interval, so a late thread gets one, not a backlog.
bool lf_takeDueTimerLocked(const Queue& q, HWND filter, UINT min, UINT max, bool remove, MSG* out) {
  std::pair<Window*, UINT_PTR> found{nullptr, 0};
  const auto due = lf_nextTimerLocked(q, filter, min, max, &found);
  const auto now = TimerClock::now();
  // The clock is read after the search and a timer due exactly now counts. Timers are not queued
  // as messages: WM_TIMER is made here at the moment of retrieval, so it comes after everything
  // else.
  if (!due || *due > now) return false;
  WindowTimer& timer = found.first->timers.at(found.second);
  const auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  *out = MSG{found.first->handle, WM_TIMER, found.second, reinterpret_cast<LPARAM>(timer.procedure),
             static_cast<DWORD>(tick), {0, 0}};
  // Counted from now and not from the old due time: a 100 ms timer taken 350 ms late is next due
  // 100 ms from now. A look without removal leaves it due, so the same timer is reported again.
  if (remove) timer.due = now + timer.interval;
  return true;
}

// Under the lock: runs one message another thread sent to this queue; the lock is released meanwhile.
bool lf_processSentLocked(std::unique_lock<std::mutex>& lock, Queue& q) {
  if (q.sent.empty()) return false;
  auto sent = q.sent.front();
  // Taken off the queue before the lock is released, because the procedure may itself retrieve
  // messages and would otherwise run this one a second time.
  q.sent.pop_front();
  LRESULT result = 0;
  if (Window* w = gf_findLocked(sent->window)) {
    // Copied under the lock since the window may be gone once it is released. The lock has to be
    // released at all because the procedure will call functions that take it, and the mutex is not
    // recursive.
    WNDPROC procedure = w->procedure;
    lock.unlock();
    try {
      result = procedure ? procedure(sent->window, sent->message, sent->wParam, sent->lParam) : 0;
    } catch (...) {
      // The sender waits for done, so it must be set even when the procedure throws. The sender
      // then gets the initial result, 0, while the exception goes on in the thread that ran the
      // procedure.
      lock.lock();
      sent->done = true;
      gf_layer().changed.notify_all();
      throw;
    }
    lock.lock();
  }
  // Also reached with result 0 when the window no longer exists, so the sender is answered in that
  // case too.
  sent->result = result;
  sent->done = true;
  gf_layer().changed.notify_all();
  return true;
}

// Under the lock: moves and first showings asked for by other threads, done on the owner thread.
void lf_applyViewWorkLocked(std::unique_lock<std::mutex>& lock, Queue& q) {
  struct Work {
    HWND handle;
    LiveView* view;
    std::shared_ptr<WindowSurface> surface;
    bool move;
    bool present;
    bool topmost;
    bool restack;
    POINT at;
  };
  // Views are called without the lock, so the work is copied first. The view pointers stay usable
  // meanwhile because DestroyWindow refuses other threads, and the surface is shared so that a
  // resize cannot free it.
  std::vector<Work> work;
  for (auto& [handle, w] : gf_layer().windows) {
    if (w->queue.get() != &q || !w->view) continue;
    if (!w->viewMovePending && !w->viewPresentPending && !w->viewTopmostPending) continue;
    // The position and the topmost state are read now and not when they were asked for. Several
    // moves from other threads before this point therefore collapse into one, to the latest place.
    work.push_back({handle, w->view.get(), w->surface, w->viewMovePending, w->viewPresentPending && w->visible(),
                    (w->exStyle & WS_EX_TOPMOST) != 0, w->viewTopmostPending, {w->rect.left, w->rect.top}});
    w->viewMovePending = false;
    w->viewPresentPending = false;
    w->viewTopmostPending = false;
  }
  if (work.empty()) return;
  lock.unlock();
  for (auto& item : work) {
    if (item.move) item.view->move(item.at.x, item.at.y);
    if (item.restack) item.view->setTopmost(item.topmost);
    if (item.present && item.surface) item.view->present(*item.surface);
  }
  lock.lock();
}

// Quit is kept apart from Message because GetMessageW must return FALSE for it, while PeekMessageW
// treats both as something found.
enum class Retrieved { Message, Quit, Nothing };

// Under the lock, in the system's order: sent messages, posted messages, the quit request, paint.
Retrieved lf_retrieveLocked(std::unique_lock<std::mutex>& lock, Queue& q, HWND filter, UINT min, UINT max,
                            bool remove, bool allowQuit, MSG* out) {
  for (;;) {
    // Starts over after each sent message: its procedure ran without the lock, and may have
    // posted, destroyed or sent more. Sent messages are thus all answered before a posted one is
    // handed out, whatever the filter says.
    if (lf_processSentLocked(lock, q)) continue;
    lf_applyViewWorkLocked(lock, q);
    bool dropped = false;
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
      if (it->msg.hwnd != nullptr) {
        Window* w = gf_findLocked(it->msg.hwnd);
        // A message for a window that has gone is thrown away, and so is input for one that has
        // been disabled or hidden since it was queued. This comes before the filter, so such
        // messages are cleared even by a caller looking for others.
        if (w == nullptr || (it->input && !lf_acceptsInputLocked(*w))) {
          q.posted.erase(it);
          dropped = true;
          // Erasing invalidates the iterator, so the scan stops here and the outer loop begins
          // again from the front.
          break;
        }
      }
      if (!lf_matches(it->msg, filter, min, max)) continue;
      *out = it->msg;
      if (remove) q.posted.erase(it);
      return Retrieved::Message;
    }
    if (dropped) continue;
    // Reached only when no posted message matches, so what was posted before PostQuitMessage is
    // still delivered first. A caller filtering by window does not see the quit request, and it
    // stays set.
    if (allowQuit && filter == nullptr && q.quit) {
      if (remove) q.quit = false;
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, 0, {0, 0}};
      return Retrieved::Quit;
    }
    // The update region is not cleared here, even when remove is set. WM_PAINT comes again on each
    // retrieval until BeginPaint or ValidateRect clears it.
    if (Window* w = lf_paintCandidateLocked(q, filter); w != nullptr && lf_inRange(WM_PAINT, min, max)) {
      *out = MSG{w->handle, WM_PAINT, 0, 0, 0, {0, 0}};
      return Retrieved::Message;
    }
    if (lf_takeDueTimerLocked(q, filter, min, max, remove, out)) return Retrieved::Message;
    return Retrieved::Nothing;
  }
}

// Under the lock: reads the live views of the queue's windows and routes what they report; true when
// anything arrived.
bool lf_pollViewsLocked(std::unique_lock<std::mutex>& lock, Queue& q) {
  // The pointers are used below without the lock. They hold because these views belong to windows
  // of the calling thread, and it is busy here.
  std::vector<std::pair<HWND, LiveView*>> views;
  for (auto& [handle, w] : gf_layer().windows)
    if (w->queue.get() == &q && w->view && !w->destroying) views.emplace_back(handle, w->view.get());
  if (views.empty()) return false;
  std::vector<std::pair<HWND, InputEvent>> events;
  lock.unlock();
  for (auto& [handle, view] : views) {
    // Takes at most 256 events from one view in a round, so a steady stream of input cannot keep
    // the thread from its messages. What remains is read at the next poll.
    for (int guard = 0; guard < 256; ++guard) {
      InputEvent event = view->poll();
      if (event.kind == InputEvent::Kind::None) break;
      events.emplace_back(handle, std::move(event));
    }
  }
  lock.lock();
  // The handle is looked up again, since the lock was released while the views were read. Routing
  // can post messages, which is why callers retrieve once more after a true result.
  for (auto& [handle, event] : events)
    if (Window* w = gf_findLocked(handle)) gf_routeInputLocked(*w, event);
  return !events.empty();
}

// Input on a live view does not signal the queue's wake condition, so GetMessageW has to shorten
// its sleep when there is one.
bool lf_hasViewsLocked(const Queue& q) {
  for (auto& [handle, w] : gf_layer().windows)
    if (w->queue.get() == &q && w->view) return true;
  return false;
}

// The order of preference is the override, then the display's own areas, then the default. The
// display is asked once for the whole process and its answer kept, while DISPLAY itself is read at
// each call. The result has at least one entry on each of these paths.
std::vector<RECT> lf_workAreas() {
  {
    std::lock_guard lock(g_workAreasMutex);
    if (g_workAreaOverride && !g_workAreaOverride->empty()) return *g_workAreaOverride;
  }
  static std::once_flag once;
  static std::vector<RECT> fromDisplay;
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') {
    std::call_once(once, [] { fromDisplay = LiveView::workAreas(); });
    if (!fromDisplay.empty()) return fromDisplay;
  }
  return {kDefaultWorkArea};
}

// Counts from 1 so that the first monitor does not get a null handle. The handle is only a
// position in the list from lf_workAreas, so it names another area once that list has changed.
HMONITOR lf_monitorHandle(std::size_t index) {
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(index + 1));
}

// Under the lock: the window rectangle as GetWindowRect reports it.
RECT lf_windowRectLocked(const Window& w) {
  if (w.parent == nullptr) {
    // The stored rectangle is left alone while the window is minimised or maximised: only the
    // report differs, and GetWindowPlacement still gives the normal position.
    if (w.minimized) return kMinimizedRect;
    if (w.maximized) {
      MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
      if (GetMonitorInfoW(MonitorFromRect(&w.rect, MONITOR_DEFAULTTONEAREST), &info)) return info.rcWork;
    }
    return w.rect;
  }
  // A control's place is found inside its top-level client area and then shifted to the screen.
  // With a captioned top-level window at 200, 100, a control at {10, 20, 90, 44} gives the origin
  // 200, 139 and the result {210, 159, 290, 183}.
  RECT r = gf_rectInTopLevelLocked(w);
  const Window* cur = &w;
  while (cur->parent != nullptr) {
    const Window* up = gf_findLocked(cur->parent);
    if (up == nullptr) break;
    cur = up;
  }
  const POINT origin = gf_clientOriginLocked(*cur);
  return RECT{r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
}

void lf_setFocusLocked(HWND window) {
  auto& layer = gf_layer();
  if (layer.focus == window) return;
  // Only controls are repainted when they lose or gain the focus; a top-level window is left as it
  // is. No message is sent about the change, so it is safe to make under the lock.
  if (Window* old = gf_findLocked(layer.focus); old != nullptr && old->parent != nullptr)
    gf_invalidateLocked(*old, nullptr, true);
  layer.focus = window;
  if (Window* now = gf_findLocked(window); now != nullptr && now->parent != nullptr)
    gf_invalidateLocked(*now, nullptr, true);
}

// Under the lock: the window when the calling thread owns it; otherwise null, with the error set.
Window* lf_ownWindowLocked(HWND window) {
  Window* w = gf_findLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (!gf_isOwnerThread(*w)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return w;
}

// Idle means that a retrieval without filter would find nothing: no posted or sent message, no
// window to paint and no timer already due. A timer that is still to come does not count as work.
bool lf_queueIdleLocked(const Queue& q) {
  if (!q.posted.empty() || !q.sent.empty() || lf_paintCandidateLocked(q, nullptr) != nullptr) return false;
  const auto timer = lf_nextTimerLocked(q, nullptr, 0, 0);
  return !timer || *timer > TimerClock::now();
}

}  // namespace

LayerState& gf_layer() {
  // Never destroyed: detached worker threads may still touch windows while the process exits.
  static LayerState* state = new LayerState;
  return *state;
}

// The caller holds the layer lock. The pointer is good only until the lock is released, unless the
// calling thread owns the window, so code that unlocks must look the handle up again. Null and
// unknown handles both give null.
Window* gf_findLocked(HWND window) {
  if (window == nullptr) return nullptr;
  auto& windows = gf_layer().windows;
  auto it = windows.find(window);
  return it == windows.end() ? nullptr : it->second.get();
}

Window* gf_topLevelLocked(Window& window) {
  Window* cur = &window;
  // Null when a parent on the way up no longer exists, so callers have to check the result even
  // though they passed in a real window.
  while (cur->parent != nullptr) {
    Window* up = gf_findLocked(cur->parent);
    if (up == nullptr) return nullptr;
    cur = up;
  }
  return cur;
}

std::shared_ptr<Queue> gf_currentQueue() {
  // Made on first use and needs no lock, since only the calling thread can reach its own
  // thread_local holder. The thread id is stored once, here.
  if (!t_queue.queue) {
    auto q = std::make_shared<Queue>();
    q->thread = std::this_thread::get_id();
    t_queue.queue = std::move(q);
  }
  return t_queue.queue;
}

// Compares the queues and does not create one: a thread without a queue owns no window, and asking
// must not give it one.
bool gf_isOwnerThread(const Window& window) { return t_queue.queue && window.queue == t_queue.queue; }

POINT gf_clientOriginLocked(const Window& topLevel) {
  return POINT{topLevel.rect.left, topLevel.rect.top + lf_captionRows(topLevel)};
}

RECT gf_workAreaNear(const RECT& screen) {
  MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
  if (!GetMonitorInfoW(MonitorFromRect(&screen, MONITOR_DEFAULTTONEAREST), &info)) return kDefaultWorkArea;
  return info.rcWork;
}

RECT gf_rectInTopLevelLocked(const Window& window) {
  if (window.parent == nullptr) return lf_clientRect(window);
  RECT r = window.rect;
  // Stops below the top-level window, whose rectangle is in screen coordinates and must not be
  // added. A control at 10, 20 inside a panel at 100, 50 comes out at 110, 70.
  for (const Window* up = gf_findLocked(window.parent); up != nullptr && up->parent != nullptr;
       up = gf_findLocked(up->parent)) {
    r.left += up->rect.left;
    r.right += up->rect.left;
    r.top += up->rect.top;
    r.bottom += up->rect.top;
  }
  return r;
}

void gf_invalidateLocked(Window& window, const RECT* rect, bool erase) {
  // Null means the whole client area. The loop then shifts the rectangle by each child on the way
  // up until it is in top-level coordinates, the only place where damage is kept.
  RECT r = rect != nullptr ? *rect : lf_clientRect(window);
  Window* cur = &window;
  while (cur->parent != nullptr) {
    r.left += cur->rect.left;
    r.right += cur->rect.left;
    r.top += cur->rect.top;
    r.bottom += cur->rect.top;
    cur = gf_findLocked(cur->parent);
    if (cur == nullptr) return;
  }
  r = lf_intersect(r, lf_clientRect(*cur));
  if (lf_empty(r)) return;
  // The damage is one rectangle, so two distant spots grow into everything between them: {0, 0,
  // 10, 10} and {90, 90, 100, 100} become {0, 0, 100, 100}. This paints too much at times, but
  // never too little.
  cur->update = cur->hasUpdate ? lf_unite(cur->update, r) : r;
  cur->hasUpdate = true;
  cur->erasePending = cur->erasePending || erase;
  cur->queue->wake.notify_all();
}

bool gf_postLocked(Window& window, UINT message, WPARAM wParam, LPARAM lParam, bool input) {
  Queue& q = *window.queue;
  // False both for a full queue and for one whose thread has ended; PostMessageW reports either as
  // a lack of quota.
  if (!q.alive || q.posted.size() >= kQueueLimit) return false;
  q.posted.push_back({MSG{window.handle, message, wParam, lParam, 0, {0, 0}}, input});
  q.wake.notify_all();
  // The owner thread sleeps on wake, while gf_waitQueueIdle and blocked senders sleep on changed,
  // so both have to be told.
  gf_layer().changed.notify_all();
  return true;
}

// ---- driver hooks kept here because they read the queues ----

bool gf_takeMessageForDriver(MSG& out) {
  auto q = gf_currentQueue();
  auto& layer = gf_layer();
  std::unique_lock lock(layer.mutex);
  for (;;) {
    // Quit is not allowed here, so a quit request stays set for takeQuit. The function does not
    // wait: it returns false once there is neither a message nor any new input from a live view.
    if (lf_retrieveLocked(lock, *q, nullptr, 0, 0, true, false, &out) == Retrieved::Message) return true;
    if (!lf_pollViewsLocked(lock, *q)) return false;
  }
}

bool gf_waitQueueIdle(const std::shared_ptr<Queue>& q, std::chrono::steady_clock::time_point deadline) {
  auto& layer = gf_layer();
  std::unique_lock lock(layer.mutex);
  for (;;) {
    // An empty queue is not enough, since the thread may still be busy with the last message it
    // took. The waiting flag, which GetMessageW sets just before it sleeps, shows that it has
    // finished. A queue whose thread has ended counts as idle.
    if (!q->alive || (q->waiting && lf_queueIdleLocked(*q))) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Waits in short slices, so the deadline is checked even when nobody signals.
    layer.changed.wait_for(lock, std::chrono::milliseconds(5));
  }
}

void setWorkAreas(std::vector<RECT> areas) {
  std::lock_guard lock(g_workAreasMutex);
  if (areas.empty())
    g_workAreaOverride.reset();
  else
    g_workAreaOverride = std::move(areas);
}

std::vector<MessageBoxRecord> messageBoxes() {
  std::lock_guard lock(g_boxesMutex);
  return g_messageBoxes;
}

void clearMessageBoxes() {
  std::lock_guard lock(g_boxesMutex);
  g_messageBoxes.clear();
}

void setMessageBoxHook(std::function<void(const MessageBoxRecord&)> hook) {
  std::lock_guard lock(g_boxesMutex);
  g_messageBoxHook = std::move(hook);
}

// Reads the request of the calling thread only and clears it, so a second call gives nothing until
// PostQuitMessage is called again.
std::optional<int> takeQuit() {
  auto q = gf_currentQueue();
  std::lock_guard lock(gf_layer().mutex);
  if (!q->quit) return std::nullopt;
  q->quit = false;
  return q->quitCode;
}

}  // namespace platform

using namespace platform;

// ---- classes ----

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  // The size field must match exactly, and a class can be registered by name only: a small integer
  // in place of the name pointer is refused before it could be read as text.
  if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW) || wc->lpfnWndProc == nullptr ||
      wc->lpszClassName == nullptr || IS_INTRESOURCE(wc->lpszClassName) || *wc->lpszClassName == L'\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(gf_layer().mutex);
  // The folded name is the key and the given spelling is kept in the class, so "Main" and "MAIN"
  // collide while a window still reports the name as it was registered.
  const std::wstring key = lf_fold(wc->lpszClassName);
  if (g_classes.count(key) != 0) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassInfo info;
  info.name = wc->lpszClassName;
  info.procedure = wc->lpfnWndProc;
  info.instance = wc->hInstance;
  info.background = wc->hbrBackground;
  info.atom = g_nextAtom++;
  g_classes.emplace(key, info);
  SetLastError(ERROR_SUCCESS);
  return info.atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE /*instance*/) {
  // Only a name is accepted here, although CreateWindowExW also takes the atom.
  if (className == nullptr || IS_INTRESOURCE(className)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  auto& layer = gf_layer();
  std::lock_guard lock(layer.mutex);
  const std::wstring key = lf_fold(className);
  auto it = g_classes.find(key);
  if (it == g_classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (auto& [handle, w] : layer.windows) {
    // Built-in controls are left out, because a control may bear the same name as a program class
    // without having been made from it.
    if (w->builtin == BuiltinClass::None && lf_fold(w->className) == key) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  }
  g_classes.erase(it);
  return TRUE;
}

// ---- creation and destruction ----

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  auto& layer = gf_layer();
  auto queue = gf_currentQueue();
  // Built as a shared object and used by the rest of this function after the lock is released, so
  // it stays alive even if the procedure destroys the window during WM_CREATE.
  auto w = std::make_shared<Window>();
  WNDPROC procedure = nullptr;
  {
    std::lock_guard lock(layer.mutex);
    ClassInfo info;
    bool found = false;
    if (className != nullptr && IS_INTRESOURCE(className)) {
      // An integer resource in place of a name is the atom that RegisterClassExW returned.
      // Built-in classes have none, so they can be found by name only.
      const auto atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(className));
      for (auto& [key, cls] : g_classes)
        if (cls.atom == atom) info = cls, found = true;
    } else if (className != nullptr) {
      const std::wstring key = lf_fold(className);
      if (auto it = g_classes.find(key); it != g_classes.end()) {
        info = it->second;
        found = true;
      } else {
        for (const auto& entry : g_builtinClasses) {
          if (key == entry.name) {
            info.name = className;
            info.builtin = entry.builtin;
            info.procedure = entry.procedure;
            found = true;
          }
        }
      }
    }
    if (!found) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    Window* parentWindow = nullptr;
    if ((style & WS_CHILD) != 0) {
      if (parent == nullptr) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
      }
      parentWindow = gf_findLocked(parent);
      // A parent on its way out takes no new children: DestroyWindow copied its child list when it
      // began, so a late child would be left behind.
      if (parentWindow == nullptr || parentWindow->destroying) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    }
    if (x == CW_USEDEFAULT) x = 0;
    if (y == CW_USEDEFAULT) y = 0;
    if (width == CW_USEDEFAULT) width = 640;
    if (height == CW_USEDEFAULT) height = 480;
    width = std::max(width, 0);
    height = std::max(height, 0);

    w->handle = reinterpret_cast<HWND>(g_nextHandle);
    // The step happens under the layer lock, so two threads creating windows at once get different
    // handles.
    g_nextHandle += 4;
    w->serial = layer.nextSerial++;
    w->className = info.name;
    w->builtin = info.builtin;
    w->procedure = info.procedure;
    procedure = info.procedure;
    w->instance = instance;
    w->background = info.background;
    w->style = style;
    w->exStyle = exStyle;
    w->text = windowName != nullptr ? windowName : L"";
    w->rect = {x, y, x + width, y + height};
    w->queue = queue;
    if (parentWindow != nullptr) {
      w->parent = parent;
      // For a child the menu argument carries the control id, which GetDlgItem and GetDlgCtrlID
      // look at later.
      w->id = static_cast<LONG_PTR>(reinterpret_cast<std::intptr_t>(menu));
      parentWindow->children.push_back(w->handle);
    } else {
      const RECT client = lf_clientRect(*w);
      // At least one pixel each way, so a window with an empty client area still has a surface.
      // Children get none: they are drawn on their top-level window's surface.
      w->surface = std::make_shared<WindowSurface>(std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1));
      w->hasUpdate = true;
      w->update = client;
      w->erasePending = true;
    }
    layer.windows.emplace(w->handle, w);
    // Done after the insertion and after the parent link is set, because the damage travels up
    // through the parents to the top-level window.
    if (parentWindow != nullptr && w->visible()) gf_invalidateLocked(*w, nullptr, true);
  }
  const HWND handle = w->handle;
  if (w->parent == nullptr) {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
      const RECT client = w->surface ? RECT{0, 0, w->surface->width(), w->surface->height()} : RECT{};
      // Opened without the lock, since it talks to the display. Without a DISPLAY, or when opening
      // fails, the window works in memory alone, and the rest of the layer checks for a missing
      // view.
      auto view = LiveView::open(client.right, client.bottom, windowName != nullptr ? windowName : L"");
      if (view) {
        view->move(x, y);
        if ((exStyle & WS_EX_TOPMOST) != 0) view->setTopmost(true);
      }
      std::lock_guard lock(layer.mutex);
      w->view = std::move(view);
      // Not presented yet, as nothing is painted. The flag is served by lf_applyViewWorkLocked
      // when this thread next retrieves a message.
      w->viewPresentPending = w->visible();
    }
  }
  CREATESTRUCTW create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                       windowName, className, exStyle};
  // Called without the lock and only once the window is in the map, so the procedure can look up
  // its own handle, create children and send messages from WM_CREATE.
  const LRESULT created = CallWindowProcW(procedure, handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
  if (created == -1) {
    // A refused creation goes through the normal destruction, so the procedure still receives
    // WM_DESTROY and WM_NCDESTROY, and children it had already made are destroyed too. The error
    // is set afterwards because those calls could change it.
    DestroyWindow(handle);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL DestroyWindow(HWND window) {
  auto& layer = gf_layer();
  std::vector<HWND> children;
  WNDPROC procedure = nullptr;
  {
    std::lock_guard lock(layer.mutex);
    Window* w = lf_ownWindowLocked(window);
    if (w == nullptr) return FALSE;
    // A procedure that calls DestroyWindow again from WM_DESTROY ends here, with success and
    // without a second round of messages.
    if (w->destroying) return TRUE;
    w->destroying = true;
    w->dropped = false;
    // A copy, because each child removes itself from the parent's list while the loop below runs
    // through it.
    children = w->children;
    procedure = w->procedure;
  }
  // The window hears of its end before its children, as on Windows.
  CallWindowProcW(procedure, window, WM_DESTROY, 0, 0);
  for (HWND child : children) DestroyWindow(child);
  {
    std::lock_guard lock(layer.mutex);
    // Read again, since the procedure may have been replaced through SetWindowLongPtrW during
    // WM_DESTROY or while the children went.
    if (Window* w = gf_findLocked(window)) procedure = w->procedure;
  }
  CallWindowProcW(procedure, window, WM_NCDESTROY, 0, 0);

  std::shared_ptr<Window> dead;
  {
    std::lock_guard lock(layer.mutex);
    auto it = layer.windows.find(window);
    if (it == layer.windows.end()) return TRUE;
    // Keeps the window alive past its removal from the map, so its rectangle and queue can still
    // be used below and its view is not closed under the lock.
    dead = it->second;
    if (Window* p = gf_findLocked(dead->parent)) {
      auto& kids = p->children;
      kids.erase(std::remove(kids.begin(), kids.end(), window), kids.end());
      // The parent must redraw the spot where the control was. The removed control is still in the
      // map at this point, and its parent link leads to the top-level window.
      if (dead->visible()) gf_invalidateLocked(*dead, nullptr, true);
    }
    if (layer.focus == window) layer.focus = nullptr;
    layer.windows.erase(it);
    // Messages from other threads that were waiting for this window are marked done before they
    // are dropped, and the notify wakes their senders, who get 0.
    for (auto& sent : dead->queue->sent)
      if (sent->window == window) sent->done = true;
    auto& sent = dead->queue->sent;
    sent.erase(std::remove_if(sent.begin(), sent.end(), [&](auto& s) { return s->window == window; }), sent.end());
    layer.changed.notify_all();
  }
  dead.reset();  // the live view closes here, on the owner thread, outside the lock
  return TRUE;
}

BOOL IsWindow(HWND window) {
  std::lock_guard lock(gf_layer().mutex);
  return gf_findLocked(window) != nullptr ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
  std::lock_guard lock(gf_layer().mutex);
  Window* w = gf_findLocked(window);
  return w != nullptr ? w->parent : nullptr;
}

HWND GetDlgItem(HWND parent, int id) {
  std::lock_guard lock(gf_layer().mutex);
  Window* p = gf_findLocked(parent);
  if (p == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Looks at direct children only, in the order they were created; when an id occurs twice the
  // older one is found.
  for (HWND child : p->children)
    if (Window* c = gf_findLocked(child); c != nullptr && c->id == id) return child;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND window) {
  std::lock_guard lock(gf_layer().mutex);
  Window* w = gf_findLocked(window);
  return w != nullptr && w->parent != nullptr ? static_cast<int>(w->id) : 0;
}

// ---- procedures ----

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are not part of it, so 0xF063 still counts as 0xF060,
      // SC_CLOSE. Closing goes through WM_CLOSE, which gives the window's own procedure the chance
      // to refuse.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageW(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      // The empty paint is needed: BeginPaint clears the update region, and without that the queue
      // would hand out WM_PAINT again and again.
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = nullptr;
      RECT client{};
      {
        std::lock_guard lock(gf_layer().mutex);
        Window* w = gf_findLocked(window);
        if (w == nullptr) return 0;
        brush = w->background;
        client = lf_clientRect(*w);
      }
      if (brush == nullptr || wParam == 0) return 0;
      // Filled after the lock is released, with the values copied above. The 1 tells BeginPaint
      // that the background is done; the 0 above makes it set fErase so that the painting code
      // knows it has to do it.
      FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
      return 1;
    }
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      std::lock_guard lock(gf_layer().mutex);
      Window* w = gf_findLocked(window);
      if (w == nullptr) return 0;
      if (message == WM_SETTEXT) {
        w->text = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : L"";
        return TRUE;
      }
      if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(w->text.size());
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      if (buffer == nullptr || wParam == 0) return 0;
      // wParam counts the terminator. With room for 5, "window" is cut to "wind" and 4 is
      // returned; a size of 0 was turned away above, so the subtraction cannot wrap.
      const std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
      std::copy_n(w->text.data(), n, buffer);
      buffer[n] = L'\0';
      return static_cast<LRESULT>(n);
    }
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  std::lock_guard lock(gf_layer().mutex);
  Window* w = gf_findLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_WNDPROC:
      // A null procedure is refused, so a window that has one cannot lose it this way.
      if (value == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      previous = reinterpret_cast<LONG_PTR>(w->procedure);
      w->procedure = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_USERDATA:
      previous = w->userData;
      w->userData = value;
      break;
    case GWLP_ID:
      previous = w->id;
      w->id = value;
      break;
    case GWL_STYLE:
      previous = static_cast<LONG_PTR>(w->style);
      w->style = static_cast<DWORD>(value);
      // Repaints only on a real change. Setting or clearing WS_VISIBLE here marks the area for
      // repainting but does not present the live view, as ShowWindow does.
      if (static_cast<DWORD>(previous) != w->style) gf_invalidateLocked(*w, nullptr, true);
      break;
    case GWL_EXSTYLE:
      previous = static_cast<LONG_PTR>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  // A previous value of 0 looks the same as a failure, so the error is cleared for callers that
  // use it to tell the two apart.
  SetLastError(ERROR_SUCCESS);
  return previous;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  std::lock_guard lock(gf_layer().mutex);
  Window* w = gf_findLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->procedure);
    case GWLP_USERDATA:
      return w->userData;
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->parent);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// ---- the queue ----

BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto q = gf_currentQueue();
  auto& layer = gf_layer();
  std::unique_lock lock(layer.mutex);
  // Each wake leads back to a full retrieval, so a wake without cause does no harm. A sent message
  // is answered inside the retrieval and does not by itself end the call.
  for (;;) {
    switch (lf_retrieveLocked(lock, *q, window, filterMin, filterMax, true, true, message)) {
      case Retrieved::Message:
        return TRUE;
      case Retrieved::Quit:
        return FALSE;
      case Retrieved::Nothing:
        break;
    }
    // Input that was just routed may have become messages, so it must be retrieved before the
    // thread goes to sleep.
    if (lf_pollViewsLocked(lock, *q)) continue;
    q->waiting = true;
    // Tells gf_waitQueueIdle that the thread has run out of work. It is set and signalled under
    // the lock that the wait below releases, so no message can slip in between.
    layer.changed.notify_all();
    // Only this thread sets its timers, so none can appear while it sleeps.
    std::optional<TimerClock::time_point> until = lf_nextTimerLocked(*q, window, filterMin, filterMax);
    if (lf_hasViewsLocked(*q)) {
      const auto poll = TimerClock::now() + kViewPollInterval;
      // The earlier of the next timer and the next look at the views. With a timer due in 250 ms
      // the thread still wakes after 10 ms, polls and goes back to sleep.
      until = until ? std::min(*until, poll) : poll;
    }
    if (until)
      q->wake.wait_until(lock, *until);
    else
      q->wake.wait(lock);
    q->waiting = false;
  }
}

BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (message == nullptr) return FALSE;
  auto q = gf_currentQueue();
  std::unique_lock lock(gf_layer().mutex);
  const bool remove = (removeFlags & PM_REMOVE) != 0;
  // Does not wait, but answers sent messages and reads the live views on the way, so a thread that
  // only peeks still serves other threads and input. A quit request also gives TRUE.
  for (;;) {
    if (lf_retrieveLocked(lock, *q, window, filterMin, filterMax, remove, true, message) != Retrieved::Nothing)
      return TRUE;
    if (!lf_pollViewsLocked(lock, *q)) return FALSE;
  }
}

BOOL TranslateMessage(const MSG* message) {
  struct KeyChar {
    UINT key;
    wchar_t ch;
  };
  // Only these four keys are turned into characters here; for any other key the function returns
  // FALSE and posts nothing.
  static constexpr KeyChar kKeyChars[] = {{VK_BACK, L'\b'}, {VK_TAB, L'\t'}, {VK_RETURN, L'\r'}, {VK_ESCAPE, 0x1B}};
  if (message == nullptr || message->message != WM_KEYDOWN) return FALSE;
  for (const auto& entry : kKeyChars) {
    if (entry.key != message->wParam) continue;
    // The queue is the calling thread's own and it is awake, so no notify is needed.
    auto q = gf_currentQueue();
    std::lock_guard lock(gf_layer().mutex);
    // The character comes next, before anything posted meanwhile.
    q->posted.push_front({MSG{message->hwnd, WM_CHAR, static_cast<WPARAM>(entry.ch), message->lParam, 0, {0, 0}}, false});
    return TRUE;
  }
  return FALSE;
}

LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  if (message->message == WM_TIMER && message->lParam != 0) {
    const auto timerProcedure = reinterpret_cast<TIMERPROC>(message->lParam);
    {
      // Only a procedure the window's own SetTimer gave is called: a posted WM_TIMER could name any address.
      std::lock_guard lock(gf_layer().mutex);
      const Window* w = gf_findLocked(message->hwnd);
      if (w == nullptr) return 0;
      const auto timer = w->timers.find(message->wParam);
      // A timer killed or replaced after its message was taken also ends here, so its old
      // procedure is not run.
      if (timer == w->timers.end() || timer->second.procedure != timerProcedure) return 0;
    }
    timerProcedure(message->hwnd, WM_TIMER, message->wParam, message->time);
    return 0;
  }
  WNDPROC procedure = nullptr;
  {
    std::lock_guard lock(gf_layer().mutex);
    Window* w = gf_findLocked(message->hwnd);
    if (w == nullptr) return 0;
    procedure = w->procedure;
  }
  // Called after the lock is released, with the procedure as it was at the lookup. The messages
  // that the procedure sends or posts need the lock again.
  return CallWindowProcW(procedure, message->hwnd, message->message, message->wParam, message->lParam);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC procedure) {
  std::lock_guard lock(gf_layer().mutex);
  Window* w = lf_ownWindowLocked(window);
  if (w == nullptr) return 0;
  const auto interval = std::chrono::milliseconds(std::clamp(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  // An id already in use is replaced, with its interval starting anew. The wait in GetMessageW
  // needs no signal, since only the owner gets past lf_ownWindowLocked and it is not asleep now.
  w->timers[id] = WindowTimer{interval, TimerClock::now() + interval, procedure};
  return id != 0 ? id : 1;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard lock(gf_layer().mutex);
  Window* w = lf_ownWindowLocked(window);
  if (w == nullptr) return FALSE;
  // No WM_TIMER has to be searched for in the queue: they are made from this map at retrieval, so
  // none of them can turn up after the entry is gone.
  return w->timers.erase(id) != 0 ? TRUE : FALSE;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& layer = gf_layer();
  if (window == nullptr) {
    // Without a window the message goes to the calling thread's own queue. It carries a null
    // handle, so DispatchMessageW ignores it and the message loop has to handle it itself.
    auto q = gf_currentQueue();
    std::lock_guard lock(layer.mutex);
    if (q->posted.size() >= kQueueLimit) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return FALSE;
    }
    q->posted.push_back({MSG{nullptr, message, wParam, lParam, 0, {0, 0}}, false});
    q->wake.notify_all();
    return TRUE;
  }
  std::lock_guard lock(layer.mutex);
  Window* w = gf_findLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!gf_postLocked(*w, message, wParam, lParam, false)) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& layer = gf_layer();
  std::unique_lock lock(layer.mutex);
  Window* w = gf_findLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The owner's call runs at once and does not pass through the queue, so it overtakes messages
  // already posted.
  if (gf_isOwnerThread(*w)) {
    WNDPROC procedure = w->procedure;
    lock.unlock();
    return CallWindowProcW(procedure, window, message, wParam, lParam);
  }
  if (w->builtin != BuiltinClass::None)
    if (auto result = gf_controlStateMessageLocked(*w, message, wParam, lParam)) return *result;

  // Program code of another thread: queue the message and wait for that thread, handling what others
  // send to this thread meanwhile so that two threads sending to each other cannot lock up.
  auto target = w->queue;
  if (!target->alive) return 0;
  auto sent = std::make_shared<SentMessage>();
  sent->window = window;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  target->sent.push_back(sent);
  target->wake.notify_all();
  // Null for a thread that has no queue. Nobody can send to such a thread, so it only has to wait.
  auto mine = t_queue.queue;
  while (!sent->done) {
    // A message sent to this thread signals its own wake condition and not changed, so the short
    // wait below also limits how long such a message stays unanswered.
    if (mine && lf_processSentLocked(lock, *mine)) continue;
    if (gf_findLocked(window) == nullptr || !target->alive) break;
    layer.changed.wait_for(lock, std::chrono::milliseconds(20));
  }
  auto& pending = target->sent;
  // If the wait ended early the message may still be queued, and the owner must not run it after
  // the sender has left, since its parameters may point into the sender's memory.
  pending.erase(std::remove(pending.begin(), pending.end(), sent), pending.end());
  return sent->done ? sent->result : 0;
}

void PostQuitMessage(int exitCode) {
  auto q = gf_currentQueue();
  std::lock_guard lock(gf_layer().mutex);
  // Only a flag, not a queued message: retrieval hands it out after the posted messages, and a
  // second call before that merely replaces the exit code.
  q->quit = true;
  q->quitCode = exitCode;
  q->wake.notify_all();
}

// ---- state from any thread ----

BOOL EnableWindow(HWND window, BOOL enable) {
  auto& layer = gf_layer();
  std::lock_guard lock(layer.mutex);
  Window* w = gf_findLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const bool wasDisabled = !w->enabled();
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
    w->dropped = false;
    w->pushed = false;
    // A disabled control must not keep the focus. Its pressed and dropped-down states are reset as
    // well, since the input that would end them no longer reaches it.
    if (layer.focus == window) layer.focus = nullptr;
  }
  // Equal values mean a change: a disabled window (true) with enable set (true) has just been
  // enabled. Enabling an enabled one compares false with true and draws nothing.
  if (wasDisabled == (enable != FALSE)) gf_invalidateLocked(*w, nullptr, true);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
  std::lock_guard lock(gf_layer().mutex);
  Window* w = gf_findLocked(window);
  return w != nullptr && w->enabled() ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard lock(gf_layer().mutex);
  // A window counts as visible only when its parents are too, so a control with WS_VISIBLE in a
  // hidden window gives FALSE.
  for (Window* w = gf_findLocked(window); w != nullptr; w = gf_findLocked(w->parent)) {
    if (!w->visible()) return FALSE;
    if (w->parent == nullptr) return TRUE;
  }
  return FALSE;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (text == nullptr) text = L"";
  std::unique_lock lock(gf_layer().mutex);
  Window* w = gf_findLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  LRESULT result = TRUE;
  if (gf_isOwnerThread(*w)) {
    // The owner goes through the window's procedure, so program code sees WM_SETTEXT and may
    // change or refuse it. The lock must be released first because SendMessageW takes it.
    lock.unlock();
    result = SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  } else if (w->builtin != BuiltinClass::None) {
    result = gf_controlStateMessageLocked(*w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)).value_or(FALSE);
  } else {
    // Another thread's program window: stored as its default procedure would, without running its code.
    w->text = text;
  }
  return result > 0 ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int bufferSize) {
  if (buffer == nullptr || bufferSize <= 0) return 0;
  std::lock_guard lock(gf_layer().mutex);
  Window* w = gf_findLocked(window);
  // The buffer is terminated before the window is checked, so a caller that ignores the return
  // value still reads an empty string.
  buffer[0] = L'\0';
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const auto size = static_cast<WPARAM>(bufferSize);
  // A control's text comes from the control code and a program window's from the stored text.
  // Neither sends a message, so the call does not wait for a busy owner thread.
  if (w->builtin != BuiltinClass::None)
    return static_cast<int>(
        gf_controlStateMessageLocked(*w, WM_GETTEXT, size, reinterpret_cast<LPARAM>(buffer)).value_or(0));
  const std::size_t n = std::min<std::size_t>(w->text.size(), size - 1);
  std::copy_n(w->text.data(), n, buffer);
  buffer[n] = L'\0';
  return static_cast<int>(n);
}

int GetWindowTextLengthW(HWND window) {
  std::lock_guard lock(gf_layer().mutex);
  Window* w = gf_findLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->builtin != BuiltinClass::None)
    return static_cast<int>(gf_controlStateMessageLocked(*w, WM_GETTEXTLENGTH, 0, 0).value_or(0));
  return static_cast<int>(w->text.size());
}

BOOL CheckDlgButton(HWND parent, int id, UINT check) {
  HWND button = GetDlgItem(parent, id);
  if (button == nullptr) return FALSE;
  SendMessageW(button, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND parent, int id) {
  HWND button = GetDlgItem(parent, id);
  if (button == nullptr) return 0;
  return static_cast<UINT>(SendMessageW(button, BM_GETCHECK, 0, 0));
}

HWND SetFocus(HWND window) {
  std::lock_guard lock(gf_layer().mutex);
  if (window != nullptr && gf_findLocked(window) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The stored handle is checked against the map before it is returned, so the caller gets either
  // a window that exists or null.
  HWND previous = gf_findLocked(gf_layer().focus) != nullptr ? gf_layer().focus : nullptr;
  lf_setFocusLocked(window);
  return previous;
}

HWND GetFocus() {
  std::lock_guard lock(gf_layer().mutex);
  return gf_findLocked(gf_layer().focus) != nullptr ? gf_layer().focus : nullptr;
}

namespace platform {
void gf_setFocusLocked(HWND window) { lf_setFocusLocked(window); }

bool waitForPostedMessage(HWND window, UINT message, std::chrono::milliseconds limit, MSG* taken) {
  constexpr auto kSlice = std::chrono::milliseconds(10);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Peeking comes before the deadline check, so a message already there is found even with a limit
  // of zero. Each round also answers sent messages, so other threads are not blocked while this
  // one waits.
  while (PeekMessageW(taken, window, message, message, PM_REMOVE) == FALSE) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kSlice);
  }
  return true;
}
}  // namespace platform

BOOL ShutdownBlockReasonCreate(HWND /*window*/, LPCWSTR /*reason*/) { return TRUE; }
BOOL ShutdownBlockReasonDestroy(HWND /*window*/) { return TRUE; }

// ---- painting ----

namespace {
// Atomic because InvalidateRect counts before it takes the layer lock and the reader does not take
// it at all.
std::atomic<std::uint64_t> g_windowlessInvalidations{0};
}  // namespace

std::uint64_t platform::windowlessInvalidations() { return g_windowlessInvalidations.load(); }

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  // A null handle is only counted and then fails like any unknown window; on Windows it would
  // redraw every window.
  if (window == nullptr) g_windowlessInvalidations.fetch_add(1);
  std::lock_guard lock(gf_layer().mutex);
  Window* w = gf_findLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  gf_invalidateLocked(*w, rect, erase != FALSE);
  return TRUE;
}

// With the update region {0, 0, 100, 50}, validating {0, 0, 100, 60} covers it and clears it,
// while {0, 0, 50, 50} leaves the whole region to be painted.
BOOL ValidateRect(HWND window, const RECT* rect) {
  std::lock_guard lock(gf_layer().mutex);
  Window* w = gf_findLocked(window);
  if (w == nullptr) return FALSE;
  if (w->parent != nullptr) return TRUE;  // controls have no update region of their own
  Window* top = w;
  // The region is kept as one rectangle: validating only part of it keeps all of it.
  if (rect == nullptr || lf_sameRect(lf_intersect(*rect, top->update), top->update)) {
    top->hasUpdate = false;
    top->erasePending = false;
  }
  return TRUE;
}

BOOL UpdateWindow(HWND window) {
  WNDPROC procedure = nullptr;
  {
    std::lock_guard lock(gf_layer().mutex);
    Window* w = gf_findLocked(window);
    if (w == nullptr) return FALSE;
    // Another thread's window is left alone, with success: its update region stays set and its own
    // loop will paint it. For the owner the procedure is called directly, ahead of whatever is
    // queued.
    if (!gf_isOwnerThread(*w) || w->parent != nullptr || !w->hasUpdate || !w->visible()) return TRUE;
    procedure = w->procedure;
  }
  CallWindowProcW(procedure, window, WM_PAINT, 0, 0);
  return TRUE;
}

namespace {
// The surface a paint in progress draws into, by window; kept apart so a resize cannot swap it midway.
std::map<HWND, std::shared_ptr<WindowSurface>> g_painting;
}  // namespace

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (paint == nullptr) return nullptr;
  *paint = PAINTSTRUCT{};
  std::shared_ptr<WindowSurface> surface;
  bool erase = false;
  {
    std::lock_guard lock(gf_layer().mutex);
    Window* w = gf_findLocked(window);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (w->parent != nullptr) return nullptr;  // controls are drawn by the layer, not painted by code
    paint->rcPaint = w->hasUpdate ? w->update : RECT{0, 0, 0, 0};
    erase = w->erasePending;
    // Cleared before any drawing, so an InvalidateRect made during the paint marks the window anew
    // and leads to another WM_PAINT instead of being lost.
    w->hasUpdate = false;
    w->erasePending = false;
    surface = w->surface;
    g_painting[window] = surface;
  }
  HDC dc = surface ? surface->beginPaint() : nullptr;
  paint->hdc = dc;
  // Sent after the lock is released and after the drawing context exists, since the handler draws
  // into it.
  if (erase) paint->fErase = SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0 ? TRUE : FALSE;
  return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  std::shared_ptr<WindowSurface> surface;
  {
    std::lock_guard lock(gf_layer().mutex);
    auto it = g_painting.find(window);
    // Without a matching BeginPaint, or at a second call, there is nothing to finish and the call
    // still succeeds.
    if (it == g_painting.end()) return TRUE;
    surface = std::move(it->second);
    g_painting.erase(it);
  }
  if (!surface) return TRUE;
  surface->endPaint(paint != nullptr ? paint->hdc : nullptr);
  std::vector<ControlVisual> visuals;
  LiveView* view = nullptr;
  {
    std::lock_guard lock(gf_layer().mutex);
    Window* w = gf_findLocked(window);
    if (w == nullptr) return TRUE;
    // Collected under the lock and drawn without it. The controls are drawn after endPaint, so
    // they lie above whatever the program painted.
    visuals = gf_controlVisualsLocked(*w);
    // Only the owner may use the view, and it keeps the pointer valid after the lock is released
    // because no other thread can destroy the window.
    if (gf_isOwnerThread(*w) && w->visible() && w->view) view = w->view.get();
  }
  surface->drawControls(visuals);
  if (view != nullptr) view->present(*surface);
  return TRUE;
}

// ---- placement ----

BOOL ShowWindow(HWND window, int command) {
  LiveView* view = nullptr;
  std::shared_ptr<WindowSurface> surface;
  bool wasVisible = false;
  {
    std::lock_guard lock(gf_layer().mutex);
    Window* w = gf_findLocked(window);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasVisible = w->visible();
    switch (command) {
      case SW_HIDE:
        // The top-level window has to redraw what the control covered. The live view of a
        // top-level window is not touched here.
        if (wasVisible && w->parent != nullptr) gf_invalidateLocked(*w, nullptr, true);
        w->style &= ~WS_VISIBLE;
        break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        w->minimized = true;
        w->maximized = false;
        w->style |= WS_VISIBLE;
        break;
      case SW_MAXIMIZE:
        w->maximized = true;
        w->minimized = false;
        w->style |= WS_VISIBLE;
        break;
      case SW_SHOWNORMAL:
      case SW_RESTORE:
        w->minimized = false;
        w->maximized = false;
        w->style |= WS_VISIBLE;
        break;
      default:
        w->style |= WS_VISIBLE;
        break;
    }
    // Only the step from hidden to visible needs a repaint and a first picture. Another thread
    // cannot use the view, so it leaves a flag and wakes the owner.
    if (!wasVisible && w->visible()) {
      gf_invalidateLocked(*w, nullptr, true);
      if (w->view) {
        if (gf_isOwnerThread(*w)) {
          view = w->view.get();
          surface = w->surface;
        } else {
          w->viewPresentPending = true;
          w->queue->wake.notify_all();
        }
      }
    }
  }
  if (view != nullptr && surface) view->present(*surface);
  return wasVisible ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  LiveView* view = nullptr;
  POINT at{};
  bool move = false;
  std::optional<bool> topmost;
  {
    std::lock_guard lock(gf_layer().mutex);
    Window* w = gf_findLocked(window);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if ((flags & SWP_NOZORDER) == 0 && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
      // Stays empty when the call says nothing about the topmost state, so that a plain move does
      // not restack the live view. Any other insertAfter is ignored.
      topmost = insertAfter == HWND_TOPMOST;
      if (*topmost)
        w->exStyle |= WS_EX_TOPMOST;
      else
        w->exStyle &= ~WS_EX_TOPMOST;
    }
    const RECT before = w->rect;
    if ((flags & SWP_NOMOVE) == 0) {
      // Moving keeps the old size, and the size below is then counted from the new corner. {100,
      // 100, 300, 200} moved to 50, 60 becomes {50, 60, 250, 160}, and with 400 x 300 then {50,
      // 60, 450, 360}.
      w->rect = {x, y, x + (before.right - before.left), y + (before.bottom - before.top)};
    }
    if ((flags & SWP_NOSIZE) == 0) {
      w->rect.right = w->rect.left + std::max(width, 0);
      w->rect.bottom = w->rect.top + std::max(height, 0);
    }
    if ((flags & SWP_SHOWWINDOW) != 0) w->style |= WS_VISIBLE;
    if ((flags & SWP_HIDEWINDOW) != 0) w->style &= ~WS_VISIBLE;
    const bool moved = before.left != w->rect.left || before.top != w->rect.top;
    const bool resized = before.right - before.left != w->rect.right - w->rect.left ||
                         before.bottom - before.top != w->rect.bottom - w->rect.top;
    if (w->parent != nullptr) {
      if (moved || resized) {
        if (Window* p = gf_findLocked(w->parent)) {
          RECT old = before;
          // A control's rectangle is relative to its parent, so the old one can be passed as it
          // is. Both places need a redraw: the one it left and the one it covers now.
          gf_invalidateLocked(*p, &old, true);
        }
        gf_invalidateLocked(*w, nullptr, true);
      }
    } else {
      if (resized) {
        const RECT client = lf_clientRect(*w);
        // A new surface starts without the old picture, so everything is marked for painting. A
        // paint in progress keeps drawing into the old surface through g_painting.
        w->surface = std::make_shared<WindowSurface>(std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1));
        gf_invalidateLocked(*w, nullptr, true);
      }
      if ((moved || topmost) && w->view) {
        // The view belongs to the window's thread: another thread leaves the work to it.
        if (gf_isOwnerThread(*w)) {
          view = w->view.get();
          at = {w->rect.left, w->rect.top};
          move = moved;
        } else {
          // Added to what is already pending, so a call that only changes the topmost state does
          // not cancel an earlier move the owner has yet to carry out.
          w->viewMovePending = w->viewMovePending || moved;
          w->viewTopmostPending = w->viewTopmostPending || topmost.has_value();
          w->queue->wake.notify_all();
        }
      }
    }
  }
  // The display calls come after the lock is released, from copies of the position and the state.
  if (view != nullptr && move) view->move(at.x, at.y);
  if (view != nullptr && topmost) view->setTopmost(*topmost);
  return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  if (rect == nullptr) return FALSE;
  std::lock_guard lock(gf_layer().mutex);
  Window* w = gf_findLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = lf_windowRectLocked(*w);
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  if (rect == nullptr) return FALSE;
  std::lock_guard lock(gf_layer().mutex);
  Window* w = gf_findLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = lf_clientRect(*w);
  return TRUE;
}

BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement) {
  if (placement == nullptr) return FALSE;
  std::lock_guard lock(gf_layer().mutex);
  Window* w = gf_findLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  placement->length = sizeof(WINDOWPLACEMENT);
  placement->flags = 0;
  // Minimised comes before maximised. rcNormalPosition is the stored rectangle in both cases,
  // which is the one a later SW_RESTORE goes back to.
  placement->showCmd = static_cast<UINT>(w->minimized ? SW_SHOWMINIMIZED : w->maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  placement->ptMinPosition = {-1, -1};
  placement->ptMaxPosition = {-1, -1};
  placement->rcNormalPosition = w->rect;
  return TRUE;
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (rect == nullptr) return nullptr;
  const auto areas = lf_workAreas();
  long long bestArea = 0;
  std::size_t best = areas.size();
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const RECT overlap = lf_intersect(*rect, areas[i]);
    if (lf_empty(overlap)) continue;
    // Widened before multiplying, so a large overlap does not exceed 32 bits. Of two areas {0, 0,
    // 1920, 1080} and {1920, 0, 3840, 1080}, the rectangle {1800, 100, 2200, 300} shares 120 x 200
    // = 24000 with the first and 280 x 200 = 56000 with the second, which wins.
    const long long area = static_cast<long long>(overlap.right - overlap.left) * (overlap.bottom - overlap.top);
    if (area > bestArea) bestArea = area, best = i;
  }
  if (best < areas.size()) return lf_monitorHandle(best);
  // No overlap (or an empty rectangle): the nearest area by edge distance; zero means it lies inside.
  long long bestDistance = -1;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const RECT& a = areas[i];
    const long long dx = std::max<long long>({0, static_cast<long long>(a.left) - rect->right,
                                              static_cast<long long>(rect->left) - (a.right - 1)});
    const long long dy = std::max<long long>({0, static_cast<long long>(a.top) - rect->bottom,
                                              static_cast<long long>(rect->top) - (a.bottom - 1)});
    // Squared, as only the order matters. For {2000, 1200, 2100, 1300} and the area {0, 0, 1920,
    // 1080}, dx is 2000 - 1919 = 81 and dy is 1200 - 1079 = 121, which gives 21202.
    const long long distance = dx * dx + dy * dy;
    if (bestDistance < 0 || distance < bestDistance) bestDistance = distance, best = i;
  }
  if (best < areas.size() && bestDistance == 0) return lf_monitorHandle(best);
  if (flags == MONITOR_DEFAULTTONEAREST && best < areas.size()) return lf_monitorHandle(best);
  if (flags == MONITOR_DEFAULTTOPRIMARY && !areas.empty()) return lf_monitorHandle(0);
  return nullptr;
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  RECT rect{};
  // A window that does not exist still gets the first monitor, unless the caller asked for null.
  if (!GetWindowRect(window, &rect)) return flags == MONITOR_DEFAULTTONULL ? nullptr : lf_monitorHandle(0);
  return MonitorFromRect(&rect, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  if (info == nullptr || info->cbSize < sizeof(MONITORINFO) || monitor == nullptr) return FALSE;
  const auto index = reinterpret_cast<std::uintptr_t>(monitor) - 1;
  const auto areas = lf_workAreas();
  // Checks the handle against the current list, so one left from a longer list fails. Both
  // rectangles below get the same area, as the layer knows no separate full monitor size.
  if (index >= areas.size()) return FALSE;
  info->rcMonitor = areas[index];
  info->rcWork = areas[index];
  info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

// ---- message boxes ----

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  struct DefaultAnswer {
    UINT buttons;
    int answer;
  };
  static constexpr DefaultAnswer kAnswers[] = {
      {MB_OK, IDOK},         {MB_OKCANCEL, IDOK},  {MB_ABORTRETRYIGNORE, IDABORT},
      {MB_YESNOCANCEL, IDYES}, {MB_YESNO, IDYES},  {MB_RETRYCANCEL, IDRETRY},
  };
  // The record owns copies of the texts, so it stays readable after the caller's strings are gone.
  // A null caption is recorded as "Error".
  MessageBoxRecord record{owner, text != nullptr ? text : L"", caption != nullptr ? caption : L"Error", type};
  std::function<void(const MessageBoxRecord&)> hook;
  {
    std::lock_guard lock(g_boxesMutex);
    g_messageBoxes.push_back(record);
    hook = g_messageBoxHook;
  }
  // Runs on the calling thread from a copy, with the mutex released, and before the answer is
  // returned. Nothing is shown and nobody is waited for.
  if (hook) hook(record);
  for (const auto& entry : kAnswers)
    if (entry.buttons == (type & MB_TYPEMASK)) return entry.answer;
  return IDOK;
}
