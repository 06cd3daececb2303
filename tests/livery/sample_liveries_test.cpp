// The sample program folder's livery data: its scanned list and registration files go through the processing.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "livery/livery_match.h"
#include "livery_fixture.h"
#include "refdata/dbase.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path kSample = fs::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample";

class SampleLiveriesTest : public test::LiveryTest {
 protected:
  void SetUp() override {
    LiveryTest::SetUp();
    std::string key = test::readFile(kSample / "datakey");
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    ::setenv("TARVELON_DATA_KEY", key.c_str(), 1);
    for (const char* name : {"dbase.enc", "AIG-regcodes.enc"}) fs::copy_file(kSample / "input" / name, fs::path("input") / name);
    fs::copy(kSample / "input" / "my_regcodes", "input/my_regcodes", fs::copy_options::recursive);
    fs::copy_file(kSample / "output" / "LiveriesScanned.xml", "output/LiveriesScanned.xml");
    ASSERT_TRUE(gf_readDbase());
  }
  void TearDown() override {
    ::unsetenv("TARVELON_DATA_KEY");
    LiveryTest::TearDown();
  }
};

TEST_F(SampleLiveriesTest, RegistrationFilesMergeOverTheScannedLiveries) {
  gf_processScannedLiveries();
  ASSERT_TRUE(g_liveriesProcessed.load());
  EXPECT_EQ(g_regcodeTitles.at("D-AIZA"), "DLH A320 D-AIZB") << "the user's file wins over the AIG file";
  EXPECT_EQ(g_regcodeTitles.at("D-AINC"), "DLH A20N D-AINA");
  EXPECT_TRUE(g_uniqueRegcodes.contains("EI-FQVG"));
  EXPECT_TRUE(g_specialTitleSet.contains("TRV A320 SE-RGNX"));
  EXPECT_THAT(test::readFile("output/info/OfflineRegcodes.txt"), HasSubstr("Processing files in input/my_regcodes"));

  AcProfile sundex = test::makeProfile("SDX", "", "B77W", "D-APAM");
  gf_matchLiveryLive(sundex);
  EXPECT_EQ(sundex.liveryTitle, "SDX B77W D-APAM");
  AcProfile unknown = test::makeProfile("XAB", "", "E190", "EI-XXXX");
  gf_matchLiveryLive(unknown);
  EXPECT_EQ(unknown.liveryTitle, "ZZZ E190 Generic");
}

}  // namespace
}  // namespace qor
