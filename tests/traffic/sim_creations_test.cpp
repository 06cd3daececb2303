// AI objects through SimClient: creations matched by their ATC ID, failures, objects of others, objects in range,
// removals, and creations given up.
#include <sstream>
#include <tuple>

#include "foundation/geo.h"
#include "shell/controls.h"
#include "sim_fixture.h"
#include "traffic/engine/engine.h"

namespace qor::test {
namespace {

// Tests how SimClient pairs the AI objects a simulator reports with the creations the program
// queued. One group queues creations through a connected client and waits for the resulting
// events; another hands crafted records straight to dispatch(), which fixes their order exactly.
// Both read the outcome from the shared event list, the log and, in some tests, g_removeQueue.
// Where records are dispatched after connect(), stopClient() comes first. The engine tick is set
// by hand, so an expiry of 6000 ticks needs no real waiting.
class SimCreationTest : public SimLinkTest {};

// Crafts an in-range answer for dispatch(), so a test can choose the height, ATC ID and ground
// flag of an object that no simulator holds. The ground elevation is fixed at kGroundFt, which is
// why the expected events and log lines can name it.
std::vector<std::byte> inRange(DWORD objectId, double aglFt, std::string_view atcId, std::int64_t onGround = 1) {
  return craftData(SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, 101, objectId,
                   groundInfo(aglFt, kGroundFt, onGround, atcId));
}

struct OrderRow {
  const char* name;
  const char* order;
};
// GoogleTest finds this overload by argument lookup and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const OrderRow& row, std::ostream* os) { *os << row.name; }

class SimCreationOrderTest : public SimLinkTest, public ::testing::WithParamInterface<OrderRow> {};

TEST_P(SimCreationOrderTest, CreationsAreMatchedByTheirAtcIdOrReportedAsFailed) {
  auto scenario = simScenario();
  // The row decides whether the added event comes ahead of the in-range answer or behind it; the
  // expected events are the same for both orders.
  scenario["ai"]["objectAddedOrder"] = GetParam().order;
  scenario["ai"]["addedDeferralS"] = 0.2;
  connect(scenario);
  struct Row {
    const char* name;
    const char* title;
    const char* callsign;
    std::uint32_t hexid;
    SimEventKind kind;
    double b;
  };
  // A callsign ending in a star gives StaticCreated, one without gives LiveCreated. Only the live
  // row expects a value in b, kAiCgFt; the static and failing rows expect 0.
  const Row rows[] = {
      {"Live", "Airliner A", "DLH4AB", 0x3C6444, SimEventKind::LiveCreated, kAiCgFt},
      {"Static", "Airliner B", "BAW1*", 5000, SimEventKind::StaticCreated, 0.0},
      {"HighestStatic", "Airliner B", "AFR2*", 10000, SimEventKind::StaticCreated, 0.0},
      {"FailingTitle", "Broken Title", "KLM3", 0x484C53, SimEventKind::CreationFailed, 0.0},
  };
  for (const Row& row : rows) {
    gf_queueAICreate(creation(row.title, row.callsign, row.hexid));
    // InRange events are left out because their id field holds the on-ground flag and not a hexid,
    // so they say nothing about this creation.
    const auto event = waitEvent(
        [&](const SimObjectEvent& e) { return e.id == row.hexid && e.kind != SimEventKind::InRange; }, 20.0);
    ASSERT_TRUE(event) << row.name;
    EXPECT_EQ(event->kind, row.kind) << row.name;
    EXPECT_EQ(event->a, 0.0) << row.name;
    EXPECT_EQ(event->b, row.b) << row.name;
    EXPECT_EQ(event->waitTicks, 0) << row.name;
    // A failed creation has no object: its event carries object id 0, and there is nothing to look
    // up as released or frozen, so the row ends here.
    if (row.kind == SimEventKind::CreationFailed) {
      EXPECT_EQ(event->objectId, 0u) << row.name;
      continue;
    }
    EXPECT_EQ(event->objectId, objectId(row.callsign)) << row.name;
    // Released at once, frozen with the next frame.
    EXPECT_TRUE(waitUntil([&] {
      const auto o = object(row.callsign);
      return o["released"] == true && o["frozen"] == nlohmann::json::parse(
                                                          R"({"latLon": true, "altitude": true, "attitude": true})");
    })) << row.name;
  }
}

// The suffix generator turns the row name into part of the test name, which GoogleTest accepts
// only if it is unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, SimCreationOrderTest,
                         ::testing::Values(OrderRow{"AddedBeforeInRange", "before"},
                                           OrderRow{"AddedAfterInRange", "after"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both creations carry the same ATC ID, so the callsign alone cannot tell them apart. The object
// with the lower id has to go to the creation queued first, hexid 0x100001, and the higher one to
// 0x100002.
TEST_F(SimCreationTest, OneCallsignTwiceMatchesTheFirstPendingCreationFirst) {
  connect();
  gf_queueAICreate(creation("Airliner A", "TWIN1", 0x100001));
  gf_queueAICreate(creation("Airliner A", "TWIN1", 0x100002, {50.06, 8.58}));
  // Both objects must exist before the dump is read, because the expected pairs are built from
  // entries 0 and 1.
  ASSERT_TRUE(waitUntil([&] { return dump()["aiObjects"].size() == 2; }));
  const auto world = dump();
  const std::uint32_t first = world["aiObjects"][0]["objectId"];
  const std::uint32_t second = world["aiObjects"][1]["objectId"];
  // The expected pairing rests on ids rising in the order of creation, so this is checked before
  // it is used.
  ASSERT_LT(first, second);
  const auto live = [](const SimObjectEvent& e) { return e.kind == SimEventKind::LiveCreated; };
  ASSERT_TRUE(waitEvent([&](const SimObjectEvent& e) { return live(e) && e.id == 0x100002; }, 20.0));
  // Collects object and hexid from the live events in the order they were reported. A swapped
  // pair, a repeated one or a reversed order would each fail the comparison.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> matched;
  for (const SimObjectEvent& e : simEvents())
    if (live(e)) matched.emplace_back(e.objectId, e.id);
  EXPECT_EQ(matched, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{first, 0x100001}, {second, 0x100002}}));
}

TEST_F(SimCreationTest, ALongCallsignIsSentAsItsFirstTwelveCharactersAndMatchedOnThem) {
  connect();
  struct Row {
    const char* name;
    const char* callsign;
    std::uint32_t hexid;
    SimEventKind kind;
    const char* tailNumber;
  };
  // The cut comes after twelve characters, star included: ABCDEFGHIJK1* has thirteen, so its star
  // is lost on the way to the simulator and the tail number is ABCDEFGHIJK1. The event must still
  // say StaticCreated, so the kind cannot be taken from the ATC ID that comes back.
  const Row rows[] = {
      {"TwelveKeptWhole", "ABCDEFGHIJKL", 0x300001, SimEventKind::LiveCreated, "ABCDEFGHIJKL"},
      {"LearnedStaticWithItsStar", "ABCDEFGHIJK1*", 5001, SimEventKind::StaticCreated, "ABCDEFGHIJK1"},
      {"RegistrationOfAnOddFeed", "REGISTRATION-1234", 0x300002, SimEventKind::LiveCreated, "REGISTRATION"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_queueAICreate(creation("Airliner A", row.callsign, row.hexid));
    const auto event = waitEvent(
        [&](const SimObjectEvent& e) { return e.id == row.hexid && e.kind != SimEventKind::InRange; }, 20.0);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, row.kind);
    // Looked up by the shortened tail number, since that is the name the simulator has for the
    // object.
    EXPECT_EQ(event->objectId, objectId(row.tailNumber));
    // The rows run one at a time, so the last entry of the creations is the one this row has just
    // queued.
    EXPECT_EQ(dump()["creations"].back()["tailNumber"], row.tailNumber);
  }
  // Had the shortened ATC ID not been matched, the object would have been logged as somebody
  // else's.
  EXPECT_EQ(logCount("just spawned"), 0u);
}

// The stand-in measures on a slightly larger earth: a few metres inside the range by the program's measure lies
// a few metres beyond it by the stand-in's, and 135 m beyond the simulator's widest radius at its edge.
TEST_F(SimCreationTest, ACreationAtTheEdgeOfTheRangeIsSeenWhateverTheSimulatorsMeasure) {
  connect();
  struct Row {
    const char* name;
    std::int32_t rangeNm;
    const char* callsign;
    std::uint32_t hexid;
  };
  const Row rows[] = {
      {"TenMiles", 10, "EDGE1", 0x300010},
      {"AnAirportRadiusBeyondTheSimulatorsReach", 150, "WIDE1", 0x300011},
  };
  constexpr double kFeetPerNm = 1852.0 / 0.3048;
  constexpr double kInsideFt = 10.0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_setRange(row.rangeNm);
    // Ten feet, about 3 m, inside the range as the program measures it. For ten miles that is
    // 60761 - 10 = 60751 ft due north of the user. The range is read back from g_rangeNm, so the
    // spot follows the value gf_setRange stored.
    const LatLon at = gf_destination(kUserAt, 0.0, g_rangeNm.load() * kFeetPerNm - kInsideFt);
    // Makes sure that the object really lies inside by the program's own measure; otherwise a
    // creation that is not seen would prove nothing.
    ASSERT_LT(gf_distanceNm(kUserAt, at), g_rangeNm.load());
    g_engineTick.store(20);  // a tick of the in-range request alone
    gf_queueAICreate(creation("Airliner A", row.callsign, row.hexid, at));
    std::optional<SimObjectEvent> created;
    // The engine does not run here, so the loop sends the periodic requests itself until the live
    // event shows up. The result of waitUntil is not needed: the optional stays empty on a timeout
    // and the assertion below reports it.
    waitUntil([&] {
      for (const SimObjectEvent& e : simEvents())
        if (e.kind == SimEventKind::LiveCreated && e.id == row.hexid) created = e;
      if (!created) gf_periodicSimRequests();
      return created.has_value();
    });
    ASSERT_TRUE(created) << "the creation was not seen in range";
    EXPECT_EQ(created->objectId, objectId(row.callsign));
  }
  // Neither range may make the simulator answer with this exception, not even the 150 mile row.
  EXPECT_EQ(logCount("SIMCONNECT_EXCEPTION #31"), 0u);
}

TEST_F(SimCreationTest, AFailureNamedBySendIdZeroRemovesTheCreationWhosePacketIdWasUnknown) {
  connect();
  // With this call failing, the creation is queued without a known packet id, so a later exception
  // cannot be tied to it by that number.
  simconnect_test::failCall(SimCall::GetLastSentPacketID, 1);
  gf_queueAICreate(creation("Broken Title", "KLM4", 0x484C54));
  ASSERT_TRUE(waitUntil([] { return logCount("==> GetLastSentPacketID") == 1; }));
  // The simulator's own refusal names the real packet id: no entry has it.
  std::this_thread::sleep_for(100ms);
  // The refusal for the broken title has had time to arrive, yet the creation must still be
  // pending: its packet id matches no entry.
  EXPECT_TRUE(simEvents().empty());
  // The middle number is the send id. Zero fits the entry whose packet id is unknown, so this
  // exception removes the pending creation and reports it as failed.
  ASSERT_EQ(server->command("exception 22 0 1"), "ok");
  const auto event = waitEvent([](const SimObjectEvent& e) { return e.kind == SimEventKind::CreationFailed; });
  ASSERT_TRUE(event);
  EXPECT_EQ(event->id, 0x484C54u);
  EXPECT_EQ(event->objectId, 0u);
  // Gone: a second one finds nothing.
  ASSERT_EQ(server->command("exception 22 0 1"), "ok");
  // Serves as a marker. Exceptions are handled in the order they were sent, so once number 99 is
  // in the log the second number 22 has been dealt with, and the event count below is final.
  ASSERT_EQ(server->command("exception 99 0 0"), "ok");
  ASSERT_TRUE(waitUntil([] { return logCount("SIMCONNECT_EXCEPTION #99") == 1; }));
  EXPECT_EQ(simEvents().size(), 1u);
}

// One simulator generation with the form its object ids take in the log. The KittyHawk row prints
// them in decimal, 100; the SunRise row in hexadecimal, so its base of 536870912 reads 20000000.
// An empty idBase leaves the scenario's own value in place.
struct ForeignRow {
  const char* name;
  const char* generation;
  bool choice2020;
  std::optional<double> idBase;
  const char* firstIdText;
};
void PrintTo(const ForeignRow& row, std::ostream* os) { *os << row.name; }

class SimForeignObjectTest : public SimLinkTest, public ::testing::WithParamInterface<ForeignRow> {};

// Puts four objects into the simulator that no creation asked for: two with the ATC ID AS-GEN,
// another aircraft and a boat. The first kind gives a single notice, the aircraft gives one line
// of its own, the boat gives none, and no creation event may come from any of them.
TEST_P(SimForeignObjectTest, ObjectsOfOthersAreLoggedAndNeverReported) {
  const ForeignRow& row = GetParam();
  // Set before connect(), together with the scenario's generation, so the program and the
  // simulator agree on the generation from the first record on.
  g_isMsfs2020.store(row.choice2020);
  auto scenario = simScenario();
  scenario["generation"] = row.generation;
  if (row.idBase) scenario["ai"]["objectIdBase"] = *row.idBase;
  connect(scenario);
  // Two objects with the same ATC ID, so that a notice logged per object would show up as two
  // lines.
  spawn("AS-GEN");
  spawn("AS-GEN");
  ASSERT_EQ(server->command("spawn N123AB 50.06 8.58"), "ok");
  ASSERT_EQ(server->command("spawn Ferry 50.04 8.56 0 boat"), "ok");
  // An object is logged after its added event and an in-range answer have both arrived, so the
  // request is repeated until the line appears.
  ASSERT_TRUE(waitUntil(
      [&] {
        requestInRange(20.0);
        return logCount("just spawned") == 1;
      },
      3s));
  // One more round of answers for objects that are known by now: none of them may be logged a
  // second time. The exception after it marks the point at which those answers have been handled.
  requestInRange(20.0);
  ASSERT_EQ(server->command("exception 99 0 0"), "ok");
  ASSERT_TRUE(waitUntil([] { return logCount("SIMCONNECT_EXCEPTION #99") == 1; }));
  const auto notice = logLinesWith("Spawned by Asobo");
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(notice[0], fmt::format("Spawned by Asobo, oid: {}, callsign AS-GEN, altaboveGnd:8 ft, onground:1, "
                                   "gnd_alt:364 ft",
                                   row.firstIdText));
  EXPECT_EQ(logCount("This message will be logged only once..."), 1u);
  const std::uint32_t other = objectId("N123AB");
  EXPECT_EQ(logLinesWith("just spawned"),
            std::vector<std::string>{fmt::format("just spawned, but not by Tarvelon, oid: {}, callsign 'N123AB', "
                                                 "altaboveGnd:8 ft, onground:1, gnd_alt:364 ft",
                                                 gf_objectIdText(other))});
  EXPECT_EQ(logCount("Ferry"), 0u);
  for (const SimObjectEvent& e : simEvents()) {
    EXPECT_NE(e.kind, SimEventKind::LiveCreated);
    EXPECT_NE(e.kind, SimEventKind::StaticCreated);
    // Known objects: only the aircraft, once their first answer was had.
    if (e.kind == SimEventKind::InRange) {
      EXPECT_NE(e.objectId, objectId("Ferry"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SimForeignObjectTest,
                         ::testing::Values(ForeignRow{"KittyHawkDecimalIds", "KittyHawk", true, std::nullopt, "100"},
                                           ForeignRow{"SunRiseHexadecimalIds", "SunRise", false, 536870912.0,
                                                      "20000000"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimCreationTest, TheSimulatorsOwnTrafficIsNoticedOncePerRun) {
  // Each object needs its added event first; without it the in-range answer would count as one for
  // a known object and no notice would come.
  for (const DWORD id : {150u, 151u}) {
    dispatch(addRemove(202, id));
    dispatch(inRange(id, 0, "AS-GEN"));
  }
  EXPECT_EQ(logCount("Spawned by Asobo"), 1u);
  // The reset clears the record that the notice was given, as a new run would. The log itself is
  // kept, so the next notice makes the count 2 and not 1.
  gf_resetSimLinkState();
  dispatch(addRemove(202, 152));
  dispatch(inRange(152, 0, "AS-GEN"));
  EXPECT_EQ(logCount("Spawned by Asobo"), 2u);
}

// No added event is dispatched for these ids, so the in-range answers concern known objects. They
// are reported up to and including 2500 ft: 2500.0 passes, 2500.5 does not. An empty ATC ID, one
// with a star and the user's own object are passed over whatever their height.
TEST_F(SimCreationTest, KnownObjectsInRangeAreReportedUpTo2500FeetWithAPlainAtcId) {
  struct Row {
    const char* name;
    DWORD objectId;
    double aglFt;
    const char* atcId;
    std::int64_t onGround;
    bool reported;
  };
  const Row rows[] = {
      {"AtTheLimit", 150, 2500.0, "DLH4AB", 0, true},
      {"OnTheGround", 151, 0.0, "DLH4AC", 1, true},
      {"AboveTheLimit", 152, 2500.5, "DLH4AD", 0, false},
      {"EmptyAtcId", 153, 10.0, "", 1, false},
      {"StaticAircraft", 154, 10.0, "DLH4*", 1, false},
      {"UsersOwnId", g_initialUserObjectId, 0.0, "D-ATVL", 1, false},
  };
  for (const Row& row : rows) {
    {
      // Emptied for each row, so the count of 0 or 1 below belongs to this row alone.
      std::lock_guard lock(g_simObjectEventMutex);
      g_simObjectEvents.clear();
    }
    dispatch(inRange(row.objectId, row.aglFt, row.atcId, row.onGround));
    const auto events = simEvents();
    ASSERT_EQ(events.size(), row.reported ? 1u : 0u) << row.name;
    if (!row.reported) continue;
    EXPECT_EQ(events[0].kind, SimEventKind::InRange) << row.name;
    EXPECT_EQ(events[0].objectId, row.objectId) << row.name;
    // In an InRange event the id field carries the ground flag, a holds the ground elevation and b
    // the height above it.
    EXPECT_EQ(events[0].id, static_cast<std::uint32_t>(row.onGround)) << row.name;
    EXPECT_EQ(events[0].a, kGroundFt) << row.name;
    EXPECT_EQ(events[0].b, row.aglFt) << row.name;
  }
  EXPECT_EQ(logCount("just spawned"), 0u);
}

// Feeds added and removed events directly and reads from the later in-range answers which objects
// counted as new. A new object with a foreign ATC ID would be logged as just spawned; a known one
// gives an InRange event.
TEST_F(SimCreationTest, OnlyAircraftAboveTheUsersIdAreNewAndARemovalPrunesThem) {
  // Id 2 is the user's until the first state answer; a boat is no aircraft.
  dispatch(addRemove(202, 2));
  dispatch(addRemove(202, 160, SIMCONNECT_SIMOBJECT_TYPE_BOAT));
  // Object 161 enters as new and is taken out again by the next record. If the removal left it on
  // the list, its in-range answer further down would be logged as a new spawn.
  dispatch(addRemove(202, 161));
  dispatch(addRemove(203, 161));
  // Object 1 was not added in this test, yet its removal is expected among the events; that of the
  // boat 162 is not.
  dispatch(addRemove(203, 1));
  dispatch(addRemove(203, 162, SIMCONNECT_SIMOBJECT_TYPE_BOAT));
  // The first state answer sets the user's object id to kUserId. From then on id 2 is an ordinary
  // object, and its in-range answer is reported like the others.
  dispatch(userStateRecord(UserAircraftState{.latitude = kUserAt.lat, .longitude = kUserAt.lon}));
  ASSERT_EQ(g_userObjectId.load(), kUserId);
  for (const DWORD id : {2u, 160u, 161u}) dispatch(inRange(id, 0, fmt::format("N{}", id)));
  std::vector<std::pair<SimEventKind, std::uint32_t>> events;
  for (const SimObjectEvent& e : simEvents()) events.emplace_back(e.kind, e.objectId);
  // Removals are reported whatever the id; afterwards all three are known objects, none is new.
  EXPECT_EQ(events, (std::vector<std::pair<SimEventKind, std::uint32_t>>{{SimEventKind::Removed, 161},
                                                                          {SimEventKind::Removed, 1},
                                                                          {SimEventKind::InRange, 2},
                                                                          {SimEventKind::InRange, 160},
                                                                          {SimEventKind::InRange, 161}}));
  EXPECT_EQ(logCount("just spawned"), 0u);
}

// A few metres beyond the program's own in-range request by the stand-in's measure: never seen, given up, and its
// object, named by the id the simulator assigned to it, goes with it.
TEST_F(SimCreationTest, ACreationNotSeenForSixThousandTicksIsGivenUpAndItsObjectRemoved) {
  connect();
  gf_setRange(10);
  constexpr double kStandInEarthRadiusNm = 3440.065;
  constexpr double kBeyondM = 5.0;
  const double requestM = gf_inRangeRequestMeters(g_rangeMeters.load());
  const double ourFt = (requestM + kBeyondM) / 0.3048 * (g_earthDiameterNm / 2.0) / kStandInEarthRadiusNm;
  g_engineTick.store(20);  // a tick of the in-range request alone
  gf_queueAICreate(creation("Airliner A", "FAR1", 0x100003, gf_destination(kUserAt, 0.0, ourFt)));
  ASSERT_TRUE(waitUntil([&] { return objectId("FAR1") != 0; }));
  const std::uint32_t late = objectId("FAR1");
  // Several in-range requests go out and are answered without the object, so the give-up below
  // comes from its not being seen and not from a lack of requests.
  for (int i = 0; i < 5; ++i) {
    gf_periodicSimRequests();
    std::this_thread::sleep_for(20ms);
  }
  // Queued at tick 20, the creation is 6019 - 20 = 5999 ticks old here and must still be pending.
  // At 6020 it reaches 6000 and is given up.
  g_engineTick.store(6019);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(simEvents().empty());
  g_engineTick.store(6020);
  const auto given = waitEvent([](const SimObjectEvent& e) { return e.kind == SimEventKind::CreationFailed; });
  ASSERT_TRUE(given);
  EXPECT_EQ(given->id, 0x100003u);
  EXPECT_EQ(given->objectId, 0u);
  // A value of 1 marks a creation that was given up; a title the simulator refuses reports 0.
  EXPECT_EQ(given->a, 1.0);
  // The log writes the hexid in decimal: 0x100003 is 1048579.
  EXPECT_EQ(logLinesWith("not seen in range"),
            std::vector<std::string>{"==> creation of FAR1 (hexid 1048579) not seen in range for 60 s, given up"});
  const auto removed =
      waitEvent([&](const SimObjectEvent& e) { return e.kind == SimEventKind::Removed && e.objectId == late; });
  ASSERT_TRUE(removed) << "the given-up creation's object stayed";
  EXPECT_EQ(logLinesWith("late object"),
            std::vector<std::string>{fmt::format("late object {} of the given-up creation of FAR1 is removed",
                                                 gf_objectIdText(late))});
  EXPECT_TRUE(dump()["aiObjects"].empty());
  for (const SimObjectEvent& e : simEvents()) EXPECT_NE(e.kind, SimEventKind::LiveCreated);
}

// Crafts the record with which the simulator names the object made for a request. The request id
// is what ties it to a creation, so a test can send it early, late or for a creation that has
// already been given up.
std::vector<std::byte> assignedId(DWORD requestId, DWORD objectId) {
  return craft<SIMCONNECT_RECV_ASSIGNED_OBJECT_ID>(SIMCONNECT_RECV_ID_ASSIGNED_OBJECT_ID,
                                                   [&](SIMCONNECT_RECV_ASSIGNED_OBJECT_ID& r) {
                                                     r.dwRequestID = requestId;
                                                     r.dwObjectID = objectId;
                                                   });
}

// After the give-up the assigned id alone names the creation's object.
TEST_F(SimCreationTest, AnAssignedIdThatComesAfterTheGiveUpStillNamesItsCreationsObject) {
  const DWORD late = gf_creationRequestId(1);
  // Put on the list by hand before connect(), pending since tick 0, so it expires as soon as the
  // engine tick reaches g_creationExpiryTicks.
  g_pendingCreations.push_back(PendingCreation{1, 0x200001, "LATE1", 0, late, 0});
  connect();
  g_engineTick.store(g_creationExpiryTicks);
  ASSERT_TRUE(waitUntil([] { return simEvents().size() == 1; }));
  // With the client stopped, the record is dispatched by this thread alone, and nothing takes the
  // id off g_removeQueue before it is checked.
  stopClient();
  dispatch(assignedId(late, 180));
  std::lock_guard lock(g_simConnectMutex);
  EXPECT_EQ(g_removeQueue, std::vector<std::uint32_t>{180});
}

TEST_F(SimCreationTest, TheListOfGivenUpCreationsKeepsTheNewest) {
  // Creations pending since tick 0, given up at once.
  for (std::uint16_t i = 0; i <= g_expiredCreationsKept; ++i)
    g_pendingCreations.push_back(
        PendingCreation{i + 1u, 0x200000u + i, fmt::format("EXP{}", i), 0, gf_creationRequestId(i + 1)});
  connect();
  g_engineTick.store(g_creationExpiryTicks);
  ASSERT_TRUE(waitUntil([] { return simEvents().size() == g_expiredCreationsKept + 1; }));
  stopClient();
  // The oldest fell off the list: its late object is only somebody else's.
  for (const auto& [serial, id, callsign] : {std::tuple{1, 170u, "EXP0"}, {2, 171u, "EXP1"}}) {
    dispatch(assignedId(gf_creationRequestId(static_cast<std::uint16_t>(serial)), id));
    dispatch(addRemove(202, id));
    dispatch(inRange(id, 0, callsign));
  }
  EXPECT_EQ(logCount("callsign 'EXP0'"), 1u);
  EXPECT_EQ(logCount("given-up creation of EXP1"), 1u);
  std::lock_guard lock(g_simConnectMutex);
  EXPECT_EQ(g_removeQueue, std::vector<std::uint32_t>{171});
}

// Records in the orders the documentation leaves open: when the assigned id comes against the added event and the
// in-range answers, and an id used again after its object was removed.
struct RecordOrderRow {
  const char* name;
  std::vector<const char*> callsigns;  // creation i has hexid 0x400000 + i and request serial i + 1
  // "added <id>", "removed <id>", "inrange <id> <atcId>", "assigned <creation> <id>", "giveup" (every creation
  // still pending is given up; its own reports are not counted)
  std::vector<std::string> steps;
  // This list and the three below it are compared whole and in order, so an extra, missing or
  // repeated entry fails the row.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> created;  // object, creation
  std::vector<std::uint32_t> givenUp;                            // creations
  std::vector<std::uint32_t> removed;                            // objects SimClient removes, in order
  std::vector<std::uint32_t> othersLogged;                       // objects logged as not ours
};
void PrintTo(const RecordOrderRow& row, std::ostream* os) { *os << row.name; }

class SimRecordOrderTest : public SimLinkTest, public ::testing::WithParamInterface<RecordOrderRow> {};

// Plays the steps of a row into dispatch() without a running client, then compares the events, the
// log and the remove queue with the row's lists. A client runs only during a "giveup" step,
// because the expiry of pending creations happens there.
TEST_P(SimRecordOrderTest, EveryObjectOfOursIsCreditedToItsOwnCreationOrRemovedOnce) {
  const RecordOrderRow& row = GetParam();
  // Creation i is entered with hexid 0x400000 + i and the request id of serial i + 1, all pending
  // since tick 0. The steps and the expected lists refer to it by i.
  for (std::size_t i = 0; i < row.callsigns.size(); ++i)
    g_pendingCreations.push_back(PendingCreation{static_cast<std::uint32_t>(i + 1),
                                                 static_cast<std::uint32_t>(0x400000 + i), row.callsigns[i], 0,
                                                 gf_creationRequestId(static_cast<std::uint16_t>(i + 1))});
  std::vector<SimObjectEvent> events;
  for (const std::string& step : row.steps) {
    std::istringstream in(step);
    std::string kind;
    DWORD id = 0;
    in >> kind;
    if (kind == "giveup") {
      // What was reported before the give-up is kept aside, then the list is emptied, so that the
      // wait below counts the give-up's own reports alone.
      events = simEvents();
      clearSimEvents();
      // Read before connect(), while no client thread changes the list. It may be less than the
      // number of callsigns, since earlier steps can already have settled some creations.
      const std::size_t pending = g_pendingCreations.size();
      connect();
      g_engineTick.store(g_creationExpiryTicks);
      ASSERT_TRUE(waitUntil([&] { return simEvents().size() == pending; })) << "the give-up";
      // Stopped again before the next step, so that the following records are dispatched by this
      // thread in the order the row gives.
      stopClient();
      clearSimEvents();
      continue;
    }
    if (kind == "assigned") {
      std::uint16_t creation = 0;
      in >> creation >> id;
      // The row counts creations from 0 and the serials start at 1, so "assigned 1 170" uses the
      // request id of serial 2.
      dispatch(assignedId(gf_creationRequestId(creation + 1), id));
      continue;
    }
    in >> id;
    if (kind == "inrange") {
      std::string atcId;
      in >> atcId;
      dispatch(inRange(id, 0, atcId));
    } else {
      // A step word not handled above is "added" or "removed"; whatever is not "added" is sent as
      // a removal, so a misspelt word in a new row would become one.
      dispatch(addRemove(kind == "added" ? 202 : 203, id));
    }
  }
  const std::vector<SimObjectEvent> after = simEvents();
  events.insert(events.end(), after.begin(), after.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> created;
  std::vector<std::uint32_t> givenUp;
  for (const SimObjectEvent& e : events) {
    // The hexid is turned back into the row's number: 0x400001 - 0x400000 gives creation 1.
    if (e.kind == SimEventKind::LiveCreated) created.emplace_back(e.objectId, e.id - 0x400000);
    if (e.kind == SimEventKind::CreationFailed) {
      givenUp.push_back(e.id - 0x400000);
      EXPECT_EQ(e.a, 1.0) << "no fault of the livery";
    }
  }
  EXPECT_EQ(created, row.created);
  EXPECT_EQ(givenUp, row.givenUp);
  std::vector<std::uint32_t> removed;
  // Skips the 12 characters of "late object " and reads the digits after them; std::stoul stops at
  // the blank that follows the id.
  for (const std::string& line : logLinesWith("late object "))
    removed.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(line.find("late object ") + 12))));
  EXPECT_EQ(removed, row.removed);
  {
    std::lock_guard lock(g_simConnectMutex);
    // The log and the queue must name the same objects in the same order, so an object logged once
    // but queued twice is caught here.
    EXPECT_EQ(g_removeQueue, row.removed);
  }
  std::vector<std::uint32_t> others;
  // Here the id follows the 5 characters of "oid: ", and the comma behind it ends the number.
  for (const std::string& line : logLinesWith("not by Tarvelon, oid: "))
    others.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(line.find("oid: ") + 5))));
  EXPECT_EQ(others, row.othersLogged);
}

// In the row of the twins with late assigned ids, object 170 is first credited to creation 0 by
// its ATC ID. "assigned 1 170" then shows that it belongs to creation 1: creation 0 is reported as
// failed and 170 is credited again, to 1. "assigned 0 171" names creation 0's real object, which
// comes too late and is removed. That gives created {170, 0} and {170, 1}, given up {0} and
// removed {171}.
INSTANTIATE_TEST_SUITE_P(
    Rows, SimRecordOrderTest,
    ::testing::Values(
        RecordOrderRow{"AnIdRemovedBeforeItsObjectWasSeenComesBackForAnother",
                       {"RA1"},
                       {"assigned 0 150", "added 150", "removed 150", "added 150", "inrange 150 N150"},
                       {},
                       {0},
                       {},
                       {150}},
        RecordOrderRow{"AnIdRemovedComesBackForAnotherCreation",
                       {"RA1", "RB1"},
                       {"assigned 0 150", "removed 150", "assigned 1 150", "added 150", "inrange 150 RB1"},
                       {{150, 1}},
                       {0},
                       {},
                       {}},
        RecordOrderRow{"AnotherObjectOfTheAtcIdBeforeTheAssignedId",
                       {"GA1"},
                       {"added 160", "inrange 160 GA1", "assigned 0 161", "added 161", "inrange 161 GA1",
                        "inrange 160 GA1"},
                       {{160, 0}},
                       {0},
                       {161},
                       {160}},
        RecordOrderRow{"TwinsWhoseAssignedIdsComeAfterTheInRangeAnswer",
                       {"TW1", "TW1"},
                       {"added 170", "inrange 170 TW1", "assigned 1 170", "assigned 0 171", "added 171",
                        "inrange 171 TW1", "inrange 170 TW1"},
                       {{170, 0}, {170, 1}},
                       {0},
                       {171},
                       {}},
        RecordOrderRow{"AGuessedObjectRemovedBeforeTheAssignedIdNamedAnother",
                       {"GR1"},
                       {"added 175", "inrange 175 GR1", "removed 175", "assigned 0 176", "added 176",
                        "inrange 176 GR1"},
                       {{175, 0}},
                       {},
                       {176},
                       {}},
        RecordOrderRow{"AGuessedObjectRemovedBeforeTheAssignedIdNamedIt",
                       {"GR2"},
                       {"added 177", "inrange 177 GR2", "removed 177", "added 177", "assigned 0 177",
                        "inrange 177 N177"},
                       {{177, 0}},
                       {},
                       {},
                       {177}},
        RecordOrderRow{"AGivenUpCreationAndAnotherObjectOfItsAtcId",
                       {"GU1"},
                       {"giveup", "added 190", "inrange 190 GU1", "assigned 0 191", "added 191", "inrange 191 GU1"},
                       {},
                       {},
                       {191},
                       {190}},
        RecordOrderRow{"GivenUpTwins",
                       {"GT1", "GT1"},
                       {"giveup", "added 192", "inrange 192 GT1", "assigned 1 192", "assigned 0 193", "added 193",
                        "inrange 193 GT1"},
                       {},
                       {},
                       {192, 193},
                       {192}},
        // Its assigned id may never come: an object of its ATC ID new before the give-up is its own, removed once.
        RecordOrderRow{"AnObjectOfItsAtcIdNewBeforeTheGiveUp",
                       {"NB1"},
                       {"added 194", "giveup", "inrange 194 NB1", "assigned 0 194"},
                       {},
                       {},
                       {194},
                       {}},
        RecordOrderRow{"OneObjectOfItsAtcIdForAGivenUpCreation",
                       {"NB2"},
                       {"added 195", "added 196", "giveup", "inrange 195 NB2", "inrange 196 NB2"},
                       {},
                       {},
                       {195},
                       {196}},
        RecordOrderRow{"GivenUpTwinsTakenByTheirAtcIdBeforeTheirAssignedIds",
                       {"NT1", "NT1"},
                       {"added 197", "added 198", "giveup", "inrange 197 NT1", "assigned 1 197", "assigned 0 198",
                        "inrange 198 NT1"},
                       {},
                       {},
                       {197, 198},
                       {}},
        // Id 0 names no object: the creations still waiting for their ids have it.
        RecordOrderRow{"ARemovalOfObjectIdZero",
                       {"ZR1"},
                       {"removed 0", "assigned 0 199", "added 199", "inrange 199 ZR1"},
                       {{199, 0}},
                       {},
                       {},
                       {}},
        // Nor does an assigned id of 0: the guess stays right, and the given-up creation waits for its own id.
        RecordOrderRow{"AnAssignedIdZeroAfterARightGuess",
                       {"ZA1"},
                       {"added 212", "inrange 212 ZA1", "assigned 0 0", "assigned 0 212"},
                       {{212, 0}},
                       {},
                       {},
                       {}},
        RecordOrderRow{"AnAssignedIdZeroForAGivenUpCreation",
                       {"ZG1"},
                       {"giveup", "assigned 0 0", "assigned 0 213", "added 213", "inrange 213 ZG1"},
                       {},
                       {},
                       {213},
                       {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same orders from the stand-in, switched to the less convenient choice.
struct StandOrderRow {
  const char* name;
  // Handed to the fixture's recordOrder; it decides when the assigned id is sent and whether
  // object ids are used again.
  simstand::RecordOrder order;
  // Goes into the scenario as objectAddedOrder, the place of the added event relative to the
  // in-range answer.
  const char* addedOrder;
};
void PrintTo(const StandOrderRow& row, std::ostream* os) { *os << row.name; }

// Connects to a simulator that sends its records in the order of the row. The aliases below give
// the class further names, so each group of tests forms a suite with rows of its own.
class SimStandOrderTest : public SimLinkTest, public ::testing::WithParamInterface<StandOrderRow> {
 protected:
  void SetUp() override {
    SimLinkTest::SetUp();
    // The order is set before connect(), so it already holds when the first creation of a test is
    // queued.
    recordOrder = GetParam().order;
    auto scenario = simScenario();
    // Simulator time runs 128 times as fast as real time, which lets a delay of a minute pass
    // within a test.
    scenario["simRate"] = 128;
    scenario["ai"]["objectAddedOrder"] = GetParam().addedOrder;
    connect(scenario);
  }

  // The stand-in's AI objects of this ATC ID, oldest first.
  std::vector<std::uint32_t> objectsOf(const std::string& atcId) {
    std::vector<std::uint32_t> ids;
    const auto world = dump();
    for (const auto& o : world["aiObjects"])
      if (o["atcId"] == atcId) ids.push_back(o["objectId"]);
    return ids;
  }

  // Counts in the simulator's own event list the removals of this object made by the client. The
  // tests compare it with 1, which shows a removal sent twice as well as one not sent.
  std::size_t removalsByUs(std::uint32_t objectId) {
    std::size_t n = 0;
    const auto events = nlohmann::json::parse(server->command("events"));
    for (const auto& e : events["events"])
      n += e["event"] == "removed" && e["by"] == "client" && e["objectId"] == objectId ? 1 : 0;
    return n;
  }

  // Waits for the failure event of one creation, whether it comes from the expiry, from a removal
  // or from a wrong guess that was taken back. The optional is empty if no such event arrives in
  // time.
  std::optional<SimObjectEvent> givenUp(std::uint32_t hexid) {
    return waitEvent([&](const SimObjectEvent& e) { return e.kind == SimEventKind::CreationFailed && e.id == hexid; });
  }
};

using AssignedLate = SimStandOrderTest;

// Another object of the creation's ATC ID, new when the creation's own object is, is answered first.
TEST_P(AssignedLate, AnotherObjectOfTheAtcIdIsHandedBackAndOurOwnRemovedOnce) {
  // Spawned ahead of the creation, so it is the older of the two objects and entry 1 of objectsOf
  // is the program's own.
  const std::uint32_t other = spawn("DLH9");
  gf_queueAICreate(creation("Airliner A", "DLH9", 0x500001));
  ASSERT_TRUE(waitUntil([&] { return objectsOf("DLH9").size() == 2; })) << "the creation";
  const std::uint32_t ours = objectsOf("DLH9")[1];
  // The foreign object is first taken for the creation's by its ATC ID. When the assigned id names
  // the other one, the program's own object is removed as late, and only the foreign one stays.
  ASSERT_TRUE(waitUntil([&] {
    requestInRange(20.0);
    return objectsOf("DLH9") == std::vector<std::uint32_t>{other};
  })) << "our own object stayed";
  EXPECT_EQ(removalsByUs(ours), 1u);
  const auto event = givenUp(0x500001);
  ASSERT_TRUE(event) << "the wrong guess";
  EXPECT_EQ(event->a, 1.0);
  // Once handed back, the foreign object must count as new again: the next in-range answer logs it
  // as somebody else's, exactly once.
  ASSERT_TRUE(waitUntil([&] {
    requestInRange(20.0);
    return logCount(fmt::format("oid: {}, callsign 'DLH9'", gf_objectIdText(other))) == 1;
  })) << "the other object handed back";
}

// The assigned id comes after the added event in one row and after the in-range answer in the
// other, so the guess by ATC ID is made before the id can correct it.
INSTANTIATE_TEST_SUITE_P(Rows, AssignedLate,
                         ::testing::Values(StandOrderRow{"AfterTheAddedEvent", {simstand::AssignedIdOrder::AfterAdded},
                                                         "after"},
                                           StandOrderRow{"AfterTheInRangeAnswer",
                                                         {simstand::AssignedIdOrder::AfterInRange}, "before"}),
                         [](const auto& info) { return std::string(info.param.name); });

using AssignedAfterTheGiveUp = SimStandOrderTest;

// About 6076.12 ft to the nautical mile, so the 30 miles used below come to some 182283 ft.
constexpr double kFeetPerNm = 1852.0 / 0.3048;

// The creation's own object, beyond the in-range request, goes when its id comes; another of its ATC ID in the
// meantime is not ours.
TEST_P(AssignedAfterTheGiveUp, OnlyTheAssignedIdNamesTheObjectOfAGivenUpCreation) {
  // Thirty miles away, outside the requests of 20 made below, so the object is not seen in range
  // and only its assigned id can name it.
  gf_queueAICreate(creation("Airliner A", "GU9", 0x500002, gf_destination(kUserAt, 0.0, 30.0 * kFeetPerNm)));
  ASSERT_TRUE(waitUntil([&] { return objectsOf("GU9").size() == 1; })) << "the creation";
  const std::uint32_t ours = objectsOf("GU9")[0];
  // Simulator time stands still: the assigned id waits.
  ASSERT_EQ(server->command("pause"), "ok");
  // Makes the creation due for expiry at once. The simulator is paused, so its assigned id cannot
  // arrive ahead of the give-up.
  g_engineTick.store(g_creationExpiryTicks);
  ASSERT_TRUE(givenUp(0x500002)) << "the give-up";
  spawn("GU9");
  // The newest object of this ATC ID is the one just spawned; the creation's own is older.
  const std::uint32_t other = objectsOf("GU9").back();
  ASSERT_TRUE(waitUntil([&] {
    requestInRange(20.0);
    return logCount(fmt::format("oid: {}, callsign 'GU9'", gf_objectIdText(other))) == 1;
  })) << "the other object seen";
  // Lets the held-back assigned id come. It names the creation's object, which is removed, while
  // the foreign object of the same ATC ID has to stay.
  ASSERT_EQ(server->command("resume"), "ok");
  ASSERT_TRUE(waitUntil([&] { return objectsOf("GU9") == std::vector<std::uint32_t>{other}; }, 5s))
      << "our own object stayed";
  EXPECT_EQ(removalsByUs(ours), 1u);
}

// The id is due 60 s of simulator time after the creation. At 128 times the speed that takes about
// half a second, well within the 5 s the test waits after the resume.
INSTANTIATE_TEST_SUITE_P(Rows, AssignedAfterTheGiveUp,
                         ::testing::Values(StandOrderRow{"SixtySecondsLate",
                                                         {simstand::AssignedIdOrder::AfterDelay, 60.0}, "before"}),
                         [](const auto& info) { return std::string(info.param.name); });

using AssignedNever = SimStandOrderTest;

// The creation's own object, beyond the in-range request, is given up without its id; seen later by its ATC ID, it
// goes, once.
TEST_P(AssignedNever, AGivenUpCreationsObjectSeenLaterGoesByItsAtcId) {
  gf_queueAICreate(creation("Airliner A", "NV9", 0x500004, gf_destination(kUserAt, 0.0, 30.0 * kFeetPerNm)));
  ASSERT_TRUE(waitUntil([&] { return objectsOf("NV9").size() == 1; })) << "the creation";
  const std::uint32_t ours = objectsOf("NV9")[0];
  // Its added event handled before the give-up: the answer to a request sent after it has come.
  ASSERT_GE(gf_requestStaticAttitude(ours), 0);
  ASSERT_TRUE(waitEvent([&](const SimObjectEvent& e) {
    return e.kind == SimEventKind::StaticAttitude && e.objectId == ours;
  })) << "the added event";
  g_engineTick.store(g_creationExpiryTicks);
  ASSERT_TRUE(givenUp(0x500004)) << "the give-up";
  ASSERT_TRUE(waitUntil([&] {
    // This request reaches 40, past the object at 30 miles, so it is now seen for the first time
    // and recognised by its ATC ID alone.
    requestInRange(40.0);
    return objectsOf("NV9").empty();
  })) << "our own object stayed";
  EXPECT_EQ(removalsByUs(ours), 1u);
  // The object must go as the creation's own, without being logged as a foreign one on the way.
  EXPECT_EQ(logCount("callsign 'NV9'"), 0u);
}

// A day of simulator time is 86400 / 128 = 675 s, more than eleven minutes of real time, so the
// assigned id does not arrive while the test waits.
INSTANTIATE_TEST_SUITE_P(Rows, AssignedNever,
                         ::testing::Values(StandOrderRow{"ADayLate", {simstand::AssignedIdOrder::AfterDelay, 86400.0},
                                                         "before"}),
                         [](const auto& info) { return std::string(info.param.name); });

using ReusedIds = SimStandOrderTest;

// Our object, beyond the in-range request, removed by the simulator before it was seen; its id goes to another.
TEST_P(ReusedIds, AnIdRemovedBeforeItsObjectWasSeenIsNotCreditedAgain) {
  // Placed at 30 miles, so no in-range answer can settle the creation before its object is
  // removed.
  gf_queueAICreate(creation("Airliner A", "RU1", 0x500003, gf_destination(kUserAt, 0.0, 30.0 * kFeetPerNm)));
  ASSERT_TRUE(waitUntil([&] { return objectsOf("RU1").size() == 1; })) << "the creation";
  const std::uint32_t ours = objectsOf("RU1")[0];
  ASSERT_EQ(server->command(fmt::format("remove {}", ours)), "ok");
  // The engine tick is not moved here, so the failure comes from the removal and not from the
  // expiry.
  const auto event = givenUp(0x500003);
  ASSERT_TRUE(event) << "the give-up on the removal";
  EXPECT_EQ(event->a, 1.0);
  // Confirms that the new object really got the old id; with another id the checks below would say
  // nothing about reuse.
  ASSERT_EQ(spawn("N77"), ours) << "the id used again";
  ASSERT_TRUE(waitUntil([&] {
    requestInRange(20.0);
    return logCount("callsign 'N77'") == 1;
  })) << "the other object seen";
  // RU1 is already settled, so the old id in a new object's records must not bring a creation
  // event.
  for (const SimObjectEvent& e : simEvents()) EXPECT_NE(e.kind, SimEventKind::LiveCreated);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReusedIds,
                         ::testing::Values(StandOrderRow{"OfTheNewestRemoval", {.reuseObjectIds = true}, "before"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
