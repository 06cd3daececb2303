// What the simulator does on its own, seen through the client library: objects it removes, renames and moves,
// raw records it sends, and the position writes it flags when an object was not released or frozen.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ai_objects.h"
#include "harness.h"

namespace qor::test {
namespace {

class SimSideTest : public SimStandTest {
 protected:
  // Asks for definition 404 of one object and returns the answer.
  Received groundInfo(DWORD objectId, DWORD requestId) {
    // Uses EXPECT because the ASSERT macros need a function that returns void. Each caller passes
    // a request id not used before in its test, so an older answer cannot be taken for the new
    // one.
    EXPECT_GE(SimConnect_RequestDataOnSimObject(client.handle, requestId, 404, objectId, SIMCONNECT_PERIOD_ONCE), 0);
    EXPECT_TRUE(client.waitFor([&](const Received& r) { return r.isData(requestId); }));
    return client.match;
  }
};

TEST_F(SimSideTest, SimulatorRenamesMovesAndRemovesAnObject) {
  startServer();
  ASSERT_TRUE(client.open());
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 203, "ObjectRemoved"), 0);
  gf_defineGroundInfo(client.handle);
  const DWORD objectId = gf_create(client, "Airliner A", "DLH4AB", gf_at(50.05, 8.57, true));
  ASSERT_GT(objectId, g_userId);

  EXPECT_EQ(server->command(fmt::format("rename {} AS-GEN", objectId)), "ok");
  // The ATC id starts at byte 24 of definition 404, behind three values of 8 bytes each.
  EXPECT_EQ(groundInfo(objectId, 1).text(24), "AS-GEN");
  // A rename without a new name clears the ATC id and is not an error.
  EXPECT_EQ(server->command(fmt::format("rename {}", objectId)), "ok");
  EXPECT_EQ(groundInfo(objectId, 2).text(24), "");

  // The altitude in the command is above sea level, while the first field of the answer is the
  // height above ground: (g_groundFt + 3000) - g_groundFt = 3000. At that height the on-ground
  // flag, at byte 16, must have gone to 0.
  EXPECT_EQ(server->command(fmt::format("move {} 50.06 8.58 {}", objectId, g_groundFt + 3000)), "ok");
  auto answer = groundInfo(objectId, 3);
  EXPECT_DOUBLE_EQ(answer.field<double>(0), 3000.0);
  EXPECT_EQ(answer.field<std::int64_t>(16), 0);
  EXPECT_DOUBLE_EQ(dump()["aiObjects"][0]["latitude"].get<double>(), 50.06);

  EXPECT_EQ(server->command(fmt::format("remove {}", objectId)), "ok");
  EXPECT_TRUE(client.waitFor(gf_isRemoved(objectId)));
  EXPECT_TRUE(dump()["aiObjects"].empty());
  // The id is no longer valid after the removal, so the same command now gets an error.
  EXPECT_EQ(server->command(fmt::format("remove {}", objectId)), fmt::format("error: no AI object {}", objectId));
}

// Says what a client does before its three position writes and how many of them the server must
// flag. The two counts are independent of each other, so one write can add to both.
struct WriteRow {
  const char* name;
  bool releases;
  std::vector<DWORD> freezes;  // client events 214 to 216
  int unreleased;  // of three position writes
  int unfrozen;
};

class PositionWriteFlagTest : public SimSideTest, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(PositionWriteFlagTest, WritesWithoutReleaseOrFreezeAreFlaggedPerObject) {
  const WriteRow& row = GetParam();
  startServer();
  ASSERT_TRUE(client.open());
  HANDLE h = client.handle;
  gf_defineAiPosition(h);
  gf_defineGroundInfo(h);
  ASSERT_GE(SimConnect_MapClientEventToSimEvent(h, 214, "FREEZE_LATITUDE_LONGITUDE_SET"), 0);
  ASSERT_GE(SimConnect_MapClientEventToSimEvent(h, 215, "FREEZE_ALTITUDE_SET"), 0);
  ASSERT_GE(SimConnect_MapClientEventToSimEvent(h, 216, "FREEZE_ATTITUDE_SET"), 0);
  const DWORD objectId = gf_create(client, "Airliner A", "DLH4AB", gf_at(50.05, 8.57, true));
  ASSERT_GT(objectId, g_userId);
  // As the program does when its new object shows up: release it, then hold it in place.
  if (row.releases) {
    ASSERT_GE(SimConnect_AIReleaseControl(h, objectId, 103), 0);
  }
  for (const DWORD eventId : row.freezes) {
    ASSERT_GE(SimConnect_TransmitClientEvent(h, objectId, eventId, 1, 301, 0), 0);
  }
  // Laid out as definition 402: latitude, longitude, pitch, bank, heading, altitude, vertical
  // speed, airspeed. Latitude grows a little before each write, so the three positions differ.
  double position[8] = {50.05, 8.57, 0, 0, 1.0, g_groundFt + 8, 0, 0};
  for (int i = 0; i < 3; ++i) {
    position[0] += 0.0001;
    ASSERT_GE(SimConnect_SetDataOnSimObject(h, 402, objectId, 0, 0, sizeof position, position), 0);
  }
  groundInfo(objectId, 1);  // answered after the writes were taken

  const auto o = dump()["aiObjects"][0];
  EXPECT_EQ(o["positionWrites"], 3);
  EXPECT_EQ(o["positionWritesUnreleased"], row.unreleased);
  EXPECT_EQ(o["positionWritesUnfrozen"], row.unfrozen);
  EXPECT_EQ(o["released"], row.releases);
}

// Leaving out 215 alone is enough for all three writes to count as unfrozen, although 214 and 216
// were sent. The release has no influence on that count: ForgetsTheRelease gives 3 unreleased and
// 0 unfrozen.
INSTANTIATE_TEST_SUITE_P(
    Clients, PositionWriteFlagTest,
    ::testing::Values(
        WriteRow{"ReleasedAndFrozen", true, {214, 215, 216}, 0, 0},
        WriteRow{"ForgetsTheRelease", false, {214, 215, 216}, 3, 0},
        WriteRow{"ForgetsTheAltitudeFreeze", true, {214, 216}, 0, 3},
        WriteRow{"ForgetsEverything", false, {}, 3, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A record of `size` bytes: the header with this id, then the words, then `fill` up to the size.
std::vector<std::byte> lf_record(DWORD id, std::size_t size, std::initializer_list<DWORD> words, char fill = 0) {
  std::vector<std::byte> r(size, static_cast<std::byte>(fill));
  // The three DWORDs that start each SimConnect record: size, version and id, 12 bytes together.
  const DWORD head[3] = {static_cast<DWORD>(size), 6, id};
  std::memcpy(r.data(), head, sizeof head);
  // The words follow the header directly, so the caller must choose a size of at least 12 + 4 per
  // word. Event205 fills its record exactly: 12 + 3 * 4 = 24.
  std::size_t at = sizeof head;
  for (const DWORD w : words) {
    std::memcpy(r.data() + at, &w, sizeof w);
    at += sizeof w;
  }
  return r;
}

// Two digits for each byte with a leading zero, so 0x0a becomes 0a and the text is twice as long
// as the record.
std::string lf_hex(const std::vector<std::byte>& bytes) {
  std::string hex;
  for (const std::byte b : bytes) hex += fmt::format("{:02x}", static_cast<unsigned>(b));
  return hex;
}

struct InjectRow {
  const char* name;
  std::vector<std::byte> record;
};

class InjectTest : public SimStandTest, public ::testing::WithParamInterface<InjectRow> {};

// The record must arrive byte for byte, even when its id is unknown or its content does not fit
// its type. The request that follows shows that the link still answers afterwards.
TEST_P(InjectTest, BytesArriveAsOneRecordAndTheLinkGoesOn) {
  startServer();
  ASSERT_TRUE(client.open());
  const auto& expected = GetParam().record;
  EXPECT_EQ(server->command("inject " + lf_hex(expected)), "ok");
  ASSERT_TRUE(client.waitFor([&](const Received& r) { return r.bytes == expected; }));
  gf_define(client.handle, 409, {{"SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT64}});
  ASSERT_GE(SimConnect_RequestDataOnSimObject(client.handle, 108, 409, 0, SIMCONNECT_PERIOD_ONCE), 0);
  EXPECT_TRUE(client.waitFor([](const Received& r) { return r.isData(108); }));
}

// The sizes matter. A full event record has 24 bytes, so the one of 16 ends before its event id.
// In the two rows without NUL the fill character runs to the end of the record: with three words
// given, the 'F' starts at byte 24 and covers the other 264 of 288.
INSTANTIATE_TEST_SUITE_P(
    Records, InjectTest,
    ::testing::Values(InjectRow{"UnknownId0", lf_record(0, 12, {})}, InjectRow{"UnknownId10", lf_record(10, 16, {1})},
                      InjectRow{"UnknownId99", lf_record(99, 12, {})},
                      InjectRow{"IgnoredClientData16", lf_record(16, 44, {1, 2, 3})},
                      InjectRow{"IgnoredEventEx1_27", lf_record(27, 44, {SIMCONNECT_UNUSED, 201})},
                      InjectRow{"EventShorterThanItsType",
                                lf_record(SIMCONNECT_RECV_ID_EVENT, 16, {SIMCONNECT_UNUSED})},
                      InjectRow{"OpenNameWithoutNul", lf_record(SIMCONNECT_RECV_ID_OPEN, 308, {}, 'K')},
                      InjectRow{"FileNameWithoutNul",
                                lf_record(SIMCONNECT_RECV_ID_EVENT_FILENAME, 288, {SIMCONNECT_UNUSED, 205, 0}, 'F')},
                      InjectRow{"Event205", lf_record(SIMCONNECT_RECV_ID_EVENT, 24, {SIMCONNECT_UNUSED, 205, 0})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimSideTest, InjectedRecordTakesItsLengthAsItsSize) {
  startServer();
  ASSERT_TRUE(client.open());
  auto expected = lf_record(99, 16, {42});
  auto sent = expected;
  // Overwrites only the first DWORD, the size. The client must still receive 16 there, the real
  // length of the injected bytes, with the rest of the record unchanged.
  std::fill(sent.begin(), sent.begin() + 4, std::byte{0xff});
  EXPECT_EQ(server->command("inject " + lf_hex(sent)), "ok");
  EXPECT_TRUE(client.waitFor([&](const Received& r) { return r.bytes == expected; }));
}

}  // namespace
}  // namespace qor::test
