// The engine with the real SimClient against the simulator stand-in: three airborne aircraft from feed rows, one
// of them with a title the simulator cannot create, from creation through flight plans and settling to a blocked
// callsign.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "shell/main_window.h"
#include "traffic/engine/flight_plans.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/livery_cache.h"

namespace qor::test {
namespace {

constexpr double kRadPerDeg = 3.141592653589793 / 180.0;

struct Flight {
  FeedRow row;
  std::string_view title;
  double cgFt;  // the stand-in's centre of gravity for the title's model
};

// Near the stand-in's user, level and straight; rows 10 s apart keep the positions further apart than the feed
// intake's spacing filter asks at these speeds.
const Flight kFlights[] = {
    {{.hexid = 4001001, .callsign = "TRV101", .model = "B738", .altFt = 4000.0, .gsKt = 250.0, .trackDeg = 250.0,
      .lat = 50.12, .lon = 8.75, .origin = "MUC", .destination = "FRA"},
     "Tarvelon B738 End To End Air", 6.25},
    {{.hexid = 4001002, .callsign = "QAX202", .model = "A320", .altFt = 1800.0, .gsKt = 180.0, .trackDeg = 70.0,
      .lat = 49.98, .lon = 8.40, .origin = "LHR", .destination = "FRA"},
     "Tarvelon A320 End To End Air", 7.75},
    {{.hexid = 4001003, .callsign = "NWZ303", .model = "B738", .altFt = 3000.0, .gsKt = 220.0, .trackDeg = 160.0,
      .lat = 50.15, .lon = 8.55, .origin = "FRA", .destination = "CDG"},
     "Tarvelon Broken End To End Title", 6.25},
};
const Flight& kHigh = kFlights[0];
const Flight& kLow = kFlights[1];
const Flight& kFailing = kFlights[2];
constexpr double kRowIntervalS = 10.0;

// A client event as the stand-in recorded it.
struct Sent {
  std::string event;
  std::uint32_t data;
  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& e) { return out << e.event << " " << e.data; }

class EngineEndToEndTest : public EngineRig {
 protected:
  void TearDown() override {
    BLOCK_CALLSIGN.setValue("");
    g_flightPlanFolder.clear();
    g_failedLiveries.erase(std::string(kFailing.title));
    EngineRig::TearDown();
  }

  static nlohmann::json scenario() {
    auto doc = simScenario();
    doc["ai"]["failingTitles"] = {kFailing.title};
    doc["ai"]["staticCgByModel"] = {{"B738", kHigh.cgFt}, {"A320", kLow.cgFt}};
    return doc;
  }

  static const LiveAc* record(const Flight& f) { return gf_findLiveAc(f.row.hexid); }

  // The first record of the flight is gone; a later feed row may have begun a new one in the buffer.
  static bool firstRecordGone(const Flight& f) {
    const LiveAc* a = record(f);
    return a == nullptr || a->status == AcStatus::Buffer;
  }

  static std::string statusText() {
    std::lock_guard lock(g_mainWindow.statusMutex);
    return g_mainWindow.statusText;
  }

  std::size_t feedRows(DatagramOutcome outcome) const { return feedOutcomes[static_cast<std::size_t>(outcome)]; }

  static bool isActive(const Flight& f) {
    const LiveAc* a = record(f);
    return a != nullptr && a->status == AcStatus::Active;
  }

  // The first events the object was sent after its three freezes.
  static std::vector<Sent> eventsAfterFreezes(const nlohmann::json& object, std::size_t count) {
    std::vector<Sent> sent;
    for (const auto& e : object["lastEvents"])
      sent.push_back({e["event"].get<std::string>(), e["data"].get<std::uint32_t>()});
    const auto freeze = std::find_if(sent.begin(), sent.end(), [](const Sent& e) { return e.event == "FREEZE_ATTITUDE_SET"; });
    if (freeze == sent.end()) return {};
    return {freeze + 1, freeze + 1 + static_cast<std::ptrdiff_t>(std::min<std::size_t>(count, sent.end() - freeze - 1))};
  }

  // The engine tick at which each creation request left the engine's queue for SimClient, by hexid; called after
  // every tick, so that no hand-over is missed.
  void noteHandOvers() {
    const std::uint32_t tick = g_engineTick.load() - 1;
    for (const std::uint32_t hexid : waiting_) {
      const bool left = std::none_of(g_liveCreateQueue.begin(), g_liveCreateQueue.end(),
                                     [hexid](const AiCreateRequest& r) { return r.hexid == hexid; });
      if (left) handedOverAt.emplace(hexid, tick);
    }
    waiting_.clear();
    for (const AiCreateRequest& r : g_liveCreateQueue) waiting_.push_back(r.hexid);
  }
  std::map<std::uint32_t, std::uint32_t> handedOverAt;

  // The stand-in's counts of frames and of position writes for the flight's object.
  struct FrameCounts {
    std::int64_t frames = 0;
    std::int64_t writes = 0;
  };
  FrameCounts frameCounts(const Flight& f) {
    FrameCounts counts;
    sim->withWorld([&](simstand::World& w) {
      for (const auto& [id, o] : w.aiObjects()) {
        if (o.atcId != f.row.callsign) continue;
        counts = {static_cast<std::int64_t>(o.frames), static_cast<std::int64_t>(o.positionWrites)};
      }
    });
    return counts;
  }

  // The stand-in paused, none of its frames on the way to SimClient and every write they brought counted:
  // SimClient has the answer to a request sent after the pause, and the stand-in answers in order. Static attitude
  // is asked once per object, so the answer is to this request.
  void pauseSim() {
    ASSERT_EQ(sim->command("pause"), "ok");
    const std::uint32_t objectId = record(kHigh)->objectId;
    ASSERT_GE(gf_requestStaticAttitude(objectId), 0);
    ASSERT_TRUE(waitUntil([objectId] {
      std::lock_guard lock(g_simObjectEventMutex);
      return std::any_of(g_simObjectEvents.begin(), g_simObjectEvents.end(), [objectId](const SimObjectEvent& e) {
        return e.kind == SimEventKind::StaticAttitude && e.objectId == objectId;
      });
    }));
    ASSERT_TRUE(simCountedSent());
  }

  // What the per-second work does for a block request.
  static void blockCallsign(const std::string& callsign) {
    BLOCK_CALLSIGN.setValue(callsign);
    for (LiveAc& aircraft : g_liveAcs) {
      if (aircraft.status == AcStatus::Active && aircraft.profile.flight.callsign == callsign) {
        removeAircraftFromSim(aircraft);
        return;
      }
    }
  }

 private:
  std::vector<std::uint32_t> waiting_;
};

TEST_F(EngineEndToEndTest, ThreeAirborneAircraftFromFeedToSimulatorAndOut) {
  std::string feed = "# three airborne aircraft near the user\n";
  for (const Flight& f : kFlights) {
    feed += straightFlightRows(f.row, 12, kRowIntervalS);
    g_liveryByHexid[f.row.hexid] = f.title;
  }
  scheduleFeed(parseFeedRows(feed));
  // Flight plans go to a settings folder whose name is not ASCII.
  ASSERT_TRUE(gf_createFlightPlanFolder(dir() / "R\u00e9glages Tarv\u00e9lon \u2708"));
  startSim(scenario());

  // Created, reported and settled; the failing one refused and erased.
  ASSERT_TRUE(runScaled(
      9000, [] { return isActive(kHigh) && isActive(kLow) && record(kFailing) == nullptr; },
      [this] { noteHandOvers(); }));
  // The settling of the last tick goes out with the coming frames.
  ASSERT_TRUE(simCaughtUp());
  // Every row delivered so far was read and queued.
  EXPECT_GE(feedRows(DatagramOutcome::Queued), 3u * 2u);
  EXPECT_EQ(feedRows(DatagramOutcome::Dropped) + feedRows(DatagramOutcome::Short) + feedRows(DatagramOutcome::Error),
            0u);

  const auto world = simDump();
  const auto& calls = world["creations"];
  ASSERT_EQ(calls.size(), 3u) << calls.dump();
  // Built one a tick, the last spawned first, and handed over in consecutive 500 ms creation slots of the engine
  // clock; the simulator took them in that order.
  std::vector<std::string> order;
  for (const auto& c : calls) order.push_back(c["atcId"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{kFailing.row.callsign, kLow.row.callsign, kHigh.row.callsign}));
  std::vector<std::uint32_t> slots;
  for (const Flight* f : {&kFailing, &kLow, &kHigh}) {
    const auto at = handedOverAt.find(f->row.hexid);
    ASSERT_NE(at, handedOverAt.end()) << f->row.callsign;
    EXPECT_EQ(at->second % 50, 0u) << f->row.callsign << " at tick " << at->second;
    slots.push_back(at->second);
  }
  for (std::size_t i = 1; i < slots.size(); ++i) EXPECT_EQ(slots[i] - slots[i - 1], 50u) << i;
  for (const auto& c : calls) {
    const Flight& f = *std::find_if(std::begin(kFlights), std::end(kFlights),
                                    [&](const Flight& x) { return x.row.callsign == c["atcId"]; });
    SCOPED_TRACE(f.row.callsign);
    EXPECT_EQ(c["title"], f.title);
    EXPECT_NEAR(c["latitude"].get<double>(), f.row.lat, 1e-6);
    EXPECT_NEAR(c["longitude"].get<double>(), f.row.lon, 1e-6);
    EXPECT_DOUBLE_EQ(c["altitudeFt"].get<double>(), f.row.altFt);
    EXPECT_NEAR(c["headingDeg"].get<double>(), f.row.trackDeg, 0.2);
    EXPECT_DOUBLE_EQ(c["pitchDeg"].get<double>(), -3.0);  // level flight
    EXPECT_EQ(c["onGround"], 0);
    EXPECT_EQ(c["airspeedKt"], 0);
  }

  // Exception 22 for the failing title: no object, no record, the title failed.
  EXPECT_EQ(calls[0]["exception"], SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED);
  EXPECT_TRUE(simObject(kFailing.row.callsign).is_null());
  EXPECT_TRUE(g_failedLiveries.contains(kFailing.title));
  EXPECT_NE(statusText().find("could not be created by your Sim!"), std::string::npos);

  // One object announced before the by-type answer that found it, the other after.
  std::set<std::string> orders;
  for (const Flight* f : {&kHigh, &kLow}) {
    SCOPED_TRACE(f->row.callsign);
    const auto o = simObject(f->row.callsign);
    ASSERT_FALSE(o.is_null());
    orders.insert(o["addedOrder"].get<std::string>());
    const LiveAc& a = *record(*f);
    EXPECT_EQ(a.objectId, o["objectId"].get<std::uint32_t>());
    // The static attitude of its own object.
    EXPECT_DOUBLE_EQ(a.profile.staticCgFt, f->cgFt);
    EXPECT_NEAR(a.profile.staticPitch, 0.5 * kRadPerDeg, 1e-12);
    // The flight plan written, handed over and read by the simulator.
    const std::filesystem::path plan = gf_flightPlanPath(a.objectId);
    EXPECT_EQ(a.flightPlanWritten, 1);
    EXPECT_TRUE(std::filesystem::exists(plan));
    EXPECT_EQ(o["flightPlan"], nlohmann::json({{"path", plan.string()},
                                               {"departure", f->row.origin},
                                               {"destination", f->row.destination}}));
    // Released and frozen before the first position arrived.
    EXPECT_EQ(o["released"], true);
    EXPECT_EQ(o["frozen"], nlohmann::json::parse(R"({"latLon": true, "altitude": true, "attitude": true})"));
    EXPECT_EQ(o["positionWritesUnreleased"], 0);
    EXPECT_EQ(o["positionWritesUnfrozen"], 0);
    // The lights toggled twice while settling, then set for the phase below 10000 ft: the cabin lit from
    // 2000 ft above the ground.
    const std::uint32_t cabin = f->row.altFt - 364.0 >= 2000.0 ? 1 : 0;
    const std::vector<Sent> settling = {{"ALL_LIGHTS_TOGGLE", 0}, {"ALL_LIGHTS_TOGGLE", 0}, {"ENGINE_AUTO_START", 0},
                                        {"SPOILERS_SET", 0},      {"NAV_LIGHTS_SET", 1},    {"BEACON_LIGHTS_SET", 1},
                                        {"LANDING_LIGHTS_SET", 1}, {"TAXI_LIGHTS_SET", 0},  {"STROBES_SET", 1},
                                        {"LOGO_LIGHTS_SET", 1},   {"CABIN_LIGHTS_SET", cabin}};
    EXPECT_EQ(eventsAfterFreezes(o, settling.size()), settling);
    EXPECT_EQ(o["enginesRunning"], true);
  }
  EXPECT_EQ(orders, (std::set<std::string>{"before", "after"}));

  // Paced in real time, positions go out once a frame at most: counted between two pauses, no frame is on its way.
  ASSERT_NO_FATAL_FAILURE(pauseSim());
  const FrameCounts before = frameCounts(kHigh);
  ASSERT_EQ(sim->command("resume"), "ok");
  ASSERT_TRUE(runScaled(5000, [&] { return frameCounts(kHigh).frames >= before.frames + 30; }));
  ASSERT_NO_FATAL_FAILURE(pauseSim());
  const FrameCounts paced = frameCounts(kHigh);
  ASSERT_EQ(sim->command("resume"), "ok");
  EXPECT_LE(paced.writes - before.writes, paced.frames - before.frames);
  // The last paced tick's positions go out with the next frame.
  ASSERT_TRUE(positionsTaken() && simCaughtUp());
  // And every tick's positions go out with a frame after it, once, unless the tick found the buffers busy.
  constexpr int kSteppedTicks = 30;
  const std::uint64_t droppedBefore = g_droppedPositionTicks.load();
  std::int64_t written = frameCounts(kHigh).writes;
  const std::int64_t writtenBefore = written;
  for (int i = 0; i < kSteppedTicks; ++i) {
    const std::uint64_t dropped = g_droppedPositionTicks.load();
    ASSERT_TRUE(feedTick());
    if (g_droppedPositionTicks.load() != dropped) continue;
    ASSERT_TRUE(waitUntil([&] { return frameCounts(kHigh).writes > written; })) << "tick " << i;
    written = frameCounts(kHigh).writes;
  }
  EXPECT_EQ(written - writtenBefore,
            kSteppedTicks - static_cast<std::int64_t>(g_droppedPositionTicks.load() - droppedBefore));
  const auto stepped = simObject(kHigh.row.callsign);
  EXPECT_LE(stepped["positionWrites"].get<std::int64_t>(), stepped["frames"].get<std::int64_t>());
  EXPECT_EQ(stepped["dataWrites"]["402"]["count"], stepped["positionWrites"]);

  // A blocked callsign: AIRemoveObject, ObjectRemoved, the record and its flight plan gone; the other aircraft flies
  // on.
  const std::filesystem::path highPlan = gf_flightPlanPath(record(kHigh)->objectId);
  const std::filesystem::path lowPlan = gf_flightPlanPath(record(kLow)->objectId);
  blockCallsign(kHigh.row.callsign);
  EXPECT_EQ(record(kHigh)->status, AcStatus::RemovingFromSim);
  ASSERT_TRUE(runScaled(3000, [] { return firstRecordGone(kHigh); }));
  EXPECT_TRUE(simObject(kHigh.row.callsign).is_null());
  EXPECT_FALSE(std::filesystem::exists(highPlan));
  EXPECT_TRUE(std::filesystem::exists(lowPlan));
  EXPECT_TRUE(isActive(kLow));
  EXPECT_FALSE(simObject(kLow.row.callsign).is_null());
}

}  // namespace
}  // namespace qor::test
