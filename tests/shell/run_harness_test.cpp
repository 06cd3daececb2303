// Whole runs of the program against the stand-ins: the reader-error restart inside the test process, and the
// threads left when the entry returns, in a child copy of this test program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "../traffic/traffic_fixture.h"
#include "foundation/log.h"
#include "foundation/textfile.h"
#include "foundation/timeutil.h"
#include "platform/test_driver.h"
#include "shell/app_main.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/shell_harness.h"
#include "support/test_support.h"
#include "traffic/links/udp_reader.h"

extern char** environ;

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kTimeScale = 10.0;
// Real time for a run to get from its start to the readers: detection, the scans and the connect phase.
constexpr auto kRunLimit = 60s;
// A pause of the user's, not a wait for the program: ten seconds of program time.
constexpr auto kReadingTime = 1s;

// The run state of this test program before any test changed it.
std::map<std::string, std::string>& freshRunState() {
  static std::map<std::string, std::string> state;
  return state;
}

// Set in the child: where it writes what the entry left behind.
constexpr const char* kChildResultVariable = "TARVELON_HARNESS_RESULT";

// In a child the program runs instead of the tests, from main as the executable does; in the test program the
// run state is taken before any test.
class ProcessStart : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* resultPath = std::getenv(kChildResultVariable);
    if (resultPath == nullptr) {
      if (freshRunState().empty())
        for (const RunStateValue& row : lf_runStateDump()) freshRunState()[std::string(row.name)] = row.value;
      return;
    }
    const int code = gf_tarvelonMain(0, nullptr);
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++threads;
    std::ofstream(resultPath) << "threads=" << threads << "\n";
    gf_closeLog();
    std::fflush(nullptr);
    std::_Exit(code);
  }
};
[[maybe_unused]] ::testing::Environment* const g_processStart = ::testing::AddGlobalTestEnvironment(new ProcessStart);

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// An airborne A20N of the sample feed's airline southbound at 220 kt over the sample airport, where it is at the program's clock, stamped with
// that clock. The rows go out 10 s of program time apart, wider than the intake's spacing filter asks.
class SouthboundFeed {
 public:
  explicit SouthboundFeed(std::uint16_t port) : sender_(port) {}

  void sendWhenDue() {
    const std::time_t now = gf_systemNow();
    if (last_ != 0 && now - last_ < kRowIntervalS) return;
    if (last_ == 0) start_ = now;
    last_ = now;
    const double lat = kFeedCentre.lat + 0.1 - kDegPerSecond * static_cast<double>(now - start_);
    sender_.send(feedDatagram({{2, fmt::format("{:.6f}", lat)},
                               {7, "180.0"},
                               {9, "NWZ7268"},
                               {10, "A20N"},
                               {11, "G-EKXW"},
                               {12, "CDG"},
                               {13, "FRA"},
                               {25, "180.0"},
                               {14, fmt::format("{}.00", now)}}));
  }

 private:
  static constexpr std::time_t kRowIntervalS = 10;
  // 220 kt in degrees of latitude.
  static constexpr double kDegPerSecond = 220.0 * 1852.0 / 3600.0 / 111120.0;
  UdpSender sender_;
  std::time_t start_ = 0;
  std::time_t last_ = 0;
};

class RunHarnessTest : public TempDirTest {
 protected:
  void TearDown() override {
    harness_.reset();
    TempDirTest::TearDown();
  }

  ShellHarness& makeHarness() {
    // No TCP link to wait for: the readers follow straight after the simulator.
    harness_.emplace(dir() / "run", HarnessOptions{kTimeScale, {{"VANDREL", "true"}}});
    return *harness_;
  }

  std::optional<ShellHarness> harness_;
};

// Run 1 cannot bind the traffic port; run 2, after the countdown, gets it, plays traffic and is closed by the user
// with aircraft alive (AddressSanitizer watches the close).
TEST_F(RunHarnessTest, ReaderErrorFixedPortRestartsAfterItsCountdownIntoAFreshRun) {
  UdpPortHolder held(g_trafficPort);
  ASSERT_TRUE(held.held()) << "port " << g_trafficPort << " is in use";
  ShellHarness& h = makeHarness();
  h.start();

  ASSERT_TRUE(waitUntil([&] { return contains(h.log(), "Restarting after 15 seconds"); }, kRunLimit)) << h.log();
  held.release();
  ASSERT_TRUE(waitUntil([&] { return contains(h.log(), "Traffic Reader connected"); }, kRunLimit)) << h.log();

  SouthboundFeed feed(g_trafficPort);
  EXPECT_TRUE(waitUntil(
      [&] {
        feed.sendWhenDue();
        return g_mainWindow.liveCount.load() > 0 && h.aiObjectCount() > g_mainWindow.staticCount.load();
      },
      kRunLimit))
      << "no live aircraft was created";

  const std::string log = h.log();
  EXPECT_TRUE(contains(log, "Exiting: READER ERROR")) << log;
  EXPECT_TRUE(contains(log, "The Traffic Reader has stopped with error: bind")) << log;

  std::vector<std::string> countdown;
  for (const std::string& text : h.statusTexts())
    if (text.starts_with("Restarting after")) countdown.push_back(text);
  std::vector<std::string> expected;
  for (int s = 15; s >= 1; --s) expected.push_back(fmt::format("Restarting after {} second{}", s, s == 1 ? "" : "s"));
  // The window shows the text current when it repaints; on a loaded machine several steps can fall into one
  // repaint, the first and the last too, so the shown texts are the countdown's in order, and the log marks
  // its start and its end (the close-down tests check every step on an injected clock).
  ASSERT_FALSE(countdown.empty());
  EXPECT_TRUE(contains(log, "Restart countdown finished")) << log;
  std::size_t next = 0;  // the countdown texts appear in order, each once
  bool inOrder = true;
  for (const std::string& text : countdown) {
    const auto at = std::find(expected.begin() + static_cast<std::ptrdiff_t>(next), expected.end(), text);
    inOrder = inOrder && at != expected.end();
    if (at != expected.end()) next = static_cast<std::size_t>(at - expected.begin()) + 1;
  }
  EXPECT_TRUE(inOrder) << fmt::format("{}", fmt::join(countdown, " | "));

  EXPECT_EQ(h.savedSetting("SCAN_LIVERIES"), "false");
  EXPECT_EQ(h.savedSetting("SCAN_AIRPORTS"), "false");
  EXPECT_EQ(h.downloads().requestCount("versions.json"), 1);

  // The restart's run begins as a fresh process would, but for what outlives a run and what the reset sets on
  // purpose.
  const std::map<std::string, std::string> resetOnPurpose = {
      {"qnhReader.lastQnh", "1013"}, {"g_trafficIndicatorLatched", "true"}, {"g_qnhIndicatorLatched", "true"}};
  std::optional<std::vector<RunStateValue>> restartDump;
  for (const auto& dump : h.runStartDumps()) {
    for (const RunStateValue& row : dump)
      if (row.name == "g_restartPending" && row.value == "true") restartDump = dump;
  }
  ASSERT_TRUE(restartDump.has_value()) << "the restart's StartRun was not seen";
  ASSERT_FALSE(freshRunState().empty());
  for (const RunStateValue& row : *restartDump) {
    if (row.survives) continue;
    const std::string name(row.name);
    // Every message to the window stores its handle again, and messages come between the reset and StartRun.
    if (name == "g_wndProcHwnd") continue;
    const auto onPurpose = resetOnPurpose.find(name);
    EXPECT_EQ(row.value, onPurpose != resetOnPurpose.end() ? onPurpose->second : freshRunState().at(name)) << name;
  }

  ASSERT_TRUE(platform::close());
  EXPECT_EQ(h.waitForExit(kRunLimit), 0);
  EXPECT_TRUE(contains(h.log(), "Exiting: USER CLOSED SIM")) << h.log();
}

// A simulator the program does not serve is a system error: the error line stays until the user closes the window.
TEST_F(RunHarnessTest, SystemErrorOfTheSimulatorLinkWaitsForTheUsersClose) {
  harness_.emplace(dir() / "run", HarnessOptions{kTimeScale, {{"VANDREL", "true"}}, {{"generation", "Other"}}});
  ShellHarness& h = *harness_;
  h.start();

  ASSERT_TRUE(waitUntil([&] { return contains(h.log(), "Exiting: SYSTEM ERROR"); }, kRunLimit)) << h.log();
  EXPECT_TRUE(contains(h.log(), "77: 'Other' not being MSFS 2020 or MSFS 2024 connects ... ?")) << h.log();
  // Two seconds are twenty of program time, forty polls of the close-down's wait.
  EXPECT_FALSE(h.waitForExit(2s).has_value()) << "the program closed itself\n" << h.log();

  ASSERT_TRUE(platform::close());
  EXPECT_EQ(h.waitForExit(kRunLimit), 0);
}

// A start-up error the window answers with the packages path: the user types it and presses Enter, the run
// restarts at once and either works or ends in an error of its own, and the window's close then ends the program.
TEST_F(RunHarnessTest, TypedInstallPathFixedPortRestartsAndTheCloseThenEndsTheProgram) {
  // "Jürgen" in Windows-1252, one byte per letter, as an editor in the ANSI code page saves it.
  constexpr std::string_view kAnsiFolder = "C:\\Users\\J\xFCrgen\\Packages";
  constexpr std::string_view kTypeThePath = "Type the full path to your Community folder above, then press Enter";
  const std::string kError150 = fmt::format("150: No install path detected. {}", kTypeThePath);
  // "{root}/old/Packages", a packages folder that is still there, with its Community folder as the case has it.
  enum class OldCommunity { None, Missing, LinkToNothing };
  struct Case {
    std::string_view name;
    // "{root}" in a value or the error stands for the case's run folder.
    std::vector<std::pair<std::string, std::string>> settings;
    // Written below the run's local application-data folder when not empty.
    std::string userCfg;
    std::string error;
    nlohmann::json scenario;
    std::string_view restartedRunReached;
    OldCommunity oldCommunity;
  };
  const std::string kError151Community =
      fmt::format("151: Community folder not found. {}. Missing: {{root}}/old/Packages/Community", kTypeThePath);
  const Case cases[] = {
      {"error 150, a run that works",
       {},
       "",
       kError150,
       nlohmann::json::object(),
       "Traffic Reader connected",
       OldCommunity::None},
      {"error 150, a run that ends in an error",
       {},
       "",
       kError150,
       {{"generation", "Other"}},
       "Exiting: SYSTEM ERROR",
       OldCommunity::None},
      {"UserCfg.opt not UTF-8",
       {},
       fmt::format("InstalledPackagesPath \"{}\"\n", kAnsiFolder),
       kError150,
       nlohmann::json::object(),
       "Traffic Reader connected",
       OldCommunity::None},
      {"MSFS_INSTALL_PATH not UTF-8",
       {{"MSFS_INSTALL_PATH", std::string(kAnsiFolder)}},
       "",
       fmt::format("152: Saved install path is not UTF-8 text. {}", kTypeThePath),
       nlohmann::json::object(),
       "Traffic Reader connected",
       OldCommunity::None},
      // Found or typed in an earlier run, moved away since.
      {"packages folder gone",
       {{"MSFS_INSTALL_PATH", "{root}/gone/Packages"}},
       "",
       fmt::format("151: Packages folder not found. {}. Missing: {{root}}/gone/Packages", kTypeThePath),
       nlohmann::json::object(),
       "Traffic Reader connected",
       OldCommunity::None},
      // The packages folder is still there, its Community folder gone, or moved to a drive since unplugged and
      // linked back.
      {"Community folder gone",
       {{"MSFS_INSTALL_PATH", "{root}/old/Packages"}},
       "",
       kError151Community,
       nlohmann::json::object(),
       "Traffic Reader connected",
       OldCommunity::Missing},
      {"Community a link to nothing",
       {{"MSFS_INSTALL_PATH", "{root}/old/Packages"}},
       "",
       kError151Community,
       nlohmann::json::object(),
       "Traffic Reader connected",
       OldCommunity::LinkToNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir() / c.name;
    const auto inRoot = [&root](const std::string& text) {
      return fmt::format(fmt::runtime(text), fmt::arg("root", root.string()));
    };
    std::vector<std::pair<std::string, std::string>> settings{{"VANDREL", "true"}};
    for (const auto& [key, value] : c.settings) settings.emplace_back(key, inRoot(value));
    harness_.emplace(root, HarnessOptions{kTimeScale, settings, c.scenario});
    ShellHarness& h = *harness_;
    // Nothing for the detection to find: the packages folder lies where only the user knows it.
    const fs::path packages = h.folder().root / "typed" / "Packages";
    fs::create_directories(packages.parent_path());
    fs::rename(h.folder().root / "roaming" / "Microsoft Flight Simulator" / "Packages", packages);
    if (c.oldCommunity != OldCommunity::None) {
      const fs::path oldPackages = root / "old" / "Packages";
      fs::create_directories(oldPackages / "Official");
      if (c.oldCommunity == OldCommunity::LinkToNothing)
        fs::create_directory_symlink(root / "unplugged" / "Community", oldPackages / "Community");
    }
    if (!c.userCfg.empty())
      writeFile(h.folder().root / "local" / "Packages" / "Microsoft.FlightSimulator_8wekyb3d8bbwe" / "LocalCache" /
                    "UserCfg.opt",
                c.userCfg);
    h.start();

    ASSERT_TRUE(waitUntil([&] { return contains(h.log(), "Exiting: SYSTEM ERROR"); }, kRunLimit)) << h.log();
    EXPECT_TRUE(contains(h.log(), fmt::format("Error {}\n", inRoot(c.error)))) << h.log();
    EXPECT_TRUE(gf_isUtf8(h.log())) << "the bytes that are not UTF-8 text reached the log";
    // The user reads the error before typing: close-down is waiting on it by then.
    std::this_thread::sleep_for(kReadingTime);
    ASSERT_TRUE(platform::type(ALL_INSTALL_PATH.controlId(), packages.wstring()));
    ASSERT_TRUE(platform::enter(ALL_INSTALL_PATH.controlId()));
    ASSERT_TRUE(waitUntil([&] { return contains(h.log(), "Restart countdown finished"); }, kRunLimit))
        << "the typed path did not restart the run\n" << h.log();
    const std::size_t restartAt = h.log().find("Restart countdown finished");
    ASSERT_TRUE(waitUntil([&] { return h.log().find(c.restartedRunReached, restartAt) != std::string::npos; },
                          kRunLimit))
        << h.log();

    ASSERT_TRUE(platform::close());
    EXPECT_EQ(h.waitForExit(kRunLimit), 0) << "the close did not end the program\n" << h.log();
    EXPECT_TRUE(contains(h.log().substr(restartAt), "Exiting: ")) << h.log();
    harness_.reset();
  }
}

// ---- the entry in a child ----

// The program in a child copy of this test program, working in `folder` with the parent's environment.
class ChildProgram {
 public:
  ChildProgram(const fs::path& folder, const fs::path& resultPath) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      // A shard filter would skip the test the child needs.
      if (name == "GTEST_TOTAL_SHARDS" || name == "GTEST_SHARD_INDEX" || name == "GTEST_OUTPUT") continue;
      env.push_back(entry);
    }
    env.push_back(fmt::format("TARVELON_TIME_SCALE={}", kTimeScale));
    env.push_back(std::string(kChildResultVariable) + "=" + resultPath.string());
    pid_ = qor::test::spawnSelf({"/proc/self/exe", "--gtest_filter=RunHarnessTest.*"}, std::move(env),
                     resultPath.parent_path() / "stderr.txt", folder);
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  ~ChildProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  void signal(int sig) const { kill(pid_, sig); }

  // The exit code; nullopt when it did not end in time (it is then killed) or died by a signal.
  std::optional<int> exitCode(std::chrono::milliseconds limit) {
    std::optional<int> code;
    waitUntil(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          pid_ = -1;
          if (WIFEXITED(status)) code = WEXITSTATUS(status);
          return true;
        },
        limit);
    return code;
  }

 private:
  pid_t pid_ = -1;
};

// The whole lifecycle up to the readers, then the system's close: the entry returns with its main thread alone.
TEST_F(RunHarnessTest, ExitFixedPortLeavesTheMainTaskAloneWhenTheEntryReturns) {
  ShellHarness& h = makeHarness();
  const fs::path result = h.folder().root / "runtime" / "result.txt";
  ChildProgram child(h.folder().program, result);
  ASSERT_TRUE(child.started());
  const fs::path log = h.folder().program / "Log.txt";
  ASSERT_TRUE(waitUntil([&] { return contains(readFile(log), "Traffic Reader connected"); }, kRunLimit))
      << readFile(log) << readFile(result.parent_path() / "stderr.txt");
  child.signal(SIGTERM);
  EXPECT_EQ(child.exitCode(kRunLimit), 0) << readFile(result.parent_path() / "stderr.txt");
  EXPECT_EQ(readFile(result), "threads=1\n");
  EXPECT_TRUE(contains(readFile(log), "Exiting: USER CLOSED SIM")) << readFile(log);
}

}  // namespace
}  // namespace qor::test
