// Test rig of the traffic engine: sample reference data, a reset engine, injected ticks and feed records; rtstand
// feed-file rows read by the Traffic Reader's parser at their tick; the simulator stand-in and SimClient on demand,
// with ticks paced in real time at a time scale.
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "refdata/code_tables.h"
#include "refdata/dbase.h"
#include "rt_fixture.h"
#include "server.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "support/env_guard.h"
#include "support/test_support.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/sim_object_events.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_ids.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/traffic_datagram.h"

namespace qor::test {

inline std::filesystem::path sampleFolder() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample";
}

inline std::string sampleDataKey() {
  std::string text = readFile(sampleFolder() / "datakey");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// One airborne B738 position; tests change what their case needs.
struct FeedRow {
  std::uint32_t hexid = 0x3c6444;
  std::string callsign = "DLH4711";
  std::string model = "B738";
  double timestamp = 1700000000.0;
  double altFt = 5000.0;
  double gsKt = 250.0;
  double trackDeg = 220.0;
  double lat = 50.0;
  double lon = 8.5;
  std::uint32_t dueTick = 3000;
  std::string registration{};
  std::string origin{};
  std::string destination{};
};

inline FeedRecord feedRecord(const FeedRow& row) {
  FeedRecord record;
  record.hexid = row.hexid;
  record.timestamp = row.timestamp;
  record.flight.callsign = row.callsign;
  record.flight.key.modelIdx = gf_internModelCode(row.model);
  record.pos.lat = row.lat;
  record.pos.lon = row.lon;
  record.pos.alt = row.altFt;
  record.pos.gs = row.gsKt;
  record.pos.track = row.trackDeg;
  record.pos.airborne = row.altFt > 0.0 ? 1 : 0;
  record.pos.dueTick = row.dueTick;
  record.flight.registration = row.registration;
  if (!row.origin.empty()) record.flight.origin = IataCode(row.origin);
  if (!row.destination.empty()) record.flight.destination = IataCode(row.destination);
  return record;
}

// One row of an rtstand feed file: when it is sent (seconds from the start) and the datagram.
struct FeedLine {
  double offsetS = 0.0;
  std::string datagram;
};

// A feed file's text as rtstand reads it: "<offset>,<datagram>" lines; blank lines and '#' lines are skipped.
inline std::vector<FeedLine> parseFeedRows(std::string_view text) {
  std::vector<FeedLine> rows;
  int lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') continue;
    const std::size_t comma = line.find(',');
    double offset = -1.0;
    const auto head = line.substr(0, comma);
    const auto [ptr, ec] = std::from_chars(head.data(), head.data() + head.size(), offset);
    if (comma == std::string_view::npos || ec != std::errc() || ptr != head.data() + head.size() || offset < 0.0)
      throw std::runtime_error(fmt::format("feed line {}: expected '<offset>,<datagram>'", lineNo));
    rows.push_back(FeedLine{offset, std::string(line.substr(comma + 1))});
  }
  return rows;
}

// The row as a feed file holds it, sent at the offset: the 29 fields of the datagram, ADS-B with the track as
// its heading, no roll, the ground speed as true airspeed, level.
inline std::string feedFileRow(const FeedRow& row, double offsetS) {
  const auto orNull = [](const std::string& text) { return text.empty() ? std::string("null") : text; };
  return fmt::format("{:.2f},TFC,{},{:.6f},{:.6f},{:.0f},0,,{:.1f},{:.1f},{},{},{},{},{},{:.2f},,,adsb_icao,,,{:.0f},,,"
                     "-1,,{:.1f},,,A3",
                     offsetS, row.hexid, row.lat, row.lon, row.altFt, row.trackDeg, row.gsKt, row.callsign, row.model,
                     orNull(row.registration), orNull(row.origin), orNull(row.destination), row.timestamp, row.gsKt,
                     row.trackDeg);
}

// A straight, level flight: count rows intervalS apart from offset 0, each moved on along the track at the ground
// speed, the feed time advancing with it.
inline std::string straightFlightRows(FeedRow row, int count, double intervalS) {
  std::string text;
  const double stepFt = row.gsKt * intervalS / 3600.0 * 1852.0 / 0.3048;
  for (int i = 0; i < count; ++i) {
    text += feedFileRow(row, i * intervalS) + "\n";
    const LatLon next = gf_destination({row.lat, row.lon}, row.trackDeg * 3.141592653589793 / 180.0, stepFt);
    row.lat = next.lat;
    row.lon = next.lon;
    row.timestamp += intervalS;
  }
  return text;
}

class EngineRig : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    gf_openLog();
    loadReference();
    g_realTrafficOnThisPc.store(false);
    // No simulator: the periodic requests stay quiet.
    g_simConnectDown.store(true);
    // An earlier test's livery scan may have switched categories off for want of their liveries.
    for (CheckBoxParam* category : {&LIGHT_AIRCRAFT, &HIGH_PERF_AIRCRAFT, &HELICOPTERS})
      category->setValue(category->defaultValue());
    resetEngine();
  }
  void TearDown() override {
    stopSim();
    resetEngine();
    g_simConnectDown.store(false);
    TempDirTest::TearDown();
  }

  static void resetEngine() {
    gf_resetTraffic();
    gf_emptyPositionBuffers();
    {
      std::lock_guard lock(g_simConnectMutex);
      g_createQueue.clear();
      g_removeQueue.clear();
      g_clientEventQueue.clear();
    }
    g_engineTick.store(0);
    g_droppedPositionTicks.store(0);
  }

  static void loadReference() {
    // Other suites of the same process may have emptied the tables since.
    static bool loaded = false;
    if (loaded && !g_registrations.empty()) return;
    EnvGuard key("TARVELON_DATA_KEY", sampleDataKey().c_str());
    std::filesystem::create_directories("input");
    std::filesystem::copy_file(sampleFolder() / "input" / "dbase.enc",
                               std::filesystem::path("input") / "dbase.enc",
                               std::filesystem::copy_options::overwrite_existing);
    gf_resetReferenceTables();
    ASSERT_TRUE(gf_readDbase());
    loaded = true;
  }

  static void add(const FeedRow& row) {
    FeedRecord record = feedRecord(row);
    gf_addFeedPosition(record);
  }

  // A live aircraft in the simulator's hands under its own callsign "CS<hexid>".
  static LiveAc& addActive(std::uint32_t hexid, std::uint32_t objectId) {
    FeedRow row;
    row.hexid = hexid;
    row.callsign = "CS" + std::to_string(hexid);
    add(row);
    LiveAc& aircraft = g_liveAcs.back();
    aircraft.status = AcStatus::Active;
    gf_setLiveObjectId(aircraft, objectId);
    return aircraft;
  }

  static void setParkAirport(float elevationFt) {
    g_parkAirport.icao = IcaoCode("EDDF");
    g_parkAirport.altitude = elevationFt;
  }

  static void runTicks(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) gf_handleAddingStack();
  }

  // ---------------------------------------------------------------- feed-file rows

  // A feed second is 100 ticks.
  static constexpr std::uint32_t kTicksPerFeedSecond = 100;

  // The rows are read as the Traffic Reader reads them once the engine reaches their tick: the start tick plus
  // the offset.
  void scheduleFeed(const std::vector<FeedLine>& rows, std::uint32_t startTick = g_engineTick.load()) {
    for (const FeedLine& row : rows) {
      const auto tick = startTick + static_cast<std::uint32_t>(row.offsetS * kTicksPerFeedSecond + 0.5);
      const auto at = std::upper_bound(feed_.begin(), feed_.end(), tick,
                                       [](std::uint32_t t, const ScheduledRow& r) { return t < r.tick; });
      feed_.insert(at, ScheduledRow{tick, row.datagram});
    }
  }

  // The rows due by now, read at this tick; those the reader would queue go to the feed queue.
  void deliverDueFeed() {
    std::vector<std::string_view> fields;
    while (!feed_.empty() && feed_.front().tick <= g_engineTick.load()) {
      const std::string text = std::move(feed_.front().datagram);
      feed_.erase(feed_.begin());
      DatagramContext context = feedContext;
      context.tick = g_engineTick.load();
      gf_splitDatagram(text, fields);
      DatagramReading reading = gf_readTrafficDatagram(fields, text, context);
      ++feedOutcomes[static_cast<std::size_t>(reading.outcome)];
      if (reading.outcome != DatagramOutcome::Queued) continue;
      std::lock_guard lock(g_trafficRunningMutex);
      g_feedQueue.push_back(std::move(reading.record));
    }
  }

  // What the reader made of the delivered rows, by DatagramOutcome.
  std::size_t feedOutcomes[4] = {};
  // The reader's range filter: 40 nm around the stand-in's user.
  DatagramContext feedContext = [] {
    DatagramContext c;
    c.centre = LatLon{50.0455, 8.5636};
    c.rangeNm = 40.0;
    return c;
  }();

  // ---------------------------------------------------------------- ticks with the feed

  // Every leaving record has the object it waits for; false after a failure.
  static bool expectLeavingRecordsHaveObjects() {
    for (const LiveAc& aircraft : g_liveAcs) {
      const bool leaving = aircraft.status == AcStatus::RemovingFromSim || aircraft.status == AcStatus::LiveryRespawn;
      if (!leaving || aircraft.objectId != 0) continue;
      ADD_FAILURE() << "leaving without an object: hexid " << aircraft.profile.hexid << " tick " << g_engineTick.load();
      return false;
    }
    return true;
  }

  // One tick with the due rows; false when it broke an invariant.
  bool feedTick() {
    deliverDueFeed();
    gf_handleAddingStack();
    return expectLeavingRecordsHaveObjects();
  }

  void runFeedTicks(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && feedTick(); ++i) {
    }
  }

  // Engine time runs this many times faster than real time: a tick per millisecond.
  static constexpr double kTimeScale = 10.0;
  static constexpr double kSimFrameRateHz = 30.0;

  // Ticks with the feed paced in real time at the time scale until done() holds (asked before each tick), for at
  // most maxTicks. A late tick moves the later ones on rather than bunching them, so ticks are never closer than
  // the scale makes them. afterTick runs straight after each tick, before the simulator's next frame is likely to
  // take what the tick queued. Returns done()'s last answer.
  bool runScaled(std::uint32_t maxTicks, const std::function<bool()>& done = {},
                 const std::function<void()>& afterTick = {}) {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(0.01 / kTimeScale));
    // A guard against a hang only: on a loaded machine every wake-up also comes some milliseconds late.
    const auto deadline =
        Clock::now() + period * maxTicks * 4 + std::chrono::milliseconds(3) * maxTicks + std::chrono::seconds(5);
    auto next = Clock::now();
    for (std::uint32_t i = 0; i < maxTicks && Clock::now() < deadline; ++i) {
      if (done && done()) return true;
      if (!feedTick()) return false;
      if (afterTick) afterTick();
      next = std::max(next + period, Clock::now());
      std::this_thread::sleep_until(next);
    }
    return done && done();
  }

  // ---------------------------------------------------------------- the stand-in and SimClient

  // The stand-in's user on the ground at the sample airport; AI objects keep a centre of gravity of 8 ft.
  static nlohmann::json simScenario() {
    return nlohmann::json::parse(R"({
      "generation": "KittyHawk",
      "zulu": "2024-06-14T09:30:00Z",
      "world": {"groundElevationFt": 364, "radiusNm": 200},
      "user": {"objectId": 1, "title": "Generic A320neo Tarvelon Air", "atcModel": "A320", "atcId": "D-ATVL",
               "latitude": 50.0455, "longitude": 8.5636, "altitudeFt": 364, "headingDeg": 250, "onGround": true},
      "ai": {"objectAddedOrder": "alternate", "staticCgToGroundFt": 8.0, "staticPitchDeg": 0.5}
    })");
  }

  // The stand-in in process on free ports, its simulator rate and frame rate matched to the time scale, and
  // SimClient connected to it with everything registered.
  void startSim(nlohmann::json scenario = simScenario()) {
    scenario["simRate"] = kTimeScale;
    scenario["frameRateHz"] = kSimFrameRateHz * kTimeScale;
    sim = std::make_unique<simstand::Server>(simstand::gf_parseScenario(scenario), simstand::ServerOptions{0, 0, {}});
    sim->start();
    simEnv_.set("TARVELON_SIMCONNECT", fmt::format("127.0.0.1:{}", sim->simPort()).c_str());
    gf_resetSimLinkState();
    gf_prepareSimConnectQueues();
    g_isMsfs2020.store(scenario["generation"] == "KittyHawk");
    simClient_ = platform::StopThread(gf_runSimClient);
    const std::size_t registrations = g_systemEventRegistrations.size() + g_dataVariableRegistrations.size() +
                                      g_clientEventRegistrations.size() + g_aiEventGroupMembers.size() + 1;
    ASSERT_TRUE(waitUntil(
        [&] {
          if (!g_mainWindow.simConnected.load()) return false;
          const auto clients = simDump()["clients"];
          return !clients.empty() && clients[0]["registration"].size() == registrations;
        },
        std::chrono::seconds(5)));
  }

  void stopSim() {
    if (simClient_.joinable()) {
      simClient_.requestStop();
      EXPECT_TRUE(simClient_.joinFor(std::chrono::seconds(10))) << "SimClient did not end";
    }
    if (sim) sim->stop();
    sim.reset();
    gf_resetSimLinkState();
    g_simConnectDown.store(true);
  }

  nlohmann::json simDump() { return nlohmann::json::parse(sim->command("dump")); }

  // A frame took the positions of the last tick (the tick's write is then on its way to the stand-in).
  static bool positionsTaken() {
    return waitUntil(
        [] {
          std::lock_guard lock(g_positionMutex);
          return g_positionBuffers.send->empty();
        },
        std::chrono::seconds(10));
  }

  // The stand-in has everything the engine handed over by now: SimClient sent the queued events with a frame, and
  // the stand-in counted every call sent on the link up to then, the tick's direct writes among them.
  bool simCaughtUp() {
    const bool flushed = waitUntil(
        [] {
          std::lock_guard lock(g_simConnectMutex);
          return g_clientEventQueue.empty();
        },
        std::chrono::seconds(10));
    if (!flushed) ADD_FAILURE() << "tick " << g_engineTick.load() << ": the client events were not sent";
    return flushed && simCountedSent();
  }

  // The stand-in counted every call sent on the link so far.
  bool simCountedSent() {
    DWORD sent = 0;
    {
      std::lock_guard lock(g_simConnectMutex);
      if (SimConnect_GetLastSentPacketID(g_simConnect.load(), &sent) < 0) return false;
    }
    const bool counted =
        waitUntil([&] { return simDump()["clients"][0]["calls"].get<DWORD>() >= sent; }, std::chrono::seconds(10));
    if (!counted) ADD_FAILURE() << "tick " << g_engineTick.load() << ": the stand-in did not catch up";
    return counted;
  }

  // The stand-in's AI object with that ATC ID; null when there is none.
  nlohmann::json simObject(const std::string& atcId) {
    const auto world = simDump();
    for (const auto& o : world["aiObjects"])
      if (o["atcId"] == atcId) return o;
    return nlohmann::json();
  }

  std::unique_ptr<simstand::Server> sim;

  struct SentEvent {
    ClientEventId event;
    std::uint32_t data;
    bool operator==(const SentEvent&) const = default;
  };

  // The client events queued for one object, in order.
  static std::vector<SentEvent> sentEvents(std::uint32_t objectId) {
    std::lock_guard lock(g_simConnectMutex);
    std::vector<SentEvent> events;
    for (const ClientEventRequest& r : g_clientEventQueue) {
      if (r.objectId == objectId) events.push_back({r.event, r.data});
    }
    return events;
  }

  static std::size_t sentRemovalsOf(std::uint32_t objectId) {
    std::lock_guard lock(g_simConnectMutex);
    return static_cast<std::size_t>(std::count(g_removeQueue.begin(), g_removeQueue.end(), objectId));
  }

  static std::size_t createRequestsSent() {
    std::lock_guard lock(g_simConnectMutex);
    return g_createQueue.size();
  }

 private:
  struct ScheduledRow {
    std::uint32_t tick;
    std::string datagram;
  };
  std::vector<ScheduledRow> feed_;  // by tick, in file order within a tick
  EnvGuard simEnv_;
  platform::StopThread simClient_;
};

}  // namespace qor::test
