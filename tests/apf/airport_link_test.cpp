// Linking scanned airports to the server archive, generating airport files, records the scan does not decode,
// and one airport met by several tasks at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "apf/airport_link.h"
#include "apf/airport_scan.h"
#include "apf/bgl_reader.h"
#include "bgl_fixture.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/timeutil.h"
#include "livery/livery_scan.h"
#include "refdata/dbase.h"
#include "shell/run_state.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

json lf_gates(int n) { return json::array({test::parkingList(test::gateEntries(n))}); }

json lf_oneAirport(const std::string& icao, int gates) {
  return test::airportFile(json::array({test::airportRecord(icao, lf_gates(gates))}));
}

void lf_manifest(const fs::path& package, const json& manifest) { test::writeFile(package / "manifest.json", manifest.dump()); }

class AirportLinkTest : public test::BglTest {
 protected:
  void TearDown() override {
    gf_setSystemClock(nullptr);
    test::BglTest::TearDown();
  }
};

// ---- linking ----

TEST_F(AirportLinkTest, ThirdpartyEntriesGiveTheRedirectAndTheArchivedCount) {
  struct Row {
    const char* name;
    std::vector<ThirdPartyEntry> lists;
    const char* icao;
    bool linked;
    std::int32_t archived;
    std::string redirect;  // text of my_thirdparty/<ICAO>.txt; empty: none
    std::vector<std::string> warnings;
    std::string last;  // the last scan-log line
  };
  const std::string eddfServer = "archive/thirdparty/Some%20Publisher/EDDF.xml";
  const std::vector<Row> rows = {
      {"entry with a count", {{"Some Publisher", {"EDDF153"}}}, "EDDF", true, 153, eddfServer + "\n", {},
       "thirdparty airport EDDF linked to " + eddfServer},
      {"bare entry: invalid number", {{"Some Publisher", {"EDDF"}}}, "EDDF", true, 0, eddfServer + "\n",
       {"==> Some Publisher EDDF EDDF invalid number"}, "thirdparty airport EDDF linked to " + eddfServer},
      {"entry with letters after the code", {{"Some Publisher", {"EDDFx"}}}, "EDDF", true, 0, eddfServer + "\n",
       {"==> Some Publisher EDDF EDDFx invalid number"}, "thirdparty airport EDDF linked to " + eddfServer},
      {"count beyond 32 bits", {{"Some Publisher", {"EDDF99999999999"}}}, "EDDF", true, 0, eddfServer + "\n",
       {"==> Some Publisher EDDF EDDF99999999999 invalid number"}, "thirdparty airport EDDF linked to " + eddfServer},
      {"second entry of the publisher", {{"Some Publisher", {"EDDM1"}}, {"Other", {"EDDF5"}}, {"Some Publisher", {"EDDF7"}}},
       "EDDF", true, 7, eddfServer + "\n", {}, "thirdparty airport EDDF linked to " + eddfServer},
      {"another publisher's entry", {{"Other", {"EDDF5"}}}, "EDDF", false, 0, "", {},
       "thirdparty Some Publisher EDDF does not exist"},
      {"letter case of the code as written", {{"Some Publisher", {"eddf5"}}}, "EDDF", false, 0, "", {},
       "thirdparty Some Publisher EDDF does not exist"},
  };
  const fs::path file = community() / "somepub-eddf" / "scenery" / "a.bgl";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_thirdParties20 = row.lists;
    fs::remove(thirdparty("EDDF.txt"));
    const std::size_t logBefore = logLines().size();
    ApfInfo info;
    info.icao = IcaoCode(row.icao);
    std::int32_t archived = -1;
    EXPECT_EQ(lf_linkToArchive(info, archived, file, community()), row.linked);
    EXPECT_EQ(archived, row.archived);
    EXPECT_EQ(info.publisher, "Some Publisher");
    EXPECT_EQ(test::readFile(thirdparty("EDDF.txt")), row.redirect);
    const auto log = logLines();
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(logBefore), log.end()), row.warnings);
    EXPECT_EQ(scanLog().back(), row.last);
  }
}

// A redirect that cannot take the place of the one before is reported and leaves no temporary file behind.
TEST_F(AirportLinkTest, ARedirectThatCannotBeWrittenIsReported) {
  // A folder under the redirect's name stands for any file that cannot be replaced.
  fs::create_directories(thirdparty("EDDF.txt") / "keep");
  ApfInfo info;
  info.icao = IcaoCode("EDDF");
  std::int32_t archived = 0;
  lf_linkToArchive(info, archived, community() / "somepub-eddf" / "scenery" / "a.bgl", community());
  EXPECT_TRUE(fs::is_directory(thirdparty("EDDF.txt") / "keep"));
  EXPECT_FALSE(fs::exists(thirdparty("EDDF.txt.tmp")));
  EXPECT_THAT(logLines(), Contains("==> Failed to write file: " + gf_pathToUtf8(thirdparty("EDDF.txt"))));
}

TEST_F(AirportLinkTest, EachGenerationLinksFromItsOwnList) {
  g_thirdParties20 = {{"Some Publisher", {"EDDM1"}}};
  g_thirdParties24 = {{"Some Publisher", {"EDDF153"}}};
  const fs::path file = community() / "somepub-eddf" / "a.bgl";
  for (const bool msfs2020 : {true, false}) {
    SCOPED_TRACE(msfs2020 ? "2020" : "2024");
    g_isMsfs2020.store(msfs2020);
    ApfInfo info;
    info.icao = IcaoCode("EDDF");
    std::int32_t archived = 0;
    EXPECT_EQ(lf_linkToArchive(info, archived, file, community()), !msfs2020);
  }
}

// ---- records through linking and generation ----

struct RecordRow {
  const char* name;
  std::string relative;  // below Community
  json layout;
  bool msfs2020;
  std::vector<std::string> lines;  // the whole scan log; {path} stands for the file's path
  std::map<std::string, std::string> files;  // airports/... -> its text ("<xml>": a generated file)
};

TEST_F(AirportLinkTest, RecordsAreLinkedOrGenerated) {
  g_thirdParties20 = {{"Some Publisher", {"EDDF3"}}};
  g_thirdParties24 = {{"Some Publisher", {"EDDF3"}}};
  const std::string linked = "thirdparty airport EDDF linked to archive/thirdparty/Some%20Publisher/EDDF.xml";
  const std::string redirect = "archive/thirdparty/Some%20Publisher/EDDF.xml\n";
  const std::string searched = "\nTry to find publisher in: {path}";
  const std::string found = "publisher 'Some Publisher' found";
  json badHelipadFirst = lf_gates(4);
  badHelipadFirst.insert(badHelipadFirst.begin(), test::helipad(0.0, 0.0));
  const std::vector<RecordRow> rows = {
      {"2020, fewer stands than archived: the redirect only",
       "somepub-a/a.bgl", lf_oneAirport("EDDF", 2), true,
       {searched, found, linked},
       {{"airports/my_thirdparty/EDDF.txt", redirect}}},
      {"2020, more stands than archived: the redirect and a generated file",
       "somepub-b/a.bgl", lf_oneAirport("EDDF", 4), true,
       {searched, found, linked, "===> EDDF has 4 parkpos while archived one has 3", "Generated EDDF.xml: 4 positions"},
       {{"airports/my_thirdparty/EDDF.txt", redirect}, {"airports/my_thirdparty/EDDF.xml", "<xml>"}}},
      {"2024, linked: nothing of the record is read",
       "somepub-c/a.bgl", test::airportFile(json::array({test::airportRecord("EDDF", badHelipadFirst)})), false,
       {searched, found, linked},
       {{"airports/my_thirdparty/EDDF.txt", redirect}}},
      {"simaddon in the list: the redirect only",
       "asobo-airport-eham/a.bgl", lf_oneAirport("EHAM", 4), true,
       {searched, "from filename => publisher simaddon", "simaddon airport EHAM linked to archive/simaddon/EHAM.xml"},
       {{"airports/my_simaddon/EHAM.txt", "archive/simaddon/EHAM.xml\n"}}},
      {"simaddon missing: generated into my_simaddon",
       "asobo-airport-eddf/a.bgl", lf_oneAirport("EDDF", 2), true,
       {searched, "from filename => publisher simaddon", "EDDF does not exist as simaddon",
        "Generated EDDF.xml: 2 positions"},
       {{"airports/my_simaddon/EDDF.xml", "<xml>"}}},
      {"no publisher: generated into my_thirdparty",
       "pkg/scenery/a.bgl", lf_oneAirport("EDDF", 1), true,
       {searched, "===> No publisher found", "===> EDDF has 1 parkpos while archived one has 0",
        "Generated EDDF.xml: 1 position"},
       {{"airports/my_thirdparty/EDDF.xml", "<xml>"}}},
  };
  std::vector<std::pair<std::string, json>> specs;
  for (const RecordRow& row : rows) specs.emplace_back(row.relative, row.layout);
  const std::vector<fs::path> files = bgls(specs);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RecordRow& row = rows[i];
    SCOPED_TRACE(row.name);
    g_isMsfs2020.store(row.msfs2020);
    gf_removeFilesFromDirectory(g_pathMyThirdparty.path());
    gf_removeFilesFromDirectory(g_pathMySimaddon.path());
    clearScanLog();
    process(files[i]);
    EXPECT_EQ(scanLog(), test::withPath(row.lines, files[i]));
    std::map<std::string, std::string> made;
    for (const fs::path& folder : {g_pathMyThirdparty.path(), g_pathMySimaddon.path()})
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string text = test::readFile(entry.path());
        made[entry.path().generic_string()] = entry.path().extension() == ".xml" ? "<xml>" : text;
      }
    EXPECT_EQ(made, row.files);
  }
}

TEST_F(AirportLinkTest, GeneratedFilesNameTheirOriginAndBglPathFromTheRootOn) {
  lf_manifest(community() / "maker-pack", {{"manufacturer", "Maker One"}, {"creator", "Creator Two"}, {"title", "X"}});
  const fs::path file = bgl("maker-pack/scenery/world/EDDF.bgl", lf_oneAirport("EDDF", 1));
  process(file);
  const test::ApfFile apf = test::readApfFile(thirdparty("EDDF.xml"));
  ASSERT_TRUE(apf.loaded);
  EXPECT_EQ(apf.params.at("publisher"), "");
  // The system's own separator, as a program of the system writes it.
  EXPECT_EQ(apf.params.at("BGLpath"), gf_pathToUtf8(fs::path("Community/maker-pack/scenery/world/EDDF.bgl").make_preferred()));
  EXPECT_EQ(apf.params.at("manufacturer"), "Maker One");
  EXPECT_EQ(apf.params.at("creator"), "Creator Two");
  EXPECT_THAT(test::readFile(thirdparty("EDDF.xml")), Not(HasSubstr(gf_pathToUtf8(dir()))))
      << "the user's own folders stay out of the file";
}

TEST_F(AirportLinkTest, TheBglPathBeginsAtTheScanRootsName) {
  struct Row {
    const char* name;
    fs::path bglPath;
    fs::path root;
    std::string text;
  };
  const fs::path base = dir() / "sim";
  const std::vector<Row> rows = {
      {"Community root", base / "Community" / "p" / "a.bgl", base / "Community", "Community/p/a.bgl"},
      {"root with a trailing separator", base / "Community" / "p" / "a.bgl", base / "Community/", "Community/p/a.bgl"},
      {"Official root", base / "Official" / "OneStore" / "x" / "b.bgl", base / "Official", "Official/OneStore/x/b.bgl"},
      {"outside the root: the file name", dir() / "else" / "c.bgl", base / "Community", "c.bgl"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(gf_bglPathText(row.bglPath, row.root), gf_pathToUtf8(fs::path(row.text).make_preferred()));
  }
}

TEST_F(AirportLinkTest, PositionCountsAndIdOrderOfTheGeneratedLine) {
  json twelve = test::gateEntries(12);
  const json subrecords =
      json::array({test::helipad(50.01, 8.5), test::helipad(50.02, 8.5), test::helipad(50.03, 8.5), test::parkingList(twelve)});
  const json order = json::array({test::parkingList(json::array(
      {test::parkingEntry(2, 8, 2, 50.031, 8.56), test::parkingEntry(10, 8, 9, 50.032, 8.56),
       test::parkingEntry(12, 8, 1, 50.033, 8.56), test::parkingEntry(10, 8, 10, 50.034, 8.56)})),
                                 test::helipad(50.04, 8.57)});
  const std::vector<fs::path> files =
      bgls({{"a/a.bgl", test::airportFile(json::array({test::airportRecord("EDDF", subrecords)}))},
            {"b/b.bgl", lf_oneAirport("EDDF", 1)},
            {"c/c.bgl", test::airportFile(json::array({test::airportRecord("EDDF", json::array({order[1], order[0]}))}))}});
  struct Row {
    const char* name;
    std::string line;
    std::vector<std::string> ids;
  };
  const std::vector<Row> rows = {
      {"12 stands and 3 helipads", "Generated EDDF.xml: 15 positions, of which 3 helipads", {}},
      {"one stand", "Generated EDDF.xml: 1 position", {"g1"}},
      {"ids in byte order", "Generated EDDF.xml: 5 positions, of which 1 helipad", {"A1", "g10", "g9", "helipad1", "p2"}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    clearScanLog();
    process(files[i]);
    EXPECT_EQ(scanLog().back(), rows[i].line);
    if (!rows[i].ids.empty()) {
      EXPECT_EQ(test::readApfFile(thirdparty("EDDF.xml")).ids(), rows[i].ids);
    }
  }
}

TEST_F(AirportLinkTest, AGeneratedFileMatchesItsGoldenCopy) {
  gf_setSystemClock(+[]() -> std::time_t { return 1'718'323'200; });  // Jun 14, 2024
  const json subrecords = json::array(
      {test::helipad(50.0401, 8.5701, 24.0),
       test::parkingList(json::array({test::parkingEntry(2, 5, 3, 50.0311, 8.5611, 30.0, 0.0),
                                      test::parkingEntry(12, 3, 12, 50.0322, 8.5622, 22.5, 135.0, 2),
                                      test::parkingEntry(10, 8, 7, 50.0333, 8.5633, 40.0, 270.0)}))});
  json record = test::airportRecord("EDDF", subrecords, {{"elevation_ft", 364}});
  const fs::path file = bgl("golden-pack/scenery/EDDF.bgl", test::airportFile(json::array({record})));
  process(file);
  std::string golden = test::readFile(test::repoRoot() / "tests" / "apf" / "data" / "generated_EDDF.xml");
  // The copy spells BGLpath with '/'; the file has the system's own separator.
  const std::string bglPath = "Community/golden-pack/scenery/EDDF.bgl";
  const std::size_t at = golden.find(bglPath);
  ASSERT_NE(at, std::string::npos);
  golden.replace(at, bglPath.size(), gf_pathToUtf8(fs::path(bglPath).make_preferred()));
  EXPECT_EQ(test::readFile(thirdparty("EDDF.xml")), golden);
}

// ---- records the scan does not decode (2024) ----

TEST_F(AirportLinkTest, NotDecodedAirportsAreFoundByStemTitleOrDashedPath) {
  g_isMsfs2020.store(false);
  g_thirdParties24 = {{"Some Publisher", {"EDDF1", "EDDM1", "EHAM1"}}};
  lf_manifest(community() / "titled", {{"title", "EDDM Munich"}});
  lf_manifest(community() / "somepub-x-eham-y", {{"title", "Schiphol"}});
  lf_manifest(community() / "untitled", {{"title", "Nothing here"}});
  struct Row {
    const char* name;
    fs::path file;
    std::string found;  // the line that names the code, {path} the file
    std::optional<std::string> icao;
  };
  const std::vector<Row> rows = {
      {"stem", community() / "somepub-a" / "EDDF.bgl", "Non complying airport has ICAO code 'EDDF' as BGL stem", "EDDF"},
      {"title of the manifest", community() / "titled" / "scenery" / "LOWX.bgl",
       "Non complying airport has ICAO 'EDDM' in title 'EDDM Munich' of manifest", "EDDM"},
      {"a stem that is no code goes on", community() / "titled" / "scenery" / "my_airport.bgl",
       "Non complying airport has ICAO 'EDDM' in title 'EDDM Munich' of manifest", "EDDM"},
      {"dashed path", community() / "somepub-x-eham-y" / "scenery" / "objects.bgl",
       "Non complying airport has ICAO 'EHAM' in BGL path '{path}'", "EHAM"},
      {"lost", community() / "untitled" / "scenery" / "objects.bgl",
       "==================> Non complying airport lost ... '{path}'", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearScanLog();
    const auto icao = lf_nonComplyingIcao(row.file);
    EXPECT_EQ(icao ? std::optional<std::string>(icao->text()) : std::nullopt, row.icao);
    EXPECT_THAT(scanLog(), Contains(test::withPath({row.found}, row.file).front()));
  }
  gf_removeFilesFromDirectory(g_pathMyThirdparty.path());
  lf_notRecognisedAirport(community() / "somepub-x-eham-y" / "scenery" / "objects.bgl", community());
  EXPECT_EQ(test::readFile(thirdparty("EHAM.txt")), "archive/thirdparty/Some%20Publisher/EHAM.xml\n");
  EXPECT_FALSE(fs::exists(thirdparty("EHAM.xml"))) << "such an airport is only linked";
}

// ---- one airport in several files ----

TEST_F(AirportLinkTest, OneAirportInManyFilesOnEightWorkersGivesOneWholeFile) {
  g_thirdParties20 = {{"Some Publisher", {"EDDF3"}}};
  std::vector<std::pair<std::string, json>> specs;
  for (int i = 0; i < 16; ++i)
    specs.emplace_back(fmt::format("somepub-{:02}/a.bgl", i), lf_oneAirport("EDDF", 300 + 10 * i));
  const std::vector<fs::path> files = bgls(specs);
  g_workerCount.store(8);
  {
    ScanTaskList<void> tasks;
    for (const fs::path& file : files) {
      tasks.start([this, file] { process(file); });
      if (tasks.overLimit()) tasks.collectOldest([] {}, [](const std::string& e, std::size_t) { ADD_FAILURE() << e; });
    }
    tasks.collectAll([] {}, [](const std::string& e, std::size_t) { ADD_FAILURE() << e; });
  }
  const test::ApfFile apf = test::readApfFile(thirdparty("EDDF.xml"));
  ASSERT_TRUE(apf.loaded);
  EXPECT_EQ(std::stoul(apf.params.at("num_parkpos")), apf.stands.size());
  EXPECT_EQ((apf.stands.size() - 300) % 10, 0u) << "the stands of one file";
  EXPECT_EQ(test::readFile(thirdparty("EDDF.txt")), "archive/thirdparty/Some%20Publisher/EDDF.xml\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(g_pathMyThirdparty.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"EDDF.txt", "EDDF.xml"})) << "no temporary file left";
}

}  // namespace
}  // namespace qor
