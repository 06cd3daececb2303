// The built-in control classes ("button", "ComboBox", "Edit"): their state, input and notifications.
#include <algorithm>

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

LRESULT lf_addString(Window& w, WPARAM, LPARAM lParam) {
  if (lParam == 0) return CB_ERR;
  w.items.emplace_back(lf_textParam(lParam));
  lf_changed(w);
  return static_cast<LRESULT>(w.items.size() - 1);
}
LRESULT lf_insertString(Window& w, WPARAM wParam, LPARAM lParam) {
  const int count = static_cast<int>(w.items.size());
  int at = lf_index(wParam);
  if (lParam == 0 || at > count) return CB_ERR;
  if (at < 0) at = count;
  w.items.insert(w.items.begin() + at, std::wstring(lf_textParam(lParam)));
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
  if (dropped != w.dropped) {
    w.dropped = dropped;
    lf_changed(w);
  }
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

// Under the lock: the item of an opened list at y (control coordinates), or -1.
int lf_itemAtLocked(const Window& w, int y) {
  const int height = w.rect.bottom - w.rect.top;
  if (y < kComboFieldHeight || y >= height) return -1;
  const int index = (y - kComboFieldHeight) / kComboItemHeight;  // a row cut by the rect's bottom counts
  return index < static_cast<int>(w.items.size()) ? index : -1;
}

// Under the lock: the user picked an item; the list closes either way.
Notification lf_pickLocked(Window& w, int index) {
  Notification note;
  w.dropped = false;
  lf_changed(w);
  if (index < 0 || index >= static_cast<int>(w.items.size())) return note;
  w.selection = index;
  return {w.parent, w.id, CBN_SELCHANGE, true};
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
  Notification note;
  switch (message) {
    case WM_LBUTTONDOWN: {
      std::lock_guard lock(gf_layer().mutex);
      Window* w = gf_findLocked(window);
      if (w == nullptr || !w->enabled()) return 0;
      gf_setFocusLocked(window);
      if (!w->dropped) {
        w->dropped = true;
        lf_changed(*w);
        return 0;
      }
      note = lf_pickLocked(*w, lf_itemAtLocked(*w, GET_Y_LPARAM(lParam)));
      break;
    }
    case kPickItemMessage: {
      std::lock_guard lock(gf_layer().mutex);
      Window* w = gf_findLocked(window);
      if (w == nullptr || !w->enabled()) return 0;
      note = lf_pickLocked(*w, lf_index(wParam));
      break;
    }
    case WM_LBUTTONUP:
      return 0;
    default:
      return lf_stateOrDefault(window, message, wParam, lParam);
  }
  if (note.send) lf_notifyParent(note.parent, note.id, note.code, window);
  return 0;
}

LRESULT CALLBACK gf_editProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Notification note;
  switch (message) {
    case WM_LBUTTONDOWN: {
      std::lock_guard lock(gf_layer().mutex);
      Window* w = gf_findLocked(window);
      if (w == nullptr || !w->enabled()) return 0;
      gf_setFocusLocked(window);
      w->selStart = w->selEnd = w->text.size();
      lf_changed(*w);
      return 0;
    }
    case WM_CHAR: {
      std::lock_guard lock(gf_layer().mutex);
      Window* w = gf_findLocked(window);
      if (w == nullptr || !w->enabled()) return 0;
      const auto ch = static_cast<wchar_t>(wParam);
      const std::size_t size = w->text.size();
      std::size_t from = std::min({w->selStart, w->selEnd, size});
      const std::size_t to = std::min(std::max(w->selStart, w->selEnd), size);
      if (ch == L'\b') {
        if (from == to && from == 0) return 0;
        if (from == to) --from;
        w->text.erase(from, to - from);
      } else if (ch >= 0x20 && ch != 0x7F) {
        w->text.replace(from, to - from, 1, ch);
        ++from;
      } else {
        return 0;  // Enter, Tab and Escape do nothing in a single-line field
      }
      w->selStart = w->selEnd = from;
      lf_changed(*w);
      note = {w->parent, w->id, EN_CHANGE, true};
      break;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
      return 0;
    default:
      return lf_stateOrDefault(window, message, wParam, lParam);
  }
  if (note.send) lf_notifyParent(note.parent, note.id, note.code, window);
  return 0;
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
    visuals.push_back(std::move(visual));
  }
  return visuals;
}

void gf_routeInputLocked(Window& topLevel, const InputEvent& event) {
  switch (event.kind) {
    case InputEvent::Kind::None:
      return;
    case InputEvent::Kind::Close:
      gf_postLocked(topLevel, WM_SYSCOMMAND, SC_CLOSE, 0, false);
      return;
    case InputEvent::Kind::Key: {
      Window* focus = gf_findLocked(gf_layer().focus);
      if (focus == nullptr || gf_topLevelLocked(*focus) != &topLevel) return;
      if (event.keyCode != 0) {
        gf_postLocked(*focus, WM_KEYDOWN, event.keyCode, 1, true);
        gf_postLocked(*focus, WM_KEYUP, event.keyCode, 1, true);
        return;
      }
      for (wchar_t ch : event.text) gf_postLocked(*focus, WM_CHAR, static_cast<WPARAM>(ch), 1, true);
      return;
    }
    case InputEvent::Kind::Click:
      break;
  }
  // An opened list lies over everything else and closes on a click outside it.
  for (HWND child : topLevel.children) {
    Window* w = gf_findLocked(child);
    if (w == nullptr || !w->dropped) continue;
    const RECT& r = w->rect;
    if (event.x >= r.left && event.x < r.right && event.y >= r.top && event.y < r.bottom) {
      gf_postLocked(*w, WM_LBUTTONDOWN, 0, MAKELPARAM(static_cast<WORD>(event.x - r.left), static_cast<WORD>(event.y - r.top)), true);
      return;
    }
    w->dropped = false;
    lf_changed(*w);
  }
  for (auto it = topLevel.children.rbegin(); it != topLevel.children.rend(); ++it) {
    Window* w = gf_findLocked(*it);
    if (w == nullptr || !w->visible() || w->builtin == BuiltinClass::None) continue;
    RECT hit = w->rect;
    if (w->builtin == BuiltinClass::ComboBox) hit.bottom = std::min<LONG>(hit.bottom, hit.top + kComboFieldHeight);
    if (event.x < hit.left || event.x >= hit.right || event.y < hit.top || event.y >= hit.bottom) continue;
    const LPARAM at = MAKELPARAM(static_cast<WORD>(event.x - w->rect.left), static_cast<WORD>(event.y - w->rect.top));
    gf_postLocked(*w, WM_LBUTTONDOWN, 0, at, true);
    gf_postLocked(*w, WM_LBUTTONUP, 0, at, true);
    return;
  }
}

}  // namespace platform
