// The sample data set: its enciphered files open with the sample key, through the program's readers and encdata.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "refdata/airports_list.h"
#include "refdata/dbase.h"
#include "refdata/enc_writer.h"
#include "support/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Goes up from this source file through tests/refdata and tests to the project folder, then down
// to data/sample. The test therefore needs the source tree at run time, not just the built
// program.
const fs::path kSample = fs::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample";

// Line breaks at the end of the key file are not part of the key. The loop takes off one character
// at a time, so "\n", "\r\n" and several blank lines all go, and an empty file ends it at once.
std::string lf_sampleKey() {
  std::string text = test::readFile(kSample / "datakey");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class SampleData : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    gf_resetReferenceTables();
    gf_resetSupportedAirports();
    gf_openLog();
    fs::create_directories("input");
    // The readers work on copies in the test folder, which leaves the data set in the source tree
    // alone. Only the enciphered files are copied, so a plain XML file found later can only have
    // been left by a reader.
    for (const char* name : {"dbase.enc", "airports.enc"}) fs::copy_file(kSample / "input" / name, fs::path("input") / name);
  }
  void TearDown() override {
    gf_resetReferenceTables();
    gf_resetSupportedAirports();
    test::TempDirTest::TearDown();
  }
  // A member is built before SetUp runs and destroyed after TearDown, so the key is in place for
  // everything a test reads.
  test::ScopedDataKey key_{lf_sampleKey()};
};

TEST_F(SampleData, TheProgramReadsTheSampleDatabase) {
  ASSERT_TRUE(gf_readDbase());
  EXPECT_FALSE(fs::exists(g_pathInputDbaseXml));
  // Lower bounds instead of exact counts let the sample data grow without a change here.
  EXPECT_GE(g_icaoModels.size(), 60u);
  EXPECT_GE(g_icaoAirlines.size(), 80u);
  EXPECT_GE(g_registrations.size(), 300u);
  EXPECT_EQ(gf_sizeClassOfModelCode("A20N"), SizeClass::Large);
  EXPECT_EQ(gf_sizeClassOfModelCode("B77W"), SizeClass::Heavy);
  EXPECT_EQ(gf_sizeClassOfModelCode("C25A"), SizeClass::Buzjets);
  EXPECT_EQ(gf_sizeClassOfModelCode("F16"), SizeClass::HighPerf);
  EXPECT_EQ(gf_sizeClassOfModelCode("EC35"), SizeClass::Rotorcraft);
  EXPECT_EQ(gf_sizeClassOfModelCode("C172"), SizeClass::Light);
  EXPECT_EQ(gf_sizeClassOfModelCode("A320neo"), SizeClass::Large) << "through the model fixes";
  // The function gives half the span in nautical miles. Times 2 and times 1852 metres gives the
  // whole span again: about 0.02153 becomes 79.75 m.
  EXPECT_NEAR(gf_halfWingspanNm(*g_modelCodes.find("A388")) * 2 * 1852.0, 79.75, 1e-9);

  const auto key = gf_lookupRegistration("DAINA");
  ASSERT_TRUE(key.has_value());
  // The lookup result holds indexes into the code tables, not texts, so they are resolved here
  // while those tables are still loaded.
  EXPECT_EQ(g_airlineCodes.text(key->airlineIdx), "DLH");
  EXPECT_EQ(g_modelCodes.text(key->modelIdx), "A20N");
  const auto freighter = gf_lookupRegistration("LX-VCA");
  ASSERT_TRUE(freighter.has_value());
  EXPECT_EQ(freighter->cargo, 1);
  EXPECT_TRUE(gf_findShortRegistrationIn("Cessna 172 N52AD").has_value());
  EXPECT_EQ(gf_publisherFromPath("Community/flytampa-copenhagen/scenery/x.bgl"), "FlyTampa");
}

TEST_F(SampleData, TheProgramReadsTheSampleAirportsList) {
  ASSERT_TRUE(gf_readAirports());
  EXPECT_FALSE(fs::exists(g_pathInputAirportsXml));
  EXPECT_GT(g_supportedAirports.size(), 900u);
  ASSERT_TRUE(gf_isSupportedAirport(IcaoCode("EDDF")));
  const SupportedAirport* eddf = gf_closestAirport(LatLon{50.0365, 8.5613});
  // Must be an ASSERT, because the lines below read through the pointer.
  ASSERT_NE(eddf, nullptr);
  EXPECT_EQ(gf_airportDisplayName(*eddf), "EDDF (FRA)");
  EXPECT_NEAR(eddf->altitude, 364.0F, 1.0F);
  EXPECT_EQ(gf_airportFromDashedName("orbx-EGLL-heathrow").value_or(IcaoCode()).text(), "EGLL");
  // The checks above look at single airports and a count. An entry with a missing attribute
  // somewhere else in the list would show up only in the log.
  const std::string log = test::logText();
  EXPECT_EQ(log.find("==> Missing"), std::string::npos) << "the sample has every attribute";
  EXPECT_EQ(log.find("Error storing airport"), std::string::npos);
}

// encdata from the same build, next to this test program.
TEST_F(SampleData, EncdataDecryptsTheSampleFiles) {
  if (test::onWindows()) GTEST_SKIP() << "encdata is a tool of the Linux build";
  const fs::path encdata = test::encdataProgram();
  if (!fs::exists(encdata)) GTEST_SKIP() << "encdata is not built: " << encdata;
  // AIG-regcodes is among the names here although SetUp does not copy it, as encdata reads
  // straight from the sample folder.
  for (const char* name : {"dbase", "airports", "AIG-regcodes"}) {
    SCOPED_TRACE(name);
    const fs::path out = dir() / (std::string(name) + ".xml");
    // Single quotes keep blanks in the paths together for the shell. A path that itself holds a
    // single quote would end the quoting early.
    const std::string command = "'" + encdata.string() + "' decrypt --key '" + (kSample / "datakey").string() + "' '" +
                                (kSample / "input" / (std::string(name) + ".enc")).string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The decrypted text must equal the plain source byte for byte, so a change to a file in src
    // needs its .enc file made anew.
    EXPECT_EQ(test::readFile(out), test::readFile(kSample / "src" / (std::string(name) + ".xml")));
  }
}

}  // namespace
}  // namespace qor
