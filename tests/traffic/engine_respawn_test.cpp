// A live aircraft whose identity changes in the feed is removed and created again where it is.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/livery_cache.h"

namespace qor::test {
namespace {

constexpr std::uint32_t kHexid = 0x3c6444;
constexpr std::uint32_t kObjectId = 77;
constexpr double kT0 = 1700000000.0;
constexpr std::string_view kTitle = "Respawn Test Livery";

class RespawnTest : public EngineRig {
 protected:
  void SetUp() override {
    EngineRig::SetUp();
    guidBefore_ = GUID_CHANGES.value();
  }
  void TearDown() override {
    GUID_CHANGES.setValue(guidBefore_);
    EngineRig::TearDown();
  }

  // An active aircraft flying DLH4711 from MUC to LHR, its livery cached.
  static LiveAc& active() {
    FeedRow row;
    row.hexid = kHexid;
    add(row);
    LiveAc& aircraft = g_liveAcs.back();
    aircraft.status = AcStatus::Active;
    aircraft.phase = AcPhase::Flying;
    gf_setLiveObjectId(aircraft, kObjectId);
    aircraft.profile.flight.origin = IataCode("MUC");
    aircraft.profile.flight.destination = IataCode("LHR");
    aircraft.profile.liveryTitle = kTitle;
    g_liveryByHexid[kHexid] = kTitle;
    aircraft.lat = 50.2;
    aircraft.lon = 8.6;
    aircraft.heading = 2.5;
    return aircraft;
  }

  static FeedRecord later(const std::string& callsign) {
    FeedRecord record = feedRecord(FeedRow{});
    record.timestamp = kT0 + 10;
    record.flight.callsign = callsign;
    return record;
  }

 private:
  bool guidBefore_ = false;
};

TEST_F(RespawnTest, IdentityChecks) {
  struct Case {
    const char* name;
    bool guidChanges;
    void (*prepare)(LiveAc&, FeedRecord&);
    bool recordUsed;
    bool respawned;
    std::string callsignAfter;
    bool liveTwin = false;  // DLH4711 flies as another active aircraft
  };
  const Case cases[] = {
      {"same_identity_used", true, [](LiveAc&, FeedRecord&) {}, true, false, "DLH4711"},
      {"callsign_change_respawns", true, [](LiveAc&, FeedRecord& r) { r.flight.callsign = "DLH4712"; }, false, true,
       "DLH4712"},
      {"callsign_change_without_guid_changes_kept", false,
       [](LiveAc&, FeedRecord& r) { r.flight.callsign = "DLH4712"; }, true, false, "DLH4712"},
      {"ghost_with_live_twin_ignored", true,
       [](LiveAc& a, FeedRecord& r) {
         gf_setLiveCallsign(a, "BAW9");
         r.flight.callsign = "DLH4711_";
       },
       false, false, "BAW9", true},
      {"route_change_respawns", true,
       [](LiveAc&, FeedRecord& r) {
         r.flight.origin = IataCode("CDG");
         r.flight.destination = IataCode("MAD");
       },
       false, true, "DLH4711"},
      {"while_approaching_no_checks", true,
       [](LiveAc& a, FeedRecord& r) {
         a.approach = 1;
         r.flight.callsign = "DLH4712";
       },
       true, false, "DLH4711"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    GUID_CHANGES.setValue(c.guidChanges);
    LiveAc& aircraft = active();
    FeedRecord record = later("DLH4711");
    c.prepare(aircraft, record);
    if (c.liveTwin) {
      FeedRow twin;
      twin.hexid = 0x500001;
      add(twin);
      g_liveAcs.back().status = AcStatus::Active;
      gf_setLiveObjectId(g_liveAcs.back(), 99);
    }
    LiveAc& a = *gf_findLiveAc(kHexid);
    EXPECT_EQ(respawnIfChanged(a, record), c.recordUsed);
    EXPECT_EQ(a.status, c.respawned ? AcStatus::LiveryRespawn : AcStatus::Active);
    EXPECT_EQ(a.profile.flight.callsign, c.callsignAfter);
    EXPECT_EQ(g_engineRemoveQueue.size(), c.respawned ? 1U : 0U);
  }
}

TEST_F(RespawnTest, RouteChangeOnTheGround) {
  struct Case {
    const char* name;
    std::string parkIata;
    std::string fedOrigin;
    std::string fedDestination;
    std::string originAfter;
  };
  const Case cases[] = {
      {"new_route_taken_taxi", "", "CDG", "MAD", "CDG"},
      {"return_leg_to_the_park_airport_kept", "MUC", "CDG", "MUC", "MUC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    GUID_CHANGES.setValue(false);
    if (!c.parkIata.empty()) g_parkAirport.iata = IataCode(c.parkIata);
    LiveAc& aircraft = active();
    aircraft.onGround = 1;
    aircraft.phase = AcPhase::PushedBack;
    FeedRecord record = later("DLH4711");
    record.flight.origin = IataCode(c.fedOrigin);
    record.flight.destination = IataCode(c.fedDestination);
    EXPECT_TRUE(respawnIfChanged(aircraft, record));
    EXPECT_EQ(aircraft.profile.flight.origin, IataCode(c.originAfter));
    EXPECT_EQ(aircraft.phase, AcPhase::Taxi);
    EXPECT_EQ(aircraft.targetHeading, aircraft.heading);
  }
}

TEST_F(RespawnTest, CreatedAgainWithItsHeadingAndLivery) {
  GUID_CHANGES.setValue(true);
  LiveAc& aircraft = active();
  FeedRecord record = later("DLH4712");
  gf_addFeedPosition(record);
  ASSERT_EQ(aircraft.status, AcStatus::LiveryRespawn);
  ASSERT_EQ(aircraft.respawnHeading, 2.5);
  SimObjectEvent removed;
  removed.kind = SimEventKind::Removed;
  removed.objectId = kObjectId;
  gf_pushSimObjectEvent(removed);
  g_engineTick.store(1);
  runTicks(2);
  LiveAc& again = *gf_findLiveAc(kHexid);
  EXPECT_EQ(again.objectId, 0U);
  EXPECT_EQ(again.throttleIndex, 5U);
  EXPECT_EQ(again.flapsIndex, 4U);
  EXPECT_EQ(again.status, AcStatus::Adding2Sim);
  ASSERT_EQ(g_liveCreateQueue.size(), 1U);
  const AiCreateRequest& request = g_liveCreateQueue.front();
  EXPECT_EQ(request.callsign, "DLH4712");
  EXPECT_EQ(request.liveryTitle, kTitle);
  EXPECT_NEAR(request.init.Heading, 2.5 * 180.0 / 3.141592653589793, 1e-9);
  EXPECT_EQ(request.init.Latitude, 50.2);
  EXPECT_EQ(request.init.Longitude, 8.6);
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

TEST_F(RespawnTest, CachedLivery) {
  struct Case {
    const char* name;
    bool cached;
    bool failedSince;
    bool reused;
  };
  const Case cases[] = {
      {"cached_title_reused", true, false, true},
      {"failed_since_forgotten", true, true, false},
      {"nothing_cached", false, false, false},
  };
  const std::string failing = "Respawn Test Failed Since";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    if (c.cached) g_liveryByHexid[kHexid] = c.failedSince ? std::string_view(failing) : kTitle;
    if (c.failedSince) g_failedLiveries.insert(failing);
    const std::optional<std::string_view> title = gf_cachedLivery(kHexid);
    EXPECT_EQ(title.has_value(), c.reused);
    EXPECT_EQ(g_liveryByHexid.contains(kHexid), c.reused);
    g_failedLiveries.erase(failing);
  }
}

}  // namespace
}  // namespace qor::test
