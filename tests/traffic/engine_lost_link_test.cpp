// Live traffic leaves the simulator when the RealTraffic link is lost.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "rt_fixture.h"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kHexid = 0x3c6444;
constexpr std::uint32_t kObjectId = 77;

class LostLinkTest : public EngineRig {
 protected:
  static LiveAc& record(std::uint32_t hexid, AcStatus status, std::uint32_t objectId = 0) {
    LiveAc& aircraft = addActive(hexid, objectId);
    aircraft.status = status;
    return aircraft;
  }
  static void queueCreation(std::uint32_t hexid, const std::string& callsign) {
    g_liveCreateQueue.push_back(AiCreateRequest{{}, callsign, {}, hexid});
  }
  static std::vector<std::uint32_t> queuedHexids() {
    std::vector<std::uint32_t> hexids;
    for (const AiCreateRequest& request : g_liveCreateQueue) hexids.push_back(request.hexid);
    return hexids;
  }
  static std::vector<std::uint32_t> recordHexids() {
    std::vector<std::uint32_t> hexids;
    for (const LiveAc& aircraft : g_liveAcs) hexids.push_back(aircraft.profile.hexid);
    return hexids;
  }
};

TEST_F(LostLinkTest, EachStatusLeavesAsItMust) {
  struct Case {
    const char* name;
    void (*prepare)();
    bool recordLeft;
    AcStatus status;
    std::uint8_t removeWhenCreated;
    bool creationInFlight;  // a running engine must settle it before it waits for RealTraffic
  };
  const Case cases[] = {
      {"active_removed", [] { record(kHexid, AcStatus::Active, kObjectId); }, true, AcStatus::RemovingFromSim, 0,
       false},
      {"queued_creation_withdrawn",
       [] {
         record(kHexid, AcStatus::Adding2Sim);
         queueCreation(kHexid, "CS1");
       },
       false, AcStatus::Buffer, 0, false},
      {"handed_over_removed_once_created", [] { record(kHexid, AcStatus::Adding2Sim); }, true, AcStatus::Adding2Sim,
       1, true},
      {"buffered_left_alone", [] { record(kHexid, AcStatus::Buffer); }, true, AcStatus::Buffer, 0, false},
      {"respawning_left_alone", [] { record(kHexid, AcStatus::LiveryRespawn, kObjectId); }, true,
       AcStatus::LiveryRespawn, 0, false},
      {"being_removed_left_alone", [] { record(kHexid, AcStatus::RemovingFromSim, kObjectId); }, true,
       AcStatus::RemovingFromSim, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    c.prepare();
    EXPECT_EQ(gf_removeLiveTrafficOnLostLink(), c.creationInFlight);
    const LiveAc* aircraft = gf_findLiveAc(kHexid);
    ASSERT_EQ(aircraft != nullptr, c.recordLeft);
    EXPECT_TRUE(g_liveCreateQueue.empty());
    if (aircraft == nullptr) continue;
    EXPECT_EQ(aircraft->status, c.status);
    EXPECT_EQ(aircraft->removeWhenCreated, c.removeWhenCreated);
    // The wait for RealTraffic blocks the rate limiter: the removal is with the simulator already.
    const bool removalAsked = c.status == AcStatus::RemovingFromSim && std::string(c.name) == "active_removed";
    EXPECT_TRUE(g_engineRemoveQueue.empty());
    EXPECT_EQ(g_removeQueue, removalAsked ? std::vector<std::uint32_t>{kObjectId} : std::vector<std::uint32_t>{});
  }
}

// Removals queued before the loss, of live and static aircraft alike, go with the lost link's in their order.
TEST_F(LostLinkTest, EveryQueuedRemovalHandedOverAtOnce) {
  for (std::uint32_t objectId = 100; objectId < 130; ++objectId) g_engineRemoveQueue.push_back(objectId);
  record(kHexid, AcStatus::Active, kObjectId);
  EXPECT_FALSE(gf_removeLiveTrafficOnLostLink());
  std::vector<std::uint32_t> expected;
  for (std::uint32_t objectId = 100; objectId < 130; ++objectId) expected.push_back(objectId);
  expected.push_back(kObjectId);
  EXPECT_EQ(g_removeQueue, expected);
  EXPECT_TRUE(g_engineRemoveQueue.empty());
}

TEST_F(LostLinkTest, QueuedCreationsWithdrawnByHexidKeepingTheOrder) {
  // Two transponder addresses under one callsign: only the queued one's request may go.
  record(0x100001, AcStatus::Active, 11);
  record(0x100002, AcStatus::Adding2Sim);
  gf_setLiveCallsign(g_liveAcs.back(), "DLH1");
  record(0x100003, AcStatus::Buffer);
  record(0x100004, AcStatus::Adding2Sim);
  gf_setLiveCallsign(g_liveAcs.back(), "DLH1");
  record(0x100005, AcStatus::Adding2Sim);
  queueCreation(0x100004, "DLH1");
  queueCreation(0x100005, "CS1048581");
  queueCreation(0x999999, "DLH1");  // a request whose record is gone

  gf_removeLiveTrafficOnLostLink();

  EXPECT_EQ(recordHexids(), (std::vector<std::uint32_t>{0x100001, 0x100002, 0x100003}));
  EXPECT_EQ(queuedHexids(), (std::vector<std::uint32_t>{0x999999}));
  EXPECT_EQ(gf_findLiveAc(0x100002)->removeWhenCreated, 1);
  EXPECT_EQ(gf_findLiveAc(0x100001)->status, AcStatus::RemovingFromSim);
}

// The engine's removal is what the link calls when a position line cannot be sent.
class LostLinkThroughTheLink : public LostLinkTest {
 protected:
  void SetUp() override {
    LostLinkTest::SetUp();
    g_realTrafficOnThisPc.store(true);
    g_exitReason.store(ExitReason::NotYetSet);
    gf_reserveEngineContainers();
  }
  void TearDown() override {
    g_windowClosed.store(true);
    gf_closeRealTrafficLink();
    g_windowClosed.store(false);
    g_rtConnected.store(false);
    g_realTrafficOnThisPc.store(false);
    gf_setLiveTrafficRemoval(nullptr);
    LostLinkTest::TearDown();
  }

  // RealTraffic connects and goes away; position lines are sent until the link notices.
  static void loseTheLink(bool windowClosing) {
    const std::uint16_t port = freeLoopbackPort(SOCK_STREAM);
    gf_listenForRealTraffic(std::to_string(port));
    const SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_TRUE(waitForClient());
    closesocket(client);
    g_windowClosed.store(windowClosing);
    for (int i = 0; i < 100 && g_rtConnected.load(); ++i) {
      gf_sendUserPosition(RtPosition{0.0, 0.0, 1.0, 3000.0, 250.0, 50.0, 8.5});
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(g_rtConnected.load());
  }
};

TEST_F(LostLinkThroughTheLink, RemovesUnlessTheWindowCloses) {
  for (const bool windowClosing : {false, true}) {
    SCOPED_TRACE(windowClosing ? "window_closing_none" : "lost_link_active_removed");
    resetEngine();
    record(kHexid, AcStatus::Active, kObjectId);
    loseTheLink(windowClosing);
    if (HasFatalFailure()) return;
    EXPECT_EQ(g_liveAcs.at(0).status, windowClosing ? AcStatus::Active : AcStatus::RemovingFromSim);
    g_windowClosed.store(true);
    gf_closeRealTrafficLink();
    g_windowClosed.store(false);
  }
}

}  // namespace
}  // namespace qor::test
