// A buffered live aircraft: the gate of its first due tick, the admission checks and its creation request.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "foundation/geo.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/livery_cache.h"
#include "traffic/links/sim_client.h"

namespace qor::test {
namespace {

constexpr double kT0 = 1700000000.0;
// The livery title put into the cache for each buffered aircraft; a spawned one must carry it in
// its profile.
constexpr std::string_view kTitle = "Test Livery B738";
// The distances in these tests are measured from this point, along its meridian.
constexpr LatLon kUser{50.0, 8.5};

// A 10 kt position on the user's longitude, so its distance depends on the latitude alone. Fields
// not set here keep the defaults of StreamPos.
StreamPos taxiAt(double lat) {
  StreamPos p;
  p.lat = lat;
  p.lon = kUser.lon;
  p.gs = 10.0;
  return p;
}

// Puts one buffered aircraft in front of checkBufferedAc at a chosen engine tick and looks at what
// became of it. The settings, the user aircraft and the ground flag are globals that outlive a
// test, so SetUp saves the settings it may change and TearDown puts them back and clears the user
// state.
class AdmissionTest : public EngineRig {
 protected:
  void SetUp() override {
    EngineRig::SetUp();
    saved_ = {MAX_LIVE_SEL.value(), BLOCK_CALLSIGN.value(), COLLISION_USER_GND.value(), COLLISION_USER_AIR.value()};
    // Switched off so that airborne newcomers close to the user are not held back by a check these
    // tests do not cover.
    COLLISION_USER_AIR.setValue(false);
    placeUser(false);
  }
  void TearDown() override {
    MAX_LIVE_SEL.setValue(saved_.maxLive);
    BLOCK_CALLSIGN.setValue(saved_.block);
    COLLISION_USER_GND.setValue(saved_.gnd);
    COLLISION_USER_AIR.setValue(saved_.air);
    g_userOnGround.store(false);
    gf_setUserAircraft(UserAircraftState{});
    // The base class is torn down last, mirroring SetUp, where it comes first.
    EngineRig::TearDown();
  }

  // The ground flag is kept apart from the aircraft state, so both have to be set together.
  static void placeUser(bool onGround, double groundSpeedKt = 0.0) {
    UserAircraftState user;
    user.latitude = kUser.lat;
    user.longitude = kUser.lon;
    user.groundVelocity = groundSpeedKt;
    gf_setUserAircraft(user);
    g_userOnGround.store(onGround);
  }

  // A buffered aircraft with two positions, the first due at tick 5000, a livery already cached.
  static LiveAc& buffered(FeedRow first, std::uint32_t hexid = 0x3c6444, const std::string& callsign = "DLH4711") {
    first.hexid = hexid;
    first.callsign = callsign;
    first.dueTick = 5000;
    FeedRow second = first;
    second.timestamp = first.timestamp + 20;
    second.dueTick = 7000;
    // A row with 0 kt keeps both positions at the same place, so that it really stands still;
    // other rows move 0.01 degrees north.
    if (first.gsKt != 0.0) second.lat += 0.01;
    add(first);
    add(second);
    // With a title already cached for this hexid the aircraft has its livery when it is admitted.
    g_liveryByHexid[hexid] = kTitle;
    LiveAc* aircraft = gf_findLiveAc(hexid);
    EXPECT_NE(aircraft, nullptr);
    return *aircraft;
  }

  static FeedRow airborneRow() { return FeedRow{}; }
  static FeedRow groundRow(double gsKt) {
    FeedRow row;
    row.altFt = 0.0;
    row.gsKt = gsKt;
    // 0.1 degrees north of the user is about 6 nm, well away from the ground collision checks.
    row.lat = 50.1;
    return row;
  }

  // An active aircraft at this distance north of the user.
  static void activeAt(std::uint32_t hexid, double distanceNm) {
    LiveAc& aircraft = addActive(hexid, hexid);
    // One minute of latitude is one nautical mile, so 2.2 nm becomes 2.2 / 60 = 0.0367 degrees.
    aircraft.lat = kUser.lat + distanceNm / 60.0;
    aircraft.lon = kUser.lon;
  }

 private:
  struct Saved {
    std::int32_t maxLive;
    std::string block;
    bool gnd;
    bool air;
  } saved_{};
};

// With the first position due at tick 5000 the gate opens at 4900 for an airborne or standing
// aircraft and at 4700 for a taxiing one.
TEST_F(AdmissionTest, GateOpensBeforeTheFirstDueTick) {
  struct Case {
    const char* name;
    FeedRow first;
    std::uint32_t earliestTick;
    bool spawned;  // a standing aircraft without a free stand waits for it to move: its front goes
  };
  const Case cases[] = {
      {"airborne_100_ticks", airborneRow(), 4900, true},
      {"taxiing_300_ticks", groundRow(10.0), 4700, true},
      {"standing_100_ticks_no_stand_front_dropped", groundRow(0.0), 4900, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = buffered(c.first);
    ASSERT_EQ(aircraft.stream.size(), 2U);
    // One tick too early nothing may change, neither the status nor the stream.
    g_engineTick.store(c.earliestTick - 1);
    checkBufferedAc(aircraft);
    EXPECT_EQ(aircraft.status, AcStatus::Buffer);
    EXPECT_EQ(aircraft.stream.size(), 2U);
    g_engineTick.store(c.earliestTick);
    checkBufferedAc(aircraft);
    if (!c.spawned) {
      EXPECT_EQ(aircraft.status, AcStatus::Buffer);
      // The front position is used up and the aircraft stays buffered with the second one.
      EXPECT_EQ(aircraft.stream.size(), 1U);
      continue;
    }
    EXPECT_EQ(aircraft.status, AcStatus::Adding2Sim);
    EXPECT_EQ(aircraft.profile.liveryTitle, kTitle);
    EXPECT_EQ(g_toCreateHexids, (std::vector<std::uint32_t>{aircraft.profile.hexid}));
  }
}

// Each case starts from an aircraft that would be spawned and changes one condition, so the
// outcome can be put down to that condition. Dropped marks the aircraft for removal; Skipped gives
// up one position and keeps it buffered.
TEST_F(AdmissionTest, AdmissionChecks) {
  enum class Outcome { Spawned, Dropped, Skipped, Waits };
  struct Case {
    const char* name;
    void (*prepare)(LiveAc&);
    Outcome outcome;
  };
  const Case cases[] = {
      {"spawned", [](LiveAc&) {}, Outcome::Spawned},
      {"one_position_dropped", [](LiveAc& a) { a.stream.pop_back(); }, Outcome::Dropped},
      {"empty_stream_dropped", [](LiveAc& a) { a.stream.clear(); }, Outcome::Dropped},
      {"known_ghost_dropped",
       [](LiveAc& a) {
         gf_setLiveCallsign(a, "DLH4711_");
         g_ghostCallsigns.push_back("DLH4711_");
       },
       Outcome::Dropped},
      {"mixed_stream_skips",
       [](LiveAc& a) {
         // The first position is still airborne, so the stream mixes air and ground.
         a.stream.back().airborne = 0;
         a.stream.back().alt = 0.0;
       },
       Outcome::Skipped},
      {"eleven_queued_creations_skip",
       [](LiveAc&) {
         // Eleven waiting requests hold the aircraft back while ten, in the next case, do not.
         for (int i = 0; i < 11; ++i) g_liveCreateQueue.push_back(AiCreateRequest{});
       },
       Outcome::Skipped},
      {"ten_queued_creations_spawn",
       [](LiveAc&) {
         for (int i = 0; i < 10; ++i) g_liveCreateQueue.push_back(AiCreateRequest{});
       },
       Outcome::Spawned},
      {"max_live_0_dropped", [](LiveAc&) { MAX_LIVE_SEL.setValue(0); }, Outcome::Dropped},
      {"blocked_callsign_dropped", [](LiveAc&) { BLOCK_CALLSIGN.setValue("DLH4711"); }, Outcome::Dropped},
      {"other_blocked_callsign_spawned", [](LiveAc&) { BLOCK_CALLSIGN.setValue("DLH4712"); }, Outcome::Spawned},
      {"ghost_with_live_twin_dropped",
       [](LiveAc& a) {
         // The name with the trailing underscore is the ghost; the active aircraft with the same
         // name without it is its live twin.
         gf_setLiveCallsign(a, "BAW1_");
         activeAt(0x500001, 5.0);
         // The aircraft just added is the last in the list.
         gf_setLiveCallsign(g_liveAcs.back(), "BAW1");
       },
       Outcome::Dropped},
      {"no_match_key_dropped",
       [](LiveAc& a) {
         // The airline is set before the key text is taken. A key without it would differ from the
         // one compared during admission, where DLH is filled in from the callsign.
         a.profile.flight.key.airlineIdx = gf_internAirlineCode("DLH");
         g_noMatchList.insert(a.profile.flight.keyText());
       },
       Outcome::Dropped},
      {"invalid_callsign_dropped", [](LiveAc& a) { a.profile.flight.callsign.clear(); }, Outcome::Dropped},
      {"user_on_ground_150m_skips",
       [](LiveAc& a) {
         placeUser(true);
         COLLISION_USER_GND.setValue(true);
         // 0.0011 degrees of latitude is about 122 m from the user, for both positions.
         for (StreamPos& p : a.stream) p = taxiAt(kUser.lat + 0.0011);
       },
       Outcome::Skipped},
      {"user_on_ground_200m_spawned",
       [](LiveAc& a) {
         placeUser(true);
         COLLISION_USER_GND.setValue(true);
         // 0.0018 degrees is about 200 m and the next position about 333 m, so the aircraft is far
         // enough away and moving off.
         a.stream[0] = taxiAt(kUser.lat + 0.0018);
         a.stream[1] = taxiAt(kUser.lat + 0.0030);
       },
       Outcome::Spawned},
      {"marked_user_taxiing_9kt_skips",
       [](LiveAc& a) {
         placeUser(true, 9.0);
         a.nearUserMark = 1;
       },
       Outcome::Skipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    // A case may change these settings and the user's position, so they are set again for each
    // one.
    MAX_LIVE_SEL.setValue(500);
    BLOCK_CALLSIGN.setValue("");
    COLLISION_USER_GND.setValue(false);
    placeUser(false);
    const std::uint32_t hexid = buffered(airborneRow()).profile.hexid;
    c.prepare(*gf_findLiveAc(hexid));
    // Looked up again by hexid, because the preparation may have added aircraft to the list.
    LiveAc& aircraft = *gf_findLiveAc(hexid);
    // Counted after the preparation, which may itself have removed positions.
    const std::size_t before = aircraft.stream.size();
    g_engineTick.store(5000);
    checkBufferedAc(aircraft);
    switch (c.outcome) {
      case Outcome::Spawned:
        EXPECT_EQ(aircraft.status, AcStatus::Adding2Sim);
        EXPECT_EQ(aircraft.removeNow, 0);
        break;
      case Outcome::Dropped:
        EXPECT_EQ(aircraft.removeNow, 1);
        EXPECT_EQ(aircraft.status, AcStatus::Buffer);
        break;
      case Outcome::Skipped:
        EXPECT_EQ(aircraft.removeNow, 0);
        EXPECT_EQ(aircraft.status, AcStatus::Buffer);
        EXPECT_EQ(aircraft.stream.size(), before - 1);
        break;
      case Outcome::Waits:
        break;
    }
  }
}

TEST_F(AdmissionTest, MaxLiveRemovesTheFarthestWhenClearlyFarther) {
  struct Case {
    const char* name;
    double farthestNm;
    bool newcomerSpawned;
  };
  const Case cases[] = {
      {"farthest_2_05nm_newcomer_dropped", 2.05, false},
      {"farthest_2_2nm_removed", 2.2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    MAX_LIVE_SEL.setValue(3);
    activeAt(0x500001, 1.0);
    // The farthest stands between the two others in the list, so picking simply the first or the
    // last would fail.
    activeAt(0x500002, c.farthestNm);
    activeAt(0x500003, 1.5);
    FeedRow first;
    first.lat = kUser.lat + 2.0 / 60.0;
    first.lon = kUser.lon;
    const std::uint32_t hexid = buffered(first).profile.hexid;
    g_engineTick.store(5000);
    checkBufferedAc(*gf_findLiveAc(hexid));
    const LiveAc& farthest = *gf_findLiveAc(0x500002);
    // One of the two has to go: either the farthest is being removed and the newcomer created, or
    // the farthest stays active and the newcomer is marked for removal.
    EXPECT_EQ(farthest.status, c.newcomerSpawned ? AcStatus::RemovingFromSim : AcStatus::Active);
    EXPECT_EQ(gf_findLiveAc(hexid)->status, c.newcomerSpawned ? AcStatus::Adding2Sim : AcStatus::Buffer);
    EXPECT_EQ(gf_findLiveAc(hexid)->removeNow, c.newcomerSpawned ? 0 : 1);
  }
}

// The airline is taken from the callsign where it starts with one, as in DLH4711. DAAAX gives none
// and the aircraft becomes PVT.
TEST_F(AdmissionTest, IdentityCompletedBeforeSpawning) {
  struct Case {
    const char* name;
    std::string callsign;
    std::string expectedAirline;
  };
  const Case cases[] = {
      {"airline_from_callsign", "DLH4711", "DLH"},
      {"private_without_airline_callsign", "DAAAX", "PVT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = buffered(airborneRow(), 0x3c6444, c.callsign);
    // Cleared so that the code found afterwards can only come from the admission.
    aircraft.profile.flight.key.airlineIdx = 0;
    g_engineTick.store(5000);
    checkBufferedAc(aircraft);
    EXPECT_EQ(g_airlineCodes.text(aircraft.profile.flight.key.airlineIdx), c.expectedAirline);
  }
}

}  // namespace
}  // namespace qor::test
