// Scenario files of the simulator stand-in: the sample, defaults, refusals and the zulu clock.
#include <gtest/gtest.h>

#include "scenario.h"
#include "support/test_support.h"

namespace qor::test {
namespace {

using simstand::gf_parseScenario;

// Checks the sample file itself as well as the loader: editing the sample so that it is paused,
// airborne or outside the latitude band fails here.
TEST(ScenarioTest, SampleIsAUserOnTheGroundAtAnAirportWithTheFlightRunning) {
  const auto s = simstand::gf_loadScenario(SIMSTAND_SAMPLE_SCENARIO);
  EXPECT_EQ(s.generation, "KittyHawk");
  EXPECT_TRUE(s.flightRunning);
  EXPECT_FALSE(s.paused);
  EXPECT_TRUE(s.user.onGround);
  EXPECT_GT(s.user.latitudeDeg, 35.0);  // Europe
  EXPECT_LT(s.user.latitudeDeg, 72.0);
  // On the ground means an altitude equal to the ground elevation, so both values in the sample
  // have to be changed together.
  EXPECT_DOUBLE_EQ(s.user.altitudeFt, s.groundElevationFt);
  EXPECT_FALSE(s.user.title.empty());
}

TEST(ScenarioTest, GenerationSetsItsVersionAndLeftOutFieldsTakeDefaults) {
  // The document leaves out the altitude, the object id and the whole ai section, so the values
  // checked below are the parser's defaults.
  const auto s = gf_parseScenario(nlohmann::json::parse(R"({
      "generation": "SunRise", "world": {"groundElevationFt": 120},
      "user": {"latitude": 48.35, "longitude": 11.78}})"));
  // No version is given in the document, so the 12 can only come from the generation.
  EXPECT_EQ(s.applicationVersion[0], 12u);
  EXPECT_DOUBLE_EQ(s.user.altitudeFt, 120.0);  // standing on the ground
  EXPECT_EQ(s.user.objectId, 1u);
  EXPECT_EQ(s.objectAddedOrder, simstand::AddedOrder::Alternate);
  EXPECT_EQ(s.maxAiObjects, 1000u);
}

// The name becomes the test's suffix, so it must be unique and a valid identifier part. The
// message is only a piece of the expected error text.
struct BadRow {
  const char* name;
  const char* json;
  const char* message;
};

class BadScenarioTest : public ::testing::TestWithParam<BadRow> {};

// Only std::runtime_error counts as a refusal. A typing error in a row's JSON would raise the JSON
// library's own exception, which is not derived from it and so fails the test instead of passing
// as a refusal.
TEST_P(BadScenarioTest, IsRefusedNamingTheKey) {
  try {
    gf_parseScenario(nlohmann::json::parse(GetParam().json));
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// Each row is well-formed JSON with one thing wrong in its content. The key in UnknownKey ends in
// a space, so near misses are refused and not ignored. AirborneOnTheGround gives no altitude, so
// the object stands at ground level and onGround false contradicts that. BadZulu names a 30
// February.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadScenarioTest,
    ::testing::Values(
        BadRow{"NoUser", R"({"generation": "KittyHawk"})", "user: is missing"},
        BadRow{"UnknownKey", R"({"user": {"latitude": 1, "longitude": 2}, "paused ": true})", "paused : unknown key"},
        BadRow{"UnknownUserKey", R"({"user": {"latitude": 1, "longitude": 2, "lat": 3}})", "user.lat: unknown key"},
        BadRow{"LatitudeOutOfRange", R"({"user": {"latitude": 91, "longitude": 2}})", "latitude: must be from"},
        BadRow{"NoPosition", R"({"user": {"latitude": 1}})", "needs latitude and longitude"},
        BadRow{"OnGroundHighUp", R"({"user": {"latitude": 1, "longitude": 2, "altitudeFt": 3000, "onGround": true}})",
               "user.onGround: contradicts altitudeFt"},
        BadRow{"AirborneOnTheGround", R"({"user": {"latitude": 1, "longitude": 2, "onGround": false}})",
               "user.onGround: contradicts altitudeFt"},
        BadRow{"BadZulu", R"({"zulu": "2024-02-30T10:00:00Z", "user": {"latitude": 1, "longitude": 2}})", "zulu"},
        BadRow{"BadOrder", R"({"ai": {"objectAddedOrder": "never"}, "user": {"latitude": 1, "longitude": 2}})",
               "objectAddedOrder"},
        BadRow{"TextAsNumber", R"({"simRate": "fast", "user": {"latitude": 1, "longitude": 2}})",
               "simRate: must be a number"},
        BadRow{"FailingTitlesNotTexts", R"({"ai": {"failingTitles": [1]}, "user": {"latitude": 1, "longitude": 2}})",
               "failingTitles"}),
    [](const auto& info) { return std::string(info.param.name); });

class ScenarioFileTest : public TempDirTest {};

// Covers a file that is not there and one that ends in the middle of its JSON. Both must surface
// as std::runtime_error, so the loader cannot let the JSON library's parse error through as it is.
TEST_F(ScenarioFileTest, UnreadableOrBrokenFilesAreErrors) {
  EXPECT_THROW(simstand::gf_loadScenario(dir() / "missing.json"), std::runtime_error);
  writeFile(dir() / "broken.json", "{\"user\": ");
  EXPECT_THROW(simstand::gf_loadScenario(dir() / "broken.json"), std::runtime_error);
}

TEST(ZuluTest, TextAndSecondsConvertBothWays) {
  struct Row {
    const char* text;
    std::int64_t epochS;
    int dayOfYear;
    int year;
  };
  // The dates sit on the edges of the calendar: 29 February is day 31 + 29 = 60, and the last day
  // of the year is 366 in leap year 2024 but 365 in 2023.
  const Row rows[] = {
      {"1970-01-01T00:00:00Z", 0, 1, 1970},
      {"2024-02-29T12:00:00Z", 1709208000, 60, 2024},
      {"2024-12-31T23:59:59Z", 1735689599, 366, 2024},
      {"2023-12-31T23:59:59Z", 1704067199, 365, 2023},
  };
  for (const Row& row : rows) {
    // Starts at -1 because the first row expects 0, which a parser that left the value untouched
    // would otherwise appear to deliver.
    std::int64_t epochS = -1;
    ASSERT_TRUE(simstand::gf_parseZulu(row.text, epochS)) << row.text;
    EXPECT_EQ(epochS, row.epochS) << row.text;
    EXPECT_EQ(simstand::gf_zuluText(epochS), row.text);
    int day = 0, year = 0;
    simstand::gf_zuluDate(epochS, day, year);
    EXPECT_EQ(day, row.dayOfYear) << row.text;
    EXPECT_EQ(year, row.year) << row.text;
  }
  // Bad text is reported by the return value and not by an exception. The rows are a 29 February
  // in a common year, a space in place of the T, month 13 and hour 24.
  std::int64_t ignored = 0;
  for (const char* bad :
       {"2023-02-29T00:00:00Z", "2024-01-01 00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01T24:00:00Z"})
    EXPECT_FALSE(simstand::gf_parseZulu(bad, ignored)) << bad;
}

}  // namespace
}  // namespace qor::test
