// encdata's key generation: a new key file that only its owner may read, and nothing under its name overwritten.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "refdata/enc_writer.h"
#include "support/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

class EncdataKeygen : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    if (!fs::exists(encdata_)) GTEST_SKIP() << "encdata is not built: " << encdata_;
  }
  // Under a umask that would let everyone read a file made the ordinary way.
  int keygen(const fs::path& keyFile) const {
    const std::string command =
        "umask 000 && '" + encdata_.string() + "' keygen '" + keyFile.string() + "' 2>/dev/null";
    return std::system(command.c_str());
  }
  const fs::path encdata_ = test::encdataProgram();
};

TEST_F(EncdataKeygen, NewKeyFileIsOwnerOnly) {
  ASSERT_EQ(keygen("key.hex"), 0);
  EXPECT_EQ(fs::status("key.hex").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const std::string text = test::readFile("key.hex");
  ASSERT_EQ(text.size(), 65u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 64u);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(EncdataKeygen, AnythingUnderTheNameIsRefusedAndKept) {
  struct Row {
    const char* name;
    bool file;    // a file of that name
    bool link;    // a link of that name
    bool target;  // the link's target exists
  };
  const Row rows[] = {
      {"ExistingKey", true, false, false},
      {"LinkToAFile", false, true, true},
      {"DanglingLink", false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path keyFile = std::string(row.name) + ".key";
    const fs::path target = std::string(row.name) + ".target";
    if (row.file) test::writeFile(keyFile, "the old key");
    if (row.target) test::writeFile(target, "precious");
    if (row.link) fs::create_symlink(fs::absolute(target), keyFile);

    EXPECT_NE(keygen(keyFile), 0);

    if (row.file) {
      EXPECT_EQ(test::readFile(keyFile), "the old key");
    }
    if (row.link) {
      EXPECT_TRUE(fs::is_symlink(keyFile));
    }
    if (row.target) {
      EXPECT_EQ(test::readFile(target), "precious");
    } else {
      EXPECT_FALSE(fs::exists(target)) << "nothing created through the link";
    }
  }
}

}  // namespace
}  // namespace qor
