// The stand-in's world on injected time: the simulator-second clock, the user's attitude, path and ground
// contact, and how position writes are judged against release and freeze.
#include <gtest/gtest.h>

#include <cmath>

#include "ai_objects.h"
#include "control.h"
#include "world_link.h"

namespace qor::test {
namespace {

// Drives a World through the wire frames of a WorldLink and through control command lines, then
// checks what comes back in data records or in the world's dump. Time moves only when a test calls
// advance with real seconds; simulator time runs simRate times as fast, so 0.02 s at rate 10 is
// 0.2 simulator seconds. Requests sent between two advances belong to the same frame, which is
// what the position-write tests at the end rely on.
simstand::Scenario lf_scenario(double simRate = 10, double frameRateHz = 50) {
  auto doc = gf_testScenario();
  doc["simRate"] = simRate;
  doc["frameRateHz"] = frameRateHz;
  return simstand::gf_parseScenario(doc);
}

struct ClockRow {
  const char* name;
  double simRate;
  double frameRateHz;
};

class SecondClockTest : public ::testing::TestWithParam<ClockRow> {};

// A frame may span several simulator seconds or only part of one, and each second still has to be
// answered. At rate 3 and 2 Hz a frame covers 1.5 s: 37 frames reach 55.5, the 38th reaches 57,
// and 57 answers are due. At rate 128 and 1 Hz a single frame owes 128.
TEST_P(SecondClockTest, OneAnswerPerSimulatedSecond) {
  const ClockRow& row = GetParam();
  simstand::World world(lf_scenario(row.simRate, row.frameRateHz));
  WorldLink link(world);
  link.define(409, "SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT64);
  link.request(108, 409, SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_SECOND);
  // Drops what arrived before the first frame, so that the count starts together with the clock.
  link.records();
  std::size_t answers = 0;
  // The frame cap ends the loop should the clock stand still.
  for (int frame = 0; frame < 100000 && world.simTimeS() < 56.0; ++frame) {
    world.advance(1.0 / row.frameRateHz);
    for (const auto& r : link.records()) answers += WorldLink::head(r).dwRequestID == 108 ? 1 : 0;
  }
  EXPECT_EQ(answers, static_cast<std::size_t>(std::floor(world.simTimeS())));
  // With a clock that never moved the equality above would hold as 0 == 0; this lower bound makes
  // that case fail.
  EXPECT_GE(answers, 56u);
}

INSTANTIATE_TEST_SUITE_P(Rates, SecondClockTest,
                         ::testing::Values(ClockRow{"Rate20At5Hz", 20, 5}, ClockRow{"Rate1At30Hz", 1, 30},
                                           ClockRow{"Rate128At1Hz", 128, 1}, ClockRow{"HalfRateAt7Hz", 0.5, 7},
                                           ClockRow{"Rate3At2Hz", 3, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads the user's definition-403 fields that the attitude and ground tests look at.
struct UserView {
  // The order follows the define calls in SetUp, since a data record carries its values in the
  // order they were defined.
  double latitudeDeg, pitchRad, bankRad, altitudeFt, verticalSpeedFps;
  std::int64_t onGround;
};

class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link.define(1, "Plane Latitude", "degree", SIMCONNECT_DATATYPE_FLOAT64);
    link.define(1, "Plane Pitch degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64);
    link.define(1, "Plane Bank degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64);
    link.define(1, "Plane Altitude", "feet", SIMCONNECT_DATATYPE_FLOAT64);
    link.define(1, "Vertical Speed", "feet per second", SIMCONNECT_DATATYPE_FLOAT64);
    link.define(1, "SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT64);
    link.records();
  }
  UserView user() {
    link.request(1, 1, SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_ONCE);
    const auto records = link.records();
    UserView v{};
    EXPECT_EQ(records.size(), 1u);
    // Six fields of 8 bytes make the 48 that the copies below read; a missing or shorter record
    // gives the zeroed view instead.
    if (records.size() != 1 || records[0].size() < SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE + 48) return v;
    const std::byte* p = records[0].data() + SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE;
    std::memcpy(&v.latitudeDeg, p, 8);
    std::memcpy(&v.pitchRad, p + 8, 8);
    std::memcpy(&v.bankRad, p + 16, 8);
    std::memcpy(&v.altitudeFt, p + 24, 8);
    std::memcpy(&v.verticalSpeedFps, p + 32, 8);
    std::memcpy(&v.onGround, p + 40, 8);
    return v;
  }
  std::string command(const std::string& line) { return simstand::gf_controlCommand(world, line); }

  // Declared before link, whose constructor already connects to it; members are made in
  // declaration order.
  simstand::World world{[] {
    auto doc = gf_testScenario();
    doc["user"]["pitchDeg"] = -3.0;
    doc["user"]["bankDeg"] = 12.0;
    doc["user"]["verticalSpeedFps"] = 8.5;
    return simstand::gf_parseScenario(doc);
  }()};
  WorldLink link{world};
};

TEST_F(UserTest, PitchBankAndVerticalSpeedComeFromTheScenarioThenTheCommand) {
  auto v = user();
  // The scenario and the command speak degrees, the definition asks for radians: -3 degrees has to
  // arrive as about -0.0524, with its sign kept.
  EXPECT_NEAR(v.pitchRad, -3.0 * M_PI / 180, 1e-12);
  EXPECT_NEAR(v.bankRad, 12.0 * M_PI / 180, 1e-12);
  EXPECT_DOUBLE_EQ(v.verticalSpeedFps, 8.5);
  ASSERT_EQ(command("attitude 2 -25 -11.5"), "ok");
  v = user();
  EXPECT_NEAR(v.pitchRad, 2.0 * M_PI / 180, 1e-12);
  EXPECT_NEAR(v.bankRad, -25.0 * M_PI / 180, 1e-12);
  EXPECT_DOUBLE_EQ(v.verticalSpeedFps, -11.5);
}

// The rows close in on the limit from both sides: 8 ft above the ground still counts as standing,
// 8.5 ft no longer does, and a position below the ground counts as standing too.
TEST_F(UserTest, OnGroundFollowsTheHeightAboveTheGround) {
  struct Row {
    const char* name;
    double aboveGroundFt;
    std::int64_t onGround;
  };
  // The user's centre of gravity stands 7 ft above its wheels.
  const Row rows[] = {{"AtGroundElevation", 0, 1},    {"AtItsCentreOfGravity", 7, 1}, {"WithinTheMargin", 8, 1},
                      {"JustAboveTheMargin", 8.5, 0}, {"Flying", 2500, 0},            {"BelowTheGround", -20, 1}};
  for (const Row& row : rows) {
    ASSERT_EQ(command(fmt::format("teleport 50.05 8.57 {}", g_groundFt + row.aboveGroundFt)), "ok");
    EXPECT_EQ(user().onGround, row.onGround) << row.name;
  }
}

TEST_F(UserTest, PathPointsCarryAltitudesAndTheDescentEndsOnTheGround) {
  // The half-way check expects 1000 ft above the ground, so this start has to lie 2000 ft above
  // it: 2364 goes with a g_groundFt of 364. Change them together.
  ASSERT_EQ(command("teleport 50.0 8.5 2364"), "ok");
  // 0.05 degree of latitude (3 nm) at 360 kt: 30 simulator seconds, 3 real seconds at 10 x.
  ASSERT_EQ(command(fmt::format("path 360 50.05 8.5 {}", g_groundFt)), "ok");
  for (int frame = 0; frame < 75; ++frame) world.advance(0.02);  // 15 simulator seconds: half way
  auto v = user();
  EXPECT_NEAR(v.latitudeDeg, 50.025, 1e-4);
  EXPECT_NEAR(v.altitudeFt, g_groundFt + 1000, 5);
  EXPECT_EQ(v.onGround, 0);
  // About 75 more frames finish the path; 200 is only a cap. A ground speed of zero marks the
  // arrival, after which position and altitude must equal the last point exactly, without
  // overshoot.
  for (int frame = 0; frame < 200 && world.user().groundSpeedKt > 0; ++frame) world.advance(0.02);
  v = user();
  EXPECT_DOUBLE_EQ(v.latitudeDeg, 50.05);
  EXPECT_DOUBLE_EQ(v.altitudeFt, g_groundFt);
  EXPECT_EQ(v.onGround, 1);
}

// Position writes to one AI object of the test link, judged against release and freeze.
class PositionWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link.define(402, "Plane Latitude", "degree", SIMCONNECT_DATATYPE_FLOAT64);
    link.define(402, "Plane Longitude", "degree", SIMCONNECT_DATATYPE_FLOAT64);
    link.define(402, "Plane Altitude", "feet", SIMCONNECT_DATATYPE_FLOAT64);
    link.define(401, "SPOILERS HANDLE POSITION", "percent", SIMCONNECT_DATATYPE_FLOAT64);
    // The three names get the ids 214, 215 and 216, the ones freeze() sends.
    int eventId = 214;
    for (const char* name : {"FREEZE_LATITUDE_LONGITUDE_SET", "FREEZE_ALTITUDE_SET", "FREEZE_ATTITUDE_SET"})
      link.call(SimCall::MapClientEventToSimEvent, [&](SimFrameWriter& w) { w.u32(eventId++).str(name); });
    link.call(SimCall::AICreateNonATCAircraft, [](SimFrameWriter& w) {
      w.str("Airliner A").str("DLH4AB").f64(50.05).f64(8.57).f64(g_groundFt);
      w.f64(0).f64(0).f64(0).u32(1).u32(0).u32(104);  // pitch, bank, heading, on the ground, airspeed, request
    });
    // Has to hold before the next line, which reads the first entry and would be undefined on an
    // empty map.
    ASSERT_EQ(world.aiObjects().size(), 1u);
    objectId = world.aiObjects().begin()->first;
  }
  void release() {
    link.call(SimCall::AIReleaseControl, [&](SimFrameWriter& w) { w.u32(objectId).u32(103); });
  }
  void freeze(DWORD data = 1) {
    for (DWORD eventId : {214u, 215u, 216u})
      link.call(SimCall::TransmitClientEvent,
                [&](SimFrameWriter& w) { w.u32(objectId).u32(eventId).u32(data).u32(301).u32(0); });
  }
  // Both definitions share one block. 402 sends all 24 bytes as latitude, longitude and altitude;
  // 401 sends only the first 8, so 50.06 arrives as a spoiler value.
  void write(DWORD defineId = 402) {
    const double block[3] = {50.06, 8.58, g_groundFt + 500};
    const std::size_t bytes = defineId == 402 ? sizeof block : sizeof(double);
    link.call(SimCall::SetDataOnSimObject,
              [&](SimFrameWriter& w) { w.u32(defineId).u32(objectId).u32(0).u32(0).u32(bytes).block(block, bytes); });
  }
  nlohmann::json object() { return world.dump()["aiObjects"][0]; }

  simstand::World world{lf_scenario()};
  WorldLink link{world};
  DWORD objectId = 0;
};

// The first write comes before the freeze, but no advance lies between them, so both fall into one
// frame and the write is not held against the client.
TEST_F(PositionWriteTest, FreezeQueuedBehindTheFirstPositionsOfItsFrameIsInTime) {
  release();
  write();
  freeze();
  world.advance(0.02);
  write();
  world.advance(0.02);
  const auto o = object();
  EXPECT_EQ(o["positionWrites"], 2);
  EXPECT_EQ(o["positionWritesUnreleased"], 0);
  EXPECT_EQ(o["positionWritesUnfrozen"], 0);
  EXPECT_EQ(o["frozen"], nlohmann::json::parse(R"({"latLon": true, "altitude": true, "attitude": true})"));
}

// The first two writes each have their frame closed by advance while the object is neither
// released nor frozen, so both counters reach 2. The third shares its frame with the release and
// the freeze and adds only to the total.
TEST_F(PositionWriteTest, WritesOfFramesBeforeTheReleaseAndFreezeAreCounted) {
  write();
  world.advance(0.02);
  write();
  world.advance(0.02);
  release();
  freeze();
  write();
  world.advance(0.02);
  const auto o = object();
  EXPECT_EQ(o["positionWrites"], 3);
  EXPECT_EQ(o["positionWritesUnreleased"], 2);
  EXPECT_EQ(o["positionWritesUnfrozen"], 2);
}

// The spoiler write leaves the total alone, so the one counted write is the later 402 one. It
// follows freeze(0) and is therefore unfrozen, while the release still stands.
TEST_F(PositionWriteTest, LiftedFreezeCountsAgainAndOtherDefinitionsDoNotCount) {
  release();
  freeze();
  write(401);
  world.advance(0.02);
  freeze(0);
  write();
  // The frame under way is judged by the dump as things stand.
  const auto o = object();
  EXPECT_EQ(o["positionWrites"], 1);
  EXPECT_EQ(o["positionWritesUnfrozen"], 1);
  EXPECT_EQ(o["positionWritesUnreleased"], 0);
}

}  // namespace
}  // namespace qor::test
