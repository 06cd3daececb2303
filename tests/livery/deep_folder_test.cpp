// The livery walk below folders deeper than the 260 characters of a plain Windows path, and past names that are
// not text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/params.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "livery/livery_data.h"
#include "livery/livery_scan.h"
#include "scan_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

class DeepLiveryFolderTest : public test::ScanTest {
 protected:
  void TearDown() override {
    g_scannedLiveries.clear();
    test::ScanTest::TearDown();
  }
};

std::vector<std::string> scannedTitles() {
  std::vector<std::string> titles;
  for (const LiveryData& livery : g_scannedLiveries) titles.push_back(test::rowOf(livery).title);
  return titles;
}

void writeLivery(const fs::path& file, const std::string& title) {
  test::writeCfg(file, {"icao_type_designator = A20N", "[fltsim.0]", "title = " + title, "icao_airline = DLH"});
}

// The deep folder's own aircraft.cfg is read, where a wrong listing shows the working folder's names instead.
TEST_F(DeepLiveryFolderTest, TheWalkReadsTheDeepFolderItself) {
  const fs::path deep = test::deepPath(dir() / "Community", 320);
  writeLivery(deep / "aircraft.cfg", "Deep Livery");
  lf_scanLiveryFolder(1, deep);
  EXPECT_EQ(scannedTitles(), std::vector<std::string>{"Deep Livery"});
}

// NTFS keeps a name with an unpaired surrogate, which no UTF-8 text can name: one such folder must not end the walk.
TEST_F(DeepLiveryFolderTest, ANameThatIsNotTextIsSkippedAndTheWalkGoesOn) {
  const fs::path root = dir() / "Wäldchen";
  writeLivery(root / "Zulu" / "aircraft.cfg", "Z1");
  // Listed before Zulu; its own aircraft.cfg cannot be named in a report and is not read.
  fs::path notText;
  std::string why;
  if (!test::makeFolderNotText(root, notText, why)) GTEST_SKIP() << "this file system takes no such name: " << why;
  writeLivery(notText / "aircraft.cfg", "B1");
  lf_scanLiveryFolder(1, root);
  EXPECT_EQ(scannedTitles(), std::vector<std::string>{"Z1"});
  EXPECT_THAT(test::logText(),
              ::testing::HasSubstr("1 name(s) in '" + gf_pathToUtf8(root) + "' skipped: not Unicode text"));
}

TEST_F(DeepLiveryFolderTest, AnLfolderThatIsNotUtf8IsNamed) {
  g_lfolders[4].setValue("C:\\J\xFCrgen");
  std::vector<fs::path> folders;
  try {
    lf_manualLiveryFolders(folders);
    ADD_FAILURE() << "no error";
  } catch (const UserErrorException& e) {
    EXPECT_EQ(std::string(e.what()), "243: parameter 'lfolder4' is not UTF-8 text, see Log.txt!");
  }
  g_lfolders[4].setValue("");
}

}  // namespace
}  // namespace qor
