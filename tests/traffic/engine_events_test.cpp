// The simulator's reports to the engine: created, settled, removed, failed, in range, static attitude.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "traffic/engine/live_lifecycle.h"

namespace qor::test {
namespace {

// Pushes hand-built simulator reports into the engine's event queue and checks what becomes of the
// aircraft records, the queues, the log and the client events sent. The tests start from a record
// put by hand into the being-created or the active state. A report then takes effect through
// gf_processSimObjectEvents, or through gf_handleAddingStack, the per-tick work that also brings a
// created object to its settling on the 201st call. Engine state is global, so the table tests
// call resetEngine before each case.
constexpr std::uint32_t kHexid = 0x3c6444;
constexpr std::uint32_t kObjectId = 77;
constexpr double kDegToRad = 3.141592653589793 / 180.0;

class EventsTest : public EngineRig {
 protected:
  void TearDown() override {
    // The set of failed titles is global and would carry this title over into later tests.
    g_failedLiveries.erase(std::string(kFailingTitle));
    EngineRig::TearDown();
  }

  static constexpr std::string_view kFailingTitle = "Events Test Failing Title";

  // A live aircraft whose creation request was handed to the simulator.
  static LiveAc& handedOver() {
    FeedRow row;
    row.hexid = kHexid;
    add(row);
    LiveAc& aircraft = g_liveAcs.back();
    // The status is set by hand and no request is put in g_liveCreateQueue. That absence is what
    // makes the record count as handed over; a case that wants a request still waiting pushes one
    // itself.
    aircraft.status = AcStatus::Adding2Sim;
    aircraft.profile.liveryTitle = kFailingTitle;
    return aircraft;
  }

  // Goes straight to Active with an object id, without a created report or the ticks up to
  // settling. The helpers are static so that the captureless lambdas in the case tables can call
  // them.
  static LiveAc& active() {
    LiveAc& aircraft = handedOver();
    aircraft.status = AcStatus::Active;
    gf_setLiveObjectId(aircraft, kObjectId);
    return aircraft;
  }

  // The meaning of id, a and b depends on the kind. Creation reports carry the hexid in id,
  // InRange its on-ground flag. InRange has the ground altitude in a and the height above ground
  // in b; StaticAttitude has the centre of gravity in feet in a and the pitch in radians in b.
  static SimObjectEvent event(SimEventKind kind, std::uint32_t objectId, std::uint32_t id, double a = 0.0,
                              double b = 0.0) {
    SimObjectEvent e;
    e.kind = kind;
    e.objectId = objectId;
    e.id = id;
    e.a = a;
    e.b = b;
    return e;
  }

  // Ticks, checking after each that no record waits for an object it does not have.
  static void ticksChecked(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      // The tick takes pending reports from the queue itself, so callers that tick need no
      // gf_processSimObjectEvents first.
      gf_handleAddingStack();
      for (const LiveAc& aircraft : g_liveAcs) {
        // Both states wait for a Removed report, which is matched by object id. With id 0 no such
        // report could end the wait and the record would stay for good.
        const bool leaving =
            aircraft.status == AcStatus::RemovingFromSim || aircraft.status == AcStatus::LiveryRespawn;
        // A failed ASSERT returns from this helper only; the calling case carries on.
        ASSERT_FALSE(leaving && aircraft.objectId == 0) << "hexid " << aircraft.profile.hexid;
      }
    }
  }
};

TEST_F(EventsTest, StatusTable) {
  // The outcome expected after run: whether a record with kHexid is left, and its status. Where
  // recordLeft is false the status is not compared and Buffer merely fills the field.
  struct Case {
    const char* name;
    void (*run)();
    bool recordLeft;
    AcStatus status;
  };
  const Case cases[] = {
      {"withdrawn_from_the_queue",
       [] {
         handedOver();
         // With the request still in the queue, the removal takes it out again, and one tick then
         // erases the record; no object ever existed to wait for.
         g_liveCreateQueue.push_back(AiCreateRequest{{}, "DLH4711", {}, kHexid});
         removeAircraftFromSim(g_liveAcs.back());
         EXPECT_TRUE(g_liveCreateQueue.empty());
         ticksChecked(1);
       },
       false, AcStatus::Buffer},
      {"handed_over_removed_at_the_200th_tick",
       [] {
         // The request is already with the simulator and there is no object id yet, so the removal
         // can only be noted in removeWhenCreated and carried out once the object has settled.
         removeAircraftFromSim(handedOver());
         EXPECT_EQ(g_liveAcs.back().removeWhenCreated, 1);
         gf_pushSimObjectEvent(event(SimEventKind::LiveCreated, kObjectId, kHexid));
         ticksChecked(200);
         EXPECT_EQ(g_liveAcs.back().status, AcStatus::Adding2Sim);
         ticksChecked(1);
         // The removal may still be queued or already be sent. The sum counts it in either place
         // and also catches one issued twice.
         EXPECT_EQ(g_engineRemoveQueue.size() + sentRemovalsOf(kObjectId), 1U);
       },
       true, AcStatus::RemovingFromSim},
      {"settled_active_at_the_200th_tick",
       [] {
         handedOver();
         gf_pushSimObjectEvent(event(SimEventKind::LiveCreated, kObjectId, kHexid));
         ticksChecked(200);
         EXPECT_EQ(g_liveAcs.back().status, AcStatus::Adding2Sim);
         // The object id is known well before the aircraft becomes Active.
         EXPECT_EQ(g_liveAcs.back().objectId, kObjectId);
         ticksChecked(1);
       },
       true, AcStatus::Active},
      {"creation_failed_erased_at_once",
       [] {
         handedOver();
         gf_pushSimObjectEvent(event(SimEventKind::CreationFailed, 0, kHexid));
         gf_processSimObjectEvents();
         EXPECT_TRUE(g_failedLiveries.contains(kFailingTitle));
       },
       false, AcStatus::Buffer},
      {"given_up_erased_livery_not_failed",
       [] {
         handedOver();
         // The 1.0 in a marks a request that was given up, unlike the refusal in the case above.
         // The record goes either way, but the title stays usable for other aircraft.
         gf_pushSimObjectEvent(event(SimEventKind::CreationFailed, 0, kHexid, 1.0));
         gf_processSimObjectEvents();
         EXPECT_FALSE(g_failedLiveries.contains(kFailingTitle));
       },
       false, AcStatus::Buffer},
      {"removed_erased",
       [] {
         removeAircraftFromSim(active());
         // The removal is queued at once, but the record lasts until the Removed report arrives.
         EXPECT_EQ(g_engineRemoveQueue, (std::deque<std::uint32_t>{kObjectId}));
         gf_pushSimObjectEvent(event(SimEventKind::Removed, kObjectId, 0));
         gf_processSimObjectEvents();
       },
       false, AcStatus::Buffer},
      {"respawn_back_in_the_buffer",
       [] {
         LiveAc& aircraft = active();
         aircraft.status = AcStatus::LiveryRespawn;
         // Values other than the 5 and 4 expected below, so that the reset shows.
         aircraft.throttleIndex = 2;
         aircraft.flapsIndex = 1;
         gf_pushSimObjectEvent(event(SimEventKind::Removed, kObjectId, 0));
         gf_processSimObjectEvents();
         // The reference is still valid here because a respawning record is kept, not erased.
         EXPECT_EQ(aircraft.objectId, 0U);
         EXPECT_EQ(aircraft.throttleIndex, 5U);
         EXPECT_EQ(aircraft.flapsIndex, 4U);
       },
       true, AcStatus::Buffer},
      {"removal_without_object_erased_with_warning",
       [] {
         LiveAc& aircraft = active();
         gf_setLiveObjectId(aircraft, 0);
         removeAircraftFromSim(aircraft);
         // Without an object id there is nothing to ask the simulator for, so the next tick erases
         // the record and logs a warning.
         EXPECT_TRUE(g_engineRemoveQueue.empty());
         ticksChecked(1);
         EXPECT_NE(logText().find("removing act"), std::string::npos);
       },
       false, AcStatus::Buffer},
      {"orphan_created_event_dropped",
       [] {
         handedOver();
         gf_pushSimObjectEvent(event(SimEventKind::LiveCreated, kObjectId, kHexid));
         gf_processSimObjectEvents();
         // The record goes and a new one of the same hexid comes before the event settles.
         gf_clearLiveAcs();
         handedOver();
         // Runs past the 201st tick, when the old report would settle. It must not be applied to
         // the new record, which stays in Adding2Sim although the hexid matches.
         ticksChecked(210);
         EXPECT_TRUE(g_createdObjectEvents.empty());
         EXPECT_NE(logText().find("orphan"), std::string::npos);
       },
       true, AcStatus::Adding2Sim},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    gf_openLog();
    // An earlier case marks this title as failed; left in the set, it would break the given-up
    // case, which expects it absent.
    g_failedLiveries.erase(std::string(kFailingTitle));
    c.run();
    const LiveAc* aircraft = gf_findLiveAc(kHexid);
    // Stops the whole test on a mismatch, so the remaining cases do not run.
    ASSERT_EQ(aircraft != nullptr, c.recordLeft);
    if (aircraft != nullptr) {
      EXPECT_EQ(aircraft->status, c.status);
    }
  }
}

// Id 0 names no object: the aircraft still being created have it.
TEST_F(EventsTest, ARemovalOfObjectIdZeroLeavesTheAircraftBeingCreated) {
  handedOver();
  // Static aircraft are kept in a container of their own, so the same report is checked against
  // both kinds of record.
  StaticAc& parked = g_staticAcs.emplace_back(AcProfile{}, 0, StandPlace{}, 0);
  parked.profile.hexid = 5000;
  parked.status = AcStatus::Adding2Sim;
  gf_pushSimObjectEvent(event(SimEventKind::Removed, 0, 0));
  gf_processSimObjectEvents();
  const LiveAc* live = gf_findLiveAc(kHexid);
  ASSERT_NE(live, nullptr) << "the live aircraft";
  EXPECT_EQ(live->status, AcStatus::Adding2Sim);
  ASSERT_EQ(g_staticAcs.size(), 1U) << "the static aircraft";
  EXPECT_EQ(g_staticAcs[0].profile.hexid, 5000U);
  EXPECT_EQ(g_staticAcs[0].status, AcStatus::Adding2Sim);
}

TEST_F(EventsTest, InRangeReport) {
  // prepare sets the flight state the report meets. touchdown and onGroundAfter are separate
  // because an aircraft can be reported on the ground without that being its landing.
  struct Case {
    const char* name;
    void (*prepare)(LiveAc&);
    std::uint32_t onGroundFlag;
    bool touchdown;
    bool onGroundAfter;
  };
  const Case cases[] = {
      {"on_ground_during_flare_is_the_touchdown", [](LiveAc& a) { a.flareStage = 2; }, 1, true, true},
      {"on_ground_on_approach_is_the_touchdown", [](LiveAc& a) { a.approach = 1; }, 1, true, true},
      {"on_ground_without_flare_or_approach", [](LiveAc&) {}, 1, false, true},
      {"airborne_report", [](LiveAc& a) { a.flareStage = 2; }, 0, false, false},
      {"ignored_while_rotating", [](LiveAc& a) {
         a.flareStage = 2;
         a.rotationCountdown = 2;
       },
       1, false, false},
      {"ignored_in_take_off", [](LiveAc& a) {
         a.flareStage = 2;
         a.phase = AcPhase::TakeOff;
       },
       1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = active();
    aircraft.profile.sizeClass = SizeClass::Large;
    aircraft.profile.settleTicks = 350;
    aircraft.profile.staticPitch = 0.01;
    aircraft.profile.staticCgFt = 8.0;
    aircraft.pitch = -0.05;
    aircraft.bank = 0.035;
    aircraft.heading = 1.0;
    aircraft.altitude = 500.0;
    c.prepare(aircraft);
    gf_pushSimObjectEvent(event(SimEventKind::InRange, kObjectId, c.onGroundFlag, 364.0, 3.0));
    gf_processSimObjectEvents();
    EXPECT_EQ(aircraft.landed, c.touchdown ? 1 : 0);
    EXPECT_EQ(aircraft.touchdownPending, c.touchdown ? 1 : 0);
    EXPECT_EQ(aircraft.onGround, c.onGroundAfter ? 1 : 0);
    EXPECT_EQ(aircraft.agl, 3.0);
    // While rotating, the on-ground flag is ignored but the altitude still follows the ground; in
    // take-off without a rotation countdown it keeps its 500 ft.
    const bool groundAltitude = c.onGroundAfter || aircraft.rotationCountdown >= 2;
    // Ground altitude plus the static centre of gravity: 364 + 8 = 372 ft.
    EXPECT_EQ(aircraft.altitude, groundAltitude ? 372.0 : 500.0);
    const std::vector<SentEvent> sent = sentEvents(kObjectId);
    if (c.touchdown) {
      EXPECT_EQ(aircraft.approach, 0);
      EXPECT_EQ(aircraft.touchdownHeading, 1.0);
      // The attitude is eased to its static value over settleTicks: from -0.05 to 0.01 rad is 0.06
      // / 350 a tick. The bank goes from 0.035 to level in the same number of ticks.
      EXPECT_DOUBLE_EQ(aircraft.pitchStep, (0.01 + 0.05) / 350.0);
      EXPECT_DOUBLE_EQ(aircraft.bankStep, -0.035 / 350.0);
      EXPECT_EQ(sent, (std::vector<SentEvent>{{ClientEventId::SPOILERS_SET, 16383}}));
      EXPECT_EQ(g_newLiveHexids, (std::deque<std::uint32_t>{kHexid}));
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(g_newLiveHexids.empty());
    }
  }
}

TEST_F(EventsTest, StaticAttitudeReport) {
  // The centre of gravity and the pitch are judged separately: an implausible centre of gravity
  // keeps the old 9 ft while the pitch is still taken, and an implausible pitch is replaced by 0.7
  // degrees.
  struct Case {
    const char* name;
    double cgFt;
    double pitchDeg;
    double expectedCgFt;
    double expectedPitchDeg;
  };
  const Case cases[] = {
      {"plausible_values_taken", 12.0, 1.5, 12.0, 1.5},
      {"cg_40ft_keeps_the_old_value", 40.0, 0.5, 9.0, 0.5},
      {"cg_below_1ft_keeps_the_old_value", 0.5, 0.5, 9.0, 0.5},
      {"pitch_3_deg_becomes_0_7", 12.0, 3.0, 12.0, 0.7},
      {"pitch_minus_1_deg_becomes_0_7", 12.0, -1.0, 12.0, 0.7},
      {"pitch_2_5_deg_kept", 12.0, 2.5, 12.0, 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = active();
    aircraft.profile.staticCgFt = 9.0;
    // The table gives degrees, the report carries radians.
    gf_pushSimObjectEvent(event(SimEventKind::StaticAttitude, kObjectId, 0, c.cgFt, c.pitchDeg * kDegToRad));
    gf_processSimObjectEvents();
    EXPECT_EQ(aircraft.profile.staticCgFt, c.expectedCgFt);
    EXPECT_NEAR(aircraft.profile.staticPitch, c.expectedPitchDeg * kDegToRad, 1e-12);
  }
}

TEST_F(EventsTest, SettlingACreatedLiveObject) {
  using Ev = ClientEventId;
  // atSettle lists the events in sending order, and the comparison checks that order too: airborne
  // aircraft start the engines before the spoilers are set, those on the ground after.
  struct Case {
    const char* name;
    void (*prepare)(LiveAc&);
    std::vector<SentEvent> atSettle;
  };
  const Case cases[] = {
      {"airborne_below_10000ft_above_2000ft_agl",
       [](LiveAc& a) {
         a.altitude = 9000.0;
         a.agl = 2500.0;
       },
       {{Ev::ENGINE_AUTO_START, 0}, {Ev::SPOILERS_SET, 0}, {Ev::NAV_LIGHTS_SET, 1}, {Ev::BEACON_LIGHTS_SET, 1},
        {Ev::LANDING_LIGHTS_SET, 1}, {Ev::TAXI_LIGHTS_SET, 0}, {Ev::STROBES_SET, 1}, {Ev::LOGO_LIGHTS_SET, 1},
        {Ev::CABIN_LIGHTS_SET, 1}}},
      {"airborne_above_10000ft",
       [](LiveAc& a) {
         a.altitude = 11000.0;
         a.agl = 1500.0;
       },
       {{Ev::ENGINE_AUTO_START, 0}, {Ev::SPOILERS_SET, 0}, {Ev::NAV_LIGHTS_SET, 1}, {Ev::BEACON_LIGHTS_SET, 1},
        {Ev::LANDING_LIGHTS_SET, 0}, {Ev::TAXI_LIGHTS_SET, 0}, {Ev::STROBES_SET, 1}, {Ev::LOGO_LIGHTS_SET, 0},
        {Ev::CABIN_LIGHTS_SET, 0}}},
      {"taxi",
       [](LiveAc& a) {
         a.stream.front().airborne = 0;
         a.phase = AcPhase::Taxi;
       },
       {{Ev::SPOILERS_SET, 0}, {Ev::ENGINE_AUTO_START, 0}, {Ev::NAV_LIGHTS_SET, 1}, {Ev::BEACON_LIGHTS_SET, 1},
        {Ev::LANDING_LIGHTS_SET, 0}, {Ev::TAXI_LIGHTS_SET, 1}, {Ev::STROBES_SET, 0}, {Ev::LOGO_LIGHTS_SET, 1},
        {Ev::CABIN_LIGHTS_SET, 1}, {Ev::THROTTLE_SET, 0}, {Ev::FLAPS_SET, 3072}}},
      {"parked",
       [](LiveAc& a) {
         a.stream.front().airborne = 0;
         a.phase = AcPhase::Parked;
         NAV_LIGHTS_WHILE_PARKED.setValue(false);
       },
       {{Ev::SPOILERS_SET, 0}, {Ev::ENGINE_AUTO_SHUTDOWN, 0}, {Ev::NAV_LIGHTS_SET, 0}, {Ev::BEACON_LIGHTS_SET, 0},
        {Ev::LANDING_LIGHTS_SET, 0}, {Ev::TAXI_LIGHTS_SET, 0}, {Ev::STROBES_SET, 0}, {Ev::LOGO_LIGHTS_SET, 1},
        {Ev::CABIN_LIGHTS_SET, 1}, {Ev::THROTTLE_SET, 0}, {Ev::FLAPS_SET, 0}}},
  };
  // The parked case switches this setting off; it is put back after each case, once the settling
  // has read it.
  const bool navBefore = NAV_LIGHTS_WHILE_PARKED.value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& aircraft = handedOver();
    aircraft.profile.sizeClass = SizeClass::Large;
    gf_pushSimObjectEvent(event(SimEventKind::LiveCreated, kObjectId, kHexid, 0.0, aircraft.agl));
    ticksChecked(1);
    // Applied after the first tick has taken the created report and long before settling, which
    // picks the events from the state it finds then.
    c.prepare(*gf_findLiveAc(kHexid));
    // 49 ticks so far and nothing sent; the lights are toggled on the 50th and again by the 100th.
    ticksChecked(48);
    EXPECT_TRUE(sentEvents(kObjectId).empty());
    ticksChecked(1);
    EXPECT_EQ(sentEvents(kObjectId), (std::vector<SentEvent>{{Ev::ALL_LIGHTS_TOGGLE, 0}}));
    ticksChecked(50);
    EXPECT_EQ(sentEvents(kObjectId).size(), 2U);
    {
      // Empties the queue of the two toggles, so that the last comparison sees only what settling
      // sends. The queue is guarded by this mutex.
      std::lock_guard lock(g_simConnectMutex);
      g_clientEventQueue.clear();
    }
    // Tick 200 in total, the last one before settling: 1 + 48 + 1 + 50 + 100.
    ticksChecked(100);
    EXPECT_EQ(gf_findLiveAc(kHexid)->status, AcStatus::Adding2Sim);
    ticksChecked(1);
    EXPECT_EQ(gf_findLiveAc(kHexid)->status, AcStatus::Active);
    EXPECT_EQ(sentEvents(kObjectId), c.atSettle);
    NAV_LIGHTS_WHILE_PARKED.setValue(navBefore);
  }
}

}  // namespace
}  // namespace qor::test
