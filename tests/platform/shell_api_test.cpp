// Known folders from the environment and the shell "open" through xdg-open.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/shell_api.h"
#include "platform/text_codec.h"
#include "support/env_guard.h"
#include "support/fake_opener.h"
#include "support/test_support.h"

namespace {

using qor::test::EnvGuard;

// Gives nullopt when the call fails, and checks that the out pointer is null then. Each wide
// character is cut to one byte, so only ASCII paths come back intact.
std::optional<std::string> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &raw))) {
    EXPECT_EQ(raw, nullptr);
    return std::nullopt;
  }
  std::string out;
  for (const wchar_t* p = raw; *p; ++p) out.push_back(static_cast<char>(*p));
  // The string is the caller's to free, and only after the copy above has been taken.
  CoTaskMemFree(raw);
  return out;
}

// A null variable column means not set; an empty roaming means the call has to fail.
struct FolderRow {
  const char* name;
  const char* appdata;
  const char* xdg;
  const char* home;
  std::optional<std::string> roaming;
};

TEST(SHGetKnownFolderPath, RoamingFolderSources) {
  const FolderRow rows[] = {
      {"APPDATA wins", "/a/roam", "/x/config", "/h", "/a/roam"},
      {"XDG when no APPDATA", nullptr, "/x/config", "/h", "/x/config"},
      {"relative XDG ignored", nullptr, "rel/config", "/h", "/h/.config"},
      {"HOME fallback", nullptr, nullptr, "/h", "/h/.config"},
      {"nothing known", nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row sets all three variables, nulls included, so none depends on the machine's
    // environment or on the row before.
    EnvGuard env;
    env.set("APPDATA", row.appdata);
    env.set("XDG_CONFIG_HOME", row.xdg);
    env.set("HOME", row.home);
    EXPECT_EQ(knownFolder(FOLDERID_RoamingAppData), row.roaming);
  }
}

TEST(SHGetKnownFolderPath, LocalFolderSources) {
  EnvGuard env;
  env.set("LOCALAPPDATA", "/l/local");
  EXPECT_EQ(knownFolder(FOLDERID_LocalAppData), std::optional<std::string>("/l/local"));
  // LOCALAPPDATA has to go before the fallback under HOME can show.
  env.set("LOCALAPPDATA", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  env.set("HOME", "/h");
  EXPECT_EQ(knownFolder(FOLDERID_LocalAppData), std::optional<std::string>("/h/.local/share"));
}

class ShellExecuteTest : public qor::test::TempDirTest {
 protected:
  // A stand-in opener on PATH that records its arguments, one per line.
  void installOpener(int exitCode) { opener_.emplace(dir(), exitCode); }
  // Empty until installOpener runs, so a test calls that before it asks for opened() or
  // removeFromPath().
  std::optional<qor::test::FakeOpener> opener_;
};

TEST_F(ShellExecuteTest, OpenPassesTheFileAsOneArgument) {
  installOpener(0);
  // A shell would split this name at the space and the semicolon and run the part in $(); it must
  // arrive as one line, unchanged.
  const std::wstring tricky = L"/tmp/a b;$(touch x)'\"";
  const auto result = reinterpret_cast<std::intptr_t>(
      ShellExecuteW(nullptr, L"open", tricky.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  EXPECT_GT(result, 32);
  EXPECT_EQ(opener_->opened(), "/tmp/a b;$(touch x)'\"\n");
  EXPECT_FALSE(std::filesystem::exists(dir() / "x"));
}

// The returned HINSTANCE is only a number: above 32 the open succeeded, otherwise it is an error
// code.
std::intptr_t shellOpen(const wchar_t* operation, const wchar_t* file) {
  return reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, operation, file, nullptr, nullptr, SW_SHOWNORMAL));
}

TEST_F(ShellExecuteTest, ResultTellsWhetherTheOpenerStarted) {
  installOpener(3);  // how the opener fares later is the desktop's affair
  EXPECT_GT(shellOpen(L"open", L"/tmp"), 32);
  opener_->removeFromPath();
  EXPECT_EQ(shellOpen(L"open", L"/tmp"), 2);
  // The opener is still gone here, yet the answer is 31 and not 2: the operation itself is
  // refused.
  EXPECT_EQ(shellOpen(L"print", L"/tmp"), 31);
  EXPECT_EQ(shellOpen(L"open", L""), 2);
}

TEST_F(ShellExecuteTest, ReturnsAtOnceAndReapsTheOpenerInTheBackground) {
  // An opener that stays a while, as one that runs its program in the foreground does.
  const auto bin = dir() / "slow";
  std::filesystem::create_directories(bin);
  const auto pidFile = dir() / "pid.txt";
  // exec keeps the process number, so the one written by $$ is that of the sleep to be reaped.
  // PATH will hold only this folder, hence the full path to sleep.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho $$ > '" << pidFile.string() << "'\nexec /bin/sleep 1\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  EnvGuard env;
  env.set("PATH", bin.string());

  const auto started = std::chrono::steady_clock::now();
  EXPECT_GT(shellOpen(L"open", L"/tmp"), 32);
  // The opener stays for a second, so a call that waited for it would overrun this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_FALSE(platform::waitForShellOpens(std::chrono::milliseconds(0)));

  // The pid file and the process state are read only after this wait, when the opener has ended.
  ASSERT_TRUE(platform::waitForShellOpens(std::chrono::seconds(10)));
  const std::string pid = qor::test::readFile(pidFile);
  ASSERT_FALSE(pid.empty());
  // Reaped: no zombie is left under the opener's number (a new process may have taken it meanwhile).
  const std::string stat = qor::test::readFile("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
  // In "1234 (sleep) S 1" the match is at 11 and the state letter at 13. Text without a match
  // passes, as no process is left to show.
  const auto state = stat.find(") ");
  EXPECT_TRUE(state == std::string::npos || stat.at(state + 2) != 'Z') << stat;
}

}  // namespace
