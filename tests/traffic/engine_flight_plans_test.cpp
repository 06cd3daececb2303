// Flight-plan files of live aircraft: their folder, their content, their hand-over and their removal.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine_rig.h"
#include "foundation/log.h"
#include "foundation/textfile.h"
#include "platform/path_text.h"
#include "rt_fixture.h"
#include "server.h"
#include "traffic/engine/flight_plans.h"
#include "traffic/engine/livery_cache.h"

namespace qor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t kHexid = 0x3c6444;
constexpr std::uint32_t kObjectId = 4711;

// Found relative to this source file through __FILE__, so the test needs the source tree at the
// path it was compiled from.
fs::path goldenFile() { return fs::path(__FILE__).parent_path() / "data" / "4711.pln"; }

class FlightPlansTest : public EngineRig {
 protected:
  void SetUp() override {
    EngineRig::SetUp();
    // Saved before a test stores its own value, so TearDown can restore it for the tests that
    // follow.
    generationBefore_ = g_isMsfs2020.load();
    g_flightPlanFolder = dir() / "orig_dest";
    fs::create_directories(g_flightPlanFolder);
  }
  void TearDown() override {
    g_isMsfs2020.store(generationBefore_);
    // Cleared so that no later test writes into the folder of this one.
    g_flightPlanFolder.clear();
    EngineRig::TearDown();
  }

  // A created live aircraft of the class flying the route; an empty code is an unknown one.
  static LiveAc& created(SizeClass sizeClass, std::string_view origin, std::string_view destination,
                         std::uint32_t objectId = kObjectId, std::uint32_t hexid = kHexid) {
    LiveAc& aircraft = addActive(hexid, objectId);
    aircraft.profile.sizeClass = sizeClass;
    // An empty code skips the assignment and leaves the profile's default in place, which is how
    // the tests get an unknown end of the route.
    if (!origin.empty()) aircraft.profile.flight.origin = IataCode(origin);
    if (!destination.empty()) aircraft.profile.flight.destination = IataCode(destination);
    return aircraft;
  }

  // Each row: an empty engine, log and plan folder.
  static void freshCase() {
    // Rows share object id 4711 and so the same plan file, and the warnings are counted over the
    // whole log. A leftover of the previous row would falsify both checks.
    resetEngine();
    gf_openLog();
    fs::remove_all(g_flightPlanFolder);
    fs::create_directories(g_flightPlanFolder);
  }

  // Both counters match on message text, so rewording either log line breaks the tests. The first
  // message comes once per failed plan, the second once per run for a refused folder.
  static std::size_t planWarnings() { return logLinesWith("creating a flight plan failed").size(); }
  static std::size_t folderRefusals() { return logLinesWith("cannot be given to the simulator").size(); }

  bool generationBefore_ = true;
};

TEST_F(FlightPlansTest, WrittenWhenTheRouteIsKnown) {
  struct Case {
    const char* name;
    SizeClass sizeClass;
    const char* origin;
    const char* destination;
    bool msfs2020;
    const char* fpType;  // nullptr: no file
    // Expected flightPlanWritten, which is not the same as a file on disk: in the last row the
    // file exists but the flag stays 0 because the hand-over failed.
    std::uint8_t written;
    bool warned;
  };
  const Case cases[] = {
      {"no_destination_no_file", SizeClass::Heavy, "FRA", "", false, nullptr, 0, false},
      {"no_origin_no_file", SizeClass::Heavy, "", "JFK", true, nullptr, 0, false},
      {"heavy_ifr_2024_never_handed_over", SizeClass::Heavy, "FRA", "JFK", false, "IFR", 1, false},
      {"buzjet_ifr", SizeClass::Buzjets, "FRA", "JFK", false, "IFR", 1, false},
      {"helicopter_vfr", SizeClass::Rotorcraft, "FRA", "JFK", false, "VFR", 1, false},
      {"light_vfr", SizeClass::Light, "FRA", "JFK", false, "VFR", 1, false},
      // Without a simulator the hand-over fails: a warning, the aircraft flies on.
      {"2020_refused_warning_only", SizeClass::Heavy, "FRA", "JFK", true, "IFR", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    g_isMsfs2020.store(c.msfs2020);
    LiveAc& aircraft = created(c.sizeClass, c.origin, c.destination);
    writeAiFlightPlan(aircraft);
    const fs::path plan = g_flightPlanFolder / "4711.pln";
    // Fatal, because the content check below reads this file.
    ASSERT_EQ(fs::exists(plan), c.fpType != nullptr);
    EXPECT_EQ(aircraft.flightPlanWritten, c.written);
    EXPECT_EQ(planWarnings(), c.warned ? 1U : 0U);
    EXPECT_EQ(folderRefusals(), 0U);
    if (c.fpType == nullptr) continue;
    // The line breaks around the tag require it to stand alone on its line, without indentation.
    EXPECT_NE(readFile(plan).find(fmt::format("\n<FPType>{}</FPType>\n", c.fpType)), std::string::npos);
  }
}

// Compares the whole text, so a change to the plan format, the route or the object id needs a new
// golden file. With the 2020 flag off no hand-over is involved.
TEST_F(FlightPlansTest, Heavy4711GivesTheGoldenFile) {
  g_isMsfs2020.store(false);
  writeAiFlightPlan(created(SizeClass::Heavy, "FRA", "JFK"));
  EXPECT_EQ(readFile(g_flightPlanFolder / "4711.pln"), readFile(goldenFile()));
}

TEST_F(FlightPlansTest, FailedWriteEndsWithoutHandOver) {
  // Both generations must give exactly one warning. In the 2020 pass a hand-over tried after the
  // failed write would have no simulator to take it and could add a second.
  for (const bool msfs2020 : {true, false}) {
    SCOPED_TRACE(msfs2020 ? "msfs2020" : "msfs2024");
    resetEngine();
    gf_openLog();
    g_isMsfs2020.store(msfs2020);
    // Never created, so the plan file cannot be opened for writing.
    g_flightPlanFolder = dir() / "no_such_folder";
    LiveAc& aircraft = created(SizeClass::Heavy, "FRA", "JFK");
    // Starting from 1 shows that writeAiFlightPlan resets the flag itself; from 0 the check below
    // would prove nothing.
    aircraft.flightPlanWritten = 1;  // from an earlier life of the record
    writeAiFlightPlan(aircraft);
    EXPECT_EQ(aircraft.flightPlanWritten, 0);
    EXPECT_EQ(planWarnings(), 1U);
  }
}

// Here a folder whose name is not UTF-8 stands for one on Windows outside the ANSI code page without a short name.
TEST_F(FlightPlansTest, AFolderTheSimulatorCannotTakeIsNamedOnceARun) {
  g_isMsfs2020.store(true);
  // The byte 0xFF cannot occur in valid UTF-8.
  g_flightPlanFolder = dir() / "Ablage\xFF" / "orig_dest";
  fs::create_directories(g_flightPlanFolder);
  // The log keeps its lines UTF-8.
  const std::string line = gf_sanitizeUtf8(fmt::format("flight plan folder {} cannot be given to the simulator: {}",
                                                       gf_pathToUtf8(g_flightPlanFolder),
                                                       platform::simulatorPathRefusal()));
  // Each aircraft gets its own object id and hexid, 4711, 4712 and so on, so that every call works
  // on a separate record and plan file.
  const auto writePlans = [](std::uint32_t aircraftCount) {
    for (std::uint32_t i = 0; i < aircraftCount; ++i) {
      LiveAc& aircraft = created(SizeClass::Heavy, "FRA", "JFK", kObjectId + i, kHexid + i);
      writeAiFlightPlan(aircraft);
      EXPECT_EQ(aircraft.flightPlanWritten, 0);
    }
  };
  writePlans(3);
  EXPECT_EQ(planWarnings(), 3U);
  // Three failed plans, but the folder is named for the first of them only.
  ASSERT_EQ(folderRefusals(), 1U);
  EXPECT_EQ(logLinesWith(line).size(), 1U) << logText();
  // The next run says it again.
  resetEngine();
  // Only the engine was reset, not the log, so the counts run on: 3 + 2 plan warnings and 1 + 1
  // folder lines.
  writePlans(2);
  EXPECT_EQ(planWarnings(), 5U);
  EXPECT_EQ(folderRefusals(), 2U);
}

TEST_F(FlightPlansTest, RemovedWithItsObject) {
  struct Case {
    const char* name;
    std::uint8_t written;
    // A plain function pointer, so the lambdas in the rows cannot capture anything; the plan path
    // comes in as the argument.
    void (*prepare)(const fs::path& plan);
    bool fileLeft;
    bool logged;
  };
  const Case cases[] = {
      {"written_file_deleted", 1, [](const fs::path& p) { writeFile(p, "plan"); }, false, false},
      {"missing_file_no_error", 1, [](const fs::path&) {}, false, false},
      {"not_written_left_alone", 0, [](const fs::path& p) { writeFile(p, "plan"); }, true, false},
      {"undeletable_logged",
       1,
       [](const fs::path& p) {
         // A directory with content in the place of the plan file: a plain remove refuses it,
         // which forces the error without touching permissions.
         fs::create_directories(p);
         writeFile(p / "inside", "x");
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    const fs::path plan = gf_flightPlanPath(kObjectId);
    c.prepare(plan);
    created(SizeClass::Heavy, "FRA", "JFK").flightPlanWritten = c.written;
    gf_removeFlightPlan(kObjectId);
    // The record goes in every row, even where the file was left alone or could not be deleted.
    EXPECT_EQ(gf_findLiveAc(kHexid), nullptr);
    EXPECT_EQ(fs::exists(plan), c.fileLeft);
    EXPECT_EQ(logLinesWith("gf_removeFlightPlan: ").size(), c.logged ? 1U : 0U);
  }
}

TEST_F(FlightPlansTest, FolderInTheSettingsFolder) {
  EXPECT_TRUE(gf_createFlightPlanFolder(dir() / "Tarvelon"));
  EXPECT_EQ(g_flightPlanFolder, dir() / "Tarvelon" / "orig_dest");
  EXPECT_TRUE(fs::is_directory(g_flightPlanFolder));
  EXPECT_EQ(gf_flightPlanPath(4711), dir() / "Tarvelon" / "orig_dest" / "4711.pln");
  // A settings "folder" that is a file: the folder cannot be made.
  writeFile(dir() / "plain_file", "x");
  // No directory can be made below a regular file, so the call returns false and logs one line.
  EXPECT_FALSE(gf_createFlightPlanFolder(dir() / "plain_file"));
  EXPECT_EQ(logLinesWith("gf_createFlightPlanFolder: ").size(), 1U);
}

TEST_F(FlightPlansTest, NoMatchListLoggedAndKept) {
  // With an empty list not even the heading may appear.
  gf_logNoMatchList();
  EXPECT_EQ(logText().find("No match found for:"), std::string::npos);
  g_noMatchList = {"DLH B738 D-ABCD", "PVT C172 N123"};
  gf_logNoMatchList();
  std::string block = "\n\nNo match found for:\n";
  // Walks g_noMatchList itself, so the expected order is that of the container.
  for (const std::string& key : g_noMatchList) block += key + "\n";
  block += "\n";
  EXPECT_NE(logText().find(block), std::string::npos);
  // Logging must not empty the list.
  EXPECT_EQ(g_noMatchList.size(), 2U);
}

// The 2020 simulator takes the plan: the stand-in in this process reads the file at the path it was given.
class FlightPlanHandOver : public FlightPlansTest {
 protected:
  void SetUp() override {
    FlightPlansTest::SetUp();
    g_isMsfs2020.store(true);
    server_ = std::make_unique<simstand::Server>(simstand::gf_parseScenario(nlohmann::json::parse(R"({
      "generation": "KittyHawk", "zulu": "2024-06-14T09:30:00Z",
      "world": {"groundElevationFt": 364, "radiusNm": 200},
      "user": {"objectId": 1, "title": "Generic A320neo Tarvelon Air", "atcModel": "A320", "atcId": "D-ATVL",
               "latitude": 50.0455, "longitude": 8.5636, "altitudeFt": 364, "onGround": true}
    })")), simstand::ServerOptions{0, 0, {}});
    server_->start();
    // Has to be set before SimConnect_Open, so that the connection goes to this server, and after
    // start(), when the port is known.
    env_.set("TARVELON_SIMCONNECT", fmt::format("127.0.0.1:{}", server_->simPort()).c_str());
    HANDLE handle = nullptr;
    ASSERT_EQ(SimConnect_Open(&handle, "Tarvelon", nullptr, 0, nullptr, 0), S_OK);
    g_simConnect.store(handle);
    ASSERT_EQ(server_->command("spawn PLN1 50.05 8.57"), "ok");
    // The plan must be handed over for an object the server knows, so the tests use the id it gave
    // to PLN1 instead of 4711.
    objectId_ = object()["objectId"].get<std::uint32_t>();
  }
  void TearDown() override {
    {
      std::lock_guard lock(g_simConnectMutex);
      // Swapped out and closed under the mutex, so that code holding it never sees a closed
      // handle. The exchange yields null if SetUp failed before the connection was stored.
      if (const HANDLE handle = g_simConnect.exchange(nullptr)) SimConnect_Close(handle);
    }
    server_->stop();
    FlightPlansTest::TearDown();
  }

  // Asks the server for a new dump on each call. Without PLN1 the result is a null value, whose
  // missing members compare unequal, so a waitUntil on it simply keeps polling.
  nlohmann::json object() {
    const auto world = nlohmann::json::parse(server_->command("dump"));
    for (const auto& o : world["aiObjects"])
      if (o["atcId"] == "PLN1") return o;
    return nlohmann::json();
  }
  // Calls counted for the first client, or 0 with no client connected. An unchanged count shows
  // that nothing was sent.
  std::uint64_t calls() {
    const auto world = nlohmann::json::parse(server_->command("dump"));
    const auto& clients = world["clients"];
    return clients.empty() ? 0 : clients[0]["calls"].get<std::uint64_t>();
  }

  std::unique_ptr<simstand::Server> server_;
  EnvGuard env_;
  std::uint32_t objectId_ = 0;
};

TEST_F(FlightPlanHandOver, PathsAsTheSimulatorTakesThem) {
  struct Case {
    const char* name;
    const char* folder;
    bool handedOver;
  };
  // In the second row the bytes C3 A9 are the UTF-8 form of one accented letter; the third row is
  // not UTF-8 at all.
  const Case cases[] = {
      {"plain_folder", "orig_dest", true},
      {"non_ascii_folder", "R\xC3\xA9glages/orig_dest", true},
      {"folder_not_utf8_warning_no_hand_over", "Ablage\xFF/orig_dest", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    gf_openLog();
    g_flightPlanFolder = dir() / c.folder;
    fs::create_directories(g_flightPlanFolder);
    const std::uint64_t callsBefore = calls();
    LiveAc& aircraft = created(SizeClass::Heavy, "FRA", "JFK", objectId_);
    writeAiFlightPlan(aircraft);
    EXPECT_EQ(aircraft.flightPlanWritten, c.handedOver ? 1 : 0);
    EXPECT_EQ(planWarnings(), c.handedOver ? 0U : 1U);
    if (!c.handedOver) {
      // The refusal must come before any SimConnect call, not as an error from the simulator.
      EXPECT_EQ(calls(), callsBefore);
      continue;
    }
    // The server takes the plan in its own time, hence the polling. The path tells the rows apart:
    // they share object and route, so the plan of the row before would pass the two checks below.
    ASSERT_TRUE(waitUntil([&] { return object()["flightPlan"]["path"] == gf_flightPlanPath(objectId_).string(); },
                          3s));
    EXPECT_EQ(object()["flightPlan"]["departure"], "FRA");
    EXPECT_EQ(object()["flightPlan"]["destination"], "JFK");
  }
}

}  // namespace
}  // namespace qor::test
