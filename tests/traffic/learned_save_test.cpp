// The learned save: where the park airport's learned file goes, what it holds and how it reads back, the old
// file it keeps, and a save that fails while the airport is reset.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "apf/apf_fixture.h"
#include "foundation/timeutil.h"
#include "platform/path_text.h"
#include "stand_options.h"
#include "traffic/engine/learned_save.h"
#include "traffic/engine/learned_use.h"
#include "traffic/engine/park_airports.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The park airport's own file; its publisher "Pub" puts the learned file below thirdparty.
constexpr const char* kOwnFile = "airports/my_thirdparty/EDDF.xml";
// Made up of the learned folder, the publisher and the file name of kOwnFile. It is relative, so
// it lies below the working directory of the test.
constexpr const char* kLearned = "airports/learned/thirdparty/Pub/EDDF.xml";
// The copy of an older learned file that a save keeps before it writes a new one: same folder,
// with a 0 added to the name.
constexpr const char* kGeneration = "airports/learned/thirdparty/Pub/EDDF0.xml";

// The log lines checked here begin with the time of day. With a clock that stands still, a line
// built after the save has the same time as the one logged during it.
std::time_t lf_fixedNow() { return 1767607200; }  // Mon Jan 05 2026 10:00 UTC

// A learned option of the row with the number; archived and refused as asked.
StandOption lf_option(const OptionRow& row, std::uint32_t nr, std::uint32_t archived = 0, std::uint8_t refused = 0) {
  // The number matters to the save: an option with number 0 does not get into a learned file, and
  // an archived one gets only into a handmade file.
  StandOption option = makeOption(row, nr);
  option.archived = archived;
  option.refused = refused;
  return option;
}

// An option of the kind an airport file brings: Lufthansa A320, Wednesday 10:13, no callsign.
OptionRow lf_archivedRow(const std::string& reg) {
  // The hours 10:13 are the half hours 10, 11, 12 and 13 of the day, so the option covers four of
  // them. The quality factor in the handmade test counts on that.
  return OptionRow().setAirline("DLH").setModel("A320").setDay(3).setHh("10:13").setCs1("").setReg(reg);
}

// What a file keeps of an option.
auto lf_kept(const StandOption& o) {
  // The half hours are compared as one number, a bit for each of them, which fits 64 bits. The
  // archived and refused marks are not part of the tuple, so the round trip does not compare them.
  return std::make_tuple(o.key.airlineIdx, o.key.modelIdx, o.reg, o.csPart1, o.csPart2, o.hh.to_ullong(), o.nr, o.day,
                         o.real, o.cpl);
}

// Most tests put stands into g_stands, set g_learnedUpdateCount, call gf_saveLearnedUpdates or
// gf_resetParkAirport, and then look at the files below "airports" and at the log. The save takes
// the publisher and the airport file's name from g_parkApfInfo, so a test that changes these
// changes where the learned file goes.
class LearnedSaveTest : public ApfTest {
 protected:
  void SetUp() override {
    ApfTest::SetUp();
    gf_setSystemClock(&lf_fixedNow);
    g_parkApfInfo = ParkApfInfo{"Frankfurt", "Pub", 364, kOwnFile, LearnedReadOutcome::Absent, true, {}};
    g_learnedUpdateCount = 0;
  }
  void TearDown() override {
    // The limit outlives a test that an ASSERT ends early, so it is lifted here and not at the end
    // of the test that sets it.
    platform::setPathLengthLimitForTests(std::nullopt);
    g_learnedUpdateCount = 0;
    gf_setSystemClock(nullptr);
    ApfTest::TearDown();
  }

  // A stand north of the airport, 20 m radius, with the options.
  static Stand& addStand(const std::string& id, double northDeg, std::vector<StandOption> options = {}) {
    // The reference points into the vector g_stands and holds only until the next stand is added.
    // A step of 0.001 degrees north is about 111 m, so stands of 20 m radius placed that far apart
    // do not overlap.
    return g_stands.emplace_back(id, std::move(options), 50.03 + northDeg, 8.56, 1.5, 20.0, 0, 0, 0);
  }

  // The park airport's own file: A1 with one option of its own, A2 and A3 without.
  static ApfDoc ownFile() {
    ApfDoc own;
    own.params = {{"airport_name", "Frankfurt"}, {"publisher", "Pub"}, {"altitude", "364"}};
    own.stands = apfStand("A1", 50.03, 8.56, "", "<opt airl=\"DLH\" type=\"A320\" day=\"3\" hh=\"10:13\"/>") +
                 apfStand("A2", 50.04, 8.57) + apfStand("A3", 50.05, 8.58);
    return own;
  }

  // The whole line, time included, so it fits only while the fixed clock is set. The plural
  // follows the count: "0 updates", "1 update", "2 updates".
  static std::string savedLine(const std::string& path, std::uint32_t updates, bool handmade = false) {
    return fmt::format("{}{} '{}' saved with {} update{}\n", gf_nowHms(), handmade ? " handmade" : "", path, updates,
                       updates == 1 ? "" : "s");
  }

  static std::set<std::string> filesBelowAirports() {
    std::set<std::string> files;
    // The directory iterator throws on a missing folder; here a missing folder counts as no files.
    if (!fs::exists("airports")) return files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator("airports"))
      if (e.is_regular_file()) files.insert(e.path().generic_string());
    // The generic form has forward slashes on every platform and so matches the path constants.
    return files;
  }

  // The node points into doc, so the caller owns the document and keeps it as long as the node is
  // used. If the file does not load, the check fails but the test goes on with an empty node,
  // whose children are an empty range.
  static pugi::xml_node parkpositions(pugi::xml_document& doc, const char* path) {
    EXPECT_TRUE(doc.load_file(path)) << path;
    return doc.child("root").child("parkpositions");
  }
  static std::string parameter(pugi::xml_document& doc, const char* name) {
    const pugi::xml_node list = doc.child("root").child("parameters");
    // A parameter that is missing gives an empty string, since pugixml passes an empty node on
    // through each call. Load doc through parkpositions first.
    return list.find_child_by_attribute("parameter", "name", name).attribute("value").as_string();
  }
};

TEST_F(LearnedSaveTest, FolderFollowsTheAirportFileAndItsPublisher) {
  struct Row {
    const char* name;
    const char* apfName;
    const char* publisher;
    std::uint32_t updates;
    const char* learned;  // empty: nothing written
  };
  // A publisher becomes one folder name: a slash or control character turns into a blank, and
  // blanks at the ends go, so "Some/Pub " gives "Some Pub" and "/abs" gives "abs". With ".." or an
  // empty name there is no folder of its own to write to, so nothing is saved.
  const Row rows[] = {
      {"stock server file", "archive/stock/EDDF.xml", "stock", 2, "airports/learned/stock/EDDF.xml"},
      {"simaddon file", "airports/my_simaddon/EDDF.xml", "simaddon", 1, "airports/learned/simaddon/EDDF.xml"},
      {"publisher with slash and blank", kOwnFile, "Some/Pub ", 0, "airports/learned/thirdparty/Some Pub/EDDF.xml"},
      {"absolute publisher", kOwnFile, "/abs", 3, "airports/learned/thirdparty/abs/EDDF.xml"},
      {"publisher with a control character", kOwnFile, "Pub\x07X", 1, "airports/learned/thirdparty/Pub X/EDDF.xml"},
      {"publisher ..", kOwnFile, "..", 2, ""},
      {"empty publisher", kOwnFile, "", 1, ""},
      {"thirdparty server file without folder", "archive/thirdparty/EDDF.xml", "Pub", 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all("airports");
    gf_openLog();
    gf_clearStands();
    addStand("A1", 0.0, {lf_option(OptionRow().setReg("PH-BXA").setHh("20:23"), 1)});
    g_parkApfInfo.apfName = r.apfName;
    g_parkApfInfo.publisher = r.publisher;
    // A count of 0 does not stop the save: the row with the slash has no updates and still gets
    // its file.
    g_learnedUpdateCount = r.updates;

    gf_saveLearnedUpdates();

    // The count goes back to 0 even where nothing was written; the log line is what remains of the
    // updates.
    EXPECT_EQ(g_learnedUpdateCount, 0u);
    const std::string log = logText();
    if (*r.learned == '\0') {
      EXPECT_THAT(filesBelowAirports(), ::testing::IsEmpty());
      EXPECT_THAT(log, HasSubstr(fmt::format("{} no learned file for {}, {} update{} not saved\n", gf_nowHms(),
                                             r.apfName, r.updates, r.updates == 1 ? "" : "s")));
    } else {
      EXPECT_EQ(filesBelowAirports(), std::set<std::string>{r.learned});
      EXPECT_THAT(log, HasSubstr(savedLine(r.learned, r.updates)));
    }
  }
}

// Under a path limit, a publisher's name may leave no room for the learned file: the save is refused by name, the
// old file and the stands in memory stay as they were. The limit here takes "Pub/EDDF.xml.tmp" exactly, and
// "Pub/" has room for an 8.3 name.
TEST_F(LearnedSaveTest, PathLongerThanTheSystemTakesIsRefusedAndLosesNothing) {
  struct Row {
    const char* name;
    const char* apfName;
    const char* publisher;
    const char* learned;
    bool refused;
  };
  const Row rows[] = {
      {"fits exactly", kOwnFile, "Pub", kLearned, false},
      {"publisher one character longer", kOwnFile, "Publ", "airports/learned/thirdparty/Publ/EDDF.xml", true},
      {"long publisher", kOwnFile, "Publisher of long names", "airports/learned/thirdparty/Publisher of long names/EDDF.xml",
       true},
      {"short name in a folder without room for an 8.3 name", "airports/my_thirdparty/A.xml", "Publ",
       "airports/learned/thirdparty/Publ/A.xml", true},
  };
  constexpr const char* kOld = "<root>kept by the user</root>";
  // One more than the longest path allowed, which is why the message below names limit - 1. Behind
  // "thirdparty/", "Pub/EDDF.xml.tmp" has 16 characters and just fits. "Publ/A.xml.tmp" has only
  // 14, but "Publ/" with an 8.3 name of 12 characters needs 17, so that row is refused for its
  // folder.
  const std::size_t limit = fs::absolute(std::string(kLearned) + ".tmp").native().size() + 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The limit of the row before must be off while the old file is laid down, as its path may be
    // one the limit forbids. It is set again right before the save.
    platform::setPathLengthLimitForTests(std::nullopt);
    fs::remove_all("airports");
    gf_openLog();
    writeFile(r.learned, kOld);
    gf_clearStands();
    addStand("A1", 0.0, {lf_option(lf_archivedRow("D-AIAA"), 1, 1), lf_option(OptionRow().setReg("PH-BXA"), 2)});
    g_parkApfInfo.apfName = r.apfName;
    g_parkApfInfo.publisher = r.publisher;
    // With this outcome a save that goes ahead first keeps a copy of the old file. A refused one
    // must not get that far, so the old file has to be the only one afterwards, with no copy and
    // no .tmp beside it.
    g_parkApfInfo.learned = LearnedReadOutcome::NoMeta;
    g_learnedUpdateCount = 2;
    platform::setPathLengthLimitForTests(limit);

    gf_saveLearnedUpdates();

    EXPECT_EQ(g_learnedUpdateCount, 0u);
    if (!r.refused) {
      EXPECT_NE(readFile(r.learned), kOld);
      EXPECT_THAT(logText(), HasSubstr(savedLine(r.learned, 2)));
      continue;
    }
    EXPECT_EQ(filesBelowAirports(), std::set<std::string>{r.learned});
    EXPECT_EQ(readFile(r.learned), kOld);
    EXPECT_THAT(logText(), HasSubstr(fmt::format(
                               "{} '{}' in this folder is too long a path for the system ({} characters at most), 2 "
                               "updates not saved\n",
                               gf_nowHms(), r.learned, limit - 1)));
    ASSERT_EQ(g_stands.size(), 1u);
    // Both options, the archived and the learned one, must still be in memory.
    EXPECT_EQ(g_stands[0].options.size(), 2u);
  }
}

TEST_F(LearnedSaveTest, LearnedFileHoldsOnlyNumberedLearnedOptionsAndChangedStands) {
  // Two options, of which only PH-BXA is expected in the file: the archived D-AIAA is left out.
  // The stands below each stand for one reason to be written or not. A changed radius, a changed
  // cargo mark or a manual stand is enough without options, and a refused option is written like a
  // learned one.
  addStand("A1", 0.000, {lf_option(lf_archivedRow("D-AIAA"), 1, 1), lf_option(OptionRow().setReg("PH-BXA"), 2)});
  addStand("archived only", 0.001, {lf_option(lf_archivedRow("D-AIAB"), 1, 1)});
  addStand("unused learned", 0.002, {lf_option(OptionRow().setReg("PH-BXB"), 0)});
  addStand("radius", 0.003).radiusChange = 1;
  addStand("cargo", 0.004).cargoChange = 1;
  addStand("manual", 0.005).manual = 1;
  addStand("refused", 0.006, {lf_option(OptionRow().setReg("F-GTAR").setReal(0), 1, 0, 1)});
  addStand("nothing", 0.007);
  g_learnedUpdateCount = 4;

  gf_saveLearnedUpdates();

  struct Expected {
    std::string id;
    std::vector<std::string> regs;
  };
  const std::vector<Expected> expected = {
      {"A1", {"PH-BXA"}}, {"radius", {}}, {"cargo", {}}, {"manual", {}}, {"refused", {"F-GTAR"}}};
  pugi::xml_document doc;
  std::vector<Expected> written;
  for (pugi::xml_node parkpos : parkpositions(doc, kLearned).children("parkpos")) {
    Expected& e = written.emplace_back(Expected{parkpos.attribute("id").as_string(), {}});
    for (pugi::xml_node opt : parkpos.children("opt")) e.regs.emplace_back(opt.attribute("reg").as_string());
  }
  // Stops the test on a different count, as the loop below uses the index on both lists.
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(written[i].id, expected[i].id);
    EXPECT_EQ(written[i].regs, expected[i].regs) << expected[i].id;
  }
  // Empty means that the parameter is not in the file.
  EXPECT_EQ(parameter(doc, "handmade"), "");
  EXPECT_THAT(logText(), HasSubstr(savedLine(kLearned, 4)));
  EXPECT_EQ(g_learnedUpdateCount, 0u);
}

TEST_F(LearnedSaveTest, HandmadeFileHoldsEveryStandAndTheQualityFactors) {
  g_apfHandmade.store(true);
  // In a learned file neither stand would appear, as H1 has only an archived option and H2 has
  // nothing changed. In a handmade file both are written, the archived option included.
  addStand("H1", 0.0, {lf_option(lf_archivedRow("D-AIAA"), 1, 1)});
  addStand("H2", 0.001);
  g_learnedUpdateCount = 1;

  gf_saveLearnedUpdates();

  pugi::xml_document doc;
  std::vector<std::string> ids;
  std::size_t options = 0;
  for (pugi::xml_node parkpos : parkpositions(doc, kLearned).children("parkpos")) {
    ids.emplace_back(parkpos.attribute("id").as_string());
    // Each stand needs its position here, since a handmade list stands in for the airport file's
    // own stands when it is read.
    EXPECT_FALSE(parkpos.attribute("latitude").empty()) << ids.back();
    options += static_cast<std::size_t>(std::distance(parkpos.children("opt").begin(), parkpos.children("opt").end()));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"H1", "H2"}));
  EXPECT_EQ(options, 1u);
  EXPECT_EQ(parameter(doc, "handmade"), "true");
  // One stand with one real option of 4 half hours scores 63; the stand without options halves it.
  EXPECT_EQ(parameter(doc, "Qf_real"), "32");
  // The real factor above is 63 / 2 = 31.5, written as 32. No option here is soft, so this one is
  // 0.
  EXPECT_EQ(parameter(doc, "Qf_soft"), "0");
  EXPECT_EQ(parameter(doc, "altitude"), "364");
  EXPECT_THAT(logText(), HasSubstr(savedLine(kLearned, 1, true)));
}

TEST_F(LearnedSaveTest, SavedFileReadsBackAsTheStandsItHeld) {
  for (const bool handmade : {false, true}) {
    SCOPED_TRACE(handmade ? "handmade" : "learned");
    fs::remove_all("airports");
    // This call writes the airport file and reads it. The second call, without a document, reads
    // the same file again, now with the learned file next to it.
    ASSERT_EQ(readApf(kOwnFile, ownFile()), "");
    ASSERT_EQ(g_stands.size(), 3u);
    StandOption learned = lf_option(OptionRow().setReg("PH-BXA").setHh("20:23").setCs1("KLM123").setCs2("KLM124"), 2);
    learned.cpl = 1;
    g_stands[0].options.push_back(learned);
    // The radius is held in nautical miles, so 40 m are converted. The mark on the next line is
    // what makes the save write a stand that has no learned option.
    g_stands[1].radius = 40.0 * g_nmPerMetre;
    g_stands[1].radiusChange = 1;
    const OptionRow refused =
        OptionRow().setAirline("DLH").setModel("A321").setReg("D-AIRA").setDay(7).setHh("47").setReal(0);
    g_stands[2].options.push_back(lf_option(refused, 1, 0, 1));
    const OptionRow own = OptionRow().setAirline("AFR").setModel("A320").setReg("F-HBXA").setDay(2).setHh("1:2");
    Stand& manual = addStand("M1", 0.03, {lf_option(own, 1)});
    manual.manual = 1;
    g_apfHandmade.store(handmade);
    // Taken before the save, so the comparison is with the stands as the save found them.
    const std::vector<Stand> before = g_stands;

    gf_saveLearnedUpdates();
    // Cleared before the read, so that the flag checked below can only have come from the saved
    // file.
    g_apfHandmade.store(false);
    ASSERT_EQ(readApf(kOwnFile), "");

    EXPECT_EQ(g_parkApfInfo.learned, LearnedReadOutcome::Read);
    EXPECT_EQ(g_apfHandmade.load(), handmade);
    ASSERT_EQ(g_stands.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      const Stand& read = g_stands[i];
      const Stand& saved = before[i];
      SCOPED_TRACE(saved.id);
      EXPECT_EQ(read.id, saved.id);
      EXPECT_NEAR(read.latitude, saved.latitude, 1e-6);
      EXPECT_NEAR(read.longitude, saved.longitude, 1e-6);
      // The file holds the radius in metres with one decimal, as in "40.0", so rounding can move
      // it by up to 0.05 m.
      EXPECT_NEAR(read.radius / g_nmPerMetre, saved.radius / g_nmPerMetre, 0.05);
      // A handmade list holds the user's stands as its own; none is read as manual.
      if (!handmade) {
        EXPECT_EQ(read.manual, saved.manual);
      }
      ASSERT_EQ(read.options.size(), saved.options.size());
      for (std::size_t k = 0; k < saved.options.size(); ++k)
        EXPECT_EQ(lf_kept(read.options[k]), lf_kept(saved.options[k])) << "option " << k;
    }
  }
}

TEST_F(LearnedSaveTest, OldFileTheReadLeftUnusedIsKeptOnceBeforeItIsReplaced) {
  struct Row {
    const char* name;
    LearnedReadOutcome outcome;
    bool handmade;
    bool copyKept;
    bool replaced;
  };
  // What decides is whether the read used the old file in full. If it did, the file is replaced
  // without a copy; if it had no meta block or the merge stopped, its text is kept first. A
  // handmade list that stopped part way is not replaced at all, since the stands in memory are
  // then only a part of it, and the save is logged as failed.
  const Row rows[] = {
      {"file read", LearnedReadOutcome::Read, false, false, true},
      {"handmade file read", LearnedReadOutcome::Read, true, false, true},
      {"file without meta block", LearnedReadOutcome::NoMeta, false, true, true},
      {"merge stopped part way", LearnedReadOutcome::Stopped, false, true, true},
      {"handmade list stopped part way", LearnedReadOutcome::Stopped, true, false, false},
  };
  constexpr const char* kOld = "<root>kept by the user</root>";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all("airports");
    gf_openLog();
    writeFile(kLearned, kOld);
    gf_clearStands();
    addStand("A1", 0.0, {lf_option(OptionRow().setReg("PH-BXA").setHh("20:23"), 1)});
    g_parkApfInfo.learned = r.outcome;
    g_apfHandmade.store(r.handmade);
    g_learnedUpdateCount = 1;

    gf_saveLearnedUpdates();

    EXPECT_EQ(fs::exists(kGeneration), r.copyKept);
    if (r.copyKept) {
      EXPECT_EQ(readFile(kGeneration), kOld);
    }
    // Compares two answers: whether the text changed and whether it should have.
    EXPECT_EQ(readFile(kLearned) != kOld, r.replaced);
    if (r.replaced) {
      EXPECT_THAT(logText(), HasSubstr(savedLine(kLearned, 1, r.handmade)));
    } else {
      EXPECT_THAT(logText(), HasSubstr(fmt::format("{} saving '{}' did not succeed: ", gf_nowHms(), kLearned)));
    }
    EXPECT_EQ(g_learnedUpdateCount, 0u);
  }
}

// An element as text, whitespace between elements left out.
std::string lf_elementText(const pugi::xml_node& node) {
  // Raw format prints no indents or line breaks and keeps the attributes in file order, so the
  // text can be compared with the literal the file was made from. An empty node gives an empty
  // string.
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

TEST_F(LearnedSaveTest, OptionsOfStandsTheAirportFileLacksAreWrittenBackAsRead) {
  // P1's options are ones the writer itself would not write: a gapped set, one without registration.
  const std::string p1 =
      "<parkpos id=\"P1\"><opt reg=\"PH-BXB\" airl=\"KLM\" type=\"B738\" day=\"2\" hh=\"10:13\" cs=\"KLM1:KLM2\"/>"
      "<opt airl=\"DLH\" type=\"A320\" day=\"3\" hh=\"10,12\"/>"
      "<opt reg=\"D-AIAC\" airl=\"DLH\" type=\"A321\" soft=\"true\" day=\"4\" hh=\"7\" cpl=\"true\"/></parkpos>";
  // No options, only a changed radius, so this stand shows that such changes are carried over as
  // well.
  const std::string p2 = "<parkpos id=\"P2\" radius_change=\"true\" radius=\"40.0\"/>";
  struct Row {
    const char* name;
    const char* version;
    bool kept;
  };
  const Row rows[] = {
      {"learned file of this version", "11.14.0", true},
      // Its options are cleared at the read, of every stand.
      {"learned file older than 11.10.0", "11.9.5", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all("airports");
    gf_openLog();
    ApfDoc learned;
    learned.meta = apfMeta(r.version);
    learned.params = {{"airport_name", "Frankfurt"}, {"publisher", "Pub"}};
    learned.stands = "<parkpos id=\"A1\"><opt reg=\"PH-BXA\" airl=\"KLM\" type=\"B738\" day=\"1\" hh=\"20:23\"/></parkpos>" +
                     p1 + p2;
    writeFile(kLearned, learned.text());
    g_parkAirport = g_supportedAirports.front();
    ASSERT_EQ(readApf(kOwnFile, ownFile()), "");
    // A1 has one option from the airport file, plus the learned PH-BXA if the learned options were
    // kept: 1 + 1 = 2, otherwise 1.
    ASSERT_EQ(stand("A1")->options.size(), r.kept ? 2u : 1u);

    // The reset does the save. P1 and P2 are not among the stands of the airport file, so what was
    // read about them has to be carried along to be written again.
    gf_resetParkAirport();

    pugi::xml_document doc;
    const pugi::xml_node saved = parkpositions(doc, kLearned);
    const pugi::xml_node savedA1 = saved.find_child_by_attribute("parkpos", "id", "A1");
    // The airport file's own option is not written, so only PH-BXA counts. If A1 is missing, its
    // children are an empty range and the distance is 0.
    EXPECT_EQ(std::distance(savedA1.children("opt").begin(), savedA1.children("opt").end()), r.kept ? 1 : 0);
    const pugi::xml_node savedP1 = saved.find_child_by_attribute("parkpos", "id", "P1");
    const pugi::xml_node savedP2 = saved.find_child_by_attribute("parkpos", "id", "P2");
    if (r.kept) {
      EXPECT_EQ(lf_elementText(savedP1), p1);
      EXPECT_EQ(lf_elementText(savedP2), p2);
    } else {
      // An empty node converts to false. P2 is gone as well, although it had only a radius change.
      EXPECT_FALSE(savedP1);
      EXPECT_FALSE(savedP2);
    }

    // A later airport file brings the stands back.
    ApfDoc own = ownFile();
    own.stands += apfStand("P1", 50.06, 8.59) + apfStand("P2", 50.07, 8.60);
    g_parkAirport = g_supportedAirports.front();
    ASSERT_EQ(readApf(kOwnFile, own), "");
    ASSERT_NE(stand("P1"), nullptr);
    EXPECT_EQ(stand("P1")->options.size(), r.kept ? 3u : 0u);
    // 40 m comes from the learned file; without it the stand has the 20 m that the airport file
    // gives.
    EXPECT_NEAR(stand("P2")->radius / g_nmPerMetre, r.kept ? 40.0 : 20.0, 0.05);
    gf_resetParkAirport();
  }
}

// The park airport's file gave no stand: its learned file, which still names them, stays as it is.
TEST_F(LearnedSaveTest, AnAirportFileThatGaveNoStandsLeavesItsLearnedFileAlone) {
  struct Row {
    const char* name;
    std::string stands;
  };
  // Two ways to end up without stands: the list is empty, or its stands lie at 0, 0, which counts
  // as having no position.
  const Row rows[] = {
      {"no stand list", ""},
      {"stands without a position", apfStand("A1", 0.0, 0.0) + apfStand("A2", 0.0, 0.0)},
  };
  ApfDoc learned;
  // The percentage of 77 would show that the learned file's settings were taken over; the last
  // check of the loop wants the value from before.
  learned.params = {{"airport_name", "Frankfurt"}, {"publisher", "Pub"}, {"parking_percentage", "77"}};
  learned.stands = "<parkpos id=\"A1\"><opt reg=\"PH-BXA\" airl=\"KLM\" type=\"B738\" day=\"1\" hh=\"20:23\"/>"
                   "<opt reg=\"PH-BXB\" airl=\"KLM\" type=\"B738\" day=\"2\" hh=\"20:23\"/></parkpos>"
                   "<parkpos id=\"A2\"><opt reg=\"PH-BXC\" airl=\"KLM\" type=\"B738\" day=\"3\" hh=\"20:23\"/></parkpos>";
  const std::int32_t percentageBefore = parking_percentage.value();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all("airports");
    gf_openLog();
    writeFile(kLearned, learned.text());
    ApfDoc own = ownFile();
    own.stands = r.stands;
    writeFile(kOwnFile, own.text());
    g_parkAirport = g_supportedAirports.front();
    // With this flag set, the next parking step reads the file of g_parkAirport.
    g_parkAirportPending = true;

    gf_staticParkingStep(false);

    EXPECT_THAT(logText(), HasSubstr("no stands found"));
    // A save from an empty g_stands would have written a file without the options of A1 and A2, so
    // the text has to be the same to the last character.
    EXPECT_EQ(readFile(kLearned), learned.text());
    EXPECT_FALSE(fs::exists(kGeneration));
    EXPECT_THAT(logText(), Not(HasSubstr("saved with")));
    EXPECT_THAT(logText(), HasSubstr(fmt::format("{} {} gave no stands, 0 updates not saved\n", gf_nowHms(), kOwnFile)));
    // The airport is given up after the failed read, and no file counts as read.
    EXPECT_TRUE(g_parkAirport.icao.empty());
    EXPECT_FALSE(g_apfRead.load());
    EXPECT_EQ(parking_percentage.value(), percentageBefore);
  }
}

TEST_F(LearnedSaveTest, FailedSaveIsLoggedAndTheResetStillCompletes) {
  struct Row {
    const char* name;
    const char* fileInTheWay;
  };
  // A regular file stands where a folder is needed, so the folder cannot be made and the save
  // fails without any change to access rights. The two rows fail at different depths of the path.
  const Row rows[] = {
      {"file where the publisher folder should be", "airports/learned/thirdparty/Pub"},
      {"file where the thirdparty folder should be", "airports/learned/thirdparty"},
  };
  const std::int32_t percentageBefore = parking_percentage.value();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all("airports");
    gf_openLog();
    g_parkAirport = g_supportedAirports.front();
    ASSERT_EQ(readApf(kOwnFile, ownFile()), "");
    // What an airport's learned file would have set; the reset puts the value from before back.
    parking_percentage.setValue(percentageBefore + 7);
    // Put there after the read, so that only the save in the reset runs into it.
    writeFile(r.fileInTheWay, "in the way");
    g_learnedUpdateCount = 2;

    gf_resetParkAirport();

    EXPECT_THAT(logText(), HasSubstr(fmt::format("{} saving '{}' did not succeed", gf_nowHms(), kLearned)));
    EXPECT_THAT(logText(), Not(HasSubstr("saved with")));
    // The save must not clear its way by removing or overwriting the file.
    EXPECT_EQ(readFile(r.fileInTheWay), "in the way");
    EXPECT_FALSE(g_apfRead.load());
    EXPECT_EQ(parking_percentage.value(), percentageBefore);
    // The stands and the count are cleared although their updates were not written: a failed save
    // does not hold up the reset, and nothing is left over for the next airport.
    EXPECT_TRUE(g_stands.empty());
    EXPECT_EQ(g_learnedUpdateCount, 0u);
  }
}

}  // namespace
}  // namespace qor::test
