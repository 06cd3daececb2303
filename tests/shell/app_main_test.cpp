// Shell services: opening the folder that holds a path, UTF-8 to wide text.
#include <optional>

#include <gtest/gtest.h>

#include "shell/app_main.h"
#include "support/env_guard.h"
#include "support/fake_opener.h"
#include "support/test_support.h"

namespace {

// The opener is held in an optional because it needs dir(), so it is built in SetUp, after the
// base class has run its own.
class ShellOpenTest : public qor::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    opener_.emplace(dir());
  }
  std::string opened() const { return opener_->opened(); }

 private:
  std::optional<qor::test::FakeOpener> opener_;
};

TEST_F(ShellOpenTest, OpensTheContainingFolder) {
  if (qor::test::onWindows()) GTEST_SKIP() << "ShellExecuteW opens the folder itself: no stand-in opener records it";
  qor::test::writeFile(dir() / "docs" / "Manual.pdf", "x");
  EXPECT_TRUE(qor::gf_shellOpen(dir() / "docs" / "Manual.pdf"));
  // The record names the folder, not the file in it.
  EXPECT_EQ(opened(), (dir() / "docs").string() + "\n");
}

TEST_F(ShellOpenTest, MissingPathOrNoParentDoesNotCallTheShell) {
  EXPECT_FALSE(qor::gf_shellOpen(dir() / "missing.pdf"));
  qor::test::writeFile("bare.txt", "x");
  // The file exists, so the refusal comes from the path: a bare name has an empty parent_path().
  EXPECT_FALSE(qor::gf_shellOpen("bare.txt"));
  EXPECT_EQ(opened(), "");
}

TEST(Utf8ToWide, ConvertsStrictly) {
  EXPECT_EQ(qor::utf8_to_wide(""), L"");
  EXPECT_EQ(qor::utf8_to_wide("caf\xC3\xA9"), L"caf\u00E9");
  // Beyond the 16-bit plane: a surrogate pair where wide text is UTF-16, one character where it is UTF-32.
  const std::wstring grinning = sizeof(wchar_t) == 2
                                    ? std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}
                                    : std::wstring(1, static_cast<wchar_t>(0x1F600));
  // Four bytes give U+1F600. Less 0x10000 that is 0xF600: its upper ten bits, 0x3D, make 0xD83D
  // and its lower ten, 0x200, make 0xDE00.
  EXPECT_EQ(qor::utf8_to_wide("\xF0\x9F\x98\x80"), grinning);
  try {
    // 0xC3 announces a two-byte character, but 0x28 is no continuation byte (0x80 to 0xBF). Strict
    // means an exception here, not a replacement character.
    qor::utf8_to_wide("\xC3\x28");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "utf8_to_wide: invalid UTF-8");
  }
}

TEST(KnownFolders, RoamingFolderFollowsAppdata) {
  if (qor::test::onWindows()) GTEST_SKIP() << "SHGetKnownFolderPath reads the user's shell folders, not APPDATA";
  // The guard has to live until the call below has read the variable.
  const qor::test::EnvGuard env("APPDATA", "/some/roaming");
  EXPECT_EQ(qor::gf_getRoamingAppDataPath(), std::filesystem::path("/some/roaming"));
}

}  // namespace
