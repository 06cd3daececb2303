// The window layer with its live view on a private virtual display: clicks, keys and the close button
// reach the controls and the window procedure as the driver's input does.
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_driver.h"
#include "platform/user_api.h"
#include "x11_support.h"

namespace {

constexpr int kCheckId = 201;
constexpr int kEditId = 202;
constexpr int kComboId = 203;
constexpr auto kWait = std::chrono::seconds(5);

std::vector<WPARAM> g_commands;
std::vector<UINT> g_closes;
std::vector<UINT> g_editKeys;
WNDPROC g_editProc = nullptr;

LRESULT CALLBACK x11WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      g_commands.push_back(wParam);
      return 0;
    case WM_CLOSE:
      g_closes.push_back(message);
      return 0;  // the program keeps its window
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK x11EditSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN) g_editKeys.push_back(static_cast<UINT>(wParam));
  return CallWindowProcW(g_editProc, window, message, wParam, lParam);
}

class WindowLayerX11Test : public qor::test::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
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
    g_editProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&x11EditSubclass)));
    ShowWindow(main_, SW_SHOW);
    UpdateWindow(main_);
    view_ = platform::liveViewId();
    ASSERT_NE(view_, 0u);
  }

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

  // The view's events arrive asynchronously: pump until the condition holds or time runs out.
  static bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      platform::pumpUntilIdle(std::chrono::milliseconds(200));
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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
  ASSERT_TRUE(pumpUntil([] { return g_editKeys.size() >= 2; }));
  EXPECT_EQ(platform::controlState(kEditId).text, L"k");
  EXPECT_EQ(g_editKeys, (std::vector<UINT>{VK_BACK, VK_RETURN}));
}

TEST_F(WindowLayerX11Test, TheCloseButtonSendsWmClose) {
  sendClose(view_);
  ASSERT_TRUE(pumpUntil([] { return !g_closes.empty(); }));
  EXPECT_TRUE(IsWindow(main_));
}

}  // namespace
