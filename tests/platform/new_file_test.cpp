// Creating a file that must not exist yet: only a free name gives a stream, and nothing planted is written through.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/new_file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace test = qor::test;

class NewFileTest : public test::TempDirTest {};

struct NewFileRow {
  const char* name;
  std::function<void(const fs::path& dir)> plant;  // what is at "target" (or on its way) beforehand
  bool created;
};

const NewFileRow kNewFileRows[] = {
    {"FreeName", [](const fs::path&) {}, true},
    {"ExistingFileKept", [](const fs::path& dir) { test::writeFile(dir / "target", "old"); }, false},
    {"ExistingFolder", [](const fs::path& dir) { fs::create_directory(dir / "target"); }, false},
};

const NewFileRow kLinkRows[] = {
    {"LinkToFileNotFollowed",
     [](const fs::path& dir) {
       test::writeFile(dir / "victim", "old");
       fs::create_symlink(dir / "victim", dir / "target");
     },
     false},
    {"DanglingLinkNotFollowed", [](const fs::path& dir) { fs::create_symlink(dir / "victim", dir / "target"); },
     false},
};

using Creator = std::FILE* (*)(const fs::path&, bool);
struct CreatorRow {
  const char* name;
  Creator create;
  bool ownerOnly;
};
const CreatorRow kCreators[] = {
    {"new", &platform::createNewFile, false},
    {"owner-only", &platform::createOwnerOnlyFile, true},
};

template <std::size_t N>
void checkCreation(const fs::path& dir, const NewFileRow (&rows)[N]) {
  for (const CreatorRow& creator : kCreators) {
    for (const NewFileRow& row : rows) {
      for (const bool binary : {true, false}) {
        SCOPED_TRACE(std::string(creator.name) + " " + row.name + (binary ? " binary" : " text"));
        const fs::path caseDir = dir / (std::string(creator.name) + "-" + row.name + (binary ? "-b" : "-t"));
        fs::create_directory(caseDir);
        row.plant(caseDir);
        const fs::path target = caseDir / "target";
        std::FILE* file = creator.create(target, binary);
        ASSERT_EQ(file != nullptr, row.created);
        if (file != nullptr) {
          if (creator.ownerOnly) {
            std::error_code ec;
            EXPECT_FALSE(platform::othersHaveAccess(target, ec)) << "before the first byte";
            EXPECT_FALSE(ec) << ec.message();
          }
          EXPECT_GE(std::fputs("new", file), 0);
          EXPECT_EQ(std::fclose(file), 0);
          EXPECT_EQ(test::readFile(target), "new");
          // The name is taken now.
          EXPECT_EQ(creator.create(target, binary), nullptr);
          EXPECT_EQ(test::readFile(target), "new");
        }
        // Nothing planted was written through, and a dangling link made no file at its end.
        if (fs::is_regular_file(fs::symlink_status(target))) {
          EXPECT_EQ(test::readFile(target), row.created ? "new" : "old");
        }
        if (fs::exists(caseDir / "victim")) {
          EXPECT_EQ(test::readFile(caseDir / "victim"), "old");
        }
        if (std::string(row.name) == "DanglingLinkNotFollowed") {
          EXPECT_FALSE(fs::exists(caseDir / "victim"));
        }
      }
    }
  }
}

TEST_F(NewFileTest, OnlyAFreeNameIsCreated) { checkCreation(dir(), kNewFileRows); }

TEST_F(NewFileTest, LinksAreNotFollowed) {
  if (test::onWindows()) GTEST_SKIP() << "symbolic links need a privilege on Windows that tests do not have";
  checkCreation(dir(), kLinkRows);
}

TEST_F(NewFileTest, MissingFolderGivesNoFile) {
  for (const CreatorRow& creator : kCreators) {
    SCOPED_TRACE(creator.name);
    EXPECT_EQ(creator.create(dir() / "absent" / "target", true), nullptr);
  }
}

// A file everyone may read is shared; one whose access cannot be read is an error, not a private file.
TEST_F(NewFileTest, OthersAccessIsSeenOrAnError) {
  std::error_code ec;
  test::writeFile(dir() / "shared", "x");
  fs::permissions(dir() / "shared", fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
  EXPECT_TRUE(platform::othersHaveAccess(dir() / "shared", ec)) << "a file the mode bits share";
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(platform::othersHaveAccess(dir() / "absent", ec));
  EXPECT_TRUE(ec);
}

// A Windows user has no mode bits to set: the advice names what Windows offers.
TEST(OwnerOnlyAdvice, IsThisSystemsOwn) {
  EXPECT_EQ(platform::ownerOnlyAdvice(),
            test::onWindows() ? platform::kOwnerOnlyAdviceWindows : platform::kOwnerOnlyAdvicePosix);
  EXPECT_EQ(platform::kOwnerOnlyAdviceWindows, "on its Security tab leave only your own account");
}

}  // namespace
