// The built-in control classes ("button", "ComboBox", "Edit"): their state, input and notifications.
#include <algorithm>

#include "platform/gdi_internal.h"
#include "platform/user_internal.h"

namespace platform {
namespace {

wchar_t lf_foldChar(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Lists compare the way the system's list boxes do for ASCII: without regard to case.
bool lf_startsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lf_foldChar(text[i]) != lf_foldChar(prefix[i])) return false;
  return true;
}

bool lf_equalNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && lf_startsWithNoCase(a, b);
}

int lf_index(WPARAM wParam) { return static_cast<int>(static_cast<std::intptr_t>(wParam)); }
std::wstring_view lf_textParam(LPARAM lParam) {
  return lParam != 0 ? std::wstring_view(reinterpret_cast<LPCWSTR>(lParam)) : std::wstring_view();
}

bool lf_isDropList(const Window& w) { return w.builtin == BuiltinClass::ComboBox && (w.style & 0x3) == CBS_DROPDOWNLIST; }
bool lf_isCheckBox(const Window& w) {
  const DWORD type = w.style & BS_TYPEMASK;
  return w.builtin == BuiltinClass::Button && (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX);
}

// A drop-down list shows its selected item as its text.
std::wstring lf_displayText(const Window& w) {
  if (lf_isDropList(w)) return w.selection >= 0 ? w.items[static_cast<std::size_t>(w.selection)] : std::wstring();
  return w.text;
}

void lf_changed(Window& w) { gf_invalidateLocked(w, nullptr, true); }

LRESULT lf_copyOut(const std::wstring& text, LPWSTR buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  const std::size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = L'\0';
  return static_cast<LRESULT>(n);
}

// Searches after `start` to the end, then from the top back to `start`, as the system does.
LRESULT lf_find(const Window& w, WPARAM start, LPARAM lParam, bool exact) {
  if (lParam == 0 || w.items.empty()) return CB_ERR;
  const auto text = lf_textParam(lParam);
  const int count = static_cast<int>(w.items.size());
  const int from = lf_index(start);
  const int first = from < 0 || from >= count ? 0 : from + 1;
  for (int k = 0; k < count; ++k) {
    const int i = (first + k) % count;
    const auto& item = w.items[static_cast<std::size_t>(i)];
    if (exact ? lf_equalNoCase(item, text) : lf_startsWithNoCase(item, text)) return i;
  }
  return CB_ERR;
}

// ---- open lists ----

int lf_count(const Window& w) { return static_cast<int>(w.items.size()); }

bool lf_inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

RECT lf_offset(RECT r, POINT by) { return RECT{r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y}; }

// A list that would reach below the work area opens upward, as the system's does.
bool lf_opensUpwardLocked(Window& w) {
  Window* top = gf_topLevelLocked(w);
  if (top == nullptr) return false;
  const DropListLayout below = gf_dropListLayout(gf_rectInTopLevelLocked(w), lf_count(w), 0, false, false);
  const RECT screen = lf_offset(below.frame, gf_clientOriginLocked(*top));
  return screen.bottom > gf_workAreaNear(screen).bottom;
}

// Scrolls so that `first` is the top row, as far as the rows stay full.
void lf_scrollLocked(Window& w, int first) {
  w.topIndex = first;
  w.topIndex = gf_listLayoutLocked(w).first;
  lf_changed(w);
}

// The list opens at its selection, which it highlights.
void lf_openListLocked(Window& w) {
  w.dropped = true;
  w.dropUpward = lf_opensUpwardLocked(w);
  w.hot = w.selection;
  w.thumbGrip = -1;
  lf_scrollLocked(w, w.selection);
}

void lf_closeListLocked(Window& w) {
  w.dropped = false;
  w.thumbGrip = -1;
  lf_changed(w);
}

// Highlights another item and scrolls it into view.
void lf_moveHotLocked(Window& w, int hot) {
  if (w.items.empty()) return;
  w.hot = std::clamp(hot, 0, lf_count(w) - 1);
  const DropListLayout layout = gf_listLayoutLocked(w);
  if (w.hot < layout.first) {
    lf_scrollLocked(w, w.hot);
  } else if (w.hot >= layout.first + layout.rows) {
    lf_scrollLocked(w, w.hot - layout.rows + 1);
  } else {
    lf_changed(w);
  }
}

// ---- edit fields ----

// A field without ES_AUTOHSCROLL takes only the text it can show.
bool lf_fitsLocked(const Window& w, const std::wstring& text) {
  if ((w.style & ES_AUTOHSCROLL) != 0) return true;
  const int room = static_cast<int>(w.rect.right - w.rect.left) - kEditTextLeft - kEditTextRight;
  return gf_textWidth(gf_wideToUtf8Lenient(text)) <= room;
}

// Replaces the selection with as much of `text` as fits, as the system's single-line field does; true when
// the field's text changed.
bool lf_replaceSelectionLocked(Window& w, std::wstring_view text) {
  const std::size_t size = w.text.size();
  const std::size_t from = std::min({w.selStart, w.selEnd, size});
  const std::size_t to = std::min(std::max(w.selStart, w.selEnd), size);
  std::wstring result = w.text;
  result.erase(from, to - from);
  std::size_t at = from;
  for (wchar_t ch : text) {
    result.insert(at, 1, ch);
    if (!lf_fitsLocked(w, result)) {
      result.erase(at, 1);
      break;
    }
    ++at;
  }
  const bool changed = result != w.text;
  w.text = std::move(result);
  w.selStart = w.selEnd = at;
  lf_changed(w);
  return changed;
}

// The first line of a pasted text, without control characters.
std::wstring lf_pastable(std::wstring_view text) {
  std::wstring out;
  for (wchar_t ch : text) {
    if (ch == L'\r' || ch == L'\n') break;
    if (ch >= 0x20 && ch != 0x7F) out += ch;
  }
  return out;
}

// ---- state messages ----

LRESULT lf_setText(Window& w, WPARAM, LPARAM lParam) {
  if (lf_isDropList(w)) return CB_ERR;  // a list without an edit part has no text of its own
  w.text = std::wstring(lf_textParam(lParam));
  w.selStart = w.selEnd = 0;
  lf_changed(w);
  return TRUE;
}
LRESULT lf_getText(Window& w, WPARAM wParam, LPARAM lParam) {
  return lf_copyOut(lf_displayText(w), reinterpret_cast<LPWSTR>(lParam), wParam);
}
LRESULT lf_getTextLength(Window& w, WPARAM, LPARAM) { return static_cast<LRESULT>(lf_displayText(w).size()); }

LRESULT lf_getCheck(Window& w, WPARAM, LPARAM) { return lf_isCheckBox(w) ? w.checkState : BST_UNCHECKED; }
LRESULT lf_setCheck(Window& w, WPARAM wParam, LPARAM) {
  if (!lf_isCheckBox(w)) return 0;
  const UINT state = wParam == BST_CHECKED ? BST_CHECKED : wParam == BST_INDETERMINATE ? BST_INDETERMINATE : BST_UNCHECKED;
  if (state != w.checkState) {
    w.checkState = state;
    lf_changed(w);
  }
  return 0;
}
LRESULT lf_getState(Window& w, WPARAM, LPARAM) {
  return (lf_isCheckBox(w) ? w.checkState : 0) | (w.pushed ? BST_PUSHED : 0) |
         (gf_layer().focus == w.handle ? BST_FOCUS : 0);
}

// Items come from the network; the program reads them back into 256-unit buffers, so longer ones are cut.
constexpr std::size_t kMaxItemLength = 255;
std::wstring lf_itemText(LPARAM lParam) { return std::wstring(lf_textParam(lParam).substr(0, kMaxItemLength)); }

LRESULT lf_addString(Window& w, WPARAM, LPARAM lParam) {
  if (lParam == 0) return CB_ERR;
  w.items.push_back(lf_itemText(lParam));
  lf_changed(w);
  return static_cast<LRESULT>(w.items.size() - 1);
}
LRESULT lf_insertString(Window& w, WPARAM wParam, LPARAM lParam) {
  const int count = static_cast<int>(w.items.size());
  int at = lf_index(wParam);
  if (lParam == 0 || at > count) return CB_ERR;
  if (at < 0) at = count;
  w.items.insert(w.items.begin() + at, lf_itemText(lParam));
  if (w.selection >= at) ++w.selection;
  lf_changed(w);
  return at;
}
LRESULT lf_deleteString(Window& w, WPARAM wParam, LPARAM) {
  const int at = lf_index(wParam);
  if (at < 0 || at >= static_cast<int>(w.items.size())) return CB_ERR;
  w.items.erase(w.items.begin() + at);
  if (w.selection == at)
    w.selection = -1;
  else if (w.selection > at)
    --w.selection;
  lf_changed(w);
  return static_cast<LRESULT>(w.items.size());
}
LRESULT lf_resetContent(Window& w, WPARAM, LPARAM) {
  w.items.clear();
  w.selection = -1;
  w.dropped = false;
  w.thumbGrip = -1;
  lf_changed(w);
  return CB_OKAY;
}
LRESULT lf_setCurSel(Window& w, WPARAM wParam, LPARAM) {
  const int at = lf_index(wParam);
  const bool valid = at >= 0 && at < static_cast<int>(w.items.size());
  const int selection = valid ? at : -1;
  if (selection != w.selection) {
    w.selection = selection;
    lf_changed(w);
  }
  return valid ? at : CB_ERR;
}
LRESULT lf_getCurSel(Window& w, WPARAM, LPARAM) { return w.selection >= 0 ? w.selection : CB_ERR; }
LRESULT lf_getCount(Window& w, WPARAM, LPARAM) { return static_cast<LRESULT>(w.items.size()); }
// Like the system, writes the whole item: the caller sizes the buffer with CB_GETLBTEXTLEN.
LRESULT lf_getLbText(Window& w, WPARAM wParam, LPARAM lParam) {
  const int at = lf_index(wParam);
  if (lParam == 0 || at < 0 || at >= static_cast<int>(w.items.size())) return CB_ERR;
  const auto& item = w.items[static_cast<std::size_t>(at)];
  return lf_copyOut(item, reinterpret_cast<LPWSTR>(lParam), item.size() + 1);
}
LRESULT lf_getLbTextLen(Window& w, WPARAM wParam, LPARAM) {
  const int at = lf_index(wParam);
  if (at < 0 || at >= static_cast<int>(w.items.size())) return CB_ERR;
  return static_cast<LRESULT>(w.items[static_cast<std::size_t>(at)].size());
}
LRESULT lf_findString(Window& w, WPARAM wParam, LPARAM lParam) { return lf_find(w, wParam, lParam, false); }
LRESULT lf_findStringExact(Window& w, WPARAM wParam, LPARAM lParam) { return lf_find(w, wParam, lParam, true); }
// Not found leaves the selection as it was.
LRESULT lf_selectString(Window& w, WPARAM wParam, LPARAM lParam) {
  const LRESULT at = lf_find(w, wParam, lParam, false);
  if (at != CB_ERR && at != w.selection) {
    w.selection = static_cast<int>(at);
    lf_changed(w);
  }
  return at;
}
LRESULT lf_showDropDown(Window& w, WPARAM wParam, LPARAM) {
  const bool dropped = wParam != 0 && w.enabled();
  if (dropped && !w.dropped) lf_openListLocked(w);
  if (!dropped && w.dropped) lf_closeListLocked(w);
  return TRUE;
}
LRESULT lf_getDroppedState(Window& w, WPARAM, LPARAM) { return w.dropped ? TRUE : FALSE; }

LRESULT lf_setSel(Window& w, WPARAM wParam, LPARAM lParam) {
  const auto size = w.text.size();
  const auto start = static_cast<std::intptr_t>(wParam);
  const auto end = static_cast<std::intptr_t>(lParam);
  if (start < 0) {
    w.selStart = w.selEnd;  // no selection, caret stays
  } else {
    w.selStart = std::min(static_cast<std::size_t>(start), size);
    w.selEnd = end < 0 ? size : std::min(static_cast<std::size_t>(end), size);
  }
  lf_changed(w);
  return 0;
}
LRESULT lf_getSel(Window& w, WPARAM wParam, LPARAM lParam) {
  const auto low = static_cast<DWORD>(std::min(w.selStart, w.selEnd));
  const auto high = static_cast<DWORD>(std::max(w.selStart, w.selEnd));
  if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = low;
  if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = high;
  return static_cast<LRESULT>(MAKELPARAM(static_cast<WORD>(std::min<DWORD>(low, 0xFFFF)),
                                         static_cast<WORD>(std::min<DWORD>(high, 0xFFFF))));
}

using StateHandler = LRESULT (*)(Window&, WPARAM, LPARAM);
struct StateMessage {
  BuiltinClass builtin;
  UINT message;
  StateHandler handler;
};
// Every message here changes or reads state only, so any thread may have it handled at once.
const StateMessage g_stateMessages[] = {
    {BuiltinClass::Button, WM_SETTEXT, &lf_setText},
    {BuiltinClass::Button, WM_GETTEXT, &lf_getText},
    {BuiltinClass::Button, WM_GETTEXTLENGTH, &lf_getTextLength},
    {BuiltinClass::Button, BM_GETCHECK, &lf_getCheck},
    {BuiltinClass::Button, BM_SETCHECK, &lf_setCheck},
    {BuiltinClass::Button, BM_GETSTATE, &lf_getState},
    {BuiltinClass::ComboBox, WM_SETTEXT, &lf_setText},
    {BuiltinClass::ComboBox, WM_GETTEXT, &lf_getText},
    {BuiltinClass::ComboBox, WM_GETTEXTLENGTH, &lf_getTextLength},
    {BuiltinClass::ComboBox, CB_ADDSTRING, &lf_addString},
    {BuiltinClass::ComboBox, CB_INSERTSTRING, &lf_insertString},
    {BuiltinClass::ComboBox, CB_DELETESTRING, &lf_deleteString},
    {BuiltinClass::ComboBox, CB_RESETCONTENT, &lf_resetContent},
    {BuiltinClass::ComboBox, CB_SETCURSEL, &lf_setCurSel},
    {BuiltinClass::ComboBox, CB_GETCURSEL, &lf_getCurSel},
    {BuiltinClass::ComboBox, CB_GETCOUNT, &lf_getCount},
    {BuiltinClass::ComboBox, CB_GETLBTEXT, &lf_getLbText},
    {BuiltinClass::ComboBox, CB_GETLBTEXTLEN, &lf_getLbTextLen},
    {BuiltinClass::ComboBox, CB_FINDSTRING, &lf_findString},
    {BuiltinClass::ComboBox, CB_FINDSTRINGEXACT, &lf_findStringExact},
    {BuiltinClass::ComboBox, CB_SELECTSTRING, &lf_selectString},
    {BuiltinClass::ComboBox, CB_SHOWDROPDOWN, &lf_showDropDown},
    {BuiltinClass::ComboBox, CB_GETDROPPEDSTATE, &lf_getDroppedState},
    {BuiltinClass::Edit, WM_SETTEXT, &lf_setText},
    {BuiltinClass::Edit, WM_GETTEXT, &lf_getText},
    {BuiltinClass::Edit, WM_GETTEXTLENGTH, &lf_getTextLength},
    {BuiltinClass::Edit, EM_SETSEL, &lf_setSel},
    {BuiltinClass::Edit, EM_GETSEL, &lf_getSel},
};

// ---- input and notifications ----

void lf_notifyParent(HWND parent, LONG_PTR id, WORD code, HWND control) {
  if (parent == nullptr) return;
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(control));
}

struct Notification {
  HWND parent = nullptr;
  LONG_PTR id = 0;
  WORD code = 0;
  bool send = false;
};

// The state messages under the lock, then the default procedure.
LRESULT lf_stateOrDefault(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard lock(gf_layer().mutex);
    Window* w = gf_findLocked(window);
    if (w == nullptr) return 0;
    if (auto result = gf_controlStateMessageLocked(*w, message, wParam, lParam)) return *result;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Under the lock: the user picked an item; the list closes either way.
Notification lf_pickLocked(Window& w, int index) {
  Notification note;
  lf_closeListLocked(w);
  if (index < 0 || index >= lf_count(w)) return note;
  w.selection = index;
  return {w.parent, w.id, CBN_SELCHANGE, true};
}

POINT lf_pointInTopLevelLocked(const Window& w, LPARAM lParam) {
  const RECT control = gf_rectInTopLevelLocked(w);
  return POINT{control.left + GET_X_LPARAM(lParam), control.top + GET_Y_LPARAM(lParam)};
}

// Under the lock: a click at lParam (control coordinates) on an open list: its scroll bar scrolls, an item is
// picked, a click on the field or outside closes the list.
Notification lf_listClickLocked(Window& w, LPARAM lParam) {
  const POINT p = lf_pointInTopLevelLocked(w, lParam);
  const DropListLayout layout = gf_listLayoutLocked(w);
  w.thumbGrip = -1;
  if (layout.bar && lf_inside(layout.frame, p) && p.x >= layout.track.left) {
    if (lf_inside(layout.up, p)) lf_scrollLocked(w, layout.first - 1);
    if (lf_inside(layout.down, p)) lf_scrollLocked(w, layout.first + 1);
    if (lf_inside(layout.thumb, p)) w.thumbGrip = p.y - layout.thumb.top;
    if (lf_inside(layout.track, p) && !lf_inside(layout.thumb, p))
      lf_scrollLocked(w, p.y < layout.thumb.top ? layout.first - layout.rows : layout.first + layout.rows);
    return {};
  }
  if (lf_inside(layout.items, p)) return lf_pickLocked(w, layout.first + (p.y - layout.items.top) / kComboItemHeight);
  if (lf_inside(layout.frame, p)) return {};  // the frame itself
  return lf_pickLocked(w, -1);
}

// Under the lock: keys on an open list move the highlight; Enter picks it, Escape closes the list.
Notification lf_listKeyLocked(Window& w, WPARAM key) {
  const int rows = gf_listLayoutLocked(w).rows;
  const int page = std::max(1, rows - 1);
  struct KeyMove {
    UINT key;
    int by;  // from the highlighted item
  };
  const KeyMove moves[] = {{VK_UP, -1}, {VK_DOWN, 1}, {VK_PRIOR, -page}, {VK_NEXT, page}};
  for (const KeyMove& move : moves)
    if (move.key == key) lf_moveHotLocked(w, w.hot < 0 ? 0 : w.hot + move.by);
  if (key == VK_HOME) lf_moveHotLocked(w, 0);
  if (key == VK_END) lf_moveHotLocked(w, lf_count(w) - 1);
  if (key == VK_RETURN) return lf_pickLocked(w, w.hot);
  if (key == VK_ESCAPE) lf_closeListLocked(w);
  return {};
}

// Under the lock: the wheel scrolls an open list three rows a notch.
void lf_listWheelLocked(Window& w, WPARAM wParam) {
  const int rows = GET_WHEEL_DELTA_WPARAM(wParam) * 3 / WHEEL_DELTA;
  if (rows != 0) lf_scrollLocked(w, gf_listLayoutLocked(w).first - rows);
}

// Under the lock: dragging the thumb scrolls with it.
void lf_listDragLocked(Window& w, WPARAM wParam, LPARAM lParam) {
  if (w.thumbGrip < 0 || (wParam & MK_LBUTTON) == 0) return;
  const POINT p = lf_pointInTopLevelLocked(w, lParam);
  lf_scrollLocked(w, gf_firstForThumb(gf_listLayoutLocked(w), lf_count(w), p.y - w.thumbGrip));
}

// Under the lock: Backspace and Delete erase the selection, else the character before or after the caret;
// true when the text changed.
bool lf_eraseLocked(Window& w, bool backward) {
  const std::size_t size = w.text.size();
  std::size_t from = std::min({w.selStart, w.selEnd, size});
  std::size_t to = std::min(std::max(w.selStart, w.selEnd), size);
  if (from == to && backward && from > 0) --from;
  if (from == to && !backward && to < size) ++to;
  if (from == to) return false;
  w.text.erase(from, to - from);
  w.selStart = w.selEnd = from;
  lf_changed(w);
  return true;
}

// Under the lock: caret keys and Delete of an edit field; true when the text changed.
bool lf_editKeyLocked(Window& w, WPARAM key) {
  const std::size_t size = w.text.size();
  const std::size_t caret = std::min(w.selEnd, size);
  struct CaretMove {
    UINT key;
    std::size_t to;
  };
  const CaretMove moves[] = {{VK_LEFT, caret > 0 ? caret - 1 : 0}, {VK_RIGHT, std::min(caret + 1, size)},
                             {VK_HOME, 0}, {VK_END, size}};
  for (const CaretMove& move : moves) {
    if (move.key != key) continue;
    w.selStart = w.selEnd = move.to;
    lf_changed(w);
    return false;
  }
  return key == VK_DELETE && lf_eraseLocked(w, false);
}

// Runs `act` on the control when it exists and is enabled, under the lock; its notification is sent after.
template <typename Act>
LRESULT lf_onEnabled(HWND window, Act act) {
  Notification note;
  {
    std::lock_guard lock(gf_layer().mutex);
    Window* w = gf_findLocked(window);
    if (w == nullptr || !w->enabled()) return 0;
    note = act(*w);
  }
  if (note.send) lf_notifyParent(note.parent, note.id, note.code, window);
  return 0;
}

}  // namespace

std::optional<LRESULT> gf_controlStateMessageLocked(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
  for (const auto& entry : g_stateMessages)
    if (entry.builtin == window.builtin && entry.message == message) return entry.handler(window, wParam, lParam);
  return std::nullopt;
}

LRESULT CALLBACK gf_buttonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Notification note;
  switch (message) {
    case WM_LBUTTONDOWN: {
      std::lock_guard lock(gf_layer().mutex);
      Window* w = gf_findLocked(window);
      if (w == nullptr || !w->enabled()) return 0;
      w->pushed = true;
      gf_setFocusLocked(window);
      lf_changed(*w);
      return 0;
    }
    case WM_LBUTTONUP: {
      std::lock_guard lock(gf_layer().mutex);
      Window* w = gf_findLocked(window);
      if (w == nullptr || !w->pushed) return 0;
      w->pushed = false;
      lf_changed(*w);
      if (!w->enabled()) return 0;
      // A plain check box leaves its mark to the program; only the automatic one toggles itself.
      if ((w->style & BS_TYPEMASK) == BS_AUTOCHECKBOX) w->checkState = w->checkState == BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED;
      note = {w->parent, w->id, BN_CLICKED, true};
      break;
    }
    default:
      return lf_stateOrDefault(window, message, wParam, lParam);
  }
  if (note.send) lf_notifyParent(note.parent, note.id, note.code, window);
  return 0;
}

LRESULT CALLBACK gf_comboProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      return lf_onEnabled(window, [&](Window& w) {
        gf_setFocusLocked(window);
        if (w.dropped) return lf_listClickLocked(w, lParam);
        lf_openListLocked(w);
        return Notification{};
      });
    case WM_MOUSEMOVE:
      return lf_onEnabled(window, [&](Window& w) {
        if (w.dropped) lf_listDragLocked(w, wParam, lParam);
        return Notification{};
      });
    case WM_MOUSEWHEEL:
      return lf_onEnabled(window, [&](Window& w) {
        if (w.dropped) lf_listWheelLocked(w, wParam);
        return Notification{};
      });
    case WM_KEYDOWN:
      return lf_onEnabled(window, [&](Window& w) { return w.dropped ? lf_listKeyLocked(w, wParam) : Notification{}; });
    case kPickItemMessage:
      return lf_onEnabled(window, [&](Window& w) { return lf_pickLocked(w, lf_index(wParam)); });
    case WM_LBUTTONUP:
    case WM_KEYUP:
      return 0;
    default:
      return lf_stateOrDefault(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK gf_editProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto changedIf = [](Window& w, bool changed) {
    return changed ? Notification{w.parent, w.id, EN_CHANGE, true} : Notification{};
  };
  switch (message) {
    case WM_LBUTTONDOWN:
      return lf_onEnabled(window, [&](Window& w) {
        gf_setFocusLocked(window);
        w.selStart = w.selEnd = w.text.size();
        lf_changed(w);
        return Notification{};
      });
    case WM_CHAR:
      return lf_onEnabled(window, [&](Window& w) {
        const auto ch = static_cast<wchar_t>(wParam);
        if (ch == L'\b') return changedIf(w, lf_eraseLocked(w, true));
        // Enter, Tab and Escape do nothing in a single-line field.
        if (ch < 0x20 || ch == 0x7F) return Notification{};
        return changedIf(w, lf_replaceSelectionLocked(w, std::wstring_view(&ch, 1)));
      });
    case WM_KEYDOWN:
      return lf_onEnabled(window, [&](Window& w) { return changedIf(w, lf_editKeyLocked(w, wParam)); });
    case WM_PASTE:
      return lf_onEnabled(window, [&](Window& w) {
        return changedIf(w, lf_replaceSelectionLocked(w, lf_pastable(gf_layer().pasteText)));
      });
    case WM_KEYUP:
      return 0;
    default:
      return lf_stateOrDefault(window, message, wParam, lParam);
  }
}

std::vector<ControlVisual> gf_controlVisualsLocked(const Window& topLevel) {
  std::vector<ControlVisual> visuals;
  for (HWND child : topLevel.children) {
    const Window* w = gf_findLocked(child);
    if (w == nullptr || !w->visible()) continue;
    ControlVisual visual;
    switch (w->builtin) {
      case BuiltinClass::Button:
        visual.kind = lf_isCheckBox(*w) ? ControlVisual::Kind::CheckBox : ControlVisual::Kind::PushButton;
        break;
      case BuiltinClass::ComboBox:
        visual.kind = ControlVisual::Kind::ComboBox;
        break;
      case BuiltinClass::Edit:
        visual.kind = ControlVisual::Kind::Edit;
        break;
      case BuiltinClass::None:
        continue;  // a program-defined child paints itself
    }
    visual.rect = w->rect;
    visual.enabled = w->enabled();
    visual.checked = w->checkState != BST_UNCHECKED;
    visual.focused = gf_layer().focus == child;
    visual.dropped = w->dropped;
    visual.text = lf_displayText(*w);
    visual.items = w->items;
    visual.selection = w->selection;
    visual.topIndex = w->topIndex;
    visual.hot = w->hot;
    visual.upward = w->dropUpward;
    visual.scrollBar = (w->style & WS_VSCROLL) != 0;
    visual.caret = w->selEnd;
    visuals.push_back(std::move(visual));
  }
  return visuals;
}

DropListLayout gf_listLayoutLocked(const Window& combo) {
  return gf_dropListLayout(gf_rectInTopLevelLocked(combo), lf_count(combo), combo.topIndex, combo.dropUpward,
                           (combo.style & WS_VSCROLL) != 0);
}

void gf_closeListsLocked(Window& topLevel) {
  for (HWND child : topLevel.children)
    if (Window* w = gf_findLocked(child); w != nullptr && w->dropped) lf_closeListLocked(*w);
}

void gf_routeInputLocked(Window& topLevel, const InputEvent& event) {
  using Kind = InputEvent::Kind;
  switch (event.kind) {
    case Kind::None:
      return;
    case Kind::Close:
      gf_postLocked(topLevel, WM_SYSCOMMAND, SC_CLOSE, 0, false);
      return;
    case Kind::Moved: {
      // Where the window manager put the window; a move is a click outside any open list.
      const RECT& r = topLevel.rect;
      if (topLevel.minimized || (r.left == event.x && r.top == event.y)) return;
      topLevel.rect = RECT{event.x, event.y, event.x + (r.right - r.left), event.y + (r.bottom - r.top)};
      gf_closeListsLocked(topLevel);
      return;
    }
    case Kind::Minimized:
      topLevel.minimized = true;
      gf_closeListsLocked(topLevel);
      return;
    case Kind::Restored:
      topLevel.minimized = false;
      return;
    case Kind::Deactivated:
      gf_closeListsLocked(topLevel);
      return;
    case Kind::Key:
    case Kind::Paste: {
      Window* focus = gf_findLocked(gf_layer().focus);
      if (focus == nullptr || gf_topLevelLocked(*focus) != &topLevel) return;
      if (event.kind == Kind::Paste) {
        gf_layer().pasteText = event.text;
        gf_postLocked(*focus, WM_PASTE, 0, 0, true);
      } else if (event.keyCode != 0) {
        gf_postLocked(*focus, WM_KEYDOWN, event.keyCode, 1, true);
        gf_postLocked(*focus, WM_KEYUP, event.keyCode, 1, true);
      } else {
        for (wchar_t ch : event.text) gf_postLocked(*focus, WM_CHAR, static_cast<WPARAM>(ch), 1, true);
      }
      return;
    }
    case Kind::Click:
    case Kind::Drag:
    case Kind::Wheel:
      break;
  }
  // An open list lies over everything else: it takes the mouse, and closes on a click outside it.
  const POINT p{event.x, event.y};
  for (HWND child : topLevel.children) {
    Window* w = gf_findLocked(child);
    if (w == nullptr || !w->dropped) continue;
    const RECT control = gf_rectInTopLevelLocked(*w);
    const RECT field{control.left, control.top, control.right, control.top + kComboFieldHeight};
    const LPARAM at = MAKELPARAM(static_cast<WORD>(p.x - control.left), static_cast<WORD>(p.y - control.top));
    if (event.kind == Kind::Wheel) {
      gf_postLocked(*w, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(event.wheel * WHEEL_DELTA)), at, true);
      return;
    }
    if (event.kind == Kind::Drag) {
      gf_postLocked(*w, WM_MOUSEMOVE, MK_LBUTTON, at, true);
      return;
    }
    if (lf_inside(field, p) || lf_inside(gf_listLayoutLocked(*w).frame, p)) {
      gf_postLocked(*w, WM_LBUTTONDOWN, 0, at, true);
      return;
    }
    lf_closeListLocked(*w);
  }
  if (event.kind != Kind::Click) return;
  for (auto it = topLevel.children.rbegin(); it != topLevel.children.rend(); ++it) {
    Window* w = gf_findLocked(*it);
    if (w == nullptr || !w->visible() || w->builtin == BuiltinClass::None) continue;
    RECT hit = w->rect;
    if (w->builtin == BuiltinClass::ComboBox) hit.bottom = std::min<LONG>(hit.bottom, hit.top + kComboFieldHeight);
    if (!lf_inside(hit, p)) continue;
    const LPARAM at = MAKELPARAM(static_cast<WORD>(p.x - w->rect.left), static_cast<WORD>(p.y - w->rect.top));
    gf_postLocked(*w, WM_LBUTTONDOWN, 0, at, true);
    gf_postLocked(*w, WM_LBUTTONUP, 0, at, true);
    return;
  }
  // No control there: the click is the window's own, as on Windows.
  const LPARAM at = MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
  gf_postLocked(topLevel, WM_LBUTTONDOWN, MK_LBUTTON, at, true);
  gf_postLocked(topLevel, WM_LBUTTONUP, 0, at, true);
}

}  // namespace platform
