// The main window's procedure: close button, end of the program, repaints, WM_COMMAND dispatch and Enter.
#include <chrono>
#include <regex>
#include <stdexcept>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/textfile.h"
#include "platform/gdi_api.h"
#include "shell/app_main.h"
#include "window_proc_fixture.h"

namespace qor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using WindowProcTest = test::WindowProcTest;

// ---- the close button ----

struct CloseRow {
  const char* name;
  bool stopBefore;
  ExitReason reasonBefore;
  std::int32_t countdownBefore;
  // A close writes UserClosedSim only over NotYetSet. A reason that is already there stays:
  // NewSettings and SystemError come out as they went in.
  ExitReason reasonAfter;
};

// The rows share one window, which works because a close request does not destroy it. Each row
// sets the run state, sends the close through the driver, pumps until it has been handled and then
// reads the globals.
TEST_F(WindowProcTest, CloseButtonStopsTheRunKeepsAnEarlierReasonAndTheWindow) {
  const CloseRow rows[] = {
      {"no reason yet", false, ExitReason::NotYetSet, 0, ExitReason::UserClosedSim},
      {"pending restart for new settings", true, ExitReason::NewSettings, 3, ExitReason::NewSettings},
      {"system error set without a stop", false, ExitReason::SystemError, 0, ExitReason::SystemError},
  };
  const HWND window = openWindow();
  for (const CloseRow& r : rows) {
    // The previous row's close left g_windowClosed and g_stopRequested true, so without a reset
    // the checks below would pass on old values.
    resetRunState();
    g_stopRequested.store(r.stopBefore);
    g_exitReason.store(r.reasonBefore);
    g_restartCountdown.store(r.countdownBefore);
    ASSERT_TRUE(platform::close());
    ASSERT_TRUE(platform::pumpUntilIdle());
    EXPECT_EQ(statusText(), "Close window button clicked, closing Tarvelon ...") << r.name;
    EXPECT_TRUE(g_windowClosed.load()) << r.name;
    EXPECT_TRUE(g_stopRequested.load()) << r.name;
    EXPECT_EQ(g_exitReason.load(), r.reasonAfter) << r.name;
    // A restart countdown under way is left alone: the 3 of the second row is still 3 after the
    // close.
    EXPECT_EQ(g_restartCountdown.load(), r.countdownBefore) << r.name;
    EXPECT_TRUE(IsWindow(window)) << r.name;
    // Closing only asks the run to end. The quit message belongs to EndRun, so none may be waiting
    // here.
    EXPECT_FALSE(platform::takeQuit().has_value()) << r.name;
  }
}

// ---- the end of the program ----

struct EndRunRow {
  const char* name;
  int show;  // 0: as placed
};

// The position saved must be the one the window has when restored. A minimised window's own
// rectangle lies far off the screen and a maximised one's at the edge of the work area, yet all
// three rows expect 123 and 45.
TEST_F(WindowProcTest, EndRunSavesTheRestoredPositionAndQuitsWithTheExitCode) {
  const EndRunRow rows[] = {{"normal", 0}, {"minimised", SW_MINIMIZE}, {"maximised", SW_MAXIMIZE}};
  platform::setWorkAreas({RECT{0, 0, 1920, 1080}});
  const std::int32_t exitCodeBefore = g_exitCode;
  // Destroying a window quits with 0, so an exit code of 1 shows that the quit came from EndRun
  // and carries g_exitCode.
  g_exitCode = 1;
  for (const EndRunRow& r : rows) {
    const HWND window = openWindow();
    // The flags make Windows ignore the zero size and the null insert-after handle, so this call
    // only moves the window.
    SetWindowPos(window, nullptr, 123, 45, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    if (r.show != 0) ShowWindow(window, r.show);
    // Sent, not posted: the procedure has finished when this returns, so the quit, the parameters
    // and the file can be checked without pumping.
    SendMessageW(window, EndRun, 0, 0);
    EXPECT_EQ(platform::takeQuit(), 1) << r.name;
    EXPECT_EQ(g_mainWindow.mainWindowX.value(), 123) << r.name;
    EXPECT_EQ(g_mainWindow.mainWindowY.value(), 45) << r.name;
    EXPECT_EQ(fileValue("MAIN_WINDOW_X"), "123") << r.name;
    EXPECT_EQ(fileValue("MAIN_WINDOW_Y"), "45") << r.name;
    // DestroyWindow makes the procedure quit once more, with 0. That quit is taken here, or the
    // next row would find it in place of its own.
    DestroyWindow(window);
    platform::pumpUntilIdle();
    platform::takeQuit();
    // Values other than 123 and 45 go back in, so that the next row's parameter checks pass only
    // if its own EndRun stored the position.
    g_mainWindow.mainWindowX.setValue(400);
    g_mainWindow.mainWindowY.setValue(20);
  }
  // g_exitCode and the work areas are global and outlive the test, so both are put back for the
  // tests that follow.
  g_exitCode = exitCodeBefore;
  platform::setWorkAreas({});
  // The time of the end as one line.
  EXPECT_TRUE(std::regex_search(test::logText(), std::regex(R"(\n\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}\n)")));
}

// Pumps the window's thread until `done` holds; false after five seconds.
template <typename Done>
bool lf_pumpUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The condition is tested before the clock, so one that already holds returns true without
  // pumping, and one that comes true during the last pump still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::pumpUntilIdle(std::chrono::milliseconds(20));
    // The short sleep leaves the processor to the worker thread whose progress is being waited
    // for.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The run's worker stops on a fault with the error line shown.
bool lf_errorShown() {
  // The worker writes the text while the window's thread polls it here, so it is read under the
  // mutex.
  std::lock_guard lock(g_mainWindow.statusMutex);
  return !g_mainWindow.errorText.empty();
}

// Each run has its worker; the next StartRun joins the one that ended, and the close ends each run.
// The test's folder has no "docs": each run's worker stops on that fault and waits for the close.
TEST_F(WindowProcTest, StartRunRunsAWorkerPerRunThatTheCloseEnds) {
  platform::setWorkAreas({RECT{0, 0, 1920, 1080}});
  const HWND window = openWindow();
  for (const int run : {1, 2}) {
    // Run 1 leaves g_windowClosed true and the reason at SystemError. Run 2 has to start without
    // them for its checks to mean anything.
    resetRunState();
    std::optional<int> quit;
    PostMessageW(window, StartRun, 0, 0);
    ASSERT_TRUE(lf_pumpUntil(lf_errorShown)) << run;
    // A worker stopped on its fault does not end the program by itself; the quit may come only
    // after the close below.
    EXPECT_FALSE(platform::takeQuit().has_value()) << run;
    ASSERT_TRUE(platform::close());
    // The lambda keeps the value it took, because the check after the wait compares it with
    // g_exitCode.
    ASSERT_TRUE(lf_pumpUntil([&quit] { return (quit = platform::takeQuit()).has_value(); })) << run;
    EXPECT_EQ(*quit, g_exitCode) << run;
    EXPECT_TRUE(g_windowClosed.load()) << run;
    // The fault set this reason first, and the close that follows does not replace it with
    // UserClosedSim.
    EXPECT_EQ(g_exitReason.load(), ExitReason::SystemError) << run;
    EXPECT_TRUE(IsWindow(window)) << run;
  }
  // Run 1's worker was joined by the second StartRun. No StartRun follows run 2, so the test joins
  // that worker itself.
  g_startUpThread.join();
  platform::setWorkAreas({});
}

// The process ends once WM_ENDSESSION returns: by then the close-down has run and the program has ended its
// run as the close button would. A session end that was called off leaves the run alone.
TEST_F(WindowProcTest, SessionEndRunsTheCloseDownBeforeItReturns) {
  platform::setWorkAreas({RECT{0, 0, 1920, 1080}});
  const HWND window = openWindow();
  resetRunState();
  PostMessageW(window, StartRun, 0, 0);
  ASSERT_TRUE(lf_pumpUntil(lf_errorShown)) << "the run's worker stopping on its fault";

  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
  // A wParam of FALSE tells the window that the session goes on after all, so the run must not be
  // marked as closed.
  SendMessageW(window, WM_ENDSESSION, FALSE, 0);
  EXPECT_FALSE(g_windowClosed.load()) << "a session end called off";

  // The window moves before the session ends, so that 123 in the settings file can only have been
  // saved by the close-down.
  SetWindowPos(window, nullptr, 123, 45, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SendMessageW(window, WM_ENDSESSION, TRUE, 0);
  // As the disk has it: the process may end right after the answer, before anything else flushes the log. The
  // run's last line, the time the window ended it, is there.
  const std::string onDisk = test::readFile("Log.txt");
  EXPECT_THAT(onDisk, HasSubstr("Exiting: "));
  // The day must have two digits, so a single-digit day counts only when padded with a zero. The
  // optional \r accepts both kinds of line end.
  EXPECT_TRUE(std::regex_search(onDisk, std::regex(R"(\n\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}\r?\n$)")))
      << onDisk.substr(onDisk.size() - std::min<std::size_t>(onDisk.size(), 300));
  EXPECT_EQ(fileValue("MAIN_WINDOW_X"), "123");
  EXPECT_EQ(platform::takeQuit(), g_exitCode);
  if (!g_windowClosed.load()) gf_requestClose();  // the worker waits for the close before it ends
  // The worker uses the same globals as the tests, so it has to be finished before the position is
  // put back and the next test starts.
  g_startUpThread.join();
  g_mainWindow.mainWindowX.setValue(400);
  g_mainWindow.mainWindowY.setValue(20);
  platform::setWorkAreas({});
}

TEST_F(WindowProcTest, DestroyingTheWindowQuitsWithZero) {
  const HWND window = openWindow();
  DestroyWindow(window);
  EXPECT_EQ(platform::takeQuit(), 0);
}

// ---- repaints ----

TEST_F(WindowProcTest, StatusChangedRepaintsOnlyTheStatusLine) {
  const HWND window = openWindow();
  PostMessageW(window, StatusChanged, 0, 0);
  ASSERT_TRUE(platform::pumpUntilIdle());
  // An assertion that stops the test, since front() on an empty list is undefined. One posted
  // message must lead to exactly one paint.
  ASSERT_EQ(paints().size(), 1U);
  EXPECT_TRUE(test::sameRect(paints().front(), test::inClient(window, g_statusLineRect)));
}

// The returned brush fills the whole field, the background colour only the cells behind its text.
TEST_F(WindowProcTest, ControlColoursFillTheFieldAndTheTextBackgroundLightBlue) {
  const HWND window = openWindow();
  const HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  // An enabled edit field asks for its colours with the first message, a disabled one or a label
  // with the second, so both need the same answer.
  for (const UINT message : {WM_CTLCOLOREDIT, WM_CTLCOLORSTATIC}) {
    // The device context starts with the opposite mode and another colour, so a procedure that
    // sets neither fails the checks below.
    SetBkMode(dc, TRANSPARENT);
    SetBkColor(dc, RGB(0, 0, 0));
    const auto brush = reinterpret_cast<HGDIOBJ>(SendMessageW(window, message, reinterpret_cast<WPARAM>(dc), 0));
    LOGBRUSH fill{};
    // GetObjectW returns the number of bytes written, and 0 for a handle that is no valid object,
    // so this also catches a missing brush.
    ASSERT_EQ(GetObjectW(brush, sizeof(fill), &fill), static_cast<int>(sizeof(fill))) << message;
    EXPECT_EQ(fill.lbStyle, BS_SOLID) << message;
    EXPECT_EQ(fill.lbColor, RGB(153, 204, 255)) << message;
    EXPECT_EQ(GetBkMode(dc), OPAQUE) << message;
    EXPECT_EQ(GetBkColor(dc), RGB(153, 204, 255)) << message;
  }
  DeleteDC(dc);
  // A nonzero answer tells Windows that the background is dealt with, so it does not erase it
  // before the paint.
  EXPECT_EQ(SendMessageW(window, WM_ERASEBKGND, 0, 0), 1);
}

// ---- WM_COMMAND dispatch ----

std::vector<std::string>& calls() {
  // The handlers are plain function pointers and can capture nothing, so they record in this
  // shared list. Its order is the order in which the tables were asked.
  static std::vector<std::string> list;
  return list;
}

bool lf_buttonTakes(HWND) {
  calls().push_back("button");
  return true;
}
bool lf_buttonDeclines(HWND) {
  calls().push_back("button declines");
  // False hands the command on to the next table; true ends the dispatch.
  return false;
}
bool lf_buttonThrows(HWND) {
  calls().push_back("button throws");
  throw std::runtime_error("boom");
}
bool lf_boxTakes(HWND) {
  calls().push_back("box");
  return true;
}
void lf_listTakes(HWND, const ComboSelection& selection) {
  // Index 17 with the text 65 is recorded as "list 17 65", so one string checks both parts of the
  // selection.
  calls().push_back("list " + std::to_string(selection.index) + " " + selection.text);
}

constexpr std::uint16_t kId = 32829;  // Unblock
// The button and check box tables use the same id on purpose: only the order of the dispatch
// decides which handler is asked first.
constexpr CommandRow kTakes[] = {{kId, &lf_buttonTakes}};
constexpr CommandRow kDeclines[] = {{kId, &lf_buttonDeclines}};
constexpr CommandRow kThrows[] = {{kId, &lf_buttonThrows}};
constexpr CommandRow kBox[] = {{kId, &lf_boxTakes}};
constexpr ComboRow kRangeList[] = {{32818, &lf_listTakes}};

struct DispatchRow {
  const char* name;
  CommandTables tables;
  WPARAM wParam;
  // False also means that the controls' band is repainted once; a handled command causes no paint.
  bool handled;
  std::vector<std::string> calls;
};

// Each row goes through the dispatch twice: first as a message to the window, for the calls and
// the repaint, then directly, for the return value that the message's answer of 0 hides.
TEST_F(WindowProcTest, CommandsGoToButtonsThenCheckBoxesThenListsElseTheControlsAreRepainted) {
  const DispatchRow rows[] = {
      {"button first", {kTakes, kBox, kRangeList, {}}, MAKEWPARAM(kId, BN_CLICKED), true, {"button"}},
      {"declined by the button, taken by the box", {kDeclines, kBox, {}, {}}, MAKEWPARAM(kId, BN_CLICKED), true,
       {"button declines", "box"}},
      {"nobody takes it", {kDeclines, {}, {}, {}}, MAKEWPARAM(kId, BN_CLICKED), false, {"button declines"}},
      {"unknown control", {kTakes, kBox, kRangeList, {}}, MAKEWPARAM(40000, BN_CLICKED), false, {}},
      {"empty tables", {}, MAKEWPARAM(kId, BN_CLICKED), false, {}},
      {"a throwing handler ends the dispatch", {kThrows, kBox, {}, {}}, MAKEWPARAM(kId, BN_CLICKED), false,
       {"button throws"}},
      {"list notification other than a selection change", {{}, {}, kRangeList, {}}, MAKEWPARAM(32818, CBN_DROPDOWN),
       false, {}},
      {"list selection change", {{}, {}, kRangeList, {}}, MAKEWPARAM(32818, CBN_SELCHANGE), true, {"list 17 65"}},
  };
  const HWND window = openWindow();
  // The list row needs a known selection: the value 65 is the entry at index 17 of the filled
  // list.
  RANGE.setValue(65);
  RANGE.fillComboBox();
  for (const DispatchRow& r : rows) {
    gf_swapCommandTables(r.tables);
    calls().clear();
    // Paints still due from opening the window or from the previous row are let through and
    // dropped first, so that only this row's paints are counted.
    ASSERT_TRUE(platform::pumpUntilIdle());
    paints().clear();
    EXPECT_EQ(SendMessageW(window, WM_COMMAND, r.wParam, 0), 0) << r.name;
    EXPECT_EQ(calls(), r.calls) << r.name;
    // An invalidated area is painted only when the queue is pumped, so the paints are read after
    // this.
    ASSERT_TRUE(platform::pumpUntilIdle());
    if (r.handled) {
      EXPECT_THAT(paints(), IsEmpty()) << r.name;
    } else {
      ASSERT_EQ(paints().size(), 1U) << r.name;
      EXPECT_TRUE(test::sameRect(paints().front(), test::inClient(window, g_controlsBandRect))) << r.name;
    }
    // This second pass adds to calls() again, which is harmless: the row's calls were compared
    // above and the next row clears the list.
    EXPECT_EQ(lf_HandleWMCOMMAND(r.wParam), r.handled) << r.name;
  }
  // The exception must not leave the window procedure. The dispatch catches it, logs its text and
  // reports the command as not handled.
  EXPECT_THAT(test::logText(), HasSubstr("==> lf_HandleWMCOMMAND exception boom\n"));
}

TEST_F(WindowProcTest, UserSelectionInAListReachesItsHandlerWithIndexAndText) {
  gf_swapCommandTables({{}, {}, kRangeList, {}});
  openWindow();
  RANGE.fillComboBox();
  // Cleared after the list is filled, so that only the user's selection can be in it.
  calls().clear();
  ASSERT_TRUE(platform::select(RANGE.controlId(), 3));
  ASSERT_TRUE(platform::pumpUntilIdle());
  EXPECT_THAT(calls(), ElementsAre("list 3 5"));
}

// ---- Enter in the edit fields ----

std::vector<std::uint16_t>& enters() {
  static std::vector<std::uint16_t> list;
  return list;
}
// Each handler records the id of its own field, so a row wired to the wrong handler shows up as a
// wrong id.
void lf_installPathEnter() { enters().push_back(ALL_INSTALL_PATH.controlId()); }
void lf_blockCallsignEnter() { enters().push_back(BLOCK_CALLSIGN.controlId()); }
void lf_destinationEnter() { enters().push_back(DESTINATION.controlId()); }

constexpr EnterRow kEnterRows[] = {
    {32788, &lf_installPathEnter},
    {32828, &lf_blockCallsignEnter},
    {32839, &lf_destinationEnter},
};

TEST_F(WindowProcTest, EnterInEachEditClearsTheStatusAndReachesItsOwnHandlerWhileTypingReachesTheField) {
  gf_swapCommandTables({{}, {}, {}, kEnterRows});
  openWindow();
  for (StringEditParam* edit : {&ALL_INSTALL_PATH, &BLOCK_CALLSIGN, &DESTINATION}) {
    // A disabled field takes no typing, so each one is enabled before the driver uses it.
    edit->enable();
    enters().clear();
    // The status must hold text beforehand, or the empty status expected below would say nothing
    // about Enter.
    gf_setStatus("earlier status", false);
    ASSERT_TRUE(platform::type(edit->controlId(), L"EDDF"));
    ASSERT_TRUE(platform::enter(edit->controlId()));
    ASSERT_TRUE(platform::pumpUntilIdle());
    EXPECT_THAT(enters(), ElementsAre(edit->controlId())) << edit->key();
    EXPECT_EQ(statusText(), "") << edit->key();
    EXPECT_EQ(platform::controlState(edit->controlId()).text, L"EDDF") << edit->key();
  }
}

}  // namespace
}  // namespace qor
