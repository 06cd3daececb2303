// The window side of the setting records: check marks, enabling, list fills and selections.
#include <string>

#include <fmt/format.h>

#include "foundation/params.h"
#include "platform/user_api.h"
#include "shell/app_main.h"

namespace qor {

namespace {

// A message to a control that does not exist (yet) does nothing.
void lf_selectIndex(HWND list, std::optional<std::size_t> index) {
  // No index means the value is not among the choices; the list then keeps the selection it has.
  if (!index || !IsWindow(list)) return;
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(*index), 0);
}

void lf_fillTexts(HWND list, const std::vector<std::string>& items) {
  // Convert first: a failing text leaves the list as it was.
  std::vector<std::wstring> wide;
  wide.reserve(items.size());
  for (const std::string& item : items) wide.push_back(utf8_to_wide(item));
  // Clears the selection along with the rows, so each caller has to select again after the fill.
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (const std::wstring& item : wide) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
}

std::string lf_choiceText(std::int32_t v) { return std::to_string(v); }
// One decimal, so 2.5 shows as "2.5" and 3 as "3.0".
std::string lf_choiceText(float v) { return fmt::format("{:.1f}", v); }

}  // namespace

void ParamControl::enable() const { EnableWindow(hwnd(), TRUE); }
void ParamControl::setEnabled(bool enabled) const { EnableWindow(hwnd(), enabled ? TRUE : FALSE); }

void CheckBoxParam::showCheck() const {
  const HWND box = hwnd();
  if (!IsWindow(box)) return;
  // BM_SETCHECK only changes the mark and sends no click, so showing a value does not run the
  // handler of a click.
  SendMessageW(box, BM_SETCHECK, value() ? BST_CHECKED : BST_UNCHECKED, 0);
}

template <typename T>
void NumComboParam<T>::selectValue() const {
  lf_selectIndex(hwnd(), indexOfValue());
}

template <typename T>
void NumComboParam<T>::fillComboBox() const {
  const HWND list = hwnd();
  if (!IsWindow(list)) return;
  std::vector<std::string> texts;
  // Rows are added in the order of choices_, since selectValue picks the row by index.
  for (const T choice : choices_) texts.push_back(lf_choiceText(choice));
  lf_fillTexts(list, texts);
  selectValue();
}

// The template bodies live in this file, so each number type in use has to be instantiated here.
template void NumComboParam<std::int32_t>::selectValue() const;
template void NumComboParam<std::int32_t>::fillComboBox() const;
template void NumComboParam<float>::selectValue() const;
template void NumComboParam<float>::fillComboBox() const;

void StringComboParam::selectValue() const { lf_selectIndex(hwnd(), indexOfValue()); }

void StringComboParam::fillComboBox() const {
  const HWND list = hwnd();
  if (!IsWindow(list)) return;
  lf_fillTexts(list, choices());
  selectValue();
}

void gf_fillCallsignComboBox() {
  const HWND list = CALLSIGN_2_OBJECTID.hwnd();
  if (!IsWindow(list)) return;
  // A local copy: the rows and the search below use the same list, so index i fits the row.
  const std::vector<std::string> items = CALLSIGN_2_OBJECTID.items().items();
  lf_fillTexts(list, items);
  const std::string value = CALLSIGN_2_OBJECTID.value();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The first match wins among duplicates. A value that is not in the list leaves the box
    // without a selection.
    if (items[i] == value) {
      lf_selectIndex(list, i);
      break;
    }
  }
}

}  // namespace qor
