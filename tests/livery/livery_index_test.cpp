// The title store, its indexes, similar models, the per-class summary and the once-per-process processing.
#include "livery/livery_index.h"

#include <map>
#include <random>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "foundation/params.h"
#include "livery/livery_match.h"
#include "livery_fixture.h"
#include "refdata/dbase.h"
#include "shell/main_window.h"
#include "shell/run_state.h"

namespace qor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Builds small livery catalogues and compares the resulting tables and log text with expected
// values. Most tests pass liveries to buildCatalogue, which sorts them and fills the title store,
// both title indexes and the similar-model tables. The processing tests write a scanned file and
// let gf_processScannedLiveries do that work instead. Airlines and models are interned as 16-bit
// numbers, so a test translates codes before it looks into a table and translates them back before
// it compares lists. The tables are global, so similar groups and size classes have to be in place
// before the step that reads them.
class LiveryIndexTest : public test::LiveryTest {
 protected:
  static std::uint16_t airline(std::string_view code) { return gf_internAirlineCode(code); }
  static std::uint16_t model(std::string_view code) { return gf_internModelCode(code); }
  // C172 and C208 are left out on purpose: a model in none of the class sets counts as Light.
  static void setSizeClassesForSummary() {
    test::setSizeClass({"A320", "A321", "B738"}, SizeClass::Large);
    test::setSizeClass({"MD11"}, SizeClass::Heavy);
  }
  // Keeps the order of the list, so a check with ElementsAre on the result also checks the order
  // in which models were stored.
  static std::vector<std::string> codes(const ModelIndexList& models) {
    std::vector<std::string> texts;
    for (const std::uint16_t m : models) texts.emplace_back(g_modelCodes.text(m));
    return texts;
  }
};

TEST_F(LiveryIndexTest, PaxAndCargoOfOneModelShareTheStoreButNotTheIndexes) {
  buildCatalogue({test::makeLivery("DLH", "", "A320", "pax"), test::makeLivery("DLH", "", "A320", "cargo", "", true)});
  const auto& titles = g_liveryTitles.at(airline("DLH")).at(model("A320"));
  ASSERT_EQ(titles.size(), 2u);
  // The cargo livery is passed second but expected first, because the store follows the sorted
  // order and not the order of the call.
  EXPECT_EQ(titles[0].title, "cargo");
  EXPECT_EQ(titles[0].cargo, 1);
  // Slot 0 of both indexes holds passenger titles and slot 1 cargo titles, while the store keeps
  // the two kinds in one list with a cargo mark.
  EXPECT_THAT(g_titlesByAirlineModel[0].at(airline("DLH")).at(model("A320")), ElementsAre("pax"));
  EXPECT_THAT(g_titlesByAirlineModel[1].at(airline("DLH")).at(model("A320")), ElementsAre("cargo"));
  EXPECT_EQ(g_titlesByModel[0].at(model("A320")).size(), 1u);
  EXPECT_EQ(g_titlesByModel[1].at(model("A320")).size(), 1u);
  // Index views point into the store, not at copies.
  EXPECT_EQ(g_titlesByModel[0].at(model("A320")).front().data(), titles[1].title.data());
}

// A livery with an operator is filed under airline and operator joined, here AAL and JIA as
// AALJIA. CRJ9 is therefore found under neither AAL nor JIA alone, and a caller has to build the
// key with gf_airlineOperatorKey first.
TEST_F(LiveryIndexTest, OperatorLiveriesLiveUnderTheCombinedCode) {
  buildCatalogue({test::makeLivery("AAL", "JIA", "CRJ9", "American Eagle PSA Airlines CRJ9"),
                  test::makeLivery("AAL", "", "B738", "American B738")});
  EXPECT_TRUE(gf_airlineHasModel(airline("AALJIA"), model("CRJ9")));
  EXPECT_FALSE(gf_airlineHasModel(airline("AAL"), model("CRJ9")));
  EXPECT_TRUE(gf_airlineHasModel(airline("AAL"), model("B738")));
  EXPECT_FALSE(gf_airlineHasModel(airline("JIA"), model("CRJ9")));
  EXPECT_EQ(gf_airlineOperatorKey(airline("AAL"), airline("JIA")), airline("AALJIA"));
}

// Checks the fast lookup against the plain walk. With 6000 liveries drawn from 2500 titles, a
// title occurs 2.4 times on average, so many lookups have several candidates and both functions
// must settle on the same one.
TEST_F(LiveryIndexTest, HashedTitleLookupAgreesWithTheWalkOverTheStore) {
  std::mt19937 rng(11);
  std::vector<LiveryData> liveries;
  std::vector<std::string> asked;
  for (int i = 0; i < 6000; ++i) {
    // Titles repeat across airlines and models, so "first in store order" decides.
    std::string title = "Title " + std::to_string(rng() % 2500);
    // The mix of 60 airlines, 40 models, combined operator codes and cargo spreads equal titles
    // over many branches of the store.
    liveries.push_back(test::makeLivery("A" + std::to_string(rng() % 60), rng() % 5 == 0 ? "OPR" : "",
                                        "M" + std::to_string(rng() % 40), title, "", rng() % 4 == 0));
    asked.push_back(title);
  }
  // Generated numbers end at 2499, so this title cannot exist. Together with the empty title it
  // covers the misses.
  asked.push_back("Title 99999");
  asked.push_back("");
  buildCatalogue(liveries);
  for (const std::string& title : asked) {
    const TitleView hashed = lf_findStoredTitle(title);
    const TitleView walked = lf_findStoredTitleLinear(title);
    // Compares addresses, not text: an equal title belonging to another livery would pass a text
    // comparison although the wrong entry was found.
    ASSERT_EQ(hashed.data(), walked.data()) << title;
    ASSERT_EQ(hashed.size(), walked.size()) << title;
  }
  EXPECT_TRUE(lf_findStoredTitle("Title 99999").empty());
}

// One scenario: the configured groups and installed liveries go in, the two expected tables come
// out. A model without an entry in an expected table must have none in the real one either, since
// whole tables are compared.
struct SimilarRow {
  const char* name;
  std::vector<std::vector<std::string>> groups;
  std::vector<std::pair<std::string, std::string>> installed;  // airline, model
  // Model and its similar models that have a livery of some airline, whichever one that is.
  std::vector<std::pair<std::string, std::vector<std::string>>> similar;
  // airline -> model -> similar models it has
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> airlineSimilar;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages;
// without it the struct would appear as raw bytes.
void PrintTo(const SimilarRow& row, std::ostream* os) { *os << row.name; }

class SimilarModelTest : public LiveryIndexTest, public ::testing::WithParamInterface<SimilarRow> {};

TEST_P(SimilarModelTest, KnowsWhichSimilarModelsHaveLiveries) {
  const SimilarRow& row = GetParam();
  // Has to come before buildCatalogue, which reads the groups when it works out the similar
  // models.
  g_similarTypeGroups = row.groups;
  std::vector<LiveryData> liveries;
  for (const auto& [a, m] : row.installed) liveries.push_back(test::makeLivery(a, "", m, a + " " + m));
  buildCatalogue(liveries);

  // Copying into a map keyed by text makes the comparison independent of the table's own order,
  // while the order inside a list still counts.
  std::map<std::string, std::vector<std::string>> similar;
  for (const auto& [m, list] : g_similarModels) similar[std::string(g_modelCodes.text(m))] = codes(list);
  EXPECT_EQ(similar, (std::map<std::string, std::vector<std::string>>(row.similar.begin(), row.similar.end())));

  // The nested airline and model tables are flattened into triples, so one comparison finds
  // missing as well as surplus entries.
  std::set<std::tuple<std::string, std::string, std::vector<std::string>>> perAirline;
  for (const auto& [a, lists] : g_airlineSimilarModels) {
    for (const auto& [m, list] : lists) {
      perAirline.emplace(std::string(g_airlineCodes.text(a)), std::string(g_modelCodes.text(m)), codes(list));
    }
  }
  EXPECT_EQ(perAirline, (std::set<std::tuple<std::string, std::string, std::vector<std::string>>>(
                            row.airlineSimilar.begin(), row.airlineSimilar.end())));
  // The logged number counts the models that have a list, not the groups: one group with only A320
  // installed gives 2, for A319 and A321.
  EXPECT_THAT(test::logText(), HasSubstr(fmt::format("{:5} similar model definitions", row.similar.size())));
}

// An airline gets an entry just for models it lacks: DLH with A320 and A321 has one for A319,
// while BAW with A320 alone has entries for A319 and A321. When A320 stands in two groups, the
// sorted order puts {A319, A320} before {A320, A321}, so A320 gets A319 and not A321.
INSTANTIATE_TEST_SUITE_P(
    Groups, SimilarModelTest,
    ::testing::Values(
        SimilarRow{"OnlyA320Installed",
                   {{"A319", "A320", "A321"}},
                   {{"DLH", "A320"}},
                   {{"A319", {"A320"}}, {"A321", {"A320"}}},
                   {{"DLH", "A319", {"A320"}}, {"DLH", "A321", {"A320"}}}},
        SimilarRow{"A320AndA321Installed",
                   {{"A319", "A320", "A321"}},
                   {{"DLH", "A320"}, {"DLH", "A321"}, {"BAW", "A320"}},
                   {{"A319", {"A320", "A321"}}, {"A320", {"A321"}}, {"A321", {"A320"}}},
                   {{"DLH", "A319", {"A320", "A321"}}, {"BAW", "A319", {"A320"}}, {"BAW", "A321", {"A320"}}}},
        SimilarRow{"GroupOfOne", {{"A320"}}, {{"DLH", "A320"}}, {}, {}},
        SimilarRow{"FirstSortedDefinitionWins",
                   {{"A320", "A321"}, {"A319", "A320"}},
                   {{"DLH", "A319"}, {"DLH", "A320"}, {"DLH", "A321"}},
                   {{"A319", {"A320"}}, {"A320", {"A319"}}, {"A321", {"A320"}}},
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the class summary ----

TEST_F(LiveryIndexTest, CategoryLinesCountPaxAndCargoAndFillTheClassLists) {
  setSizeClassesForSummary();
  std::vector<LiveryData> liveries = {test::makeLivery("PVT", "", "C172", "light pax"),
                                      test::makeLivery("PVT", "", "C208", "light cargo", "", true),
                                      test::makeLivery("FDX", "", "MD11", "heavy cargo", "", true)};
  // Twelve liveries of one model show that the line counts liveries, while the list below it names
  // the model once.
  for (int i = 0; i < 12; ++i) liveries.push_back(test::makeLivery("DLH", "", "A320", "large " + std::to_string(i)));
  buildCatalogue(liveries);
  // These calls also fill the model lists of the classes, which the checks of g_lightModels and
  // the random picks below depend on.
  lf_logCategorySummary(SizeClass::Light);
  lf_logCategorySummary(SizeClass::Large);
  lf_logCategorySummary(SizeClass::Heavy);
  lf_logCategorySummary(SizeClass::Buzjets);
  const std::string log = test::logText();
  // The wording is matched literally. A count of 1 takes the singular form, 0 and 12 the plural.
  // The cargo part is dropped when there is no cargo livery, but the passenger part stays as "0
  // pax liveries" when there is only cargo.
  EXPECT_THAT(log, HasSubstr("Category Light: 1 pax liverie and 1 cargo liverie\n  C172,C208\n"));
  EXPECT_THAT(log, HasSubstr("Category Large: 12 pax liveries\n  A320\n"));
  EXPECT_THAT(log, HasSubstr("Category Heavy: 0 pax liveries and 1 cargo liverie\n  MD11\n"));
  EXPECT_THAT(log, HasSubstr("Category Buzjets: No livery found\n"));
  EXPECT_THAT(codes(g_lightModels), ElementsAre("C172", "C208"));
  EXPECT_EQ(lf_randomLightModel(), model("C172")) << "RANDOM off takes the lowest index";
  // With no business jet in the catalogue the class list is empty, and 0 is the answer for "no
  // model".
  EXPECT_EQ(lf_randomBuzjetModel(), 0);
}

TEST_F(LiveryIndexTest, ModelListsBreakAfterTwentyCodes) {
  ModelIndexList models;
  // One code more than a line holds: M00 to M19 fill the first line, which ends without a comma,
  // and M20 starts the second.
  for (int i = 0; i < 21; ++i) models.push_back(model(fmt::format("M{:02}", i)));
  lf_logModelList(false, false, false, models);
  lf_logModelList(false, false, false, {});
  EXPECT_THAT(test::logText(),
              HasSubstr("  M00,M01,M02,M03,M04,M05,M06,M07,M08,M09,M10,M11,M12,M13,M14,M15,M16,M17,M18,M19\n  M20\n"));
  // With the three flags false the list is just logged and not stored as a class list.
  EXPECT_TRUE(g_lightModels.empty());
}

TEST_F(LiveryIndexTest, GenericLiveriesAreCountedByModel) {
  // Runs on an empty catalogue first, to get the line for no generic liveries.
  lf_logGenericLiveries();
  // ZZZ is the airline code of generic liveries. Two titles for A320 still count as one model.
  buildCatalogue({test::makeLivery("ZZZ", "", "A320", "Generic A320"), test::makeLivery("ZZZ", "", "A320", "Generic 2")});
  lf_logGenericLiveries();
  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("No generic liveries\n"));
  EXPECT_THAT(log, HasSubstr("1 model have a generic livery\n  A320\n"));
}

// ---- the processing ----

class ProcessingTest : public LiveryIndexTest {
 protected:
  // The base class prepares fresh state first; classes and groups are laid over it afterwards,
  // ready for the processing to read.
  void SetUp() override {
    LiveryIndexTest::SetUp();
    setSizeClassesForSummary();
    g_similarTypeGroups = {{"A320", "A321"}};
  }
  // Writes LiveriesScanned.xml as a scan leaves it.
  static void writeScannedFile(const std::vector<LiveryData>& liveries) {
    g_scannedLiveries.assign(liveries.begin(), liveries.end());
    // The file has to be in the catalogue's sort order, as the scan would write it.
    g_scannedLiveries.sort(lf_liveryLess);
    lf_writeScannedLiveries();
    // Emptied so that the processing must get its liveries from the file and not from what is
    // still in memory.
    g_scannedLiveries.clear();
  }
  // Three of the four have a registration, and the generic one brings a third airline code, which
  // explains the 3 registrations and 3 airlines in the expected log.
  static std::vector<LiveryData> firstInstall() {
    return {test::makeLivery("DLH", "", "A320", "Lufthansa A320 D-AIZA", "D-AIZA"),
            test::makeLivery("DLH", "", "A321", "Lufthansa A321 D-AISA", "D-AISA"),
            test::makeLivery("PVT", "", "C172", "Private C172 N52AD", "N52AD"),
            test::makeLivery("ZZZ", "", "A320", "Generic A320")};
  }
};

TEST_F(ProcessingTest, BuildsEverythingOnceAndLogsTheSummary) {
  writeScannedFile(firstInstall());
  gf_processScannedLiveries();
  EXPECT_TRUE(g_liveriesProcessed.load());
  EXPECT_EQ(g_mainWindow.liveryCount.load(), 4u);
  // The scanned list is just an intermediate stage and must be empty once the store is built.
  EXPECT_TRUE(g_scannedLiveries.empty());
  EXPECT_EQ(g_regcodeTitles.at("D-AIZA"), "Lufthansa A320 D-AIZA");
  EXPECT_EQ(g_similarModels.size(), 2u);
  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("    4 liveries read from output/LiveriesScanned.xml\n"));
  EXPECT_THAT(log, HasSubstr("    3 registration codes\n"));
  EXPECT_THAT(log, HasSubstr("    3 airlines, 3 pax aircraft models and 0 cargo aircraft models\n"));
  EXPECT_THAT(log, HasSubstr("    2 similar model definitions\n \n"));
  EXPECT_THAT(log, HasSubstr("Category Light: 1 pax liverie\n  C172\n"));
  // Two Lufthansa liveries and the generic A320 make 3, so generic liveries count in their size
  // class too.
  EXPECT_THAT(log, HasSubstr("Category Large: 3 pax liveries\n  A320,A321\n"));
  EXPECT_THAT(log, HasSubstr("Category Rotorcraft: No livery found\n"));
  EXPECT_THAT(log, HasSubstr("1 model have a generic livery\n  A320\n"));

  // A later run of the same process keeps what was built, even with another file on disk.
  const TitleView before = g_regcodeTitles.at("D-AIZA");
  // With the file gone, a second real pass would raise the missing-file error instead of logging
  // the skip.
  std::filesystem::remove("output/LiveriesScanned.xml");
  gf_processScannedLiveries();
  EXPECT_THAT(test::logText(), HasSubstr("Processing scanned liveries skipped; already done in previous start-up"));
  // The same address shows that the stored text was kept and not rebuilt with equal content.
  EXPECT_EQ(g_regcodeTitles.at("D-AIZA").data(), before.data());
  EXPECT_THAT(codes(g_lightModels), ElementsAre("C172"));
}

TEST_F(ProcessingTest, StoppedRunSkipsTheProcessingWithoutAnError) {
  g_stopRequested.store(true);
  // Leftovers of an interrupted scan must be thrown away, not built into a partial catalogue.
  g_scannedLiveries.push_back(test::makeLivery("DLH", "", "A320", "left by a stopped scan"));
  EXPECT_NO_THROW(gf_processScannedLiveries());
  // The flag is global, and while set it makes the processing skip, so it is cleared before other
  // tests run.
  g_stopRequested.store(false);
  EXPECT_FALSE(g_liveriesProcessed.load());
  EXPECT_TRUE(g_scannedLiveries.empty());
  EXPECT_TRUE(g_liveryTitles.empty());
}

// Because the flag stays clear after the error, a later call tries again instead of reporting the
// work as done.
TEST_F(ProcessingTest, MissingFileRaises51AndLeavesTheFlagClear) {
  EXPECT_THROW(gf_processScannedLiveries(), UserErrorException);
  EXPECT_FALSE(g_liveriesProcessed.load());
}

TEST_F(ProcessingTest, ResetAndRebuildLeaveNoViewIntoFreedTexts) {
  writeScannedFile(firstInstall());
  gf_processScannedLiveries();
  AcProfile first = test::makeProfile("DLH", "", "A320", "D-AIZA");
  gf_matchLiveryLive(first);
  ASSERT_EQ(first.liveryTitle, "Lufthansa A320 D-AIZA");
  // The simulator refuses it: the failed set keeps its own copy of the text.
  gf_simCreateFailed(first);

  // Clears the processed flag, without which the next call would skip and keep the first install.
  gf_requestLiveryIndexReset();
  EXPECT_FALSE(g_liveriesProcessed.load());
  // The second install replaces D-AIZA by D-AIZB for the same airline and model, so an index left
  // over from the first would show up as the old title.
  writeScannedFile({test::makeLivery("DLH", "", "A320", "Lufthansa A320 D-AIZB", "D-AIZB"),
                    test::makeLivery("BAW", "", "A320", "British Airways A320 G-EUUA", "G-EUUA")});
  gf_processScannedLiveries();

  EXPECT_FALSE(g_regcodeTitles.contains("D-AIZA"));
  // The refused title survives the reset although its livery is gone from the catalogue.
  EXPECT_THAT(g_failedLiveries, UnorderedElementsAre("Lufthansa A320 D-AIZA"));
  AcProfile second = test::makeProfile("DLH", "", "A320", "D-AIZB");
  gf_matchLiveryLive(second);
  EXPECT_EQ(second.liveryTitle, "Lufthansa A320 D-AIZB");
  // Without a registration the match goes through the airline and model index, so that one is
  // checked for stale entries as well.
  AcProfile third = test::makeProfile("DLH", "", "A320");
  gf_matchLiveryLive(third);
  EXPECT_EQ(third.liveryTitle, "Lufthansa A320 D-AIZB");
  // The title lookup must have forgotten the old install too.
  EXPECT_EQ(lf_findStoredTitle("Lufthansa A320 D-AIZA"), "");
}

}  // namespace
}  // namespace qor
