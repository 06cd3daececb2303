// The frame flush and the calls other threads make: positions, client events, a busy or failed link, requests,
// removals and the engine's own calls.
#include "sim_fixture.h"

namespace qor::test {
namespace {

// Positions, client events, creations and removals cross here from the calling threads to
// SimClient's, and a flush driven by the simulator's frames sends them to a test server. Callers
// fill a position buffer that is swapped in whole, or queues guarded by g_simConnectMutex. The
// tests then compare both ends: the server's dump of its objects, and the client's log, status
// text, call count and run flags. Since sending happens on another thread, results are awaited
// with waitUntil, while a fixed sleep gives an unwanted call time to show up before its absence is
// checked.
class SimFlushTest : public SimLinkTest {
 protected:
  // The engine's share of one tick: positions into the fill buffer, then the swap.
  static void fillPositions(const std::vector<std::uint32_t>& objectIds, int ticks, double altitudeBase = 1000.0) {
    // Ticks are the outer loop, so the records of one object lie in the buffer in time order and
    // its altitudes arrive rising: with the default base, tick 0 gives 1000 and tick 99 gives
    // 1099.
    for (int t = 0; t < ticks; ++t)
      for (const std::uint32_t id : objectIds) {
        AiPositionRecord p;
        p.latitude = 50.05 + t * 1e-5;
        p.longitude = 8.57;
        p.altitude = altitudeBase + t;
        p.objectId = id;
        g_positionBuffers.fill->push_back(p);
      }
  }

  std::vector<std::string> eventNames(const std::string& atcId) {
    std::vector<std::string> names;
    // The local keeps the JSON alive while the loop below walks a part of it.
    const auto o = object(atcId);
    for (const auto& e : o["lastEvents"]) names.push_back(e["event"]);
    return names;
  }
};

// Holds g_simConnectMutex on a thread of its own until released.
class LockHolder {
 public:
  // The thread starts in the initializer list, and the constructor's body then waits for held_.
  // Whoever has a LockHolder can therefore rely on the mutex being taken already, with no race
  // against the new thread.
  LockHolder() : thread_([this] {
    std::unique_lock lock(g_simConnectMutex);
    held_.store(true);
    while (!release_.load()) std::this_thread::sleep_for(1ms);
  }) {
    while (!held_.load()) std::this_thread::sleep_for(1ms);
  }
  // Leaving the scope frees the mutex even when a failed ASSERT returns early; otherwise SimClient
  // would stay blocked.
  ~LockHolder() { release(); }
  void release() {
    release_.store(true);
    // The join makes release() return after the mutex is unlocked, and joinable() lets the
    // destructor call it again after an explicit release.
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  // Must stay the last member: members are initialized in declaration order, and the thread uses
  // both flags as soon as it starts.
  std::thread thread_;
};

TEST_F(SimFlushTest, FiveHundredPositionsReachTheSimulatorButNoneAtOrBelowTheUsersId) {
  connect();
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(spawn(fmt::format("P{}", i)));
  fillPositions(ids, 100);
  // Two ids over three ticks add six records to the 5 * 100 before them, hence the 506 below. They
  // carry altitudes from 1000 up, so one that got through would move the user aircraft off
  // kGroundFt.
  fillPositions({kUserId, g_initialUserObjectId}, 3);
  ASSERT_EQ(g_positionBuffers.fill->size(), 506u);
  ASSERT_TRUE(gf_swapPositionBuffers());
  EXPECT_TRUE(g_positionBuffers.fill->empty());
  // P4 comes last within each tick, so once its hundredth write has arrived the other four objects
  // have theirs too.
  ASSERT_TRUE(waitUntil([&] { return object("P4")["positionWrites"] == 100; }));
  for (int i = 0; i < 5; ++i) {
    const auto o = object(fmt::format("P{}", i));
    ASSERT_EQ(o["trail"].size(), 100u) << i;
    // Element 2 of a trail entry is the altitude, which names the tick: a lost, doubled or
    // reordered record shifts the values from there on.
    for (int t = 0; t < 100; ++t) EXPECT_EQ(o["trail"][t][2], 1000.0 + t) << i;
  }
  EXPECT_EQ(dump()["user"]["altitudeFt"], kGroundFt);
}

TEST_F(SimFlushTest, ClientEventsGoOutInQueueOrderWithTheGroup) {
  connect();
  const std::uint32_t id = spawn("EV1");
  gf_setLights(id, {1, 1, 0, 1, 0, 1, 1});
  gf_engineAutoStart(id);
  // Seven events from the one gf_setLights call plus the engine start make eight.
  ASSERT_TRUE(waitUntil([&] { return object("EV1")["lastEvents"].size() == 8; }));
  const auto events = object("EV1")["lastEvents"];
  EXPECT_EQ(events, nlohmann::json::parse(R"([
      {"event": "NAV_LIGHTS_SET", "data": 1, "group": 301}, {"event": "BEACON_LIGHTS_SET", "data": 1, "group": 301},
      {"event": "LANDING_LIGHTS_SET", "data": 0, "group": 301}, {"event": "TAXI_LIGHTS_SET", "data": 1, "group": 301},
      {"event": "STROBES_SET", "data": 0, "group": 301}, {"event": "LOGO_LIGHTS_SET", "data": 1, "group": 301},
      {"event": "CABIN_LIGHTS_SET", "data": 1, "group": 301}, {"event": "ENGINE_AUTO_START", "data": 0, "group": 301}
  ])"));
  gf_setNavLights(id, 0);
  gf_setCabinLights(id, 0);
  gf_engineAutoShutdown(id);
  // Events go out in queue order, so when the shutdown is the latest one, both light changes
  // before it have been applied as well.
  ASSERT_TRUE(waitUntil([&] { return eventNames("EV1").back() == "ENGINE_AUTO_SHUTDOWN"; }));
  // Nav and cabin went from 1 to 0; the other five keep what the first call set, so a single
  // setter touches its own light alone.
  EXPECT_EQ(object("EV1")["lights"],
            nlohmann::json::parse(R"({"nav":0,"beacon":1,"landing":0,"taxi":1,"strobes":0,"logo":1,"cabin":0})"));
}

TEST_F(SimFlushTest, FlapsSetIsWrappedInTwoReleasesOnlyWhenItsTransmitSucceeds) {
  connect();
  const std::uint32_t id = spawn("FL1");
  struct Row {
    const char* name;
    bool transmitFails;
    std::uint64_t calls;  // release, transmit, release
  };
  // A successful FLAPS_SET counts three calls. With the failure armed the count stops at one,
  // which shows that the sequence is not completed after the error.
  const Row rows[] = {{"Transmitted", false, 3}, {"TransmitFails", true, 1}};
  for (const Row& row : rows) {
    // Armed before the event is queued, because the next frame may flush it at once.
    if (row.transmitFails) simconnect_test::failCall(SimCall::TransmitClientEvent, 1);
    const std::uint64_t before = calls();
    gf_queueClientEvent(id, ClientEventId::FLAPS_SET, 8192);
    ASSERT_TRUE(waitUntil([] {
      std::lock_guard lock(g_simConnectMutex);
      return g_clientEventQueue.empty();
    })) << row.name;
    // An empty queue shows that the event was taken; the pause lets any further call be counted
    // before the exact comparison.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls() - before, row.calls) << row.name;
    // One comparison serves both rows: the status must show the failure in the second and must not
    // show it in the first.
    EXPECT_EQ(statusText() == "SimConnect TransmitClientEvent: 217 fails", row.transmitFails) << row.name;
  }
  EXPECT_EQ(logCount("SimConnect TransmitClientEvent: 217 fails"), 1u);
  // A failed transmit does not mark the link down.
  EXPECT_FALSE(g_simConnectDown.load());
  EXPECT_FALSE(g_stopRequested.load());
}

TEST_F(SimFlushTest, AfterTheLinkDroppedAFrameFailsFlapsSetWithoutMarkingTheLinkDown) {
  connect();
  ASSERT_EQ(server->command("drop"), "ok");
  // Once SimClient has ended, no other thread flushes, and the test can play the frame itself.
  ASSERT_TRUE(clientHasEnded());
  gf_queueClientEvent(150, ClientEventId::FLAPS_SET, 4096);
  // The crafted frame runs the flush on the test's own thread, so the checks below need no
  // waiting.
  dispatch(craft<SIMCONNECT_RECV_EVENT_FRAME>(SIMCONNECT_RECV_ID_EVENT_FRAME, [](auto& r) { r.uEventID = 204; }));
  EXPECT_EQ(logCount("SimConnect TransmitClientEvent: 217 fails"), 1u);
  EXPECT_EQ(logCount("SimConnect request error"), 0u);
  EXPECT_FALSE(g_simConnectDown.load());
  std::lock_guard lock(g_simConnectMutex);
  // The event is gone although its transmit failed: it is not kept for a later try.
  EXPECT_TRUE(g_clientEventQueue.empty());
}

// The flush holds g_simConnectMutex while it sends; the engine's hand-over takes only the position lock, so a
// tick during a busy flush keeps its positions and the newest ones go out once the flush runs.
TEST_F(SimFlushTest, ABusyLockDelaysTheFlushWithoutLossAndKeepsTheEnginesTick) {
  connect();
  const std::uint32_t id = spawn("BUSY1");
  pauseServer(id);  // no frames: what is handed over stays
  fillPositions({id}, 3, 500.0);
  {
    LockHolder holder;
    // The swap succeeds while another thread owns g_simConnectMutex; if it needed that mutex, the
    // test would hang here.
    EXPECT_TRUE(gf_swapPositionBuffers());
    EXPECT_TRUE(g_positionBuffers.fill->empty());
  }
  fillPositions({id}, 10);
  // Ten records replace the three still unsent. A swap hands over a whole new batch and does not
  // append to the old one.
  ASSERT_TRUE(gf_swapPositionBuffers());
  {
    // Taken before the server resumes, or a first frame could send the batch of ten.
    LockHolder holder;
    ASSERT_EQ(server->command("resume"), "ok");
    fillPositions({id}, 5, 2000.0);
    EXPECT_TRUE(gf_swapPositionBuffers());
    EXPECT_TRUE(g_positionBuffers.fill->empty());
    std::this_thread::sleep_for(200ms);  // ten frames find the lock busy
    EXPECT_EQ(object("BUSY1")["positionWrites"], 0);
  }
  ASSERT_TRUE(waitUntil([&] { return object("BUSY1")["positionWrites"] == 5; }));
  // Gives an older batch time to appear. Of the 18 records handed over, just the last five may be
  // written, at 2000 to 2004.
  std::this_thread::sleep_for(100ms);
  const auto o = object("BUSY1");
  EXPECT_EQ(o["positionWrites"], 5);
  EXPECT_EQ(o["trail"].front()[2], 2000.0);
  EXPECT_EQ(o["trail"].back()[2], 2004.0);
}

TEST_F(SimFlushTest, ALinkMarkedDownOnlyEmptiesTheQueues) {
  connect();
  const std::uint32_t id = spawn("DOWN1");
  // Set after the spawn, which needs a working link. From here on one entry of every kind is
  // queued: positions, events, a creation and a removal.
  g_simConnectDown.store(true);
  fillPositions({id}, 3);
  ASSERT_TRUE(gf_swapPositionBuffers());
  gf_setLights(id, {1, 1, 1, 1, 1, 1, 1});
  gf_queueAICreate(creation("Airliner A", "DOWN2", 0x100010));
  {
    std::lock_guard lock(g_simConnectMutex);
    g_removeQueue.push_back(id);
  }
  // All four containers are looked at under one lock, so the answer describes a single moment
  // between flushes.
  ASSERT_TRUE(waitUntil([] {
    std::lock_guard lock(g_simConnectMutex);
    return g_positionBuffers.send->empty() && g_clientEventQueue.empty() && g_createQueue.empty() &&
           g_removeQueue.empty();
  }));
  const auto world = dump();
  // DOWN1 is still there and DOWN2 never appeared: the removal and the creation were dropped, not
  // sent.
  ASSERT_EQ(world["aiObjects"].size(), 1u);
  EXPECT_EQ(world["aiObjects"][0]["positionWrites"], 0);
  EXPECT_TRUE(world["aiObjects"][0]["lastEvents"].empty());
}

TEST_F(SimFlushTest, AUserStateRequestWhileTheLinkIsDownSendsNothingAndReturnsTheLastAnswer) {
  connect();
  gf_requestUserAircraftState();
  // The answer comes later than the request, so the test waits until it is stored before it cuts
  // the link.
  ASSERT_TRUE(waitUntil([] { return gf_userState().latitude == kUserAt.lat; }));
  g_simConnectDown.store(true);
  const std::uint64_t before = calls();
  // With the link down the call hands back the stored state, and the unchanged call count shows
  // that no request was attempted.
  const UserAircraftState answer = gf_requestUserAircraftState();
  EXPECT_EQ(answer.latitude, kUserAt.lat);
  EXPECT_EQ(answer.longitude, kUserAt.lon);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls(), before);
  EXPECT_EQ(logCount("SimConnect request user ac position fails"), 0u);
}

TEST_F(SimFlushTest, AfterADropBothIdentityRequestsFailAndTheRunRestartsOnce) {
  connect();
  ASSERT_EQ(server->command("drop"), "ok");
  ASSERT_TRUE(waitUntil([&] { return dump()["clients"].empty(); }));
  std::this_thread::sleep_for(50ms);  // SimClient has read the link's end
  // One call makes two requests, for title and model. The second is still tried after the first
  // has failed, hence two request errors in the log.
  gf_requestUserAircraftIdentity();
  EXPECT_EQ(logCount("==> SimConnect request user ac title fails"), 1u);
  EXPECT_EQ(logCount("==> SimConnect reques user ac model fails"), 1u);
  EXPECT_EQ(logCount("SimConnect request error"), 2u);
  EXPECT_TRUE(g_simConnectDown.load());
  EXPECT_EQ(g_exitReason.load(), ExitReason::SimConnectError);
  EXPECT_EQ(g_restartCountdown.load(), 9);
  // The simulator's end then changes nothing.
  ASSERT_TRUE(clientHasEnded());
  EXPECT_EQ(g_exitReason.load(), ExitReason::SimConnectError);
}

TEST_F(SimFlushTest, FailedCreationsAndRemovalsEndTheRunForARestart) {
  struct Row {
    const char* name;
    SimCall failing;
    const char* warning;
  };
  // The hexid in the first warning is decimal: 0x100011 is 1048576 + 17 = 1048593. The 100 in the
  // second is the id of the object spawned after resetLink.
  const Row rows[] = {
      {"Create", SimCall::AICreateNonATCAircraft,
       "==> ! Simcon call to create ac in sim failed, hexid:1048593, liv: 'Airliner A', callsign: CRE1)"},
      {"Remove", SimCall::AIRemoveObject, " !SimConnect call to remove AI ac from sim failed, id 100?"},
  };
  for (const Row& row : rows) {
    resetLink();
    connect();
    const std::uint32_t id = spawn("VICTIM");
    // Armed after the spawn, so that the spawn does not use up the failure.
    simconnect_test::failCall(row.failing, 1);
    if (row.failing == SimCall::AICreateNonATCAircraft) {
      gf_queueAICreate(creation("Airliner A", "CRE1", 0x100011));
    } else {
      std::lock_guard lock(g_simConnectMutex);
      g_removeQueue.push_back(id);
    }
    ASSERT_TRUE(waitUntil([] { return g_stopRequested.load(); })) << row.name;
    EXPECT_EQ(logCount(row.warning), 1u) << row.name;
    EXPECT_EQ(logCount("SimConnect request error"), 1u) << row.name;
    EXPECT_TRUE(g_simConnectDown.load()) << row.name;
    EXPECT_EQ(g_exitReason.load(), ExitReason::SimConnectError) << row.name;
    // One object fits both rows: the failed creation added none, and the failed removal left
    // VICTIM in place.
    EXPECT_EQ(dump()["aiObjects"].size(), 1u) << row.name;
    // The failure has stopped the run, so client and server are shut down and the log is emptied;
    // the counts of 1 would not hold for the next row otherwise.
    stopClient();
    server->stop();
    freshLog();
  }
}

TEST_F(SimFlushTest, RemovalsAtOrBelowTheUsersIdMakeNoCall) {
  connect();
  const std::uint32_t id = spawn("GONE1");
  const std::uint64_t before = calls();
  {
    std::lock_guard lock(g_simConnectMutex);
    // The real object stands last, so its Removed event also shows that the two user ids have been
    // passed.
    g_removeQueue = {g_initialUserObjectId, kUserId, id};
  }
  const auto removed = waitEvent([&](const SimObjectEvent& e) { return e.kind == SimEventKind::Removed; });
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->objectId, id);
  EXPECT_EQ(calls() - before, 1u);
  // Both user ids leave a line in the log, yet the call count rose by one in total, for GONE1.
  EXPECT_EQ(logCount("==> SimConnect call to remove ac with objectid 2"), 1u);
  EXPECT_EQ(logCount("==> SimConnect call to remove ac with objectid 1"), 1u);
  EXPECT_FALSE(g_stopRequested.load());
}

TEST_F(SimFlushTest, TheEnginesOwnCallsReachTheSimulatorAndFailOnceSimClientEnded) {
  connect();
  const std::uint32_t id = spawn("OWN1");
  EXPECT_GE(gf_setAiControls(id, {10.0, 20.0, 30.0}), 0);
  EXPECT_GE(gf_requestStaticAttitude(id), 0);
  // The call is accepted although the plan is missing; the simulator reports that later as an
  // exception, awaited below.
  EXPECT_GE(gf_setAiFlightPlan(id, "missing.pln"), 0);
  const auto attitude = waitEvent([](const SimObjectEvent& e) { return e.kind == SimEventKind::StaticAttitude; });
  ASSERT_TRUE(attitude);
  EXPECT_EQ(attitude->objectId, id);
  EXPECT_EQ(attitude->a, kAiCgFt);
  // Half a degree in radians, about 0.0087266.
  EXPECT_DOUBLE_EQ(attitude->b, 0.5 * 0.017453292519943295);
  ASSERT_TRUE(waitUntil([] { return logCount("SimConnect exception: load flight plan failed") == 1; }));
  // The first of the three values goes to the spoilers, the other two to the first two throttles;
  // throttles three and four stay at zero.
  EXPECT_EQ(object("OWN1")["controls"], nlohmann::json::parse(R"({"spoilersPct": 10.0,
                                                                  "throttlePct": [20.0, 30.0, 0.0, 0.0]})"));
  stopClient();
  // The same calls now return negative results, so callers can tell from the sign that SimClient
  // has ended.
  EXPECT_LT(gf_setAiControls(id, {0.0, 0.0, 0.0}), 0);
  EXPECT_LT(gf_requestStaticAttitude(id), 0);
  EXPECT_LT(gf_setAiFlightPlan(id, "missing.pln"), 0);
}

}  // namespace
}  // namespace qor::test
