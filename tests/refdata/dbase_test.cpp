// The reference database reader: interning order, sections and their warnings, errors, and the lookups.
#include "refdata/dbase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/util.h"
#include "refdata/data_files.h"
#include "refdata/enc_writer.h"
#include "support/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

using test::DbaseXml;

class Dbase : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    gf_resetReferenceTables();
    gf_openLog();
    fs::create_directories("input");
  }
  void TearDown() override {
    gf_resetReferenceTables();
    RANDOM.setValue(true);
    test::TempDirTest::TearDown();
  }
  // Enciphers the database into input/dbase.enc and reads it the program's way.
  bool read(const DbaseXml& db = DbaseXml()) {
    test::writeEncFile(g_pathInputDbaseEnc, key_, db.text());
    return gf_readDbase();
  }
  const DataKey key_ = test::makeKey(5);
  test::ScopedDataKey keyInEnvironment_{key_};
};

TEST_F(Dbase, InterningOrderFollowsTheSectionsNotTheFile) {
  ASSERT_TRUE(read());
  EXPECT_FALSE(fs::exists(g_pathInputDbaseXml)) << "the plain file is removed";
  const std::vector<std::string_view> models = {"", "A20N", "A320", "B738", "B744", "A388", "C25A", "F16", "EC35"};
  for (std::size_t i = 0; i < models.size(); ++i) EXPECT_EQ(g_modelCodes.text(static_cast<std::uint16_t>(i)), models[i]);
  const std::vector<std::string_view> airlines = {"", "AFR", "BAW", "DLH", "FDX"};
  for (std::size_t i = 0; i < airlines.size(); ++i)
    EXPECT_EQ(g_airlineCodes.text(static_cast<std::uint16_t>(i)), airlines[i]);
  // Codes met first in the registrations come after, in the order met.
  EXPECT_EQ(g_airlineCodes.find("UAL"), 5);
  EXPECT_EQ(g_airlineCodes.find("SKW"), 6);
  EXPECT_EQ(gf_internAirlineCode(""), 0);
  EXPECT_EQ(gf_internModelCode(""), 0);
  EXPECT_TRUE(g_modelFixesOn);

  const std::string log = test::logText();
  for (const char* line : {"\n    3 ICAO model codes\n", "    3 prefixes\n", "    3 ICAO airline codes\n",
                           "    2 cargo operators\n", "    2 publishers\n", "    2 fixes\n", "    5 dbase records read\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

TEST_F(Dbase, SizeClassesLargeWinsOverHeavy) {
  ASSERT_TRUE(read());
  struct Row {
    std::string_view model;
    SizeClass expected;
  };
  const Row rows[] = {
      {"A388", SizeClass::Large},   {"B744", SizeClass::Heavy},    {"A320", SizeClass::Large},
      {"C25A", SizeClass::Buzjets}, {"F16", SizeClass::HighPerf},  {"EC35", SizeClass::Rotorcraft},
      {"ZZZZ", SizeClass::Light},   {"B738X", SizeClass::Large},
  };
  for (const auto& row : rows) EXPECT_EQ(gf_sizeClassOfModelCode(row.model), row.expected) << row.model;
  EXPECT_EQ(gf_sizeClassOfModel(0), SizeClass::Light);
}

TEST_F(Dbase, GroupsAndTheSimilarPrefixMap) {
  ASSERT_TRUE(read());
  RANDOM.setValue(false);
  ASSERT_EQ(g_similarTypeGroups.size(), 2u);
  EXPECT_EQ(g_similarTypeGroups[0], (std::vector<std::string>{"A319", "A320", "A321"}));
  EXPECT_TRUE(g_similarTypeGroups[1].empty()) << "an element without types is an empty group";
  ASSERT_EQ(g_prefixGroups.size(), 3u);
  EXPECT_EQ(g_prefixGroups[0], (std::vector<std::string>{"D-", "HB-", "OE-"}));
  EXPECT_EQ(g_prefixGroups[2], (std::vector<std::string>{"C-", "N-"})) << "empty pieces are dropped";

  using List = std::vector<std::string>;
  EXPECT_EQ(gf_similarPrefixes("D-"), (List{"HB-", "OE-"}));
  EXPECT_EQ(gf_similarPrefixes("HB-"), (List{"D-", "OE-"}));
  EXPECT_EQ(gf_similarPrefixes("OE-"), (List{"D-", "HB-"}));
  EXPECT_EQ(gf_similarPrefixes("N-"), (List{"C-"}));
  EXPECT_TRUE(gf_similarPrefixes("G-").empty()) << "a group of one adds nothing";
  EXPECT_TRUE(gf_similarPrefixes("").empty());
  EXPECT_EQ(g_similarPrefixMap.size(), 5u);

  RANDOM.setValue(true);
  List seen = gf_similarPrefixes("D-");
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (List{"HB-", "OE-"})) << "shuffling keeps the members";
}

TEST_F(Dbase, PrefixElementsWithoutTypesAreEmptyGroupsAndCounted) {
  DbaseXml db;
  db.sections["prefixes"] = R"(<similar types="D-, OE-"/><similar types=""/><similar/>)";
  ASSERT_TRUE(read(db));
  using Groups = std::vector<std::vector<std::string>>;
  EXPECT_EQ(g_prefixGroups, (Groups{{"D-", "OE-"}, {}, {}}));
  EXPECT_NE(test::logText().find("    3 prefixes\n"), std::string::npos) << test::logText();
  EXPECT_EQ(g_similarPrefixMap.size(), 2u) << "empty groups map nothing";
}

TEST_F(Dbase, PublishersWingspansFixesAndAirportLists) {
  ASSERT_TRUE(read());
  using List = std::vector<std::string>;
  ASSERT_EQ(g_publishers.size(), 2u) << "equal names texts give one group";
  EXPECT_EQ(g_publishers[0], (List{"Aerosoft", "AS Direct"})) << "trimmed, empty names dropped";
  EXPECT_EQ(g_publishers[1], (List{"Orbx", "FullTerrain"}));

  EXPECT_DOUBLE_EQ(gf_halfWingspanNm(*g_modelCodes.find("A320")), 35.8 * 0.5 / 1852.0) << "the first element wins";
  EXPECT_DOUBLE_EQ(gf_halfWingspanNm(*g_modelCodes.find("B738")), 35.9 * 0.5 / 1852.0);
  EXPECT_DOUBLE_EQ(g_maxHalfWingspan, 40.0 * 0.5 / 1852.0) << "the maximum sees every valid element";
  EXPECT_EQ(gf_halfWingspanNm(*g_modelCodes.find("A20N")), 0.0);

  EXPECT_EQ(g_modelFixes.size(), 2u);
  EXPECT_EQ(gf_findModelFix("A20NX"), "A20N") << "the first fix of a name stays";
  EXPECT_EQ(gf_findModelFix("Q400"), std::nullopt) << "a fix to a model outside aircrafts is skipped";
  const std::string log = test::logText();
  EXPECT_NE(log.find("==> wingspan model ZZZZ is not valid, skipped"), std::string::npos);
  EXPECT_NE(log.find("==> wrong fix Q400 -> DH8D, the latter is not valid"), std::string::npos);
  EXPECT_NE(log.find("==> wrong part of fix: 'A20NX', already exists, skipped"), std::string::npos);

  EXPECT_EQ(g_simaddonAirports20, (std::set<std::string, std::less<>>{"EDDF", "LFPG"}));
  ASSERT_EQ(g_thirdParties20.size(), 2u);
  EXPECT_EQ(g_thirdParties20[0].publisher, "Orbx");
  EXPECT_EQ(g_thirdParties20[0].airports, (List{"EGLL", "", "EGKK"}));
  EXPECT_TRUE(g_thirdParties20[1].airports.empty());
  ASSERT_EQ(g_thirdParties24.size(), 1u);
  EXPECT_EQ(g_thirdParties24[0].airports, (List{"EDDM"}));
}

TEST_F(Dbase, Registrations) {
  ASSERT_TRUE(read());
  ASSERT_EQ(g_registrations.size(), 5u) << "duplicates and the empty registration are gone";
  EXPECT_TRUE(std::is_sorted(g_registrations.begin(), g_registrations.end(),
                             [](const auto& a, const auto& b) { return a.registration < b.registration; }));
  struct Row {
    std::string registration;
    std::string_view airline, op, model;
    bool cargo;
  };
  const Row rows[] = {
      {"D-AIBC", "DLH", "", "A320", false},  // the first record of the registration stays
      {"N123AB", "UAL", "SKW", "B738", true},  // through the model fix
      {"G-ABCD", "BAW", "", "A20N", false},
      {"N12A", "FDX", "", "B744", true},
      {"JA01", "JAL", "", "B738", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.registration);
    const auto key = gf_lookupRegistration(row.registration);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(g_airlineCodes.text(key->airlineIdx), row.airline);
    EXPECT_EQ(g_airlineCodes.text(key->operatorIdx), row.op);
    EXPECT_EQ(key->operatorIdx == 0, row.op.empty());
    EXPECT_EQ(g_modelCodes.text(key->modelIdx), row.model);
    EXPECT_EQ(key->cargo, row.cargo ? 1 : 0);
  }
}

// The order of interning fixes the numeric codes, so a dropped record still takes its codes' places.
TEST_F(Dbase, RecordWithoutRegistrationStillInternsItsCodes) {
  DbaseXml db;
  db.sections["dbase"] = R"(<d r="" a="XAA" o="XOO" m="XM1"/><d r="N1" a="XBB" m="XM2"/>)";
  ASSERT_TRUE(read(db));
  EXPECT_EQ(g_registrations.size(), 1u);
  struct Row {
    const char* code;
    const CodeTable& table;
    std::uint16_t index;
  };
  const Row rows[] = {
      {"XAA", g_airlineCodes, 5}, {"XOO", g_airlineCodes, 6}, {"XBB", g_airlineCodes, 7},
      {"XM1", g_modelCodes, 9},   {"XM2", g_modelCodes, 10},
  };
  for (const Row& row : rows) EXPECT_EQ(row.table.find(row.code), row.index) << row.code;
}

TEST_F(Dbase, RequiredSectionsRaiseError61AndLeaveNoPlainFile) {
  struct Row {
    const char* name;
    std::string section;
    std::string body;
    std::string message;
  };
  const Row rows[] = {
      {"aircrafts missing", "aircrafts", "", "61: Missing section: aircrafts"},
      {"simaddons20 without values", "simaddons20", R"(<simaddon20 arpts=" , "/>)",
       "61: In XML file section [simaddons20], element [simaddon20], attribute [arpts] is empty."},
      {"cargo_operators missing", "cargo_operators", "", "61: Missing section: cargo_operators"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    gf_resetReferenceTables();
    DbaseXml db;
    db.sections[row.section] = row.body;
    try {
      read(db);
      ADD_FAILURE() << "no error";
    } catch (const UserErrorException& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
    EXPECT_FALSE(fs::exists(g_pathInputDbaseXml));
  }
  gf_resetReferenceTables();
  test::writeEncFile(g_pathInputDbaseEnc, key_, "<?xml version=\"1.0\"?><other/>");
  EXPECT_THROW(gf_readDbase(), UserErrorException);
  EXPECT_FALSE(fs::exists(g_pathInputDbaseXml));
}

TEST_F(Dbase, UnreadableFilesAndTheirReports) {
  test::writeEncFile(g_pathInputDbaseEnc, key_, "this is not XML <<<");
  EXPECT_FALSE(gf_readDbase());
  EXPECT_FALSE(fs::exists(g_pathInputDbaseXml));
  EXPECT_NE(test::logText().find("==> 'input/dbase.xml' not read because of "), std::string::npos);

  test::writeEncFile(g_pathInputDbaseEnc, test::makeKey(77), DbaseXml().text());
  try {
    gf_readDbase();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "input/dbase.enc stream decrypt failed");
  }
  EXPECT_FALSE(fs::exists(g_pathInputDbaseXml));

  fs::remove(g_pathInputDbaseEnc);
  try {
    gf_readDbase();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "input/dbase.enc not available");
  }
}

TEST_F(Dbase, WingspansBeyondTheTableAreNoneAndLoggedOncePerModel) {
  ASSERT_TRUE(read());
  EXPECT_EQ(gf_halfWingspanNm(2700), 0.0);
  EXPECT_EQ(gf_halfWingspanNm(2700), 0.0);
  EXPECT_EQ(gf_halfWingspanNm(65535), 0.0);
  const std::string log = test::logText();
  const auto first = log.find("hwsp: 2700 what: invalid array<T, N> subscript");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("hwsp: 2700", first + 1), std::string::npos) << "logged once";
  EXPECT_NE(log.find("hwsp: 65535 what: invalid array<T, N> subscript"), std::string::npos);
}

TEST_F(Dbase, CodeTests) {
  ASSERT_TRUE(read());
  EXPECT_FALSE(gf_isIcaoModel(""));
  EXPECT_FALSE(gf_isIcaoAirline(""));
  EXPECT_TRUE(gf_isIcaoModel("A20N"));
  EXPECT_FALSE(gf_isIcaoModel("B744")) << "a cargo type is no ICAO model of the aircrafts section";
  EXPECT_FALSE(gf_isIcaoModel("a20n"));
  EXPECT_TRUE(gf_isIcaoAirline("AFR"));
  EXPECT_FALSE(gf_isIcaoAirline("FDX")) << "cargo operators are not in the ICAO airline set";
}

struct VariantRow {
  const char* name;
  std::string registration;
  std::vector<std::string> variants;
};

TEST(RegistrationVariants, Spellings) {
  const VariantRow rows[] = {
      {"five or more without dash", "DAIBC", {"DA-IBC", "D-AIBC", "DAIBC"}},
      {"already dashed", "D-AIBC", {"D-AIBC"}},
      {"US registration", "N123AB", {"N123AB"}},
      {"lower-case n does not count", "n123ab", {"n1-23ab", "n-123ab", "n123ab"}},
      {"shorter than five", "ABCD", {"ABCD"}},
      {"empty", "", {""}},
  };
  for (const auto& row : rows) EXPECT_EQ(gf_registrationVariants(row.registration), row.variants) << row.name;
}

TEST_F(Dbase, LookupTriesTheSpellingsInOrder) {
  DbaseXml db;
  db.sections["dbase"] = R"(<d r="D-AIBC" a="DLH" m="A320"/><d r="HB-JCA" a="SWR" m="A20N"/>)";
  ASSERT_TRUE(read(db));
  EXPECT_EQ(g_airlineCodes.text(gf_lookupRegistration("DAIBC")->airlineIdx), "DLH");
  EXPECT_EQ(g_airlineCodes.text(gf_lookupRegistration("HBJCA")->airlineIdx), "SWR");
  EXPECT_FALSE(gf_lookupRegistration("").has_value());
  EXPECT_FALSE(gf_lookupRegistration("daibc").has_value());

  gf_resetReferenceTables();
  db.sections["dbase"] = R"(<d r="D-AIBC" a="DLH" m="A320"/><d r="DA-IBC" a="BAW" m="A320"/>)";
  ASSERT_TRUE(read(db));
  EXPECT_EQ(g_airlineCodes.text(gf_lookupRegistration("DAIBC")->airlineIdx), "BAW") << "DA-IBC is tried first";
}

TEST_F(Dbase, ShortRegistrationsInTitles) {
  DbaseXml db;
  db.sections["dbase"] = R"(<d r="N12A" a="FDX" m="B744"/><d r="JA01" a="JAL" m="B738"/>
      <d r="N1234" a="UAL" m="B738"/><d r="D-AIBC" a="DLH" m="A320"/><d r="" a="DLH" m="A320"/>)";
  ASSERT_TRUE(read(db));
  struct Row {
    const char* name;
    std::string_view title;
    std::optional<std::string> found;
  };
  const Row rows[] = {
      {"a five-character registration", "FedEx Boeing 747 N1234 (2019)", "N1234"},
      {"six characters are never returned", "Lufthansa A320 D-AIBC", std::nullopt},
      {"of two the one sorting first", "JAL JA01 and N12A", "JA01"},
      {"the title is the registration", "N12A", "N12A"},
      {"no registration", "Generic", std::nullopt},
      {"empty title", "", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(gf_findShortRegistrationIn(row.title), row.found) << row.name;
}

TEST_F(Dbase, PublishersFromPaths) {
  DbaseXml db;
  db.sections["publishers"] =
      R"(<pub names="Orbx, FullTerrain"/><pub names="Aerosoft,AS Direct,,"/><pub names="Zed,,"/>)";
  ASSERT_TRUE(read(db));
  struct Row {
    const char* name;
    fs::path path;
    std::optional<std::string> publisher;
  };
  const Row rows[] = {
      {"alias in other case", "Community/fullterrain-egll/scenery/a.bgl", "Orbx"},
      {"own name", "Community/ORBX-ekch/a.bgl", "Orbx"},
      {"two publishers: the first group wins", "Community/orbx-aerosoft/a.bgl", "Aerosoft"},
      {"no publisher", "Community/someone-lfpg/a.bgl", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(gf_publisherFromPath(row.path), row.publisher) << row.name;
  EXPECT_TRUE(gf_containsNoCase("any/path", ""));
  EXPECT_TRUE(gf_containsNoCase("", ""));
  EXPECT_TRUE(gf_containsNoCase("Community/ASOBO-Airport-x", "asobo-airport"));
  EXPECT_FALSE(gf_containsNoCase("Community/x", "asobo"));
}

}  // namespace
}  // namespace qor
