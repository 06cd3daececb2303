// The window layer with its live view on a private virtual display: clicks, keys and the close button
// reach the controls and the window procedure as the driver's input does.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi_api.h"
#include "platform/test_driver.h"
#include "platform/user_api.h"
#include "x11_support.h"

namespace {

// Each id is handed to `CreateWindowExW` as the child's menu handle. It then identifies the
// control to `GetDlgItem`, `platform::controlState` and the WM_COMMAND word, so the ids must stay
// distinct.
constexpr int kCheckId = 201;
constexpr int kEditId = 202;
constexpr int kComboId = 203;
constexpr int kLongListId = 204;
constexpr auto kWait = std::chrono::seconds(5);

// Window procedures are plain functions with no access to the fixture, so they record into
// globals. These outlive a test, which is why `SetUp` empties them.
std::vector<WPARAM> g_commands;
std::vector<UINT> g_closes;
std::vector<UINT> g_editKeys;
WNDPROC g_editProc = nullptr;

LRESULT CALLBACK x11WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      g_commands.push_back(wParam);
      return 0;
    // Handled without `DefWindowProcW`, whose default answer to WM_CLOSE is to destroy the window.
    case WM_CLOSE:
      g_closes.push_back(message);
      return 0;  // the program keeps its window
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Notes the key, then forwards each message to the procedure saved in `g_editProc`, so the field
// still edits normally while being observed.
LRESULT CALLBACK x11EditSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN) g_editKeys.push_back(static_cast<UINT>(wParam));
  return CallWindowProcW(g_editProc, window, message, wParam, lParam);
}

class WindowLayerX11Test : public qor::test::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    // A skip or fatal failure in the base `SetUp` returns only from that function, so it has to be
    // checked again here before a window is created.
    if (IsSkipped() || HasFatalFailure()) return;
    // The class stays registered for the life of the process, and registering the same name twice
    // fails. The static runs the lambda once and keeps its result for later tests.
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &x11WindowProc;
      wc.lpszClassName = L"WindowLayerX11Test";
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    g_commands.clear();
    g_closes.clear();
    g_editKeys.clear();
    main_ = CreateWindowExW(0, L"WindowLayerX11Test", L"Tarvelon", WS_CAPTION | WS_SYSMENU, 0, 0, 880, 516,
                            nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    child(L"button", BS_CHECKBOX, kCheckId, 5, 151, 12, 12);
    HWND edit = child(L"Edit", WS_BORDER, kEditId, 107, 259, 100, 16);
    child(L"ComboBox", CBS_DROPDOWNLIST, kComboId, 323, 142, 175, 100);
    for (const wchar_t* text : {L"MSFS 2020", L"MSFS 2024"})
      SendMessageW(GetDlgItem(main_, kComboId), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    // `SetWindowLongPtrW` returns the procedure it replaces, which the subclass needs for
    // forwarding.
    g_editProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&x11EditSubclass)));
    ShowWindow(main_, SW_SHOW);
    UpdateWindow(main_);
    view_ = platform::liveViewId();
    ASSERT_NE(view_, 0u);
  }

  // Also runs when `SetUp` stopped early, hence the null check. The window goes first and its
  // remaining events are pumped before the base class takes its part down.
  void TearDown() override {
    if (main_ != nullptr && IsWindow(main_)) DestroyWindow(main_);
    platform::pumpUntilIdle();
    XvfbTest::TearDown();
  }

  HWND child(const wchar_t* cls, DWORD style, int id, int x, int y, int width, int height) {
    return CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, y, width, height, main_,
                           reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
  }

  void clickAt(int x, int y) { sendClick(view_, x, y); }
  void key(KeySym keysym) { sendKey(view_, keysym); }

  // A list placed like the "Max fit" list, with 20 items: its 17 rows reach below the client.
  HWND longList() {
    // With 20 items and 17 visible rows, the largest top index is 3.
    HWND list = child(L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, kLongListId, 566, 366, 60, 300);
    for (int i = 0; i < 20; ++i)
      SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_wstring(i).c_str()));
    return list;
  }

  // The view's events arrive asynchronously: pump until the condition holds or time runs out.
  static bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      platform::pumpUntilIdle(std::chrono::milliseconds(200));
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check, so a condition that came true during the final sleep still counts.
    return done();
  }

  unsigned long view_ = 0;
  HWND main_ = nullptr;
};

TEST_F(WindowLayerX11Test, ClicksOnTheViewReachTheControls) {
  clickAt(11, 157);
  ASSERT_TRUE(pumpUntil([] { return !g_commands.empty(); }));
  EXPECT_EQ(g_commands[0], MAKEWPARAM(kCheckId, BN_CLICKED));

  clickAt(400, 150);
  ASSERT_TRUE(pumpUntil([] { return platform::controlState(kComboId).dropped; }));
  // Measured from the top of the field at 142: past the field, past the first row, then 4 pixels
  // into the second row, which is index 1.
  clickAt(400, 142 + platform::kComboFieldHeight + platform::kComboItemHeight + 4);
  ASSERT_TRUE(pumpUntil([] { return g_commands.size() == 2; }));
  EXPECT_EQ(g_commands[1], MAKEWPARAM(kComboId, CBN_SELCHANGE));
  EXPECT_EQ(platform::controlState(kComboId).text, L"MSFS 2024");
}

TEST_F(WindowLayerX11Test, KeysGoToTheFocusedFieldAndEnterToItsSubclass) {
  clickAt(150, 265);
  ASSERT_TRUE(pumpUntil([] { return platform::controlState(kEditId).focused; }));
  key(XK_k);
  key(XK_j);
  key(XK_BackSpace);
  key(XK_Return);
  // Return is sent last, so once both keys are recorded the letters before them have been handled
  // too.
  ASSERT_TRUE(pumpUntil([] { return g_editKeys.size() >= 2; }));
  EXPECT_EQ(platform::controlState(kEditId).text, L"k");
  // The letters change the text but are not expected as WM_KEYDOWN; only the two control keys are.
  EXPECT_EQ(g_editKeys, (std::vector<UINT>{VK_BACK, VK_RETURN}));
}

TEST_F(WindowLayerX11Test, TheCloseButtonSendsWmClose) {
  sendClose(view_);
  ASSERT_TRUE(pumpUntil([] { return !g_closes.empty(); }));
  EXPECT_TRUE(IsWindow(main_));
}

bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(WindowLayerX11Test, TheViewIsTheClientArea) {
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(x_, view_, &attributes));
  EXPECT_EQ(attributes.width, 880);
  // The window is 516 high, and 39 of that is caption and frame, which the view leaves out: 516 -
  // 39 = 477.
  EXPECT_EQ(attributes.height, 477);
  RECT client{};
  GetClientRect(main_, &client);
  EXPECT_TRUE(client == (RECT{0, 0, 880, 477}));
  // Nothing black below the painted client: the last row shows the surface.
  EXPECT_TRUE(pumpUntil([&] { return pixelOf(view_, 100, 476) == 0xFFFFFFu; }));
}

// One action on the open list and the state expected afterwards. `topIndex` is compared only while
// the list should still be open, and a selection of -1 means nothing has been picked.
struct PopupStep {
  const char* name;
  std::function<void(Window popup)> act;
  bool dropped;
  int topIndex;
  int selection;
};

TEST_F(WindowLayerX11Test, LongListsOpenAsAPopupAndScrollToEveryItem) {
  longList();
  clickAt(590, 376);
  ASSERT_TRUE(pumpUntil([] { return platform::controlState(kLongListId).dropped; }));
  Window popup = 0;
  ASSERT_TRUE(pumpUntil([&] { return (popup = findPopup()) != 0; }));
  const XRectangle main = screenRect(view_);
  const XRectangle shown = screenRect(popup);
  // The field starts at 366 and is 20 high, so the list begins at 386. Its height is 17 rows of 16
  // plus a pixel of border at each end: 274.
  EXPECT_EQ(shown.y, main.y + 386);
  EXPECT_EQ(shown.height, 274);
  EXPECT_GT(shown.y + shown.height, main.y + main.height);
  EXPECT_EQ(platform::controlState(kLongListId).visibleRows, 17);

  // In the pop-up: down arrow at rows 256-273 and x 42-58; at top 1 the thumb covers rows 30-231.
  const PopupStep steps[] = {
      {"WheelTowardsTheUser", [this](Window p) { sendWheel(p, 10, 50, true); }, true, 3, -1},
      {"WheelAway", [this](Window p) { sendWheel(p, 10, 50, false); }, true, 0, -1},
      {"DownArrow", [this](Window p) { sendClick(p, 50, 265); }, true, 1, -1},
      {"ThumbDragged",
       [this](Window p) {
         // Row 100 lies on the thumb, which ends at row 231, 24 rows short of the down arrow at
         // 256. Dragging 60 rows goes beyond that, so the list stops at its last top index, 3.
         sendClick(p, 50, 100);
         sendDrag(p, 50, 160);
       },
       true, 3, -1},
      {"HomeKey", [this](Window) { key(XK_Home); }, true, 0, -1},
      {"PageDownTwice", [this](Window) { key(XK_Next); key(XK_Next); }, true, 3, -1},
      {"ReturnPicksTheLastItem", [this](Window) { key(XK_Return); }, false, 0, 19},
  };
  // The steps build on each other and their order matters: the thumb position assumes the top
  // index 1 left by the arrow click, and Return picks the item reached by the two page-downs.
  for (const PopupStep& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(popup);
    EXPECT_TRUE(pumpUntil([&] {
      const auto state = platform::controlState(kLongListId);
      return state.dropped == step.dropped && state.selection == step.selection &&
             (!step.dropped || state.topIndex == step.topIndex);
    }));
  }
  // Scrolling and moving by key send no notification; only the final pick does.
  EXPECT_EQ(g_commands, (std::vector<WPARAM>{MAKEWPARAM(kLongListId, CBN_SELCHANGE)}));
  EXPECT_TRUE(pumpUntil([&] { return findPopup() == 0; }));
}

TEST_F(WindowLayerX11Test, ListsOpenUpwardNearTheScreenBottom) {
  longList();
  SetWindowPos(main_, nullptr, 0, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // The move must have reached the view before the click, because the list's direction depends on
  // where the window is on the screen.
  ASSERT_TRUE(pumpUntil([&] { return screenRect(view_).y == 300; }));
  clickAt(590, 376);
  Window popup = 0;
  ASSERT_TRUE(pumpUntil([&] { return (popup = findPopup()) != 0; }));
  // In client coordinates the list now ends where the field starts: 366 - 274 = 92.
  EXPECT_TRUE(platform::controlState(kLongListId).listRect == (RECT{566, 92, 626, 366}));
  EXPECT_EQ(screenRect(popup).y, 300 + 92);
  // A click above the window, on the list, picks its item.
  sendClick(popup, 10, 1 + 5 * platform::kComboItemHeight + 3);
  ASSERT_TRUE(pumpUntil([] { return !g_commands.empty(); }));
  EXPECT_EQ(platform::controlState(kLongListId).selection, 5);
}

TEST_F(WindowLayerX11Test, TheWindowManagersMovesAndMinimisingAreTracked) {
  const auto placement = [&] {
    WINDOWPLACEMENT p{};
    p.length = sizeof(p);
    GetWindowPlacement(main_, &p);
    return p;
  };
  const auto windowRect = [&] {
    RECT r{};
    GetWindowRect(main_, &r);
    return r;
  };
  // The view's corner counts as the window's corner and the outer size is kept: 300 + 880 = 1180
  // and 40 + 516 = 556.
  XMoveWindow(x_, view_, 300, 40);
  // Xlib buffers requests, and pumping the window layer does not promise to send those queued on
  // the test's own connection.
  XFlush(x_);
  EXPECT_TRUE(pumpUntil([&] { return windowRect() == (RECT{300, 40, 1180, 556}); }));

  clickAt(400, 150);
  ASSERT_TRUE(pumpUntil([] { return platform::controlState(kComboId).dropped; }));
  XUnmapWindow(x_, view_);
  XFlush(x_);
  EXPECT_TRUE(pumpUntil([&] { return placement().showCmd == static_cast<UINT>(SW_SHOWMINIMIZED); }));
  EXPECT_TRUE(placement().rcNormalPosition == (RECT{300, 40, 1180, 556}));
  // Windows reports a minimised window at -32000, while the normal position keeps the rectangle to
  // restore.
  EXPECT_EQ(windowRect().left, -32000);
  EXPECT_FALSE(platform::controlState(kComboId).dropped) << "minimising closes the open list";

  XMapWindow(x_, view_);
  XFlush(x_);
  EXPECT_TRUE(pumpUntil([&] { return placement().showCmd == static_cast<UINT>(SW_SHOWNORMAL); }));
  EXPECT_TRUE(windowRect() == (RECT{300, 40, 1180, 556}));
}

TEST_F(WindowLayerX11Test, TopmostReachesTheWindowManager) {
  // X delivers events only to clients that have already asked for them, so this has to precede the
  // change.
  watchRootRequests();
  // The setting may be applied from a worker; the window's thread does the X side.
  std::thread([&] { SetWindowPos(main_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); }).join();
  std::optional<XClientMessageEvent> request;
  EXPECT_TRUE(pumpUntil([&] { return (request = takeStateRequest()).has_value(); }));
  // In a _NET_WM_STATE message the first data item is the action, and 1 means add.
  EXPECT_TRUE(request.has_value() && request->window == view_ && request->data.l[0] == 1);
  EXPECT_TRUE(hasState(view_, "_NET_WM_STATE_ABOVE"));

  SetWindowPos(main_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_TRUE(pumpUntil([&] { return !hasState(view_, "_NET_WM_STATE_ABOVE"); }));
}

TEST_F(WindowLayerX11Test, EditFieldsTakeCaretKeysPastesAndTypedUnicode) {
  const KeyCode eacute = mapSpareKey(XK_eacute);
  ASSERT_NE(eacute, 0);
  const auto text = [] { return platform::controlState(kEditId).text; };
  clickAt(150, 265);
  ASSERT_TRUE(pumpUntil([] { return platform::controlState(kEditId).focused; }));
  // Types "egll", steps back twice to stand after the g, deletes the first l and goes to the
  // start. The accented letter, End and BackSpace then give "éegl" and finally "éeg".
  for (KeySym keysym : {XK_e, XK_g, XK_l, XK_l, XK_Left, XK_Left, XK_Delete, XK_Home}) key(keysym);
  sendKeycode(view_, eacute);
  key(XK_End);
  key(XK_BackSpace);
  EXPECT_TRUE(pumpUntil([&] { return text() == L"\u00E9eg"; })) << platform::controlState(kEditId).text.size();

  // Ctrl+V takes the clipboard's first line.
  ownClipboard("KJFK\r\nsecond line");
  sendKey(view_, XK_v, ControlMask);
  EXPECT_TRUE(pumpUntil([&] {
    // An X clipboard's content stays with its owner, here the test itself, so the request must be
    // answered between pumps or the paste would never complete.
    serveClipboard();
    return text() == L"\u00E9egKJFK";
  }));

  // The 100-pixel field refuses what it cannot show.
  for (int i = 0; i < 12; ++i) key(XK_w);
  EXPECT_TRUE(pumpUntil([&] { return text().size() > 7; }));
  // A refused letter leaves no change to wait for, so the remaining keys get a fixed time to
  // arrive before the text is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  platform::pumpUntilIdle();
  HDC dc = CreateCompatibleDC(nullptr);
  SIZE size{};
  const std::wstring shown = text();
  GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
  DeleteDC(dc);
  EXPECT_LE(size.cx, 100 - 6);
  // Seven characters were there before the twelve letters, so a shorter total than 19 proves that
  // at least one was refused.
  EXPECT_LT(shown.size(), 7u + 12u);
}

}  // namespace
