// The status and error line: error texts hide status texts, status texts age out, log lines.
#include <gtest/gtest.h>

#include "foundation/log.h"
#include "shell/main_window.h"
#include "shell/status_line.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace {

class StatusLineTest : public qor::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    reset();
    qor::gf_openLog();
  }
  void TearDown() override {
    reset();
    TempDirTest::TearDown();
  }
  static void reset() {
    std::lock_guard lock(qor::g_mainWindow.statusMutex);
    qor::g_mainWindow.statusText.clear();
    qor::g_mainWindow.errorText.clear();
    qor::g_mainWindow.statusAgeMark = 0;
    qor::g_mainWindow.statusClock = 0;
  }
  static std::string status() {
    std::lock_guard lock(qor::g_mainWindow.statusMutex);
    return qor::g_mainWindow.statusText;
  }
  static std::string logBody() {
    const std::string text = qor::test::logText();
    return text.substr(text.find('\n') + 1);  // without the header line
  }
};

TEST_F(StatusLineTest, StatusIsStoredAndLoggedOnRequest) {
  qor::gf_setStatus("one", true);
  qor::gf_setStatus("two", false);
  qor::gf_setStatus("", true);
  EXPECT_EQ(status(), "");
  EXPECT_EQ(logBody(), "one\n");
}

TEST_F(StatusLineTest, ErrorHidesLaterStatusTexts) {
  qor::gf_setStatus("shown", false);
  qor::gf_setError("broken");
  qor::gf_setStatus("x", true);
  qor::gf_clearStatus();
  EXPECT_EQ(status(), "");
  EXPECT_EQ(qor::g_mainWindow.errorText, "broken");
  EXPECT_EQ(logBody(), "Error broken\n");
  qor::gf_setError("second");
  EXPECT_EQ(qor::g_mainWindow.errorText, "second");
}

TEST_F(StatusLineTest, StatusAgesAfter25SimulatorSeconds) {
  qor::gf_setStatus("early", false);  // clock 0: mark 1, cleared at clock 26
  for (int second = 1; second <= 25; ++second) qor::gf_ageStatusLine();
  EXPECT_EQ(status(), "early");
  qor::gf_ageStatusLine();
  EXPECT_EQ(status(), "");

  qor::gf_setStatus("later", false);  // mark 26, cleared at 51
  for (int second = 27; second <= 50; ++second) qor::gf_ageStatusLine();
  EXPECT_EQ(status(), "later");
  qor::gf_ageStatusLine();
  EXPECT_EQ(status(), "");
}

// Texts set before the window exists are kept for its first paint; only the repaint request has nowhere
// to go, and it must not land in the calling thread's own queue as a message without a window.
TEST_F(StatusLineTest, BeforeTheWindowExistsTextsAreKeptAndNothingIsPosted) {
  ASSERT_EQ(qor::g_mainWindow.hWnd.load(), nullptr);
  qor::gf_setStatus("early", true);
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, qor::StatusChanged, qor::StatusChanged, PM_REMOVE));
  EXPECT_EQ(status(), "early");
  qor::gf_setError("broken");
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, qor::StatusChanged, qor::StatusChanged, PM_REMOVE));
  EXPECT_EQ(qor::g_mainWindow.errorText, "broken");
  EXPECT_EQ(logBody(), "early\nError broken\n");
}

TEST_F(StatusLineTest, OnceTheWindowExistsEachChangeIsPostedToIt) {
  qor::test::SettingsWindow window;
  ASSERT_TRUE(window.open());
  qor::g_mainWindow.hWnd = window.hwnd();
  qor::gf_setStatus("shown", false);
  qor::gf_setError("broken");
  int posted = 0;
  MSG msg{};
  while (posted < 3 && PeekMessageW(&msg, nullptr, qor::StatusChanged, qor::StatusChanged, PM_REMOVE)) {
    EXPECT_EQ(msg.hwnd, window.hwnd());
    ++posted;
  }
  qor::g_mainWindow.hWnd = nullptr;
  EXPECT_EQ(posted, 2);
}

}  // namespace
