// Folder listings in the order Windows lists names.
#include "livery/folder_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Checks the comparison gf_listingLess on pairs of names, then the order in which
// gf_sortedFolderEntries returns a real folder. Each row holds a pair whose first name must sort
// before its second.
struct OrderRow {
  const char* name;
  std::string first;
  std::string second;
};

TEST(FolderListing, NamesSortByTheirUpperCaseThenByBytes) {
  // Folding to upper case matters for the underscore: "a_b" compares as "A_B", and B (0x42) comes
  // before _ (0x5F). Folded to lower case, b (0x62) would come after it.
  const OrderRow rows[] = {
      {"lower before upper letter", "alpha", "Beta"},
      {"upper before lower letter", "Alpha", "beta"},
      {"prefix first", "abc", "ABCD"},
      {"underscore after letters", "AB", "a_b"},
      {"digits before letters", "9z", "a"},
      {"bytes decide names equal but for case", "ABC", "abc"},
      {"non-ASCII after ASCII", "z", "\xC3\xA9"},
  };
  for (const OrderRow& row : rows) {
    EXPECT_TRUE(gf_listingLess(row.first, row.second)) << row.name;
    EXPECT_FALSE(gf_listingLess(row.second, row.first)) << row.name;
  }
  // A name is not less than itself, as a sort's comparison requires.
  EXPECT_FALSE(gf_listingLess("same", "same"));
}

class FolderListingTest : public test::TempDirTest {};

TEST_F(FolderListingTest, EntriesComeSortedAndAMissingFolderIsAnError) {
  for (const char* name : {"c", "B", "a"}) fs::create_directories(fs::path("f") / name);
  test::writeFile("f/A.txt", "x");
  std::vector<std::string> names;
  for (const platform::FolderEntry& entry : gf_sortedFolderEntries("f"))
    names.push_back(entry.path.filename().string());
  EXPECT_THAT(names, ElementsAre("a", "A.txt", "B", "c"));

  std::error_code ec;
  // With an error_code the failure is reported there and the list is empty; without one it is
  // thrown.
  EXPECT_TRUE(gf_sortedFolderEntries("missing", ec).empty());
  EXPECT_TRUE(ec);
  EXPECT_THROW(gf_sortedFolderEntries("missing"), fs::filesystem_error);
}

}  // namespace
}  // namespace qor
