// SimClient dispatching while an engine thread swaps positions and queues events and a UI thread switches lights.
#include "sim_fixture.h"

namespace qor::test {
namespace {

// Runs SimClient's dispatching against two further threads: one in the engine's role, filling and
// swapping position buffers, clearing events and queueing client events, and one in the UI's role,
// switching nav lights. Both begin after connect() and twenty spawned objects, so their calls
// carry ids the simulator knows. After the joins the test waits for the queues to drain, then
// reads the simulator's count of position writes.
class SimLinkConcurrencyTest : public SimLinkTest {};

TEST_F(SimLinkConcurrencyTest, SimClientDispatchesWhileTheEngineAndTheUiThreadQueue) {
  connect();
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(spawn(fmt::format("CC{}", i)));
  constexpr int kTicks = 400;
  std::atomic<int> swapsDropped{0};

  std::thread engine([&] {
    for (int tick = 0; tick < kTicks; ++tick) {
      {
        // The engine drains the events first, then may take the SimConnect lock: that order only.
        std::lock_guard events(g_simObjectEventMutex);
        g_simObjectEvents.clear();
        if (tick % 20 == 0) requestInRange(20.0);
      }
      for (const std::uint32_t id : ids) {
        AiPositionRecord p;
        p.latitude = 50.05 + tick * 1e-6;
        p.longitude = 8.57;
        p.altitude = 1000.0 + tick;
        p.objectId = id;
        g_positionBuffers.fill->push_back(p);
      }
      // A swap that returns false is counted and the loop goes on; the check at the end needs at
      // least one of the 400 to succeed.
      if (!gf_swapPositionBuffers()) swapsDropped.fetch_add(1);
      if (tick % 10 == 0) gf_queueClientEvent(ids[static_cast<std::size_t>(tick) % ids.size()],
                                              ClientEventId::THROTTLE_SET, static_cast<std::uint32_t>(tick));
      if (tick % 50 == 0) gf_setUserAircraft(gf_requestUserAircraftState());
      // The values are unused: the loads only have to overlap with the other threads.
      [[maybe_unused]] const double span = g_userHalfSpan.load();
      [[maybe_unused]] const std::uint32_t userId = g_userObjectId.load();
      std::this_thread::sleep_for(2ms);
    }
  });
  std::thread ui([&] {
    for (int i = 0; i < kTicks; ++i) {
      gf_setNavLights(ids[static_cast<std::size_t>(i) % ids.size()], static_cast<std::uint32_t>(i % 2));
      [[maybe_unused]] const UserAircraftState user = gf_userAircraft();
      std::this_thread::sleep_for(2ms);
    }
  });
  engine.join();
  ui.join();

  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(g_simConnectMutex);
    // Looked at under g_simConnectMutex, so both are found empty at the same moment.
    return g_clientEventQueue.empty() && g_positionBuffers.send->empty();
  }));
  const auto world = dump();
  std::uint64_t writes = 0;
  for (const auto& o : world["aiObjects"]) writes += o["positionWrites"].get<std::uint64_t>();
  EXPECT_GT(writes, 0u);
  EXPECT_LT(swapsDropped.load(), kTicks);
  EXPECT_FALSE(g_stopRequested.load());
  EXPECT_EQ(gf_userAircraft().latitude, kUserAt.lat);
}

}  // namespace
}  // namespace qor::test
