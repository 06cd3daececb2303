// The process entry, run as a fresh child copy of this test program in the test's own folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/textfile.h"
#include "platform/test_driver.h"
#include "shell/app_main.h"
#include "shell/run_state.h"
#include "support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set in the child: where it writes what the run left behind.
constexpr const char* kResultVariable = "TARVELON_ENTRY_RESULT";

// In the child the program runs instead of the tests, from main as the executable does.
class ProgramInChild : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* resultPath = std::getenv(kResultVariable);
    if (resultPath == nullptr) return;
    const int code = qor::gf_tarvelonMain(0, nullptr);
    std::ofstream(resultPath) << "production=" << qor::g_productionMode
                              << "\nreason=" << qor::gf_exitReasonName(qor::g_exitReason.load())
                              << "\nwindowClosed=" << qor::g_windowClosed.load() << "\n";
    for (const platform::MessageBoxRecord& box : platform::messageBoxes())
      std::ofstream(resultPath, std::ios::app) << "box=" << qor::wide_to_utf8(box.text) << " type=" << box.type << "\n";
    qor::gf_closeLog();
    std::fflush(nullptr);
    std::_Exit(code);
  }
};
[[maybe_unused]] ::testing::Environment* const g_programInChild =
    ::testing::AddGlobalTestEnvironment(new ProgramInChild);

// One run of the program in the working folder `folder`, with its own known folders and runtime folder.
class Program {
 public:
  Program(const fs::path& folder, const std::vector<std::string>& arguments, const fs::path& appData)
      : folder_(folder) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      // A shard filter would skip the test the child needs; the child shows no live view.
      if (name == "GTEST_TOTAL_SHARDS" || name == "GTEST_SHARD_INDEX" || name == "GTEST_OUTPUT" || name == "DISPLAY" ||
          name == "APPDATA" || name == "LOCALAPPDATA" || name == "XDG_RUNTIME_DIR" || name == "TARVELON_WINDOW_PNG")
        continue;
      env.push_back(entry);
    }
    env.push_back("APPDATA=" + appData.string());
    env.push_back("LOCALAPPDATA=" + (folder / "local").string());
    env.push_back("XDG_RUNTIME_DIR=" + (folder / "runtime").string());
    env.push_back(std::string(kResultVariable) + "=" + resultPath().string());

    std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=Entry*"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    pid_ = qor::test::spawnSelf(std::move(args), std::move(env), stderrPath());
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // The log is opened after the signals are blocked, so a signal from then on closes the window.
  bool waitForLog() const {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      std::error_code ec;
      if (fs::exists(folder_ / "Log.txt", ec)) return true;
      if (exited()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  void signal(int sig) const { kill(pid_, sig); }

  // The exit status, nullopt when the child did not end in time (it is then killed) or died by a signal.
  std::optional<int> exitStatus() {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        if (!WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::string result() const { return qor::test::readFile(resultPath()); }
  std::string errors() const { return qor::test::readFile(stderrPath()); }

 private:
  bool exited() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }
  // In the runtime folder, which stays writable when a test takes the working folder's rights away.
  fs::path resultPath() const { return folder_ / "runtime" / "result.txt"; }
  fs::path stderrPath() const { return folder_ / "runtime" / "stderr.txt"; }

  fs::path folder_;
  pid_t pid_ = -1;
};

class EntryTest : public qor::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* sub : {"docs", "local", "runtime"}) fs::create_directories(dir() / sub);
  }
  fs::path appData() const { return dir() / "roaming"; }

  // Starts the program, closes it as the system would and returns what it left behind.
  std::string runAndClose(const std::vector<std::string>& arguments, int sig = SIGTERM) {
    // Left by the previous run of the test: the wait below must see the new log.
    for (const fs::path& old : {dir() / "Log.txt", dir() / "runtime" / "result.txt"}) fs::remove(old);
    Program program(dir(), arguments, appData());
    EXPECT_TRUE(program.started());
    EXPECT_TRUE(program.waitForLog());
    program.signal(sig);
    EXPECT_EQ(program.exitStatus(), 0) << program.errors();
    return program.result();
  }
};

TEST_F(EntryTest, ProductionArgumentsLastOneWins) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool production;
  } rows[] = {
      {"upper case", {"--PRODUCTION"}, true},
      {"slash form", {"/production"}, true},
      {"off after on", {"--Production", "--no-production"}, false},
      {"on after off", {"/No-Production", "other", "--production"}, true},
      {"single dash ignored", {"-production"}, false},
      {"no argument", {}, false},
  };
  for (const auto& row : rows) {
    const std::string result = runAndClose(row.arguments);
    EXPECT_NE(result.find(row.production ? "production=1\n" : "production=0\n"), std::string::npos)
        << row.name << ": " << result;
  }
}

// Each of the three signals ends the program through the close button's sequence. The folder has no "docs",
// so the run stops on that fault (before or after the signal) and only the close ends it.
TEST_F(EntryTest, SignalsCloseLikeTheCloseButton) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string result = runAndClose({}, sig);
    EXPECT_NE(result.find("windowClosed=1\n"), std::string::npos) << strsignal(sig) << ": " << result;
  }
}

TEST_F(EntryTest, SecondInstanceExits255AndWritesNothing) {
  Program first(dir(), {}, appData());
  ASSERT_TRUE(first.waitForLog());

  Program second(dir(), {}, appData());
  EXPECT_EQ(second.exitStatus(), 255);
  EXPECT_EQ(second.errors(), "");
  // Opening the log would have kept the running instance's one as Log0.txt.
  EXPECT_FALSE(fs::exists(dir() / "Log0.txt"));

  first.signal(SIGTERM);
  EXPECT_EQ(first.exitStatus(), 0);
  const std::string log = qor::test::readFile(dir() / "Log.txt");
  EXPECT_EQ(log.find("Tarvelon version"), log.rfind("Tarvelon version")) << log;
}

TEST_F(EntryTest, UnwritableLogExitsOneWithOneStderrLine) {
  // A folder named Log.txt cannot be opened as the log even by root, for whom a read-only folder is writable.
  fs::create_directory(dir() / "Log.txt");
  fs::permissions(dir(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Program program(dir(), {}, appData());
  const std::optional<int> status = program.exitStatus();
  fs::permissions(dir(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(program.errors(), "Failed to write file Log.txt\n");
  // Started from Explorer there is no stderr: the same text in a box that comes to the front.
  EXPECT_NE(program.result().find(fmt::format("box=Failed to write file Log.txt type={}\n",
                                              MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST)),
            std::string::npos)
      << program.result();
}

TEST_F(EntryTest, SettingsFolderIsCreatedWithItsParents) {
  const fs::path deep = dir() / "a" / "b";
  Program program(dir(), {}, deep);
  ASSERT_TRUE(program.waitForLog());
  program.signal(SIGTERM);
  EXPECT_EQ(program.exitStatus(), 0);
  EXPECT_TRUE(fs::is_directory(deep / "Tarvelon"));
}

TEST_F(EntryTest, SettingsFolderThatCannotBeMadeEndsTheProgram) {
  qor::test::writeFile(dir() / "plain", "x");
  Program program(dir(), {}, dir() / "plain" / "roaming");
  EXPECT_EQ(program.exitStatus(), 0);
  EXPECT_NE(qor::test::readFile(dir() / "Log.txt").find("\nFailed to create directory: "), std::string::npos);
}

}  // namespace
