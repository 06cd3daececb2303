// The add-on airport scan: roots, the walk and its filters, links, task slots and waits, stops, the scan
// switch, user files in the scan folders, and a generated simulator tree against its expected outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <regex>
#include <set>
#include <thread>

#include "apf/airport_scan.h"
#include "apf/bgl_reader.h"
#include "apf/scan_made.h"
#include "apf/tblo.h"
#include "bgl_fixture.h"
#include "foundation/param_store.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/timeutil.h"
#include "livery/folder_listing.h"
#include "livery/livery_scan.h"
#include "platform/folder_entries.h"
#include "platform/test_driver.h"
#include "refdata/airports_list.h"
#include "refdata/dbase.h"
#include "refdata/zip.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "support/env_guard.h"
#include "support/file_size_limit.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// What the task hook saw, and what it should do.
struct TaskRecorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<fs::path> started;
  int running = 0;
  int most = 0;
  int released = 0;  // tasks allowed past the hook; -1 = all
  std::function<void(const fs::path&)> action;
};
TaskRecorder* g_recorder = nullptr;

void lf_hook(const fs::path& bgl) {
  TaskRecorder& r = *g_recorder;
  std::function<void(const fs::path&)> action;
  {
    std::unique_lock lock(r.mutex);
    r.started.push_back(bgl);
    r.most = std::max(r.most, ++r.running);
    r.changed.notify_all();
    const std::size_t mine = r.started.size();
    r.changed.wait_for(lock, 10s, [&] { return r.released < 0 || static_cast<std::size_t>(r.released) >= mine; });
    action = r.action;
  }
  if (action) action(bgl);
  std::lock_guard lock(r.mutex);
  --r.running;
  r.changed.notify_all();
}

// What the walk is told of folders' identities in place of the system, while set.
using IdentityFake = std::function<platform::FolderIdentity(const fs::path&, std::error_code&)>;
IdentityFake g_identityFake;

platform::FolderIdentity lf_fakeIdentity(const fs::path& folder, std::error_code& ec) {
  return g_identityFake(folder, ec);
}

// What the walk is told of folders' resolved paths in place of the system, while set.
using ResolvedPathFake = std::function<fs::path(const fs::path&, std::error_code&)>;
ResolvedPathFake g_resolvedPathFake;

fs::path lf_fakeResolvedPath(const fs::path& folder, std::error_code& ec) { return g_resolvedPathFake(folder, ec); }

// How many lines of the scan log hold every one of the words.
std::size_t lf_linesWith(const std::vector<std::string>& lines, const std::vector<std::string>& words) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&words](const std::string& line) {
    return std::all_of(words.begin(), words.end(), [&line](const std::string& w) { return line.find(w) != std::string::npos; });
  }));
}

json lf_oneAirport(const std::string& icao, int gates = 2) {
  return test::airportFile(json::array({test::airportRecord(icao, json::array({test::parkingList(test::gateEntries(gates))}))}));
}

std::vector<std::string> lf_fileLines(const fs::path& file) {
  std::vector<std::string> lines;
  gf_splitLines(test::readFile(file), lines);
  return lines;
}

class AirportScanTest : public test::BglTest {
 protected:
  void SetUp() override {
    test::BglTest::SetUp();
    test::openScanWindow(window_);
    writeParams({});
    SCAN_AIRPORTS.setValue(true);
    SCAN_AIRPORTS.showCheck();
    MSFS_INSTALL_PATH.setValue(gf_pathToUtf8(sim()));
    MSFS_2024_INSTALL_PATH.setValue(gf_pathToUtf8(sim()));
    fs::create_directories(sim() / "Community");
    g_scanTaskWait = 10s;
    g_recorder = &recorder_;
    g_airportTaskStartHook.store(&lf_hook);
    recorder_.released = -1;
  }

  void TearDown() override {
    {
      std::lock_guard lock(recorder_.mutex);
      recorder_.released = -1;
      recorder_.changed.notify_all();
    }
    if (scan_.joinable()) scan_.join();
    g_airportTaskStartHook.store(nullptr);
    g_folderIdentityHook.store(nullptr);
    g_resolvedPathHook.store(nullptr);
    g_resolvedPathFake = nullptr;
    g_identityFake = nullptr;
    g_recorder = nullptr;
    g_scanTaskWait = 10s;
    g_stopRequested.store(false);
    g_windowClosed.store(false);
    g_mainWindow.hWnd.store(nullptr);
    gf_setSystemClock(nullptr);
    window_.close();
    test::BglTest::TearDown();
  }

  fs::path sim() const { return dir() / "sim"; }
  fs::path simCommunity() const { return sim() / "Community"; }

  std::vector<fs::path> write(const std::vector<std::pair<fs::path, json>>& files) const {
    std::vector<std::pair<fs::path, json>> specs;
    std::vector<fs::path> paths;
    for (const auto& [path, layout] : files) {
      fs::path below = path;
      paths.push_back(path.is_absolute() ? path : simCommunity() / below.make_preferred());
      specs.emplace_back(paths.back(), layout);
    }
    test::writeBgls(specs);
    return paths;
  }

  std::set<std::string> tasked() {
    std::lock_guard lock(recorder_.mutex);
    std::set<std::string> out;
    for (const fs::path& file : recorder_.started) out.insert(file.lexically_relative(sim()).generic_string());
    return out;
  }

  // Waits (bounded) until the hook has seen n tasks.
  bool waitStarted(std::size_t n) {
    std::unique_lock lock(recorder_.mutex);
    return recorder_.changed.wait_for(lock, 10s, [&] { return recorder_.started.size() >= n; });
  }
  void release(int n) {
    std::lock_guard lock(recorder_.mutex);
    recorder_.released = n;
    recorder_.changed.notify_all();
  }

  // Makes each link to its folder (at, target); why none can be made here, empty when all were. Only Windows
  // may refuse.
  static std::string makeLinks(const std::vector<std::pair<fs::path, fs::path>>& links) {
    for (const auto& [at, target] : links) {
      std::string why;
      if (test::makeFolderLinkOrUnixSide(at, target, why)) continue;
      if (!test::onWindows()) ADD_FAILURE() << why;
      return "no folder link can be made here: " + why;
    }
    return {};
  }

  // An empty Community folder, and no task seen yet.
  void emptyCommunity() {
    std::error_code ec;
    platform::removeTree(simCommunity(), ec);
    fs::create_directories(simCommunity());
    std::lock_guard lock(recorder_.mutex);
    recorder_.started.clear();
  }

  static bool boxChecked() { return platform::controlState(SCAN_AIRPORTS.controlId()).checked; }
  static std::string scanLogText() { return test::readFile(g_pathAirportsScanLog); }

  TaskRecorder recorder_;
  std::thread scan_;
  test::SettingsWindow window_;
};

// ---- roots ----

TEST_F(AirportScanTest, RootsAreCheckedAndScannedInOrder) {
  const fs::path file = write({{"pkg/a.bgl", lf_oneAirport("EDDF")}}).front();
  struct Row {
    const char* name;
    bool msfs2020;
    std::function<void()> official;
    std::vector<std::string> logged;
  };
  const std::string official = gf_pathToUtf8(sim() / "Official");
  const std::vector<Row> rows = {
      {"2020, Official missing", true, [] {}, {"The scan will search 2 folders", official + " does not exist, skipped!"}},
      {"2020, Official is a file", true, [&] { test::writeFile(sim() / "Official", "x"); },
       {"The scan will search 2 folders", official + " is not a folder name, skipped!"}},
      {"2024, Community only", false, [&] { test::writeBgl(sim() / "Official" / "OneStore" / "p" / "b.bgl", lf_oneAirport("EDDM")); },
       {"The scan will search 1 folder"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(sim() / "Official");
    row.official();
    g_isMsfs2020.store(row.msfs2020);
    const std::size_t before = logLines().size();
    {
      std::lock_guard lock(recorder_.mutex);
      recorder_.started.clear();
    }
    gf_scanAirports();
    const auto log = logLines();
    const std::vector<std::string> added(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
    for (const std::string& line : row.logged) EXPECT_THAT(added, Contains(line));
    EXPECT_EQ(tasked(), std::set<std::string>{"Community/pkg/a.bgl"});
    EXPECT_THAT(lf_fileLines(g_pathAirportsScanLog),
                Contains("Scanning for addon  airports in " + gf_pathToUtf8(simCommunity())));
  }
  (void)file;
}

// ---- the walk ----

TEST_F(AirportScanTest, TheWalkTakesBglFilesOutsideExcludedAndSkippedFolders) {
  // The user's own folders above the scan root may hold any word.
  const fs::path userSim = dir() / "My aircraft and fsltl things" / "sim";
  MSFS_INSTALL_PATH.setValue(gf_pathToUtf8(userSim));
  fs::create_directories(userSim / "Official");
  const fs::path c = userSim / "Community";
  write({{c / "pkg" / "Aircraft" / "a.bgl", lf_oneAirport("EDDF")},
         {c / "pkg" / "sub" / "my_aircraft_parts" / "b.bgl", lf_oneAirport("EDDF")},
         {c / "fsltl-traffic" / "c.bgl", lf_oneAirport("EDDF")},
         {c / "pkg" / "Statics" / "d.bgl", lf_oneAirport("EDDF")},
         {c / "pkg2" / "statics" / "e.bgl", lf_oneAirport("EDDF")},
         {c / "pkg" / "afcad updates" / "f.bgl", lf_oneAirport("EDDF")},
         {c / "pkg" / "x_heliports" / "g.bgl", lf_oneAirport("EDDF")},
         {c / "pkg" / "upper" / "H.BGL", lf_oneAirport("EDDF")},
         {c / "pkg" / "upper" / "i.bgl.txt", lf_oneAirport("EDDF")},
         {c / "pkg" / "fs-base" / "j.bgl", lf_oneAirport("EDDF")},
         {c / "pkg" / "other" / "k.bgl", test::airportFile(json::array()) /* an airport section, no records */},
         {c / "pkg" / "other" / "l.bgl", {{"sections", json::array({{{"type", 101}, {"records", json::array()}}})}}}});
  gf_scanAirports();
  std::set<std::string> seen;
  {
    std::lock_guard lock(recorder_.mutex);
    for (const fs::path& file : recorder_.started) seen.insert(file.lexically_relative(userSim).generic_string());
  }
  EXPECT_EQ(seen, (std::set<std::string>{"Community/pkg/Statics/d.bgl", "Community/pkg/other/k.bgl",
                                         "Community/pkg/upper/H.BGL"}));
}

TEST_F(AirportScanTest, PathsOf250Utf16UnitsAreNeverLookedAt) {
  // A folder of ASCII names, then names of two-byte and four-byte characters (one and two units).
  fs::path folder = simCommunity() / "long";
  while (gf_utf16Units(gf_pathToUtf8(folder)) + 1 + 100 < 234) folder /= std::string(100, 'd');
  folder /= std::string(235 - gf_utf16Units(gf_pathToUtf8(folder)) - 1, 'e');
  ASSERT_EQ(gf_utf16Units(gf_pathToUtf8(folder)), 235u);
  // 235 + "/" + stem + ".bgl": the stem has 9 units for 249, 10 for 250.
  const std::string clef = "\xF0\x9D\x84\x9E";  // two units
  const std::string u = "\xC3\xBC";             // one unit
  const fs::path short249 = folder / gf_utf8ToPath(clef + u + u + u + u + u + u + u + ".bgl");
  const fs::path long250 = folder / gf_utf8ToPath(clef + u + u + u + u + u + u + u + u + ".bgl");
  ASSERT_EQ(gf_utf16Units(gf_pathToUtf8(short249)), 249u);
  ASSERT_EQ(gf_utf16Units(gf_pathToUtf8(long250)), 250u);
  write({{short249, lf_oneAirport("EDDF")}, {long250, lf_oneAirport("EDDM")}});
  gf_scanAirports();
  std::lock_guard lock(recorder_.mutex);
  EXPECT_EQ(recorder_.started, std::vector<fs::path>{short249});
}

TEST_F(AirportScanTest, ExcludedWordsCountBelowTheRootInAnyCase) {
  struct Row {
    const char* name;
    std::string below;
    bool excluded;
  };
  const std::vector<Row> rows = {
      {"plain", "/pkg/scenery/a.bgl", false},
      {"aircraft", "/pkg/SimObjects/Aircraft/a.bgl", true},
      {"upper case", "/AIRCRAFT/a.bgl", true},
      {"fs-base", "/fs-base-genericairports/a.bgl", true},
      {"point-of-interest", "/x/Point-Of-Interest/a.bgl", true},
      {"gsx-pro", "/gsx-pro-pack/a.bgl", true},
  };
  const std::string root = gf_pathToUtf8(dir() / "aircraft fsltl" / "Community");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lf_isExcludedFolder(gf_utf8ToPath(root + row.below), root.size()), row.excluded);
  }
}

TEST_F(AirportScanTest, LinkedFoldersAreEnteredOnceAndCyclesEnd) {
  if (test::onWindows()) GTEST_SKIP() << "mingw's std::filesystem cannot make symbolic links";
  const auto files = write({{"pkg/scenery/a.bgl", lf_oneAirport("EDDF")}, {"pkg/world/b.bgl", lf_oneAirport("EDDM")}});
  fs::create_directory_symlink("..", simCommunity() / "pkg" / "scenery" / "loop");
  fs::create_directory_symlink(simCommunity(), simCommunity() / "pkg" / "world" / "up");
  fs::create_directory_symlink("pkg", simCommunity() / "zz-link-1");
  fs::create_directory_symlink(simCommunity() / "pkg", simCommunity() / "zz-link-2");
  gf_scanAirports();
  std::lock_guard lock(recorder_.mutex);
  // Tasks start on their own threads, so in either order.
  EXPECT_THAT(recorder_.started, UnorderedElementsAreArray(files)) << "each file once, by its own path";
}

// Linker tools junction packages into Community: a folder that several links lead to, or a link back to a folder
// above it, is walked once, its files by the first route in name order.
TEST_F(AirportScanTest, AFolderReachedByLinksIsWalkedOnce) {
  const fs::path addons = dir() / "addons";
  const fs::path c = simCommunity();
  struct Row {
    const char* name;
    std::vector<std::pair<fs::path, json>> files;
    std::vector<std::pair<fs::path, fs::path>> links;  // at, target
    std::vector<fs::path> walked;
    std::vector<fs::path> skipped;  // each named once in the scan log
  };
  const std::vector<Row> rows = {
      {"two links to a package in Community",
       {{c / "pkg" / "scenery" / "a.bgl", lf_oneAirport("EDDF")}},
       {{c / "zz-link-1", c / "pkg"}, {c / "zz-link-2", c / "pkg"}},
       {c / "pkg" / "scenery" / "a.bgl"},
       {c / "zz-link-1", c / "zz-link-2"}},
      {"two links to a package elsewhere",
       {{addons / "pkg" / "scenery" / "a.bgl", lf_oneAirport("EDDF")}},
       {{c / "link-1", addons / "pkg"}, {c / "link-2", addons / "pkg"}},
       {c / "link-1" / "scenery" / "a.bgl"},
       {c / "link-2"}},
      {"a cycle through a parent",
       {{c / "pkg" / "scenery" / "a.bgl", lf_oneAirport("EDDF")}, {c / "pkg" / "world" / "b.bgl", lf_oneAirport("EDDM")}},
       {{c / "pkg" / "scenery" / "loop", c / "pkg"}, {c / "pkg" / "world" / "up", c}},
       {c / "pkg" / "scenery" / "a.bgl", c / "pkg" / "world" / "b.bgl"},
       {c / "pkg" / "scenery" / "loop", c / "pkg" / "world" / "up"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    for (const fs::path& tree : {c, addons}) platform::removeTree(tree, ec);
    fs::create_directories(c);
    write(row.files);
    if (const std::string why = makeLinks(row.links); !why.empty()) GTEST_SKIP() << why;
    {
      std::lock_guard lock(recorder_.mutex);
      recorder_.started.clear();
    }
    gf_scanAirports();
    const std::vector<std::string> log = lf_fileLines(g_pathAirportsScanLog);
    for (const fs::path& folder : row.skipped)
      EXPECT_EQ(lf_linesWith(log, {gf_pathToUtf8(folder) + " ", "walked already"}), 1u) << gf_pathToUtf8(folder);
    std::lock_guard lock(recorder_.mutex);
    // Tasks start on their own threads, so in either order.
    EXPECT_THAT(recorder_.started, UnorderedElementsAreArray(row.walked)) << "each file once";
  }
}

// A linker tool's layout, each package a link into one library folder, on systems whose identities tell no
// folder (a file index of 0, a volume serial of 0 where another volume numbers its folders alike): every linked
// package is walked. A true identity tells a package that two links lead to where the resolved paths do not (a
// volume mounted in two places): it is walked once.
TEST_F(AirportScanTest, IdentitiesTellFoldersThatLinksLeadToOnlyWhereTheyAreTrue) {
  // Each row in a simulator and a library of its own: links are not all removed alike everywhere.
  fs::path c;
  fs::path library;
  // The library is a volume of its own, which numbers its folders from 1 in the order they are first asked for.
  std::map<std::string, std::uint64_t> numbers[2];
  const auto real = [](const fs::path& folder, std::error_code& ec) { return platform::folderIdentity(folder, ec); };
  const ResolvedPathFake system = [](const fs::path& folder, std::error_code& ec) {
    return platform::resolvedFolderPath(folder, ec);
  };
  struct Row {
    const char* name;
    std::vector<std::pair<fs::path, json>> files;
    std::vector<std::pair<fs::path, fs::path>> links;  // at, target
    IdentityFake identity;
    ResolvedPathFake resolved;
    std::vector<fs::path> read;
    std::vector<fs::path> skipped;  // each named once in the scan log as walked already, and no other
  };
  // The rows of the current c and library.
  const auto table = [&] {
    const std::vector<std::string> icaos = {"EDDF", "EDDM", "EHAM", "LOWW", "EGLL", "LFPG"};
    std::vector<std::pair<fs::path, json>> libraryFiles;
    std::vector<std::pair<fs::path, fs::path>> libraryLinks;  // at, target
    std::vector<fs::path> linkedFiles;
    for (std::size_t i = 0; i < icaos.size(); ++i) {
      const std::string name = "pkg" + std::to_string(i + 1);
      libraryFiles.emplace_back(library / name / "scenery" / "a.bgl", lf_oneAirport(icaos[i]));
      libraryLinks.emplace_back(c / ("link-" + name), library / name);
      linkedFiles.push_back(c / ("link-" + name) / "scenery" / "a.bgl");
    }
    // Community's own packages, so that its folders' numbers run as far as the library's.
    std::vector<std::pair<fs::path, json>> ownFiles;
    for (int i = 1; i <= 6; ++i) ownFiles.emplace_back(c / ("own" + std::to_string(i)) / "scenery" / "a.bgl", lf_oneAirport("KJFK"));
    std::vector<std::pair<fs::path, json>> bothFiles = ownFiles;
    bothFiles.insert(bothFiles.end(), libraryFiles.begin(), libraryFiles.end());
    std::vector<fs::path> bothRead = linkedFiles;
    for (const auto& [file, layout] : ownFiles) bothRead.push_back(file);
    return std::vector<Row>{
        {"six links to packages on a volume that gives file index 0", libraryFiles, libraryLinks,
         [](const fs::path& folder, std::error_code& ec) {
           platform::FolderIdentity id = platform::folderIdentity(folder, ec);
           id.fileLow = id.fileHigh = 0;
           return id;
         },
         system, linkedFiles, {}},
        {"six links to packages on a volume of serial 0 whose numbers repeat Community's", bothFiles, libraryLinks,
         [&](const fs::path& folder, std::error_code& ec) {
           const std::string resolved = gf_pathToUtf8(platform::resolvedFolderPath(folder, ec));
           std::error_code e;
           const std::string onLibrary = gf_pathToUtf8(platform::resolvedFolderPath(library, e));
           std::map<std::string, std::uint64_t>& volume = numbers[resolved.starts_with(onLibrary) ? 1 : 0];
           const std::uint64_t next = volume.size() + 1;
           return platform::FolderIdentity{0, volume.try_emplace(resolved, next).first->second, 0};
         },
         system, bothRead, {}},
        {"two links to a package with a true identity, resolved as two paths",
         {libraryFiles.front()},
         {{c / "link-1", library / "pkg1"}, {c / "link-2", library / "pkg1"}},
         real,
         [&](const fs::path& folder, std::error_code& ec) {
           // Through the second link, the package as the volume's other mount point shows it.
           const fs::path below = folder.lexically_relative(c / "link-2");
           if (below.empty() || *below.begin() == "..") return platform::resolvedFolderPath(folder, ec);
           ec.clear();
           return (dir() / "mount2" / "pkg1" / below).lexically_normal();
         },
         {c / "link-1" / "scenery" / "a.bgl"},
         {c / "link-2"}},
    };
  };
  const std::size_t count = table().size();
  g_folderIdentityHook.store(&lf_fakeIdentity);
  g_resolvedPathHook.store(&lf_fakeResolvedPath);
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path rowSim = dir() / ("sim" + std::to_string(i));
    c = rowSim / "Community";
    library = dir() / ("library" + std::to_string(i));
    fs::create_directories(c);
    MSFS_INSTALL_PATH.setValue(gf_pathToUtf8(rowSim));
    MSFS_2024_INSTALL_PATH.setValue(gf_pathToUtf8(rowSim));
    const Row row = table()[i];
    SCOPED_TRACE(row.name);
    for (std::map<std::string, std::uint64_t>& volume : numbers) volume.clear();
    {
      std::lock_guard lock(recorder_.mutex);
      recorder_.started.clear();
    }
    write(row.files);
    if (const std::string why = makeLinks(row.links); !why.empty()) GTEST_SKIP() << why;
    g_identityFake = row.identity;
    g_resolvedPathFake = row.resolved;
    gf_scanAirports();
    const std::vector<std::string> log = lf_fileLines(g_pathAirportsScanLog);
    for (const fs::path& folder : row.skipped)
      EXPECT_EQ(lf_linesWith(log, {gf_pathToUtf8(folder) + " ", "walked already"}), 1u) << gf_pathToUtf8(folder);
    EXPECT_EQ(lf_linesWith(log, {"skipped"}), row.skipped.size());
    std::lock_guard lock(recorder_.mutex);
    EXPECT_THAT(recorder_.started, UnorderedElementsAreArray(row.read)) << "each file once";
  }
}

// Shares and some file systems give no file index, wine gives some Unix file systems a volume serial of 0 (their
// inode numbers repeat another's), and the identity call can fail: such a folder is walked all the same.
TEST_F(AirportScanTest, AFolderWithoutAnIdentityIsWalkedAllTheSame) {
  const fs::path c = simCommunity();
  const fs::path mount = c / "zz-mount";  // the root of a second file system
  const fs::path failing = c / "pkg2";
  const std::vector<fs::path> files = write({{c / "pkg1" / "scenery" / "a.bgl", lf_oneAirport("EDDF")},
                                             {failing / "scenery" / "b.bgl", lf_oneAirport("EDDM")},
                                             {mount / "pkg" / "scenery" / "c.bgl", lf_oneAirport("EHAM")}});
  // Each volume numbers its folders from 1, in the order they are first asked for.
  std::map<fs::path, std::uint64_t> numbers[2];
  const std::error_code failure = std::make_error_code(std::errc::io_error);
  struct Row {
    const char* name;
    IdentityFake identity;
    std::vector<std::vector<std::string>> logged;  // the words of each line logged once
  };
  const std::vector<Row> rows = {
      {"every folder's index 0",
       [](const fs::path& folder, std::error_code& ec) {
         platform::FolderIdentity id = platform::folderIdentity(folder, ec);
         id.fileLow = id.fileHigh = 0;
         return id;
       },
       {}},
      {"a second volume whose numbers repeat the first's, both serials 0",
       [&](const fs::path& folder, std::error_code& ec) {
         ec.clear();
         std::map<fs::path, std::uint64_t>& volume = numbers[gf_pathToUtf8(folder).starts_with(gf_pathToUtf8(mount)) ? 1 : 0];
         const std::uint64_t next = volume.size() + 1;
         return platform::FolderIdentity{0, volume.try_emplace(folder, next).first->second, 0};
       },
       {}},
      {"an identity error",
       [&](const fs::path& folder, std::error_code& ec) {
         if (folder != failing) return platform::folderIdentity(folder, ec);
         ec = failure;
         return platform::FolderIdentity{};
       },
       {{gf_pathToUtf8(failing) + " ", "identity", gf_errorText(failure)}}},
  };
  g_folderIdentityHook.store(&lf_fakeIdentity);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_identityFake = row.identity;
    {
      std::lock_guard lock(recorder_.mutex);
      recorder_.started.clear();
    }
    gf_scanAirports();
    const std::vector<std::string> log = lf_fileLines(g_pathAirportsScanLog);
    for (const std::vector<std::string>& words : row.logged) EXPECT_EQ(lf_linesWith(log, words), 1u) << words.front();
    EXPECT_EQ(lf_linesWith(log, {"walked already"}), 0u) << "no folder is passed over";
    std::lock_guard lock(recorder_.mutex);
    EXPECT_THAT(recorder_.started, UnorderedElementsAreArray(files)) << "each file once";
  }
}

// What a scan leaves that a user or the next program part reads: the files read (each as often as read), the
// "Generated" lines of the scan log, every file the scan wrote into its folders, and the entries of tblo.zip.
struct ScanOutcome {
  std::vector<std::string> read;
  std::vector<std::string> generated;
  std::map<std::string, std::string> written;
  std::vector<std::string> tblo;
  bool operator==(const ScanOutcome&) const = default;
};

// Long enough to show what differs, short enough to read when a cycle multiplied everything.
void PrintTo(const ScanOutcome& o, std::ostream* out) {
  const auto list = [out](const char* name, const std::vector<std::string>& items) {
    *out << "\n" << name << " (" << items.size() << "):";
    for (std::size_t i = 0; i < items.size() && i < 4; ++i) *out << "\n  " << items[i].substr(0, 200);
    if (items.size() > 4) *out << "\n  ...";
  };
  list("read", o.read);
  list("generated", o.generated);
  *out << "\nwritten (" << o.written.size() << "):";
  for (const auto& [name, text] : o.written) {
    *out << "\n  " << name << ":";
    std::vector<std::string> lines;
    gf_splitLines(text, lines);
    for (const std::string& line : lines)
      if (line.find("<parameter ") != std::string::npos) *out << "\n  " << line.substr(0, 300);
  }
  list("tblo", o.tblo);
}

// A folder whose identity tells it from no other (a volume serial or a file index of 0), one whose identity
// repeats another's, and one the system gives none: a link back to a folder above ends at once, a package is read
// once, by its own path, and a folder reached through no link is walked. The scan leaves what it leaves for the
// same tree with true identities.
TEST_F(AirportScanTest, FoldersWithoutATrueIdentityLeaveWhatTrueIdentitiesLeave) {
  const fs::path c = simCommunity();
  const fs::path main = c / "mypkg-main";
  const fs::path other = c / "otherpkg-eddm";
  // A walk that asks for more identities than this is lost in a cycle: it is stopped, and the row fails.
  constexpr int kAskLimit = 2000;
  std::atomic<int> asked{0};
  const std::error_code failure = std::make_error_code(std::errc::io_error);
  const auto serialZero = [](const fs::path& folder, std::error_code& ec) {
    platform::FolderIdentity id = platform::folderIdentity(folder, ec);
    id.volume = 0;
    return id;
  };
  struct Row {
    const char* name;
    std::vector<std::pair<fs::path, fs::path>> links;  // at, target
    IdentityFake identity;
    std::vector<std::vector<std::string>> logged;  // the words of each line logged once
  };
  const std::vector<Row> rows = {
      {"every serial 0, a link back to Community", {{main / "scenery" / "up", c}}, serialZero, {}},
      {"every serial 0, two links back to Community",
       {{main / "scenery" / "up", c}, {main / "scenery" / "up2", c}},
       serialZero,
       {}},
      {"every serial 0, a link to a package and one to Community",
       {{main / "scenery" / "other", other}, {other / "scenery" / "up", c}},
       serialZero,
       {}},
      {"two folders reached through no link with one identity",
       {},
       [&](const fs::path& folder, std::error_code& ec) {
         return platform::folderIdentity(folder == other ? main : folder, ec);
       },
       {}},
      {"an identity error on the folders of a package with a link back to itself",
       {{other / "scenery" / "up", other}},
       [&](const fs::path& folder, std::error_code& ec) {
         const platform::FolderIdentity id = platform::folderIdentity(folder, ec);
         for (const fs::path& failing : {other, other / "scenery"}) {
           if (ec || id != platform::folderIdentity(failing, ec)) continue;
           ec = failure;
           return platform::FolderIdentity{};
         }
         return id;
       },
       {{gf_pathToUtf8(other) + " ", "has no identity", gf_errorText(failure)}}},
  };
  const auto scan = [&](const IdentityFake& identity) {
    g_identityFake = [&asked, &identity](const fs::path& folder, std::error_code& ec) {
      if (asked.fetch_add(1) + 1 >= kAskLimit) g_stopRequested.store(true);
      return identity(folder, ec);
    };
    asked.store(0);
    {
      std::lock_guard lock(recorder_.mutex);
      recorder_.started.clear();
    }
    SCAN_AIRPORTS.setValue(true);
    gf_scanAirports();
    g_stopRequested.store(false);
    ScanOutcome o;
    {
      std::lock_guard lock(recorder_.mutex);
      for (const fs::path& file : recorder_.started) o.read.push_back(gf_pathToUtf8(file.lexically_relative(sim())));
    }
    std::sort(o.read.begin(), o.read.end());
    for (const std::string& line : lf_fileLines(g_pathAirportsScanLog))
      if (line.starts_with("Generated ")) o.generated.push_back(line);
    std::sort(o.generated.begin(), o.generated.end());
    for (const fs::path& folder : {g_pathMyThirdparty.path(), g_pathMySimaddon.path()})
      if (fs::exists(folder))
        for (const platform::FolderEntry& entry : gf_sortedFolderEntries(folder))
          o.written[gf_pathToUtf8(entry.path.lexically_relative(g_pathAirports.path()))] = test::readFile(entry.path);
    std::string error;
    if (auto zip = ZipArchive::openForReading(g_pathTblo.path() / g_pathTbloZip, error))
      for (const ZipEntry& entry : zip->entries()) o.tblo.push_back(entry.name);
    std::sort(o.tblo.begin(), o.tblo.end());
    return o;
  };
  g_folderIdentityHook.store(&lf_fakeIdentity);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    emptyCommunity();
    write({{main / "scenery" / "AUD1.bgl", lf_oneAirport("EDDF")}, {other / "scenery" / "b.bgl", lf_oneAirport("EDDM", 3)}});
    // Each package's maker is in the files made from it.
    test::writeFile(main / "manifest.json", json{{"creator", "Main Maker"}}.dump());
    test::writeFile(other / "manifest.json", json{{"creator", "Other Maker"}}.dump());
    if (const std::string why = makeLinks(row.links); !why.empty()) GTEST_SKIP() << why;
    const ScanOutcome expected = scan([](const fs::path& folder, std::error_code& e) { return platform::folderIdentity(folder, e); });
    EXPECT_LT(asked.load(), kAskLimit) << "the scan with true identities";
    EXPECT_EQ(expected.read, (std::vector<std::string>{gf_pathToUtf8(fs::path("Community") / "mypkg-main" / "scenery" / "AUD1.bgl"),
                                                       gf_pathToUtf8(fs::path("Community") / "otherpkg-eddm" / "scenery" / "b.bgl")}));

    const ScanOutcome got = scan(row.identity);
    EXPECT_LT(asked.load(), kAskLimit) << "identities asked for: the walk went round a cycle";
    EXPECT_FALSE(SCAN_AIRPORTS.value()) << "the walk was cut";
    EXPECT_EQ(got, expected);
    const std::vector<std::string> log = lf_fileLines(g_pathAirportsScanLog);
    for (const std::vector<std::string>& words : row.logged) EXPECT_EQ(lf_linesWith(log, words), 1u) << words.front();
  }
}

// A folder that is one it lies inside without a listing showing a link (a share's server-side link, a bind mount)
// shows that folder's content again each round, to the path limit. Here each round is a real folder that the fake
// gives the identity of the folder it leads back to: such a loop is not entered and named in the scan log, each
// airport read once; a folder whose identity repeats one it does not lie inside is walked.
TEST_F(AirportScanTest, AFolderThatIsOneItLiesInsideIsALoopNotEntered) {
  const fs::path c = simCommunity();
  const fs::path pkg = c / "pkg";
  const fs::path scenery = pkg / "scenery";
  constexpr int kRounds = 3;
  // The start and every round of its loops below it, each loop folder holding what start holds.
  const auto rounds = [](const fs::path& start, const std::vector<fs::path>& loops, const fs::path& file) {
    std::vector<fs::path> files;
    std::vector<fs::path> level{start};
    for (int i = 0; i <= kRounds; ++i) {
      std::vector<fs::path> next;
      for (const fs::path& folder : level) {
        files.push_back(folder / file);
        for (const fs::path& loop : loops) next.push_back(folder / loop);
      }
      level = std::move(next);
    }
    return files;
  };
  // The folder whose identity a folder has: a "loop…" folder its parent's, an "up" folder its grandparent's.
  const auto looped = [](const fs::path& folder) {
    fs::path same;
    for (const fs::path& part : folder) {
      if (gf_pathToUtf8(part).starts_with("loop")) continue;
      same = part == "up" ? same.parent_path() : same / part;
    }
    return same;
  };
  struct Row {
    const char* name;
    std::vector<fs::path> files;
    std::function<fs::path(const fs::path&)> same;  // the folder whose identity the folder has
    std::vector<fs::path> read;
    std::vector<std::pair<fs::path, fs::path>> loops;  // folder, the one it leads back to: each named once
  };
  const std::vector<Row> rows = {
      {"a folder with its parent's identity", rounds(scenery, {"loop"}, "a.bgl"), looped, {scenery / "a.bgl"},
       {{scenery / "loop", scenery}}},
      {"a folder with its grandparent's identity", rounds(pkg, {fs::path("scenery") / "up"}, fs::path("scenery") / "a.bgl"),
       looped, {scenery / "a.bgl"}, {{scenery / "up", pkg}}},
      {"two folders with their parent's identity", rounds(scenery, {"loop1", "loop2"}, "a.bgl"), looped,
       {scenery / "a.bgl"}, {{scenery / "loop1", scenery}, {scenery / "loop2", scenery}}},
      {"a folder with the identity of one it does not lie inside",
       {scenery / "deep" / "a.bgl", pkg / "world" / "b.bgl"},
       [&](const fs::path& folder) { return folder == scenery / "deep" ? pkg / "world" : folder; },
       {scenery / "deep" / "a.bgl", pkg / "world" / "b.bgl"},
       {}},
  };
  g_folderIdentityHook.store(&lf_fakeIdentity);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    emptyCommunity();
    std::vector<std::pair<fs::path, json>> files;
    for (const fs::path& file : row.files)
      files.emplace_back(file, lf_oneAirport(file.filename() == "a.bgl" ? "EDDF" : "EDDM"));
    write(files);
    g_identityFake = [&row](const fs::path& folder, std::error_code& e) {
      return platform::folderIdentity(row.same(folder), e);
    };
    gf_scanAirports();
    const std::vector<std::string> log = lf_fileLines(g_pathAirportsScanLog);
    for (const auto& [folder, back] : row.loops)
      EXPECT_EQ(lf_linesWith(log, {"folder " + gf_pathToUtf8(folder) + " skipped, a loop back to " + gf_pathToUtf8(back)}), 1u)
          << gf_pathToUtf8(folder);
    EXPECT_EQ(lf_linesWith(log, {"a loop back"}), row.loops.size());
    EXPECT_EQ(lf_linesWith(log, {"Generated "}), row.read.size()) << "each airport once";
    std::lock_guard lock(recorder_.mutex);
    EXPECT_THAT(recorder_.started, UnorderedElementsAreArray(row.read)) << "each file once";
  }
}

// A window closed while the walk is deep in a tree with no airport file on it ends the walk at the next folder,
// before it lists one more, and the scan within a second. The cut walk leaves the scan on.
TEST_F(AirportScanTest, AClosedWindowEndsAWalkWithNoAirportOnItWithinASecond) {
  g_isMsfs2020.store(false);
  // Ten packages of ten folders of ten: a walk that goes on past the close asks for many more identities.
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j)
      for (int k = 0; k < 10; ++k)
        fs::create_directories(simCommunity() / ("pkg" + std::to_string(i)) / ("d" + std::to_string(j)) /
                               ("e" + std::to_string(k)));
  const fs::path deep = simCommunity() / "pkg0" / "d0" / "e0";
  std::atomic<std::chrono::steady_clock::time_point> closedAt{};
  std::atomic<int> askedAfterClose{0};
  g_identityFake = [&](const fs::path& folder, std::error_code& ec) {
    if (g_windowClosed.load()) askedAfterClose.fetch_add(1);
    if (folder == deep) {
      closedAt.store(std::chrono::steady_clock::now());
      g_windowClosed.store(true);
    }
    return platform::folderIdentity(folder, ec);
  };
  g_folderIdentityHook.store(&lf_fakeIdentity);
  std::promise<std::chrono::steady_clock::time_point> ended;
  std::future<std::chrono::steady_clock::time_point> endedAt = ended.get_future();
  scan_ = std::thread([&ended] {
    gf_scanAirports();
    ended.set_value(std::chrono::steady_clock::now());
  });
  // A scan that was not cut shows its switch through the window, whose thread this is: the wait answers the
  // window, or such a scan would hang the test instead of failing it. The tree is finite, so it still ends.
  const auto pumpUntil = [&endedAt](std::chrono::steady_clock::time_point deadline) {
    while (endedAt.wait_for(5ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
      test::pumpWindowMessages();
    return endedAt.wait_for(0s) == std::future_status::ready;
  };
  const auto start = std::chrono::steady_clock::now();
  if (!pumpUntil(start + 60s)) {
    ADD_FAILURE() << "the wait for the scan's end timed out after 60 s";
    // The scan thread holds this test's locals: it must end before they go.
    if (!pumpUntil(start + 120s)) std::abort();
    scan_.join();
    return;
  }
  EXPECT_TRUE(closedAt.load() != std::chrono::steady_clock::time_point{}) << "the walk never reached " << deep;
  EXPECT_EQ(askedAfterClose.load(), 0) << "folders the walk went on to after the close";
  EXPECT_LT(endedAt.get() - closedAt.load(), 1s) << "the scan did not end within a second of the window's close";
  EXPECT_THAT(tasked(), IsEmpty());
  EXPECT_TRUE(SCAN_AIRPORTS.value()) << "a cut walk leaves the scan on";
}

// ---- tasks ----

TEST_F(AirportScanTest, TwoWorkersRunTwoTasksAndAThirdOnlyAfterOneEnded) {
  g_workerCount.store(2);
  write({{"a/a.bgl", lf_oneAirport("EDDF")}, {"b/b.bgl", lf_oneAirport("EDDM")}, {"c/c.bgl", lf_oneAirport("EHAM")}});
  release(0);
  // The scan sets the check box through the window, which answers only while its thread (this one) takes
  // messages: the scan runs here, as on the program's window thread, and another thread lets the tasks through.
  bool twoStarted = false;
  bool thirdStarted = false;
  std::size_t startedWhileTwoRan = 0;
  std::thread control([&] {
    twoStarted = waitStarted(2);
    std::this_thread::sleep_for(300ms);
    {
      std::lock_guard lock(recorder_.mutex);
      startedWhileTwoRan = recorder_.started.size();
    }
    release(1);
    thirdStarted = waitStarted(3);
    release(-1);
  });
  gf_scanAirports();
  control.join();
  ASSERT_TRUE(twoStarted) << "the wait for two tasks timed out";
  EXPECT_EQ(startedWhileTwoRan, 2u) << "no third task while two run";
  EXPECT_TRUE(thirdStarted) << "the wait for the third task timed out";
  EXPECT_EQ(recorder_.most, 2);
  EXPECT_EQ(g_runningScanTasks.load(), 0);
}

TEST_F(AirportScanTest, ASlowTaskIsReportedAndStillWaitedFor) {
  g_workerCount.store(2);
  g_scanTaskWait = 100ms;
  const auto files =
      write({{"a/a.bgl", lf_oneAirport("EDDF")}, {"b/b.bgl", lf_oneAirport("EDDM")}, {"c/c.bgl", lf_oneAirport("EHAM")}});
  std::atomic<bool> slowDone{false};
  recorder_.action = [&](const fs::path& file) {
    if (file.filename() != "a.bgl") return;
    std::this_thread::sleep_for(3s);
    slowDone.store(true);
  };
  gf_scanAirports();
  EXPECT_TRUE(slowDone.load()) << "the slow task ended before the scan returned";
  EXPECT_EQ(recorder_.running, 0);
  EXPECT_EQ(g_runningScanTasks.load(), 0);
  const std::string log = scanLogText();
  EXPECT_THAT(log, HasSubstr("===>  airports search aborted, futs inner,\nFuture wait timed out after 10 seconds\n3\n" +
                             gf_pathToUtf8(files[2]) + "\n"));
  EXPECT_THAT(log, HasSubstr("Generated EDDF.xml: 2 positions")) << "the slow task's lines are in this scan's log";
  EXPECT_TRUE(fs::exists(thirdparty("EDDF.xml")));
}

TEST_F(AirportScanTest, ThrowingTasksAreReportedInsideAndAtTheEnd) {
  g_workerCount.store(1);
  json cut = lf_oneAirport("EDDF", 3);
  cut["truncate"] = 23 * 4 + 68 + 8 + 56 + 20;
  const auto files = write({{"a/a.bgl", cut}, {"b/b.bgl", cut}});
  gf_scanAirports();
  const std::string log = scanLogText();
  EXPECT_THAT(log, HasSubstr("===>  airports search aborted, futs inner,\ninvalid vector subscript\n2\n" +
                             gf_pathToUtf8(files[1]) + "\n"));
  EXPECT_THAT(log, HasSubstr("===>  airports search in " + gf_pathToUtf8(simCommunity()) +
                             " aborted, futs outer error: invalid vector subscript\n"));
  EXPECT_EQ(g_runningScanTasks.load(), 0);
}

// ---- stop, switch, banners ----

TEST_F(AirportScanTest, AStopEndsTheWalksButTheLogIsWrittenAndTheScanStaysOn) {
  write({{sim() / "Official" / "OneStore" / "p" / "a.bgl", lf_oneAirport("EDDF")},
         {"q/b.bgl", lf_oneAirport("EDDM")},
         {"r/c.bgl", lf_oneAirport("EHAM")}});
  recorder_.action = [](const fs::path&) { g_stopRequested.store(true); };
  gf_scanAirports();
  EXPECT_EQ(tasked(), std::set<std::string>{"Official/OneStore/p/a.bgl"}) << "no task after the stop";
  EXPECT_THAT(lf_fileLines(g_pathAirportsScanLog), Contains("Generated EDDF.xml: 2 positions"));
  EXPECT_TRUE(SCAN_AIRPORTS.value());
  EXPECT_TRUE(boxChecked());
  EXPECT_NE(fileValue("SCAN_AIRPORTS"), std::optional<std::string>("false"));
}

TEST_F(AirportScanTest, AFinishedScanLogsItsBannersAndSwitchesItselfOff) {
  write({{"pkg/a.bgl", lf_oneAirport("EDDF")}});
  gf_scanAirports();
  const auto log = logLines();
  const auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
  const auto start = at("++++++++++++++++++++++++ airports scan automatic  starts +++++++++++++++++++++++++++++");
  const auto written = at(gf_pathToUtf8(g_pathAirportsScanLog) + " written");
  const auto end = at("-------------------------- airports scan ends    ----------------------------");
  ASSERT_LT(end, static_cast<std::ptrdiff_t>(log.size()));
  EXPECT_EQ(log[static_cast<std::size_t>(start) - 1], "");
  EXPECT_LT(start, written);
  EXPECT_LT(written, end);
  EXPECT_EQ(log[static_cast<std::size_t>(end) + 1], "");
  EXPECT_FALSE(SCAN_AIRPORTS.value());
  EXPECT_EQ(fileValue("SCAN_AIRPORTS"), "false");
  EXPECT_FALSE(boxChecked());
  EXPECT_FALSE(fs::exists(g_pathTblo.path())) << "nothing collected: no tblo folder";
  EXPECT_THAT(log, Not(Contains("Warning: Scan has not found any add-on airports")));
}

TEST_F(AirportScanTest, ASimaddonOnlyScanFindsNoAddOnAirports) {
  write({{"asobo-airport-eham/a.bgl", lf_oneAirport("EHAM")}});
  gf_scanAirports();
  EXPECT_TRUE(fs::exists(simaddon("EHAM.txt")));
  EXPECT_THAT(logLines(), Contains("Warning: Scan has not found any add-on airports"));
  EXPECT_FALSE(SCAN_AIRPORTS.value()) << "switched off whatever it found";
}

TEST_F(AirportScanTest, TheThirdpartyListNamesTheAirportFilesOnly) {
  for (const char* name : {"EDDM.xml", "eddf.XML", "EDDF.txt", "EDFHX.xml", "ABC.xml"}) test::writeFile(thirdparty(name), "x");
  fs::create_directories(thirdparty("EHAM.xml"));
  std::vector<std::string> codes;
  for (const IcaoCode& code : gf_listThirdPartyAirportFiles()) codes.push_back(code.text());
  EXPECT_EQ(codes, (std::vector<std::string>{"EDDF", "EDDM"}));
  test::writeFile(thirdparty("ED-F.xml"), "x");
  EXPECT_THROW(gf_listThirdPartyAirportFiles(), std::invalid_argument);
}

// A full disk while the list is rewritten keeps the list before it.
TEST_F(AirportScanTest, AFullDiskKeepsTheScanMadeListAsItWas) {
  if (test::onWindows()) GTEST_SKIP() << "the full disk is a per-process file-size limit, which Windows does not have";
  constexpr std::uint64_t kRoom = 2048;  // above the fresh log, below the list
  const fs::path list = g_pathAirports.path() / g_scanMadeListName;
  const std::string before = "my_thirdparty;EDDF.xml;1;1\n";
  test::writeFile(list, before);
  gf_clearScanMadeNotes();
  // Long names make the new list larger than the room.
  for (int i = 0; i < 40; ++i) {
    const fs::path file = thirdparty(fmt::format("{:0>100}.xml", i));
    test::writeFile(file, "x");
    gf_noteScanMadeFile(file);
  }
  gf_openLog();
  {
    const test::FileSizeLimit fullDisk(kRoom);
    gf_saveScanMadeFiles();
  }
  EXPECT_EQ(test::readFile(list), before);
  EXPECT_FALSE(fs::exists(list.string() + ".tmp"));
  EXPECT_THAT(logLines(), Contains("==> " + gf_pathToUtf8(list) + " not written"));
  gf_clearScanMadeNotes();
}

// ---- user files in the scan folders ----

TEST_F(AirportScanTest, FilesTheScanDidNotMakeGoToTheBackupBeforeAFolderIsEmptied) {
  gf_setSystemClock(+[]() -> std::time_t { return 1'718'323'200; });  // 2024-06-14 00:00:00 UTC
  write({{"p1/a.bgl", lf_oneAirport("EDDF")}, {"p2/b.bgl", lf_oneAirport("EDDM")}});
  gf_scanAirports();
  ASSERT_TRUE(fs::exists(thirdparty("EDDF.xml")));
  ASSERT_TRUE(fs::exists(thirdparty("EDDM.xml")));
  EXPECT_EQ(lf_fileLines(g_pathAirports.path() / g_scanMadeListName).size(), 2u);

  std::ofstream(thirdparty("EDDM.xml"), std::ios::app) << "<!-- edited -->\n";
  test::writeFile(thirdparty("EDXX.xml"), "<root/>\n");
  test::writeFile(simaddon("EHAM.txt"), "airports/my_simaddon/EHAM_own.xml\n");
  fs::remove_all(simCommunity());
  fs::create_directories(simCommunity());
  SCAN_AIRPORTS.setValue(true);
  const std::size_t before = logLines().size();
  gf_scanAirports();

  const fs::path thirdBackup = g_pathAirports.path() / "backup" / "my_thirdparty-20240614T000000";
  const fs::path simBackup = g_pathAirports.path() / "backup" / "my_simaddon-20240614T000000";
  struct Row {
    const char* name;
    fs::path file;
    bool inPlace;
    bool inBackup;
    fs::path backup;
  };
  const std::vector<Row> rows = {
      {"unchanged scan-made file: removed", thirdparty("EDDF.xml"), false, false, thirdBackup / "EDDF.xml"},
      {"edited scan-made file: kept aside", thirdparty("EDDM.xml"), false, true, thirdBackup / "EDDM.xml"},
      {"handmade file: kept aside", thirdparty("EDXX.xml"), false, true, thirdBackup / "EDXX.xml"},
      {"user redirect: kept aside", simaddon("EHAM.txt"), false, true, simBackup / "EHAM.txt"},
  };
  const auto log = logLines();
  const std::vector<std::string> added(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fs::exists(row.file), row.inPlace);
    EXPECT_EQ(fs::exists(row.backup), row.inBackup);
    const std::string line = gf_pathToUtf8(row.file) + " was not made by the scan, moved to " + gf_pathToUtf8(row.backup);
    EXPECT_EQ(std::count(added.begin(), added.end(), line), row.inBackup ? 1 : 0);
  }
  EXPECT_THAT(test::readFile(thirdBackup / "EDDM.xml"), HasSubstr("<!-- edited -->"));
}

TEST_F(AirportScanTest, OnTheNewerGenerationMySimaddonIsLeftAlone) {
  g_isMsfs2020.store(false);
  test::writeFile(simaddon("EHAM.txt"), "archive/simaddon/EHAM.xml\n");
  gf_scanAirports();
  EXPECT_EQ(test::readFile(simaddon("EHAM.txt")), "archive/simaddon/EHAM.xml\n");
  EXPECT_FALSE(fs::exists(g_pathAirports.path() / "backup"));
}

// ---- a generated simulator tree ----

class SceneryTreeTest : public AirportScanTest {
 protected:
  test::EnvGuard key_{"TARVELON_DATA_KEY", test::sampleKey()};
};

TEST_F(SceneryTreeTest, TheScanMakesWhatTheGeneratorExpects) {
  if (test::onWindows())
    GTEST_SKIP() << "the generated tree holds symbolic links, folders whose names differ only in case and a path "
                    "sized for Linux, which a Windows folder cannot hold";
  const fs::path start = fs::current_path();
  for (const std::string generation : {"2020", "2024"}) {
    SCOPED_TRACE(generation);
    fs::current_path(start);
    const fs::path out = dir() / ("tree" + generation);
    ASSERT_TRUE(test::runFixtureTool("scenery_gen.py", {out.string(), "--generation", generation, "--seed", "7"}));
    const json expected = json::parse(test::readFile(out / "expected.json"));
    fs::current_path(out / "program");
    test::readSampleReference();
    g_isMsfs2020.store(generation == "2020");
    g_workerCount.store(4);
    MSFS_INSTALL_PATH.setValue(gf_pathToUtf8(out / "sim"));
    MSFS_2024_INSTALL_PATH.setValue(gf_pathToUtf8(out / "sim"));
    {
      std::lock_guard lock(recorder_.mutex);
      recorder_.started.clear();
    }
    gf_scanAirports();

    std::set<std::string> taskedFiles;
    {
      std::lock_guard lock(recorder_.mutex);
      for (const fs::path& file : recorder_.started) taskedFiles.insert(file.lexically_relative(out / "sim").generic_string());
    }
    EXPECT_EQ(taskedFiles, expected["tasked"].get<std::set<std::string>>());

    std::map<std::string, std::pair<int, int>> generated;
    const std::regex line(R"(Generated (\w{4})\.xml: (\d+) positions?(?:, of which (\d+) helipads?)?)");
    for (const std::string& text : lf_fileLines(g_pathAirportsScanLog)) {
      std::smatch m;
      if (std::regex_match(text, m, line))
        generated[m[1]] = {std::stoi(m[2]), m[3].matched ? std::stoi(m[3]) : 0};
    }
    std::map<std::string, std::pair<int, int>> wanted;
    for (const auto& [icao, item] : expected["generated"].items()) {
      wanted[icao] = {item["positions"].get<int>(), item["helipads"].get<int>()};
      const fs::path folder = g_pathAirports.path() / item["folder"].get<std::string>();
      const bool redirected = expected["redirects"].contains(item["folder"].get<std::string>() + "/" + icao + ".txt");
      EXPECT_EQ(fs::exists(folder / (icao + ".xml")), !redirected) << icao;
    }
    EXPECT_EQ(generated, wanted);

    std::map<std::string, std::string> redirects;
    for (const char* folder : {"my_thirdparty", "my_simaddon"})
      for (const auto& entry : fs::directory_iterator(g_pathAirports.path() / folder))
        if (entry.path().extension() == ".txt")
          redirects[std::string(folder) + "/" + entry.path().filename().string()] = test::readFile(entry.path());
    using TextMap = std::map<std::string, std::string>;
    EXPECT_EQ(redirects, expected["redirects"].get<TextMap>());

    std::vector<std::string> entries;
    std::string error;
    if (auto zip = ZipArchive::openForReading(g_pathTblo.path() / g_pathTbloZip, error))
      for (const ZipEntry& entry : zip->entries()) entries.push_back(entry.name);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected["tblo"].get<std::vector<std::string>>());
    EXPECT_EQ(g_tbloReady.load(), entries.size()) << "the copies";

    for (const std::string& moved : expected["backup"].get<std::vector<std::string>>()) {
      bool found = false;
      for (const auto& entry : fs::recursive_directory_iterator(g_pathAirports.path() / "backup"))
        found = found || entry.path().filename() == fs::path(moved).filename();
      EXPECT_TRUE(found) << moved;
    }
  }
  fs::current_path(start);
}

}  // namespace
}  // namespace qor
