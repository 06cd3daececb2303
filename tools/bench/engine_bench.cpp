// Figures for the traffic engine: the feed intake of one record with 500 live aircraft, the event step with 500
// in-range reports and 128 created objects, and the tick of 500 live and 300 static aircraft that do not move.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "foundation/geo.h"
#include "foundation/log.h"
#include "refdata/code_tables.h"
#include "refdata/dbase.h"
#include "shell/run_state.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/sim_object_events.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_queues.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLive = 500;
constexpr std::uint32_t kStatic = 300;
constexpr std::uint32_t kCreated = 128;
constexpr std::uint32_t kNewPerBatch = 12;  // 500 + 12 stay within the reserved 512 records
constexpr std::uint32_t kFirstHexid = 0x400000;
constexpr std::uint32_t kFirstObjectId = 1000;
constexpr double kFeedIntervalS = 10.0;
constexpr LatLon kCentre{50.0379, 8.5622};

// The sample database in a working folder, no simulator and no RealTraffic link.
void lf_prepareOnce() {
  static const bool prepared = [] {
    const fs::path dir = fs::temp_directory_path() / "tarvelon_engine_bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "input");
    fs::copy_file(bench::g_sourceRoot / "data" / "sample" / "input" / "dbase.enc", dir / "input" / "dbase.enc");
    ::setenv("TARVELON_DATA_KEY", bench::gf_sampleKey().c_str(), 1);
    fs::current_path(dir);
    gf_openLog();
    gf_resetReferenceTables();
    if (!gf_readDbase()) std::exit(1);
    gf_reserveEngineContainers();
    g_realTrafficOnThisPc.store(false);
    g_simConnectDown.store(true);
    return true;
  }();
  benchmark::DoNotOptimize(prepared);
}

// An airborne record of aircraft i at feed round r: 250 kt on a track of its own, 10 s a round.
FeedRecord lf_record(std::uint32_t hexid, const std::string& callsign, std::uint32_t round) {
  FeedRecord r;
  r.hexid = hexid;
  r.timestamp = 1700000000.0 + round * kFeedIntervalS;
  r.flight.callsign = callsign;
  r.flight.key.modelIdx = gf_internModelCode("B738");
  const double trackDeg = static_cast<double>(hexid % 360);
  const LatLon at = gf_destination(kCentre, trackDeg * 0.017453292519943295, 30000.0 + 2000.0 * round);
  r.pos.lat = at.lat;
  r.pos.lon = at.lon;
  r.pos.alt = 5000.0;
  r.pos.gs = 250.0;
  r.pos.tas = 250.0;
  r.pos.track = trackDeg;
  r.pos.airborne = 1;
  r.pos.dueTick = g_engineTick.load() + 3000 + round * 1000;
  return r;
}

std::string lf_callsign(std::uint32_t i) { return fmt::format("TRV{}", i); }

// 500 live aircraft flying with two positions each and an object; optionally 300 active statics. Their fronts
// are stationary and far from due, so a tick moves none of them.
void lf_fleet(std::uint32_t statics = 0) {
  lf_prepareOnce();
  gf_resetTraffic();
  gf_emptyPositionBuffers();
  g_engineTick.store(0);
  for (std::uint32_t i = 0; i < kLive; ++i) {
    for (std::uint32_t round = 0; round < 2; ++round) {
      FeedRecord r = lf_record(kFirstHexid + i, lf_callsign(i), round);
      gf_addFeedPosition(r);
    }
  }
  for (LiveAc& a : g_liveAcs) {
    a.status = AcStatus::Active;
    a.phase = AcPhase::Flying;
    a.stream.front().stationary = 1;
    a.stream.front().dueTick = 0xF0000000u;
    gf_setLiveObjectId(a, kFirstObjectId + static_cast<std::uint32_t>(&a - g_liveAcs.data()));
  }
  for (std::uint32_t i = 0; i < statics; ++i) {
    FlightRecord flight;
    flight.callsign = fmt::format("TRV{}*", i);
    flight.key.modelIdx = gf_internModelCode("A320");
    StaticAc& s = g_staticAcs.emplace_back(gf_makeAcProfile(std::move(flight)), 0, StandPlace{}, 0);
    s.profile.hexid = i + 1;
    s.status = AcStatus::Active;
    s.objectId = kFirstObjectId + kLive + i;
  }
}

void lf_report(benchmark::State& state, std::vector<double>& micros, const char* unit) {
  std::sort(micros.begin(), micros.end());
  state.counters[fmt::format("median_{}", unit)] = micros[micros.size() / 2];
  state.counters[fmt::format("p99_{}", unit)] = micros[micros.size() * 99 / 100];
  state.counters[fmt::format("max_{}", unit)] = micros.back();
}

// Known hexids: one further position for each of the 500, a batch an iteration. The streams are cut back to two
// positions between batches so that every batch meets the same fleet.
void BM_AddFeedPositionKnown(benchmark::State& state) {
  lf_fleet();
  std::uint32_t round = 2;
  std::uint64_t appended = 0;  // records that reached a stream rather than a filter
  std::vector<FeedRecord> batch;
  std::vector<double> perRecordUs;
  for (auto _ : state) {
    state.PauseTiming();
    batch.clear();
    for (std::uint32_t i = 0; i < kLive; ++i) batch.push_back(lf_record(kFirstHexid + i, lf_callsign(i), round));
    ++round;
    state.ResumeTiming();
    const auto start = Clock::now();
    for (FeedRecord& r : batch) gf_addFeedPosition(r);
    const auto end = Clock::now();
    state.PauseTiming();
    perRecordUs.push_back(std::chrono::duration<double, std::micro>(end - start).count() / kLive);
    for (LiveAc& a : g_liveAcs) {
      appended += a.stream.size() > 2 ? 1 : 0;
      while (a.stream.size() > 2) a.stream.pop_back();
    }
    state.ResumeTiming();
  }
  if (g_liveAcs.size() != kLive) state.SkipWithError("the fleet changed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kLive);
  state.counters["appended"] = static_cast<double>(appended) / static_cast<double>(state.iterations() * kLive);
  lf_report(state, perRecordUs, "us_per_record");
}
BENCHMARK(BM_AddFeedPositionKnown)->Unit(benchmark::kMicrosecond)->Iterations(200);

// New hexids among the 500: each record makes a new aircraft, after the callsign check against every live one
// and the registration lookup. The new aircraft go again between batches.
void BM_AddFeedPositionNew(benchmark::State& state) {
  lf_fleet();
  std::uint32_t next = 0;
  std::vector<FeedRecord> batch;
  std::vector<double> perRecordUs;
  for (auto _ : state) {
    state.PauseTiming();
    batch.clear();
    for (std::uint32_t i = 0; i < kNewPerBatch; ++i, ++next) {
      FeedRecord r = lf_record(kFirstHexid + kLive + next, fmt::format("NEW{}", next), 0);
      r.flight.registration = fmt::format("D-N{:03}", next % 1000);
      batch.push_back(std::move(r));
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    for (FeedRecord& r : batch) gf_addFeedPosition(r);
    const auto end = Clock::now();
    state.PauseTiming();
    perRecordUs.push_back(std::chrono::duration<double, std::micro>(end - start).count() / kNewPerBatch);
    if (g_liveAcs.size() != kLive + kNewPerBatch) state.SkipWithError("a new hexid made no aircraft");
    while (g_liveAcs.size() > kLive) gf_eraseLiveAc(g_liveAcs.back());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kNewPerBatch);
  lf_report(state, perRecordUs, "us_per_record");
}
BENCHMARK(BM_AddFeedPositionNew)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// One event step: 500 in-range reports for the active aircraft and 128 created reports for aircraft handed to
// the simulator, as SimClient leaves them between two ticks.
void BM_EventStep(benchmark::State& state) {
  lf_fleet();
  for (std::uint32_t i = 0; i < kCreated; ++i) {
    FeedRecord r = lf_record(kFirstHexid + kLive + i, fmt::format("NEW{}", i), 0);
    gf_addFeedPosition(r);
  }
  std::vector<double> perEventNs;
  for (auto _ : state) {
    state.PauseTiming();
    gf_clearSimObjectEvents();
    for (std::uint32_t i = 0; i < kCreated; ++i) {
      LiveAc& a = *gf_findLiveAc(kFirstHexid + kLive + i);
      gf_setLiveObjectId(a, 0);
      a.status = AcStatus::Adding2Sim;
    }
    for (std::uint32_t i = 0; i < kLive; ++i)
      gf_pushSimObjectEvent(SimObjectEvent{kFirstObjectId + i, 0, 0, SimEventKind::InRange, 364.0, 2500.0});
    for (std::uint32_t i = 0; i < kCreated; ++i)
      gf_pushSimObjectEvent(SimObjectEvent{kFirstObjectId + kLive + i, kFirstHexid + kLive + i, 0,
                                           SimEventKind::LiveCreated, 0.0, 2500.0});
    state.ResumeTiming();
    const auto start = Clock::now();
    gf_processSimObjectEvents();
    const auto end = Clock::now();
    perEventNs.push_back(std::chrono::duration<double, std::nano>(end - start).count() / (kLive + kCreated));
  }
  if (g_createdObjectEvents.size() != kCreated) state.SkipWithError("created events were not taken");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (kLive + kCreated));
  lf_report(state, perEventNs, "ns_per_event");
}
BENCHMARK(BM_EventStep)->Unit(benchmark::kMicrosecond)->Iterations(500);

// Whole ticks of 500 live and 300 static aircraft that do not move: position records, the buffer swap, the rate
// limiter, the feed lock and the periodic requests; each tick timed on its own.
void BM_TickWithoutMovement(benchmark::State& state) {
  lf_fleet(kStatic);
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    gf_handleAddingStack();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  if (g_liveAcs.size() != kLive || g_staticAcs.size() != kStatic) state.SkipWithError("the fleet changed");
  lf_report(state, micros, "us");
}
BENCHMARK(BM_TickWithoutMovement)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
