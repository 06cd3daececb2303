// Tests of the settings upgrade after a version change and of the return of airport-overridden settings.
#include "foundation/param_upgrade.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/settings_fixture.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kTooOld1 =
    "\nYour previous version was too old to convert the old text box parameters to the newdropbox values.\n";
constexpr std::string_view kTooOld2 = "Tarvelon re-starts with default parameter values ...\n";

struct UpgradeRow {
  const char* name;
  std::optional<std::string> storedVersion;  // none: the file has no PROGRAM_VERSION
  std::optional<std::string> updateLine;     // the "version update" line, when one is due
  bool reset;                                // the file holds the defaults afterwards
  bool newVersionRemoved;
};

const UpgradeRow kUpgradeRows[] = {
    {"NoVersionIsStamped", std::nullopt, std::nullopt, false, false},
    {"EmptyVersionIsStamped", "", std::nullopt, false, false},
    {"SameVersionChangesNothing", "11.14.0", std::nullopt, false, false},
    {"OlderVersionIsLoggedAndStamped", "11.5.3", "This is a version update from 11.5.3 -> 11.14.0", false, true},
    {"OldestConvertibleVersionKeepsTheSettings", "11.0.2", "This is a version update from 11.0.2 -> 11.14.0", false,
     true},
    {"BelowElevenZeroTwoResetsTheFile", "11.0.1", "This is a version update from 11.0.1 -> 11.14.0", true, false},
    {"TenIsTooOld", "10.99.99", "This is a version update from 10.99.99 -> 11.14.0", true, false},
    {"NoVersionTextCountsAsZero", "eleven", "This is a version update from 0.0.0 -> 11.14.0", true, false},
    {"NewerFileIsStampedSilently", "12.0.0", std::nullopt, false, false},
    {"NewerPatchIsStampedSilently", "11.14.1", std::nullopt, false, false},
};

void PrintTo(const UpgradeRow& row, std::ostream* os) { *os << row.name; }

class UpgradeTest : public test::SettingsTest, public ::testing::WithParamInterface<UpgradeRow> {};

TEST_P(UpgradeTest, Branch) {
  const UpgradeRow& row = GetParam();
  std::vector<test::FileParam> params{{"RANGE", "10"}, {"SCAN_LIVERIES", "false"}};
  if (row.storedVersion) params.push_back({"PROGRAM_VERSION", *row.storedVersion});
  writeParams(params);
  fs::create_directories(fs::path("new_version") / "docs");
  test::writeFile(fs::path("new_version") / "install_new_version.exe", "x");

  gf_upgradeParameters();

  const std::string log = test::logText();
  if (row.updateLine) {
    EXPECT_THAT(log, HasSubstr(*row.updateLine + "\n"));
  } else {
    EXPECT_THAT(log, Not(HasSubstr("version update")));
  }
  EXPECT_EQ(log.find(kTooOld1) != std::string::npos, row.reset);
  EXPECT_EQ(log.find(kTooOld2) != std::string::npos, row.reset);
  // The run keeps what it loaded, whatever happened to the file.
  EXPECT_EQ(RANGE.value(), 10);
  EXPECT_FALSE(SCAN_LIVERIES.value());
  EXPECT_EQ(fileValue("PROGRAM_VERSION"), "11.14.0");
  EXPECT_EQ(fileValue("RANGE"), row.reset ? "40" : "10");
  EXPECT_EQ(fileValue("SCAN_LIVERIES"), row.reset ? "true" : "false");
  EXPECT_EQ(fileParams().size(), 60u);
  EXPECT_EQ(fs::exists("new_version"), !row.newVersionRemoved);
}

INSTANTIATE_TEST_SUITE_P(Rows, UpgradeTest, ::testing::ValuesIn(kUpgradeRows),
                         [](const auto& info) { return std::string(info.param.name); });

using UpgradeFileTest = test::SettingsTest;

TEST_F(UpgradeFileTest, FirstStartCreatesTheFileWithBothScansOn) {
  SCAN_LIVERIES.setValue(false);  // left so by an earlier run of this process
  SCAN_AIRPORTS.setValue(false);
  gf_upgradeParameters();
  EXPECT_TRUE(SCAN_LIVERIES.value());
  EXPECT_TRUE(SCAN_AIRPORTS.value());
  EXPECT_EQ(fileValue("SCAN_LIVERIES"), "true");
  EXPECT_EQ(fileValue("SCAN_AIRPORTS"), "true");
  EXPECT_EQ(fileValue("PROGRAM_VERSION"), "11.14.0");
  EXPECT_EQ(fileParams().size(), 60u);
  EXPECT_THAT(test::logText(), Not(HasSubstr("version update")));
}

TEST_F(UpgradeFileTest, AnUnreadableFileAtStartIsKeptEveryRun) {
  // The in-process restart loads again: each broken file is kept before it is replaced.
  for (const char* broken : {"<root><parameters>", "<<<"}) {
    test::writeFile(paramsPath(), broken);
    gf_upgradeParameters();
    EXPECT_EQ(test::readFile(paramsPath().parent_path() / "parameters0.xml"), broken);
    EXPECT_EQ(fileParams().size(), 60u);
  }
}

// ---- airport overrides ----

using RestoreTest = test::SettingsTest;

TEST_F(RestoreTest, PutsBackEveryChangedValueInOrderAndSavesIt) {
  gf_saveParameters(false);
  gf_rememberParamsBeforeAirportOverride();
  EXPECT_EQ(g_paramsBeforeAirportOverride.range, 40);

  // What an airport file's overrides might set.
  MAX_LIVE_SEL.setValue(10);
  MAX_FIT.setValue(20);
  RANGE.setValue(10);
  parking_percentage.setValue(55);
  AUTO_RANGE.setValue(false);
  INITIAL_LOAD_ONLY.setValue(true);
  PARK_SOFT.setValue(true);
  WEEK.setValue(true);
  g_rangeNm.store(10.0);

  const std::size_t logMark = test::logText().size();
  gf_restoreOverriddenParameters();

  EXPECT_EQ(MAX_LIVE_SEL.value(), 500);
  EXPECT_EQ(MAX_FIT.value(), 47);
  EXPECT_EQ(MAX_FIT_FL.value(), 24.0f);
  EXPECT_EQ(RANGE.value(), 40);
  EXPECT_EQ(g_rangeNm.load(), 40.0);
  EXPECT_EQ(g_rangeMeters.load(), 74080u);
  EXPECT_EQ(parking_percentage.value(), 30);
  EXPECT_TRUE(AUTO_RANGE.value());
  EXPECT_FALSE(INITIAL_LOAD_ONLY.value());
  EXPECT_FALSE(PARK_SOFT.value());
  EXPECT_FALSE(WEEK.value());

  EXPECT_EQ(fileValue("MAX_LIVE_SEL"), "500");
  EXPECT_EQ(fileValue("MAX_FIT"), "47");
  EXPECT_EQ(fileValue("RANGE"), "40");
  EXPECT_EQ(fileValue("parking_percentage"), "30");  // a single save writes even an unregistered key
  EXPECT_EQ(fileValue("AUTO_RANGE"), "true");
  EXPECT_EQ(fileValue("WEEK"), "false");

  const std::string log = test::logText().substr(logMark);
  const auto pos = [&](const char* line) {
    const auto at = log.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    return at;
  };
  EXPECT_LT(pos("MAX_LIVE_SEL=500"), pos("MAX_FIT=47"));
  EXPECT_LT(pos("MAX_FIT=47"), pos("RANGE=40"));
  EXPECT_LT(pos("RANGE=40"), pos("parking_percentage=30"));
  EXPECT_LT(pos("parking_percentage=30"), pos("AUTO_RANGE=true"));
  EXPECT_LT(pos("AUTO_RANGE=true"), pos("INITIAL_LOAD_ONLY=false"));
  EXPECT_LT(pos("INITIAL_LOAD_ONLY=false"), pos("PARK_SOFT=false"));
  EXPECT_LT(pos("PARK_SOFT=false"), pos("WEEK=false"));
}

TEST_F(RestoreTest, SavedValuesAreClampedAndEqualOnesLeftAlone) {
  writeParams({{"RANGE", "10"}, {"MAX_LIVE_SEL", "100"}});
  gf_loadParameters();
  MAX_LIVE_SEL.setValue(500);  // equal to the saved field, so it is not saved again
  g_paramsBeforeAirportOverride = {.maxLiveSel = 500, .maxFit = 99, .range = 150, .parkingPercentage = 30,
                                   .autoRange = true, .filled = true};
  MAX_FIT.setValue(3);
  gf_restoreOverriddenParameters();
  EXPECT_EQ(MAX_FIT.value(), 47);
  EXPECT_EQ(RANGE.value(), 100);
  // The list shows its largest choice; the engine takes the radius as restored, within the simulator's reach.
  EXPECT_EQ(g_rangeNm.load(), 198019.0 / 1852.0);
  EXPECT_EQ(g_rangeMeters.load(), 198019u);
  EXPECT_EQ(fileValue("RANGE"), "100");
  EXPECT_EQ(fileValue("MAX_LIVE_SEL"), "100");
}

TEST_F(RestoreTest, NothingIsPutBackBeforeAnyOverrideWasRecorded) {
  writeParams({{"RANGE", "10"}, {"MAX_LIVE_SEL", "100"}});
  gf_loadParameters();
  const std::string before = test::readFile(paramsPath());
  gf_restoreOverriddenParameters();
  EXPECT_EQ(RANGE.value(), 10);
  EXPECT_EQ(MAX_LIVE_SEL.value(), 100);
  EXPECT_TRUE(AUTO_RANGE.value());
  EXPECT_EQ(test::readFile(paramsPath()), before);
}

}  // namespace
}  // namespace qor
