// Flight plans that a client under wine could not open with the Windows file calls fail as in the simulator,
// even where simstand itself would find the file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "harness.h"
#include "support/env_guard.h"
#include "support/test_support.h"
#include "world_link.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPlan =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SimBase.Document Type=\"AceXML\" version=\"4,3\">\n"
    "<FlightPlan.FlightPlan>\n<FPType>IFR</FPType>\n<DepartureID>MUC</DepartureID>\n"
    "<DestinationID>FRA</DestinationID>\n</FlightPlan.FlightPlan>\n</SimBase.Document>\n\n";

// A profile folder in UTF-8 inside a wine prefix: the bytes a program would send if it gave the path as UTF-8
// rather than in the ANSI code page.
constexpr const char* kDrivePath = "C:\\users\\J\xC3\xBCrgen \xE7\x8E\x8B\\orig_dest\\4711.pln";

struct PlanRow {
  const char* name;
  bool drivePath;  // else the file's Unix name
  bool unopened;
  bool loaded;
};

TEST(FlightPlanTest, APathTheClientCouldNotOpenFailsWhereverItLeads) {
  const fs::path dir = makeTempDir();
  const fs::path prefix = dir / "prefix";
  const fs::path plan = prefix / "drive_c" / "users" / "J\xC3\xBCrgen \xE7\x8E\x8B" / "orig_dest" / "4711.pln";
  fs::create_directories(plan.parent_path());
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  writeFile(plan, kPlan);
  EnvGuard wine("WINEPREFIX", prefix.c_str());

  const PlanRow rows[] = {
      {"unix_name_loads", false, false, true},
      {"unix_name_unopened_fails", false, true, false},
      {"drive_path_in_the_prefix_loads", true, false, true},
      {"drive_path_in_the_prefix_unopened_fails", true, true, false},
  };
  for (const PlanRow& row : rows) {
    SCOPED_TRACE(row.name);
    simstand::World world{simstand::gf_parseScenario(gf_testScenario())};
    WorldLink link{world};
    link.call(SimCall::AICreateNonATCAircraft, [](SimFrameWriter& w) {
      w.str("Airliner A").str("DLH4AB").f64(50.05).f64(8.57).f64(364);
      w.f64(0).f64(0).f64(0).u32(1).u32(0).u32(104);  // pitch, bank, heading, on the ground, airspeed, request
    });
    ASSERT_EQ(world.aiObjects().size(), 1u);
    const DWORD objectId = world.aiObjects().begin()->first;
    link.records();
    const std::string path = row.drivePath ? std::string(kDrivePath) : plan.string();
    link.call(SimCall::AISetAircraftFlightPlan,
              [&](SimFrameWriter& w) { w.u32(objectId).str(path).u32(110).u32(row.unopened ? 1 : 0); });

    std::size_t failures = 0;
    for (const auto& record : link.records()) {
      SIMCONNECT_RECV_EXCEPTION e{};
      std::memcpy(&e, record.data(), std::min(sizeof e, record.size()));
      if (e.dwID != SIMCONNECT_RECV_ID_EXCEPTION) continue;
      EXPECT_EQ(e.dwException, static_cast<DWORD>(SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED));
      ++failures;
    }
    EXPECT_EQ(failures, row.loaded ? 0u : 1u);
    const auto object = world.dump()["aiObjects"][0];
    EXPECT_EQ(object.contains("flightPlan"), row.loaded);
    if (row.loaded) {
      EXPECT_EQ(object["flightPlan"]["departure"], "MUC");
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qor::test
