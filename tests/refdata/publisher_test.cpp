// Publisher detection: marks in the path, publisher names, manifests up the folder tree, and many tasks at once.
#include "refdata/publisher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "refdata/dbase.h"
#include "refdata/enc_writer.h"
#include "support/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Guards g_lines, because the tasks of EightTasksAtOnce log from eight threads and each line ends
// up in lf_collect. The other tests have one thread, so they read and clear g_lines without the
// lock.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;

void lf_collect(const std::string& line) {
  std::lock_guard lock(g_linesMutex);
  g_lines.push_back(line);
}

class Publisher : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    gf_resetReferenceTables();
    // The first text of a row is the name a lookup answers with, the others are spellings that
    // lead to it: a path with "fullterrain" gives "Orbx", and the creator "AS Direct" gives
    // "Aerosoft".
    g_publishers = {{"Aerosoft", "AS Direct"}, {"Orbx", "FullTerrain", "orbx direct"}};
    g_lines.clear();
    // The writer that was set before is kept, so that TearDown can put it back. Without that,
    // tests that run later in the same process would still log into g_lines.
    previous_ = gf_setScanLogWriter(&lf_collect);
    community_ = dir() / "sim" / "Community";
  }
  void TearDown() override {
    gf_setScanLogWriter(previous_);
    gf_resetReferenceTables();
    test::TempDirTest::TearDown();
  }
  // A file in the tree, with an optional manifest.json at the given folder.
  fs::path file(const fs::path& relative) const {
    const fs::path path = community_ / relative;
    test::writeFile(path, "BGL");
    return path;
  }
  void manifest(const fs::path& folder, const std::string& json) const {
    test::writeFile(community_ / folder / "manifest.json", json);
  }
  // Joins the lines with a newline after each one, so a searched part may begin with "\n" and
  // match across the border of two lines, as PublisherNamesInThePath does.
  static std::string log() {
    std::string text;
    for (const auto& line : g_lines) text += line + "\n";
    return text;
  }
  static bool logged(std::string_view part) { return log().find(part) != std::string::npos; }

  fs::path community_;
  ScanLogWriter previous_ = nullptr;
};

TEST_F(Publisher, SimulatorAirportsFromTheNameAlone) {
  // The manifest names Orbx on purpose. If the mark in the path did not decide first, the answer
  // would be "Orbx" and the manufacturer would be filled in.
  manifest("pkg", R"({"manufacturer":"Orbx"})");
  const PublisherInfo info = gf_findPublisher(file("pkg/scenery/ASOBO-Airport-eddf/a.bgl"));
  EXPECT_EQ(info.publisher, "simaddon");
  EXPECT_TRUE(info.manufacturer.empty());
  EXPECT_TRUE(logged("from filename => publisher simaddon"));
  EXPECT_FALSE(logged("manifest.json found")) << "no manifest is read";
  EXPECT_EQ(gf_findPublisher(file("microsoft-airport-lfpg/b.bgl")).publisher, "simaddon");
}

TEST_F(Publisher, PublisherNamesInThePath) {
  // The table spells it "FullTerrain", so the match must ignore letter case, and the answer is the
  // first name of the row, not the spelling that was found.
  const PublisherInfo info = gf_findPublisher(file("FULLTERRAIN-egll/scenery/a.bgl"));
  EXPECT_EQ(info.publisher, "Orbx");
  EXPECT_TRUE(logged("publisher 'Orbx' found"));
  EXPECT_TRUE(logged("\nTry to find publisher in: " + (community_ / "FULLTERRAIN-egll/scenery/a.bgl").string()));
}

TEST_F(Publisher, ManifestOfThePackage) {
  struct Row {
    const char* name;
    std::string json;
    // The manufacturer and creator are expected as the manifest writes them, even when they
    // contain a known name: "By ORBX Direct Ltd" stays whole beside the publisher "Orbx".
    std::string publisher, manufacturer, creator;
    std::string_view line;
  };
  const Row rows[] = {
      {"manufacturer names a publisher inside a longer text", R"({"manufacturer":"By ORBX Direct Ltd","creator":"x"})",
       "Orbx", "By ORBX Direct Ltd", "x", "from manifest.json: manufacturer 'By ORBX Direct Ltd' => publisher 'Orbx'"},
      {"creator when the manufacturer is empty", R"({"manufacturer":"","creator":"Aerosoft GmbH"})", "Aerosoft", "",
       "Aerosoft GmbH", "from manifest.json: creator 'Aerosoft GmbH' => publisher 'Aerosoft'"},
      {"null and missing members", R"({"manufacturer":null,"title":"T"})", "", "", "",
       "no valid info found in manifest about publisher, manufacturer:'', creator:'' "},
      {"unknown names are kept for the caller", R"({"manufacturer":"Someone","creator":"Else"})", "", "Someone", "Else",
       "no valid info found in manifest about publisher, manufacturer:'Someone', creator:'Else' "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row overwrites the same manifest. The log must start empty too, because logged()
    // searches all collected lines and would accept one from an earlier row.
    g_lines.clear();
    manifest("pkg", row.json);
    const PublisherInfo info = gf_findPublisher(file("pkg/scenery/world/a.bgl"));
    EXPECT_EQ(info.publisher, row.publisher);
    EXPECT_EQ(info.manufacturer, row.manufacturer);
    EXPECT_EQ(info.creator, row.creator);
    EXPECT_TRUE(info.title.empty());
    EXPECT_TRUE(logged(row.line)) << log();
    EXPECT_TRUE(logged((community_ / "pkg" / "manifest.json").string() + " found"));
  }
}

TEST_F(Publisher, PackageStepAndUpwardWalk) {
  manifest("pkg", R"({"title":"Package title"})");
  // The package step looks in Community/pkg/scenery, the walk finds pkg/manifest.json at its second folder.
  auto found = gf_searchManifest(file("pkg/scenery/a.bgl"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->title, "Package title");
  // A file right in the package: the candidate is the file itself, the walk finds the manifest at once.
  found = gf_searchManifest(file("pkg/b.bgl"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->title, "Package title");
  // The package step finds a manifest in the folder below the package first.
  manifest("pkg/scenery", R"({"title":"Inner"})");
  found = gf_searchManifest(file("pkg/scenery/deep/deeper/c.bgl"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->title, "Inner");
  // Letter case of Community does not matter; MANIFEST.json is not a manifest.
  test::writeFile(dir() / "other" / "COMMUNITY" / "p2" / "MANIFEST.json", R"({"title":"no"})");
  test::writeFile(dir() / "other" / "COMMUNITY" / "p2" / "s" / "manifest.json", R"({"title":"yes"})");
  test::writeFile(dir() / "other" / "COMMUNITY" / "p2" / "s" / "t" / "d.bgl", "BGL");
  found = gf_searchManifest(dir() / "other" / "COMMUNITY" / "p2" / "s" / "t" / "d.bgl");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->title, "yes");
}

TEST_F(Publisher, ManifestFailures) {
  // Not an object: the walk goes on to the manifest above.
  manifest("pkg", R"({"creator":"Aerosoft"})");
  manifest("pkg/scenery", R"(["not", "an", "object"])");
  EXPECT_EQ(gf_findPublisher(file("pkg/scenery/a.bgl")).publisher, "Aerosoft");

  struct Row {
    const char* name;
    std::string json;
    std::string_view line;
  };
  const Row rows[] = {
      {"a number where a text belongs", R"({"manufacturer":"x","creator":5})",
       "exception in gf_searchManifest: [json.exception.type_error.302] type must be string, but is number"},
      {"malformed JSON", R"({"manufacturer": )", "exception in gf_searchManifest: [json.exception.parse_error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    g_lines.clear();
    // A usable manifest lies one folder above the faulty one, so a walk that went on after the
    // error would answer "Aerosoft".
    manifest("bad", R"({"creator":"Aerosoft"})");
    manifest("bad/scenery", row.json);
    const PublisherInfo info = gf_findPublisher(file("bad/scenery/a.bgl"));
    EXPECT_TRUE(info.publisher.empty()) << "the walk does not go on after an error";
    EXPECT_TRUE(logged(row.line)) << log();
    EXPECT_TRUE(logged("===> No publisher found"));
  }
}

TEST_F(Publisher, NoManifestAnywhere) {
  // A relative path keeps the walk inside the test folder.
  test::writeFile("lonely/tree/x.bgl", "BGL");
  // The path has no Community folder and no manifest above the file. The result is then an empty
  // record and a closing log line, and gf_searchManifest gives no value.
  const PublisherInfo info = gf_findPublisher("lonely/tree/x.bgl");
  EXPECT_TRUE(info.publisher.empty());
  EXPECT_TRUE(info.manufacturer.empty());
  // Must be an ASSERT, since back() on an empty vector is undefined.
  ASSERT_FALSE(g_lines.empty());
  EXPECT_EQ(g_lines.back(), "===> No publisher found");
  EXPECT_FALSE(gf_searchManifest("lonely/tree/x.bgl").has_value());
}

// Scan tasks ask at the same time; each answer is the one a single task gets.
TEST_F(Publisher, EightTasksAtOnce) {
  manifest("pkgA", R"({"manufacturer":"orbx direct"})");
  manifest("pkgB", R"({"creator":"AS Direct"})");
  manifest("pkgC", R"({"manufacturer":"nobody"})");
  // The files are written here, before a thread starts, so the tasks only read the tree. The five
  // cases cover manufacturer, creator, no known name, a simulator mark and a publisher name in the
  // path.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {file("pkgA/scenery/a.bgl"), "Orbx"},       {file("pkgB/scenery/b.bgl"), "Aerosoft"},
      {file("pkgC/scenery/c.bgl"), ""},           {file("asobo-airport-eddf/d.bgl"), "simaddon"},
      {file("fullterrain-x/e.bgl"), "Orbx"},
  };
  // Mismatches are only counted inside the threads and checked once after the join.
  std::atomic<int> wrong{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Task t starts at case t and moves on by one each round, so neighbouring tasks ask for
        // different paths at the same time. Task 5 starts at case 0 again, and 40 rounds over 5
        // cases ask for each path 8 times per task.
        const auto& [path, publisher] = cases[static_cast<std::size_t>(t + i) % cases.size()];
        if (gf_findPublisher(path).publisher != publisher) ++wrong;
      }
    });
  }
  for (auto& task : tasks) task.join();
  EXPECT_EQ(wrong.load(), 0);
  std::lock_guard lock(g_linesMutex);
  // At least two lines are expected for each call: 8 tasks * 40 rounds * 2 = 640. Fewer would mean
  // that lines got lost between the threads.
  EXPECT_GE(g_lines.size(), 8u * 40u * 2u);
}

}  // namespace
}  // namespace qor
