// Telling a link from what it points to, on both systems alike: junctions and directory links included.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_replace.h"
#include "platform/new_file.h"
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

// Only symbolic links and junctions lead elsewhere; cloud placeholders of a synced folder, deduplicated and
// compressed files carry the reparse attribute too and are what they hold.
TEST(ReparsePoint, OnlySymbolicLinksAndJunctionsAreLinks) {
  struct Row {
    const char* name;
    std::uint32_t attributes;
    std::uint32_t tag;
    bool link;
  };
  constexpr std::uint32_t kFolder = 0x10;
  constexpr std::uint32_t kReparseFolder = kFolder | platform::kReparsePointAttribute;
  const Row rows[] = {
      {"symbolic link", platform::kReparsePointAttribute, 0xA000000C, true},
      {"folder symbolic link", kReparseFolder, 0xA000000C, true},
      {"junction", kReparseFolder, 0xA0000003, true},
      {"cloud placeholder folder", kReparseFolder, 0x9000001A, false},
      {"cloud placeholder file, numbered tag", platform::kReparsePointAttribute, 0x9000101A, false},
      {"cloud placeholder, another number", kReparseFolder, 0x9000F01A, false},
      {"deduplicated file", platform::kReparsePointAttribute, 0x80000013, false},
      {"compressed file", platform::kReparsePointAttribute, 0x80000017, false},
      {"app execution alias", platform::kReparsePointAttribute, 0x8000001B, false},
      {"link tag without the reparse attribute", kFolder, 0xA000000C, false},
      {"plain folder", kFolder, 0, false},
  };
  for (const Row& row : rows) EXPECT_EQ(platform::isLinkReparse(row.attributes, row.tag), row.link) << row.name;
}

// The bytes still in the stream's buffer reach the file before it is closed, through the handle that wrote them.
TEST_F(FileReplaceTest, FlushWritesThroughTheWritingHandle) {
  const fs::path path = dir() / "fresh.tmp";
  std::FILE* file = platform::createNewFile(path, true);
  ASSERT_NE(file, nullptr);
  ASSERT_GE(std::fputs("buffered", file), 0);
  std::error_code ec;
  std::vector<test::FlushRecorder::Flush> flushes;
  {
    const test::FlushRecorder recorder;
    platform::flushToDisk(file, path, ec);
    flushes = recorder.flushes();
  }
  EXPECT_FALSE(ec) << ec.message();
  const std::intptr_t writing = test::systemHandleOf(file);
  // Windows lets no other handle read the new file while it is open.
  if (!test::onWindows()) {
    EXPECT_EQ(test::readFile(path), "buffered") << "before the close";
  }
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(test::readFile(path), "buffered");
  ASSERT_EQ(flushes.size(), 1U);
  EXPECT_EQ(flushes[0].handle, writing) << "flushed through another handle than the writing one";
}

}  // namespace
