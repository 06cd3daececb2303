// The test driver over the real window manager: user input posted to the program's own windows, and
// read-back of controls and of the window's pixels.
#include "platform/test_driver.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Reads from another thread's control wait for that thread; a hung one must not hang the test.
constexpr UINT kSendLimitMs = 5000;
constexpr UINT_PTR kIdleProbeTimer = 0x7A31;

// A message the driver posted, and the control whose state decides at retrieval whether input reaches it
// (null: always).
struct Posted {
  HWND target;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  HWND subject;
  DWORD thread;
};

std::mutex g_mutex;
std::deque<Posted> g_posted;      // guarded by g_mutex
std::map<DWORD, HHOOK> g_hooks;   // guarded by g_mutex: the threads that still have driver input to take
std::atomic<unsigned> g_probesSent{0};
std::atomic<unsigned> g_probesDone{0};
unsigned g_probeSeen = 0;         // the window's thread only

UINT lf_probeMessage() {
  static const UINT message = RegisterWindowMessageW(L"TarvelonDriverIdleProbe");
  return message;
}

// WM_TIMER comes only when no posted message waits and nothing needs painting: the thread is idle.
void CALLBACK lf_probeTimer(HWND window, UINT, UINT_PTR timer, DWORD) {
  KillTimer(window, timer);
  g_probesDone.store(g_probeSeen);
}

// Input reaches a control as real input would: not while it is disabled or hidden at the time the thread
// takes it from its queue.
LRESULT CALLBACK lf_getMessageHook(int code, WPARAM removal, LPARAM data) {
  if (code == HC_ACTION && removal == PM_REMOVE) {
    MSG& msg = *reinterpret_cast<MSG*>(data);
    std::lock_guard lock(g_mutex);
    const auto it = std::find_if(g_posted.begin(), g_posted.end(), [&msg](const Posted& p) {
      return p.target == msg.hwnd && p.message == msg.message && p.wParam == msg.wParam && p.lParam == msg.lParam;
    });
    if (it != g_posted.end()) {
      const HWND subject = it->subject;
      const DWORD thread = it->thread;
      g_posted.erase(it);
      if (msg.message == lf_probeMessage()) {
        g_probeSeen = static_cast<unsigned>(msg.wParam);
        SetTimer(msg.hwnd, kIdleProbeTimer, USER_TIMER_MINIMUM, &lf_probeTimer);
        msg.message = WM_NULL;
      } else if (subject != nullptr && (!IsWindowEnabled(subject) || !IsWindowVisible(subject))) {
        msg.message = WM_NULL;
      }
      const bool more = std::any_of(g_posted.begin(), g_posted.end(), [thread](const Posted& p) {
        return p.thread == thread;
      });
      if (!more) {
        if (const auto hook = g_hooks.find(thread); hook != g_hooks.end()) {
          UnhookWindowsHookEx(hook->second);
          g_hooks.erase(hook);
        }
      }
    }
  }
  return CallNextHookEx(nullptr, code, removal, data);
}

// Under g_mutex, so that the hook sees the record before the message.
bool lf_postLocked(HWND target, UINT message, WPARAM wParam, LPARAM lParam, HWND subject) {
  const DWORD thread = GetWindowThreadProcessId(target, nullptr);
  if (thread == 0) return false;
  // Input for a window destroyed before its thread took it is never taken.
  std::erase_if(g_posted, [](const Posted& p) { return !IsWindow(p.target); });
  if (g_hooks.find(thread) == g_hooks.end()) {
    const HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, &lf_getMessageHook, nullptr, thread);
    if (hook == nullptr) return false;
    g_hooks.emplace(thread, hook);
  }
  g_posted.push_back(Posted{target, message, wParam, lParam, subject, thread});
  if (PostMessageW(target, message, wParam, lParam)) return true;
  g_posted.pop_back();
  return false;
}

struct Input {
  HWND target;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// A sequence is posted under one lock, so that no other driver call interleaves with it.
bool lf_post(std::initializer_list<Input> inputs, HWND subject) {
  std::lock_guard lock(g_mutex);
  for (const Input& input : inputs)
    if (!lf_postLocked(input.target, input.message, input.wParam, input.lParam, subject)) return false;
  return true;
}

// The program's own top-level windows: the system adds windows of its own to the process (the input
// method's, an open list's box, which is a child of the desktop, a COM apartment's hidden window, which wine may
// give the window's thread after the window opened, above it) that the program never made.
bool lf_isProgramWindow(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId() || GetWindow(window, GW_OWNER) != nullptr) return false;
  if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) != 0) return false;
  wchar_t className[64]{};
  GetClassNameW(window, className, 64);
  for (const wchar_t* system : {L"IME", L"MSCTFIME UI", L"ComboLBox", L"OleMainThreadWndClass"})
    if (_wcsicmp(className, system) == 0) return false;
  return true;
}

std::wstring lf_className(HWND window) {
  wchar_t name[64]{};
  GetClassNameW(window, name, 64);
  return name;
}

bool lf_isClass(HWND window, const wchar_t* name) { return _wcsicmp(lf_className(window).c_str(), name) == 0; }

// A box without owner (a worker's, shown when no main window lived) opens above the window the test made and has
// none of the program's controls. The system's dialog class is the boxes' own.
BOOL CALLBACK lf_findTop(HWND window, LPARAM found) {
  if (!lf_isProgramWindow(window) || lf_isClass(window, L"#32770")) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

BOOL CALLBACK lf_collectTop(HWND window, LPARAM found) {
  if (lf_isProgramWindow(window)) reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
  return TRUE;
}

HWND lf_control(int id) {
  const HWND top = driverWindow();
  return top != nullptr ? GetDlgItem(top, id) : nullptr;
}

LRESULT lf_send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL | SMTO_ABORTIFHUNG, kSendLimitMs, &result))
    return 0;
  return static_cast<LRESULT>(result);
}

std::wstring lf_text(HWND window) {
  const auto length = lf_send(window, WM_GETTEXTLENGTH);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto copied = lf_send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(std::max<LRESULT>(copied, 0)));
  return text;
}

std::wstring lf_comboItem(HWND combo, int index) {
  const auto length = lf_send(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
  if (length == CB_ERR || length < 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto copied = lf_send(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(std::max<LRESULT>(copied, 0)));
  return text;
}

RECT lf_rectIn(HWND relativeTo, RECT screen) {
  MapWindowPoints(HWND_DESKTOP, relativeTo, reinterpret_cast<POINT*>(&screen), 2);
  return screen;
}

// Where a user clicks a control: its middle; a list on its closed field.
LPARAM lf_centre(HWND control) {
  RECT client{};
  GetClientRect(control, &client);
  int height = client.bottom;
  if (lf_isClass(control, L"ComboBox")) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    if (GetComboBoxInfo(control, &info)) height = info.rcItem.bottom + info.rcItem.top;
  }
  return MAKELPARAM(static_cast<WORD>(client.right / 2), static_cast<WORD>(height / 2));
}

LPARAM lf_keyData(UINT virtualKey, bool up) {
  const auto scan = static_cast<LPARAM>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
  return 1 | (scan << 16) | (up ? static_cast<LPARAM>(0xC0000000u) : 0);
}

bool lf_waitIdle(HWND top, std::chrono::steady_clock::time_point deadline) {
  const unsigned probe = g_probesSent.fetch_add(1) + 1;
  if (!lf_post({{top, lf_probeMessage(), probe, 0}}, nullptr)) return false;
  while (static_cast<int>(g_probesDone.load() - probe) < 0) {
    if (std::chrono::steady_clock::now() >= deadline || !IsWindow(top)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

HWND driverWindow() {
  // Top to bottom: a new window is placed above the ones before it.
  HWND found = nullptr;
  EnumWindows(&lf_findTop, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::vector<TopLevelWindow> topLevelWindows() {
  std::vector<HWND> handles;
  EnumWindows(&lf_collectTop, reinterpret_cast<LPARAM>(&handles));
  std::vector<TopLevelWindow> found;
  for (const HWND window : handles) found.push_back({window, lf_className(window), lf_text(window)});
  return found;
}

bool click(int id) {
  const HWND control = lf_control(id);
  return control != nullptr && lf_post({{control, BM_CLICK, 0, 0}}, control);
}

bool select(int id, int index) {
  const HWND combo = lf_control(id);
  if (combo == nullptr || !lf_isClass(combo, L"ComboBox")) return false;
  const auto count = lf_send(combo, CB_GETCOUNT);
  if (index < 0 || index >= count) return false;
  // A pick in the open list sets the selection, then tells the parent.
  return lf_post({{combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0},
                  {GetParent(combo), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo)}},
                 combo);
}

bool type(int id, std::wstring_view text) {
  const HWND edit = lf_control(id);
  if (edit == nullptr || !lf_isClass(edit, L"Edit")) return false;
  std::lock_guard lock(g_mutex);
  const LPARAM at = lf_centre(edit);
  bool posted = lf_postLocked(edit, WM_LBUTTONDOWN, MK_LBUTTON, at, edit) &&
                lf_postLocked(edit, WM_LBUTTONUP, 0, at, edit) && lf_postLocked(edit, EM_SETSEL, 0, -1, edit);
  if (text.empty()) posted = posted && lf_postLocked(edit, WM_CHAR, L'\b', 1, edit);
  for (const wchar_t ch : text) posted = posted && lf_postLocked(edit, WM_CHAR, static_cast<WPARAM>(ch), 1, edit);
  return posted;
}

bool enter(int id) {
  const HWND control = lf_control(id);
  if (control == nullptr) return false;
  const LPARAM at = lf_centre(control);
  // The thread's TranslateMessage turns the key into the WM_CHAR that edit fields act on.
  return lf_post({{control, WM_LBUTTONDOWN, MK_LBUTTON, at},
                  {control, WM_LBUTTONUP, 0, at},
                  {control, WM_KEYDOWN, VK_RETURN, lf_keyData(VK_RETURN, false)},
                  {control, WM_KEYUP, VK_RETURN, lf_keyData(VK_RETURN, true)}},
                 control);
}

bool close() {
  const HWND top = driverWindow();
  return top != nullptr && lf_post({{top, WM_SYSCOMMAND, SC_CLOSE, 0}}, nullptr);
}

bool clickAt(int x, int y) {
  const HWND top = driverWindow();
  if (top == nullptr) return false;
  POINT point{x, y};
  HWND target = ChildWindowFromPointEx(top, point, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
  if (target == nullptr) target = top;
  MapWindowPoints(top, target, &point, 1);
  const LPARAM at = MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y));
  return lf_post({{target, WM_LBUTTONDOWN, MK_LBUTTON, at}, {target, WM_LBUTTONUP, 0, at}}, target);
}

bool pumpUntilIdle(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const HWND top = driverWindow();
  if (top != nullptr && GetWindowThreadProcessId(top, nullptr) != GetCurrentThreadId())
    return lf_waitIdle(top, deadline);
  MSG msg{};
  while (std::chrono::steady_clock::now() < deadline) {
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return true;
    if (msg.message == WM_QUIT) {
      // The quit belongs to the thread's loop (or takeQuit): leave it pending.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return true;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return false;
}

ControlState controlState(int id) {
  ControlState state;
  const HWND control = lf_control(id);
  if (control == nullptr) return state;
  const HWND parent = GetParent(control);
  state.exists = true;
  state.className = lf_className(control);
  RECT rect{};
  GetWindowRect(control, &rect);
  state.rect = lf_rectIn(parent, rect);
  state.enabled = IsWindowEnabled(control) != FALSE;
  state.visible = IsWindowVisible(control) != FALSE;
  GUITHREADINFO gui{};
  gui.cbSize = sizeof(gui);
  if (GetGUIThreadInfo(GetWindowThreadProcessId(control, nullptr), &gui)) state.focused = gui.hwndFocus == control;

  if (lf_isClass(control, L"Button")) {
    state.checked = lf_send(control, BM_GETCHECK) != BST_UNCHECKED;
    state.text = lf_text(control);
  } else if (lf_isClass(control, L"ComboBox")) {
    const auto count = lf_send(control, CB_GETCOUNT);
    for (int i = 0; i < count; ++i) state.items.push_back(lf_comboItem(control, i));
    const auto selection = lf_send(control, CB_GETCURSEL);
    state.selection = selection == CB_ERR ? -1 : static_cast<int>(selection);
    const bool dropList = (GetWindowLongPtrW(control, GWL_STYLE) & 0x3) == CBS_DROPDOWNLIST;
    if (!dropList)
      state.text = lf_text(control);
    else if (state.selection >= 0 && state.selection < static_cast<int>(state.items.size()))
      state.text = state.items[static_cast<std::size_t>(state.selection)];
    state.dropped = lf_send(control, CB_GETDROPPEDSTATE) != FALSE;
    if (state.dropped) {
      RECT list{};
      lf_send(control, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&list));
      state.listRect = lf_rectIn(GetAncestor(control, GA_ROOT), list);
      state.topIndex = static_cast<int>(lf_send(control, CB_GETTOPINDEX));
      COMBOBOXINFO info{};
      info.cbSize = sizeof(info);
      const auto rowHeight = lf_send(control, CB_GETITEMHEIGHT, 0);
      RECT rows{};
      if (GetComboBoxInfo(control, &info) && GetClientRect(info.hwndList, &rows) && rowHeight > 0)
        state.visibleRows = static_cast<int>(rows.bottom / rowHeight);
    }
  } else {
    state.text = lf_text(control);
    if (lf_isClass(control, L"Edit")) {
      DWORD start = 0;
      DWORD end = 0;
      lf_send(control, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
      state.caret = end;
    }
  }
  return state;
}

// Tab walks the children in their z-order, where each new one goes below those before it.
std::vector<int> tabOrder() {
  std::vector<int> ids;
  const HWND top = driverWindow();
  for (HWND child = top != nullptr ? GetWindow(top, GW_CHILD) : nullptr; child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT))
    ids.push_back(GetDlgCtrlID(child));
  return ids;
}

WindowState windowState() {
  WindowState state;
  const HWND top = driverWindow();
  if (top == nullptr || !GetWindowRect(top, &state.rect)) return state;
  state.exists = true;
  state.visible = IsWindowVisible(top) != FALSE;
  state.topmost = (GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  state.minimized = IsIconic(top) != FALSE;
  state.text = lf_text(top);
  return state;
}

DisplayList displayList() { return {}; }

std::uint32_t pixel(int x, int y) {
  const HWND top = driverWindow();
  RECT client{};
  if (top == nullptr || !GetClientRect(top, &client) || x < 0 || y < 0 || x >= client.right || y >= client.bottom)
    return 0;
  // What the window shows there, children included, read back through a one-pixel DIB.
  std::uint32_t colour = 0;
  const HDC window = GetDC(top);
  const HDC memory = CreateCompatibleDC(window);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = 1;
  info.bmiHeader.biHeight = -1;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr && bits != nullptr) {
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, 1, 1, window, x, y, SRCCOPY)) {
      GdiFlush();
      colour = *static_cast<const std::uint32_t*>(bits) & 0x00FFFFFFu;
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(top, window);
  return colour;
}

bool snapshotPng(const std::filesystem::path& /*path*/) { return false; }

std::vector<MessageBoxRecord> messageBoxes() { return {}; }
void clearMessageBoxes() {}
void setWorkAreas(std::vector<RECT> /*areas*/) {}
unsigned long liveViewId() { return 0; }

std::optional<int> takeQuit() {
  MSG msg{};
  if (!PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return std::nullopt;
  return static_cast<int>(msg.wParam);
}

std::uint64_t windowlessInvalidations() { return 0; }

std::string_view driverLacks(DriverFeature feature) {
  switch (feature) {
    case DriverFeature::DisplayList:
      return "Windows keeps no record of what a paint drew";
    case DriverFeature::Snapshot:
      return "the Windows build writes no image file of the window";
    case DriverFeature::MessageBoxes:
      return "a message box on Windows is real: it waits for the user and is recorded nowhere";
    case DriverFeature::WorkAreas:
      return "the monitors' work areas on Windows are the system's and cannot be replaced";
    case DriverFeature::WindowlessInvalidations:
      return "on Windows InvalidateRect is the system's own and counts nothing";
  }
  return {};
}

}  // namespace platform
