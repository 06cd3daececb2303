// The status and error line: error texts hide status texts, status texts age out, log lines.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "platform/test_driver.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"
#include "shell/window_proc.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/engine_index.h"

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

struct FlushedLineRow {
  const char* name;
  std::function<void()> report;
  std::string line;
};

// An error and a lost link reach the disk with their line, not with a later flush; the run they stop is stopped.
TEST_F(StatusLineTest, ErrorAndLostLinkLinesReachTheDiskAtOnce) {
  const FlushedLineRow rows[] = {
      {"error_text", [] { qor::gf_setError("SimConnect refused"); }, "Error SimConnect refused"},
      {"reader_stopped", [] { qor::gf_readerStopped("QNH Reader", "receive error: 10054"); },
       "The QNH Reader has stopped with error: receive error: 10054"},
      {"simulator_gone", [] { qor::gf_simulatorGone(false); },
       "Flight Simulator no longer connected, Tarvelon will stop ..."},
  };
  for (const FlushedLineRow& row : rows) {
    SCOPED_TRACE(row.name);
    qor::gf_openLog();
    row.report();
    EXPECT_NE(qor::test::readFile("Log.txt").find(row.line), std::string::npos);
    reset();
    qor::g_stopRequested = false;
    qor::g_exitReason = qor::ExitReason::NotYetSet;
    qor::g_restartCountdown = 0;
  }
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

TEST_F(StatusLineTest, AnnouncementNamesTheSecondsToTheNextMultipleOf15) {
  const struct {
    std::int32_t simSeconds;
    const char* text;
  } rows[] = {
      {60, "Tarvelon will update static parking in 15 seconds ..."},
      {61, "Tarvelon will update static parking in 14 seconds ..."},
      {74, "Tarvelon will update static parking in 1 second ..."},
  };
  for (const auto& row : rows) {
    qor::g_staticUpdateAnnounced = false;
    qor::g_staticUpdateRunning = false;
    qor::g_simSeconds = row.simSeconds;
    qor::lf_announceStaticParkingUpdate();
    EXPECT_EQ(status(), row.text);
    EXPECT_TRUE(qor::g_staticUpdateAnnounced) << row.simSeconds;
    EXPECT_TRUE(qor::g_staticUpdateRunning) << row.simSeconds << ": the controls stay usable";
  }
  EXPECT_EQ(logBody(), "");
  qor::g_simSeconds = 0;
  qor::g_staticUpdateAnnounced = false;
  qor::g_staticUpdateRunning = false;
}

// Before the window exists a change has nothing to repaint: no InvalidateRect may go without a window, which
// on Windows redraws every window on the desktop and waits on each.
TEST_F(StatusLineTest, BeforeTheWindowExistsNothingIsInvalidatedWithoutAWindow) {
  if (const std::string_view lacks = platform::driverLacks(platform::DriverFeature::WindowlessInvalidations);
      !lacks.empty())
    GTEST_SKIP() << lacks;
  const struct {
    const char* name;
    std::function<void()> change;
  } rows[] = {
      {"static parking update announced", [] { qor::lf_announceStaticParkingUpdate(); }},
      {"static parking controls back", [] { qor::gf_enableStaticParkingControls(); }},
      {"a display text", [] { qor::gf_setDisplayText(&qor::MainWindow::userTitle, "A320", &qor::g_statusBandRect); }},
      {"a command nobody takes", [] { qor::lf_HandleWMCOMMAND(MAKEWPARAM(40000, BN_CLICKED)); }},
  };
  ASSERT_EQ(qor::g_mainWindow.hWnd.load(), nullptr);
  for (const auto& row : rows) {
    const std::uint64_t before = platform::windowlessInvalidations();
    row.change();
    EXPECT_EQ(platform::windowlessInvalidations(), before) << row.name;
  }
  qor::gf_setDisplayText(&qor::MainWindow::userTitle, "", nullptr);
  qor::g_staticUpdateAnnounced = false;
  qor::g_staticUpdateRunning = false;
}

// A window that remembers the area of each paint.
class PaintRecorder {
 public:
  PaintRecorder() {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"PaintRecorder";
      return RegisterClassExW(&wc) != 0;
    }();
    // Without a frame, so that the client is the whole 880-pixel width the bands are laid out for.
    if (registered)
      hwnd_ = CreateWindowExW(0, L"PaintRecorder", L"", WS_POPUP | WS_VISIBLE, 0, 0, 880, 477, nullptr, nullptr,
                              nullptr, nullptr);
  }
  ~PaintRecorder() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    platform::pumpUntilIdle();
  }
  PaintRecorder(const PaintRecorder&) = delete;
  PaintRecorder& operator=(const PaintRecorder&) = delete;

  HWND hwnd() const { return hwnd_; }
  // The areas painted since the last call.
  std::vector<RECT> painted() {
    platform::pumpUntilIdle();
    return std::exchange(paints_, {});
  }

 private:
  static LRESULT proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wParam, lParam);
    PAINTSTRUCT paint{};
    BeginPaint(hwnd, &paint);
    paints_.push_back(paint.rcPaint);
    EndPaint(hwnd, &paint);
    return 0;
  }
  static inline std::vector<RECT> paints_;
  HWND hwnd_ = nullptr;
};

bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class RefreshCountsTest : public StatusLineTest {
 protected:
  void TearDown() override {
    qor::g_mainWindow.hWnd = nullptr;
    qor::gf_resetTraffic();
    for (auto* count : {&qor::g_mainWindow.liveCount, &qor::g_mainWindow.parkedLiveCount, &qor::g_mainWindow.staticCount})
      *count = 0;
    qor::g_mainWindow.averageFitLive = -1.0F;
    qor::g_mainWindow.averageFitStatic = -1.0F;
    StatusLineTest::TearDown();
  }
};

TEST_F(RefreshCountsTest, InvalidatesABandOnlyWhenItsNumberChanged) {
  PaintRecorder window;
  ASSERT_NE(window.hwnd(), nullptr);
  qor::g_mainWindow.hWnd = window.hwnd();
  qor::lf_refreshCounts();  // the average fits settle
  window.painted();

  const RECT statusBand = qor::g_statusBandRect;
  const RECT airportBand = qor::g_airportBandRect;
  const RECT both{0, statusBand.top, 880, airportBand.bottom};
  const auto liveAircraft = [](qor::AcPhase phase, std::uint32_t hexid) {
    qor::AcProfile profile;
    profile.hexid = hexid;
    qor::LiveAc aircraft(qor::StreamPos{}, std::move(profile), 0.0);
    aircraft.status = qor::AcStatus::Active;
    aircraft.phase = phase;
    return aircraft;
  };
  const struct {
    const char* name;
    std::function<void()> change;
    std::optional<RECT> painted;
  } rows[] = {
      {"nothing changed", [] {}, std::nullopt},
      {"a live aircraft arrives", [&] { qor::gf_appendLiveAc(liveAircraft(qor::AcPhase::Flying, 20001)); }, statusBand},
      {"a live aircraft still being added", [&] {
         qor::LiveAc adding = liveAircraft(qor::AcPhase::Flying, 20002);
         adding.status = qor::AcStatus::Adding2Sim;
         qor::gf_appendLiveAc(std::move(adding));
       },
       std::nullopt},
      {"a static aircraft is placed", [] {
         qor::StaticAc parked(qor::AcProfile{}, 0, qor::StandPlace{}, 0);
         parked.status = qor::AcStatus::Active;
         qor::g_staticAcs.push_back(parked);
       },
       airportBand},
      {"the live aircraft parks", [] { qor::g_liveAcs.front().phase = qor::AcPhase::Parked; }, both},
  };
  for (const auto& row : rows) {
    row.change();
    qor::lf_refreshCounts();
    const std::vector<RECT> paints = window.painted();
    if (row.painted) {
      ASSERT_EQ(paints.size(), 1U) << row.name;
      EXPECT_TRUE(paints.front() == *row.painted) << row.name;
    } else {
      EXPECT_TRUE(paints.empty()) << row.name;
    }
  }
}

}  // namespace
