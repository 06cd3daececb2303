// Work the window asks of the engine: a lowered live maximum and the parked nav lights, carried out by the tick.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.h"

namespace qor::test {
namespace {

constexpr double kUserLat = 50.0;
constexpr double kUserLon = 8.5;
constexpr std::uint32_t kFirstHexid = 0x500000;

class RequestsTest : public EngineRig {
 protected:
  void SetUp() override {
    EngineRig::SetUp();
    UserAircraftState user;
    user.latitude = kUserLat;
    user.longitude = kUserLon;
    gf_setUserAircraft(user);
    maxLiveBefore_ = MAX_LIVE_SEL.value();
    navBefore_ = NAV_LIGHTS_WHILE_PARKED.value();
    // A tick that neither pumps the queues nor asks the simulator for anything.
    g_engineTick.store(1);
  }
  void TearDown() override {
    MAX_LIVE_SEL.setValue(maxLiveBefore_);
    NAV_LIGHTS_WHILE_PARKED.setValue(navBefore_);
    gf_setUserAircraft(UserAircraftState{});
    EngineRig::TearDown();
  }

  // An active live aircraft this far north of the user.
  static LiveAc& activeAtNm(std::uint32_t n, double distanceNm) {
    LiveAc& aircraft = addActive(kFirstHexid + n, 100 + n);
    aircraft.lat = kUserLat + distanceNm / 60.0;
    aircraft.lon = kUserLon;
    return aircraft;
  }

  static std::vector<std::uint32_t> removedHexids() {
    std::vector<std::uint32_t> removed;
    for (const LiveAc& aircraft : g_liveAcs)
      if (aircraft.status == AcStatus::RemovingFromSim) removed.push_back(aircraft.profile.hexid);
    return removed;
  }

  std::int32_t maxLiveBefore_ = 0;
  bool navBefore_ = true;
};

TEST_F(RequestsTest, LoweredMaxLiveRemovesTheFarthestSurplus) {
  struct Case {
    const char* name;
    std::uint32_t active;
    std::uint32_t notActive;  // handed over, not yet settled
    std::int32_t newMax;
    std::vector<std::uint32_t> removed;  // by their place in distance order, nearest 0
  };
  const Case cases[] = {
      {"lowered_30_to_20_with_26_active_the_six_farthest", 26, 0, 20, {20, 21, 22, 23, 24, 25}},
      {"raised_none", 26, 0, 30, {}},
      {"equal_to_active_none", 5, 0, 5, {}},
      {"only_active_aircraft_count", 3, 4, 3, {}},
      {"zero_all", 3, 0, 0, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    g_engineTick.store(1);
    MAX_LIVE_SEL.setValue(30);
    // Interleaved so that vector order is not distance order.
    for (std::uint32_t i = 0; i < c.active; ++i) activeAtNm(i, 1.0 + ((i * 7) % c.active));
    for (std::uint32_t i = 0; i < c.notActive; ++i) {
      activeAtNm(c.active + i, 50.0).status = AcStatus::Adding2Sim;
    }
    MAX_LIVE_SEL.setValue(c.newMax);
    gf_requestMaxLiveLowered();
    runTicks(1);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t place : c.removed) {
      for (std::uint32_t i = 0; i < c.active; ++i)
        if ((i * 7) % c.active == place) expected.push_back(kFirstHexid + i);
    }
    std::vector<std::uint32_t> removed = removedHexids();
    std::sort(removed.begin(), removed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    EXPECT_EQ(g_engineRemoveQueue.size(), expected.size());
  }
}

TEST_F(RequestsTest, ParkedNavLightsFollowTheSetting) {
  using Ev = ClientEventId;
  struct Record {
    const char* name;
    bool live;
    AcStatus status;
    AcPhase phase;
    bool sent;
  };
  const Record records[] = {
      {"active_static", false, AcStatus::Active, AcPhase::Parked, true},
      {"static_being_created", false, AcStatus::Adding2Sim, AcPhase::Parked, false},
      {"active_live_parked", true, AcStatus::Active, AcPhase::Parked, true},
      {"active_live_taxiing", true, AcStatus::Active, AcPhase::Taxi, false},
      {"live_parked_being_created", true, AcStatus::Adding2Sim, AcPhase::Parked, false},
  };
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "switched_on" : "switched_off");
    resetEngine();
    g_engineTick.store(1);
    std::uint32_t objectId = 200;
    for (const Record& r : records) {
      if (r.live) {
        LiveAc& aircraft = activeAtNm(objectId, 1.0);
        gf_setLiveObjectId(aircraft, objectId);
        aircraft.status = r.status;
        aircraft.phase = r.phase;
      } else {
        StaticAc& aircraft = g_staticAcs.emplace_back(AcProfile{}, 0, StandPlace{}, 0);
        aircraft.objectId = objectId;
        aircraft.status = r.status;
      }
      ++objectId;
    }
    NAV_LIGHTS_WHILE_PARKED.setValue(on);
    gf_requestParkedNavLights();
    runTicks(1);
    objectId = 200;
    for (const Record& r : records) {
      SCOPED_TRACE(r.name);
      const std::vector<SentEvent> expected =
          r.sent ? std::vector<SentEvent>{{Ev::NAV_LIGHTS_SET, on ? 1U : 0U}} : std::vector<SentEvent>{};
      EXPECT_EQ(sentEvents(objectId++), expected);
    }
  }
}

TEST_F(RequestsTest, CarriedOutOnceAtTheNextTickNotWhilePaused) {
  activeAtNm(0, 1.0).phase = AcPhase::Parked;
  activeAtNm(1, 2.0);
  MAX_LIVE_SEL.setValue(1);
  gf_requestMaxLiveLowered();
  gf_requestParkedNavLights();
  // While the flight is paused the main loop only drains the simulator's events.
  gf_processSimObjectEvents();
  EXPECT_TRUE(removedHexids().empty());
  EXPECT_TRUE(sentEvents(100).empty());
  runTicks(1);
  EXPECT_EQ(removedHexids(), (std::vector<std::uint32_t>{kFirstHexid + 1}));
  EXPECT_EQ(sentEvents(100).size(), 1U);
  // A maximum lowered without a request (an airport's learned file) removes nothing by itself.
  MAX_LIVE_SEL.setValue(0);
  runTicks(1);
  EXPECT_EQ(removedHexids().size(), 1U);
  EXPECT_EQ(sentEvents(100).size(), 1U);
}

}  // namespace
}  // namespace qor::test
