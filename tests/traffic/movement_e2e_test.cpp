// Movement with the real SimClient against the simulator stand-in: one aircraft lands, rolls out, leaves the
// runway and taxies while another takes off; the stand-in alone reports ground contact.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "trajectory_checker.h"
#include "traffic/engine/livery_cache.h"
#include "traffic/engine/movement_ground.h"
#include "traffic/links/udp_reader.h"

namespace qor::test {
namespace {

constexpr double kFieldFt = 364.0;
constexpr LatLon kField{50.0379, 8.5622};
constexpr double kTicksPerHour = 360000.0;

struct Flight {
  std::uint32_t hexid;
  const char* feed;
  double fromS, untilS;  // the part of the feed played, its offsets moved to start at 0
  double cgFt;           // the stand-in's centre of gravity for the model
};
// From about 1200 ft on the approach; from the taxi to the runway to the climb-out.
constexpr Flight kLanding{4000101, "landing.txt", 78.0, 1000.0, 6.25};
constexpr Flight kTakeOff{4000102, "takeoff.txt", 20.0, 110.0, 6.25};

std::string playedRows(const Flight& f) {
  std::string text;
  for (const FeedLine& row : parseFeedRows(readFile(gf_trafficTestData() / "streams" / f.feed))) {
    if (row.offsetS < f.fromS || row.offsetS > f.untilS) continue;
    text += fmt::format("{:.2f},{}\n", row.offsetS - f.fromS, row.datagram);
  }
  return text;
}

// The value at the pointer ("/dataWrites/401/count"); null when the object has none.
nlohmann::json field(const nlohmann::json& o, const std::string& pointer) {
  const nlohmann::json::json_pointer at(pointer);
  return o.is_object() && o.contains(at) ? o[at] : nlohmann::json();
}

bool samePosition(const AiPositionRecord& a, const AiPositionRecord& b) {
  return a.latitude == b.latitude && a.longitude == b.longitude && a.pitch == b.pitch && a.bank == b.bank &&
         a.heading == b.heading && a.altitude == b.altitude && a.verticalSpeed == b.verticalSpeed &&
         a.trueAirspeed == b.trueAirspeed && a.objectId == b.objectId;
}

struct EventAt {
  std::uint32_t tick;
  ClientEventRequest event;
};
// The client events as the engine queued them, each with its tick: a frame may take them before the tick ends.
std::vector<EventAt> g_eventsQueued;
void noteQueued(const ClientEventRequest& request) { g_eventsQueued.push_back({g_engineTick.load(), request}); }

class MovementEndToEndTest : public EngineRig {
 protected:
  void SetUp() override {
    EngineRig::SetUp();
    g_eventsQueued.clear();
    g_clientEventObserver = &noteQueued;
    random_ = RANDOM.value();
    collisionGround_ = COLLISION_USER_GND.value();
    collisionAir_ = COLLISION_USER_AIR.value();
    qnh_ = g_qnh.load();
    park_ = g_parkAirport;
    RANDOM.setValue(false);
    // The stand-in's user stands at the field: nothing of the user's may remove or skip positions.
    COLLISION_USER_GND.setValue(false);
    COLLISION_USER_AIR.setValue(false);
    g_qnh.store(1013);
    g_parkAirport = SupportedAirport{};
    g_parkAirport.icao = IcaoCode("EDDF");
    g_parkAirport.latitude = kField.lat;
    g_parkAirport.longitude = kField.lon;
    g_parkAirport.altitude = static_cast<float>(kFieldFt);
    feedContext.park = ParkSnapshot{kField, kFieldFt};
    feedContext.referenceElevationFt = kFieldFt;
    gf_rng().seed(1);
  }
  void TearDown() override {
    g_clientEventObserver = nullptr;
    EngineRig::TearDown();
    RANDOM.setValue(random_);
    COLLISION_USER_GND.setValue(collisionGround_);
    COLLISION_USER_AIR.setValue(collisionAir_);
    g_qnh.store(qnh_);
    g_parkAirport = park_;
  }

  static nlohmann::json scenario() {
    auto doc = simScenario();
    doc["world"]["groundElevationFt"] = kFieldFt;
    doc["ai"]["recordTrails"] = true;
    doc["ai"]["staticCgByModel"] = {{"B738", kLanding.cgFt}};
    return doc;
  }

  // ---------------------------------------------------------------- recording the position writes

  AircraftTrack& track(std::uint32_t hexid) {
    const auto found = std::find_if(trajectory_.tracks.begin(), trajectory_.tracks.end(),
                                    [hexid](const AircraftTrack& t) { return t.hexid == hexid; });
    if (found != trajectory_.tracks.end()) return *found;
    AircraftTrack& t = trajectory_.tracks.emplace_back();
    t.hexid = hexid;
    return t;
  }

  // Which fronts fall due in the coming tick.
  void beforeTick() { follower_.beforeTick(g_engineTick.load()); }

  // The tick's 402 writes as each aircraft made them, checked against the buffer when SimClient has not yet
  // sent it.
  void afterTick() {
    const std::uint32_t tick = g_engineTick.load() - 1;
    std::vector<AiPositionRecord> unsent;
    {
      std::lock_guard lock(g_simConnectMutex);
      unsent = *g_positionBuffers.send;
    }
    for (const LiveAc& a : g_liveAcs) {
      if (a.status != AcStatus::Active || a.objectId == 0 || a.stream.empty()) continue;
      sample(tick, a, unsent);
    }
    watchMilestones(tick);
    const LiveAc* landing = gf_findLiveAc(kLanding.hexid);
    if (landing != nullptr && landing->status == AcStatus::Active && landing->flareStage != 0 &&
        landing->onGround == 0) {
      simKeepsStep(tick, landing->objectId);
    }
  }

  // Through the flare the stand-in keeps step with the engine as a simulator in real time does: the tick's
  // positions are taken before the next tick, and an in-range request is answered before the next one. The
  // ground reports alone move the flare on and end it, so their delay in ticks must not depend on the machine.
  void simKeepsStep(std::uint32_t tick, std::uint32_t objectId) {
    const bool taken = positionsTaken();
    if (!taken) ADD_FAILURE() << "tick " << tick << ": the positions were not taken";
    if (!taken || tick % 20 != 0) return;
    const bool answered = waitUntil(
        [objectId] {
          std::lock_guard lock(g_simObjectEventMutex);
          return std::any_of(g_simObjectEvents.begin(), g_simObjectEvents.end(), [objectId](const SimObjectEvent& e) {
            return e.kind == SimEventKind::InRange && e.objectId == objectId;
          });
        },
        kSimWait);
    if (!answered) ADD_FAILURE() << "tick " << tick << ": the in-range request was not answered";
  }

  void sample(std::uint32_t tick, const LiveAc& a, const std::vector<AiPositionRecord>& unsent) {
    AircraftTrack& t = track(a.profile.hexid);
    t.objectId = a.objectId;
    TrajectorySample s;
    s.tick = tick;
    s.position = AiPositionRecord{a.lat,     a.lon,      a.pitch,         a.bank,         a.heading,
                                  a.altitude, a.verticalSpeed, a.trueAirspeed, a.objectId};
    const auto written = std::find_if(unsent.begin(), unsent.end(),
                                      [&](const AiPositionRecord& r) { return r.objectId == a.objectId; });
    if (written != unsent.end() && !samePosition(*written, s.position)) {
      ADD_FAILURE() << "tick " << tick << ": the 402 write differs from the aircraft's state";
    }
    follower_.follow(tick, a, t, s);
  }

  // ---------------------------------------------------------------- the stand-in's state at the milestones

  nlohmann::json object(std::uint32_t objectId) {
    const auto world = simDump();
    for (const auto& o : world["aiObjects"])
      if (o["objectId"] == objectId) return o;
    return nlohmann::json();
  }

  // Definition 401 as the stand-in last had it written: spoilers, throttle 1 and 2.
  nlohmann::json controls401(std::uint32_t objectId) {
    return field(object(objectId), "/dataWrites/401/values");
  }

  static constexpr std::chrono::seconds kSimWait{10};

  struct Milestones {
    std::optional<std::uint32_t> touchdown, releasedAt, runwayLeft, takeOffStart, gearUp, flying;
    nlohmann::json controlsAtTouchdown, objectAtTouchdown, controlsAbove90, objectRunwayLeft, objectTakeOff,
        objectFlying;
    double releaseGsKt = 0.0;
  };

  void watchMilestones(std::uint32_t tick) {
    const LiveAc* landing = gf_findLiveAc(kLanding.hexid);
    if (landing != nullptr && landing->status == AcStatus::Active) {
      const std::uint32_t id = landing->objectId;
      if (!m_.touchdown && landing->onGround != 0) {
        m_.touchdown = tick;
        simCaughtUp();
        m_.controlsAtTouchdown = controls401(id);
        m_.objectAtTouchdown = object(id);
      }
      const StreamPos* reached = follower_.reachedFront(id);
      if (m_.touchdown && !m_.releasedAt && reached != nullptr) {
        if (reached->gs > 90.0) {
          m_.controlsAbove90 = controls401(id);
        } else {
          m_.releasedAt = tick;
          m_.releaseGsKt = reached->gs;
          simCaughtUp();
        }
      }
      if (m_.touchdown && !m_.runwayLeft && landing->landingRoll == 0) {
        m_.runwayLeft = tick;
        simCaughtUp();
        m_.objectRunwayLeft = object(id);
      }
    }
    const LiveAc* takeOff = gf_findLiveAc(kTakeOff.hexid);
    if (takeOff != nullptr && takeOff->status == AcStatus::Active) {
      const std::uint32_t id = takeOff->objectId;
      if (!m_.takeOffStart && takeOff->departing != 0) {
        m_.takeOffStart = tick;
        simCaughtUp();
        m_.objectTakeOff = object(id);
      }
      if (!m_.flying && takeOff->phase == AcPhase::Flying && m_.takeOffStart) {
        m_.flying = tick;
        simCaughtUp();
        m_.objectFlying = object(id);
      }
    }
  }

  bool done() const { return m_.runwayLeft && m_.flying && g_engineTick.load() > *m_.runwayLeft + 1000; }

  Trajectory trajectory_{kFieldFt, {}, 0};
  SegmentFollower follower_;
  Milestones m_;

 private:
  bool random_ = false, collisionGround_ = false, collisionAir_ = false;
  std::int32_t qnh_ = 0;
  SupportedAirport park_;
};

TEST_F(MovementEndToEndTest, LandingRollOutExitAndTaxiWhileAnotherTakesOff) {
  for (const Flight* f : {&kLanding, &kTakeOff}) {
    scheduleFeed(parseFeedRows(playedRows(*f)));
    g_liveryByHexid[f->hexid] = "Tarvelon B738 Movement End To End";
  }
  startSim(scenario());
  ASSERT_TRUE(runScaled(
      20000,
      [this] {
        beforeTick();
        return done();
      },
      [this] { afterTick(); }))
      << "touchdown " << m_.touchdown.value_or(0) << " runway left " << m_.runwayLeft.value_or(0) << " flying "
      << m_.flying.value_or(0);

  // The checker's properties on every aircraft's writes; the events of each with their ticks.
  for (const EventAt& e : g_eventsQueued) {
    for (AircraftTrack& t : trajectory_.tracks)
      if (t.objectId == e.event.objectId) t.events.push_back(SentEventAt{e.tick, e.event.event, e.event.data});
  }
  ASSERT_EQ(trajectory_.tracks.size(), 2u);
  const std::vector<Violation> violations = gf_checkTrajectory(trajectory_);
  EXPECT_TRUE(violations.empty()) << gf_violationsText(violations);

  const AircraftTrack& landing = track(kLanding.hexid);
  const AircraftTrack& takeOff = track(kTakeOff.hexid);
  // The stand-in's centre of gravity for the model, not its default.
  EXPECT_DOUBLE_EQ(landing.profile.staticCgFt, kLanding.cgFt);
  EXPECT_DOUBLE_EQ(takeOff.profile.staticCgFt, kTakeOff.cgFt);

  // Touchdown: the flare sank to the stand-in's rule before its report came, and not below it.
  ASSERT_TRUE(m_.touchdown.has_value());
  const auto before = std::find_if(landing.samples.rbegin(), landing.samples.rend(),
                                   [&](const TrajectorySample& s) { return s.tick < *m_.touchdown; });
  ASSERT_NE(before, landing.samples.rend());
  EXPECT_EQ(before->tick + 1, *m_.touchdown);
  EXPECT_EQ(before->phase, AcPhase::Flying);
  EXPECT_NEAR(before->position.altitude, kFieldFt + kLanding.cgFt, 1.0);
  EXPECT_EQ(before->flareStage, 4u);
  EXPECT_EQ(field(m_.objectAtTouchdown, "/onGround"), true);
  EXPECT_EQ(m_.controlsAtTouchdown, nlohmann::json({100.0, 100.0, 100.0}));
  EXPECT_EQ(field(m_.objectAtTouchdown, "/dataWrites/401/count"), 1);
  EXPECT_EQ(field(m_.objectAtTouchdown, "/controlEvents/gear"), 1);
  EXPECT_EQ(field(m_.objectAtTouchdown, "/controlEvents/flaps"), 16383);
  EXPECT_EQ(field(m_.objectAtTouchdown, "/controlEvents/spoilers"), 16383);
  EXPECT_EQ(field(m_.objectAtTouchdown, "/lights/landing"), 1);

  // Released at the first position of 90 kt or less; held until then.
  ASSERT_TRUE(m_.releasedAt.has_value());
  EXPECT_LE(m_.releaseGsKt, 90.0);
  if (!m_.controlsAbove90.is_null()) {
    EXPECT_EQ(m_.controlsAbove90, nlohmann::json({100.0, 100.0, 100.0}));
  }
  ASSERT_TRUE(m_.runwayLeft.has_value());
  EXPECT_LT(*m_.releasedAt, *m_.runwayLeft);

  // Off the runway: flaps, spoilers and throttle in, taxi lights on, landing lights and strobes off; the
  // controls stay released.
  const nlohmann::json& left = m_.objectRunwayLeft;
  EXPECT_EQ(controls401(landing.objectId), nlohmann::json({0.0, 0.0, 0.0}));
  EXPECT_EQ(field(left, "/controlEvents/flaps"), 0);
  EXPECT_EQ(field(left, "/controlEvents/spoilers"), 0);
  EXPECT_EQ(field(left, "/controlEvents/throttle"), 0);
  EXPECT_EQ(field(left, "/lights"), nlohmann::json::parse(R"({"nav": 1, "beacon": 1, "landing": 0, "taxi": 1,
                                                       "strobes": 0, "logo": 1, "cabin": 1})"));
  // Then it taxies on the ground at ground + CG.
  const auto taxi = std::find_if(landing.samples.begin(), landing.samples.end(),
                                 [&](const TrajectorySample& s) { return s.tick > *m_.runwayLeft + 500; });
  ASSERT_NE(taxi, landing.samples.end());
  EXPECT_EQ(taxi->phase, AcPhase::Taxi);
  EXPECT_TRUE(taxi->onGround);

  // Take-off: the run with departure lights and flaps 1, the rotation, gear up, then flying.
  ASSERT_TRUE(m_.takeOffStart.has_value());
  EXPECT_EQ(field(m_.objectTakeOff, "/lights"), nlohmann::json::parse(R"({"nav": 1, "beacon": 1, "landing": 1, "taxi": 1,
                                                                   "strobes": 1, "logo": 1, "cabin": 0})"));
  EXPECT_EQ(field(m_.objectTakeOff, "/controlEvents/flaps"), 3072);
  EXPECT_EQ(field(m_.objectTakeOff, "/controlEvents/spoilers"), 0);
  const bool rotated = std::any_of(takeOff.samples.begin(), takeOff.samples.end(),
                                   [](const TrajectorySample& s) { return s.phase == AcPhase::TakeOff; });
  EXPECT_TRUE(rotated);
  ASSERT_TRUE(m_.flying.has_value());
  EXPECT_EQ(field(m_.objectFlying, "/controlEvents/gear"), 0);
  EXPECT_EQ(field(m_.objectFlying, "/onGround"), false);
  const auto gearUp = std::find_if(takeOff.events.begin(), takeOff.events.end(), [](const SentEventAt& e) {
    return e.event == ClientEventId::GEAR_SET && e.data == 0;
  });
  EXPECT_NE(gearUp, takeOff.events.end());

  // Every position the stand-in took is one the engine wrote, in order, with the ground contact by its rule.
  const auto dump = simDump();
  const auto objectEvents = nlohmann::json::parse(sim->command("events"))["events"];
  for (const auto& o : dump["aiObjects"]) {
    const AircraftTrack* t = nullptr;
    for (const AircraftTrack& x : trajectory_.tracks) {
      if (x.objectId == o["objectId"]) t = &x;
    }
    if (t == nullptr) continue;
    SCOPED_TRACE(t->hexid);
    // Created at the height of the engine's first position write (a frame may take a later one): the departure
    // on its wheels, not sunk to its centre of gravity until then; the arrival at its feed altitude.
    const auto added = std::find_if(objectEvents.begin(), objectEvents.end(), [&o](const nlohmann::json& e) {
      return e["event"] == "added" && e["objectId"] == o["objectId"];
    });
    ASSERT_NE(added, objectEvents.end());
    ASSERT_FALSE(t->samples.empty());
    EXPECT_NEAR((*added)["altitudeFt"].get<double>(), t->samples.front().position.altitude, 0.5);
    std::size_t i = 0;
    std::size_t unmatched = 0;
    for (const auto& p : o["trail"]) {
      const double lat = p[0], lon = p[1], alt = p[2];
      while (i < t->samples.size() &&
             !(t->samples[i].position.latitude == lat && t->samples[i].position.longitude == lon &&
               t->samples[i].position.altitude == alt))
        ++i;
      if (i == t->samples.size()) ++unmatched;
      if (p[4] != (alt <= kFieldFt + t->profile.staticCgFt + 1.0)) ADD_FAILURE() << "ground contact at " << alt;
    }
    EXPECT_EQ(unmatched, 0u);
    EXPECT_GT(o["trail"].size(), t->samples.size() / 5);
  }
}

}  // namespace
}  // namespace qor::test
