// Known folders from the environment and the shell "open" through xdg-open.
#include <cstdlib>
#include <filesystem>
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

std::optional<std::string> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &raw))) {
    EXPECT_EQ(raw, nullptr);
    return std::nullopt;
  }
  std::string out;
  for (const wchar_t* p = raw; *p; ++p) out.push_back(static_cast<char>(*p));
  CoTaskMemFree(raw);
  return out;
}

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
  env.set("LOCALAPPDATA", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  env.set("HOME", "/h");
  EXPECT_EQ(knownFolder(FOLDERID_LocalAppData), std::optional<std::string>("/h/.local/share"));
}

class ShellExecuteTest : public qor::test::TempDirTest {
 protected:
  // A stand-in opener on PATH that records its arguments, one per line.
  void installOpener(int exitCode) { opener_.emplace(dir(), exitCode); }
  std::optional<qor::test::FakeOpener> opener_;
};

TEST_F(ShellExecuteTest, OpenPassesTheFileAsOneArgument) {
  installOpener(0);
  const std::wstring tricky = L"/tmp/a b;$(touch x)'\"";
  const auto result = reinterpret_cast<std::intptr_t>(
      ShellExecuteW(nullptr, L"open", tricky.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  EXPECT_GT(result, 32);
  EXPECT_EQ(opener_->opened(), "/tmp/a b;$(touch x)'\"\n");
  EXPECT_FALSE(std::filesystem::exists(dir() / "x"));
}

TEST_F(ShellExecuteTest, FailuresGiveCodesUpTo32) {
  installOpener(3);
  EXPECT_LE(reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, L"open", L"/tmp", nullptr, nullptr, 1)), 32);
  opener_->removeFromPath();
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, L"open", L"/tmp", nullptr, nullptr, 1)), 2);
  EXPECT_LE(reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, L"print", L"/tmp", nullptr, nullptr, 1)), 32);
}

}  // namespace
