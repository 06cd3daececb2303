// The scanned livery list: LiveriesScanned.xml round trip and errors, sort order, duplicates, pruning.
#include "livery/livery_data.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "foundation/util.h"
#include "livery_fixture.h"

namespace qor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Takes the global list g_scannedLiveries through its stages: written to XML and read back,
// sorted, freed of duplicates and pruned by folder number. Most tests fill the list with made-up
// liveries, call one function and look at the list, the file or the log afterwards. Tests of the
// reader supply the XML text themselves, including broken files whose error text must match
// exactly. Pruning is compared with a slow but plain version of the same rule.
class LiveryDataTest : public test::LiveryTest {
 protected:
  static std::vector<LiveryData> listCopy() { return {g_scannedLiveries.begin(), g_scannedLiveries.end()}; }
  static std::string liveriesXml(std::string_view body) {
    return "<?xml version=\"1.0\"?>\n" + std::string(body);
  }
};

TEST_F(LiveryDataTest, WrittenListReadsBackWithEveryFieldAndFolderZero) {
  std::vector<LiveryData> written = {
      test::makeLivery("DLH", "", "A320", "Lufthansa A320 D-AIZA", "D-AIZA", false, 3),
      test::makeLivery("DLH", "CLH", "CRJ9", "Lufthansa CityLine CRJ9", "", false, 1),
      test::makeLivery("FDX", "", "B77L", "FedEx B77L N850FD", "N850FD", true, 2),
      test::makeLivery("FDX", "", "B763", "FedEx B763 passenger conversion", "", false, 2),
  };
  g_scannedLiveries.assign(written.begin(), written.end());
  // Sorted, the records stand as DLH A320, DLH/CLH CRJ9, FDX B763, FDX B77L. The copy is taken
  // after sorting because the records read back are compared by position, and the XML checks below
  // expect the first two in this order.
  g_scannedLiveries.sort(lf_liveryLess);
  written = listCopy();
  lf_writeScannedLiveries();

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file("output/LiveriesScanned.xml"));
  const pugi::xml_node first = doc.child("root").child("liveries").first_child();
  EXPECT_STREQ(doc.child("root").first_child().name(), "meta");
  EXPECT_FALSE(first.attribute("o")) << "no operator is not written";
  const pugi::xml_node withOperator = first.next_sibling();
  EXPECT_STREQ(withOperator.attribute("o").value(), "CLH");
  EXPECT_FALSE(withOperator.attribute("r")) << "an empty regcode is not written";
  const pugi::xml_node cargo = doc.child("root").child("liveries").find_child_by_attribute("l", "m", "B77L");
  EXPECT_STREQ(cargo.attribute("c").value(), "true");
  // A passenger livery has no "c" attribute at all, rather than one that says false.
  EXPECT_FALSE(doc.child("root").child("liveries").find_child_by_attribute("l", "m", "B763").attribute("c"));

  // Emptied first, so that whatever is compared below can only have come from the file.
  g_scannedLiveries.clear();
  lf_readScannedLiveries();
  const std::vector<LiveryData> read = listCopy();
  ASSERT_EQ(read.size(), written.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(written[i].title);
    EXPECT_EQ(read[i].title, written[i].title);
    EXPECT_EQ(read[i].regcode, written[i].regcode);
    EXPECT_EQ(read[i].key, written[i].key);
    // The folders written were 1 to 3, but the file does not carry them, so each record comes back
    // with 0.
    EXPECT_EQ(read[i].lfolder, 0);
  }
  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("4 liveries in output/LiveriesScanned.xml"));
  EXPECT_THAT(log, HasSubstr("    4 liveries read from output/LiveriesScanned.xml"));
}

// The reader accepts "1" and "yes" as true; "false" and a missing attribute both give 0.
TEST_F(LiveryDataTest, CargoAttributeReadsAsBoolean) {
  std::filesystem::create_directories("output");
  test::writeFile("output/LiveriesScanned.xml",
                  liveriesXml("<root><liveries>"
                              "<l a=\"FDX\" m=\"B77L\" t=\"one\" c=\"1\"/>"
                              "<l a=\"FDX\" m=\"B77L\" t=\"yes\" c=\"yes\"/>"
                              "<l a=\"FDX\" m=\"B77L\" t=\"zfalse\" c=\"false\"/>"
                              "<l a=\"FDX\" m=\"B77L\" t=\"zmissing\"/>"
                              "<l a=\"\" m=\"B77L\" t=\"no airline\"/>"
                              "</liveries></root>"));
  lf_readScannedLiveries();
  std::vector<std::pair<std::string, int>> cargo;
  for (const LiveryData& l : g_scannedLiveries) cargo.emplace_back(l.title, l.key.cargo);
  // The record without an airline is last in the file but first here, so the reader leaves the
  // list in sorted order.
  EXPECT_THAT(cargo, ::testing::ElementsAre(std::pair<std::string, int>{"no airline", 0},
                                            std::pair<std::string, int>{"one", 1},
                                            std::pair<std::string, int>{"yes", 1},
                                            std::pair<std::string, int>{"zfalse", 0},
                                            std::pair<std::string, int>{"zmissing", 0}));
  // Index 0 is the empty code, because the fixture interns the empty string before any other code.
  EXPECT_EQ(g_scannedLiveries.front().key.airlineIdx, 0) << "the reader keeps incomplete records";
}

struct ReadErrorRow {
  const char* name;
  // No value means that the file is not created at all, which is a different case from a file with
  // unusable content.
  std::optional<std::string> file;
  std::string message;
  // Records read before the error stay in the list. In the TitleMissing row the first record is
  // complete and the second fails, so 1 is left.
  std::size_t keptRecords;
};

// GoogleTest finds this function by its name and argument type and prints the row's name instead
// of the raw bytes of the struct.
void PrintTo(const ReadErrorRow& row, std::ostream* os) { *os << row.name; }

class ReadErrorTest : public LiveryDataTest, public ::testing::WithParamInterface<ReadErrorRow> {};

TEST_P(ReadErrorTest, RaisesTheUserErrorWithItsText) {
  const ReadErrorRow& row = GetParam();
  if (row.file) {
    std::filesystem::create_directories("output");
    test::writeFile("output/LiveriesScanned.xml", *row.file);
  }
  try {
    lf_readScannedLiveries();
    // FAIL returns from the test, so the record count below is checked only after an error was
    // raised.
    FAIL() << "no error raised";
  } catch (const UserErrorException& e) {
    EXPECT_EQ(std::string(e.what()), row.message);
  }
  EXPECT_EQ(g_scannedLiveries.size(), row.keptRecords);
}

// A file that is not well-formed gives the same message 51 as a missing one. A wrong root element
// gives 533, while a right root without the section gives 52. Required attributes are tested in
// the order a, m, t, and the message names the first one missing together with the element's own
// name, whatever that is.
INSTANTIATE_TEST_SUITE_P(
    Errors, ReadErrorTest,
    ::testing::Values(
        ReadErrorRow{"Missing", std::nullopt, "51: File output/LiveriesScanned.xml not found", 0},
        ReadErrorRow{"NotWellFormed", "<root><liveries><l a=\"X\"", "51: File output/LiveriesScanned.xml not found", 0},
        ReadErrorRow{"RootWithoutLiveries", "<root><meta/></root>",
                     "52: output/LiveriesScanned.xml does not contain a <liveries> section", 0},
        ReadErrorRow{"NoRoot", "<other><liveries><l a=\"A\" m=\"B\" t=\"C\"/></liveries></other>",
                     "533: output/LiveriesScanned.xml does not contain liveries", 0},
        ReadErrorRow{"EmptyLiveries", "<root><liveries/></root>",
                     "533: output/LiveriesScanned.xml does not contain liveries", 0},
        ReadErrorRow{"TitleMissing", "<root><liveries><l a=\"DLH\" m=\"A320\" t=\"ok\"/><l a=\"DLH\" m=\"A320\"/></liveries></root>",
                     "999: Missing required attribute 't' in <l>", 1},
        ReadErrorRow{"AirlineTestedFirst", "<root><liveries><x t=\"T\"/></liveries></root>",
                     "999: Missing required attribute 'a' in <x>", 0},
        ReadErrorRow{"ModelBeforeTitle", "<root><liveries><l a=\"DLH\"/></liveries></root>",
                     "999: Missing required attribute 'm' in <l>", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Airline counts first, then operator, model and title. "AALX" therefore comes last although it
// has no operator, and the title "A320" precedes "a320" because A (0x41) is a smaller byte than a
// (0x61).
TEST_F(LiveryDataTest, SortOrderIsBytewiseWithoutOperatorFirst) {
  std::vector<LiveryData> liveries = {
      test::makeLivery("AALX", "", "A320", "x"),
      test::makeLivery("AAL", "JIA", "A320", "with operator"),
      test::makeLivery("AAL", "", "B738", "b738"),
      test::makeLivery("AAL", "", "A320", "a320"),
      test::makeLivery("AAL", "", "A320", "A320"),
  };
  g_scannedLiveries.assign(liveries.begin(), liveries.end());
  g_scannedLiveries.sort(lf_liveryLess);
  std::vector<std::string> titles;
  for (const LiveryData& l : g_scannedLiveries) titles.push_back(l.title);
  EXPECT_THAT(titles, ::testing::ElementsAre("A320", "a320", "b738", "with operator", "x"));
}

TEST_F(LiveryDataTest, DuplicatesAreEqualNeighboursIgnoringCargoAndFolder) {
  std::vector<LiveryData> liveries = {
      test::makeLivery("DLH", "", "A320", "T", "r1"),  test::makeLivery("DLH", "", "A320", "T", "r2"),
      test::makeLivery("DLH", "", "A320", "T", "r1"),  test::makeLivery("DLH", "", "B738", "U", "", false, 1),
      test::makeLivery("DLH", "", "B738", "U", "", true, 4),
  };
  // The list is not sorted here, so the function sees the neighbours exactly as written above.
  // Only the two U records match: they differ in cargo (0 and 1) and folder (1 and 4), which are
  // not compared, and the second one goes.
  g_scannedLiveries.assign(liveries.begin(), liveries.end());
  EXPECT_EQ(lf_removeDuplicateLiveries(), 1);
  std::vector<LiveryData> left = listCopy();
  ASSERT_EQ(left.size(), 4u);
  EXPECT_EQ(left[2].regcode, "r1") << "r1, r2, r1 all stay: only neighbours are compared";
  EXPECT_EQ(left[3].key.cargo, 0) << "the first of the two stays";
}

TEST_F(LiveryDataTest, EmptyListWritesNothingAndLogsNothing) {
  lf_writeScannedLiveries();
  EXPECT_FALSE(std::filesystem::exists("output/LiveriesScanned.xml"));
  EXPECT_THAT(test::logText(), Not(HasSubstr("liveries in")));
}

TEST_F(LiveryDataTest, FailedSaveRaisesItsErrorAndKeepsTheOldFile) {
  test::writeFile("output/LiveriesScanned.xml", "old");
  // A folder in the way of the temporary file makes the save fail.
  std::filesystem::create_directories("output/LiveriesScanned.xml.tmp/blocker");
  g_scannedLiveries.push_back(test::makeLivery("DLH", "", "A320", "T"));
  try {
    lf_writeScannedLiveries();
    // ADD_FAILURE does not leave the test, so the checks on the old file and the log run in that
    // case too.
    ADD_FAILURE() << "a failed save must not pass as written";
  } catch (const UserErrorException& e) {
    EXPECT_STREQ(e.what(), "54: File output/LiveriesScanned.xml could not be written");
  }
  EXPECT_EQ(test::readFile("output/LiveriesScanned.xml"), "old");
  EXPECT_THAT(test::logText(), Not(HasSubstr("1 liveries in")));
}

// The rule as written: a livery goes when any other of the same combination has a lower folder number.
std::vector<LiveryData> lf_pruneAllPairs(const std::vector<LiveryData>& liveries) {
  std::vector<LiveryData> kept;
  for (const LiveryData& a : liveries) {
    // The folder comparison is strict, so a livery never beats itself, and several liveries in the
    // same lowest folder all stay. With folders 2, 2 and 5 for one combination, both from folder 2
    // are kept.
    const bool beaten = std::any_of(liveries.begin(), liveries.end(), [&a](const LiveryData& b) {
      return b.key.airlineIdx == a.key.airlineIdx && b.key.operatorIdx == a.key.operatorIdx &&
             b.key.modelIdx == a.key.modelIdx && b.lfolder < a.lfolder;
    });
    if (!beaten) kept.push_back(a);
  }
  return kept;
}

TEST_F(LiveryDataTest, PruningKeepsOnlyTheLowestFolderOfEachCombinationLikeTheAllPairsRule) {
  // The fixed seed makes a failure repeatable. The expected result is worked out from the same
  // generated records, so the test depends on no particular random values.
  std::mt19937 rng(7);
  const std::vector<std::string> airlines = {"DLH", "BAW", "AAL", "UAL"};
  // The empty operator stands twice, so about half of the liveries have none. With 4 airlines, 3
  // different operators and 3 models there are 36 combinations, or roughly 83 liveries each spread
  // over folders 1 to 10, which makes ties in the lowest folder common.
  const std::vector<std::string> operators = {"", "", "JIA", "SKW"};
  const std::vector<std::string> models = {"A320", "B738", "E75L"};
  std::vector<LiveryData> liveries;
  for (int i = 0; i < 3000; ++i) {
    LiveryData l = test::makeLivery(airlines[rng() % 4], operators[rng() % 4], models[rng() % 3],
                                    "T" + std::to_string(i), "", rng() % 2 == 0,
                                    static_cast<std::int16_t>(1 + rng() % 10));
    liveries.push_back(std::move(l));
  }
  const std::vector<LiveryData> expected = lf_pruneAllPairs(liveries);
  std::list<LiveryData> list(liveries.begin(), liveries.end());
  // The return value is the number of liveries removed.
  EXPECT_EQ(gf_pruneByFolderPriority(list), static_cast<std::int64_t>(liveries.size() - expected.size()));
  ASSERT_EQ(list.size(), expected.size());
  auto it = list.begin();
  // The titles T0 to T2999 are unique, so this also proves that the survivors keep their original
  // order.
  for (const LiveryData& e : expected) EXPECT_EQ((it++)->title, e.title);
  // Cargo is not compared: a cargo livery of a lower folder removes a passenger one.
  std::list<LiveryData> pair = {test::makeLivery("DLH", "", "A320", "pax", "", false, 2),
                                test::makeLivery("DLH", "", "A320", "cargo", "", true, 1)};
  gf_pruneByFolderPriority(pair);
  ASSERT_EQ(pair.size(), 1u);
  EXPECT_EQ(pair.front().title, "cargo");
}

}  // namespace
}  // namespace qor
