// The livery walk below folders deeper than the 260 characters of a plain Windows path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace qor
