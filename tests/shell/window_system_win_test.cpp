// What only the real window manager shows: the window's font and colours, message boxes, the shell's COM apartment.
#include <atomic>
#include <chrono>
#include <cwchar>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/textfile.h"
#include "platform/gdi_api.h"
#include "platform/shell_api.h"
#include "shell/app_main.h"
#include "shell/main_window.h"
#include "support/test_support.h"
#include "window_proc_fixture.h"

namespace qor {
namespace {

using WindowSystemTest = test::WindowProcTest;

LOGFONTW lf_systemMessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0));
  return metrics.lfMessageFont;
}

LOGFONTW lf_fontOf(HGDIOBJ font) {
  LOGFONTW description{};
  EXPECT_EQ(GetObjectW(font, sizeof(description), &description), static_cast<int>(sizeof(description)));
  return description;
}

TEST_F(WindowSystemTest, EveryControlDrawsInTheMessageFontWhichGoesWithTheWindow) {
  const LOGFONTW message = lf_systemMessageFont();
  const HWND window = openWindow();
  HGDIOBJ font = nullptr;
  for (const ParamControl* record : test::kWindowControls) {
    SCOPED_TRACE(record->controlId());
    const auto used = reinterpret_cast<HGDIOBJ>(SendMessageW(record->hwnd(), WM_GETFONT, 0, 0));
    ASSERT_NE(used, nullptr) << "the control draws in the system font";
    const LOGFONTW description = lf_fontOf(used);
    EXPECT_STREQ(description.lfFaceName, message.lfFaceName);
    EXPECT_EQ(description.lfHeight, message.lfHeight);
    EXPECT_EQ(description.lfWeight, message.lfWeight);
    font = used;
  }
  DestroyWindow(window);
  platform::pumpUntilIdle();
  platform::takeQuit();
  EXPECT_EQ(GetObjectType(font), 0U) << "the font outlived the window";
}

// The status line is cut where the painted text would leave the window, measured in the paint's own font.
TEST_F(WindowSystemTest, PaintedTextsAreMeasuredAndDrawnInTheMessageFont) {
  const LOGFONTW message = lf_systemMessageFont();
  const HFONT messageFont = CreateFontIndirectW(&message);
  ASSERT_NE(messageFont, nullptr);
  const HDC measure = CreateCompatibleDC(nullptr);
  const auto width = [measure](HGDIOBJ font, const std::wstring& text) {
    SelectObject(measure, font);
    SIZE size{};
    GetTextExtentPoint32W(measure, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
  };
  // As many letters as fit the line in the message font, with room to spare.
  std::wstring text = L"W";
  while (width(messageFont, text + L"W") < g_statusTextRight - g_statusTextLeft - 20) text += L"W";
  const LONG inSystemFont = width(GetStockObject(SYSTEM_FONT), text);
  DeleteDC(measure);
  DeleteObject(messageFont);
  if (inSystemFont <= g_statusTextRight - g_statusTextLeft)
    GTEST_SKIP() << "the system font is not wider than the message font here";

  const HWND window = openWindow();
  {
    std::lock_guard lock(g_mainWindow.statusMutex);
    g_mainWindow.statusText = wide_to_utf8(text);
  }
  const HDC dc = GetDC(window);
  lf_paintWindow(dc);
  ReleaseDC(window, dc);
  EXPECT_EQ(gf_statusLineCutText(), "") << "cut as if drawn in the system font";
}

// An enabled field asks for its colours with WM_CTLCOLOREDIT, a disabled one with WM_CTLCOLORSTATIC; the brush
// fills the field from border to border, beyond any text.
TEST_F(WindowSystemTest, EditFieldsAreLightBlueFromBorderToBorder) {
  openWindow();
  EnableWindow(BLOCK_CALLSIGN.hwnd(), TRUE);
  ASSERT_FALSE(IsWindowEnabled(DESTINATION.hwnd()));
  ASSERT_TRUE(platform::pumpUntilIdle());
  for (const ParamControl* field : {static_cast<const ParamControl*>(&BLOCK_CALLSIGN),
                                    static_cast<const ParamControl*>(&DESTINATION)}) {
    SCOPED_TRACE(field->controlId());
    const RECT rect = platform::controlState(field->controlId()).rect;
    const int middle = static_cast<int>((rect.top + rect.bottom) / 2);
    for (const int x : {static_cast<int>(rect.left) + 3, static_cast<int>(rect.right) - 4})
      EXPECT_EQ(platform::pixel(x, middle), 0x99CCFFu) << "at x " << x;
  }
}

// ---- message boxes of workers ----

struct ShownBox {
  bool found = false;
  HWND owner = nullptr;
  std::wstring text;
};

BOOL CALLBACK lf_findBox(HWND window, LPARAM found) {
  wchar_t className[16]{};
  GetClassNameW(window, className, 16);
  if (std::wcscmp(className, L"#32770") != 0) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// Runs `work` on a thread of its own; when it shows a message box, reads the box, runs `whileShown` and presses
// the box's OK. This thread pumps meanwhile, as the window's thread does.
template <typename Work, typename WhileShown = void (*)()>
ShownBox lf_answerBoxOf(Work work, WhileShown whileShown = [] {}) {
  std::atomic<DWORD> thread{0};
  auto done = std::async(std::launch::async, [&thread, work] {
    thread.store(GetCurrentThreadId());
    work();
  });
  ShownBox shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    test::pumpWindowMessages();
    HWND box = nullptr;
    if (shown.found || thread.load() == 0) continue;
    EnumThreadWindows(thread.load(), &lf_findBox, reinterpret_cast<LPARAM>(&box));
    if (box == nullptr || !IsWindowVisible(box)) continue;
    shown.found = true;
    shown.owner = GetWindow(box, GW_OWNER);
    wchar_t text[256]{};
    GetDlgItemTextW(box, 0xFFFF, text, 256);  // the box's message text
    shown.text = text;
    whileShown();
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the worker's message box was not answered within 10 s";
  return shown;
}

// The flags of a box without owner (on top, in front) are checked where the window layer records each box.
TEST_F(WindowSystemTest, AWorkersWarningOpensOverTheMainWindow) {
  struct Row {
    const char* name;
    bool window;
  };
  for (const Row& row : {Row{"no main window", false}, Row{"main window", true}}) {
    SCOPED_TRACE(row.name);
    const HWND window = row.window ? openWindow() : nullptr;
    const ShownBox box = lf_answerBoxOf([] { EXPECT_FALSE(gf_openManual()); });
    ASSERT_TRUE(box.found) << "no message box came up";
    EXPECT_EQ(box.text, L"Could not open local folder with Manual");
    EXPECT_EQ(box.owner, window);
  }
}

// A box without owner, from a worker whose window is gone, opens above the window of the test then running; that
// window is still the one driven.
TEST_F(WindowSystemTest, TheDriverActsOnTheWindowBeneathABoxWithoutOwner) {
  const HWND window = openWindow();
  EnableWindow(BLOCK_CALLSIGN.hwnd(), TRUE);
  const auto stray = [] { platform::messageBoxOwnedBy(nullptr, L"stray", L"TRVN", MB_ICONWARNING); };
  const ShownBox box = lf_answerBoxOf(stray, [window] {
    EXPECT_EQ(platform::driverWindow(), window);
    EXPECT_TRUE(platform::controlState(BLOCK_CALLSIGN.controlId()).enabled);
    EXPECT_TRUE(platform::type(BLOCK_CALLSIGN.controlId(), L"DLH4"));
    ASSERT_TRUE(platform::pumpUntilIdle());
    EXPECT_EQ(platform::controlState(BLOCK_CALLSIGN.controlId()).text, L"DLH4");
  });
  ASSERT_TRUE(box.found) << "no message box came up";
  EXPECT_EQ(box.owner, nullptr);
}

// COM gives a thread in an apartment a hidden top-level window of its own (under wine one may come on the window's
// thread after the window opened, where the program joins no apartment); above the test's window, it is not driven.
TEST_F(WindowSystemTest, TheDriverActsOnTheWindowBeneathTheThreadsApartmentWindow) {
  const HWND window = openWindow();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OleMainThreadWndClass";
  RegisterClassExW(&wc);  // once per run; the system's own, of another module, does not count
  const HWND apartment = CreateWindowExW(0, L"OleMainThreadWndClass", L"OleMainThreadWndName", 0, 0, 0, 0, 0, nullptr,
                                         nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(apartment, nullptr);
  EXPECT_EQ(platform::driverWindow(), window);
  EXPECT_TRUE(platform::controlState(BLOCK_CALLSIGN.controlId()).exists);
  DestroyWindow(apartment);
}

// ---- the shell's apartment ----

struct ShellCall {
  HRESULT apartmentResult = E_FAIL;
  APTTYPE apartment = APTTYPE_CURRENT;
  std::wstring verb;
  std::wstring file;
  INT show = -1;
};
ShellCall g_shellCall;

HINSTANCE WINAPI lf_recordShellExecute(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR, LPCWSTR, INT show) {
  APTTYPEQUALIFIER qualifier{};
  g_shellCall.apartmentResult = CoGetApartmentType(&g_shellCall.apartment, &qualifier);
  g_shellCall.verb = verb != nullptr ? verb : L"";
  g_shellCall.file = file != nullptr ? file : L"";
  g_shellCall.show = show;
  return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(42));
}

class ShellApartmentTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    g_shellCall = {};
    platform::setShellExecuteForTests(&lf_recordShellExecute);
  }
  void TearDown() override {
    platform::setShellExecuteForTests(nullptr);
    TempDirTest::TearDown();
  }
};

// The shell's extensions run through COM: each open runs in a single-threaded apartment of the calling thread,
// which leaves the thread as it found it. A thread already in the multithreaded one keeps it.
TEST_F(ShellApartmentTest, TheOpenRunsInASingleThreadedApartmentAndLeavesTheThreadAsItWas) {
  test::writeFile(dir() / "docs" / "Manual.pdf", "x");
  struct Row {
    const char* name;
    bool threadInMta;
    HRESULT afterwards;
  };
  const Row rows[] = {
      {"thread without COM", false, CO_E_NOTINITIALIZED},
      {"thread in the multithreaded apartment", true, S_OK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_shellCall = {};
    bool opened = false;
    HRESULT afterwards = E_FAIL;
    APTTYPE after = APTTYPE_CURRENT;
    std::thread caller([&] {
      if (row.threadInMta) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      opened = gf_shellOpen(dir() / "docs" / "Manual.pdf");
      APTTYPEQUALIFIER qualifier{};
      afterwards = CoGetApartmentType(&after, &qualifier);
      if (row.threadInMta) CoUninitialize();
    });
    caller.join();
    EXPECT_TRUE(opened);
    ASSERT_EQ(g_shellCall.apartmentResult, S_OK) << "no COM apartment during ShellExecuteW";
    if (row.threadInMta)
      EXPECT_EQ(g_shellCall.apartment, APTTYPE_MTA);
    else
      EXPECT_TRUE(g_shellCall.apartment == APTTYPE_STA || g_shellCall.apartment == APTTYPE_MAINSTA)
          << g_shellCall.apartment;
    EXPECT_EQ(g_shellCall.verb, L"open");
    EXPECT_EQ(g_shellCall.file, (dir() / "docs").wstring());
    EXPECT_EQ(g_shellCall.show, SW_SHOWNORMAL);
    EXPECT_EQ(afterwards, row.afterwards);
  }
}

}  // namespace
}  // namespace qor
