// The supported-airports list: reading, its warnings and errors, and the searches over it.
#include "refdata/airports_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "refdata/data_files.h"
#include "refdata/enc_writer.h"
#include "support/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

using test::airportsXml;

// Each test writes an encrypted airport list built from XML elements, has gf_readAirports decrypt
// and parse it, and then checks the global list, the log and the searches. AirportsList provides
// the key, the input folder and the read helper. ClosestAirport adds airports at computed
// distances and a stub that answers for the nearest stand. The list, its loaded flag and the stand
// lookup are global, so they are reset around each test. A test that reads a second list must
// reset in between, because a loaded list is not read again.
class AirportsList : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    gf_resetSupportedAirports();
    gf_openLog();
    fs::create_directories("input");
  }
  void TearDown() override {
    gf_resetSupportedAirports();
    // The lookup is global: left set, the stub of ClosestAirport would still answer in later
    // tests.
    gf_setClosestStandLookup(nullptr);
    test::TempDirTest::TearDown();
  }
  // Returns what gf_readAirports returns: true with airports in the list, false for a list that
  // loaded empty. A UserErrorException passes through to the test.
  bool read(std::string_view aps) {
    test::writeEncFile(g_pathInputAirportsEnc, key_, airportsXml(aps));
    return gf_readAirports();
  }
  // Must stay declared before keyInEnvironment_, which is built from it: members are initialised
  // in the order of their declaration.
  const DataKey key_ = test::makeKey(9);
  test::ScopedDataKey keyInEnvironment_{key_};
};

TEST_F(AirportsList, ReadsSortsAndKeepsTheAttributes) {
  // The input is out of order and mixes cases on purpose. Sorted as written, eddf would come last;
  // upper-cased first, it comes to index 0.
  ASSERT_TRUE(read(R"(<ap c="KJFK" i="JFK" la="40.6398" lo="-73.7789" a="13" s="150"/>
                      <ap c="eddf" i="fra" la="50.0333" lo="8.5706" a="364" s="200"/>
                      <ap c="EGLL" la="51.4775" lo="-0.4614" a="83" s="180"/>
                      <ap c="LFPG" i="CDG" la="49.0097" lo="2.5478" a="392"/>)"));
  EXPECT_FALSE(fs::exists(g_pathInputAirportsXml));
  // An ASSERT, because the lines below index the list up to 3.
  ASSERT_EQ(g_supportedAirports.size(), 4u);
  const std::vector<std::string> order = {"EDDF", "EGLL", "KJFK", "LFPG"};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(g_supportedAirports[i].icao.text(), order[i]);

  const SupportedAirport& eddf = g_supportedAirports[0];
  EXPECT_EQ(eddf.iata.text(), "FRA") << "lower case is upper-cased";
  EXPECT_DOUBLE_EQ(eddf.latitude, 50.0333);
  EXPECT_DOUBLE_EQ(eddf.longitude, 8.5706);
  EXPECT_FLOAT_EQ(eddf.altitude, 364.0F);
  EXPECT_EQ(eddf.stands, 200);
  EXPECT_EQ(gf_airportDisplayName(eddf), "EDDF (FRA)");
  EXPECT_EQ(g_supportedAirports[1].iata.text(), "XXX") << "no i attribute";
  EXPECT_EQ(gf_airportDisplayName(g_supportedAirports[1]), "EGLL");
  // LFPG has no s attribute: it stays in the list with 0 stands and only earns the warning checked
  // below.
  EXPECT_EQ(g_supportedAirports[3].stands, 0);
  // A default airport has a blank IATA code, not XXX, so the brackets are still printed around
  // three blanks.
  EXPECT_EQ(gf_airportDisplayName(SupportedAirport{}), "? (   )");

  EXPECT_TRUE(gf_isSupportedAirport(IcaoCode("EDDF")));
  EXPECT_FALSE(gf_isSupportedAirport(IcaoCode("EDDM")));
  const std::string log = test::logText();
  EXPECT_NE(log.find("    4 airports read"), std::string::npos);
  EXPECT_NE(log.find("==> Missing stands for airport 'LFPG'"), std::string::npos);
}

// Three airports are dropped, each for one reason: a two-letter IATA code, no longitude, no
// altitude. EDDB is good and comes last, so it is only found if reading continued past all three.
// A bad ICAO code is different: it fails the whole reading, as the next test shows.
TEST_F(AirportsList, UnusableAirportsAreSkippedAndTheReadingGoesOn) {
  ASSERT_TRUE(read(R"(<ap c="EDDF" i="FR" la="50" lo="8" a="364" s="1"/>
                      <ap c="EDDM" i="MUC" la="48.35" a="1487" s="1"/>
                      <ap c="EDDH" i="HAM" la="53.63" lo="9.99" s="1"/>
                      <ap c="EDDB" i="BER" la="52.36" lo="13.5" a="157" s="1"/>)"));
  ASSERT_EQ(g_supportedAirports.size(), 1u);
  EXPECT_EQ(g_supportedAirports[0].icao.text(), "EDDB");
  const std::string log = test::logText();
  EXPECT_NE(log.find("Error storing airport 'EDDF' 'FR': "), std::string::npos) << log;
  EXPECT_NE(log.find("==> Missing latLons for airport 'EDDM'"), std::string::npos);
  EXPECT_NE(log.find("==> Missing alt for airport 'EDDH'"), std::string::npos);
}

TEST_F(AirportsList, FailuresAreUserError88WithoutAPlainFile) {
  struct Row {
    const char* name;
    std::string plain;
    std::string message;
  };
  const Row rows[] = {
      {"three-character code", airportsXml(R"(<ap c="EDD" la="1" lo="2" a="3"/>)"),
       "88: " + std::string(gf_makeFixedCodeError().what())},
      {"missing code", airportsXml(R"(<ap la="1" lo="2" a="3"/>)"),
       "88: " + std::string(gf_makeFixedCodeError().what())},
      {"no airports element", "<?xml version=\"1.0\"?><root/>", "88: Missing <airports> root in: input/airports.xml"},
      {"not XML", "<<<", "88: input/airports.xml not loaded: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an unloaded list, so that the checks after the catch see only what this
    // row left behind.
    gf_resetSupportedAirports();
    test::writeEncFile(g_pathInputAirportsEnc, key_, row.plain);
    try {
      gf_readAirports();
      ADD_FAILURE() << "no error";
    } catch (const UserErrorException& e) {
      // Only the beginning is compared, so a row may leave the end of its message open, as the one
      // for broken XML does.
      EXPECT_EQ(std::string(e.what()).substr(0, row.message.size()), row.message);
    }
    EXPECT_FALSE(fs::exists(g_pathInputAirportsXml));
    EXPECT_FALSE(g_supportedAirportsLoaded);
    EXPECT_TRUE(g_supportedAirports.empty()) << "nothing half read is kept";
  }
  // A file that does not decrypt leaves nothing to load.
  test::writeEncFile(g_pathInputAirportsEnc, test::makeKey(1), airportsXml(""));
  // The file was written with makeKey(1) while the environment holds makeKey(9). An empty list
  // under the right key would return false without throwing, so the exception comes from the
  // decryption.
  EXPECT_THROW(gf_readAirports(), UserErrorException);
}

TEST_F(AirportsList, OnlyTheFirstSuccessfulReadingCounts) {
  ASSERT_TRUE(read(R"(<ap c="EDDF" la="50" lo="8" a="364" s="1"/>)"));
  // With the file gone, a second real reading could not succeed.
  fs::remove(g_pathInputAirportsEnc);
  EXPECT_TRUE(gf_readAirports()) << "the second call does not touch airports.enc";
  EXPECT_EQ(g_supportedAirports.size(), 1u);

  gf_resetSupportedAirports();
  // The result tells whether there are airports, not whether the reading worked: an empty list
  // gives false and still sets the loaded flag.
  EXPECT_FALSE(read(""));
  EXPECT_TRUE(g_supportedAirportsLoaded);
  EXPECT_FALSE(gf_readAirports()) << "an empty list stays empty";
}

TEST_F(AirportsList, CodesFromPrefixesAndDashedNames) {
  ASSERT_TRUE(read(R"(<ap c="EDDF" la="50" lo="8" a="364" s="1"/><ap c="EDDM" la="48" lo="11" a="1487" s="1"/>
                      <ap c="LOWW" la="48" lo="16" a="600" s="1"/>)"));
  struct PrefixRow {
    const char* name;
    std::string_view text;
    std::optional<std::string> code;
  };
  const PrefixRow prefixes[] = {
      {"lower case with more text", "eddf_scenery.bgl", "EDDF"},
      {"three characters", "edd", std::nullopt},
      {"not supported", "EDDK-x", std::nullopt},
      {"not a code", "ed-f", std::nullopt},
  };
  for (const auto& row : prefixes) {
    // Only the first four characters count, in either case, and they must name an airport of the
    // list.
    const auto code = gf_airportFromPrefix(row.text);
    EXPECT_EQ(code ? std::optional<std::string>(code->text()) : std::nullopt, row.code) << row.name;
  }
  const PrefixRow dashed[] = {
      {"mixed case between dashes", "publisher-EdDf-frankfurt", "EDDF"},
      {"without the two dashes", "publisher-eddf_frankfurt", std::nullopt},
      {"no dash before", "eddf-frankfurt", std::nullopt},
      {"two airports: the first of the list", "x-loww-and-eddm-y", "EDDM"},
      {"dashes shared by neighbours", "a-xxxx-eddm-", "EDDM"},
      {"at the very end", "pkg-LOWW-", "LOWW"},
      {"non-ASCII around", "\xC3\xA4-eddf-\xC3\xB6", "EDDF"},
  };
  // The list decides, not the text: x-loww-and-eddm-y gives EDDM, which sorts before LOWW although
  // it stands later in the name. In a-xxxx-eddm- the dash that closes xxxx also opens eddm, so a
  // search that used up the closing dash would miss it.
  for (const auto& row : dashed) {
    const auto code = gf_airportFromDashedName(row.text);
    EXPECT_EQ(code ? std::optional<std::string>(code->text()) : std::nullopt, row.code) << row.name;
  }
}

// Airports placed at given distances north of a reference point.
class ClosestAirport : public AirportsList {
 protected:
  static constexpr LatLon kHere{50.0, 8.0};
  // One ap element northNm nautical miles due north of kHere. gf_destination takes feet, hence the
  // factor: 5 nm become about 30380.6 ft. Twelve decimals keep the rounding of the coordinates far
  // below the 0.01 nm that separates the airports in the boundary test.
  static std::string lf_ap(std::string_view code, double northNm) {
    const LatLon at = gf_destination(kHere, 0.0, northNm * 6076.115485564304);
    return fmt::format(R"(<ap c="{}" la="{:.12f}" lo="{:.12f}" a="100" s="10"/>)", code, at.lat, at.lon);
  }
  // Codes in the order the lookup was asked for them. Static because lf_lookup has no fixture
  // object to reach, so SetUp must clear it.
  static inline std::vector<std::string> s_asked;
  // Not reset by SetUp: a test whose result depends on the answers sets both.
  static inline double s_standNm[2] = {100.0, 100.0};  // answers for AAAA and BBBB
  // Stands in for the stand catalogue. An answer of 100.0 means no stand and leaves standId alone;
  // a smaller one also names a stand.
  static double lf_lookup(const IcaoCode& icao, const LatLon&, std::string& standId) {
    s_asked.push_back(icao.text());
    const double answer = icao.text() == "AAAA" ? s_standNm[0] : s_standNm[1];
    if (answer < 100.0) standId = icao.text() == "AAAA" ? "A12" : "B7";
    return answer;
  }
  void SetUp() override {
    AirportsList::SetUp();
    s_asked.clear();
    gf_setClosestStandLookup(&lf_lookup);
  }
};

TEST_F(ClosestAirport, TheFiveMileBoundary) {
  ASSERT_TRUE(read(lf_ap("AAAA", 5.0) + lf_ap("CCCC", 5.01) + lf_ap("DDDD", 40.0)));
  // Checks the set-up itself: AAAA must really lie at 5 nm for the test to say anything about the
  // limit, which is inclusive.
  ASSERT_NEAR(gf_distanceNm(kHere, {g_supportedAirports[0].latitude, g_supportedAirports[0].longitude}), 5.0, 1e-6);
  const SupportedAirport* found = gf_closestAirport(kHere);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->icao.text(), "AAAA");

  gf_resetSupportedAirports();
  ASSERT_TRUE(read(lf_ap("CCCC", 5.01) + lf_ap("DDDD", 40.0)));
  EXPECT_EQ(gf_closestAirport(kHere), nullptr);
  // With no airport in range, no stand question is asked either.
  EXPECT_TRUE(s_asked.empty());
}

// Both airports are in range and BBBB is nearer, so only the stands can turn the choice. Stands at
// 0.2 against 0.5 nm give AAAA; 0.5 against 0.5 leaves BBBB, because the neighbour must be
// strictly nearer.
TEST_F(ClosestAirport, TheNeighbourBeforeTheBestWinsOnlyWithANearerStand) {
  struct Row {
    const char* name;
    double standA, standB;
    std::string_view expected;
  };
  const Row rows[] = {
      {"A's stand strictly nearer", 0.2, 0.5, "AAAA"},
      {"equal stands keep the best", 0.5, 0.5, "BBBB"},
      {"no stand information anywhere", 100.0, 100.0, "BBBB"},
      {"B's stand nearer", 0.5, 0.2, "BBBB"},
  };
  // AAAA at 3 nm sorts before BBBB at 1 nm: BBBB is best, AAAA its neighbour.
  ASSERT_TRUE(read(lf_ap("AAAA", 3.0) + lf_ap("BBBB", 1.0)));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The whole list of questions is compared for each row, so those of the row before must go.
    s_asked.clear();
    s_standNm[0] = row.standA;
    s_standNm[1] = row.standB;
    const SupportedAirport* found = gf_closestAirport(kHere);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->icao.text(), row.expected);
    EXPECT_EQ(s_asked, (std::vector<std::string>{"BBBB", "AAAA"})) << "the best is asked first";
  }
  const std::string log = test::logText();
  EXPECT_NE(log.find("Airport BBBB is closest, neighbour is AAAA"), std::string::npos);
  // Comes from the first row: 0.2 nm times 1852 m is 370.4 m, logged as 370.
  EXPECT_NE(log.find("Airport BBBB is closest, but stand A12 at neighbouring airport AAAA is closer at 370 meters ..."),
            std::string::npos)
      << log;
}

TEST_F(ClosestAirport, AnAirportAfterTheBestIsNeverTheNeighbour) {
  // AAAA at 1 nm sorts before BBBB at 3 nm: AAAA is best and no stand question is asked.
  ASSERT_TRUE(read(lf_ap("AAAA", 1.0) + lf_ap("BBBB", 3.0)));
  s_standNm[0] = 100.0;
  // A stand this near would win for BBBB if it were ever asked about.
  s_standNm[1] = 0.01;
  const SupportedAirport* found = gf_closestAirport(kHere);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->icao.text(), "AAAA");
  EXPECT_TRUE(s_asked.empty());
}

TEST_F(ClosestAirport, WithoutTheCatalogueEveryAirportAnswersNoStand) {
  // Takes away the stub that SetUp installed. Without stand answers the neighbour AAAA cannot win,
  // and the nearer BBBB stays.
  gf_setClosestStandLookup(nullptr);
  ASSERT_TRUE(read(lf_ap("AAAA", 3.0) + lf_ap("BBBB", 1.0)));
  const SupportedAirport* found = gf_closestAirport(kHere);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->icao.text(), "BBBB");
}

}  // namespace
}  // namespace qor
