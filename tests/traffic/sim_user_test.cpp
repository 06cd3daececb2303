// The user aircraft's identity: the title shown, the model rules and the half wing span over a small span table.
#include <cmath>

#include "refdata/dbase.h"
#include "sim_fixture.h"

namespace qor::test {
namespace {

// Title and model answers, crafted here or sent by a test server, are turned into a type, a half
// wing span, window texts, log lines and a status. The fixture fills the global span and size
// tables from a short list in metres, stored in nautical miles. Some model rules also look at the
// title received earlier, so a title has to be dispatched before its model. Crafted answers run on
// the test's own thread, where results and exceptions show at once; with a connected server they
// arrive on SimClient's thread and are awaited.
constexpr double kMetersPerNm = 1852.0;

struct SpanEntry {
  const char* model;
  double halfSpanM;
  int sizeSet;  // index into g_sizeClassModelSets (0 Heavy, 1 Large, 2 Buzjets); -1 none
};

constexpr SpanEntry kSpans[] = {
    {"A359", 32.2, 0}, {"B38M", 17.9, 1}, {"772", 30.5, 0},  {"A332", 30.1, 0}, {"B738", 17.9, 1},
    {"B737", 17.2, 1}, {"B736", 17.1, 1}, {"B739", 17.8, 1}, {"A320", 17.9, 1}, {"CRJ7", 11.6, 2},
    {"E190", 14.3, 1}, {"A388", 39.9, 0},
};
// Must equal the A388's entry above. It becomes the maximum used when a span is unknown, and the
// LargestSpan row relies on the two being equal.
constexpr double kLargestM = 39.9;

class SimUserTest : public SimLinkTest {
 protected:
  void SetUp() override {
    SimLinkTest::SetUp();
    savedMax_ = g_maxHalfWingspan;
    // The maximum is set along with the table, so the fallback matches these spans and not those
    // loaded before.
    g_maxHalfWingspan = kLargestM / kMetersPerNm;
    for (const SpanEntry& e : kSpans) setSpan(e.model, e.halfSpanM, e.sizeSet);
  }
  void TearDown() override {
    stopClient();  // SimClient reads the tables until it has ended
    for (const auto& [index, span] : savedSpans_) g_halfWingspans[index] = span;
    for (const auto& [set, index] : addedToSets_) g_sizeClassModelSets[set].erase(index);
    g_maxHalfWingspan = savedMax_;
    SimLinkTest::TearDown();
  }

  void setSpan(const char* model, double halfSpanM, int sizeSet = -1) {
    const std::uint16_t index = gf_internModelCode(model);
    savedSpans_.emplace_back(index, g_halfWingspans[index]);
    // Half spans are kept in nautical miles: 32.2 m becomes about 0.01739.
    g_halfWingspans[index] = halfSpanM / kMetersPerNm;
    // insert().second is true just for a new member, so TearDown erases what the fixture added and
    // leaves models that were in the set before. A sizeSet of -1 leaves the sets alone.
    if (sizeSet >= 0 && g_sizeClassModelSets[sizeSet].insert(index).second) addedToSets_.emplace_back(sizeSet, index);
  }

  static void title(std::string_view text) {
    // The extra zero byte ends the text. An empty title thus becomes a block of one zero byte, not
    // an empty block.
    std::vector<std::byte> block(text.size() + 1, std::byte{0});
    std::memcpy(block.data(), text.data(), text.size());
    dispatch(craftData(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, 106, kUserId, block));
  }
  static void model(std::string_view text) {
    // Unlike the title, the model travels in a field of 32 bytes whatever its length. The number
    // 107 marks the answer as the model, as 106 does for the title.
    dispatch(craftData(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, 107, kUserId, textBytes(text, 32)));
  }

 private:
  double savedMax_ = 0.0;
  std::vector<std::pair<std::uint16_t, double>> savedSpans_;
  std::vector<std::pair<int, std::uint16_t>> addedToSets_;
};

// Expected whenever a row has known set to false; the half span must then be kLargestM.
constexpr const char* kUnknownSpanStatus =
    "User aircraft wing span unknown, max is taken instead, please report in my Forum!";

TEST_F(SimUserTest, ModelRulesFindTheTypeAndItsHalfSpan) {
  struct Row {
    const char* name;
    const char* userTitle;
    const char* model;
    const char* line;  // the continuation line, without its indent
    double halfSpanM;
    bool known;
  };
  // Examples of the rules: "$$:B738" loses its first three characters, while "$$:B" is too short
  // and stays whole. A bare "737" is settled by the title, "DG 737-600" giving B736, and stays 737
  // without a span if the title has no such text. "A320-214" becomes A320 with the title "Aerosoft
  // A320 Tarvelon Air" but not with "Tarvelon A320". A388 is found and is Heavy, yet its span
  // equals the maximum and therefore counts as unknown. ZZZZ has no entry in kSpans.
  const Row rows[] = {
      {"A350", "", "A350-900", "SimConnect: User aircraft model: A359, half wing span: 32.2 meter, category: Heavy",
       32.2, true},
      {"Max8", "", "N738B", "SimConnect: User aircraft model: B38M, half wing span: 17.9 meter, category: Large", 17.9,
       true},
      {"Triple7", "", "777", "SimConnect: User aircraft model: 772, half wing span: 30.5 meter, category: Heavy", 30.5,
       true},
      {"A330", "", "A330-200 (RR)",
       "SimConnect: User aircraft model: A332, half wing span: 30.1 meter, category: Heavy", 30.1, true},
      {"TextureName", "", "xxB738.0.text",
       "SimConnect: User aircraft model: B738, half wing span: 17.9 meter, category: Large", 17.9, true},
      {"TextureNameTooShort", "", "X.0.text", "SimConnect: User aircraft model: X.0.text, category: Light", kLargestM,
       false},
      {"DollarPrefix", "", "$$:B738",
       "SimConnect: User aircraft model: B738, half wing span: 17.9 meter, category: Large", 17.9, true},
      {"DollarPrefixTooShort", "", "$$:B", "SimConnect: User aircraft model: $$:B, category: Light", kLargestM, false},
      {"DG800", "DG 737-800 Tarvelon", "737",
       "SimConnect: User aircraft model: B738, half wing span: 17.9 meter, category: Large", 17.9, true},
      {"DG700", "DG 737-700 Tarvelon", "737",
       "SimConnect: User aircraft model: B737, half wing span: 17.2 meter, category: Large", 17.2, true},
      {"DG600", "DG 737-600 Tarvelon", "737",
       "SimConnect: User aircraft model: B736, half wing span: 17.1 meter, category: Large", 17.1, true},
      {"DG900", "DG 737-900 Tarvelon", "737",
       "SimConnect: User aircraft model: B739, half wing span: 17.8 meter, category: Large", 17.8, true},
      {"Plain737", "Some 737 Tarvelon", "737", "SimConnect: User aircraft model: 737, category: Light", kLargestM,
       false},
      {"CameraPod", "", "camerapod", "SimConnect: User aircraft model: camerapod", 14.3, true},
      {"Boat", "", "Crew Vessel", "SimConnect: User aircraft model: Crew Vessel", 14.3, true},
      {"DeducedFromTitle", "Aerosoft A320 Tarvelon Air", "A320-214",
       "SimConnect: User aircraft model deduced from title: A320, half wing span: 17.9 meter, category: Large", 17.9,
       true},
      {"LongModelWithoutPrefix", "Tarvelon A320", "A320-214",
       "SimConnect: User aircraft model: A320-214, category: Light", kLargestM, false},
      {"LargestSpan", "", "A388", "SimConnect: User aircraft model: A388, category: Heavy", kLargestM, false},
      {"SpanZero", "", "ZZZZ", "SimConnect: User aircraft model: ZZZZ, category: Light", kLargestM, false},
  };
  for (const Row& row : rows) {
    // Drops the title and model of the row before; a leftover title could decide the type of a row
    // that sets none.
    resetLink();
    freshLog();
    // Skipped when empty, since dispatching an empty title has effects of its own, and placed
    // before the model because the rules read the stored title.
    if (row.userTitle[0] != '\0') title(row.userTitle);
    model(row.model);
    // Comparing whole lists also demands that exactly one such line was written.
    EXPECT_EQ(logLinesWith("model raw"), std::vector<std::string>{fmt::format("          model raw: {}", row.model)})
        << row.name;
    EXPECT_EQ(logLinesWith("User aircraft model"), std::vector<std::string>{fmt::format("          {}", row.line)})
        << row.name;
    // Converted back to metres; the tolerance covers the rounding of the division and the
    // multiplication.
    EXPECT_NEAR(g_userHalfSpan.load() * kMetersPerNm, row.halfSpanM, 1e-9) << row.name;
    EXPECT_EQ(g_mainWindow.userModelKnown.load(), row.known) << row.name;
    EXPECT_EQ(statusText(), row.known ? "" : kUnknownSpanStatus) << row.name;
  }
}

TEST_F(SimUserTest, WithoutAModelOrASpanTheFallbacksAreUsed) {
  struct Row {
    const char* name;
    const char* model;
    const char* forgetSpanOf;
    double halfSpanM;
  };
  // The row that needs the CRJ7's 11.6 m comes first, because a span forgotten by a later row
  // stays forgotten for the rest of the test.
  const Row rows[] = {
      {"EmptyModel", "", nullptr, 11.6},
      {"EmptyModelCrj7Unknown", "", "CRJ7", kLargestM},
      {"CameraPodE190Unknown", "camerapod", "E190", kLargestM},
  };
  for (const Row& row : rows) {
    resetLink();
    // A span of zero counts as unknown, so even the substitute type has to fall back to the
    // maximum.
    if (row.forgetSpanOf != nullptr) setSpan(row.forgetSpanOf, 0.0);
    model(row.model);
    EXPECT_NEAR(g_userHalfSpan.load() * kMetersPerNm, row.halfSpanM, 1e-9) << row.name;
  }
  EXPECT_EQ(shownText(&MainWindow::userTitle), "");  // the camera pod shows the title it had
  resetLink();
  freshLog();
  model("");
  // The placeholder is for the window alone; g_userTitle stays empty, so the model rules cannot
  // mistake it for a real title.
  EXPECT_EQ(shownText(&MainWindow::userTitle), "Unknown (encrypted?) aircraft");
  EXPECT_EQ(g_userTitle, "");
  EXPECT_EQ(statusText(), "171: No model info from your user aircraft received in SimConnect, CRJ7 is taken instead");
  // An empty model writes no raw line.
  EXPECT_EQ(logCount("model raw"), 0u);
}

TEST_F(SimUserTest, TitlesAreShownAsAtMost48CharactersOfValidText) {
  struct Row {
    const char* name;
    std::string raw;
    std::string shown;
  };
  std::string accented;
  // Fifty characters of two bytes each: the limit counts characters, so 48 of them, or 96 bytes,
  // remain and none is cut in half.
  for (int i = 0; i < 50; ++i) accented += "\xC3\xA9";
  // In the last row the byte E9 does not start a valid UTF-8 sequence here and is replaced by
  // U+FFFD, the bytes EF BF BD.
  const Row rows[] = {
      {"Sixty", std::string(60, 'T'), std::string(48, 'T')},
      {"TwoByteCharacters", accented, accented.substr(0, 96)},
      {"InvalidBytes", "Caf\xE9 Tarvelon", "Caf\xEF\xBF\xBD Tarvelon"},
  };
  for (const Row& row : rows) {
    title(row.raw);
    EXPECT_EQ(g_userTitle, row.shown) << row.name;
    EXPECT_EQ(shownText(&MainWindow::userTitle), row.shown) << row.name;
    EXPECT_EQ(logCount(fmt::format("          SimConnect: User aircraft title: {}", row.shown)), 1u) << row.name;
  }
  // The same title again is neither shown nor logged anew; an empty one changes nothing.
  title(std::string(60, 'T'));
  title(std::string(60, 'T'));
  title("");
  EXPECT_EQ(g_userTitle, std::string(48, 'T'));
  // One line comes from the table and one from the return to this title after the "Caf" row; the
  // immediate repeat adds none.
  EXPECT_EQ(logCount("User aircraft title: TTT"), 2u);
  EXPECT_EQ(logCount("! Title of your aircraft is empty?"), 1u);
}

TEST_F(SimUserTest, TheIdentityAnswersOfTheSimulatorAreShown) {
  connect();
  gf_requestUserAircraftIdentity();
  // The half span is NaN until a model has been handled, so a number means that the answer has
  // arrived.
  ASSERT_TRUE(waitUntil([] { return !std::isnan(g_userHalfSpan.load()); }));
  EXPECT_EQ(shownText(&MainWindow::userTitle), "Generic A320neo Tarvelon Air");
  EXPECT_TRUE(g_mainWindow.userModelKnown.load());
  EXPECT_NEAR(g_userHalfSpan.load() * kMetersPerNm, 17.9, 1e-9);
}

// Throws what a map's at() throws for a missing key, to show that this text does not reach the
// user.
double throwingSpan(std::string_view) { throw std::out_of_range("invalid unordered_map<K, T> key"); }

TEST_F(SimUserTest, AFailingLookupIsUserError73AndEndsTheRun) {
  gf_setModelSpanLookup(&throwingSpan);
  try {
    // Dispatched on this thread, so the exception comes out of the handler and can be caught here.
    model("A320");
    ADD_FAILURE() << "no error";
  } catch (const UserErrorException& e) {
    EXPECT_STREQ(e.what(), "73: It looks like you have not selected an aircraft as user vehicle");
  }
  connect();
  // Waits for the flag to be true first; without that, the false checked at the end could simply
  // be its starting value.
  ASSERT_TRUE(waitUntil([] { return g_flightRunning.load(); }));
  // Now the same error arises on SimClient's thread, where it must end as an error text and an
  // exit reason.
  gf_requestUserAircraftIdentity();
  ASSERT_TRUE(clientHasEnded());
  EXPECT_EQ(errorText(), "73: It looks like you have not selected an aircraft as user vehicle");
  EXPECT_EQ(g_exitReason.load(), ExitReason::SystemError);
  EXPECT_FALSE(g_flightRunning.load());
  // The title was handled before the model failed, and it stays on show.
  EXPECT_EQ(shownText(&MainWindow::userTitle), "Generic A320neo Tarvelon Air");
}

}  // namespace
}  // namespace qor::test
