// Test rig of the traffic engine: sample reference data, a reset engine, injected ticks and feed records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "refdata/code_tables.h"
#include "refdata/dbase.h"
#include "shell/run_state.h"
#include "support/env_guard.h"
#include "support/test_support.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/sim_object_events.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_queues.h"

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
  return record;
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
    resetEngine();
  }
  void TearDown() override {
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
    static bool loaded = false;
    if (loaded) return;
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
    aircraft.objectId = objectId;
    return aircraft;
  }

  static void setParkAirport(float elevationFt) {
    g_parkAirport.icao = IcaoCode("EDDF");
    g_parkAirport.altitude = elevationFt;
  }

  static void runTicks(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) gf_handleAddingStack();
  }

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
};

}  // namespace qor::test
