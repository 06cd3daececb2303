// Recorded trails: with ai.recordTrails every written position stays with its time, heading and ground contact, also
// after its object is removed; a trail CSV for the map.
#include <filesystem>
#include <map>
#include <string>

#include "ai_objects.h"
#include "map.h"
#include "scenario.h"
#include "support/test_support.h"

namespace qor::test {
namespace {

class TrailRecordTest : public SimStandTest {};

TEST_F(TrailRecordTest, RecordedTrailKeepsEveryWriteWithTimeHeadingAndGroundContact) {
  auto scenario = gf_testScenario();
  scenario["ai"]["recordTrails"] = true;
  scenario["ai"]["staticCgToGroundFt"] = 8.0;
  startServer(scenario);
  ASSERT_TRUE(client.open());
  gf_defineAiPosition(client.handle);
  ASSERT_EQ(server->command("spawn TRAIL2 50.05 8.57"), "ok");
  DWORD objectId = 0;
  const auto spawned = dump();
  for (const auto& o : spawned["aiObjects"])
    if (o["atcId"] == "TRAIL2") objectId = o["objectId"].get<DWORD>();
  ASSERT_NE(objectId, 0u);
  // Descending onto the ground: on it from ground + CG + 1 ft down.
  const std::size_t writes = simstand::g_keptTrail + 10;
  for (std::size_t i = 0; i < writes; ++i) {
    const double alt = g_groundFt + 8.0 + static_cast<double>(writes - 1 - i) * 0.1;
    double position[8] = {50.0 + static_cast<double>(i) * 1e-5, 8.5, 0, 0, 1.5, alt, 0, 0};
    ASSERT_GE(SimConnect_SetDataOnSimObject(client.handle, 402, objectId, 0, 0, sizeof position, position), 0);
  }
  client.pump(100ms);
  const auto world = dump();
  nlohmann::json trail;
  for (const auto& o : world["aiObjects"])
    if (o["atcId"] == "TRAIL2") trail = o["trail"];
  ASSERT_EQ(trail.size(), writes);  // nothing falls off
  EXPECT_DOUBLE_EQ(trail.front()[0].get<double>(), 50.0);
  EXPECT_NEAR(trail.front()[3].get<double>(), 1.5 * 57.29577951308232, 1e-9);
  EXPECT_FALSE(trail.front()[4].get<bool>());
  EXPECT_FALSE(trail[writes - 12][4].get<bool>());  // 1.1 ft above rest
  EXPECT_TRUE(trail[writes - 11][4].get<bool>());   // 1.0 ft above rest
  EXPECT_TRUE(trail.back()[4].get<bool>());
  const double firstS = trail.front()[5].get<double>();
  const double lastS = trail.back()[5].get<double>();
  EXPECT_GE(lastS, firstS);
  EXPECT_LE(lastS, world["simTimeS"].get<double>());
}

TEST_F(TrailRecordTest, RemovedObjectKeepsItsRecordedTrailForTheTrailsCommandOnly) {
  struct Row {
    const char* name;
    bool record;
    std::size_t removedKept;  // trails of removed objects in the "trails" answer
  };
  const Row rows[] = {{"recorded", true, 1}, {"not_recorded", false, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto scenario = gf_testScenario();
    scenario["ai"]["recordTrails"] = row.record;
    startServer(scenario);
    ASSERT_TRUE(client.open());
    gf_defineAiPosition(client.handle);
    ASSERT_EQ(server->command("spawn GONE1 50.05 8.57"), "ok");
    ASSERT_EQ(server->command("spawn STAY1 50.06 8.57"), "ok");
    std::map<std::string, DWORD> ids;
    const auto spawned = dump();
    for (const auto& o : spawned["aiObjects"]) ids[o["atcId"].get<std::string>()] = o["objectId"].get<DWORD>();
    ASSERT_EQ(ids.size(), 2u);
    for (int i = 0; i < 3; ++i)
      for (const auto& [atcId, id] : ids) {
        double position[8] = {50.0 + static_cast<double>(i) * 1e-4, 8.5, 0, 0, 0.5, 1000, 0, 0};
        ASSERT_GE(SimConnect_SetDataOnSimObject(client.handle, 402, id, 0, 0, sizeof position, position), 0);
      }
    client.pump(100ms);
    ASSERT_EQ(server->command(fmt::format("remove {}", ids["GONE1"])), "ok");
    const auto trails = nlohmann::json::parse(server->command("trails"));
    std::size_t removed = 0;
    for (const auto& o : trails["objects"]) {
      ASSERT_EQ(o["trail"].size(), 3u) << o["atcId"];
      // A recorded point carries heading, ground contact and time; a kept one position alone.
      EXPECT_EQ(o["trail"][2].size(), row.record ? 6u : 3u);
      EXPECT_DOUBLE_EQ(o["trail"][2][0].get<double>(), 50.0002);
      // Where it was made, whatever was written since: a static is never written again.
      ASSERT_EQ(o["created"].size(), 6u) << o["atcId"];
      EXPECT_DOUBLE_EQ(o["created"][0].get<double>(), o["atcId"] == "GONE1" ? 50.05 : 50.06);
      EXPECT_TRUE(o["created"][4].get<bool>());
      if (o["atcId"] == "GONE1") {
        ++removed;
        EXPECT_EQ(o["objectId"].get<DWORD>(), ids["GONE1"]);
        EXPECT_GE(o["removedSimTimeS"].get<double>(), o["trail"][2][5].get<double>());
      } else {
        EXPECT_TRUE(o["removedSimTimeS"].is_null());
      }
    }
    EXPECT_EQ(removed, row.removedKept);
    // The world without trails, for observers that poll it.
    const auto world = nlohmann::json::parse(server->command("dump --no-trails"));
    ASSERT_EQ(world["aiObjects"].size(), 1u);
    EXPECT_FALSE(world["aiObjects"][0].contains("trail"));
    EXPECT_TRUE(dump()["aiObjects"][0].contains("trail"));
    client.close();
    server->stop();
    server.reset();
  }
}

TEST(TrailCsvTest, ReadsLatAndLonByTheirColumns) {
  const auto dir = makeTempDir();
  struct Row {
    const char* name;
    const char* text;
    std::size_t points;  // 0: refused
  };
  const Row rows[] = {
      {"trajectory", "tick,lat,lon,alt\n10,50.1,8.5,364\n20,50.2,8.6,364\n", 2},
      {"columns_swapped_crlf", "lon,lat\r\n8.5,50.1\r\n", 1},
      {"no_lon_column", "tick,lat\n10,50.1\n", 0},
      {"short_row", "lat,lon\n50.1\n", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path file = dir / (std::string(row.name) + ".csv");
    writeFile(file, row.text);
    if (row.points == 0) {
      EXPECT_THROW(simstand::gf_readTrailCsv(file), std::runtime_error);
      continue;
    }
    const simstand::TrailLine trail = simstand::gf_readTrailCsv(file);
    ASSERT_EQ(trail.size(), row.points);
    EXPECT_DOUBLE_EQ(trail.front().first, 50.1);
    EXPECT_DOUBLE_EQ(trail.front().second, 8.5);
  }
}

}  // namespace
}  // namespace qor::test
