// Close-down at the end of a run: what each exit reason leads to, the restart countdown, the settings that only
// live for one run, and the flight-plan folder.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/timeutil.h"
#include "platform/file_replace.h"
#include "platform/user_api.h"
#include "shell/app_main.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"
#include "support/settings_fixture.h"
#include "traffic/engine/flight_plans.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One wait of close-down: how long, in program time, and the status text shown while it lasted.
struct Wait {
  std::string status;
  std::chrono::nanoseconds length;
};

// A steady clock that moves only when close-down waits, so a 15 s countdown takes no real time. Each wait is
// recorded and may act (close the window, change the reason, fail) through onWait, called with its index.
struct FakeClock {
  static inline std::int64_t nowNs = 0;
  static inline std::vector<Wait> waits;
  static inline std::function<void(std::size_t)> onWait;

  static SteadyTime now() { return SteadyTime(std::chrono::nanoseconds(nowNs)); }
  static void sleepUntil(SteadyTime until) {
    const std::chrono::nanoseconds length = std::max(until - now(), std::chrono::nanoseconds(0));
    std::string status;
    {
      std::lock_guard lock(g_mainWindow.statusMutex);
      status = g_mainWindow.statusText;
    }
    waits.push_back({status, length});
    nowNs += length.count();
    if (onWait) onWait(waits.size() - 1);
  }
};

constexpr std::string_view kDashes = "------------------------------------------------";

class CloseDownTest : public test::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    prepareSettings();
    FakeClock::nowNs = 0;
    FakeClock::waits.clear();
    FakeClock::onWait = nullptr;
    gf_setSteadyClock(&FakeClock::now, &FakeClock::sleepUntil);
    ASSERT_TRUE(window_.open());
    g_mainWindow.hWnd.store(window_.hwnd());
  }

  void TearDown() override {
    gf_setSteadyClock(nullptr, nullptr);
    FakeClock::onWait = nullptr;
    g_mainWindow.hWnd.store(nullptr);
    window_.close();
    lf_resetRunState();
    g_restartCountdown.store(0);
    g_restartPending.store(false);
    g_exitCode = 0;
    g_flightPlanFolder.clear();
    SettingsTest::TearDown();
  }

  // Both scans on, a destination and a blocked callsign, in memory and in parameters.xml.
  void prepareSettings() const {
    writeParams({{"SCAN_LIVERIES", "true"},
                 {"SCAN_AIRPORTS", "true"},
                 {"DESTINATION", "EHAM"},
                 {"BLOCK_CALLSIGN", "KLM123"}});
    SCAN_LIVERIES.setValue(true);
    SCAN_AIRPORTS.setValue(true);
    DESTINATION.setValue("EHAM");
    BLOCK_CALLSIGN.setValue("KLM123");
  }

  static void stopWith(ExitReason reason, std::int32_t countdown) {
    g_exitReason.store(reason);
    g_restartCountdown.store(countdown);
    g_stopRequested.store(true);
  }

  // StartRun and EndRun as posted to the main window, in order.
  std::vector<UINT> takeRunMessages() const {
    std::vector<UINT> messages;
    MSG msg{};
    while (PeekMessageW(&msg, window_.hwnd(), StartRun, EndRun, PM_REMOVE) != FALSE) messages.push_back(msg.message);
    return messages;
  }

  // The log lines close-down itself writes, in order.
  static std::vector<std::string> closeDownLines() {
    static constexpr std::string_view kPrefixes[] = {
        "Exiting: ",          "Prepare for a restart", "Restarting after", "Restart countdown finished",
        "New flight detected", "User closed",          "lf_closingDown",   kDashes,
    };
    std::vector<std::string> lines;
    std::istringstream in(test::logText());
    for (std::string line; std::getline(in, line);) {
      for (std::string_view prefix : kPrefixes) {
        if (line.starts_with(prefix)) {
          lines.push_back(line);
          break;
        }
      }
    }
    return lines;
  }

  static std::vector<std::string> countdownTexts() {
    std::vector<std::string> texts;
    for (const Wait& wait : FakeClock::waits) {
      if (wait.status.starts_with("Restarting after")) {
        texts.push_back(wait.status);
        EXPECT_EQ(wait.length, 1s) << wait.status;
      }
    }
    return texts;
  }

  static std::string errorText() {
    std::lock_guard lock(g_mainWindow.statusMutex);
    return g_mainWindow.errorText;
  }

  test::SettingsWindow window_;
};

std::vector<std::string> restartLines(std::string_view reason, int countdown) {
  return {"Exiting: " + std::string(reason), "Prepare for a restart ...",
          "Restarting after " + std::to_string(countdown) + " seconds", std::string(kDashes),
          "Restart countdown finished"};
}

std::vector<std::string> countdownFrom(int n) {
  std::vector<std::string> texts;
  for (int s = n; s >= 1; --s)
    texts.push_back("Restarting after " + std::to_string(s) + (s == 1 ? " second" : " seconds"));
  return texts;
}

TEST_F(CloseDownTest, EachExitReasonEndsOrRestartsTheRun) {
  const std::string newFlightText = "New flight detected, Tarvelon will close, please restart manually ...";
  const struct {
    const char* name;
    ExitReason reason;
    std::int32_t countdown;
    bool windowClosedBefore;
    std::vector<std::string> lines;
    std::vector<std::string> countdownTexts;
    bool scansOff;
    UINT posted;
  } rows[] = {
      {"not yet set", ExitReason::NotYetSet, 0, false, {"Exiting: NOT YET SET"}, {}, false, EndRun},
      {"sim was closed", ExitReason::SimWasClosed, 0, false, {"Exiting: SIM WAS CLOSED"}, {}, false, EndRun},
      {"new flight", ExitReason::NewFlight, 45, false, {"Exiting: NEW FLIGHT", newFlightText}, {}, false, EndRun},
      {"new settings", ExitReason::NewSettings, 2, false, restartLines("NEW SETTINGS", 2), countdownFrom(2), false,
       StartRun},
      {"user closed sim", ExitReason::UserClosedSim, 0, true, {"Exiting: USER CLOSED SIM"}, {}, false, EndRun},
      {"simconnect error", ExitReason::SimConnectError, 9, false, restartLines("SIMCONNECT ERROR", 9),
       countdownFrom(9), true, StartRun},
      {"reader error", ExitReason::ReaderError, 15, false, restartLines("READER ERROR", 15), countdownFrom(15), true,
       StartRun},
      {"reader error, then the window closed", ExitReason::ReaderError, 15, true,
       restartLines("READER ERROR", 15), countdownFrom(15), true, StartRun},
      {"system error", ExitReason::SystemError, 0, false, {"Exiting: SYSTEM ERROR", "User closed Tarvelon"}, {},
       false, EndRun},
      {"new version", ExitReason::NewVersion, 0, false, {"Exiting: NEW VERSION"}, {}, false, EndRun},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    gf_openLog();
    prepareSettings();
    FakeClock::waits.clear();
    g_restartPending.store(true);  // this run was itself a restart
    g_windowClosed.store(row.windowClosedBefore);
    stopWith(row.reason, row.countdown);
    // The close button, pressed while the error waits: the grace wait, then three polls.
    FakeClock::onWait = [&row](std::size_t index) {
      if (row.reason == ExitReason::SystemError && index == 3) g_windowClosed.store(true);
    };

    lf_closingDown();

    EXPECT_EQ(closeDownLines(), row.lines);
    EXPECT_EQ(countdownTexts(), row.countdownTexts);
    EXPECT_EQ(takeRunMessages(), std::vector<UINT>{row.posted});
    EXPECT_EQ(g_restartPending.load(), row.posted == StartRun);
    EXPECT_EQ(g_exitCode, 0);
    const std::string scans = row.scansOff ? "false" : "true";
    EXPECT_EQ(fileValue("SCAN_LIVERIES"), scans);
    EXPECT_EQ(fileValue("SCAN_AIRPORTS"), scans);
    EXPECT_EQ(fileValue("DESTINATION"), "");
    EXPECT_EQ(fileValue("BLOCK_CALLSIGN"), "");
    EXPECT_EQ(DESTINATION.value(), "");
    EXPECT_EQ(BLOCK_CALLSIGN.value(), "");
    if (row.posted == StartRun) {
      // The next run starts from the reset state.
      EXPECT_FALSE(g_stopRequested.load());
      EXPECT_FALSE(g_windowClosed.load());
      EXPECT_EQ(g_exitReason.load(), ExitReason::NotYetSet);
    }
    if (row.reason == ExitReason::NewFlight) {
      ASSERT_FALSE(FakeClock::waits.empty());
      EXPECT_EQ(FakeClock::waits.back().status, newFlightText);
      EXPECT_EQ(FakeClock::waits.back().length, 10s);
    }
    if (row.reason == ExitReason::SystemError) {
      EXPECT_EQ(FakeClock::waits.size(), 4U);
    }
    gf_closeLog();
  }
}

// SimClient and the readers get half a second of program time to end before they are joined.
TEST_F(CloseDownTest, ThreadsGetHalfASecondToEnd) {
  stopWith(ExitReason::SimWasClosed, 0);
  lf_closingDown();
  ASSERT_FALSE(FakeClock::waits.empty());
  EXPECT_EQ(FakeClock::waits.front().length, 500ms);
}

// SimClient is asked to stop with the readers, and has ended before close-down takes the run apart (seen
// from the first wait after the joins: the system error's poll).
TEST_F(CloseDownTest, SimClientThreadHasEndedBeforeTheRunIsTakenApart) {
  std::atomic<bool> stopSeenAtGrace{false};
  std::atomic<bool> ended{false};
  bool endedAtPoll = false;
  g_simClientThread = platform::StopThread([&ended](const platform::StopToken& stop) {
    for (int i = 0; i < 5000 && !stop.stopRequested(); ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // longer than close-down takes without a join
    ended.store(true);
  });
  stopWith(ExitReason::SystemError, 0);
  FakeClock::onWait = [&](std::size_t index) {
    if (index == 0) stopSeenAtGrace.store(g_simClientThread.token().stopRequested());
    if (index == 1) {
      endedAtPoll = ended.load();
      g_windowClosed.store(true);
    }
  };

  lf_closingDown();

  EXPECT_TRUE(stopSeenAtGrace.load());
  EXPECT_TRUE(endedAtPoll);
  EXPECT_FALSE(g_simClientThread.joinable());
  if (g_simClientThread.joinable()) {  // the thread views this test's locals
    g_simClientThread.requestStop();
    EXPECT_TRUE(g_simClientThread.joinFor(10s)) << "SimClient did not end";
  }
}

// After error 150 the user types a valid path: the run restarts at once, as the status line announces, and the
// error line is gone for the next run. Waiting for the close instead made that close the restart's, so the
// window the user closed stayed open.
TEST_F(CloseDownTest, SystemErrorAnsweredWithNewSettingsRestartsWithoutWaitingForTheClose) {
  gf_setError("150: No install path detected. Type the full path to your Community folder above, then press Enter");
  g_exitReason.store(ExitReason::SystemError);  // as the start-up reports error 150: no stop
  bool closed = false;
  FakeClock::onWait = [&closed](std::size_t index) {
    if (index == 2) gf_requestStop(ExitReason::NewSettings, 3);  // Enter with the path
    // A user who gave up on the announced restart.
    if (index == 40) {
      closed = true;
      g_windowClosed.store(true);
    }
  };

  lf_closingDown();

  EXPECT_FALSE(closed) << "close-down waited for the window's close";
  EXPECT_EQ(takeRunMessages(), std::vector<UINT>{StartRun});
  EXPECT_EQ(countdownTexts(), countdownFrom(3));
  EXPECT_EQ(errorText(), "");
  EXPECT_EQ(closeDownLines(), restartLines("SYSTEM ERROR", 3));
}

TEST_F(CloseDownTest, ExceptionInsideCloseDownEndsTheProgramWithExitCode1) {
  stopWith(ExitReason::ReaderError, 15);
  FakeClock::onWait = [](std::size_t) { throw std::runtime_error("clock failed"); };

  lf_closingDown();

  EXPECT_EQ(takeRunMessages(), std::vector<UINT>{EndRun});
  EXPECT_EQ(g_exitCode, 1);
  EXPECT_FALSE(g_restartPending.load());
  EXPECT_EQ(closeDownLines(),
            (std::vector<std::string>{"Exiting: READER ERROR", "lf_closingDown exception clock failed"}));
}

// The restarted run whose start-up failed before its loop ran must not report the previous loop's drops.
TEST_F(CloseDownTest, DroppedTicksAreReportedOnlyByTheRunThatDroppedThem) {
  static int ticks = 0;
  ticks = 0;
  gf_runTickGrid([] {
    FakeClock::nowNs += std::chrono::nanoseconds(160ms).count();  // 150 ms late for the next tick
    return ++ticks < 2;
  });
  const auto droppedLines = [] {
    std::vector<std::string> lines;
    std::istringstream in(test::logText());
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("Main loop dropped")) lines.push_back(line);
    return lines;
  };

  gf_openLog();
  stopWith(ExitReason::ReaderError, 1);
  lf_closingDown();
  EXPECT_EQ(droppedLines(), std::vector<std::string>{"Main loop dropped 15 ticks"});
  gf_closeLog();
  EXPECT_EQ(takeRunMessages(), std::vector<UINT>{StartRun});

  gf_openLog();
  stopWith(ExitReason::SimWasClosed, 0);
  lf_closingDown();
  EXPECT_EQ(droppedLines(), std::vector<std::string>{});
  gf_closeLog();
  EXPECT_EQ(takeRunMessages(), std::vector<UINT>{EndRun});
}

// A tree deeper than the 260 characters of a plain Windows path goes whole; a wrong listing would name the working
// folder's entries instead.
TEST_F(CloseDownTest, TheFlightPlanFolderGoesAtAnyDepth) {
  const fs::path own = gf_settingsFolder() / "orig_dest";
  const fs::path deep = test::deepPath(own, 320);
  test::writeFile(deep / "1.pln", "plan");
  test::writeFile(dir() / "1.pln", "the working folder's");
  g_flightPlanFolder = own;
  stopWith(ExitReason::SimWasClosed, 0);

  lf_closingDown();

  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(test::logText().find("gf_removeFlightPlanFolder: "), std::string::npos);
  EXPECT_EQ(test::readFile(dir() / "1.pln"), "the working folder's");
}

TEST_F(CloseDownTest, OnlyTheOwnFlightPlanFolderIsRemoved) {
  const fs::path own = gf_settingsFolder() / "orig_dest";
  const fs::path elsewhere = dir() / "plans_elsewhere";
  const fs::path foreign = dir() / "foreign" / "orig_dest";
  const struct {
    const char* name;
    fs::path setting;
    const char* link;  // where a link to elsewhere is made below the own folder ("" for the folder itself)
    bool ownGone;
    bool foreignKept;
    bool logged;
  } rows[] = {
      {"own folder", own, nullptr, true, true, false},
      {"own folder, spelled with a detour", gf_settingsFolder() / "x" / ".." / "orig_dest" / "", nullptr, true, true,
       false},
      {"foreign folder", foreign, nullptr, false, true, true},
      // Last: where no folder link can be made, the test ends with these rows.
      {"link in its place", own, "", true, true, false},
      {"link inside it", own, "plans", true, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (std::error_code ec; platform::isLink(own, ec)) fs::remove(own);
    fs::remove_all(own);
    test::writeFile(elsewhere / "7.pln", "plan");
    test::writeFile(foreign / "8.pln", "plan");
    if (row.link == nullptr || *row.link != '\0') test::writeFile(own / "1.pln", "plan");
    if (row.link != nullptr) {
      fs::create_directories(own.parent_path());
      std::string why;
      const fs::path linkAt = *row.link == '\0' ? own : own / row.link;
      if (!test::makeFolderLink(linkAt, fs::absolute(elsewhere), why)) {
        ASSERT_TRUE(test::onWindows()) << why;
        GTEST_SKIP() << "no folder link can be made here: " << why;
      }
    }
    g_flightPlanFolder = row.setting;
    gf_openLog();
    stopWith(ExitReason::SimWasClosed, 0);

    lf_closingDown();

    EXPECT_EQ(!fs::exists(fs::symlink_status(own)), row.ownGone);
    // What a link pointed to, and any folder but the own one, stays whole.
    EXPECT_TRUE(fs::exists(elsewhere / "7.pln"));
    EXPECT_EQ(fs::exists(foreign / "8.pln"), row.foreignKept);
    EXPECT_EQ(test::logText().find("gf_removeFlightPlanFolder: ") != std::string::npos, row.logged);
    gf_closeLog();
    lf_resetRunState();
    takeRunMessages();
  }
}

}  // namespace
}  // namespace qor
