// The engine tick: creation requests, rates towards the simulator and the position buffer swap.
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "traffic/engine/conflicts.h"
#include "traffic/engine/learned_use.h"
#include "traffic/engine/stands_live.h"
#include "traffic/engine/static_parking.h"

namespace qor::test {
namespace {

// Apart from the reset test, the tests fill the engine's global queues, set g_engineTick, call
// gf_handleAddingStack and look at what it passed on. A call works on the tick it finds and then
// moves the counter on by one, so after store(500) the first call is tick 500 and the next 501. A
// live request goes from g_toCreateHexids to g_liveCreateQueue and from there to g_createQueue.
class TickTest : public EngineRig {
 protected:
  static AiCreateRequest request(std::uint32_t hexid) {
    AiCreateRequest r;
    r.hexid = hexid;
    r.callsign = "CS" + std::to_string(hexid);
    return r;
  }

  static std::vector<std::uint32_t> sentCreations() {
    // g_createQueue is read under g_simConnectMutex. A caller must not hold that mutex already, as
    // a std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(g_simConnectMutex);
    std::vector<std::uint32_t> hexids;
    for (const AiCreateRequest& r : g_createQueue) hexids.push_back(r.hexid);
    return hexids;
  }

  static std::size_t sentRemovals() {
    std::lock_guard lock(g_simConnectMutex);
    return g_removeQueue.size();
  }
};

// A restart inside the process must not meet the previous airport's stands, candidates, user stand or clock.
TEST_F(TickTest, ResetLeavesNoAirportStateOfThePreviousRun) {
  Stand stand;
  stand.id = "A1";
  stand.latitude = 50.0;
  stand.longitude = 8.0;
  stand.sid = 1;
  g_stands.push_back(stand);
  g_userOnGround.store(true);
  // The lookup has to find the stand first, or the empty answer after the reset would prove
  // nothing.
  EXPECT_EQ(gf_standAtPosition({50.0, 8.0}), "A1");
  g_userStand = "A1";
  g_staticCandidates.emplace_back();
  g_parkedLiveList.push_back({"CS1", 0, 1, 10});
  g_parkApfInfo.airport_name = "Old Field";
  g_learnedUpdateCount = 7;
  g_nowSlot = DaySlot(3, 20);

  gf_resetTraffic();

  EXPECT_TRUE(g_stands.empty());
  EXPECT_EQ(gf_standAtPosition({50.0, 8.0}), "");
  EXPECT_EQ(g_userStand, "");
  EXPECT_TRUE(g_staticCandidates.empty());
  EXPECT_TRUE(g_parkedLiveList.empty());
  EXPECT_EQ(g_parkApfInfo.airport_name, "");
  EXPECT_EQ(g_learnedUpdateCount, 0U);
  EXPECT_EQ(g_nowSlot, DaySlot());
  // The test set this flag itself, so it puts it back by hand.
  g_userOnGround.store(false);
}

TEST_F(TickTest, LiveCreationGoesBeforeStatic) {
  // Both queues wait at tick 500, a multiple of 50 and so a creation slot. The live request takes
  // it; the static one stays through ticks 501 to 549 and gets the next slot.
  g_liveCreateQueue.push_back(request(0x400001));
  g_staticCreateQueue.push_back(request(17));
  g_engineTick.store(500);
  gf_handleAddingStack();
  EXPECT_EQ(sentCreations(), (std::vector<std::uint32_t>{0x400001}));
  runTicks(49);
  EXPECT_EQ(sentCreations(), (std::vector<std::uint32_t>{0x400001}));
  gf_handleAddingStack();  // tick 550
  EXPECT_EQ(sentCreations(), (std::vector<std::uint32_t>{0x400001, 17}));
}

TEST_F(TickTest, RequestsBuiltOneATickLastSpawnedFirst) {
  for (const std::uint32_t hexid : {0x400001U, 0x400002U, 0x400003U}) {
    FeedRow row;
    row.hexid = hexid;
    row.callsign = "CS" + std::to_string(hexid);
    add(row);
    g_liveAcs.back().status = AcStatus::Adding2Sim;
    g_toCreateHexids.push_back(hexid);
  }
  // Pi / 2 radians on the aircraft pushed last. It is built first and so stands at the front of
  // the queue, where its request must carry the heading in degrees, 90.
  g_liveAcs[2].heading = 1.5707963267948966;
  g_engineTick.store(1);  // off the creation slots
  std::vector<std::uint32_t> built;
  for (int i = 0; i < 3; ++i) {
    gf_handleAddingStack();
    // Ticks 1, 2 and 3 send nothing on, so the size of the queue counts the requests built so far.
    ASSERT_EQ(g_liveCreateQueue.size(), static_cast<std::size_t>(i + 1));
    built.push_back(g_liveCreateQueue.back().hexid);
  }
  EXPECT_EQ(built, (std::vector<std::uint32_t>{0x400003, 0x400002, 0x400001}));
  const AiCreateRequest& first = g_liveCreateQueue.front();
  EXPECT_EQ(first.callsign, "CS" + std::to_string(0x400003));
  EXPECT_NEAR(first.init.Heading, 90.0, 1e-9);
  EXPECT_EQ(first.init.OnGround, 0U);
  EXPECT_EQ(first.init.Airspeed, 0U);
}

TEST_F(TickTest, RequestWithoutCallsignOrAircraft) {
  struct Case {
    const char* name;
    bool aircraft;
    std::string logged;
  };
  const Case cases[] = {
      {"empty_callsign_logged", true, "lf_handleAddingStack"},
      {"hexid_without_aircraft_silent", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The aircraft of the case before must be gone: the second case uses the same default hexid
    // and needs it to have none.
    resetEngine();
    gf_openLog();
    if (c.aircraft) {
      FeedRow row;
      row.callsign.clear();
      add(row);
    }
    g_toCreateHexids.push_back(FeedRow{}.hexid);
    g_engineTick.store(1);
    gf_handleAddingStack();
    // The hexid is taken off in both cases, so a request that cannot be built is not tried again
    // on the next tick.
    EXPECT_TRUE(g_toCreateHexids.empty());
    EXPECT_TRUE(g_liveCreateQueue.empty());
    const std::string log = logText();
    if (c.logged.empty()) {
      EXPECT_EQ(log.find("objectid = 0?"), std::string::npos);
    } else {
      EXPECT_NE(log.find(c.logged + " "), std::string::npos);
      EXPECT_NE(log.find("objectid = 0?"), std::string::npos);
    }
  }
}

TEST_F(TickTest, RatesTowardsTheSimulator) {
  // More waits than 10000 ticks can send, so the rate and not the supply sets the counts: 10000 /
  // 10 = 1000 of 2000 removals and 10000 / 50 = 200 of 300 creations.
  for (std::uint32_t i = 0; i < 2000; ++i) g_engineRemoveQueue.push_back(100 + i);
  for (std::uint32_t i = 0; i < 150; ++i) g_liveCreateQueue.push_back(request(0x400000 + i));
  for (std::uint32_t i = 0; i < 150; ++i) g_staticCreateQueue.push_back(request(1 + i));
  runTicks(10000);
  EXPECT_EQ(sentRemovals(), 1000U) << "one every 10 ticks";
  const std::vector<std::uint32_t> created = sentCreations();
  ASSERT_EQ(created.size(), 200U) << "one every 50 ticks";
  EXPECT_EQ(created[149], 0x400000U + 149) << "live ones first";
  EXPECT_EQ(created[150], 1U);
  EXPECT_EQ(g_engineTick.load(), 10000U);
}

// Only the position lock can cost a tick its positions: a frame flush or any other SimConnect call holding
// g_simConnectMutex does not.
TEST_F(TickTest, OnlyABusyPositionLockDropsThatTicksPositions) {
  struct Row {
    const char* name;
    std::mutex& held;
    std::uint64_t dropped;
  } const rows[] = {{"position_lock_busy", g_positionMutex, 1}, {"simconnect_mutex_busy", g_simConnectMutex, 0}};
  addActive(0x400001, 7).lat = 51.0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_emptyPositionBuffers();
    g_droppedPositionTicks.store(0);
    std::promise<void> locked;
    std::promise<void> release;
    // Another thread has to hold the lock, as the tick runs on this one and a thread may not try a
    // std::mutex it already owns. The wait ends after 10 seconds, so a tick that blocks on the
    // lock delays the test instead of hanging it.
    std::thread holder([&] {
      std::lock_guard lock(row.held);
      locked.set_value();
      release.get_future().wait_for(std::chrono::seconds(10));
    });
    ASSERT_EQ(locked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    g_engineTick.store(1);  // a tick that takes g_simConnectMutex for nothing else
    gf_handleAddingStack();
    release.set_value();
    holder.join();
    EXPECT_EQ(g_droppedPositionTicks.load(), row.dropped);
    EXPECT_TRUE(g_positionBuffers.fill->empty());
    // A dropped tick leaves nothing to send, 1 - 1 = 0; with the other mutex busy the aircraft's
    // position is there, 1 - 0 = 1.
    EXPECT_EQ(g_positionBuffers.send->size(), 1U - row.dropped);

    // With the lock free again the next tick delivers the position and the count of dropped ticks
    // stays. There is one entry, not two, even where the tick before had delivered as well.
    gf_handleAddingStack();
    EXPECT_EQ(g_droppedPositionTicks.load(), row.dropped);
    ASSERT_EQ(g_positionBuffers.send->size(), 1U);
    EXPECT_EQ(g_positionBuffers.send->front().objectId, 7U);
    EXPECT_EQ(g_positionBuffers.send->front().latitude, 51.0);
  }
}

}  // namespace
}  // namespace qor::test
