// Learned airport files: where they live, and how they are merged into or replace the stand list.
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apf/apf_reader.h"
#include "apf_fixture.h"
#include "foundation/util.h"

namespace qor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct PathRow {
  const char* name;
  const char* apfName;
  const char* publisher;
  const char* learned;  // empty: no learned file
};

// Server paths keep their stock or simaddon folder and ignore the publisher, as the row with
// publisher "x" shows. A server third-party file takes the folder from its path, with %20 decoded,
// while a local third-party file takes it from the publisher. Where that name is missing or comes
// down to nothing, there is no learned file.
TEST(LearnedPath, FollowsTheFolderRules) {
  const PathRow rows[] = {
      {"stock server file", "archive/stock/EDDF.xml", "", "airports/learned/stock/EDDF.xml"},
      {"simaddon server file", "archive/simaddon/EDDF.xml", "x", "airports/learned/simaddon/EDDF.xml"},
      {"thirdparty server file", "archive/thirdparty/Big%20Pub/EHAM.xml", "", "airports/learned/thirdparty/Big Pub/EHAM.xml"},
      {"thirdparty without folder", "archive/thirdparty/EHAM.xml", "", ""},
      {"thirdparty with empty folder", "archive/thirdparty/%20/EHAM.xml", "", ""},
      {"backslashes", "archive\\stock\\EDDF.xml", "", "airports/learned/stock/EDDF.xml"},
      {"upper-case extension", "archive/stock/EDDF.XML", "", "airports/learned/stock/EDDF.XML"},
      {"redirect text", "archive/stock/EDDF.txt", "", ""},
      {"empty", "", "", ""},
      {"local stock", "airports/stock/EDDF.xml", "", "airports/learned/stock/EDDF.xml"},
      {"local simaddon", "airports/my_simaddon/EHAM.xml", "simaddon", "airports/learned/simaddon/EHAM.xml"},
      {"local thirdparty", "airports/my_thirdparty/EHAM.xml", "Some/Pub ", "airports/learned/thirdparty/Some Pub/EHAM.xml"},
      {"local thirdparty 2024", "airports/my_thirdparty2024/EHAM.xml", "Pub", "airports/learned/thirdparty/Pub/EHAM.xml"},
      {"local thirdparty without publisher", "airports/my_thirdparty/EHAM.xml", "", ""},
      {"local other folder", "airports/mine/EHAM.xml", "", "airports/learned/mine/EHAM.xml"},
      {"neither server nor local", "elsewhere/EHAM.xml", "", ""},
      // Hostile names stay below airports/learned or give no learned file.
      {"publisher ..", "airports/my_thirdparty/EHAM.xml", "..", ""},
      {"publisher ../../x", "airports/my_thirdparty/EHAM.xml", "../../x", "airports/learned/thirdparty/.. .. x/EHAM.xml"},
      {"publisher /etc", "airports/my_thirdparty/EHAM.xml", "/etc", "airports/learned/thirdparty/etc/EHAM.xml"},
      {"publisher a:b", "airports/my_thirdparty/EHAM.xml", "a:b", "airports/learned/thirdparty/a b/EHAM.xml"},
      {"publisher with control characters", "airports/my_thirdparty/EHAM.xml", "a\tb\x01", "airports/learned/thirdparty/a b/EHAM.xml"},
      {"publisher with trailing dots", "airports/my_thirdparty/EHAM.xml", "Pub. .", "airports/learned/thirdparty/Pub/EHAM.xml"},
      {"server folder ..", "archive/thirdparty/../EHAM.xml", "", ""},
      {"server folder escaping", "archive/thirdparty/..%2F/EHAM.xml", "", "airports/learned/thirdparty/..%2F/EHAM.xml"},
      {"local path climbing out", "airports/../../etc/EHAM.xml", "", ""},
      {"local stock climbing out", "airports/stock/../../EHAM.xml", "", ""},
  };
  for (const PathRow& r : rows) {
    const std::filesystem::path learned = gf_learnedPathFor(r.apfName, r.publisher);
    EXPECT_EQ(learned.generic_string(), r.learned) << r.name;
    // An empty path is a valid result and has no folder to check, so the prefix test is left to
    // rows that give a path.
    if (!learned.empty()) {
      // Normalizing resolves real ".." components, so a path that climbs out would lose the
      // prefix. The result for "../../x" passes because ".. .. x" is one ordinary folder name and
      // not a chain of parent steps. rfind with position 0 matches at the start or not at all.
      EXPECT_EQ(learned.lexically_normal().generic_string().rfind("airports/learned/", 0), 0u) << r.name;
    }
  }
}

// kLearned has to be the path that gf_learnedPathFor() gives for kFile. If the two drift apart,
// the learned files written by these tests are not found by the read.
constexpr const char* kFile = "airports/my_simaddon/EDDF.xml";
constexpr const char* kLearned = "airports/learned/simaddon/EDDF.xml";
// As the log names it: the file joined to its folder with the system's separator.
const std::string kLearnedText = gf_pathToUtf8(std::filesystem::path("airports/learned/simaddon") / "EDDF.xml");

// Works with two files for one airport: the airport's own file and the learned one laid over it.
// Most tests here describe the learned file with learned(), hand it to readWithLearned() and then
// look at the globals, the controls and the log.
class LearnedFileTest : public test::ApfTest {
 protected:
  // The park airport's own file: A1 with one archived option (day 3, 10..13), A2 without options.
  std::string readWithLearned(const test::ApfDoc& learned) {
    // The learned file must be on disk before readApf(), which picks it up during the same call.
    // Writing it anew on each call lets a test run several learned files in a loop.
    test::writeFile(kLearned, learned.text());
    test::ApfDoc own;
    own.params = {{"airport_name", "Frankfurt"}, {"publisher", "simaddon"}, {"altitude", "364"}};
    own.stands = test::apfStand("A1", 50.03, 8.56, "", "<opt airl=\"DLH\" type=\"A320\" day=\"3\" hh=\"10:13\"/>") +
                 test::apfStand("A2", 50.04, 8.57);
    return readApf(kFile, own);
  }

  // Extra settings are appended after the two fixed ones, so params[0] stays the airport name,
  // which the test for a differing name relies on. The settings also reach the file in the order
  // the caller lists them.
  static test::ApfDoc learned(std::string stands, std::vector<std::pair<std::string, std::string>> params = {}) {
    test::ApfDoc d;
    d.params = {{"airport_name", "Frankfurt"}, {"publisher", "simaddon"}};
    d.params.insert(d.params.end(), params.begin(), params.end());
    d.stands = std::move(stands);
    return d;
  }
};

TEST_F(LearnedFileTest, UnloadableFileIsKeptAsACopyAndTheAirportRunsOnItsOwnFile) {
  // The elements are left open, so the document is not well-formed XML and cannot be loaded.
  test::writeFile(kLearned, "<root><parkpositions>");
  test::ApfDoc own;
  own.params = {{"airport_name", "Frankfurt"}, {"altitude", "364"}};
  own.stands = test::apfStand("A1", 50.03, 8.56);
  // An unloadable learned file is no error of the read: the result is empty, the outcome is
  // recorded in g_parkApfInfo.learned and the stand comes from the airport's own file.
  ASSERT_EQ(readApf(kFile, own), "");
  EXPECT_EQ(g_parkApfInfo.learned, LearnedReadOutcome::Unloadable);
  EXPECT_TRUE(std::filesystem::exists("airports/learned/simaddon/EDDF0.xml"));
  EXPECT_EQ(g_stands.size(), 1u);
  EXPECT_THAT(test::logText(),
              HasSubstr("==> " + kLearnedText + " found, but could not be loaded, saved as *.0.xml: "));
}

// Without the meta element neither the stands nor the settings of the learned file count. A1 keeps
// its single archived option instead of gaining the KLM one, and RANGE stays at 40 instead of
// becoming 8. The log still names the file as read.
TEST_F(LearnedFileTest, FileWithoutMetaIsIgnored) {
  test::ApfDoc d = learned("<parkpos id=\"A1\"><opt airl=\"KLM\" type=\"B738\" day=\"1\" hh=\"1\"/></parkpos>",
                           {{"RANGE", "8"}});
  d.meta = "";
  ASSERT_EQ(readWithLearned(d), "");
  EXPECT_EQ(g_parkApfInfo.learned, LearnedReadOutcome::NoMeta);
  EXPECT_EQ(stand("A1")->options.size(), 1u);
  EXPECT_EQ(RANGE.value(), 40);
  EXPECT_THAT(test::logText(), HasSubstr("Read from learned airport file: '" + kLearnedText + "'\n"));
}

// Version 11.9.5 is older than 11.10.0 by number, although it would sort after it as text, so this
// row also needs a comparison by component. Corrections to the stand itself survive the age check,
// while the file's flights do not.
TEST_F(LearnedFileTest, OlderFileCorrectsStandsButDropsItsOptions) {
  test::ApfDoc d = learned(
      "<parkpos id=\"A1\" radius_change=\"true\" radius=\"40\" cargo_change=\"true\" cargo=\"true\">"
      "<opt airl=\"KLM\" type=\"B738\" day=\"1\" hh=\"1\"/></parkpos>");
  d.meta = test::apfMeta("11.9.5");
  ASSERT_EQ(readWithLearned(d), "");
  const Stand* a1 = stand("A1");
  // The file gives metres and the stand holds nautical miles: the factor is 1/1852, so 40 m
  // becomes about 0.0216 nm.
  EXPECT_DOUBLE_EQ(a1->radius, 40.0 * 0.0005399568034557236);
  EXPECT_EQ(a1->radiusChange, 1);
  EXPECT_EQ(a1->cargo, 1);
  EXPECT_EQ(a1->cargoChange, 1);
  // The one option left is the archived DLH one of the airport's own file; a kept KLM option would
  // make two.
  EXPECT_EQ(a1->options.size(), 1u);
  EXPECT_THAT(test::logText(), HasSubstr("older TRVN version than 11.10.0,\nAll flights will be cleared"));
}

// Covers not-a-number, negative, zero, a number too large for a double and plain text. A bad
// radius spoils only itself: the cargo correction in the same element is still applied, and
// radiusChange stays 0 so the stand does not count as corrected in size.
TEST_F(LearnedFileTest, LearnedRadiusThatIsNoPositiveNumberLeavesTheStandAsItWas) {
  for (const char* radius : {"nan", "-30", "0", "1e400", "wide"}) {
    SCOPED_TRACE(radius);
    ASSERT_EQ(readWithLearned(learned(fmt::format(
                  "<parkpos id=\"A1\" radius_change=\"true\" radius=\"{}\" cargo_change=\"true\" cargo=\"true\"/>",
                  radius))),
              "");
    const Stand* a1 = stand("A1");
    // The radius from the airport's own file, 20 m or about 0.0108 nm, is still in place.
    EXPECT_DOUBLE_EQ(a1->radius, 20.0 * 0.0005399568034557236);
    EXPECT_EQ(a1->radiusChange, 0);
    EXPECT_EQ(a1->cargoChange, 1);
  }
  const std::string log = test::logText();
  const std::string warning = "==> learned stand A1 has no valid radius in " + kLearnedText + "\n";
  // The log is not reopened inside the loop, so it gathers one warning for each of the five radius
  // texts.
  EXPECT_EQ(test::countOf(log, warning), 5u);
}

TEST_F(LearnedFileTest, DifferentAirportNameIsAWarningOnTheStatusLine) {
  test::ApfDoc d = learned("");
  // Replaces the airport name that learned() set. The read still succeeds, as a differing name is
  // no reason to refuse the file.
  d.params[0].second = "Frankfurt Main";
  ASSERT_EQ(readWithLearned(d), "");
  // The status text is read under its mutex, the same one that goes with it in g_mainWindow.
  std::lock_guard lock(g_mainWindow.statusMutex);
  EXPECT_EQ(g_mainWindow.statusText,
            "Warning: learned file airport name: 'Frankfurt Main' differs from archived file airport name: 'Frankfurt'");
}

// The file lists the settings in the reverse of the order in the log, so the expected block shows
// that they are applied in a fixed order and not in file order. That order matters for the radius:
// RANGE comes first and AUTO_RANGE then overrides it.
TEST_F(LearnedFileTest, EightSettingsApplyInOrderWithTheirControls) {
  // Starts with the automatic radius off, so that the file's "true" is a real change.
  AUTO_RANGE.setValue(false);
  ASSERT_EQ(readWithLearned(learned("", {{"INITIAL_LOAD_ONLY", "true"},
                                         {"MAX_FIT", "60"},
                                         {"PARK_SOFT", "true"},
                                         {"WEEK", "true"},
                                         {"AUTO_RANGE", "true"},
                                         {"RANGE", "150"},
                                         {"MAX_LIVE_SEL", "10"}})),
            "");
  const std::string log = test::logText();
  const std::string expected =
      "          MAX_LIVE_SEL            : 10\n"
      "          RANGE                   : 150\n"
      "RANGE 150 nm capped to 198019 m (106.9 nm), the simulator's largest in-range radius less its margin\n"
      "          AUTO_RANGE              : true\n"
      "          WEEK                    : true\n"
      "          PARK_SOFT               : true\n"
      "          MAX_FIT                 : 47 (max number of half hours, is 24.0 hrs decimal)\n"
      "          INITIAL_LOAD_ONLY       : true\n";
  // The block is matched as one piece, so another line between these settings or a different order
  // would fail the test.
  EXPECT_THAT(log, HasSubstr(expected));
  EXPECT_EQ(MAX_LIVE_SEL.value(), 10);
  EXPECT_EQ(state(MAX_LIVE_SEL).text, L"10");
  // The automatic radius took over from the file's 150 (clamped to 100) and greys the manual list.
  EXPECT_TRUE(AUTO_RANGE.value());
  EXPECT_TRUE(state(AUTO_RANGE).checked);
  EXPECT_EQ(RANGE.value(), 40);
  EXPECT_FALSE(state(RANGE).enabled);
  // The file has no entry for this setting, so the value and the text of its control stay at 30.
  EXPECT_EQ(parking_percentage.value(), 30);
  EXPECT_EQ(state(parking_percentage).text, L"30");
  EXPECT_TRUE(state(WEEK).checked);
  EXPECT_TRUE(state(PARK_SOFT).checked);
  // 60 is limited to 47, the number of the last half hour of a day. The control shows hours: 24.0
  // hours are 48 half hours, one more than the stored value because counting starts at 0.
  EXPECT_EQ(MAX_FIT.value(), 47);
  EXPECT_EQ(state(MAX_FIT_FL).text, L"24.0");
  EXPECT_TRUE(state(INITIAL_LOAD_ONLY).checked);
  EXPECT_FALSE(state(g_nowButton).enabled);
}

// What one set of learned settings leaves behind. The two flags are opposites in these rows: the
// manual radius list is enabled while the automatic radius is off, and the height control while it
// is on.
struct SettingRow {
  const char* name;
  std::vector<std::pair<std::string, std::string>> params;
  std::int32_t range;
  bool rangeEnabled;
  bool heightEnabled;
  std::int32_t percentage;
};

// Out-of-range values are brought to the nearest limit and not refused: a radius of 150 becomes
// 100, a percentage of 150 becomes 100 and one of -5 becomes 0. With the automatic radius on, the
// file's 8 gives way to 40.
TEST_F(LearnedFileTest, RadiusAndPercentageRows) {
  const SettingRow rows[] = {
      {"radius above the list", {{"RANGE", "150"}}, 100, true, false, 30},
      {"radius under the automatic radius", {{"RANGE", "8"}, {"AUTO_RANGE", "true"}}, 40, false, true, 30},
      // Not the manual radius remembered when the row before switched the automatic one on (8).
      {"automatic radius switched off", {{"RANGE", "12"}, {"AUTO_RANGE", "false"}}, 12, true, false, 30},
      {"percentage above 100", {{"parking_percentage", "150"}}, 40, true, false, 100},
      {"percentage below 0", {{"parking_percentage", "-5"}}, 40, true, false, 0},
  };
  for (const SettingRow& r : rows) {
    // Settings and control states carry over from one read to the next, so each row starts from
    // the same state. The percentage rows name no radius and expect the 40 set here.
    AUTO_RANGE.setValue(false);
    gf_setRange(40);
    RANGE.setEnabled(true);
    AR_ABOVE_HEIGHT.setEnabled(false);
    ASSERT_EQ(readWithLearned(learned("", r.params)), "") << r.name;
    EXPECT_EQ(RANGE.value(), r.range) << r.name;
    EXPECT_EQ(state(RANGE).enabled, r.rangeEnabled) << r.name;
    EXPECT_EQ(state(AR_ABOVE_HEIGHT).enabled, r.heightEnabled) << r.name;
    EXPECT_EQ(parking_percentage.value(), r.percentage) << r.name;
  }
}

// The learned file carries a handmade entry with the value "false", yet its stand list replaces
// that of the airport: H1 is the only stand left and A1 and A2 are gone.
TEST_F(LearnedFileTest, HandmadeFileReplacesTheStandListWhateverItsFlagSays) {
  ASSERT_EQ(readWithLearned(learned(test::apfStand("H1", 50.05, 8.58, "", "<opt airl=\"KLM\" type=\"B738\" day=\"1\" hh=\"1\"/>"),
                                    {{"handmade", "false"}})),
            "");
  EXPECT_TRUE(g_apfHandmade.load());
  EXPECT_TRUE(g_mainWindow.handmadeFlag.load());
  ASSERT_EQ(g_stands.size(), 1u);
  EXPECT_EQ(g_stands[0].id, "H1");
  // Options of a handmade list count as archived, unlike the options merged from an ordinary
  // learned file, which get 0.
  EXPECT_EQ(g_stands[0].options[0].archived, 1u);
  EXPECT_EQ(g_parkApfInfo.learned, LearnedReadOutcome::Read);
  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("A handmade airport file overruled the archived file!\n"));
  EXPECT_THAT(log, HasSubstr("Airport file read from '" + kLearnedText + "' for Frankfurt\n"));
  EXPECT_THAT(log, HasSubstr("          handmade                : false\n"));
}

// The second id differs from the first by a trailing blank only and still counts as the same
// stand. The list stops there with H1 kept, and the read as a whole returns no error.
TEST_F(LearnedFileTest, FaultyHandmadeListStopsTheReadAndKeepsWhatWasRead) {
  ASSERT_EQ(readWithLearned(learned(test::apfStand("H1", 50.05, 8.58) + test::apfStand("H1 ", 50.06, 8.59),
                                    {{"handmade", "true"}})),
            "");
  EXPECT_EQ(g_parkApfInfo.learned, LearnedReadOutcome::Stopped);
  ASSERT_EQ(g_stands.size(), 1u);
  EXPECT_EQ(g_stands[0].id, "H1");
  EXPECT_THAT(test::logText(), HasSubstr("lf_readLearned: 94: Stand 'H1' appears more than once.\n"));
}

// M2 is the only one accepted. M1 lies so close to 0/0 that it counts as having no position, while
// M2 shows that a longitude of exactly 0 is fine when the latitude is far enough from zero. M3
// lacks a radius, M4 to M7 have a value that is not finite or not positive, and A2 takes an id
// already in use.
TEST_F(LearnedFileTest, ManualStandsAreAddedOnlyWithNewIdPositionAndRadius) {
  ASSERT_EQ(readWithLearned(learned(
                "<parkpos id=\"M1\" manual=\"true\" latitude=\"0.00005\" longitude=\"0.00009\" radius=\"20\"/>"
                "<parkpos id=\"M2\" manual=\"true\" latitude=\"0.0002\" longitude=\"0\" radius=\"20\">"
                "<opt airl=\"KLM\" type=\"B738\" day=\"1\" hh=\"1\"/></parkpos>"
                "<parkpos id=\"M3\" manual=\"true\" latitude=\"50.1\" longitude=\"8.1\"/>"
                "<parkpos id=\"M4\" manual=\"true\" latitude=\"nan\" longitude=\"8.1\" radius=\"20\"/>"
                "<parkpos id=\"M5\" manual=\"true\" latitude=\"50.1\" longitude=\"1e400\" radius=\"20\"/>"
                "<parkpos id=\"M6\" manual=\"true\" latitude=\"50.1\" longitude=\"8.1\" radius=\"-30\"/>"
                "<parkpos id=\"M7\" manual=\"true\" latitude=\"50.1\" longitude=\"8.1\" radius=\"nan\"/>"
                "<parkpos id=\"A2\" manual=\"true\" latitude=\"50.1\" longitude=\"8.1\" radius=\"20\"/>")),
            "");
  // A1 and A2 from the airport's own file plus M2, which therefore gets number 3.
  ASSERT_EQ(g_stands.size(), 3u);
  const Stand* m2 = stand("M2");
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(m2->manual, 1);
  EXPECT_EQ(m2->sid, 3u);
  // An option that comes from a learned file is marked as not archived.
  EXPECT_EQ(m2->options[0].archived, 0u);
  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("==> manually created standid M1 misses correct attributes in " + kLearnedText));
  EXPECT_THAT(log, HasSubstr("==> manually created standid M3 misses correct attributes in "));
  for (const char* id : {"M4", "M5", "M6", "M7"}) {
    EXPECT_THAT(log, HasSubstr(fmt::format("==> manually created standid {} misses correct attributes in ", id)));
    // A refused manual stand gets a single kind of warning; the one about an invalid value, used
    // for corrections to existing stands, must not appear as well.
    EXPECT_THAT(log, Not(HasSubstr(fmt::format("stand {} has no valid", id))));
  }
  EXPECT_THAT(log, HasSubstr("==> manually created standid A2 already exists in "));
}

// The archived option covers half hours 10 to 13. 13:15 shares 13 with it and is refused, 14:15
// shares none and is added, and the later 15 is refused because it overlaps the option just added.
// The soft 15 is added all the same, so an overlap counts between two real options but not between
// a real and a soft one.
TEST_F(LearnedFileTest, LearnedOptionsAreMergedUnlessTheyOverlapAnArchivedOne) {
  ASSERT_EQ(readWithLearned(learned(
                "<parkpos id=\"A1\">"
                "<opt airl=\"DLH\" type=\"A320\" day=\"3\" hh=\"13:15\"/>"   // shares 13
                "<opt airl=\"DLH\" type=\"A320\" day=\"3\" hh=\"14:15\"/>"   // disjoint
                "<opt airl=\"DLH\" type=\"A320\" day=\"3\" hh=\"3:1\"/>"     // empty set
                "<opt airl=\"DLH\" type=\"A320\" day=\"3\" hh=\"15\"/>"      // overlaps the one just added
                "<opt airl=\"DLH\" type=\"A320\" day=\"3\" hh=\"15\" soft=\"1\"/>"
                "</parkpos><parkpos id=\"Q9\"/>")),
            "");
  const auto& opts = stand("A1")->options;
  // The archived option, 14:15 and the soft 15. Numbers continue from the archived one, so the
  // added options are 2 and 3, and refused ones use up no number.
  ASSERT_EQ(opts.size(), 3u) << test::logText();
  EXPECT_EQ(opts[1].nr, 2u);
  EXPECT_EQ(opts[1].archived, 0u);
  EXPECT_EQ(gf_bitsetToRange(opts[1].hh), "14:15");
  EXPECT_EQ(opts[2].nr, 3u);
  EXPECT_EQ(opts[2].real, 0u);
  EXPECT_EQ(g_parkApfInfo.learned, LearnedReadOutcome::Read);
  // The stored factors must take in the merged options, so they are compared with a fresh
  // calculation over the final stand list.
  EXPECT_EQ(g_qualityFactors, gf_calcQualityFactors());
  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("==> learned A1: day:3 13,14,15 DLH     A320    cs: reg: already in airport file\n"));
  EXPECT_THAT(log, HasSubstr("==> learned A1: day:3 15 DLH     A320    cs: reg: already in airport file\n"));
  EXPECT_THAT(log, HasSubstr("==> empty bit set\n"));
  EXPECT_THAT(log, HasSubstr("learned stand Q9 in " + kLearnedText + " not found?\n"));
}

}  // namespace
}  // namespace qor
