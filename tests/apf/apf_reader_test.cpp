// The park airport's file read into the stand list, the settings and the window.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apf/apf_reader.h"
#include "apf_fixture.h"
#include "foundation/util.h"
#include "platform/user_api.h"

namespace qor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kFile = "airports/my_simaddon/EDDF.xml";

class ApfReaderTest : public test::ApfTest {
 protected:
  test::ApfDoc doc(std::string stands, std::vector<std::pair<std::string, std::string>> extra = {}) const {
    test::ApfDoc d;
    d.params = {{"airport_name", "Frankfurt"}, {"publisher", "stock"}, {"altitude", "364"}};
    d.params.insert(d.params.end(), extra.begin(), extra.end());
    d.stands = std::move(stands);
    return d;
  }
};

TEST_F(ApfReaderTest, ReadsStandsOptionsAndFileInformation) {
  const std::string options =
      "<opt airl=\"DLH\" type=\"A320\" day=\"1\" hh=\"10:13\" cs=\"DLH4:X\" cpl=\"true\"/>"
      "<opt airl=\"BAW\" type=\"A319\" day=\"2\" hh=\"3,5\" soft=\"true\" reg=\"G-EUPA\"/>";
  const auto result = readApf(kFile, doc(test::apfStand(" A1\t", 50.03, 8.56, "cargo=\"true\" ramp=\"1\"", options) +
                                             test::apfStand("H1", 50.04, 8.57, "heli=\"true\""),
                                         {{"RT_traffic_week", "27"}}));
  EXPECT_EQ(result, "");
  ASSERT_EQ(g_stands.size(), 2u);
  const Stand& a1 = g_stands[0];
  EXPECT_EQ(a1.id, "A1");
  EXPECT_EQ(a1.sid, 1u);
  EXPECT_DOUBLE_EQ(a1.heading, 90.0 * 0.017453292519943295);
  EXPECT_DOUBLE_EQ(a1.radius, 20.0 / 1852.0);
  EXPECT_EQ(a1.cargo, 1);
  EXPECT_EQ(a1.ramp, 1);
  EXPECT_EQ(g_stands[1].heli, 1);
  ASSERT_EQ(a1.options.size(), 2u);
  const StandOption& first = a1.options[0];
  EXPECT_EQ(g_airlineCodes.text(first.key.airlineIdx), "DLH");
  EXPECT_EQ(g_modelCodes.text(first.key.modelIdx), "A320");
  EXPECT_EQ(first.csPart1, "DLH4");
  EXPECT_EQ(first.csPart2, "X");
  EXPECT_EQ(first.nr, 1u);
  EXPECT_EQ(first.archived, 1u);
  EXPECT_EQ(first.real, 1u);
  EXPECT_EQ(first.cpl, 1);
  EXPECT_EQ(first.hh.count(), 4u);
  EXPECT_EQ(a1.options[1].real, 0u);
  EXPECT_EQ(a1.options[1].reg, "G-EUPA");
  EXPECT_EQ(g_parkApfInfo.airport_name, "Frankfurt");
  EXPECT_EQ(g_parkApfInfo.publisher, "stock");
  EXPECT_EQ(g_parkApfInfo.altitude, 364);
  EXPECT_EQ(g_parkApfInfo.apfName, kFile);
  EXPECT_EQ(g_parkApfInfo.learned, LearnedReadOutcome::Absent);
  EXPECT_EQ(g_rtTrafficWeek, 27);
  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("learned does not exist\n"));
  EXPECT_THAT(log, HasSubstr("Airport file read from 'airports/my_simaddon/EDDF.xml' for Frankfurt\n"));
  EXPECT_THAT(log, HasSubstr("          altitude                : 364 ft\n"));
  EXPECT_THAT(log, HasSubstr("          num_parkpos             : 2\n"));
  EXPECT_THAT(log, HasSubstr("          RT traffic week         : 27\n"));
}

TEST_F(ApfReaderTest, FileWithoutRootIsReadLikeOneWithIt) {
  test::ApfDoc d = doc(test::apfStand("A1", 50.03, 8.56));
  d.root = false;
  EXPECT_EQ(readApf(kFile, d), "");
  ASSERT_EQ(g_stands.size(), 1u);
  EXPECT_EQ(g_parkApfInfo.airport_name, "Frankfurt");
}

TEST_F(ApfReaderTest, StandWithoutPositionIsDroppedAndCountsInLaterNumbers) {
  // The third stand's missing id names #3: the dropped one still counted.
  EXPECT_THROW(
      {
        try {
          readApf(kFile, doc(test::apfStand("Z1", 0.0, 0.0) + test::apfStand("Z2", 0.0, 4.76) + "<parkpos/>"));
        } catch (const UserErrorException& e) {
          EXPECT_STREQ(e.what(), "93: Parking position #3 has no 'id' attribute.");
          throw;
        }
      },
      UserErrorException);
  EXPECT_THAT(test::logText(), HasSubstr("==> stand Z1 has no valid lat/lon\n"));
  readApf(kFile, doc(test::apfStand("Z1", 0.0, 0.0) + test::apfStand("Z2", 0.0, 4.76)));
  ASSERT_EQ(g_stands.size(), 1u);
  EXPECT_EQ(g_stands[0].id, "Z2");
}

struct StandIdRow {
  const char* name;
  std::string stands;
  std::vector<std::pair<std::string, std::string>> params;
  const char* error;
};

TEST_F(ApfReaderTest, FaultyFilesRaiseTheErrorsTheUserMustSee) {
  const std::string good = test::apfStand("A1", 50.03, 8.56);
  const StandIdRow rows[] = {
      {"ids equal once trimmed", good + test::apfStand(" A1 ", 50.04, 8.57), {}, "94: Stand 'A1' appears more than once."},
      {"blank id at the second stand", good + test::apfStand("   ", 50.04, 8.57), {}, "93: Stand #2 has empty 'id' attribute."},
      {"missing id", good + "<parkpos latitude=\"1\" longitude=\"1\"/>", {}, "93: Parking position #2 has no 'id' attribute."},
  };
  for (const StandIdRow& r : rows) {
    try {
      readApf(kFile, doc(r.stands));
      ADD_FAILURE() << r.name;
    } catch (const UserErrorException& e) {
      EXPECT_STREQ(e.what(), r.error) << r.name;
    }
  }
  test::ApfDoc noAltitude = doc(good);
  noAltitude.params = {{"airport_name", "Frankfurt"}};
  try {
    readApf(kFile, noAltitude);
    ADD_FAILURE() << "no altitude";
  } catch (const UserErrorException& e) {
    EXPECT_STREQ(e.what(), "65: Parameter altitude not found");
  }
}

struct AltitudeRow {
  const char* name;
  const char* text;
  std::optional<std::int32_t> feet;  // none: refused
  const char* error;                 // the refusal's text
};

TEST_F(ApfReaderTest, AltitudeIsTheLeadingNumberAndOnlyAnAirportsElevation) {
  const char* const noNumber = "65: Parameter altitude '{}' is no number";
  const char* const outside = "65: Parameter altitude '{}' is not an airport elevation (-1500..20000 ft)";
  const AltitudeRow rows[] = {
      {"below sea level", "-11", -11, ""},
      {"lowest", "-1500", -1500, ""},
      {"highest", "20000", 20000, ""},
      {"blanks and a plus sign", " +364 ", 364, ""},
      {"with its unit", "364 ft", 364, ""},
      {"number with a tail", "364ft", 364, ""},
      {"decimals", "364.9", 364, ""},
      {"below the lowest", "-1501", std::nullopt, outside},
      {"above the highest", "20001", std::nullopt, outside},
      {"-11 wrapped to unsigned", "4294967285", std::nullopt, outside},
      {"beyond any integer", "99999999999999999999", std::nullopt, outside},
      {"not a number", "abc", std::nullopt, noNumber},
      {"unit first", "ft 364", std::nullopt, noNumber},
      {"empty", "", std::nullopt, noNumber},
      {"blanks only", "  ", std::nullopt, noNumber},
      {"nan", "nan", std::nullopt, noNumber},
  };
  for (const AltitudeRow& r : rows) {
    SCOPED_TRACE(r.name);
    test::ApfDoc d = doc(test::apfStand("A1", 50.03, 8.56));
    d.params[2] = {"altitude", r.text};
    if (!r.feet) {
      try {
        readApf(kFile, d);
        ADD_FAILURE() << "read";
      } catch (const UserErrorException& e) {
        EXPECT_EQ(e.what(), fmt::format(fmt::runtime(r.error), r.text));
      }
      continue;
    }
    ASSERT_EQ(readApf(kFile, d), "");
    EXPECT_EQ(g_parkApfInfo.altitude, *r.feet);
    EXPECT_EQ(g_parkAirport.altitude, static_cast<float>(*r.feet));
    EXPECT_EQ(g_trafficReader.referenceElevationFt.load(), static_cast<double>(*r.feet));
    EXPECT_THAT(test::logText(), HasSubstr(fmt::format("          altitude                : {} ft\n", *r.feet)));
  }
}

struct GeometryRow {
  const char* id;
  const char* attributes;
  const char* warning;  // empty: the stand is kept
};

// A radius missing or written as a word reads as the format's default 0 and is kept.
TEST_F(ApfReaderTest, StandsWithoutAFinitePositionOrWithANegativeOrNonFiniteRadiusAreRefused) {
  const GeometryRow rows[] = {
      {"LatNan", "latitude=\"nan\" longitude=\"8.56\" radius=\"20\"", "lat/lon"},
      {"LatHuge", "latitude=\"1e400\" longitude=\"8.56\" radius=\"20\"", "lat/lon"},
      {"LonInf", "latitude=\"50.03\" longitude=\"-inf\" radius=\"20\"", "lat/lon"},
      {"LatAbove90", "latitude=\"90.5\" longitude=\"8.56\" radius=\"20\"", "lat/lon"},
      {"LonBeyond180", "latitude=\"50.03\" longitude=\"180.5\" radius=\"20\"", "lat/lon"},
      {"RadiusNan", "latitude=\"50.03\" longitude=\"8.56\" radius=\"nan\"", "radius"},
      {"RadiusNegative", "latitude=\"50.03\" longitude=\"8.56\" radius=\"-30\"", "radius"},
      {"RadiusZero", "latitude=\"50.03\" longitude=\"8.56\" radius=\"0\"", ""},
      {"RadiusMissing", "latitude=\"50.03\" longitude=\"8.56\"", ""},
      {"RadiusText", "latitude=\"50.03\" longitude=\"8.56\" radius=\"wide\"", ""},
      {"RadiusHuge", "latitude=\"50.03\" longitude=\"8.56\" radius=\"1e400\"", "radius"},
      {"Corner", "latitude=\"90\" longitude=\"-180\" radius=\"20\"", ""},
      {"HeadingNan", "latitude=\"50.03\" longitude=\"8.56\" radius=\"20\" heading=\"nan\"", ""},
  };
  std::string stands;
  std::vector<std::string> kept;
  for (const GeometryRow& r : rows) {
    stands += fmt::format("<parkpos id=\"{}\" {}/>", r.id, r.attributes);
    if (*r.warning == '\0') kept.emplace_back(r.id);
  }
  ASSERT_EQ(readApf(kFile, doc(stands)), "");
  std::vector<std::string> ids;
  for (const Stand& s : g_stands) ids.push_back(s.id);
  EXPECT_EQ(ids, kept);
  ASSERT_NE(stand("HeadingNan"), nullptr);
  EXPECT_EQ(stand("HeadingNan")->heading, 0.0);
  for (const char* id : {"RadiusZero", "RadiusMissing", "RadiusText"}) {
    ASSERT_NE(stand(id), nullptr) << id;
    EXPECT_EQ(stand(id)->radius, 0.0) << id;
  }
  const std::string log = test::logText();
  for (const GeometryRow& r : rows) {
    if (*r.warning == '\0') continue;
    EXPECT_EQ(test::countOf(log, fmt::format("==> stand {} has no valid", r.id)), 1u) << r.id;
    EXPECT_EQ(test::countOf(log, fmt::format("==> stand {} has no valid {}\n", r.id, r.warning)), 1u) << r.id;
  }
}

TEST_F(ApfReaderTest, OptionsWithoutDayOrHalfHoursAreSkippedAndNumbersContinue) {
  const std::string options =
      "<opt airl=\"A\" type=\"B\" day=\"0\" hh=\"1\"/>"
      "<opt airl=\"C\" type=\"D\" day=\"1\" hh=\"1\"/>"
      "<opt airl=\"E\" type=\"F\" day=\"8\" hh=\"1\"/>"
      "<opt airl=\"G\" type=\"H\" day=\"2\"/>"
      "<opt airl=\"I\" type=\"J\" day=\"7\" hh=\"3:1\"/>";
  ASSERT_EQ(readApf(kFile, doc(test::apfStand("A1", 50.03, 8.56, "", options))), "");
  const auto& opts = g_stands[0].options;
  ASSERT_EQ(opts.size(), 2u);
  EXPECT_EQ(g_airlineCodes.text(opts[0].key.airlineIdx), "C");
  EXPECT_EQ(opts[0].nr, 1u);
  // A half-hour text that gives no half hour is still an option.
  EXPECT_EQ(g_airlineCodes.text(opts[1].key.airlineIdx), "I");
  EXPECT_EQ(opts[1].nr, 2u);
  EXPECT_TRUE(opts[1].hh.none());
}

TEST_F(ApfReaderTest, KnownRegistrationGivesTheKeyWhateverAirlineAndTypeSay) {
  AircraftKey key;
  key.airlineIdx = gf_internAirlineCode("DLH");
  key.modelIdx = gf_internModelCode("A359");
  g_registrations = {{"D-AIXA", key}};
  ASSERT_EQ(readApf(kFile, doc(test::apfStand("A1", 50.03, 8.56, "",
                                              "<opt reg=\"DAIXA\" airl=\"BAW\" type=\"B738\" day=\"1\" hh=\"1\"/>"
                                              "<opt reg=\"D-UNKN\" airl=\"BAW\" type=\"B738\" day=\"1\" hh=\"1\"/>"))),
            "");
  const auto& opts = g_stands[0].options;
  EXPECT_EQ(opts[0].key, key);
  EXPECT_EQ(opts[0].keyFromReg, 0);
  EXPECT_EQ(g_airlineCodes.text(opts[1].key.airlineIdx), "BAW");
}

struct RefusedRow {
  const char* name;
  std::string text;
  const char* result;
};

TEST_F(ApfReaderTest, FilesThatAreNotReadGiveATextAndNoStands) {
  test::ApfDoc noMeta = doc(test::apfStand("A1", 1, 1));
  noMeta.meta = "";
  test::ApfDoc noCopyright = doc(test::apfStand("A1", 1, 1));
  noCopyright.meta = test::apfMeta("11.14.0", "");
  test::ApfDoc noSim = doc(test::apfStand("A1", 1, 1));
  noSim.meta = test::apfMeta("11.14.0", "(c)", false);
  const RefusedRow rows[] = {
      {"no meta", noMeta.text(), "airports/my_simaddon/EDDF.xml: refused to load"},
      {"empty copyright", noCopyright.text(), "airports/my_simaddon/EDDF.xml: refused to load"},
      {"no sim, MSFS or P3D", noSim.text(), "airports/my_simaddon/EDDF.xml: refused to load"},
      {"unloadable", "<root><meta>",
       "airports/my_simaddon/EDDF.xml: could not load file: airports/my_simaddon/EDDF.xml"},
      {"no stands", doc("").text(), "no stands found"},
  };
  for (const RefusedRow& r : rows) {
    test::writeFile(kFile, r.text);
    EXPECT_EQ(readApf(kFile), r.result) << r.name;
    EXPECT_TRUE(g_stands.empty()) << r.name;
  }
  // A file with its meta block but no stands is shown all the same.
  EXPECT_TRUE(g_apfRead.load());
  EXPECT_EQ(readApf(""), "gf_readApf: xml is empty");
  g_parkAirport = SupportedAirport{};
  EXPECT_EQ(readApf(kFile), "gf_readApf: no park airport set");
}

struct FactorEffectRow {
  const char* name;
  std::vector<std::pair<std::string, std::string>> factors;
  bool softAndWeek;  // expected state of both boxes
  float maxFitHours;
  QualityFactors shown;
};

TEST_F(ApfReaderTest, QualityFactorsOfAFileWithoutLearnedFileSteerTheStaticSearch) {
  const FactorEffectRow rows[] = {
      {"few real, some soft", {{"Qf_real", "2"}, {"Qf_soft", "5"}}, true, 24.0F, {2, 5}},
      {"many real", {{"Qf_real", "46"}, {"Qf_soft", "0"}}, false, 5.0F, {46, 0}},
      {"none given as -1", {{"Qf_real", "-1"}, {"Qf_soft", "-1"}}, true, 5.0F, {-1, -1}},
      {"only one given", {{"Qf_real", "2"}}, true, 5.0F, {-1, -1}},
      {"none at all", {}, true, 5.0F, {-1, -1}},
  };
  for (const FactorEffectRow& r : rows) {
    // Both boxes on, MAX_FIT at 9 (5 h), and the previous airport's factors would switch them on.
    for (CheckBoxParam* box : {&PARK_SOFT, &WEEK}) {
      box->setValue(true);
      box->showCheck();
    }
    MAX_FIT.setValue(9);
    gf_selectMaxFit();
    g_qualityFactors = {2, 5};
    ASSERT_EQ(readApf(kFile, doc(test::apfStand("A1", 50.03, 8.56), r.factors)), "") << r.name;
    EXPECT_EQ(g_qualityFactors, r.shown) << r.name;
    EXPECT_EQ(PARK_SOFT.value(), r.softAndWeek) << r.name;
    EXPECT_EQ(WEEK.value(), r.softAndWeek) << r.name;
    EXPECT_EQ(state(PARK_SOFT).checked, r.softAndWeek) << r.name;
    EXPECT_EQ(state(WEEK).checked, r.softAndWeek) << r.name;
    EXPECT_EQ(MAX_FIT_FL.value(), r.maxFitHours) << r.name;
    EXPECT_EQ(state(MAX_FIT_FL).text, r.maxFitHours == 24.0F ? L"24.0" : L"5.0") << r.name;
    // The search uses the index the list shows.
    EXPECT_EQ(gf_maxFitHours(MAX_FIT.value()), r.maxFitHours) << r.name;
  }
}

struct PercentageRow {
  const char* name;
  const char* icao;
  std::int32_t percentage;
};

TEST_F(ApfReaderTest, ParkingPercentageFollowsTheSupportedStandCount) {
  g_supportedAirports.push_back(test::supportedAirport("ZZZZ", 1, 1, 0, 0));
  const PercentageRow rows[] = {
      {"one stand", "EDDS", 100}, {"two stands", "EDFM", 50}, {"many stands", "EDDF", 30}, {"not listed", "EDXX", 30}};
  for (const PercentageRow& r : rows) {
    parking_percentage.setValue(75);
    parking_percentage.setEnabled(false);
    g_parkAirport = test::supportedAirport(r.icao, 49.0, 8.0, 100.0F, 0);
    ASSERT_EQ(readApf(kFile, doc(test::apfStand("A1", 50.03, 8.56))), "") << r.name;
    EXPECT_EQ(parking_percentage.value(), r.percentage) << r.name;
    EXPECT_EQ(state(parking_percentage).text, std::to_wstring(r.percentage)) << r.name;
    EXPECT_TRUE(state(parking_percentage).enabled) << r.name;
  }
  EXPECT_THAT(test::logText(), HasSubstr("          parking_percentage      : 100%\n"));
}

TEST_F(ApfReaderTest, OverridesNeverReachParametersXml) {
  gf_saveParameters(false);
  const std::string before = test::readFile(paramsPath());
  const std::string learned =
      test::ApfDoc{test::apfMeta(), {{"airport_name", "Frankfurt"}, {"RANGE", "8"}, {"WEEK", "true"}, {"MAX_FIT", "3"}}, ""}
          .text();
  test::writeFile("airports/learned/simaddon/EDDF.xml", learned);
  ASSERT_EQ(readApf(kFile, doc(test::apfStand("A1", 50.03, 8.56), {{"Qf_real", "2"}, {"Qf_soft", "5"}})), "");
  ASSERT_EQ(readApf("airports/my_simaddon/EDDS.xml", doc(test::apfStand("A1", 50.03, 8.56), {{"Qf_real", "2"}, {"Qf_soft", "5"}})), "");
  EXPECT_EQ(RANGE.value(), 8);
  EXPECT_TRUE(PARK_SOFT.value());
  EXPECT_EQ(test::readFile(paramsPath()), before);
}

TEST_F(ApfReaderTest, RestoreReturnsEveryValueTheFilesChanged) {
  MAX_LIVE_SEL.setValue(100);
  MAX_FIT.setValue(20);
  RANGE.setValue(25);
  parking_percentage.setValue(45);
  AUTO_RANGE.setValue(false);
  INITIAL_LOAD_ONLY.setValue(false);
  PARK_SOFT.setValue(false);
  WEEK.setValue(true);
  test::writeFile("airports/learned/simaddon/EDDF.xml",
                  test::ApfDoc{test::apfMeta(),
                               {{"airport_name", "Frankfurt"},
                                {"MAX_LIVE_SEL", "10"},
                                {"RANGE", "8"},
                                {"AUTO_RANGE", "true"},
                                {"parking_percentage", "80"},
                                {"WEEK", "false"},
                                {"PARK_SOFT", "true"},
                                {"MAX_FIT", "3"},
                                {"INITIAL_LOAD_ONLY", "true"}},
                               ""}
                      .text());
  ASSERT_EQ(readApf(kFile, doc(test::apfStand("A1", 50.03, 8.56))), "");
  gf_restoreOverriddenParameters();
  EXPECT_EQ(MAX_LIVE_SEL.value(), 100);
  EXPECT_EQ(MAX_FIT.value(), 20);
  EXPECT_EQ(RANGE.value(), 25);
  EXPECT_EQ(parking_percentage.value(), 45);
  EXPECT_FALSE(AUTO_RANGE.value());
  EXPECT_FALSE(INITIAL_LOAD_ONLY.value());
  EXPECT_FALSE(PARK_SOFT.value());
  EXPECT_TRUE(WEEK.value());
  EXPECT_EQ(state(RANGE).text, L"25");
  EXPECT_FALSE(state(INITIAL_LOAD_ONLY).checked);
}

TEST_F(ApfReaderTest, WindowFieldsFlagsAndReferenceElevationFollowTheRead) {
  EnableWindow(GetDlgItem(window_.hwnd(), g_flushStaticButton.controlId()), FALSE);
  test::ApfDoc d = doc(test::apfStand("A1", 50.03, 8.56) + test::apfStand("A2", 50.0301, 8.5601));
  d.params[2] = {"altitude", "412"};
  ASSERT_EQ(readApf(kFile, d), "");
  EXPECT_EQ(g_mainWindow.standCount.load(), 2u);
  EXPECT_FALSE(g_mainWindow.handmadeFlag.load());
  {
    std::lock_guard lock(g_mainWindow.displayMutex);
    EXPECT_EQ(g_mainWindow.parkAirportInfo, "stock");
    EXPECT_EQ(g_mainWindow.qualityFactorText, "  ");
  }
  EXPECT_TRUE(g_apfRead.load());
  EXPECT_TRUE(state(g_flushStaticButton).enabled);
  EXPECT_EQ(g_trafficReader.referenceElevationFt.load(), 412.0);
  EXPECT_EQ(g_parkAirport.altitude, 412.0F);
  // The two stands lie about 0.007 nm apart with radii of 0.0108 nm: they overlap.
  EXPECT_EQ(g_stands[0].adjacent, std::vector<std::uint32_t>{2});
}

}  // namespace
}  // namespace qor
