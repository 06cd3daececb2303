// Tests of the fixed names, the settings folder and the directory helpers.
#include "foundation/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "foundation/log.h"
#include "shell/app_main.h"
#include "support/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// ---- fixed names ----

struct CompositeRow {
  const char* name;
  // A reference to the global name, so the table checks the object the program uses and makes no
  // copy.
  const FixedName& value;
  // Built from the parts when the test runs, so a part that is renamed without its composite shows
  // up as a difference.
  fs::path joined;
};

TEST(FixedNames, CompositesAreTheJoinsOfTheirParts) {
  const CompositeRow rows[] = {
      {"InputDbaseEnc", g_pathInputDbaseEnc, g_pathInput / g_pathDbaseEnc},
      {"InputDbaseXml", g_pathInputDbaseXml, g_pathInput / g_pathDbaseXml},
      {"InputAirportsEnc", g_pathInputAirportsEnc, g_pathInput / g_pathAirportsEnc},
      {"InputAirportsXml", g_pathInputAirportsXml, g_pathInput / g_pathAirportsXml},
      {"InputAigRegcodesEnc", g_pathInputAigRegcodesEnc, g_pathInput / g_pathAigRegcodesEnc},
      {"InputAigRegcodesXml", g_pathInputAigRegcodesXml, g_pathInput / g_pathAigRegcodesXml},
      {"MyRegcodes", g_pathMyRegcodes, g_pathInput / fs::path("my_regcodes")},
      {"LiveriesScanned", g_pathLiveriesScanned, g_pathOutput / fs::path("LiveriesScanned.xml")},
      {"OutputInfo", g_pathOutputInfo, g_pathOutput / g_pathInfo},
      {"OutputErrors", g_pathOutputErrors, g_pathOutput / g_pathErrors},
      {"ObjectIdList", g_pathObjectIdList, g_pathOutput / g_pathInfo / fs::path("ObjectIdList.txt")},
      {"MySimaddon", g_pathMySimaddon, g_pathAirports / fs::path("my_simaddon")},
      {"MyThirdparty", g_pathMyThirdparty, g_pathAirports / fs::path("my_thirdparty")},
      {"AirportsLearned", g_pathAirportsLearned, g_pathAirports / g_pathLearned},
      {"LearnedStock", g_pathLearnedStock, g_pathAirports / g_pathLearned / g_pathStock},
      {"LearnedSimaddon", g_pathLearnedSimaddon, fs::path("airports") / "learned" / "simaddon"},
      {"LearnedSimaddonParts", g_pathLearnedSimaddon, g_pathAirports / g_pathLearned / g_pathSimaddon},
      {"LearnedThirdparty", g_pathLearnedThirdparty, g_pathAirports / g_pathLearned / g_pathThirdparty},
      {"MyParkAirports", g_pathMyParkAirports, g_pathAirports / fs::path("my_park_airports.txt")},
  };
  for (const auto& row : rows) {
    // Paths compare component by component, so the kind of separator in the stored text makes no
    // difference.
    EXPECT_EQ(row.value.path(), row.joined) << row.name;
    // A name that contains a "." step or a doubled separator changes when normalised and fails
    // here.
    EXPECT_EQ(row.value.path().lexically_normal(), row.value.path()) << row.name;
  }
}

// These names are meant to be resolved below some folder, so none may be empty, carry a root or
// climb upwards. The list is kept by hand: a new name is checked only once it is added.
TEST(FixedNames, ProgramFolderNamesAreRelativeSimpleNames) {
  const FixedName* names[] = {
      &g_pathInput,        &g_pathDbaseEnc,          &g_pathInputDbaseEnc,        &g_pathDbaseXml,
      &g_pathInputDbaseXml, &g_pathAirportsEnc,      &g_pathInputAirportsEnc,     &g_pathAirportsXml,
      &g_pathInputAirportsXml, &g_pathAigRegcodesEnc, &g_pathInputAigRegcodesEnc, &g_pathAigRegcodesXml,
      &g_pathInputAigRegcodesXml, &g_pathMyRegcodes, &g_pathOutput,              &g_pathLiveriesScanned,
      &g_pathInfo,         &g_pathErrors,            &g_pathOutputInfo,           &g_pathOutputErrors,
      &g_pathObjectIdList, &g_pathAirports,          &g_pathMySimaddon,           &g_pathMyThirdparty,
      &g_pathLearned,      &g_pathAirportsLearned,   &g_pathStock,                &g_pathSimaddon,
      &g_pathThirdparty,   &g_pathLearnedStock,      &g_pathLearnedSimaddon,      &g_pathLearnedThirdparty,
      &g_pathMyParkAirports, &g_pathTblo,            &g_pathTbloZip,              &g_pathFsBase,
      &g_pathDocs,         &g_pathNewVersion,        &g_pathInstaller,            &g_pathReleaseNotes,
      &g_pathCommunity,    &g_pathOfficial,          &g_pathOfficial2024,         &g_pathInsideSystems,
      &g_pathSettingsFolderName, &g_pathParametersXml,
  };
  for (const FixedName* name : names) {
    const fs::path p = name->path();
    EXPECT_FALSE(p.empty());
    EXPECT_TRUE(p.is_relative()) << p;
    // Not implied by the check above: on Windows a path such as "C:name" counts as relative
    // although it has a root name.
    EXPECT_FALSE(p.has_root_path()) << p;
    // Normalising keeps a leading "..", so the composite test would let one through; here each
    // component is examined.
    for (const auto& part : p) EXPECT_NE(part, "..") << p;
  }
  // The one name that must be empty, hence its absence from the list above.
  EXPECT_TRUE(g_pathEmpty.path().empty());
}

// The join test compares names with other names, so a misspelt part would pass there together with
// its composite. These literals pin the actual spelling.
TEST(FixedNames, SpecificValues) {
  EXPECT_EQ(g_pathDocs.text(), "docs");
  EXPECT_EQ(g_pathTblo.text(), "tblo");
  EXPECT_EQ(g_pathTbloZip.text(), "tblo.zip");
  EXPECT_EQ(g_pathInstaller.text(), "install_new_version.exe");
  EXPECT_EQ(g_pathAigRegcodesEnc.text(), "AIG-regcodes.enc");
  EXPECT_EQ(g_pathOfficial2024.text(), "Official2024");
  EXPECT_EQ(g_pathParametersXml.text(), "parameters.xml");
}

class FixedNamesInFolder : public test::TempDirTest {};

TEST_F(FixedNamesInFolder, ResolveAgainstTheWorkingFolder) {
  EXPECT_EQ(fs::absolute(g_pathLearnedSimaddon.path()), fs::current_path() / "airports" / "learned" / "simaddon");
  // A single-component name must resolve to a direct child of the working folder.
  EXPECT_EQ(fs::absolute(g_pathTblo.path()).parent_path(), fs::current_path());
}

// ---- settings folder ----

TEST(SettingsFolder, IsTheRoamingFolderJoinedWithTheProgramName) {
  const fs::path roaming = gf_getRoamingAppDataPath();
  // Joining is skipped for an unknown roaming folder; the settings folder is then the bare program
  // name, relative to the working folder.
  const fs::path expected = roaming.empty() ? fs::path("Tarvelon") : roaming / "Tarvelon";
  EXPECT_EQ(gf_settingsFolder(), expected);
  EXPECT_EQ(gf_parametersPath(), expected / "parameters.xml");
  // Two calls must return the same object, which shows that the function hands out a reference to
  // one stored path.
  EXPECT_EQ(&gf_settingsFolder(), &gf_settingsFolder());
}

// The folder is built once per process, so the variants run in a fresh child process.
int lf_settingsFolderCheck(const char* appData, const fs::path& expected) {
  // The three variables are set before the first call of gf_settingsFolder(), since later changes
  // would no longer reach the stored path. XDG_CONFIG_HOME and HOME are cleared so that neither
  // can stand in for APPDATA.
  test::setEnv("XDG_CONFIG_HOME", nullptr);
  test::setEnv("HOME", nullptr);
  test::setEnv("APPDATA", appData);
  // The parameters file is checked in the same process, because it has to follow the folder chosen
  // under this environment.
  const bool ok = gf_settingsFolder() == expected && gf_parametersPath() == expected / "parameters.xml";
  return ok ? 0 : 1;
}

TEST(SettingsFolderDeathTest, UnknownRoamingFolderGivesARelativeFolder) {
  if (test::onWindows()) GTEST_SKIP() << "on Windows the roaming folder is the shell's known folder, not APPDATA";
  // The child must start as a new program: a forked copy could already hold a settings folder
  // built by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(lf_settingsFolderCheck(nullptr, fs::path("Tarvelon"))), ::testing::ExitedWithCode(0), "");
}

TEST(SettingsFolderDeathTest, RoamingFolderFromTheEnvironment) {
  if (test::onWindows()) GTEST_SKIP() << "on Windows the roaming folder is the shell's known folder, not APPDATA";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The result travels as the exit code, 0 for a match; an EXPECT inside the child would not reach
  // this process.
  EXPECT_EXIT(std::exit(lf_settingsFolderCheck("/roaming/user", fs::path("/roaming/user/Tarvelon"))),
              ::testing::ExitedWithCode(0), "");
}

// ---- directory helpers ----

class DirectoryHelpers : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Opened so that the tests can read the log back and tell a silent outcome from a reported
    // one.
    gf_openLog();
  }

  // Names of the direct entries, files and folders alike, without descending. A set is used
  // because the iteration order of a directory is unspecified.
  static std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  // A folder name too long for the file system: reading its status fails with an error, not "not found".
  static fs::path unreadablePath() { return fs::path(std::string(300, 'x')); }
};

// Removal stops at the first level: files go whatever their extension, while a sub-folder stays
// together with its content. The log must hold no "==>", the mark that starts a warning.
TEST_F(DirectoryHelpers, RemoveFilesKeepsOnlySubFolders) {
  test::writeFile("work/a.txt", "a");
  test::writeFile("work/b.xml", "b");
  test::writeFile("work/c", "c");
  test::writeFile("work/sub/inner.txt", "inner");
  gf_removeFilesFromDirectory("work");
  EXPECT_EQ(entries("work"), (std::set<std::string>{"sub"}));
  EXPECT_EQ(entries("work/sub"), (std::set<std::string>{"inner.txt"}));
  EXPECT_THAT(test::logText(), Not(HasSubstr("==>")));
}

// A path that names a plain file is treated like a missing folder, and the file itself must
// survive.
TEST_F(DirectoryHelpers, RemoveFilesOnMissingFolderOrFileDoesNothing) {
  test::writeFile("plain.txt", "x");
  EXPECT_NO_THROW(gf_removeFilesFromDirectory("missing"));
  EXPECT_NO_THROW(gf_removeFilesFromDirectory("plain.txt"));
  EXPECT_TRUE(fs::exists("plain.txt"));
  EXPECT_THAT(test::logText(), Not(HasSubstr("==>")));
}

// An error other than "not found" must still not leave the function as an exception; it ends up as
// a log line that names the function.
TEST_F(DirectoryHelpers, RemoveFilesLogsAnUnreadableFolder) {
  if (test::onWindows()) GTEST_SKIP() << "a name too long for a folder reads as a missing one on Windows";
  EXPECT_NO_THROW(gf_removeFilesFromDirectory(unreadablePath()));
  EXPECT_THAT(test::logText(), HasSubstr("gf_removeFilesFromDirectory exception: "));
}

// The extension decides, in any mix of case, and only for files directly in tblo. "f.xml.bak" ends
// in another extension, "xml" has none, and "d.xml" is a folder, so these three stay, as does the
// XML file inside that folder.
TEST_F(DirectoryHelpers, RemoveXmlFilesInTbloOnly) {
  test::writeFile("tblo/a.xml", "a");
  test::writeFile("tblo/B.XML", "b");
  test::writeFile("tblo/e.XmL", "e");
  test::writeFile("tblo/c.txt", "c");
  test::writeFile("tblo/f.xml.bak", "f");
  test::writeFile("tblo/xml", "g");
  test::writeFile("tblo/d.xml/inner.xml", "inner");
  test::writeFile("other/h.xml", "h");
  gf_removeXMLFilesFromDirectory();
  EXPECT_EQ(entries("tblo"), (std::set<std::string>{"c.txt", "d.xml", "f.xml.bak", "xml"}));
  EXPECT_TRUE(fs::exists("tblo/d.xml/inner.xml"));
  EXPECT_TRUE(fs::exists("other/h.xml"));
  EXPECT_THAT(test::logText(), Not(HasSubstr("==>")));
}

// The missing folder must not be created as a side effect.
TEST_F(DirectoryHelpers, RemoveXmlFilesWithoutTbloDoesNothing) {
  EXPECT_NO_THROW(gf_removeXMLFilesFromDirectory());
  EXPECT_FALSE(fs::exists("tblo"));
  EXPECT_THAT(test::logText(), Not(HasSubstr("==>")));
}

// A missing folder counts as 0, the same as an empty one, so the result cannot tell the two apart.
// Sub-folders count as one entry each: one.txt, two.xml and sub make 3, and the file inside sub is
// left out.
TEST_F(DirectoryHelpers, CountEntries) {
  EXPECT_EQ(gf_countDirectoryEntries("missing"), 0);
  fs::create_directory("empty");
  EXPECT_EQ(gf_countDirectoryEntries("empty"), 0);
  test::writeFile("three/one.txt", "1");
  test::writeFile("three/two.xml", "2");
  test::writeFile("three/sub/deeper.txt", "not counted");
  EXPECT_EQ(gf_countDirectoryEntries("three"), 3);
}

// Just the missing folder is turned into 0. Other errors reach the caller as exceptions, unlike in
// gf_removeFilesFromDirectory(), which ignores a plain file and logs an unreadable folder.
TEST_F(DirectoryHelpers, CountPassesOtherErrors) {
  if (test::onWindows()) GTEST_SKIP() << "a name too long for a folder reads as a missing one on Windows";
  test::writeFile("plain.txt", "x");
  EXPECT_THROW(gf_countDirectoryEntries("plain.txt"), fs::filesystem_error);
  EXPECT_THROW(gf_countDirectoryEntries(unreadablePath()), fs::filesystem_error);
}

}  // namespace
}  // namespace qor
