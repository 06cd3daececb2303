// The tblo folder and zip: which generated files are collected, the zip read back, the log, the button,
// the repaint, a zip that cannot be written, and the sample folder's scan.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "apf/airport_scan.h"
#include "apf/apf_writer.h"
#include "apf/tblo.h"
#include "bgl_fixture.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "platform/test_driver.h"
#include "refdata/airports_list.h"
#include "refdata/dbase.h"
#include "refdata/zip.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "support/env_guard.h"
#include "support/window_rects.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Paint rectangles of the test window, recorded by a subclass of its procedure.
std::mutex g_paintMutex;
// Guarded by g_paintMutex, in client coordinates. SetUp empties it once the first paints are
// through, so what a test finds here was painted during the test.
std::vector<RECT> g_paints;
// The procedure that lf_recordPaints replaced; messages other than WM_PAINT go on to it.
WNDPROC g_previousProc = nullptr;

LRESULT CALLBACK lf_recordPaints(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Not passed on: BeginPaint empties the update region, so the previous procedure would find
  // nothing left to paint. Without the BeginPaint and EndPaint pair Windows would keep sending
  // WM_PAINT, as the region would stay dirty.
  if (message == WM_PAINT) {
    PAINTSTRUCT paint{};
    BeginPaint(window, &paint);
    {
      std::lock_guard lock(g_paintMutex);
      g_paints.push_back(paint.rcPaint);
    }
    EndPaint(window, &paint);
    return 0;
  }
  // The value that SetWindowLongPtrW returns may be a handle and not a plain address, so it has to
  // be called through CallWindowProcW.
  return CallWindowProcW(g_previousProc, window, message, wParam, lParam);
}

// A generated file in my_thirdparty with the given origin texts.
void lf_generated(const std::string& icao, const std::string& publisher, const std::string& manufacturer = "",
                  const std::string& creator = "") {
  // The origin texts left out stay empty, so that a row of the table can test one of them alone.
  ApfInfo info;
  info.icao = IcaoCode(icao);
  info.publisher = publisher;
  info.manufacturer = manufacturer;
  info.creator = creator;
  info.BGLpath = "Community/pkg/scenery/" + icao + ".bgl";
  info.stands.emplace_back("g1", std::vector<StandOption>{}, 50.0, 8.5, 1.0, 20.0, 0, 0, 0);
  // ASSERT_TRUE leaves only this helper. A failed write marks the test as failed, but the calling
  // test still runs on.
  ASSERT_TRUE(gf_writeApf(info, g_pathMyThirdparty.path() / (icao + ".xml"), ApfWriteMode::Generated, 1));
}

// A zip that is missing or cannot be opened gives an empty list, just like an archive without
// entries. Tests that must tell these apart also look at the folder.
std::vector<std::string> lf_zipNames(const fs::path& zip) {
  std::vector<std::string> names;
  std::string error;
  if (auto archive = ZipArchive::openForReading(zip, error))
    for (const ZipEntry& entry : archive->entries()) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

// A missing folder counts as empty. The order of directory_iterator is unspecified, hence the
// sort. Subfolders are listed by name too, but not entered.
std::vector<std::string> lf_folderNames(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs each test with a visible window whose repaints are recorded, with the tblo folder in place
// and the ready count at zero.
class TbloTest : public test::BglTest {
 protected:
  void SetUp() override {
    test::BglTest::SetUp();
    test::openScanWindow(window_);
    // Needs the window of the line before. From here on paints are recorded and no longer drawn by
    // the window's own procedure.
    g_previousProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window_.hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&lf_recordPaints)));
    ShowWindow(window_.hwnd(), SW_SHOW);  // hidden windows are not painted
    // The paints caused by showing the window must be handled before the list is cleared, or they
    // would pass for a repaint by the code under test.
    ASSERT_TRUE(platform::pumpUntilIdle());
    {
      std::lock_guard lock(g_paintMutex);
      g_paints.clear();
    }
    fs::create_directories(g_pathTblo.path());
    // The count is global and outlives a test, so it is reset here and again in TearDown.
    g_tbloReady.store(0);
  }

  void TearDown() override {
    // Cleared before the window closes, so that the global handle does not name a window that is
    // gone.
    g_mainWindow.hWnd.store(nullptr);
    window_.close();
    g_tbloReady.store(0);
    test::BglTest::TearDown();
  }

  static fs::path zipPath() { return g_pathTblo.path() / g_pathTbloZip; }
  static bool buttonEnabled() { return platform::controlState(g_tbloZipButton.controlId()).enabled; }
  // Windows clips a repaint to the client area, which can be narrower than the band.
  bool controlsRepainted() {
    // Delivers the WM_PAINT messages still waiting, which is what fills g_paints.
    platform::pumpUntilIdle();
    const RECT band = test::inClient(window_.hwnd(), g_controlsBandRect);
    std::lock_guard lock(g_paintMutex);
    // A single paint has to cover the whole band; two that cover it only together do not count.
    return std::any_of(g_paints.begin(), g_paints.end(), [&band](const RECT& r) {
      return r.left <= band.left && r.top <= band.top && r.right >= band.right && r.bottom >= band.bottom;
    });
  }

  // Runs the collection and returns just the lines it logged: the number of lines before the call
  // is the offset at which the copy starts.
  std::vector<std::string> collect(const std::vector<std::string>& codes) {
    std::vector<IcaoCode> list;
    for (const std::string& code : codes) list.emplace_back(code);
    const std::size_t before = logLines().size();
    lf_copyToTblo(list);
    const auto log = logLines();
    return {log.begin() + static_cast<std::ptrdiff_t>(before), log.end()};
  }

  test::SettingsWindow window_;
};

TEST_F(TbloTest, OnlyFilesThatNameAnOriginAreCollected) {
  // The files are made by a function and not up front, because the folders are emptied before each
  // row.
  struct Row {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> zipped;
    std::vector<std::string> leftInThirdparty;
  };
  const std::string placeholder(gf_placeholderCreator());
  // A publisher is enough by itself, while a manufacturer or creator needs four characters: "ABC"
  // is left out, "ABCD" is collected. The KMCI rows show that code and publisher decide together:
  // only the TropicalSim file is deleted without being zipped.
  const std::vector<Row> rows = {
      {"publisher", [] { lf_generated("EDDF", "Some Publisher"); }, {"EDDF.xml"}, {"EDDF.xml"}},
      {"three-character manufacturer", [] { lf_generated("EDDF", "", "ABC"); }, {}, {"EDDF.xml"}},
      {"four-character manufacturer", [] { lf_generated("EDDF", "", "ABCD"); }, {"EDDF.xml"}, {"EDDF.xml"}},
      {"four-character creator", [] { lf_generated("EDDF", "", "", "WXYZ"); }, {"EDDF.xml"}, {"EDDF.xml"}},
      {"placeholder as manufacturer and creator", [&] { lf_generated("EDDF", "", placeholder, placeholder); }, {}, {"EDDF.xml"}},
      {"redirected airport: collected, then removed",
       [] {
         // The file with its redirect beside it still reaches the zip. Afterwards the .xml is gone
         // from my_thirdparty and the .txt stays.
         lf_generated("EDDF", "Some Publisher");
         test::writeFile(thirdparty("EDDF.txt"), "archive/thirdparty/Some%20Publisher/EDDF.xml\n");
       },
       {"EDDF.xml"},
       {"EDDF.txt"}},
      {"KMCI of TropicalSim: deleted", [] { lf_generated("KMCI", "TropicalSim"); }, {}, {}},
      {"KMCI of another publisher", [] { lf_generated("KMCI", "Some Publisher"); }, {"KMCI.xml"}, {"KMCI.xml"}},
      {"unsupported airport", [] { lf_generated("EDXX", "Some Publisher"); }, {}, {"EDXX.xml"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one temporary folder, so files of the row before would otherwise be collected
    // again.
    gf_removeFilesFromDirectory(g_pathMyThirdparty.path());
    gf_removeFilesFromDirectory(g_pathTblo.path());
    row.make();
    std::vector<std::string> codes;
    // The codes come from the file names, "EDDF.xml" giving "EDDF". The redirect's .txt is
    // skipped, so its airport is passed once.
    for (const std::string& name : lf_folderNames(g_pathMyThirdparty.path()))
      if (name.ends_with(".xml")) codes.push_back(name.substr(0, 4));
    const auto log = collect(codes);
    EXPECT_EQ(lf_zipNames(zipPath()), row.zipped);
    EXPECT_EQ(lf_folderNames(g_pathMyThirdparty.path()), row.leftInThirdparty);
    // The count is not reset between rows, so a row without a zip that follows one with a zip also
    // shows that it goes back to 0.
    EXPECT_EQ(g_tbloReady.load(), row.zipped.size());
    // The copies are removed after zipping, which leaves the zip alone; with nothing collected
    // there is no zip at all.
    EXPECT_EQ(lf_folderNames(g_pathTblo.path()), row.zipped.empty() ? std::vector<std::string>{}
                                                                    : std::vector<std::string>{"tblo.zip"});
    if (row.zipped.empty()) {
      EXPECT_THAT(log, Contains("All your third party airports are recognised, no off line learning needed."));
    }
  }
}

TEST_F(TbloTest, TheZipHoldsTheCopiesAndTheLogAsksForTheMail) {
  lf_generated("EDDF", "Some Publisher");
  // Read before the collection, to compare it with the zip entry byte for byte.
  const std::string original = test::readFile(thirdparty("EDDF.xml"));
  const auto log = collect({"EDDF"});
  const std::string zip = gf_pathToUtf8(fs::absolute(zipPath()));
  const std::string tblo = gf_pathToUtf8(fs::absolute(g_pathTblo.path()));
  // The whole log in its order, with the empty lines around the mail request. The size of the zip
  // is read from the finished file, as it is not known beforehand.
  const std::vector<std::string> expected = {
      "EDDF copied to " + gf_pathToUtf8(fs::path("tblo") / "EDDF.xml"),
      "[zip] Target file: " + zip,
      "[zip] Source dir : " + tblo,
      "[zip] Adding (data) " + gf_pathToUtf8(fs::absolute(g_pathTblo.path()) / "EDDF.xml") + " -> EDDF.xml (" + std::to_string(original.size()) + " bytes)",
      "[zip] Added 1 files, ok_close=true, exists=true, size=" + std::to_string(fs::file_size(zipPath())) + " bytes",
      "",
      "Please mail " + zip + " to airports@tarvelon.example, so that these airports can join the download archive.",
      "",
  };
  EXPECT_EQ(log, expected);
  std::string error;
  auto archive = ZipArchive::openForReading(zipPath(), error);
  ASSERT_TRUE(archive.has_value()) << error;
  const auto entries = archive->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(archive->entryText(entries[0], 1 << 20), original);
  EXPECT_EQ(g_tbloReady.load(), 1u);
  EXPECT_TRUE(buttonEnabled());
  EXPECT_TRUE(controlsRepainted());
}

TEST_F(TbloTest, AZipThatCannotBeWrittenStillEndsWithTheMailRequest) {
  lf_generated("EDDF", "Some Publisher");
  // The file inside keeps the folder from being empty, so a plain remove cannot clear the way for
  // the zip.
  test::writeFile(zipPath() / "keep", "x");  // a folder where the zip belongs
  const auto log = collect({"EDDF"});
  EXPECT_THAT(log, Contains("==> Zippen TBLO folder failed"));
  EXPECT_THAT(log, Contains(::testing::StartsWith("Please mail ")));
  EXPECT_EQ(lf_folderNames(g_pathTblo.path()), std::vector<std::string>{"tblo.zip"}) << "the copies are gone";
  // The two entries are the copy EDDF.xml and the folder tblo.zip.
  EXPECT_EQ(g_tbloReady.load(), 2u) << "counted from the folder's entries after the copies";
  EXPECT_TRUE(buttonEnabled());
}

TEST_F(TbloTest, AnOldZipIsReplaced) {
  lf_generated("EDDF", "Some Publisher");
  lf_generated("EDDM", "Some Publisher");
  collect({"EDDF"});
  // EDDF.xml is still in my_thirdparty, but only EDDM is passed. EDDF in the zip would mean that
  // the old archive was added to or that the list was ignored.
  const auto log = collect({"EDDM"});
  EXPECT_THAT(log, Contains("[zip] Removing old zip " + gf_pathToUtf8(fs::absolute(zipPath()))));
  EXPECT_EQ(lf_zipNames(zipPath()), std::vector<std::string>{"EDDM.xml"});
}

// ---- the sample folder ----

class SampleScanTest : public TbloTest {
 protected:
  void SetUp() override {
    TbloTest::SetUp();
    test::readSampleReference();
    MSFS_INSTALL_PATH.setValue(gf_pathToUtf8(test::repoRoot() / "data" / "sample"));
    writeParams({});
  }
  // A member, so it is constructed before SetUp reads the sample reference and destroyed after
  // TearDown.
  test::EnvGuard key_{"TARVELON_DATA_KEY", test::sampleKey()};
};

TEST_F(SampleScanTest, TheSampleCommunityGivesEdfhAndAMunichRedirect) {
  gf_scanAirports();
  // EDDM.xml was generated and zipped, then removed in favour of its redirect, as in the
  // redirected row of the table above. EDFH has no redirect and keeps its .xml.
  EXPECT_EQ(lf_folderNames(g_pathMyThirdparty.path()), (std::vector<std::string>{"EDDM.txt", "EDFH.xml"}));
  EXPECT_EQ(test::readFile(thirdparty("EDDM.txt")), "archive/thirdparty/Aerosoft/EDDM.xml\n");
  EXPECT_EQ(lf_zipNames(zipPath()), (std::vector<std::string>{"EDDM.xml", "EDFH.xml"}));
  const test::ApfFile edfh = test::readApfFile(thirdparty("EDFH.xml"));
  EXPECT_EQ(edfh.params.at("manufacturer"), "Sample Scenery Works");
  // make_preferred turns the slashes into backslashes on Windows, the form the written path has.
  EXPECT_EQ(edfh.params.at("BGLpath"), gf_pathToUtf8(fs::path("Community/sample-scenery-airport-edfh/scenery/EDFH.bgl").make_preferred()));
  const std::vector<std::string> scanLog = [] {
    std::vector<std::string> lines;
    gf_splitLines(test::readFile(g_pathAirportsScanLog), lines);
    return lines;
  }();
  EXPECT_THAT(scanLog, Contains("===> EDDM has 30 parkpos while archived one has 12"));
  EXPECT_THAT(scanLog, Contains("Generated EDDM.xml: 30 positions"));
  EXPECT_THAT(scanLog, Contains("Generated EDFH.xml: 23 positions, of which 2 helipads"));
  EXPECT_EQ(g_tbloReady.load(), 2u);
}

}  // namespace
}  // namespace qor
