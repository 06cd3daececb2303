// What the stand-in's dump tells about each AI object the program drives: control events, engines, writes per
// data definition, frames, the model's centre of gravity; the creation calls as they arrived, and every object's
// coming and going.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "ai_objects.h"
#include "control.h"
#include "world_link.h"

namespace qor::test {
namespace {

class ObjectDumpTest : public ::testing::Test {
 protected:
  static simstand::Scenario scenario() {
    auto doc = gf_testScenario();
    // The announcements take turns between "before" and "after", which lets a test see whether a
    // refused creation uses up a turn.
    doc["ai"]["objectAddedOrder"] = "alternate";
    // A320 is the beginning of A320N and the heights differ, so a match on the shorter code would
    // show up as 7.0 instead of 7.5.
    doc["ai"]["staticCgByModel"] = {{"B738", 6.5}, {"A320", 7.0}, {"A320N", 7.5}};
    return simstand::gf_parseScenario(doc);
  }

  void SetUp() override {
    // The ids count up in the order of the names: FLAPS_SET is 217, SPOILERS_SET 218, GEAR_SET
    // 219, the engine start 220, the shutdown 221 and THROTTLE_SET 222. The tests use these
    // numbers, so a new name belongs at the end.
    DWORD eventId = 217;
    for (const char* name : {"FLAPS_SET", "SPOILERS_SET", "GEAR_SET", "ENGINE_AUTO_START", "ENGINE_AUTO_SHUTDOWN",
                             "THROTTLE_SET"})
      link.call(SimCall::MapClientEventToSimEvent, [&](SimFrameWriter& w) { w.u32(eventId++).str(name); });
    // Definition 401 holds three doubles in the order they are defined here: spoilers, then
    // throttle 1, then throttle 2. A write must pass its values in that same order.
    for (const char* name : {"SPOILERS HANDLE POSITION", "GENERAL ENG THROTTLE LEVER POSITION:1",
                             "GENERAL ENG THROTTLE LEVER POSITION:2"})
      link.define(401, name, "percent", SIMCONNECT_DATATYPE_FLOAT64);
    // Definition 402 is latitude, then altitude. Writes to it move the object and count as
    // position writes, which those to 401 do not.
    link.define(402, "Plane Latitude", "degree", SIMCONNECT_DATATYPE_FLOAT64);
    link.define(402, "Plane Altitude", "feet", SIMCONNECT_DATATYPE_FLOAT64);
  }

  // The object id, or 0 when the creation was refused.
  DWORD create(const std::string& title, const std::string& tail, bool onGround = true) {
    // A refused creation leaves the number of objects as it was, and that is how it is told from a
    // successful one.
    const std::size_t before = world.aiObjects().size();
    link.call(SimCall::AICreateNonATCAircraft, [&](SimFrameWriter& w) {
      // The fields follow the order of the SimConnect call: title, tail number, the init position
      // (latitude, longitude, altitude, pitch, bank, heading, on-ground flag, airspeed) and last
      // the request id.
      w.str(title).str(tail).f64(50.05).f64(8.57).f64(onGround ? g_groundFt : 3000.0);
      w.f64(-2.5).f64(1.0).f64(250.0).u32(onGround ? 1 : 0).u32(0).u32(104);
    });
    if (world.aiObjects().size() == before) return 0;
    // The new object is taken to be the one with the highest id, which holds as long as ids grow
    // with each creation.
    return world.aiObjects().rbegin()->first;
  }

  void event(DWORD objectId, DWORD eventId, DWORD data) {
    link.call(SimCall::TransmitClientEvent,
              [&](SimFrameWriter& w) { w.u32(objectId).u32(eventId).u32(data).u32(301).u32(0); });
  }

  void write(DWORD objectId, DWORD defineId, std::initializer_list<double> values) {
    const std::vector<double> block(values);
    // The size sent is the whole block in bytes, so three values make 24. It has to match the
    // definition: three values for 401, two for 402.
    const std::size_t bytes = block.size() * sizeof(double);
    link.call(SimCall::SetDataOnSimObject, [&](SimFrameWriter& w) {
      w.u32(defineId).u32(objectId).u32(0).u32(0).u32(bytes).block(block.data(), bytes);
    });
  }

  // Takes a new dump on each call, so the result is a snapshot that later calls to the world do
  // not change. An id that is not in the dump gives a JSON null.
  nlohmann::json object(DWORD objectId) {
    const auto dump = world.dump();
    for (const auto& o : dump["aiObjects"])
      if (o["objectId"] == objectId) return o;
    return nlohmann::json();
  }

  // The link is built from the world and so must be declared after it; members are also destroyed
  // in reverse order, which ends the link while the world still exists.
  simstand::World world{scenario()};
  WorldLink link{world};
};

TEST_F(ObjectDumpTest, ControlEventsAndEnginesKeepTheirLatestDataPerObject) {
  const DWORD driven = create("Tarvelon B738 One", "TRV101");
  const DWORD other = create("Tarvelon B738 Two", "TRV102");
  ASSERT_NE(driven, 0u);
  struct Row {
    const char* name;
    DWORD eventId;
    DWORD data;
    const char* field;
    nlohmann::json expected;
  };
  // The rows run in order on one object and build on each other: flaps go to 3072 and then to 0,
  // and the engines start in the first row and stop in the last. Data of 0 must be kept as 0,
  // distinct from the null of an event that never came.
  const Row rows[] = {
      {"engine_auto_start", 220, 0, "/enginesRunning", true},
      {"flaps_down", 217, 3072, "/controlEvents/flaps", 3072},
      {"latest_flaps_win", 217, 0, "/controlEvents/flaps", 0},
      {"gear", 219, 1, "/controlEvents/gear", 1},
      {"spoilers", 218, 16383, "/controlEvents/spoilers", 16383},
      {"throttle", 222, 0, "/controlEvents/throttle", 0},
      {"engine_auto_shutdown", 221, 0, "/enginesRunning", false},
  };
  for (const Row& row : rows) {
    event(driven, row.eventId, row.data);
    EXPECT_EQ(object(driven).at(nlohmann::json::json_pointer(row.field)), row.expected) << row.name;
  }
  // The second object got no event, so it shows that the state is kept per object and what it
  // looks like at the start.
  const auto untouched = object(other);
  EXPECT_EQ(untouched["enginesRunning"], false);
  EXPECT_EQ(untouched["controlEvents"],
            nlohmann::json::parse(R"({"flaps": null, "gear": null, "spoilers": null, "throttle": null})"));
}

// The changes keep a value that a later write replaced, each once, with the simulated time it was written.
TEST_F(ObjectDumpTest, WritesAreCountedPerDefinitionWithTheLatestValuesTheirChangesAndFramesPerObject) {
  const DWORD first = create("Tarvelon B738 One", "TRV101");
  world.advance(0.02);
  world.advance(0.02);
  const DWORD second = create("Tarvelon B738 Two", "TRV102");
  // No advance happens between here and the last write, so every change below carries this one
  // time.
  const double writtenAt = world.simTimeS();
  write(first, 401, {100.0, 100.0, 100.0});
  write(first, 401, {0.0, 50.0, 25.0});
  // Repeats the values before it: the count rises to 3, but the list of changes stays at two
  // entries.
  write(first, 401, {0.0, 50.0, 25.0});
  for (int i = 0; i < 3; ++i) write(first, 402, {50.06, 3000.0 + i});
  world.advance(0.02);

  const auto o = object(first);
  const nlohmann::json expected = {
      {"401",
       {{"count", 3},
        {"values", {0.0, 50.0, 25.0}},
        {"changes", {{writtenAt, {100.0, 100.0, 100.0}}, {writtenAt, {0.0, 50.0, 25.0}}}}}},
      {"402",
       {{"count", 3},
        {"values", {50.06, 3002.0}},
        {"changes", {{writtenAt, {50.06, 3000.0}}, {writtenAt, {50.06, 3001.0}}, {writtenAt, {50.06, 3002.0}}}}}}};
  EXPECT_EQ(o["dataWrites"], expected);
  EXPECT_EQ(o["positionWrites"], 3);
  EXPECT_DOUBLE_EQ(o["controls"]["spoilersPct"].get<double>(), 0.0);
  // One frame per advance since the object was created: the first saw all three, the second only
  // the last.
  EXPECT_EQ(o["frames"], 3);
  const auto later = object(second);
  EXPECT_TRUE(later["dataWrites"].empty());
  EXPECT_EQ(later["frames"], 1);
  const nlohmann::json counts = {
      {std::to_string(first), {{"atcId", "TRV101"}, {"positionWrites", 3}, {"frames", 3}}},
      {std::to_string(second), {{"atcId", "TRV102"}, {"positionWrites", 0}, {"frames", 1}}}};
  EXPECT_EQ(world.positionWrites(), counts);

  // An object written for hours keeps its first changes only.
  for (std::size_t i = 0; i < simstand::g_keptValueChanges + 10; ++i)
    write(second, 402, {50.06, static_cast<double>(i)});
  // Every altitude in the loop was new, so each write was a change, ten more than are kept. The
  // list stops at its limit and still begins with altitude 0, so it is the latest ten that are
  // left out.
  const auto changes = object(second)["dataWrites"]["402"]["changes"];
  ASSERT_EQ(changes.size(), simstand::g_keptValueChanges);
  EXPECT_EQ(changes.front()[1], nlohmann::json({50.06, 0.0}));
}

TEST_F(ObjectDumpTest, CreationCallsAreKeptWithTheirInitPositionTimeAndRefusal) {
  const DWORD first = create("Tarvelon B738 One", "TRV101", false);
  world.advance(0.05);  // half a simulator second at rate 10
  ASSERT_EQ(create("Broken Title", "TRV666"), 0u);
  world.advance(0.05);
  const DWORD third = create("Tarvelon B738 Three", "TRV103");

  const auto calls = world.dump()["creations"];
  ASSERT_EQ(calls.size(), 3u);
  // Compares the whole entry, so a field added to the dump's creations must be added here too. The
  // doubled braces are fmt's escape for literal ones; the single pair takes the object id.
  EXPECT_EQ(calls[0], nlohmann::json::parse(fmt::format(
                          R"({{"simTimeS": 0.0, "title": "Tarvelon B738 One", "atcId": "TRV101", "tailNumber": "TRV101",
                              "latitude": 50.05,
                              "longitude": 8.57, "altitudeFt": 3000.0, "pitchDeg": -2.5, "bankDeg": 1.0,
                              "headingDeg": 250.0, "onGround": 0, "airspeedKt": 0, "objectId": {}, "exception": 0}})",
                          first)));
  EXPECT_NEAR(calls[1]["simTimeS"].get<double>(), 0.5, 1e-9);
  // The refused call keeps its place between the two others, with object id 0 and the exception
  // that the client was sent.
  EXPECT_EQ(calls[1]["objectId"], 0);
  EXPECT_EQ(calls[1]["exception"], SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED);
  EXPECT_EQ(calls[2]["objectId"], third);
  // Alternate announcements: the refused call is no creation.
  EXPECT_EQ(object(first)["addedOrder"], "before");
  // Had the refused call taken a turn, the third would be "before" again.
  EXPECT_EQ(object(third)["addedOrder"], "after");
}

TEST_F(ObjectDumpTest, AnObjectsAtcIdIsItsTailNumberUpToTwelveCharacters) {
  struct Row {
    const char* name;
    const char* tail;
    const char* atcId;
  };
  const Row rows[] = {
      {"twelve kept whole", "ABCDEFGHIJKL", "ABCDEFGHIJKL"},
      {"a thirteenth loses its last", "ABCDEFGHIJKL*", "ABCDEFGHIJKL"},
      {"a longer one keeps its first twelve", "TRV1010101010101", "TRV101010101"},
  };
  for (const Row& row : rows) {
    const DWORD id = create("Tarvelon B738 One", row.tail);
    ASSERT_NE(id, 0u) << row.name;
    EXPECT_EQ(object(id)["atcId"], row.atcId) << row.name;
    auto call = world.dump()["creations"].back();  // an absent field reads as null
    EXPECT_EQ(call["atcId"], row.atcId) << row.name;
    // The creation record keeps the tail number at full length, even where the ATC id was cut.
    EXPECT_EQ(call["tailNumber"], row.tail) << row.name;
  }
}

// A client may name its objects in bytes that are not UTF-8; the control channel's answers still come, as JSON
// that shows each broken sequence as U+FFFD, and the stand-in lives on.
TEST_F(ObjectDumpTest, NamesThatAreNotUtf8ReachTheControlChannelReplaced) {
  // The title holds a malformed three-byte sequence and the tail number a stray continuation byte.
  // The literal is split before the 1 because a hex escape would otherwise take that digit in as
  // well.
  const DWORD id = create("Tarvelon B738 \xE0\x82\x85", "SDX\x80" "1");
  ASSERT_NE(id, 0u);
  ASSERT_EQ(simstand::gf_controlCommand(world, "rename " + std::to_string(id) + " NWZ\xC2"), "ok");
  for (const char* command : {"dump", "dump --no-trails", "events"}) {
    std::string reply;
    // The JSON library's dump throws on invalid UTF-8 unless told to replace it, so a plain
    // serialisation would fail here.
    ASSERT_NO_THROW(reply = simstand::gf_controlCommand(world, command)) << command;
    const auto json = nlohmann::json::parse(reply, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << command << " -> " << reply;
    EXPECT_NE(reply.find("\xEF\xBF\xBD"), std::string::npos) << command;
  }
  const auto dumped = nlohmann::json::parse(simstand::gf_controlCommand(world, "dump"));
  const auto& objects = dumped["aiObjects"];
  const auto renamed = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o["objectId"] == id; });
  ASSERT_NE(renamed, objects.end());
  EXPECT_EQ((*renamed)["atcId"], "NWZ\xEF\xBF\xBD");
  // The rename changed the object's ATC id only; the creation record still shows the tail number
  // as it arrived.
  EXPECT_EQ(dumped["creations"].back()["tailNumber"], "SDX\xEF\xBF\xBD" "1");
}

TEST_F(ObjectDumpTest, ObjectEventsRecordEveryComingAndGoingWithTimeCauseAndPlace) {
  const DWORD flown = create("Tarvelon B738 One", "TRV101", false);
  const DWORD parked = create("Tarvelon B738 Two", "TRV102");
  ASSERT_EQ(create("Broken Title", "TRV666"), 0u);  // refused: no object came
  const auto spawned = world.spawnObject("AS-GEN", 50.04, 8.56, std::nullopt, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
  ASSERT_TRUE(spawned);
  world.advance(0.1);  // one simulator second at rate 10
  // Moves the object away from where it was created, so its removal event must report 50.07 and
  // 2500 ft and not the init position.
  write(flown, 402, {50.07, 2500.0});
  link.call(SimCall::AIRemoveObject, [&](SimFrameWriter& w) { w.u32(flown).u32(0); });
  ASSERT_TRUE(world.removeAiObject(*spawned));
  world.advance(0.1);
  // Of the client's two objects only the parked one is left by now, so the disconnect adds a
  // single event.
  world.disconnect(link.id());

  struct Row {
    const char* name;
    const char* event;
    const char* by;
    DWORD objectId;
    const char* owner;
    const char* atcId;
    double simTimeS;
    double latitude;
    double altitudeFt;
    bool onGround;
  };
  // In the order the events must arrive, since a row's index is also its expected seq. On the
  // ground the altitude is the ground plus the model's height: 6.5 for B738, and 8.0 for AS-GEN,
  // which contains none of the mapped codes.
  const Row rows[] = {
      {"created_in_the_air", "added", "client", flown, "Tarvelon", "TRV101", 0.0, 50.05, 3000.0, false},
      {"created_on_the_ground", "added", "client", parked, "Tarvelon", "TRV102", 0.0, 50.05, g_groundFt + 6.5, true},
      {"spawned_by_the_simulator", "added", "simulator", *spawned, "", "AS-GEN", 0.0, 50.04, g_groundFt + 8.0, true},
      {"removed_where_it_was_last_put", "removed", "client", flown, "Tarvelon", "TRV101", 1.0, 50.07, 2500.0, false},
      {"removed_by_the_simulator", "removed", "simulator", *spawned, "", "AS-GEN", 1.0, 50.04, g_groundFt + 8.0, true},
      {"gone_with_its_client", "removed", "disconnect", parked, "Tarvelon", "TRV102", 2.0, 50.05, g_groundFt + 6.5,
       true},
  };
  const auto all = world.objectEvents(0);
  // "next" is the seq to ask for on the following read: six events with seq 0 to 5 give 6, and
  // reading from 6 returns nothing yet.
  EXPECT_EQ(all["next"], std::size(rows));
  EXPECT_EQ(all["lost"], 0);
  ASSERT_EQ(all["events"].size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const auto& e = all["events"][i];
    EXPECT_EQ(e["seq"], i) << row.name;
    EXPECT_EQ(e["event"], row.event) << row.name;
    EXPECT_EQ(e["by"], row.by) << row.name;
    EXPECT_EQ(e["objectId"], row.objectId) << row.name;
    EXPECT_EQ(e["owner"], row.owner) << row.name;
    EXPECT_EQ(e["atcId"], row.atcId) << row.name;
    EXPECT_NEAR(e["simTimeS"].get<double>(), row.simTimeS, 1e-9) << row.name;
    EXPECT_DOUBLE_EQ(e["latitude"].get<double>(), row.latitude) << row.name;
    EXPECT_DOUBLE_EQ(e["altitudeFt"].get<double>(), row.altitudeFt) << row.name;
    EXPECT_EQ(e["onGround"], row.onGround) << row.name;
    EXPECT_GT(e["wallTimeS"].get<double>(), 1.5e9) << row.name;  // Unix seconds
  }
  // A reader goes on where it stopped.
  const auto later = world.objectEvents(4);
  ASSERT_EQ(later["events"].size(), 2u);
  EXPECT_EQ(later["events"][0]["seq"], 4);
  EXPECT_TRUE(world.objectEvents(6)["events"].empty());
}

TEST(ObjectEventsTest, AReaderTooFarBehindLearnsHowManyEventsItLost) {
  simstand::World world(simstand::gf_parseScenario(gf_testScenario()));
  // Each pair makes two events, so with an even limit the total is the limit plus 10. The oldest
  // ten are dropped, a read from 0 reports them as lost, and the first one still held has seq 10.
  const std::size_t pairs = simstand::g_keptObjectEvents / 2 + 5;
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto id = world.spawnObject("AS-GEN", 50.04, 8.56, std::nullopt, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
    ASSERT_TRUE(id && world.removeAiObject(*id));
  }
  const auto events = world.objectEvents(0);
  EXPECT_EQ(events["next"], 2 * pairs);
  EXPECT_EQ(events["lost"], 10);
  ASSERT_EQ(events["events"].size(), simstand::g_keptObjectEvents);
  EXPECT_EQ(events["events"][0]["seq"], 10);
  EXPECT_EQ(world.objectEvents(10)["lost"], 0);
}

TEST_F(ObjectDumpTest, TheLongestModelCodeInTheTitleGivesModelAndCentreOfGravity) {
  struct Row {
    const char* title;
    const char* model;
    double cgFt;
  };
  // The A320N title contains both Airbus codes and must take the longer. The last title contains
  // no mapped code, which leaves the model empty and the height at the default of 8.0 ft.
  const Row rows[] = {
      {"Tarvelon B738 Air", "B738", 6.5},
      {"Airbus A320N Tarvelon", "A320N", 7.5},
      {"Airbus A320 Tarvelon", "A320", 7.0},
      {"Tarvelon E190 Air", "", 8.0},
  };
  for (const Row& row : rows) {
    const auto o = object(create(row.title, "TRV101"));
    EXPECT_EQ(o["atcModel"], row.model) << row.title;
    EXPECT_DOUBLE_EQ(o["staticCgToGroundFt"].get<double>(), row.cgFt) << row.title;
    // Created on the ground, it stands on its wheels.
    EXPECT_DOUBLE_EQ(o["altitudeFt"].get<double>(), g_groundFt + row.cgFt) << row.title;
  }
}

TEST(ObjectDumpScenarioTest, StaticCgByModelMustMapCodesToHeights) {
  struct Row {
    const char* name;
    const char* value;
    const char* error;
  };
  const Row rows[] = {
      {"not_an_object", R"(["B738"])", "scenario: ai.staticCgByModel: must map model codes to heights in feet"},
      {"empty_code", R"({"": 6.5})", "scenario: ai.staticCgByModel: a model code must not be empty"},
      {"not_a_number", R"({"B738": "low"})", "scenario: B738: must be a number"},
      {"out_of_range", R"({"B738": 120})", "scenario: B738: must be from 0 to 100"},
  };
  for (const Row& row : rows) {
    // Each row starts from a new document, so one row's bad value cannot affect the next.
    auto doc = gf_testScenario();
    doc["ai"]["staticCgByModel"] = nlohmann::json::parse(row.value);
    try {
      simstand::gf_parseScenario(doc);
      // Reached only if the parser accepted the bad value. An exception of a type other than
      // runtime_error is not caught below and fails the test as well.
      ADD_FAILURE() << row.name;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), row.error) << row.name;
    }
  }
}

}  // namespace
}  // namespace qor::test
