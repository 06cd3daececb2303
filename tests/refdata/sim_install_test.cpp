// Simulator installation: Steam and UserCfg.opt places for both generations over fake folder trees.
#include "refdata/sim_install.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/params.h"
#include "foundation/textfile.h"
#include "platform/folder_entries.h"
#include "shell/run_state.h"
#include "support/env_guard.h"
#include "support/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

class SimInstall : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    // A skip in SetUp leaves out the test body, but TearDown still runs, so TearDown must not rely
    // on what is set up below this line.
    if (test::onWindows()) GTEST_SKIP() << "Windows takes the roaming and local folders from the shell, not APPDATA";
    gf_openLog();
    roaming_ = dir() / "roaming";
    local_ = dir() / "local";
    fs::create_directories(roaming_);
    fs::create_directories(local_);
    // Detection looks for its places below these two variables, so pointing them at empty folders
    // hides a simulator that is really installed on the machine.
    env_.set("APPDATA", roaming_.string().c_str());
    env_.set("LOCALAPPDATA", local_.string().c_str());
    // Saved settings go into the test folder. The tests also use this file to tell whether a
    // result was saved: it holds the path after a find and does not exist when nothing was found.
    gf_setStorePath(dir() / "parameters.xml");
    // The settings are globals that outlive a test. A path left in one of them would look like a
    // find in the tests that expect an empty value.
    MSFS_INSTALL_PATH.setValue("");
    MSFS_2024_INSTALL_PATH.setValue("");
    ALL_INSTALL_PATH.setValue("");
  }
  void TearDown() override {
    MSFS_INSTALL_PATH.setValue("");
    MSFS_2024_INSTALL_PATH.setValue("");
    ALL_INSTALL_PATH.setValue("");
    g_isMsfs2020 = true;
    test::TempDirTest::TearDown();
  }
  // A packages folder with Community and the given official folders.
  static fs::path makePackages(const fs::path& folder, std::initializer_list<const char*> officials) {
    fs::create_directories(folder / "Community");
    for (const char* official : officials) fs::create_directories(folder / official);
    return folder;
  }
  void writeUserCfg(const fs::path& place, const std::string& text) { test::writeFile(place, text); }
  // The place where an edition from the Store keeps its UserCfg.opt. The package name tells the
  // generations apart.
  fs::path storeUserCfg(std::string_view package) const {
    return local_ / "Packages" / package / "LocalCache" / "UserCfg.opt";
  }
  // Builds the line as the simulator writes it, with the folder between double quotes. Detection
  // takes only the quoted part, see UserCfgLines.
  static std::string packagesLine(const fs::path& folder) {
    return "InstalledPackagesPath \"" + folder.string() + "\"\n";
  }

  fs::path roaming_;
  fs::path local_;
  test::EnvGuard env_;
};

TEST_F(SimInstall, SteamFolderOfThe2020Generation) {
  g_isMsfs2020 = true;
  const fs::path steam = makePackages(roaming_ / "Microsoft Flight Simulator" / "Packages", {"Official"});
  // The other generation is installed as well, so the test shows that g_isMsfs2020 selects the
  // folder and that the 2024 setting stays empty.
  makePackages(roaming_ / "Microsoft Flight Simulator 2024" / "Packages", {"Official2024"});
  ASSERT_TRUE(gf_detectSimInstallation());
  EXPECT_EQ(MSFS_INSTALL_PATH.value(), steam.string());
  EXPECT_EQ(MSFS_2024_INSTALL_PATH.value(), "");
  EXPECT_EQ(ALL_INSTALL_PATH.value(), steam.string());
  EXPECT_NE(test::readFile(dir() / "parameters.xml").find(steam.string()), std::string::npos) << "saved at once";
  EXPECT_NE(test::logText().find("Steam packages: " + steam.string()), std::string::npos);
  EXPECT_EQ(gf_simInstallPath("Community"), steam / "Community");
}

// No path the simulator meant: nothing is found, and the start-up asks the user for the path (error 150).
TEST_F(SimInstall, UserCfgValueThatIsNotUtf8IsLoggedByNameAndCountsAsNothingFound) {
  g_isMsfs2020 = false;
  // Written in Windows-1252 by hand: "Jürgen" as one byte per letter.
  const fs::path userCfg = storeUserCfg("Microsoft.Limitless_8wekyb3d8bbwe");
  // \xFC is the single byte for the letter ü in Windows-1252 and cannot stand alone in UTF-8. The
  // escape ends before "rgen" because r is no hexadecimal digit.
  writeUserCfg(userCfg, "Version 1\nInstalledPackagesPath \"C:\\Users\\J\xFCrgen\\Packages\"\n");
  EXPECT_FALSE(gf_detectSimInstallation());
  EXPECT_EQ(MSFS_2024_INSTALL_PATH.value(), "");
  EXPECT_EQ(ALL_INSTALL_PATH.value(), "");
  const std::string log = test::logText();
  // The log shows the bad byte as the four characters \xFC and doubles each backslash of the path.
  // That way the log itself stays valid UTF-8, which the last check confirms.
  EXPECT_NE(log.find("==> InstalledPackagesPath in " + userCfg.string() +
                     " is not UTF-8 text: 'C:\\\\Users\\\\J\\xFCrgen\\\\Packages'"),
            std::string::npos)
      << log;
  EXPECT_TRUE(gf_isUtf8(log));
}

TEST_F(SimInstall, SteamWithoutTheGenerationsOfficialFolderLeavesItToUserCfg) {
  g_isMsfs2020 = false;
  // The Steam folder exists but holds "Official" instead of "Official2024", so it does not count
  // for this generation and the search goes on to UserCfg.opt.
  makePackages(roaming_ / "Microsoft Flight Simulator 2024" / "Packages", {"Official"});
  const fs::path packages = makePackages(dir() / "D" / "MSFS2024", {"Official2024"});
  writeUserCfg(storeUserCfg("Microsoft.Limitless_8wekyb3d8bbwe"), "Version 1\n" + packagesLine(packages));
  ASSERT_TRUE(gf_detectSimInstallation());
  EXPECT_EQ(MSFS_2024_INSTALL_PATH.value(), packages.string());
  EXPECT_EQ(MSFS_INSTALL_PATH.value(), "");
  EXPECT_EQ(gf_simInstallPath("Community"), packages / "Community");
  EXPECT_NE(test::logText().find("UserCfg.opt: InstalledPackagesPath=" + packages.string()), std::string::npos);
}

TEST_F(SimInstall, TheFirstExistingPlaceWins) {
  struct Row {
    const char* name;
    bool msfs2020;
    fs::path winner;  // relative to the test folder; the other places point elsewhere
  };
  const Row rows[] = {
      {"Store 2020", true, "local/Packages/Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalCache/UserCfg.opt"},
      {"Steam 2024", false, "roaming/Microsoft Flight Simulator 2024/UserCfg.opt"},
      {"FlightDashboard, both generations", true,
       "local/Packages/Microsoft.FlightDashboard_8wekyb3d8bbwe/LocalCache/UserCfg.opt"},
      {"MSFSPackages, both generations", false, "local/MSFSPackages/UserCfg.opt"},
  };
  // It has the official folders of both generations, so only the order of the places decides a
  // row, not the generation's folder check.
  const fs::path good = makePackages(dir() / "good", {"Official", "Official2024"});
  // This folder is not created. If detection took a place other than the winner, it would read
  // this path and find no packages folder.
  const fs::path bad = dir() / "missing";
  // The order of the search: the Store and Steam places of 2020, those of 2024, then the two that
  // both generations share. The rows depend on it, since a row creates its winner and what
  // follows: for "Steam 2024" that is entries four to six.
  const std::vector<fs::path> order = {
      "local/Packages/Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalCache/UserCfg.opt",
      "roaming/Microsoft Flight Simulator/UserCfg.opt",
      "local/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache/UserCfg.opt",
      "roaming/Microsoft Flight Simulator 2024/UserCfg.opt",
      "local/Packages/Microsoft.FlightDashboard_8wekyb3d8bbwe/LocalCache/UserCfg.opt",
      "local/MSFSPackages/UserCfg.opt",
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Files of the row before must go, because they may lie earlier in the order than this row's
    // winner and would be found first.
    fs::remove_all(roaming_);
    fs::remove_all(local_);
    g_isMsfs2020 = row.msfs2020;
    // The winner and every place after it exist; only the winner points at a packages folder.
    bool reached = false;
    for (const auto& place : order) {
      if (place == row.winner) reached = true;
      if (reached) writeUserCfg(dir() / place, packagesLine(place == row.winner ? good : bad));
    }
    ASSERT_TRUE(gf_detectSimInstallation());
    EXPECT_EQ((row.msfs2020 ? MSFS_INSTALL_PATH : MSFS_2024_INSTALL_PATH).value(), good.string());
  }
}

TEST_F(SimInstall, AFolderNamedUserCfgIsNoUserCfg) {
  g_isMsfs2020 = true;
  const fs::path packages = makePackages(dir() / "pk", {"Official"});
  // Creates a folder where the file is expected. A mere test for existence would stop here, but
  // the search must log it and go on to MSFSPackages.
  fs::create_directories(storeUserCfg("Microsoft.FlightSimulator_8wekyb3d8bbwe"));
  writeUserCfg(local_ / "MSFSPackages" / "UserCfg.opt", packagesLine(packages));
  ASSERT_TRUE(gf_detectSimInstallation());
  EXPECT_EQ(MSFS_INSTALL_PATH.value(), packages.string());
  EXPECT_NE(test::logText().find("MSFS detection, not a file: "), std::string::npos);
}

TEST_F(SimInstall, UserCfgLines) {
  struct Row {
    const char* name;
    std::string text;  // "@" stands for the packages folder
    bool found;
  };
  // The folder is the text between the two quotes after the key. The key may stand anywhere in the
  // line, and once a line qualifies no later one is tried, so "/nowhere" in the first line hides
  // the good folder in the second.
  const Row rows[] = {
      {"key, blank, quoted folder", "InstalledPackagesPath \"@\"", true},
      {"after other lines, CRLF", "Graphics 1\r\nInstalledPackagesPath \"@\"\r\n", true},
      {"key anywhere in the line", "  # InstalledPackagesPath \"@\" # end", true},
      {"unquoted line: the whole line is no folder", "InstalledPackagesPath @", false},
      {"no second quote", "InstalledPackagesPath \"@", false},
      {"adjacent quotes", "InstalledPackagesPath \"\"@", false},
      {"quote as last character", "InstalledPackagesPath @\"", false},
      {"wrong case of the key", "installedpackagespath \"@\"", false},
      {"only the first qualifying line counts", "InstalledPackagesPath \"/nowhere\"\nInstalledPackagesPath \"@\"", false},
      {"no key", "\"@\"", false},
  };
  const fs::path packages = makePackages(dir() / "pk", {"Official"});
  g_isMsfs2020 = true;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A row that finds the folder leaves it in the setting, while a row that finds nothing expects
    // an empty value.
    MSFS_INSTALL_PATH.setValue("");
    std::string text = row.text;
    // The search starts from the front after each replacement, so the packages path must not
    // contain an "@" itself or the loop would not end.
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@')) text.replace(at, 1, packages.string());
    writeUserCfg(local_ / "MSFSPackages" / "UserCfg.opt", text);
    EXPECT_EQ(gf_detectSimInstallation(), row.found);
    EXPECT_EQ(MSFS_INSTALL_PATH.value(), row.found ? packages.string() : "");
  }
}

TEST_F(SimInstall, NothingFoundIsLoggedStepByStep) {
  g_isMsfs2020 = false;
  EXPECT_FALSE(gf_detectSimInstallation());
  EXPECT_EQ(MSFS_2024_INSTALL_PATH.value(), "");
  // Without a find nothing is saved, so the settings file is not even created.
  EXPECT_FALSE(fs::exists(dir() / "parameters.xml"));
  const std::string log = test::logText();
  EXPECT_NE(log.find("MSFS detection, not found: " + storeUserCfg("Microsoft.Limitless_8wekyb3d8bbwe").string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("MSFS detection, not found: " + (local_ / "MSFSPackages" / "UserCfg.opt").string()),
            std::string::npos);
  EXPECT_NE(log.find("No UserCfg.opt found?"), std::string::npos);
  EXPECT_EQ(gf_simInstallPath("Community"), fs::path("Community")) << "an empty setting gives the relative path";
}

// The setting holds UTF-8, whatever code page the system reads narrow text in.
class SimInstallSetting : public test::TempDirTest {
 protected:
  void TearDown() override {
    MSFS_INSTALL_PATH.setValue("");
    test::TempDirTest::TearDown();
  }
};

TEST_F(SimInstallSetting, NamesAFolderInAnyScript) {
  // Latin, Chinese and a symbol in one name: no single-byte code page holds them all, so a
  // conversion through narrow system text would damage the path.
  const std::string user = "J\u00fcrgen \u738b\u4f1f \u2708\ufe0f";
  const fs::path packages = dir() / gf_utf8ToPath(user) / "MSFS";
  const fs::path livery = packages / "Community" / gf_utf8ToPath("livery-\u00e9\u738b");
  fs::create_directories(livery);
  g_isMsfs2020 = true;
  MSFS_INSTALL_PATH.setValue(gf_pathToUtf8(packages));

  const fs::path community = gf_simInstallPath("Community");
  EXPECT_EQ(community, packages / "Community");
  std::error_code ec;
  // Listing the folder shows that the path really opens on disk. Comparing path texts alone would
  // not prove that.
  const std::vector<platform::FolderEntry> entries = platform::listFolder(community, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, livery);
  EXPECT_TRUE(entries[0].isFolder());
}

}  // namespace
}  // namespace qor
