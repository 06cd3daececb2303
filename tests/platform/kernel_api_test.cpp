// Kernel and shell calls: the single-instance mutex across processes, command lines, resources, monitors.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel_api.h"
#include "platform/test_driver.h"
#include "platform/user_api.h"
#include "support/env_guard.h"
#include "support/test_support.h"

// POSIX leaves the declaration of environ to the program. runChild passes it to posix_spawn, so
// the child sees the variables set just before.
extern char** environ;

namespace {

// Serves two purposes: its presence tells the child that it is the helper, and its value is the
// name of the mutex to try.
constexpr const char* kChildMutexVariable = "TARVELON_TEST_MUTEX_CHILD";

using qor::test::EnvGuard;

// ---- single instance ----

// Runs only inside the helper process started below: tries the mutex and exits as the program does.
TEST(SingleInstanceChild, TriesTheMutex) {
  // In an ordinary run the variable is not set, and the test skips itself.
  const char* name = std::getenv(kChildMutexVariable);
  if (name == nullptr) GTEST_SKIP() << "helper for SingleInstance tests";
  CreateMutexA(nullptr, FALSE, name);
  // CreateMutexA succeeds even when the mutex exists already, so only the last error tells the two
  // cases apart, and it must be read before any other call. _Exit ends the process at once, so the
  // exit code carries this answer and not the test framework's result. The handle is left for the
  // end of the process to release.
  std::_Exit(GetLastError() == ERROR_ALREADY_EXISTS ? 255 : 0);
}

// Starts this test program again, running only the helper above; its exit code, or -1 on a time-out.
int runChild(const std::string& mutexName) {
  // This Linux path leads to the running program itself, whatever its name or folder. The strings
  // are not const because argv needs pointers to writable characters.
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=SingleInstanceChild.TriesTheMutex";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  EnvGuard env;
  env.set(kChildMutexVariable, mutexName.c_str());
  // A sharded run's share would filter the helper out of the child's run.
  env.set("GTEST_TOTAL_SHARDS", nullptr);
  env.set("GTEST_SHARD_INDEX", nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  // Polls every 10 milliseconds instead of blocking, so a child that hangs cannot hang the whole
  // test run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Waits for the killed child as well, so that it does not stay behind as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal gives -1, which cannot be mistaken for the helper's 0 or 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test a runtime folder of its own, so that its lock files never meet those of a
// program running on the same machine.
class SingleInstanceTest : public qor::test::TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first, because dir() is needed on the next line.
    TempDirTest::SetUp();
    env_.set("XDG_RUNTIME_DIR", dir().c_str());
  }
  EnvGuard env_;
  // The same name is spelled as a wide literal in the tests that call CreateMutexW; the two must
  // stay equal for the child to reach the same mutex.
  const std::string name_ = "Local\\$TRVN$";
};

TEST_F(SingleInstanceTest, SecondProcessIsRefusedWhileTheFirstHoldsTheMutex) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name_.c_str());
  ASSERT_NE(mutex, nullptr);
  // Shows that the mutex is new; an existing one would also return a handle, but with
  // ERROR_ALREADY_EXISTS.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(runChild(name_), 255);
  EXPECT_EQ(runChild("Local\\$OTHER$"), 0);  // another name is another mutex
  ASSERT_TRUE(CloseHandle(mutex));
  EXPECT_EQ(runChild(name_), 0);  // released with the last handle
}

// The mutex lives as long as one handle to it is open: after the first is closed the child is
// still refused, and after the second it gets through. The child uses CreateMutexA and this test
// CreateMutexW, so both forms must lead to one mutex.
TEST_F(SingleInstanceTest, SameProcessSharesTheMutexUntilItsLastHandle) {
  HANDLE first = CreateMutexW(nullptr, FALSE, L"Local\\$TRVN$");
  ASSERT_NE(first, nullptr);
  HANDLE second = CreateMutexW(nullptr, FALSE, L"Local\\$TRVN$");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(CloseHandle(first));
  EXPECT_EQ(runChild(name_), 255);
  ASSERT_TRUE(CloseHandle(second));
  // A second close of the same handle fails instead of releasing anything twice.
  EXPECT_FALSE(CloseHandle(second));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(runChild(name_), 0);
}

// Characters such as the backslash, the dollar sign, the dot and the slash become a percent sign
// and their hex code: a backslash gives %5C. So different names cannot fall together, as a_b and
// a/b would if the slash simply became an underscore, and ../x cannot leave the folder.
TEST_F(SingleInstanceTest, NamesBecomeDistinctFileNamesInTheRuntimeFolder) {
  EXPECT_EQ(platform::mutexLockPath(L"Local\\$TRVN$"), dir().string() + "/Local%5C%24TRVN%24.lock");
  EXPECT_NE(platform::mutexLockPath(L"a_b"), platform::mutexLockPath(L"a/b"));
  EXPECT_EQ(platform::mutexLockPath(L"../x"), dir().string() + "/%2E%2E%2Fx.lock");
  // Windows allows a mutex without a name; here a null name is refused, with an error code.
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SingleInstanceTest, WithoutRuntimeFolderTheLockLivesInAPrivateTmpFolder) {
  env_.set("XDG_RUNTIME_DIR", nullptr);
  // The user's number in the folder name keeps the locks of different users apart.
  const std::string expected = "/tmp/tarvelon-" + std::to_string(getuid()) + "/Local%5C%24TRVN%24.lock";
  EXPECT_EQ(platform::mutexLockPath(L"Local\\$TRVN$"), expected);
}

// ---- command line ----

struct SplitCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // or underscores.
  const char* name;
  const wchar_t* line;
  std::vector<std::wstring> args;
};
// GoogleTest finds this by its name and prints the row's name instead of the raw bytes of the
// struct.
void PrintTo(const SplitCase& row, std::ostream* os) { *os << row.name; }

class CommandLineTest : public ::testing::TestWithParam<SplitCase> {};

// Copies the arguments out before freeing them: the pointers and the strings lie in one block,
// which a single LocalFree returns. A failed split gives an empty list, which no row of the table
// expects.
std::vector<std::wstring> split(const wchar_t* line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line, &count);
  std::vector<std::wstring> out;
  if (argv == nullptr) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
  // A null pointer follows the last argument, as in the argv of main.
  EXPECT_EQ(argv[count], nullptr);
  LocalFree(argv);
  return out;
}

TEST_P(CommandLineTest, SplitsByTheWindowsRules) { EXPECT_EQ(split(GetParam().line), GetParam().args); }

// Before a quote, two backslashes count as one, and an odd one left over makes the quote literal:
// three backslashes and a quote give one backslash and a quote. Elsewhere backslashes stand for
// themselves. A doubled quote inside quotes gives one quote and also ends the quoting, so in the
// DoubledQuote row the quote after b opens a new quoted part that takes in the space and c. The
// program name follows simpler rules, where a backslash never escapes a quote.
INSTANTIATE_TEST_SUITE_P(
    Kernel, CommandLineTest,
    ::testing::Values(
        SplitCase{"Plain", L"prog --production x", {L"prog", L"--production", L"x"}},
        SplitCase{"QuotedProgramWithSpaces", L"\"C:\\Program Files\\t.exe\" /production", {L"C:\\Program Files\\t.exe", L"/production"}},
        SplitCase{"ProgramNameTakesNoEscapes", L"\"C:\\dir\\\" x", {L"C:\\dir\\", L"x"}},
        SplitCase{"QuotedArgument", L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
        SplitCase{"QuotesInsideAnArgument", L"prog a\"b c\"d", {L"prog", L"ab cd"}},
        SplitCase{"OddBackslashesEscapeAQuote", L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},
        SplitCase{"EvenBackslashesBeforeAQuote", L"prog a\\\\\"b c\"", {L"prog", L"a\\b c"}},
        SplitCase{"BackslashesAloneAreLiteral", L"prog C:\\a\\\\b\\", {L"prog", L"C:\\a\\\\b\\"}},
        SplitCase{"EmptyQuotedArgument", L"prog \"\" x", {L"prog", L"", L"x"}},
        SplitCase{"DoubledQuoteInsideQuotesEndsThem", L"prog \"a\"\"b\" c", {L"prog", L"a\"b c"}},
        SplitCase{"TripleQuote", L"prog \"\"\"x", {L"prog", L"\"x"}},
        SplitCase{"TabsSeparate", L"prog\ta\t\tb", {L"prog", L"a", L"b"}},
        SplitCase{"TrailingSpaceIgnored", L"prog a   ", {L"prog", L"a"}},
        SplitCase{"LeadingSpaceGivesEmptyProgram", L"  prog a", {L"", L"prog", L"a"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", L"prog \"a b", {L"prog", L"a b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, EmptyLineGivesTheProgramPath) {
  const auto args = split(L"");
  ASSERT_EQ(args.size(), 1u);
  // Depends on the name of the test program; if that is renamed, this text must follow.
  EXPECT_NE(args[0].find(L"platform_tests"), std::wstring::npos);
}

// The hard cases are an empty argument, which vanishes unless quoted, and a quoted one that ends
// in a backslash, which would escape the closing quote unless doubled.
TEST(CommandLine, JoinedArgumentsSplitBackUnchanged) {
  const std::vector<std::wstring> args = {L"C:\\Program Files\\prog.exe", L"plain", L"with space", L"",
                                          L"quote\"inside", L"trailing\\", L"C:\\dir with space\\",
                                          L"\\\\server\\share", L"tab\there", L"\\\"", L"\xE9t\xE9"};
  EXPECT_EQ(split(platform::joinCommandLine(args).c_str()), args);
}

TEST(CommandLine, GetCommandLineHoldsThisProcesssArguments) {
  const auto args = split(GetCommandLineW());
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find(L"platform_tests"), std::wstring::npos);
}

TEST(Kernel, WcsicmpFoldsAsciiLettersOnly) {
  EXPECT_EQ(_wcsicmp(L"--Production", L"--production"), 0);
  // Only the sign of a result has a meaning. A negative product says that swapping the two strings
  // swaps the sign, without fixing which comes first.
  EXPECT_LT(_wcsicmp(L"-production", L"--production") * _wcsicmp(L"--production", L"-production"), 0);
  // The capital and small e with an acute accent stay different, since folding stops at ASCII.
  EXPECT_NE(_wcsicmp(L"\xC9", L"\xE9"), 0);
  EXPECT_LT(_wcsicmp(L"abc", L"abcd"), 0);
}

// ---- resources and the timer ----

TEST(Kernel, StringResourcesLoadIntoBuffersOfAnySize) {
  // Registers the string first, as there is no resource section to load it from in this test.
  platform::registerStringResource(101, L"Tarvelon");
  HINSTANCE instance = GetModuleHandleW(nullptr);
  wchar_t buffer[100];
  EXPECT_EQ(LoadStringW(instance, 101, buffer, 100), 8);
  EXPECT_EQ(std::wstring(buffer), L"Tarvelon");
  // The size includes the terminator: room for 4 characters gives 3 and a null.
  EXPECT_EQ(LoadStringW(instance, 101, buffer, 4), 3);
  EXPECT_EQ(std::wstring(buffer), L"Tar");
  const wchar_t* direct = nullptr;
  // With size 0 the buffer argument is taken as the address of a pointer, which is set to the
  // stored string. No terminator is promised there, so the next check uses the returned length of
  // 8.
  EXPECT_EQ(LoadStringW(instance, 101, reinterpret_cast<LPWSTR>(&direct), 0), 8);
  EXPECT_EQ(std::wstring(direct, 8), L"Tarvelon");
  EXPECT_EQ(LoadStringW(instance, 999, buffer, 100), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // The buffer held text from the earlier call, so this shows that a failed load empties it.
  EXPECT_EQ(buffer[0], L'\0');
}

// Number 100 loads because it was registered, and 7 was not. The stock icon and cursor need no
// registration and are asked for with a null instance.
TEST(Kernel, IconsAndCursorsAreKnownOnlyWhenRegisteredOrStock) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  platform::registerIconResource(100);
  EXPECT_NE(LoadIconW(instance, MAKEINTRESOURCEW(100)), nullptr);
  EXPECT_EQ(LoadIconW(instance, MAKEINTRESOURCEW(7)), nullptr);
  EXPECT_NE(LoadIconW(nullptr, IDI_APPLICATION), nullptr);
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
}

// ---- events ----

TEST(KernelEvent, AnAutoResetEventReleasesOneWaitAndAManualOneStaysSet) {
  // The second argument asks for manual reset and the third for the state at the start: this event
  // resets itself and begins signalled, and the next is the reverse.
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(automatic, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);  // created signalled
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);   // and reset by that wait
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  // Several set: the lowest index, and only that auto-reset event is reset.
  const HANDLE both[] = {manual, automatic};
  ASSERT_TRUE(SetEvent(automatic));
  // Only the automatic event is set, and it stands second, so the result is index 1.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  ASSERT_TRUE(SetEvent(manual) && SetEvent(automatic));
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  // The wait above returned index 0, so it must have left the automatic event's signal in place
  // for this one.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(automatic));
  EXPECT_TRUE(CloseHandle(manual));
}

TEST(KernelEvent, AWaitEndsAtTheSignalFromAnotherThreadOrAtItsTimeOut) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
  // A time-out may come late but never early.
  EXPECT_GE(Clock::now() - start, 50ms);
  // If the signal comes before the wait begins it is not lost: the event stays set until a wait
  // takes it.
  std::thread setter([event] {
    std::this_thread::sleep_for(50ms);
    SetEvent(event);
  });
  start = Clock::now();
  // A bound far beyond the signal: the wait ends with the signal, not with its time-out.
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0) << "the wait for the other thread's signal";
  EXPECT_LT(Clock::now() - start, 5s);
  // Joined before the handle is closed, so the thread cannot signal a closed event.
  setter.join();
  EXPECT_TRUE(CloseHandle(event));
}

TEST(KernelEvent, HandlesThatAreNoOpenEventAndNamesAreRefused) {
  // Clears the last error, so that the code read afterwards comes from the call under test.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, L"Local\\named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Created signalled, so a wait that still honoured the closed handle would succeed and be
  // noticed.
  HANDLE closed = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"TarvelonEventTestMutex");
  ASSERT_NE(mutex, nullptr);
  // Three kinds of wrong handle: one already closed, one that is open but belongs to a mutex, and
  // null.
  for (HANDLE h : {closed, mutex, static_cast<HANDLE>(nullptr)}) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(h));
  }
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_TRUE(CloseHandle(mutex));
  HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(1, &event, TRUE, 0), WAIT_FAILED);  // waiting for all is not offered
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(0, &event, FALSE, 0), WAIT_FAILED);
  EXPECT_TRUE(CloseHandle(event));
}

// ---- monitors ----

struct MonitorCase {
  // One layout of monitors and one rectangle to look up in it; the name also becomes part of the
  // test's name.
  const char* name;
  std::vector<RECT> areas;  // empty: the default
  RECT probe;
  DWORD flags;
  // When this is empty the test expects no monitor at all, and the primary flag below is not
  // looked at.
  std::optional<RECT> work;  // none: no monitor
  bool primary;
};
void PrintTo(const MonitorCase& row, std::ostream* os) { *os << row.name; }

class MonitorTest : public ::testing::TestWithParam<MonitorCase> {
 protected:
  // Without DISPLAY the row that sets no areas gets the built-in default and not the screen of the
  // machine running the test.
  void SetUp() override { env_.set("DISPLAY", nullptr); }
  // The work areas outlast a test, so they are put back to the default for whatever runs next.
  void TearDown() override { platform::setWorkAreas({}); }
  EnvGuard env_;
};

TEST_P(MonitorTest, FindsTheWorkArea) {
  const auto& row = GetParam();
  platform::setWorkAreas(row.areas);
  HMONITOR monitor = MonitorFromRect(&row.probe, row.flags);
  if (!row.work) {
    EXPECT_EQ(monitor, nullptr);
    return;
  }
  MONITORINFO info{};
  // GetMonitorInfoW requires the size to be filled in before the call.
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
  EXPECT_EQ(info.rcWork.left, row.work->left);
  EXPECT_EQ(info.rcWork.top, row.work->top);
  EXPECT_EQ(info.rcWork.right, row.work->right);
  EXPECT_EQ(info.rcWork.bottom, row.work->bottom);
  EXPECT_EQ((info.dwFlags & MONITORINFOF_PRIMARY) != 0, row.primary);
}

// The first entry is the primary monitor. The heights differ, 1040 and 1080, so a mix-up of the
// two shows in more than the x values.
const std::vector<RECT> kTwoMonitors = {{0, 0, 1920, 1040}, {1920, 0, 3840, 1080}};

// In LargestOverlapWins the rectangle from x 1800 to 2680 has 120 columns on the first monitor and
// 760 on the second, so the second wins although the left edge lies on the first. An empty
// rectangle overlaps nothing and is placed by its position. The flag matters only for a rectangle
// outside every monitor: nearest, none or primary.
INSTANTIATE_TEST_SUITE_P(
    Monitors, MonitorTest,
    ::testing::Values(
        MonitorCase{"DefaultWithoutDisplay", {}, {400, 20, 1280, 536}, MONITOR_DEFAULTTONEAREST, RECT{0, 0, 1920, 1080}, true},
        MonitorCase{"LargestOverlapWins", kTwoMonitors, {1800, 10, 2680, 526}, MONITOR_DEFAULTTONEAREST, RECT{1920, 0, 3840, 1080}, false},
        MonitorCase{"EmptyRectInsideSecond", kTwoMonitors, {2000, 10, 2000, 10}, MONITOR_DEFAULTTONULL, RECT{1920, 0, 3840, 1080}, false},
        MonitorCase{"FarLeftNearest", kTwoMonitors, {-5000, 10, -4120, 526}, MONITOR_DEFAULTTONEAREST, RECT{0, 0, 1920, 1040}, true},
        MonitorCase{"FarRightNearest", kTwoMonitors, {9000, 10, 9880, 526}, MONITOR_DEFAULTTONEAREST, RECT{1920, 0, 3840, 1080}, false},
        MonitorCase{"OutsideWithNullFlag", kTwoMonitors, {-5000, 10, -4120, 526}, MONITOR_DEFAULTTONULL, std::nullopt, false},
        MonitorCase{"OutsideWithPrimaryFlag", kTwoMonitors, {9000, 10, 9880, 526}, MONITOR_DEFAULTTOPRIMARY, RECT{0, 0, 1920, 1040}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
