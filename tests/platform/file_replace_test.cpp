// Telling a link from what it points to, on both systems alike: junctions and directory links included.
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/file_replace.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace test = qor::test;

class FileReplaceTest : public test::TempDirTest {};

TEST_F(FileReplaceTest, OnlyALinkItselfIsALink) {
  std::error_code missing;
  EXPECT_FALSE(platform::isLink(dir() / "missing", missing));
  EXPECT_TRUE(missing) << "nothing at the path";

  test::writeFile(dir() / "target" / "plan.pln", "plan");
  struct Row {
    const char* name;
    std::function<bool(const fs::path& at, std::string& why)> make;  // false: cannot be made here
    bool link;
  };
  const Row rows[] = {
      {"file", [this](const fs::path& at, std::string&) { test::writeFile(at, "x"); return true; }, false},
      {"folder", [](const fs::path& at, std::string&) { return fs::create_directory(at); }, false},
      // Last: where no folder link can be made, the test ends with these rows.
      {"folder link",
       [this](const fs::path& at, std::string& why) { return test::makeFolderLink(at, dir() / "target", why); }, true},
      {"folder link to nothing",
       [this](const fs::path& at, std::string& why) { return test::makeFolderLink(at, dir() / "gone", why); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path at = dir() / row.name;
    std::string why;
    if (!row.make(at, why)) {
      ASSERT_TRUE(test::onWindows()) << why;
      GTEST_SKIP() << "no folder link can be made here: " << why;
    }
    std::error_code ec;
    EXPECT_EQ(platform::isLink(at, ec), row.link);
    EXPECT_FALSE(ec) << ec.message();
  }
}

TEST_F(FileReplaceTest, FlushingAMissingFileFails) {
  std::error_code ec;
  platform::flushToDisk(dir() / "missing", ec);
  EXPECT_TRUE(ec);
  test::writeFile(dir() / "present", "x");
  platform::flushToDisk(dir() / "present", ec);
  EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
