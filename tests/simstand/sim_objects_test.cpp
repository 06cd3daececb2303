// The stand-in's own objects and links: the AI id base, objects it spawns itself, dropped links, the trail of
// written positions and the lights each object was sent.
#include "ai_objects.h"
#include "scenario.h"

namespace qor::test {
namespace {

class SimObjectsTest : public SimStandTest {
 protected:
  // Takes a fresh dump on each call, so the answer is the state at that moment and does not follow
  // later changes. The first object with this ATC id wins, and a null value means there is none.
  nlohmann::json objectByAtcId(const std::string& atcId) {
    const auto world = dump();
    for (const auto& o : world["aiObjects"])
      if (o["atcId"] == atcId) return o;
    return nlohmann::json();
  }
};

// Without a base the first id is 100, unless the user's id is already past that: user 7 gives 100,
// user 500 gives 501. A base from the scenario is used as it is, here 536870912 = 0x20000000.
TEST(ObjectIdBaseTest, FirstAiIdFollowsTheScenario) {
  struct Row {
    const char* name;
    int userId;
    std::optional<double> base;
    std::uint32_t firstId;
  };
  const Row rows[] = {
      {"DefaultAboveASmallUserId", 7, std::nullopt, 100},
      {"DefaultFollowsALargeUserId", 500, std::nullopt, 501},
      {"HexadecimalRange", 1, 536870912.0, 0x20000000u},
  };
  for (const Row& row : rows) {
    auto doc = gf_testScenario();
    doc["user"]["objectId"] = row.userId;
    // An empty base leaves the key out of the document altogether, which is what selects the
    // default.
    if (row.base) doc["ai"]["objectIdBase"] = *row.base;
    simstand::World world(simstand::gf_parseScenario(doc));
    const auto id = world.spawnObject("AS-GEN", 50.05, 8.57, std::nullopt, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
    ASSERT_TRUE(id) << row.name;
    EXPECT_EQ(*id, row.firstId) << row.name;
  }
}

// Neither base may be accepted, so the user id in gf_testScenario has to stay at 7 or higher for
// this test to hold.
TEST(ObjectIdBaseTest, ABaseAtOrBelowTheUserIdIsRefused) {
  for (const double base : {7.0, 3.0}) {
    auto doc = gf_testScenario();
    doc["ai"]["objectIdBase"] = base;
    try {
      simstand::gf_parseScenario(doc);
      // Does not end the test, unlike FAIL, so the second base is still tried when the first is
      // wrongly accepted.
      ADD_FAILURE() << base;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "scenario: ai.objectIdBase: must be above user.objectId") << base;
    }
  }
}

TEST_F(SimObjectsTest, SpawnedObjectsAreAnnouncedWithTheirTypeAndOnlyAircraftAnswerByType) {
  startServer();
  ASSERT_TRUE(client.open());
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 202, "ObjectAdded"), 0);
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 203, "ObjectRemoved"), 0);
  gf_defineGroundInfo(client.handle);
  // Gives the server time to take the subscriptions before the first spawn, since an object added
  // earlier would not be announced to this client.
  client.pump(50ms);
  struct Row {
    const char* command;
    const char* atcId;
    DWORD type;
    double altitudeFt;
  };
  // The first command leaves out altitude and type and gets 8 feet above the ground and aircraft.
  // The other two give both, and an explicit altitude of 0 is kept as 0 and not replaced by the
  // default.
  const Row rows[] = {
      {"spawn AS-GEN 50.05 8.57", "AS-GEN", SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT, g_groundFt + 8.0},
      {"spawn N123AB 50.06 8.58 3364 aircraft", "N123AB", SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT, 3364},
      {"spawn Ferry 50.04 8.56 0 boat", "Ferry", SIMCONNECT_SIMOBJECT_TYPE_BOAT, 0},
  };
  for (const Row& row : rows) {
    // Taken before the command because the object's id is known only afterwards, when its
    // announcement may already be among the received records. Searching from the mark still finds
    // it and skips the records of earlier rows.
    const std::size_t mark = client.received.size();
    ASSERT_EQ(server->command(row.command), "ok") << row.command;
    const auto o = objectByAtcId(row.atcId);
    ASSERT_FALSE(o.is_null()) << row.command;
    EXPECT_EQ(o["objectType"], row.type) << row.command;
    EXPECT_DOUBLE_EQ(o["altitudeFt"].get<double>(), row.altitudeFt) << row.command;
    // No client created the object, so the owner is empty.
    EXPECT_EQ(o["owner"], "") << row.command;
    const DWORD id = o["objectId"].get<DWORD>();
    ASSERT_TRUE(client.waitFrom(mark, gf_isAdded(id))) << row.command;
    EXPECT_EQ(client.match.as<SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE>().eObjType, row.type) << row.command;
  }
  const std::size_t mark = client.received.size();
  // The radius is in metres: 20 nautical miles of 1852 m are 37040 m.
  ASSERT_GE(SimConnect_RequestDataOnSimObjectType(client.handle, 101, 404, 20 * 1852,
                                                  SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT),
            0);
  // The answer comes as one record per object, numbered up to dwoutof, so the list is complete
  // when both numbers are equal.
  ASSERT_TRUE(client.waitFrom(mark, [](const Received& r) {
    const auto d = r.as<SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE>();
    return r.isData(101) && d.dwentrynumber == d.dwoutof;
  }));
  std::vector<std::string> listed;
  // In definition 404 the ATC id follows two FLOAT64 values and one INT64, so the text starts at
  // byte 3 * 8 = 24.
  for (std::size_t i = mark; i < client.received.size(); ++i)
    if (client.received[i].isData(101)) listed.push_back(client.received[i].text(24));
  // Ferry is missing because the request asks for aircraft only, and D-ATVL was there without a
  // spawn command. The comparison also fixes the order, with the spawned aircraft in the order of
  // their commands.
  EXPECT_EQ(listed, (std::vector<std::string>{"D-ATVL", "AS-GEN", "N123AB"}));

  const DWORD boat = objectByAtcId("Ferry")["objectId"].get<DWORD>();
  const std::size_t removeMark = client.received.size();
  ASSERT_EQ(server->command(fmt::format("remove {}", boat)), "ok");
  ASSERT_TRUE(client.waitFrom(removeMark, gf_isRemoved(boat)));
  EXPECT_EQ(client.match.as<SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE>().eObjType, SIMCONNECT_SIMOBJECT_TYPE_BOAT);
}

// The rows share one server with room for a single object, so their order matters. The refused
// commands must not use up that room: the sixth row takes it and the seventh, the same command
// again, finds it full.
TEST_F(SimObjectsTest, SpawnCommandErrors) {
  auto scenario = gf_testScenario();
  scenario["ai"]["maxObjects"] = 1;
  startServer(scenario);
  struct Row {
    const char* line;
    const char* reply;
  };
  const Row rows[] = {
      {"spawn AS-GEN 50.05", "error: spawn <atcId>"},
      {"spawn AS-GEN 50.05 8.57 364 boat extra", "error: spawn <atcId>"},
      {"spawn AS-GEN north 8.57", "error: not a number: north"},
      {"spawn AS-GEN 91 8.57", "error: latitude or longitude out of range"},
      {"spawn AS-GEN 50.05 8.57 364 submarine", "error: object type must be"},
      {"spawn AS-GEN 50.05 8.57", "ok"},
      {"spawn AS-GEN 50.05 8.57", "error: too many objects"},
  };
  // Compares only the beginning of each reply, so the rest of a usage or error text may change.
  for (const Row& row : rows) EXPECT_TRUE(server->command(row.line).starts_with(row.reply)) << row.line;
}

TEST_F(SimObjectsTest, DropClosesEveryClientLinkAndKeepsListening) {
  startServer();
  ASSERT_TRUE(client.open());
  const DWORD objectId = gf_create(client, "Airliner A", "DLH4AB", gf_at(50.05, 8.57, true));
  ASSERT_GT(objectId, 0u);
  ASSERT_EQ(server->command("drop"), "ok");
  // The link ends without QUIT: dispatching fails once what had arrived is handed over.
  const auto end = std::chrono::steady_clock::now() + 3s;
  HRESULT hr = S_OK;
  while (hr >= 0 && std::chrono::steady_clock::now() < end) {
    hr = SimConnect_CallDispatch(client.handle, [](SIMCONNECT_RECV*, DWORD, void*) {}, nullptr);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_LT(hr, 0);
  EXPECT_EQ(client.count([](const Received& r) { return r.id() == SIMCONNECT_RECV_ID_QUIT; }), 0u);
  // The dropped client's objects went with it; a new client is taken.
  EXPECT_TRUE(dump()["aiObjects"].empty());
  TestClient second;
  ASSERT_TRUE(second.open());
  // One client, not two: the dropped link has left the list and only the new one is in it.
  EXPECT_EQ(dump()["clients"].size(), 1u);
  EXPECT_FALSE(server->finished());
}

TEST_F(SimObjectsTest, TrailKeepsTheWrittenPositionsInOrderAndLightsTheSwitchesSent) {
  startServer();
  ASSERT_TRUE(client.open());
  gf_defineAiPosition(client.handle);
  for (const auto& [id, name] : {std::pair{207u, "NAV_LIGHTS_SET"}, {206u, "BEACON_LIGHTS_SET"},
                                 {210u, "LANDING_LIGHTS_SET"}, {211u, "CABIN_LIGHTS_SET"}})
    ASSERT_GE(SimConnect_MapClientEventToSimEvent(client.handle, id, name), 0);
  ASSERT_EQ(server->command("spawn TRAIL1 50.05 8.57"), "ok");
  const DWORD objectId = objectByAtcId("TRAIL1")["objectId"].get<DWORD>();
  // Three more writes than the trail holds, so that the oldest ones must be pushed out.
  const std::size_t writes = simstand::g_keptTrail + 3;
  for (std::size_t i = 0; i < writes; ++i) {
    // The eight values of definition 402, with latitude at index 0 and altitude at index 5. Both
    // grow with i, so each write can be recognised: write 3 has altitude 1003, which makes it the
    // oldest one left in the trail.
    double position[8] = {50.0 + static_cast<double>(i) * 1e-4, 8.5, 0, 0, 0, 1000.0 + static_cast<double>(i), 0, 0};
    ASSERT_GE(SimConnect_SetDataOnSimObject(client.handle, 402, objectId, 0, 0, sizeof position, position), 0);
  }
  // Event 207 is sent twice, first on and then off, so the last value has to win and nav ends at
  // 0. Landing is sent a plain 0.
  for (const auto& [event, data] : {std::pair{207u, 1u}, {206u, 1u}, {210u, 0u}, {211u, 1u}, {207u, 0u}})
    ASSERT_GE(SimConnect_TransmitClientEvent(client.handle, objectId, event, data, 301, 0), 0);
  // Neither the writes nor the events are answered, so the client waits a little to let the server
  // take them before the dump.
  client.pump(100ms);
  const auto o = objectByAtcId("TRAIL1");
  const auto& trail = o["trail"];
  ASSERT_EQ(trail.size(), simstand::g_keptTrail);
  EXPECT_DOUBLE_EQ(trail.front()[2].get<double>(), 1003.0);  // the oldest three fell off
  EXPECT_DOUBLE_EQ(trail.back()[2].get<double>(), 1000.0 + static_cast<double>(writes - 1));
  EXPECT_DOUBLE_EQ(trail.back()[0].get<double>(), 50.0 + static_cast<double>(writes - 1) * 1e-4);
  // Counts all writes, including the three that no longer appear in the trail.
  EXPECT_EQ(o["positionWrites"], writes);
  // Taxi, strobes and logo were sent nothing and stay at 0.
  EXPECT_EQ(o["lights"], nlohmann::json::parse(R"({"nav":0,"beacon":1,"landing":0,"taxi":0,"strobes":0,"logo":0,
                                                   "cabin":1})"));
}

}  // namespace
}  // namespace qor::test
