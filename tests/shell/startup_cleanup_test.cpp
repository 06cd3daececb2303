// The start-up worker's clearing of the temporaries that saves killed before their rename left behind.
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/param_store.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "platform/file_replace.h"
#include "shell/lifecycle.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

class StartUpCleanUpTest : public SettingsTest {};

// A save killed before its rename leaves "<file>.tmp"; the next start clears it for the files only the worker writes.
TEST_F(StartUpCleanUpTest, TemporariesOfKilledSavesGoAtStart) {
  const fs::path files[] = {g_pathLiveriesScanned.path(), g_pathMyParkAirports.path(), g_pathObjectIdList.path(),
                            g_pathAirports / "scan_made.txt"};
  for (const fs::path& file : files) {
    writeFile(dir() / file, "whole");
    writeFile(fs::path(dir() / file) += ".tmp", "cut sh");
  }
  writeFile(dir() / g_pathAirports / "keep.txt.tmp", "not written by a save");
  lf_createOutputFolders();
  for (const fs::path& file : files) EXPECT_FALSE(fs::exists(fs::path(dir() / file) += ".tmp")) << file;
  EXPECT_EQ(readFile(dir() / g_pathLiveriesScanned), "whole");
  EXPECT_EQ(readFile(dir() / g_pathAirports / "keep.txt.tmp"), "not written by a save");
}

// The settings and the learned stand files of every airport are saved the same way, at any depth of the learned
// folder; only a regular file at a saved file's temporary name goes, and the walk follows no link, a folder link
// out of the program's folder least of all.
TEST_F(StartUpCleanUpTest, TemporariesOfKilledSettingsAndLearnedSavesGoAtStart) {
  const fs::path learned = dir() / g_pathAirportsLearned;
  const fs::path gone[] = {fs::path(gf_storePath()) += ".tmp", learned / "stock" / "EDDF.xml.tmp",
                           learned / "thirdparty" / "Some Publisher" / "LOWW.xml.tmp",
                           learned / "my" / "own" / "KJFK.XML.tmp"};
  for (const fs::path& file : gone) writeFile(file, "cut sh");
  writeFile(learned / "stock" / "EDDF.xml", "whole");
  const fs::path kept[] = {learned / "stock" / "EDDF.xml", learned / "stock" / "EDDF.txt.tmp",
                           learned / "stock" / "EDDF.tmp", learned / "stock" / "EDDF.xml.tmp.xml"};
  for (const fs::path& file : kept) writeFile(file, "whole");
  fs::create_directories(learned / "simaddon" / "EDDM.xml.tmp" / "inside");
  writeFile(dir() / "elsewhere" / "EDDK.xml", "not the program's");
  const fs::path link = learned / "stock" / "EDDK.xml.tmp";
  std::string why;
  const bool linked = makeFileLink(link, dir() / "elsewhere" / "EDDK.xml", why);
  if (!linked) {
    ASSERT_TRUE(onWindows()) << why;
  }
  const fs::path outside = dir() / "outside";
  writeFile(outside / "LOWW.xml", "whole");
  writeFile(outside / "LOWW.xml.tmp", "not the program's");
  const bool folderLinked = makeFolderLink(learned / "thirdparty" / "Linked Publisher", outside, why);
  if (!folderLinked) {
    ASSERT_TRUE(onWindows()) << why;
  }

  lf_createOutputFolders();
  for (const fs::path& file : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
  for (const fs::path& file : kept) EXPECT_EQ(readFile(file), "whole") << file;
  EXPECT_TRUE(fs::is_directory(learned / "simaddon" / "EDDM.xml.tmp" / "inside"));
  if (linked) {
    std::error_code ec;
    EXPECT_TRUE(platform::isLink(link, ec)) << ec.message();
  }
  EXPECT_EQ(readFile(dir() / "elsewhere" / "EDDK.xml"), "not the program's");
  EXPECT_EQ(readFile(outside / "LOWW.xml.tmp"), "not the program's");
}

// The window's thread may save the settings while the worker clears their leftover temporary: the save lands,
// never removed by the clearing as a leftover.
TEST_F(StartUpCleanUpTest, ASettingsSaveFromAnotherThreadDuringTheClearingLands) {
  // A save that the clearing does not hold off reaches its temporary well within this.
  constexpr auto kSaveReachesItsTemporary = std::chrono::milliseconds(500);
  constexpr auto kClearingEnds = std::chrono::seconds(10);
  writeParams({{"DESTINATION", "EDDF"}});
  const fs::path leftover = fs::path(gf_storePath()) += ".tmp";
  writeFile(leftover, "cut sh");

  std::promise<void> saveAtTemporary;
  std::promise<void> clearingOver;
  const std::shared_future<void> clearingOverSeen = clearingOver.get_future().share();
  std::future<void> saveAtTemporarySeen = saveAtTemporary.get_future();
  bool saveWaitedOut = false;  // on the window's thread
  std::thread window;
  {
    // Between finding the leftover and removing it, the clearing lets the window's thread save; a save that
    // reaches its temporary meanwhile waits there until the clearing is over.
    const SaveWatch watch([&](SaveMoment moment, const fs::path& temporary) {
      if (temporary != leftover) return;
      if (moment == SaveMoment::LeftoverFound && !window.joinable()) {
        window = std::thread([] { DESTINATION.setAndSave("EHAM"); });
        saveAtTemporarySeen.wait_for(kSaveReachesItsTemporary);
      } else if (moment == SaveMoment::TemporaryClosed) {
        saveAtTemporary.set_value();
        saveWaitedOut = clearingOverSeen.wait_for(kClearingEnds) != std::future_status::ready;
      }
    });
    EXPECT_NO_THROW(lf_createOutputFolders());
    clearingOver.set_value();
    ASSERT_TRUE(window.joinable()) << "the clearing never found the leftover";
    window.join();
  }
  EXPECT_FALSE(saveWaitedOut) << "the clearing did not end within " << kClearingEnds.count() << " s";
  EXPECT_EQ(fileValue("DESTINATION"), "EHAM");
  EXPECT_FALSE(fs::exists(leftover));
}

}  // namespace
}  // namespace qor::test
