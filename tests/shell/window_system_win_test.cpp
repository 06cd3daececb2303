// What only the real window manager shows: the window's font.
#include <string>

#include <gtest/gtest.h>

#include "foundation/textfile.h"
#include "platform/gdi_api.h"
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

}  // namespace
}  // namespace qor
