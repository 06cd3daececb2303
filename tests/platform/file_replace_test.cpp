// Flushing a file to the disk.
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/file_replace.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace test = qor::test;

class FileReplaceTest : public test::TempDirTest {};

TEST_F(FileReplaceTest, FlushingAMissingFileFails) {
  std::error_code ec;
  platform::flushToDisk(dir() / "missing", ec);
  EXPECT_TRUE(ec);
  test::writeFile(dir() / "present", "x");
  platform::flushToDisk(dir() / "present", ec);
  EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
