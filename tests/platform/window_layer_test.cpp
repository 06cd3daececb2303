// The window layer: input rules and notifications of the controls, the queue, painting and threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi_api.h"
#include "platform/kernel_api.h"
#include "platform/test_driver.h"
#include "platform/user_api.h"

namespace {

using namespace std::chrono_literals;

constexpr int kCheckId = 101;
constexpr int kAutoCheckId = 102;
constexpr int kButtonId = 103;
constexpr int kComboId = 104;
constexpr int kEditId = 105;
constexpr int kSecondComboId = 106;
constexpr int kLongComboId = 107;
constexpr int kWideEditId = 108;
constexpr UINT kAskMessage = WM_APP + 7;  // answered with wParam * 2
constexpr UINT kDoneMessage = WM_APP + 50;
constexpr const wchar_t* kClassName = L"WindowLayerTest";
const std::vector<std::wstring> kComboItems = {L"MSFS 2020", L"MSFS 2024", L"msfs", L"10", L"100", L"1"};

struct Command {
  WPARAM wParam;
  LPARAM lParam;
  LRESULT selectionSeen;  // CB_GETCURSEL when the notification arrived
};

// What the test window's procedure saw; procedures cannot capture, so the fixture publishes one.
struct Recorder {
  std::mutex mutex;
  std::vector<Command> commands;
  std::vector<UINT> lifecycle;  // WM_CLOSE, WM_DESTROY
  std::vector<RECT> paints;
  std::vector<WPARAM> timers;  // WM_TIMER ids
  std::vector<std::pair<UINT, LPARAM>> clicks;  // the window's own WM_LBUTTONDOWN and WM_LBUTTONUP
  bool passCloseToDefault = false;
  std::function<void(const PAINTSTRUCT&)> onPaint;
};
Recorder* g_recorder = nullptr;

LRESULT CALLBACK testWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Recorder& r = *g_recorder;
  switch (message) {
    case WM_COMMAND: {
      const LRESULT selection = HIWORD(wParam) == CBN_SELCHANGE
                                    ? SendMessageW(reinterpret_cast<HWND>(lParam), CB_GETCURSEL, 0, 0)
                                    : CB_ERR;
      std::lock_guard lock(r.mutex);
      r.commands.push_back({wParam, lParam, selection});
      return 0;
    }
    case WM_CLOSE: {
      {
        std::lock_guard lock(r.mutex);
        r.lifecycle.push_back(WM_CLOSE);
      }
      if (!r.passCloseToDefault) return 0;
      break;
    }
    case WM_DESTROY: {
      std::lock_guard lock(r.mutex);
      r.lifecycle.push_back(WM_DESTROY);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      BeginPaint(window, &paint);
      if (r.onPaint) r.onPaint(paint);
      {
        std::lock_guard lock(r.mutex);
        r.paints.push_back(paint.rcPaint);
      }
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case kAskMessage:
      return static_cast<LRESULT>(wParam * 2);
    case WM_TIMER: {
      std::lock_guard lock(r.mutex);
      r.timers.push_back(wParam);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
      std::lock_guard lock(r.mutex);
      r.clicks.emplace_back(message, lParam);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool contains(const RECT& outer, const RECT& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

class WindowLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_recorder = &rec_;
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.style = CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = &testWindowProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kClassName;
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    main_ = CreateWindowExW(0, kClassName, L"Layer test", WS_CAPTION | WS_SYSMENU, 10, 20, 880, 516, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(main_, nullptr);
    addControl(L"button", BS_CHECKBOX, kCheckId, {5, 149, 17, 161});
    addControl(L"button", BS_AUTOCHECKBOX, kAutoCheckId, {217, 149, 229, 161});
    addControl(L"button", BS_DEFPUSHBUTTON, kButtonId, {217, 175, 297, 195}, L"tblo.zip");
    addControl(L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, kComboId, {323, 142, 498, 242});
    addControl(L"Edit", WS_BORDER, kEditId, {107, 259, 207, 275});
    addControl(L"ComboBox", CBS_DROPDOWNLIST, kSecondComboId, {5, 310, 60, 454});
    for (const auto& text : kComboItems)
      SendMessageW(item(kComboId), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    ShowWindow(main_, SW_SHOW);
    ASSERT_TRUE(platform::pumpUntilIdle());
    clearRecords();
  }

  void TearDown() override {
    if (IsWindow(main_)) DestroyWindow(main_);
    platform::pumpUntilIdle();
    platform::takeQuit();
    platform::setWorkAreas({});
    g_recorder = nullptr;
  }

  void addControl(const wchar_t* cls, DWORD style, int id, RECT r, const wchar_t* text = L"") {
    HWND control = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, r.left, r.top,
                                   r.right - r.left, r.bottom - r.top, main_,
                                   reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
    ASSERT_NE(control, nullptr);
  }

  HWND item(int id) const { return GetDlgItem(main_, id); }

  std::vector<Command> commands() {
    std::lock_guard lock(rec_.mutex);
    return rec_.commands;
  }
  std::vector<RECT> paints() {
    std::lock_guard lock(rec_.mutex);
    return rec_.paints;
  }
  void clearRecords() {
    std::lock_guard lock(rec_.mutex);
    rec_.commands.clear();
    rec_.lifecycle.clear();
    rec_.paints.clear();
  }

  std::wstring text(int id) {
    wchar_t buffer[256];
    GetWindowTextW(item(id), buffer, 256);
    return buffer;
  }

  Recorder rec_;
  HWND main_ = nullptr;
};

// ---- input and notifications ----

struct InputCase {
  const char* name;
  int id;
  std::function<void()> act;
  WORD code;
};
void PrintTo(const InputCase& row, std::ostream* os) { *os << row.name; }

class DisabledInputTest : public WindowLayerTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(DisabledInputTest, IsIgnoredWhileDisabledAndTakenOnceEnabled) {
  const InputCase& row = GetParam();
  HWND control = item(row.id);
  const auto before = platform::controlState(row.id);
  EnableWindow(control, FALSE);
  row.act();
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_TRUE(commands().empty());
  const auto after = platform::controlState(row.id);
  EXPECT_EQ(after.checked, before.checked);
  EXPECT_EQ(after.selection, before.selection);
  EXPECT_EQ(after.text, before.text);
  EXPECT_FALSE(after.focused);
  EXPECT_FALSE(after.dropped);

  EnableWindow(control, TRUE);
  row.act();
  ASSERT_TRUE(platform::pumpUntilIdle());
  const auto seen = commands();
  ASSERT_FALSE(seen.empty());
  for (const auto& command : seen) {
    EXPECT_EQ(LOWORD(command.wParam), row.id);
    EXPECT_EQ(HIWORD(command.wParam), row.code);
    EXPECT_EQ(command.lParam, reinterpret_cast<LPARAM>(control));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, DisabledInputTest,
    ::testing::Values(InputCase{"ClickCheckBox", kCheckId, [] { platform::click(kCheckId); }, BN_CLICKED},
                      InputCase{"ClickAutoCheckBox", kAutoCheckId, [] { platform::click(kAutoCheckId); }, BN_CLICKED},
                      InputCase{"ClickPushButton", kButtonId, [] { platform::click(kButtonId); }, BN_CLICKED},
                      InputCase{"SelectListItem", kComboId, [] { platform::select(kComboId, 2); }, CBN_SELCHANGE},
                      InputCase{"TypeIntoEdit", kEditId, [] { platform::type(kEditId, L"EGLL"); }, EN_CHANGE}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProgrammaticCase {
  const char* name;
  int id;
  std::function<void(HWND parent, HWND control)> act;
  std::function<bool(const platform::ControlState&)> took;
};
void PrintTo(const ProgrammaticCase& row, std::ostream* os) { *os << row.name; }

class ProgrammaticChangeTest : public WindowLayerTest, public ::testing::WithParamInterface<ProgrammaticCase> {};

TEST_P(ProgrammaticChangeTest, ChangesStateWithoutNotification) {
  const auto& row = GetParam();
  row.act(main_, item(row.id));
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(row.took(platform::controlState(row.id)));
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ProgrammaticChangeTest,
    ::testing::Values(
        ProgrammaticCase{"SetCurSel", kComboId, [](HWND, HWND c) { SendMessageW(c, CB_SETCURSEL, 3, 0); },
                         [](const auto& s) { return s.selection == 3 && s.text == L"10"; }},
        ProgrammaticCase{"SelectString", kComboId,
                         [](HWND, HWND c) { SendMessageW(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"msfs 2024")); },
                         [](const auto& s) { return s.selection == 1; }},
        ProgrammaticCase{"SetCheck", kCheckId, [](HWND, HWND c) { SendMessageW(c, BM_SETCHECK, BST_CHECKED, 0); },
                         [](const auto& s) { return s.checked; }},
        ProgrammaticCase{"CheckDlgButton", kAutoCheckId, [](HWND p, HWND) { CheckDlgButton(p, kAutoCheckId, BST_CHECKED); },
                         [](const auto& s) { return s.checked; }},
        ProgrammaticCase{"SetEditText", kEditId, [](HWND, HWND c) { SetWindowTextW(c, L"EDDF"); },
                         [](const auto& s) { return s.text == L"EDDF"; }},
        ProgrammaticCase{"ResetContent", kComboId, [](HWND, HWND c) { SendMessageW(c, CB_RESETCONTENT, 0, 0); },
                         [](const auto& s) { return s.items.empty() && s.selection == -1; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowLayerTest, UserSelectionSelectsBeforeItNotifies) {
  SendMessageW(item(kComboId), CB_SETCURSEL, 0, 0);
  platform::select(kComboId, 1);
  ASSERT_TRUE(platform::pumpUntilIdle());
  const auto seen = commands();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].wParam, MAKEWPARAM(kComboId, CBN_SELCHANGE));
  EXPECT_EQ(seen[0].lParam, reinterpret_cast<LPARAM>(item(kComboId)));
  EXPECT_EQ(seen[0].selectionSeen, 1);
  // Picking the item that is already selected is still a user selection.
  platform::select(kComboId, 1);
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_EQ(commands().size(), 2u);
}

struct CheckCase {
  const char* name;
  int id;
  bool initially;
  bool afterClick;
};
void PrintTo(const CheckCase& row, std::ostream* os) { *os << row.name; }

class CheckBoxClickTest : public WindowLayerTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckBoxClickTest, NotifiesAndTogglesOnlyWhenAutomatic) {
  const auto& row = GetParam();
  CheckDlgButton(main_, row.id, row.initially ? BST_CHECKED : BST_UNCHECKED);
  platform::click(row.id);
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_EQ(IsDlgButtonChecked(main_, row.id), row.afterClick ? BST_CHECKED : BST_UNCHECKED);
  const auto seen = commands();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].wParam, MAKEWPARAM(row.id, BN_CLICKED));
}

INSTANTIATE_TEST_SUITE_P(Controls, CheckBoxClickTest,
                         ::testing::Values(CheckCase{"PlainUnchecked", kCheckId, false, false},
                                           CheckCase{"PlainChecked", kCheckId, true, true},
                                           CheckCase{"AutoUnchecked", kAutoCheckId, false, true},
                                           CheckCase{"AutoChecked", kAutoCheckId, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- edit fields ----

WNDPROC g_previousEditProc = nullptr;
std::vector<std::pair<UINT, WPARAM>> g_subclassKeys;
std::wstring g_textAtEnter;

LRESULT CALLBACK enterSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN || message == WM_CHAR) g_subclassKeys.emplace_back(message, wParam);
  if (message == WM_CHAR && wParam == VK_RETURN) {
    wchar_t buffer[64];
    GetWindowTextW(window, buffer, 64);
    g_textAtEnter = buffer;
    return 0;
  }
  return CallWindowProcW(g_previousEditProc, window, message, wParam, lParam);
}

TEST_F(WindowLayerTest, EnterReachesTheSubclassAndTypingTheClassProcedure) {
  HWND edit = item(kEditId);
  g_subclassKeys.clear();
  g_textAtEnter.clear();
  g_previousEditProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&enterSubclass)));
  ASSERT_NE(g_previousEditProc, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(edit, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&enterSubclass));

  platform::type(kEditId, L"eddf");
  platform::enter(kEditId);
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_EQ(text(kEditId), L"eddf");
  EXPECT_EQ(g_textAtEnter, L"eddf");
  const std::vector<std::pair<UINT, WPARAM>> expected = {{WM_CHAR, L'e'}, {WM_CHAR, L'd'}, {WM_CHAR, L'd'},
                                                         {WM_CHAR, L'f'}, {WM_KEYDOWN, VK_RETURN}, {WM_CHAR, VK_RETURN}};
  EXPECT_EQ(g_subclassKeys, expected);

  // A disabled field gets no key at all.
  g_subclassKeys.clear();
  EnableWindow(edit, FALSE);
  platform::enter(kEditId);
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_TRUE(g_subclassKeys.empty());
}

struct TypingCase {
  const char* name;
  const wchar_t* before;
  const wchar_t* typed;
  const wchar_t* after;
  std::size_t changes;
};
void PrintTo(const TypingCase& row, std::ostream* os) { *os << row.name; }

class EditTypingTest : public WindowLayerTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(EditTypingTest, TypesOverTheText) {
  const auto& row = GetParam();
  SetWindowTextW(item(kEditId), row.before);
  platform::type(kEditId, row.typed);
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_EQ(text(kEditId), row.after);
  EXPECT_EQ(commands().size(), row.changes);  // one EN_CHANGE per edit
  EXPECT_TRUE(platform::controlState(kEditId).focused);
}

INSTANTIATE_TEST_SUITE_P(Edit, EditTypingTest,
                         ::testing::Values(TypingCase{"IntoEmpty", L"", L"KJFK", L"KJFK", 4},
                                           TypingCase{"OverOldText", L"EDDF", L"lfpg", L"lfpg", 4},
                                           TypingCase{"EmptyClears", L"EDDF", L"", L"", 1},
                                           TypingCase{"EmptyOnEmptyIsNoChange", L"", L"", L"", 0},
                                           TypingCase{"ControlCharactersIgnored", L"", L"a\tb\x1b", L"ab", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowLayerTest, BackspaceFromTheQueueDeletesTheLastCharacter) {
  SetWindowTextW(item(kEditId), L"ABC");
  platform::click(kEditId);  // caret to the end
  PostMessageW(item(kEditId), WM_KEYDOWN, VK_BACK, 1);
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_EQ(text(kEditId), L"AB");
}

struct CaretCase {
  const char* name;
  const wchar_t* before;
  std::vector<MSG> input;  // to the field after a click, which puts the caret at the end
  const wchar_t* after;
  std::size_t caret;
  std::size_t changes;
};
void PrintTo(const CaretCase& row, std::ostream* os) { *os << row.name; }

MSG down(UINT key) { return MSG{nullptr, WM_KEYDOWN, key, 1, 0, {}}; }
MSG typed(wchar_t ch) { return MSG{nullptr, WM_CHAR, static_cast<WPARAM>(ch), 1, 0, {}}; }

class EditCaretTest : public WindowLayerTest, public ::testing::WithParamInterface<CaretCase> {};

TEST_P(EditCaretTest, CaretKeysMoveWhereTypingAndErasingHappen) {
  const auto& row = GetParam();
  SetWindowTextW(item(kEditId), row.before);
  platform::click(kEditId);
  for (const MSG& msg : row.input) PostMessageW(item(kEditId), msg.message, msg.wParam, msg.lParam);
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_EQ(text(kEditId), row.after);
  EXPECT_EQ(platform::controlState(kEditId).caret, row.caret);
  EXPECT_EQ(commands().size(), row.changes);
}

INSTANTIATE_TEST_SUITE_P(
    Edit, EditCaretTest,
    ::testing::Values(
        CaretCase{"LeftThenType", L"EGLL", {down(VK_LEFT), down(VK_LEFT), typed(L'X')}, L"EGXLL", 3, 1},
        CaretCase{"HomeThenDelete", L"EGLL", {down(VK_HOME), down(VK_DELETE)}, L"GLL", 0, 1},
        CaretCase{"BackspaceInTheMiddle", L"EGLL", {down(VK_LEFT), down(VK_BACK)}, L"EGL", 2, 1},
        CaretCase{"RightStopsAtTheEnd", L"AB",
                  {down(VK_HOME), down(VK_RIGHT), down(VK_RIGHT), down(VK_RIGHT), typed(L'C')}, L"ABC", 3, 1},
        CaretCase{"LeftStopsAtTheStart", L"AB", {down(VK_LEFT), down(VK_LEFT), down(VK_LEFT), down(VK_BACK)}, L"AB",
                  0, 0},
        CaretCase{"DeleteAtTheEndChangesNothing", L"AB", {down(VK_DELETE)}, L"AB", 2, 0},
        CaretCase{"EndAfterHome", L"AB", {down(VK_HOME), down(VK_END), typed(L'C')}, L"ABC", 3, 1},
        CaretCase{"DeleteTakesTheSelection", L"EGLL", {MSG{nullptr, EM_SETSEL, 1, -1, 0, {}}, down(VK_DELETE)}, L"E",
                  1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

int textWidth(const std::wstring& text) {
  HDC dc = CreateCompatibleDC(nullptr);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  DeleteDC(dc);
  return size.cx;
}

TEST_F(WindowLayerTest, FieldsWithoutAutoScrollTakeOnlyWhatTheyShow) {
  // The text and the caret after it stay 3 pixels inside the 100-pixel field on each side.
  constexpr int kRoom = 100 - 6;
  platform::type(kEditId, std::wstring(30, L'W'));
  ASSERT_TRUE(platform::pumpUntilIdle());
  const std::wstring taken = text(kEditId);
  ASSERT_FALSE(taken.empty());
  EXPECT_LE(textWidth(taken), kRoom);
  EXPECT_GT(textWidth(taken + L"W"), kRoom);
  EXPECT_EQ(commands().size(), taken.size());  // a refused character is no change

  // Room made at the start takes narrow characters there until they no longer fit.
  clearRecords();
  PostMessageW(item(kEditId), WM_KEYDOWN, VK_HOME, 1);
  PostMessageW(item(kEditId), WM_KEYDOWN, VK_DELETE, 1);
  for (int i = 0; i < 10; ++i) PostMessageW(item(kEditId), WM_CHAR, L'i', 1);
  ASSERT_TRUE(platform::pumpUntilIdle());
  const std::wstring rest = taken.substr(1);
  const std::wstring now = text(kEditId);
  const std::size_t narrow = now.size() - rest.size();
  EXPECT_EQ(now, std::wstring(narrow, L'i') + rest);
  EXPECT_GT(narrow, 0u);
  EXPECT_LT(narrow, 10u);
  EXPECT_LE(textWidth(now), kRoom);
  EXPECT_GT(textWidth(L"i" + now), kRoom);
  EXPECT_EQ(commands().size(), 1 + narrow);

  // Programs may set any text; a field that scrolls takes any typing.
  SetWindowTextW(item(kEditId), std::wstring(40, L'W').c_str());
  EXPECT_EQ(text(kEditId), std::wstring(40, L'W'));
  addControl(L"Edit", WS_BORDER | ES_AUTOHSCROLL, kWideEditId, {107, 300, 207, 316});
  platform::type(kWideEditId, std::wstring(30, L'W'));
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_EQ(text(kWideEditId), std::wstring(30, L'W'));
}

// ---- lists ----

struct SearchCase {
  const char* name;
  UINT message;
  int start;
  const wchar_t* text;
  LRESULT expected;
};
void PrintTo(const SearchCase& row, std::ostream* os) { *os << row.name; }

class ListSearchTest : public WindowLayerTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(ListSearchTest, FindsAsTheSystemDoes) {
  const auto& row = GetParam();
  HWND combo = item(kComboId);
  SendMessageW(combo, CB_SETCURSEL, 2, 0);
  const LRESULT found = SendMessageW(combo, row.message, static_cast<WPARAM>(row.start), reinterpret_cast<LPARAM>(row.text));
  EXPECT_EQ(found, row.expected);
  // Only CB_SELECTSTRING selects, and only what it found.
  const LRESULT selected = row.message == CB_SELECTSTRING && found != CB_ERR ? found : 2;
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), selected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListSearchTest,
    ::testing::Values(SearchCase{"SelectPrefixIgnoresCase", CB_SELECTSTRING, -1, L"msfs 2", 0},
                      SearchCase{"SelectWholeText", CB_SELECTSTRING, -1, L"MSFS 2024", 1},
                      SearchCase{"SelectFirstThatBegins", CB_SELECTSTRING, -1, L"1", 3},
                      SearchCase{"SelectSearchesAfterStart", CB_SELECTSTRING, 3, L"1", 4},
                      SearchCase{"SelectWrapsToTheTop", CB_SELECTSTRING, 4, L"MSFS 2020", 0},
                      SearchCase{"SelectMissingKeepsSelection", CB_SELECTSTRING, -1, L"X-Plane", CB_ERR},
                      SearchCase{"ExactIgnoresCase", CB_FINDSTRINGEXACT, -1, L"msfs 2024", 1},
                      SearchCase{"ExactSkipsPrefixes", CB_FINDSTRINGEXACT, -1, L"1", 5},
                      SearchCase{"ExactShortIsMissing", CB_FINDSTRINGEXACT, -1, L"MSFS 202", CB_ERR},
                      SearchCase{"ExactWrapsPastStart", CB_FINDSTRINGEXACT, 4, L"10", 3},
                      SearchCase{"FindPrefix", CB_FINDSTRING, -1, L"ms", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowLayerTest, ListItemsAndSelectionFollowEdits) {
  HWND combo = item(kComboId);
  wchar_t buffer[256];
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 6);
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, 1, 0), 9);
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(buffer)), 9);
  EXPECT_EQ(std::wstring(buffer), L"MSFS 2024");
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 6, reinterpret_cast<LPARAM>(buffer)), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 9, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  SendMessageW(combo, CB_SETCURSEL, 3, 0);
  // A drop-down list has no text of its own: its text is the selected item.
  EXPECT_EQ(SetWindowTextW(combo, L"100"), FALSE);
  EXPECT_EQ(text(kComboId), L"10");
  EXPECT_EQ(GetWindowTextLengthW(combo), 2);
  SendMessageW(combo, CB_DELETESTRING, 0, 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  SendMessageW(combo, CB_DELETESTRING, 2, 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
}

TEST_F(WindowLayerTest, ClicksAtPointsOpenListsAndPickItems) {
  // The live view routes clicks by position; the list's items lie below its 20-pixel field.
  platform::clickAt(10, 154);
  ASSERT_TRUE(platform::pumpUntilIdle());
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0].wParam, MAKEWPARAM(kCheckId, BN_CLICKED));

  platform::clickAt(400, 150);
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_TRUE(platform::controlState(kComboId).dropped);
  platform::clickAt(400, 142 + platform::kComboFieldHeight + platform::kComboItemHeight + 3);
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_FALSE(platform::controlState(kComboId).dropped);
  EXPECT_EQ(platform::controlState(kComboId).selection, 1);
  ASSERT_EQ(commands().size(), 2u);
  EXPECT_EQ(commands()[1].wParam, MAKEWPARAM(kComboId, CBN_SELCHANGE));

  // An open list covers the check box under it; a click outside closes it without a selection.
  platform::clickAt(400, 150);
  ASSERT_TRUE(platform::pumpUntilIdle());
  platform::clickAt(800, 470);
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_FALSE(platform::controlState(kComboId).dropped);
  EXPECT_EQ(commands().size(), 2u);
}

// A click where no control lies reaches the window itself, at its client point; one on a control does not.
TEST_F(WindowLayerTest, ClickBesideTheControlsIsTheWindowsOwn) {
  platform::clickAt(10, 154);
  platform::clickAt(600, 460);
  ASSERT_TRUE(platform::pumpUntilIdle());
  std::lock_guard lock(rec_.mutex);
  const LPARAM at = MAKELPARAM(600, 460);
  const std::vector<std::pair<UINT, LPARAM>> expected = {{WM_LBUTTONDOWN, at}, {WM_LBUTTONUP, at}};
  EXPECT_EQ(rec_.clicks, expected);
  EXPECT_EQ(rec_.commands.size(), 1u) << "the check box's click";
}

// An open list shows whole rows of its room below the field and scrolls to every item.
struct ListStep {
  const char* name;
  std::function<void(HWND list)> act;
  bool dropped;
  int topIndex;
  int selection;
  std::size_t notified;  // CBN_SELCHANGE so far
};

void postKey(HWND window, UINT key) { PostMessageW(window, WM_KEYDOWN, key, 1); }
void postWheel(HWND window, int notches) {
  PostMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(notches * WHEEL_DELTA)), 0);
}

TEST_F(WindowLayerTest, LongListsScrollToEveryItem) {
  // Placed like the "Max fit" list: the 17 rows of its 300-pixel height reach past the client's bottom.
  addControl(L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, kLongComboId, {566, 366, 626, 666});
  HWND list = item(kLongComboId);
  for (int i = 1; i <= 20; ++i)
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_wstring(i).c_str()));
  platform::setWorkAreas({{0, 0, 1280, 800}});
  // Scroll bar: arrows 387-404 and 642-659 at x 608-625; the thumb fills 202 of the 238 track rows.
  const ListStep steps[] = {
      {"ClickOpensAtTheTop", [](HWND) { platform::click(kLongComboId); }, true, 0, -1, 0},
      {"WheelDownThreeRows", [](HWND l) { postWheel(l, -1); }, true, 3, -1, 0},
      {"WheelUpStopsAtTheTop", [](HWND l) { postWheel(l, 2); }, true, 0, -1, 0},
      {"DownArrow", [](HWND) { platform::clickAt(616, 650); }, true, 1, -1, 0},
      {"UpArrow", [](HWND) { platform::clickAt(616, 395); }, true, 0, -1, 0},
      {"TrackBelowThumbPagesDown", [](HWND) { platform::clickAt(616, 630); }, true, 3, -1, 0},
      {"TrackAboveThumbPagesUp", [](HWND) { platform::clickAt(616, 420); }, true, 0, -1, 0},
      {"ThumbDraggedToTheBottom",
       [](HWND l) {
         platform::clickAt(616, 500);
         PostMessageW(l, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, 500 + 36 - 366));
       },
       true, 3, -1, 0},
      {"HomeKey", [](HWND l) { postKey(l, VK_HOME); }, true, 0, -1, 0},
      {"PageDownToTheLastShownRow", [](HWND l) { postKey(l, VK_NEXT); }, true, 0, -1, 0},
      {"PageDownToTheEnd", [](HWND l) { postKey(l, VK_NEXT); }, true, 3, -1, 0},
      {"EnterPicksTheLastItem", [](HWND l) { postKey(l, VK_RETURN); }, false, 0, 19, 1},
      {"ReopensAtTheSelection", [](HWND) { platform::click(kLongComboId); }, true, 3, 19, 1},
      {"EscapeCloses", [](HWND l) { postKey(l, VK_UP); postKey(l, VK_ESCAPE); }, false, 0, 19, 1},
      {"ClickPicksAShownItem",
       [](HWND) {
         platform::click(kLongComboId);
         platform::pumpUntilIdle();
         platform::clickAt(590, 387 + 2 * platform::kComboItemHeight + 4);
       },
       false, 0, 5, 2},
  };
  for (const ListStep& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(list);
    ASSERT_TRUE(platform::pumpUntilIdle());
    const auto state = platform::controlState(kLongComboId);
    EXPECT_EQ(state.dropped, step.dropped);
    if (step.dropped) {
      EXPECT_EQ(state.topIndex, step.topIndex);
      EXPECT_EQ(state.visibleRows, 17);
      EXPECT_TRUE(state.listRect == (RECT{566, 386, 626, 660}));
    }
    EXPECT_EQ(state.selection, step.selection);
    EXPECT_EQ(commands().size(), step.notified);
  }
}

struct RowsCase {
  const char* name;
  int height;  // of the control: field and the room of the open list
  int items;
  int rows;
};
void PrintTo(const RowsCase& row, std::ostream* os) { *os << row.name; }

class ListRowsTest : public WindowLayerTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(ListRowsTest, ShowsTheWholeRowsThatFit) {
  const auto& row = GetParam();
  addControl(L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, kLongComboId, {217, 226, 267, 226 + row.height});
  HWND list = item(kLongComboId);
  for (int i = 0; i < row.items; ++i) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"40"));
  SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);
  const auto state = platform::controlState(kLongComboId);
  EXPECT_EQ(state.visibleRows, row.rows);
  EXPECT_EQ(state.listRect.bottom - state.listRect.top, row.rows * platform::kComboItemHeight + 2);
}

INSTANTIATE_TEST_SUITE_P(Lists, ListRowsTest,
                         ::testing::Values(RowsCase{"RadiusList", 200, 20, 11}, RowsCase{"PackageList", 300, 64, 17},
                                           RowsCase{"FewerItemsThanRoom", 80, 2, 2},
                                           RowsCase{"EmptyListShowsOneRow", 100, 0, 1},
                                           RowsCase{"RoomForLessThanARow", 30, 5, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UpwardCase {
  const char* name;
  int windowY;
  RECT list;
};
void PrintTo(const UpwardCase& row, std::ostream* os) { *os << row.name; }

class ListPlacementTest : public WindowLayerTest, public ::testing::WithParamInterface<UpwardCase> {};

TEST_P(ListPlacementTest, OpensUpwardOnlyWhenTheScreenEndsBelow) {
  const auto& row = GetParam();
  platform::setWorkAreas({{0, 0, 1280, 800}});
  SetWindowPos(main_, nullptr, 0, row.windowY, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  addControl(L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, kLongComboId, {566, 366, 626, 666});
  for (int i = 0; i < 20; ++i) SendMessageW(item(kLongComboId), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"24.0"));
  platform::click(kLongComboId);
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_TRUE(platform::controlState(kLongComboId).listRect == row.list);
}

// The client begins 39 rows below the window's top; the 274-row list ends at screen y 699 below a window at 0.
INSTANTIATE_TEST_SUITE_P(Lists, ListPlacementTest,
                         ::testing::Values(UpwardCase{"BelowAndPastTheClient", 0, {566, 386, 626, 660}},
                                           UpwardCase{"StillFitsBelow", 100, {566, 386, 626, 660}},
                                           UpwardCase{"AboveNearTheScreenBottom", 300, {566, 92, 626, 366}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowLayerTest, ListItemsAreCutToWhatA256UnitBufferHolds) {
  HWND list = item(kComboId);
  const std::wstring longItem(300, L'x');
  SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(longItem.c_str()));
  SendMessageW(list, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(longItem.c_str()));
  for (WPARAM at : {WPARAM{0}, WPARAM{7}}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(SendMessageW(list, CB_GETLBTEXTLEN, at, 0), 255);
    std::vector<wchar_t> buffer(257, L'#');
    EXPECT_EQ(SendMessageW(list, CB_GETLBTEXT, at, reinterpret_cast<LPARAM>(buffer.data())), 255);
    EXPECT_EQ(std::wstring(buffer.data()), std::wstring(255, L'x'));
    EXPECT_EQ(buffer[256], L'#');
  }
}

// ---- close ----

struct CloseCase {
  const char* name;
  bool passToDefault;
  bool stillExists;
  std::vector<UINT> lifecycle;
};
void PrintTo(const CloseCase& row, std::ostream* os) { *os << row.name; }

class CloseTest : public WindowLayerTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, CloseReachesTheProcedure) {
  const auto& row = GetParam();
  rec_.passCloseToDefault = row.passToDefault;
  platform::close();
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_EQ(IsWindow(main_) != FALSE, row.stillExists);
  std::lock_guard lock(rec_.mutex);
  EXPECT_EQ(rec_.lifecycle, row.lifecycle);
}

INSTANTIATE_TEST_SUITE_P(Window, CloseTest,
                         ::testing::Values(CloseCase{"ProcedureKeepsTheWindow", false, true, {WM_CLOSE}},
                                           CloseCase{"DefaultProcedureDestroys", true, false, {WM_CLOSE, WM_DESTROY}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the queue ----

TEST_F(WindowLayerTest, PostedMessagesComeBeforePaintAndQuitAfterThem) {
  InvalidateRect(main_, nullptr, FALSE);
  PostMessageW(main_, WM_APP + 1, 0, 0);
  PostMessageW(main_, WM_APP + 2, 0, 0);
  PostQuitMessage(3);
  MSG msg{};
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_APP + 1);
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_APP + 2);
  std::vector<UINT> rest;
  for (int i = 0; i < 2; ++i) {
    const BOOL more = GetMessageW(&msg, nullptr, 0, 0);
    rest.push_back(msg.message);
    if (!more) {
      EXPECT_EQ(msg.wParam, 3u);
    } else {
      EXPECT_EQ(msg.hwnd, main_);
      DispatchMessageW(&msg);
    }
  }
  EXPECT_EQ(std::count(rest.begin(), rest.end(), WM_PAINT), 1);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), WM_QUIT), 1);
}

TEST_F(WindowLayerTest, PostingFailsForUnknownWindowsAndFullQueues) {
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x1234), WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  int posted = 0;
  while (posted < 20000 && PostMessageW(main_, WM_APP + 9, 0, 0)) ++posted;
  EXPECT_EQ(posted, 10000);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_TRUE(platform::pumpUntilIdle());
  EXPECT_TRUE(PostMessageW(main_, WM_APP + 9, 0, 0));
}

// As on Windows, a post without a window is a message to the posting thread itself: a worker that never
// reads its queue keeps at most a full one, and the window's thread gets none.
TEST_F(WindowLayerTest, PostingWithoutAWindowGoesToThePostersOwnQueue) {
  constexpr UINT kThreadMessage = WM_APP + 11;
  int posted = 0;
  DWORD error = 0;
  std::thread([&] {
    while (posted < 20000 && PostMessageW(nullptr, kThreadMessage, 0, 0)) ++posted;
    error = GetLastError();
  }).join();
  EXPECT_EQ(posted, 10000);
  EXPECT_EQ(error, ERROR_NOT_ENOUGH_QUOTA);
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, kThreadMessage, kThreadMessage, PM_REMOVE));

  ASSERT_TRUE(PostMessageW(nullptr, kThreadMessage, 5, 6));
  ASSERT_TRUE(GetMessageW(&msg, nullptr, kThreadMessage, kThreadMessage));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, kThreadMessage);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_EQ(DispatchMessageW(&msg), 0);
  EXPECT_TRUE(platform::pumpUntilIdle());
}

TEST_F(WindowLayerTest, DestroyedWindowsAreGoneWithTheirControls) {
  HWND edit = item(kEditId);
  PostMessageW(main_, WM_APP + 3, 0, 0);
  ASSERT_TRUE(DestroyWindow(main_));
  EXPECT_FALSE(IsWindow(main_));
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_FALSE(SetWindowTextW(edit, L"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(platform::pumpUntilIdle());  // the posted message is dropped with its window
}

// ---- timers ----

// The next message of the calling thread; `message` (kDoneMessage) when none came within 10 s.
MSG nextMessageOrGiveUp(HWND window) {
  std::jthread watchdog([window](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, 10s, [] { return false; });
    if (!stop.stop_requested()) PostMessageW(window, kDoneMessage, 0, 0);
  });
  MSG msg{};
  GetMessageW(&msg, nullptr, 0, 0);
  return msg;
}

TEST_F(WindowLayerTest, TimerComesAfterPostedMessagesAndPaintsOnceHoweverLate) {
  constexpr auto kInterval = 200ms;
  const auto set = std::chrono::steady_clock::now();
  ASSERT_EQ(SetTimer(main_, 7, static_cast<UINT>(kInterval.count()), nullptr), 7u);
  // Three intervals pass while the thread does not look at its queue.
  std::this_thread::sleep_until(set + 3 * kInterval + 50ms);
  PostMessageW(main_, WM_APP + 1, 0, 0);
  InvalidateRect(main_, nullptr, FALSE);
  std::vector<UINT> order;
  auto taken = set;  // no later than the timer was taken
  for (int i = 0; i < 3; ++i) {
    taken = std::chrono::steady_clock::now();
    const MSG msg = nextMessageOrGiveUp(main_);
    order.push_back(msg.message);
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_APP + 1, WM_PAINT, WM_TIMER}));

  // No backlog of the missed intervals: the next one is a whole interval later, and the sleeping thread wakes
  // for it by itself.
  const MSG next = nextMessageOrGiveUp(main_);
  EXPECT_EQ(next.message, WM_TIMER);
  EXPECT_GE(std::chrono::steady_clock::now() - taken, kInterval);
  DispatchMessageW(&next);
  {
    std::lock_guard lock(rec_.mutex);
    EXPECT_EQ(rec_.timers, (std::vector<WPARAM>{7, 7}));
  }
  EXPECT_TRUE(KillTimer(main_, 7));
  EXPECT_FALSE(KillTimer(main_, 7));
}

std::vector<UINT_PTR> g_procedureTimers;
void timerProcedure(HWND, UINT message, UINT_PTR id, DWORD) {
  if (message == WM_TIMER) g_procedureTimers.push_back(id);
}

TEST_F(WindowLayerTest, TimerWithAProcedureGoesToItAndOnlyTheOwnerThreadSetsOrKillsOne) {
  g_procedureTimers.clear();
  UINT_PTR setElsewhere = 1;
  DWORD error = 0;
  std::thread([&] {
    setElsewhere = SetTimer(main_, 3, 10, nullptr);
    error = GetLastError();
  }).join();
  EXPECT_EQ(setElsewhere, 0u);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x1234), 3, 10, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  ASSERT_EQ(SetTimer(main_, 3, 10, &timerProcedure), 3u);
  const MSG msg = nextMessageOrGiveUp(main_);
  ASSERT_EQ(msg.message, WM_TIMER);
  DispatchMessageW(&msg);
  EXPECT_EQ(g_procedureTimers, std::vector<UINT_PTR>{3});
  // A posted WM_TIMER naming a procedure that no SetTimer of the window gave calls nothing.
  ASSERT_TRUE(PostMessageW(main_, WM_TIMER, 4, reinterpret_cast<LPARAM>(&timerProcedure)));
  const MSG posted = nextMessageOrGiveUp(main_);
  ASSERT_EQ(posted.message, WM_TIMER);
  DispatchMessageW(&posted);
  EXPECT_EQ(g_procedureTimers, std::vector<UINT_PTR>{3});
  std::lock_guard lock(rec_.mutex);
  EXPECT_TRUE(rec_.timers.empty()) << "the window procedure saw a procedure's timer";
  bool killedElsewhere = true;
  std::thread([&] { killedElsewhere = KillTimer(main_, 3) != FALSE; }).join();
  EXPECT_FALSE(killedElsewhere);
  EXPECT_TRUE(KillTimer(main_, 3));
}

// ---- painting and threads ----

RECT invalidatedRect(int thread, int index) {
  const LONG x = 5 + (index % 25) * 34;
  const LONG y = 30 + thread * 110 + (index / 25) * 10;
  return {x, y, x + 20, y + 8};
}

TEST_F(WindowLayerTest, InvalidationsFromThreadsCoalesceIntoOnePaint) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 250; ++i) {
        const RECT r = invalidatedRect(t, i);
        InvalidateRect(main_, &r, FALSE);
      }
    });
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(platform::pumpUntilIdle());
  const auto painted = paints();
  ASSERT_EQ(painted.size(), 1u);
  RECT all = invalidatedRect(0, 0);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 250; ++i) {
      const RECT r = invalidatedRect(t, i);
      all = {std::min(all.left, r.left), std::min(all.top, r.top), std::max(all.right, r.right),
             std::max(all.bottom, r.bottom)};
    }
  EXPECT_TRUE(painted[0] == all);
}

TEST_F(WindowLayerTest, InvalidationsWhilePaintingAreNeverLost) {
  std::atomic<long> clock{0};
  struct Mark {
    long at;
    RECT rect;
  };
  std::vector<Mark> painted;  // the UI thread only
  rec_.onPaint = [&](const PAINTSTRUCT& paint) {
    painted.push_back({++clock, paint.rcPaint});
    std::this_thread::sleep_for(200us);
  };
  std::vector<std::vector<Mark>> invalidated(4);
  std::thread coordinator([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 250; ++i) {
          const RECT r = invalidatedRect(t, i);
          invalidated[t].push_back({++clock, r});
          InvalidateRect(main_, &r, FALSE);
          if (i % 50 == 0) std::this_thread::sleep_for(1ms);
        }
      });
    for (auto& thread : threads) thread.join();
    PostMessageW(main_, kDoneMessage, 0, 0);
  });
  // GetMessageW must wake for paints asked for by other threads.
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) && msg.message != kDoneMessage) DispatchMessageW(&msg);
  coordinator.join();
  ASSERT_TRUE(platform::pumpUntilIdle());
  rec_.onPaint = nullptr;

  EXPECT_LT(painted.size(), 1000u);
  for (const auto& marks : invalidated)
    for (const auto& mark : marks) {
      const bool covered = std::any_of(painted.begin(), painted.end(),
                                       [&](const Mark& p) { return p.at > mark.at && contains(p.rect, mark.rect); });
      EXPECT_TRUE(covered) << "rect at " << mark.rect.left << "," << mark.rect.top;
    }
}

TEST_F(WindowLayerTest, ControlCallsFromAnotherThreadNeverWaitForTheUiThread) {
  // The UI thread does not pump while the worker runs.
  auto worker = std::async(std::launch::async, [this] {
    HWND combo = item(kComboId);
    EnableWindow(item(kButtonId), FALSE);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"40"));
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"50"));
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    CheckDlgButton(main_, kCheckId, BST_CHECKED);
    SendMessageW(item(kAutoCheckId), BM_SETCHECK, BST_CHECKED, 0);
    SetWindowTextW(item(kEditId), L"KSEA");
    SetWindowTextW(main_, L"Renamed");
    InvalidateRect(main_, nullptr, TRUE);
    SetWindowPos(main_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    wchar_t buffer[16];
    GetWindowTextW(item(kEditId), buffer, 16);
    return std::wstring(buffer) + L"/" + std::to_wstring(SendMessageW(combo, CB_GETCURSEL, 0, 0)) + L"/" +
           std::to_wstring(IsDlgButtonChecked(main_, kCheckId));
  });
  ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(worker.get(), L"KSEA/1/1");
  EXPECT_FALSE(IsWindowEnabled(item(kButtonId)));
  EXPECT_EQ(platform::controlState(kComboId).text, L"50");
  EXPECT_TRUE(platform::controlState(kAutoCheckId).checked);
  EXPECT_TRUE(platform::windowState().topmost);
  EXPECT_EQ(platform::windowState().text, L"Renamed");
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_TRUE(commands().empty());
}

TEST_F(WindowLayerTest, WorkersChangingControlsWhileTheUiThreadPaintsDoNotDeadlock) {
  constexpr int kWorkers = 4;
  constexpr int kRounds = 300;
  std::atomic<int> finished{0};
  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kWorkers; ++t)
    workers.emplace_back([&, t] {
      HWND combo = item(kComboId);
      HWND second = item(kSecondComboId);
      for (int i = 0; i < kRounds; ++i) {
        EnableWindow(item(kCheckId), (i + t) % 2);
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i % 6), 0);
        CheckDlgButton(main_, kAutoCheckId, i % 2);
        SetWindowTextW(item(kEditId), std::to_wstring(i).c_str());
        SendMessageW(second, CB_RESETCONTENT, 0, 0);
        for (const wchar_t* choice : {L"10", L"20", L"30"})
          SendMessageW(second, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice));
        InvalidateRect(main_, nullptr, TRUE);
        wchar_t buffer[32];
        GetWindowTextW(item(kEditId), buffer, 32);
        // Program code of the UI thread: this one does wait, and is answered while the UI thread pumps.
        if (i % 50 == 0 && SendMessageW(main_, kAskMessage, static_cast<WPARAM>(i), 0) != 2 * i) ++wrongAnswers;
      }
      ++finished;
    });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int round = 0;
  while (finished < kWorkers && std::chrono::steady_clock::now() < deadline) {
    if (++round % 20 == 0) {
      platform::click(kAutoCheckId);
      platform::select(kSecondComboId, 1);
    }
    MSG msg{};
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    } else {
      std::this_thread::yield();
    }
  }
  const bool allFinished = finished == kWorkers;
  if (!allFinished) DestroyWindow(main_);  // releases any worker still waiting on the window
  for (auto& worker : workers) worker.join();
  EXPECT_TRUE(allFinished);
  EXPECT_EQ(wrongAnswers, 0);
  EXPECT_TRUE(platform::pumpUntilIdle());
  EXPECT_FALSE(paints().empty());
}

TEST_F(WindowLayerTest, ShowingAHiddenWindowRepaintsItWhole) {
  ShowWindow(main_, SW_HIDE);
  InvalidateRect(main_, nullptr, FALSE);
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_TRUE(paints().empty());  // hidden windows are not painted
  ShowWindow(main_, SW_SHOW);
  ASSERT_TRUE(platform::pumpUntilIdle());
  ASSERT_EQ(paints().size(), 1u);
  EXPECT_TRUE(paints()[0] == (RECT{0, 0, 880, 477}));
}

TEST_F(WindowLayerTest, APaintRecordsWhatTheProcedureDrewAndDrawsTheControlsOverIt) {
  rec_.onPaint = [](const PAINTSTRUCT& paint) { TextOutW(paint.hdc, 3, 7, L"Version 1.2.3", 13); };
  InvalidateRect(main_, nullptr, FALSE);
  ASSERT_TRUE(platform::pumpUntilIdle());
  rec_.onPaint = nullptr;
  const auto items = platform::displayList();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, platform::DisplayItem::Kind::Text);
  EXPECT_EQ(items[0].text, L"Version 1.2.3");
  EXPECT_EQ(items[0].x, 3);
  EXPECT_EQ(items[0].y, 7);

  // The procedure paints nothing there, so the image is white wherever no control lies.
  const std::uint32_t white = 0xFFFFFF;
  EXPECT_EQ(platform::pixel(800, 470), white);
  EXPECT_NE(platform::pixel(220, 178), white);  // inside the push button
  ShowWindow(item(kButtonId), SW_HIDE);
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_EQ(platform::pixel(220, 178), white);
  const auto png = std::filesystem::path(::testing::TempDir()) / "window_layer_snapshot.png";
  EXPECT_TRUE(platform::snapshotPng(png));
  EXPECT_GT(std::filesystem::file_size(png), 0u);
  std::filesystem::remove(png);
}

// ---- placement ----

TEST_F(WindowLayerTest, PlacementReportsTheNormalPositionWhileMinimised) {
  SetWindowPos(main_, nullptr, 300, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT rect{};
  GetWindowRect(main_, &rect);
  EXPECT_TRUE(rect == (RECT{300, 40, 1180, 556}));
  // The caption takes its rows from the top: the client is the 880 x 477 the program paints.
  GetClientRect(main_, &rect);
  EXPECT_TRUE(rect == (RECT{0, 0, 880, 477}));
  GetWindowRect(item(kButtonId), &rect);
  EXPECT_TRUE(rect == (RECT{517, 254, 597, 274}));

  ShowWindow(main_, SW_MINIMIZE);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  ASSERT_TRUE(GetWindowPlacement(main_, &placement));
  EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
  EXPECT_TRUE(placement.rcNormalPosition == (RECT{300, 40, 1180, 556}));
  GetWindowRect(main_, &rect);
  EXPECT_EQ(rect.left, -32000);
  ShowWindow(main_, SW_RESTORE);
  ASSERT_TRUE(GetWindowPlacement(main_, &placement));
  EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
}

TEST_F(WindowLayerTest, MessageBoxesAreRecordedAndAnsweredWithTheDefaultButton) {
  platform::clearMessageBoxes();
  std::vector<std::wstring> hooked;
  platform::setMessageBoxHook([&](const platform::MessageBoxRecord& box) { hooked.push_back(box.text); });
  EXPECT_EQ(MessageBoxW(nullptr, L"Could not open File Explorer at tblo.zip.", L"TRVN", MB_ICONEXCLAMATION), IDOK);
  EXPECT_EQ(MessageBoxW(main_, L"Install?", L"TRVN", MB_YESNO | MB_ICONQUESTION), IDYES);
  platform::setMessageBoxHook(nullptr);
  const auto boxes = platform::messageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, L"TRVN");
  EXPECT_EQ(boxes[0].type, MB_ICONEXCLAMATION);
  EXPECT_EQ(boxes[1].owner, main_);
  EXPECT_EQ(hooked.size(), 2u);
  platform::clearMessageBoxes();
}

}  // namespace
