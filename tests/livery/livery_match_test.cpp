// Livery matching for live and static aircraft, step by step and depth by depth, and the match summary.
#include "livery/livery_match.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/geo.h"
#include "foundation/params.h"
#include "livery_fixture.h"
#include "refdata/dbase.h"

namespace qor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Matches aircraft profiles against one fixed catalogue and checks the chosen title, the step that
// found it, the counters and the log. A live match goes through numbered steps from exact
// registration to looser substitutes, and MATCHING_DEPTH limits how far it may go. Static matches
// also look at the stand and are logged without being counted. Refused titles are collected by
// gf_simCreateFailed, skipped by later searches and listed in the summary. SetUp sets classes and
// groups, builds the catalogue and then fills the class lists; the expected titles depend on that
// order and on the order of the liveries.
class LiveryMatchTest : public test::LiveryTest {
 protected:
  void SetUp() override {
    LiveryTest::SetUp();
    // C172 first, so that it is the lowest light model index.
    gf_internModelCode("C172");
    // The class decides whether the last steps are open: a Large or Heavy aircraft ends at the
    // generic step, while light aircraft and business jets may go on. C172, C208, PA28 and DA40
    // are in no set and so count as Light.
    test::setSizeClass({"A320", "A321", "A20N", "B738", "CRJ9", "CRJ7", "CRJ2", "E75L"}, SizeClass::Large);
    test::setSizeClass({"B77L", "B763", "A359"}, SizeClass::Heavy);
    test::setSizeClass({"C56X", "C680"}, SizeClass::Buzjets);
    test::setSizeClass({"EC35"}, SizeClass::Rotorcraft);
    // Must be set before buildCatalogue, which derives the similar-model tables from it.
    g_similarTypeGroups = {{"A20N", "A320", "A321"}, {"CRJ2", "CRJ7", "CRJ9"}, {"C172", "PA28"}};
    // Registration prefixes that may stand in for one another: an aircraft with C- can take a
    // title registered with N.
    g_similarPrefixMap = {{"C-", {"N"}}, {"N", {"C-"}}, {"G-", {"EI-", "M-"}}};
    using test::makeLivery;
    // With RANDOM off the first fitting title wins, so a livery added for an airline and model
    // used here can change the expected title of several tests.
    buildCatalogue({
        makeLivery("DLH", "", "A320", "Lufthansa A320 D-AIZA", "D-AIZA"),
        makeLivery("DLH", "", "A320", "Lufthansa A320 D-AIZB", "D-AIZB"),
        makeLivery("DLH", "", "A320", "Lufthansa A320 freighter", "", true),
        makeLivery("DLH", "", "A321", "Lufthansa A321 D-AISA", "D-AISA"),
        makeLivery("BAW", "", "A20N", "British Airways A20N G-TTNA"),
        makeLivery("AAL", "JIA", "CRJ9", "American Eagle PSA Airlines CRJ9"),
        makeLivery("JIA", "", "CRJ7", "PSA Airlines CRJ7"),
        makeLivery("JIA", "", "E75L", "JIA Plain E75L"),
        makeLivery("JIA", "", "E75L", "JIA for American E75L"),
        makeLivery("AAL", "", "B738", "American B738 N901NN", "N901NN"),
        makeLivery("AAL", "", "B738", "American B738 PSA Airlines heritage"),
        makeLivery("FDX", "", "B763", "FedEx B763 pax"),
        makeLivery("FDX", "", "B77L", "FedEx B77L", "", true),
        makeLivery("ZZZ", "", "A320", "Generic A320"),
        makeLivery("ZZZ", "", "C172", "Generic C172 cargo", "", true),
        makeLivery("PVT", "", "C172", "Private C172 N52AD", "N52AD"),
        makeLivery("PVT", "", "C172", "Private C172 D-EABC", "D-EABC"),
        makeLivery("PVT", "", "C208", "FSLTL_C208 private"),
        makeLivery("XAA", "", "C56X", "Bizjet C56X N5XA", "N5XA"),
    });
    // Logging the classes also fills their model lists, from which the substitute step draws.
    // Without this loop it would find no model for DA40, which is in no similar group.
    for (int c = 0; c <= static_cast<int>(SizeClass::Rotorcraft); ++c) lf_logCategorySummary(static_cast<SizeClass>(c));
    // Registrations in this set are matched at step 0; others, such as D-AIZB, at step 1.
    g_uniqueRegcodes.insert("D-AISA");
  }

  // Just the id and the cargo flag differ between stands; the other values are the same in all
  // tests.
  static Stand stand(std::string id, bool cargo) { return Stand(std::move(id), {}, 50.0, 8.5, 0.0, 30.0, cargo, 0, 0); }
};

// ---- live aircraft: the steps by depth ----

struct LiveRow {
  // Also becomes part of the test's name, so it may hold only letters, digits and underscores and
  // has to be unique.
  const char* name;
  const char* airline;
  const char* op;
  const char* model;
  // An empty text means no registration, which rules out the registration steps and also the steps
  // that compare prefixes.
  const char* registration;
  bool cargo;
  // Title and step for MATCHING_DEPTH 1 to 4; an empty title = no match.
  std::array<std::pair<const char*, int>, 4> byDepth;
};

// Lets GoogleTest name the row in its messages instead of dumping its bytes.
void PrintTo(const LiveRow& row, std::ostream* os) { *os << row.name; }

class LiveDepthTest : public LiveryMatchTest, public ::testing::WithParamInterface<LiveRow> {};

// In the rows, depth 1 allows the registration steps 0 and 1, depth 2 adds airline and model (step
// 2), depth 3 similar models (step 3), and depth 4 generic liveries (step 4) and the light and
// business jet steps 5 and 6. Private aircraft differ: their generic and private titles are
// already open at depth 2.
TEST_P(LiveDepthTest, GivesTheTitleAndStepOfEachDepth) {
  const LiveRow& row = GetParam();
  for (int depth = 1; depth <= 4; ++depth) {
    SCOPED_TRACE(depth);
    MATCHING_DEPTH.setValue(depth);
    // The counters add up over matches, so they are cleared to show this depth alone.
    g_liveryMatchCounts.fill(0);
    AcProfile profile = test::makeProfile(row.airline, row.op, row.model, row.registration, row.cargo);
    gf_matchLiveryLive(profile);
    // Depths start at 1, array positions at 0.
    const auto& [title, step] = row.byDepth[static_cast<std::size_t>(depth - 1)];
    EXPECT_EQ(profile.liveryTitle, title);
    for (std::size_t s = 0; s < g_liveryMatchCounts.size(); ++s) {
      // A hit must raise the counter of its own step to 1 and leave the rest at 0; a miss leaves
      // them all at 0. For "Generic A320" at step 4, slot 4 expects 1 and the other six 0.
      EXPECT_EQ(g_liveryMatchCounts[s], std::string_view(title).empty() || static_cast<int>(s) != step ? 0 : 1) << s;
    }
  }
}

// The empty title marks a miss, and -1 equals no counter slot.
constexpr std::pair<const char*, int> kNone{"", -1};

// For AAL flown by JIA the combined code comes first. Failing that, a JIA title naming American
// wins over the plain one, then an American title naming PSA Airlines. XAB with a B77L finds
// nothing at any depth: no generic B77L exists, and Heavy has no later step. DA40 is in no similar
// group, so the lowest light model, C172, steps in. No C172 title fits G- or its similar prefixes,
// so the first one, D-EABC, is taken.
INSTANTIATE_TEST_SUITE_P(
    Rows, LiveDepthTest,
    ::testing::Values(
        LiveRow{"PlainRegistration", "DLH", "", "A320", "D-AIZB", false,
                {{{"Lufthansa A320 D-AIZB", 1}, {"Lufthansa A320 D-AIZB", 1}, {"Lufthansa A320 D-AIZB", 1},
                  {"Lufthansa A320 D-AIZB", 1}}}},
        LiveRow{"UniqueRegistration", "DLH", "", "A321", "D-AISA", false,
                {{{"Lufthansa A321 D-AISA", 0}, {"Lufthansa A321 D-AISA", 0}, {"Lufthansa A321 D-AISA", 0},
                  {"Lufthansa A321 D-AISA", 0}}}},
        LiveRow{"AirlineAndModel", "DLH", "", "A320", "D-XXXX", false,
                {{kNone, {"Lufthansa A320 D-AIZA", 2}, {"Lufthansa A320 D-AIZA", 2}, {"Lufthansa A320 D-AIZA", 2}}}},
        LiveRow{"SimilarModelOfTheAirline", "BAW", "", "A320", "", false,
                {{kNone, kNone, {"British Airways A20N G-TTNA", 3}, {"British Airways A20N G-TTNA", 3}}}},
        LiveRow{"GenericAtDepthFour", "XAB", "", "A320", "", false,
                {{kNone, kNone, kNone, {"Generic A320", 4}}}},
        LiveRow{"CombinedOperatorCode", "AAL", "JIA", "CRJ9", "", false,
                {{kNone, {"American Eagle PSA Airlines CRJ9", 2}, {"American Eagle PSA Airlines CRJ9", 2},
                  {"American Eagle PSA Airlines CRJ9", 2}}}},
        LiveRow{"OperatorTitleNamingTheAirline", "AAL", "JIA", "E75L", "", false,
                {{kNone, {"JIA for American E75L", 2}, {"JIA for American E75L", 2}, {"JIA for American E75L", 2}}}},
        LiveRow{"AirlineTitleNamingTheOperator", "AAL", "JIA", "B738", "", false,
                {{kNone, {"American B738 PSA Airlines heritage", 2}, {"American B738 PSA Airlines heritage", 2},
                  {"American B738 PSA Airlines heritage", 2}}}},
        LiveRow{"OperatorTitlesWithoutName", "UAL", "JIA", "E75L", "", false,
                {{kNone, {"JIA Plain E75L", 2}, {"JIA Plain E75L", 2}, {"JIA Plain E75L", 2}}}},
        LiveRow{"NameNotFoundFallsToTheAirline", "AAL", "XQZ", "B738", "", false,
                {{kNone, {"American B738 N901NN", 2}, {"American B738 N901NN", 2}, {"American B738 N901NN", 2}}}},
        LiveRow{"OperatorsOwnTitles", "AAL", "JIA", "CRJ7", "", false,
                {{kNone, {"PSA Airlines CRJ7", 2}, {"PSA Airlines CRJ7", 2}, {"PSA Airlines CRJ7", 2}}}},
        LiveRow{"SimilarModelOfTheOperator", "AAL", "JIA", "CRJ2", "", false,
                {{kNone, kNone, {"PSA Airlines CRJ7", 3}, {"PSA Airlines CRJ7", 3}}}},
        LiveRow{"CargoFallsBackToPassengerTitles", "FDX", "", "B763", "", true,
                {{kNone, {"FedEx B763 pax", 2}, {"FedEx B763 pax", 2}, {"FedEx B763 pax", 2}}}},
        LiveRow{"HeavyStopsAfterTheGenericStep", "XAB", "", "B77L", "N1234", false,
                {{kNone, kNone, kNone, kNone}}},
        LiveRow{"PrivateByRegistrationPrefix", "PVT", "", "C172", "N77XY", false,
                {{kNone, {"Private C172 N52AD", 2}, {"Private C172 N52AD", 2}, {"Private C172 N52AD", 2}}}},
        LiveRow{"PrivateBySimilarPrefix", "PVT", "", "C172", "C-GABC", false,
                {{kNone, {"Private C172 N52AD", 2}, {"Private C172 N52AD", 2}, {"Private C172 N52AD", 2}}}},
        LiveRow{"PrivateWithoutFittingPrefix", "PVT", "", "C172", "F-GABC", false,
                {{kNone, {"Private C172 D-EABC", 2}, {"Private C172 D-EABC", 2}, {"Private C172 D-EABC", 2}}}},
        LiveRow{"PrivateTriesGenericFirst", "PVT", "", "A320", "N77XY", false,
                {{kNone, {"Generic A320", 4}, {"Generic A320", 4}, {"Generic A320", 4}}}},
        LiveRow{"LightSameModelByPrefix", "XAB", "", "C172", "N123AB", false,
                {{kNone, kNone, kNone, {"Private C172 N52AD", 5}}}},
        LiveRow{"LightSubstituteSimilarModel", "XAB", "", "PA28", "D-EFGH", false,
                {{kNone, kNone, kNone, {"Private C172 D-EABC", 6}}}},
        LiveRow{"LightSubstituteRandomModelOfTheClass", "XAB", "", "DA40", "G-ABCD", false,
                {{kNone, kNone, kNone, {"Private C172 D-EABC", 6}}}},
        LiveRow{"LightWithoutRegistrationOnlyGeneric", "XAB", "", "C172", "", false,
                {{kNone, kNone, kNone, kNone}}},
        LiveRow{"BuzjetSameModel", "XAB", "", "C56X", "N9ZZ", false,
                {{kNone, kNone, kNone, {"Bizjet C56X N5XA", 5}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The number between the equals signs is the step, here 1 for a registration that is not in the
// unique set.
TEST_F(LiveryMatchTest, AcceptedTitleIsLoggedWithItsStep) {
  AcProfile profile = test::makeProfile("DLH", "", "A320", "D-AIZB");
  gf_matchLiveryLive(profile);
  EXPECT_THAT(test::logText(), HasSubstr("          " + profile.flight.text() + " =1= Lufthansa A320 D-AIZB\n"));
}

// With both passenger titles refused, registration and airline steps come up empty. The A321 is
// not tried, since DLH has A320 liveries of its own and so no similar entry for that model, and
// the freighter is not used for a passenger flight. The generic step remains, which needs the
// depth in force to reach step 4.
TEST_F(LiveryMatchTest, RefusedTitleIsSkippedAndTheNextStepCounts) {
  g_failedLiveries.insert("Lufthansa A320 D-AIZA");
  g_failedLiveries.insert("Lufthansa A320 D-AIZB");
  AcProfile profile = test::makeProfile("DLH", "", "A320", "D-AIZB");
  gf_matchLiveryLive(profile);
  EXPECT_EQ(profile.liveryTitle, "Generic A320");
  EXPECT_EQ(g_liveryMatchCounts[1], 0);
  EXPECT_EQ(g_liveryMatchCounts[2], 0);
  EXPECT_EQ(g_liveryMatchCounts[4], 1);
}

// Depth 1 leaves just the registration steps, and this registration is unknown, so airline and
// model are not consulted although DLH has A320 titles.
TEST_F(LiveryMatchTest, MissLogsAndCountsNothing) {
  MATCHING_DEPTH.setValue(1);
  AcProfile profile = test::makeProfile("DLH", "", "A320", "D-NONE");
  gf_matchLiveryLive(profile);
  EXPECT_TRUE(profile.liveryTitle.empty());
  EXPECT_THAT(test::logText(), Not(HasSubstr("D-NONE")));
  // There are seven counters, for steps 0 to 6, so seven zeros mean that nothing was counted.
  EXPECT_EQ(std::count(g_liveryMatchCounts.begin(), g_liveryMatchCounts.end(), 0), 7);
}

TEST_F(LiveryMatchTest, FsltlFlagFollowsTheAcceptedTitle) {
  AcProfile profile = test::makeProfile("PVT", "", "C208");
  gf_matchLiveryLive(profile);
  EXPECT_EQ(profile.liveryTitle, "FSLTL_C208 private");
  EXPECT_EQ(profile.fsltl, 1);
  // The same profile is used again with fsltl still 1, so the second match has to set it back to 0
  // and not merely leave it alone.
  profile.liveryTitle = {};
  // The flight carries the airline and model to look for; replacing it turns the profile into a
  // DLH A320.
  profile.flight = test::makeProfile("DLH", "", "A320").flight;
  gf_matchLiveryLive(profile);
  EXPECT_EQ(profile.fsltl, 0);
}

TEST_F(LiveryMatchTest, SpecialTitlesAreAvoidedUnlessNothingElseIsLeft) {
  // Takes the title from the store, so that list and set refer to the stored text. Both are filled
  // to keep them in step.
  g_specialTitles.push_back(lf_findStoredTitle("Lufthansa A320 D-AIZA"));
  g_specialTitleSet.insert(g_specialTitles.back());
  // RANDOM off: the first title that is not special.
  AcProfile first = test::makeProfile("DLH", "", "A320");
  gf_matchLiveryLive(first);
  EXPECT_EQ(first.liveryTitle, "Lufthansa A320 D-AIZB");
  // RANDOM on, seeded: many draws, never the special title.
  RANDOM.setValue(true);
  // A fixed seed makes the draws repeatable, so a failure can be reproduced.
  gf_rng().seed(20240614);
  // Two passenger titles are candidates. If the special one were not filtered out, 200 even draws
  // would be all but certain to hit it.
  for (int i = 0; i < 200; ++i) {
    AcProfile profile = test::makeProfile("DLH", "", "A320");
    gf_matchLiveryLive(profile);
    ASSERT_EQ(profile.liveryTitle, "Lufthansa A320 D-AIZB") << i;
  }
  // Every candidate special: a special title is still taken.
  g_specialTitles.push_back(lf_findStoredTitle("Lufthansa A320 D-AIZB"));
  // Now both candidates are special, and avoiding them would leave the aircraft without a livery
  // of its airline.
  g_specialTitleSet.insert(g_specialTitles.back());
  AcProfile last = test::makeProfile("DLH", "", "A320");
  gf_matchLiveryLive(last);
  // RANDOM is still on, so either of the two titles may come out and just the common start is
  // checked.
  EXPECT_THAT(std::string(last.liveryTitle), ::testing::StartsWith("Lufthansa A320 D-AIZ"));
  // Switched off again because other tests expect the first title.
  RANDOM.setValue(false);
}

TEST_F(LiveryMatchTest, RegistrationPrefixes) {
  // The prefix runs up to and including the hyphen.
  EXPECT_EQ(gf_registrationPrefix("D-AIBL"), "D-");
  // Without a hyphen the first letter is the prefix, and an empty registration gives an empty
  // prefix.
  EXPECT_EQ(gf_registrationPrefix("N123AB"), "N");
  EXPECT_EQ(gf_registrationPrefix("-ABC"), "-");
  EXPECT_EQ(gf_registrationPrefix(""), "");
  EXPECT_EQ(lf_airlineName("JIA"), "PSA Airlines");
  // An unknown code gives this text, not an empty name. An empty name would be contained in any
  // title and so would make every title seem to name the operator.
  EXPECT_EQ(lf_airlineName("XQZ"), "not found");
}

// ---- static aircraft ----

TEST_F(LiveryMatchTest, StaticPrivateOnACargoStandTakesCargoGenerics) {
  AcProfile profile = test::makeProfile("PVT", "", "C172", "N77XY");
  EXPECT_TRUE(gf_matchLiveryStatic(profile, stand("C1", true)));
  // The profile itself is not cargo; the stand's flag alone leads to the cargo generic. The
  // generic title also goes ahead of the private N titles that would fit the registration.
  EXPECT_EQ(profile.liveryTitle, "Generic C172 cargo");
  EXPECT_THAT(test::logText(), HasSubstr(" =4= Generic C172 cargo\n"));
  EXPECT_EQ(std::count(g_liveryMatchCounts.begin(), g_liveryMatchCounts.end(), 0), 7) << "static hits are not counted";
  // On a passenger stand the private step finds no passenger generic and the private titles follow.
  AcProfile pax = test::makeProfile("PVT", "", "C172", "N77XY");
  EXPECT_TRUE(gf_matchLiveryStatic(pax, stand("P1", false)));
  // The sole generic C172 is a cargo livery, so it is passed over here, and the N prefix of N77XY
  // picks N52AD.
  EXPECT_EQ(pax.liveryTitle, "Private C172 N52AD");
}

// The catalogue has a Lufthansa A320 freighter, but the airline step goes by the profile's own
// cargo flag, which is false, so the first passenger title is taken.
TEST_F(LiveryMatchTest, StaticAirlineStepIgnoresTheCargoStand) {
  AcProfile profile = test::makeProfile("DLH", "", "A320");
  EXPECT_TRUE(gf_matchLiveryStatic(profile, stand("C1", true)));
  EXPECT_EQ(profile.liveryTitle, "Lufthansa A320 D-AIZA");
}

// No cargo generic exists for the A320, so the search on a cargo stand goes on to the passenger
// generic instead of ending in a miss.
TEST_F(LiveryMatchTest, StaticGenericStepLooksForCargoOnACargoStandThenPassenger) {
  AcProfile profile = test::makeProfile("XAB", "", "A320");
  EXPECT_TRUE(gf_matchLiveryStatic(profile, stand("C1", true)));
  EXPECT_EQ(profile.liveryTitle, "Generic A320");
}

TEST_F(LiveryMatchTest, StaticTitleAlreadySetIsKeptWithS) {
  AcProfile profile = test::makeProfile("DLH", "", "A320");
  profile.liveryTitle = "Lufthansa A320 D-AIZB";
  // The title is refused as well as preset, which shows that a title already set is kept without a
  // look at the failed set. The log marks it with s in place of a step number.
  g_failedLiveries.insert("Lufthansa A320 D-AIZB");
  EXPECT_TRUE(gf_matchLiveryStatic(profile, stand("A1", false)));
  EXPECT_EQ(profile.liveryTitle, "Lufthansa A320 D-AIZB");
  EXPECT_THAT(test::logText(), HasSubstr("          " + profile.flight.text() + " =s= Lufthansa A320 D-AIZB\n"));
}

TEST_F(LiveryMatchTest, StaticMissLogsTheStandAndTheAircraft) {
  // Depth 3 shuts out the generic step, and XAB has no liveries of its own, so nothing can match.
  MATCHING_DEPTH.setValue(3);
  AcProfile profile = test::makeProfile("XAB", "", "A320", "N1");
  EXPECT_FALSE(gf_matchLiveryStatic(profile, stand("A12", false)));
  EXPECT_TRUE(profile.liveryTitle.empty());
  // The stand id is padded to eight characters: A12 and five spaces before the colon.
  EXPECT_THAT(test::logText(), HasSubstr("A12     : " + profile.flight.shortText() + " no livery match ...\n"));
  // A refused generic title leads straight to the miss at depth 4.
  MATCHING_DEPTH.setValue(4);
  g_failedLiveries.insert("Generic A320");
  // A fresh profile with the same data, so nothing from the first attempt plays a part.
  AcProfile again = test::makeProfile("XAB", "", "A320", "N1");
  EXPECT_FALSE(gf_matchLiveryStatic(again, stand("A12", false)));
}

// ---- the summary ----

TEST_F(LiveryMatchTest, SummaryShowsCountsPerStepAndTheRefusedKeys) {
  // The refusal comes before the first hit: the summary must stay silent with a refused title on
  // record, yet list it once hits exist.
  AcProfile refused = test::makeProfile("DLH", "", "A320", "D-AIZB");
  refused.liveryTitle = "Lufthansa A320 D-AIZB";
  gf_simCreateFailed(refused);
  gf_logLiveryMatchSummary();
  EXPECT_THAT(test::logText(), Not(HasSubstr("matching summary"))) << "nothing before the first hit";

  // The three matches land on different steps: D-AISA is unique (0), DLH A320 without registration
  // goes by airline and model (2), and XAB falls to the generic title (4).
  AcProfile a = test::makeProfile("DLH", "", "A321", "D-AISA");
  gf_matchLiveryLive(a);
  AcProfile b = test::makeProfile("DLH", "", "A320");
  gf_matchLiveryLive(b);
  AcProfile c = test::makeProfile("XAB", "", "A320");
  gf_matchLiveryLive(c);
  gf_logLiveryMatchSummary();
  // 31 stars on both sides of the 38 characters of heading, spaces included, make 100, the width
  // of the closing line.
  const std::string stars(31, '*');
  EXPECT_THAT(test::logText(),
              HasSubstr("\n\n" + stars + " live traffic livery matching summary " + stars +
                        "\nMatches at step: \n  0: 1\n  1: 0\n  2: 1\n  3: 0\n  4: 1\n  5: 0\n  6: 0\n"
                        "\nCould not be created\n  DLH A320\n" +
                        std::string(100, '*') + "\n\n"));
}

// The section on refused liveries, heading included, is left out when nothing was refused, so the
// closing stars follow directly after step 6.
TEST_F(LiveryMatchTest, SummaryWithoutRefusalsGoesStraightToTheClosingLine) {
  AcProfile a = test::makeProfile("DLH", "", "A321", "D-AISA");
  gf_matchLiveryLive(a);
  gf_logLiveryMatchSummary();
  // The second match of the same aircraft raises step 0 to 2, because printing a summary does not
  // clear the counters.
  gf_matchLiveryLive(a);
  gf_logLiveryMatchSummary();
  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("  6: 0\n" + std::string(100, '*') + "\n"));
  EXPECT_THAT(log, HasSubstr("  0: 2\n")) << "totals grow across summaries";
  EXPECT_THAT(log, Not(HasSubstr("Could not be created")));
}

TEST_F(LiveryMatchTest, TwentiethRefusedTitleEndsTheRun) {
  g_stopRequested.store(false);
  AcProfile profile = test::makeProfile("DLH", "", "A320");
  // The titles are made up front and live until the end of the test, so a profile that refers to
  // one by view stays valid throughout.
  const std::vector<std::string> titles = [] {
    std::vector<std::string> t;
    for (int i = 0; i < 20; ++i) t.push_back("title " + std::to_string(i));
    return t;
  }();
  // Nineteen different titles stay just below the limit. Each is reported twice, 38 calls in all,
  // so counting calls instead of distinct titles would raise the error too early.
  for (int i = 0; i < 19; ++i) {
    profile.liveryTitle = titles[static_cast<std::size_t>(i)];
    ASSERT_NO_THROW(gf_simCreateFailed(profile));
    ASSERT_NO_THROW(gf_simCreateFailed(profile)) << "the same title counts once";
  }
  profile.liveryTitle = titles[19];
  // Uses try and catch because the text of the error is checked as well as its type.
  try {
    gf_simCreateFailed(profile);
    FAIL() << "no error 81";
  } catch (const UserErrorException& e) {
    EXPECT_STREQ(e.what(), "81: There are too many liveries that could not be created!, see Log.txt");
  }
  // The log words the error differently from the exception text: it has its own lead-in and no
  // pointer to Log.txt.
  EXPECT_THAT(test::logText(), HasSubstr("\n===> Error 81, There are too many liveries that could not be created!\n"));
  // All twenty refusals belong to DLH A320, so there is one key. The limit therefore counts
  // titles, not airline and model pairs.
  EXPECT_EQ(g_failedLiveryKeys.size(), 1u);
}

}  // namespace
}  // namespace qor
