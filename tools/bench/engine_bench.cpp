// Figures for the traffic engine: the feed intake of one record with 500 live aircraft, the event step with 500
// in-range reports and 128 created objects, the tick of 500 live and 300 static aircraft with and without
// movement, the segment set-up and per-tick step of one aircraft, and the stand lookups, learned stand use,
// path clearing and parked lists at a park airport of 600 stands.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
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
#include "apf/apf_reader.h"
#include "apf/stands.h"
#include "foundation/timeutil.h"
#include "traffic/engine/conflicts.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/learned_use.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/movement.h"
#include "traffic/engine/movement_ground.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/sim_object_events.h"
#include "traffic/engine/stands_live.h"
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
    bench::gf_engineWorkFolder("tarvelon_engine_bench");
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

// Active statics, on the stands of g_stands while there are enough of them.
void lf_addStatics(std::uint32_t statics) {
  for (std::uint32_t i = 0; i < statics; ++i) {
    FlightRecord flight;
    flight.callsign = fmt::format("TRV{}*", i);
    flight.key.modelIdx = gf_internModelCode("A320");
    const bool onStand = i < g_stands.size();
    const StandPlace place = onStand ? StandPlace{g_stands[i].latitude, g_stands[i].longitude, g_stands[i].heading}
                                     : StandPlace{};
    StaticAc& s = g_staticAcs.emplace_back(gf_makeAcProfile(std::move(flight)), onStand ? g_stands[i].sid : 0,
                                           place, 0);
    s.profile.hexid = i + 1;
    s.status = AcStatus::Active;
    s.objectId = kFirstObjectId + kLive + i;
  }
}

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
  lf_addStatics(statics);
}

void lf_report(benchmark::State& state, std::vector<double>& micros, const char* unit) {
  double sum = 0.0;
  for (const double m : micros) sum += m;
  state.counters[fmt::format("mean_{}", unit)] = sum / static_cast<double>(micros.size());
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

// Movement: 200 aircraft flying, 150 taxiing on curves and 150 parked, each on a route of its own whose
// positions fall due at staggered ticks, so that steady ticks and segment boundaries mix as in flight.

constexpr std::uint32_t kAirborne = 200;
constexpr std::uint32_t kTaxiing = 150;
constexpr std::uint32_t kMovementTicks = 12000;  // two minutes
constexpr std::uint32_t kAirLegTicks = 500;      // a feed position each 5 s
constexpr std::uint32_t kTaxiLegTicks = 648;     // 40 m at 12 kt
constexpr double kAirLegFt = 250.0 * 5.0 / 3600.0 * 6076.11549;
constexpr double kTaxiLegFt = 40.0 / 0.3048;
constexpr double kAirStartFt = 20.0 * 6076.11549;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMetresPerDegree = 111132.95;
constexpr std::size_t kRoutePositions = 40;
constexpr std::uint32_t kFarDueTick = 0xF0000000u;

LatLon lf_metresFromCentre(double northM, double eastM) {
  return {kCentre.lat + northM / kMetresPerDegree,
          kCentre.lon + eastM / (std::cos(kCentre.lat * kDegToRad) * kMetresPerDegree)};
}

// Positions from `from` a leg apart, the track swinging by +-swingDeg at each one.
std::deque<StreamPos> lf_route(LatLon from, double trackDeg, double swingDeg, double legFt, std::uint32_t firstDue,
                               std::uint32_t legTicks, const StreamPos& model) {
  std::deque<StreamPos> route;
  for (std::size_t k = 0; k < kRoutePositions; ++k) {
    StreamPos pos = model;
    const double track = trackDeg + (k % 2 == 0 ? swingDeg : -swingDeg);
    pos.lat = from.lat;
    pos.lon = from.lon;
    pos.track = track;
    pos.dueTick = firstDue + static_cast<std::uint32_t>(k) * legTicks;
    route.push_back(pos);
    from = gf_destination(from, track * kDegToRad, legFt);
  }
  return route;
}

std::deque<StreamPos> lf_airRoute(std::uint32_t i, std::uint32_t firstDue) {
  StreamPos model;
  model.alt = 5000.0;
  model.gs = 250.0;
  model.tas = 250.0;
  model.airborne = 1;
  const LatLon start = gf_destination(kCentre, i * 1.8 * kDegToRad, kAirStartFt);
  return lf_route(start, static_cast<double>((i * 37) % 360), 2.0, kAirLegFt, firstDue, kAirLegTicks, model);
}

std::deque<StreamPos> lf_taxiRoute(std::uint32_t j, std::uint32_t firstDue) {
  StreamPos model;
  model.gs = 12.0;
  model.tas = 12.0;
  const LatLon start = lf_metresFromCentre((j / 10) * 150.0, (j % 10) * 150.0);
  return lf_route(start, static_cast<double>((j * 29) % 360), 15.0, kTaxiLegFt, firstDue, kTaxiLegTicks, model);
}

// A B738 active on its route, at the route's first position.
LiveAc lf_routeAc(std::uint32_t i, std::deque<StreamPos> route, AcPhase phase) {
  FlightRecord flight;
  flight.callsign = lf_callsign(i);
  flight.key.modelIdx = gf_internModelCode("B738");
  AcProfile profile = gf_makeAcProfile(std::move(flight));
  const SizeClassPerformance& performance = gf_performanceOf(profile.sizeClass);
  profile.hexid = kFirstHexid + i;
  profile.currentTurnStep = profile.turnStep;
  profile.maxAltStep = performance.maxAltStepFt;
  profile.standSpeedKt = performance.standSpeedKt;
  LiveAc aircraft(route.front(), std::move(profile), 0.0);
  aircraft.stream = std::move(route);
  const StreamPos& front = aircraft.stream.front();
  aircraft.status = AcStatus::Active;
  aircraft.phase = phase;
  aircraft.previousPhase = phase;
  aircraft.lat = front.lat;
  aircraft.lon = front.lon;
  aircraft.altitude = front.alt;
  aircraft.heading = front.track * kDegToRad;
  aircraft.onGround = front.airborne == 0 ? 1 : 0;
  if (aircraft.onGround != 0) aircraft.agl = 0.0;
  aircraft.objectId = kFirstObjectId + i;
  return aircraft;
}

void lf_clearClientEvents() {
  std::lock_guard lock(g_simConnectMutex);
  g_clientEventQueue.clear();
}

// The moving fleet of 500 live aircraft, optionally with active statics. The parked ones came to rest 20 s
// apart, the longest 50 minutes ago: within any stay.
void lf_movingFleet(std::uint32_t statics) {
  lf_prepareOnce();
  gf_resetTraffic();
  gf_emptyPositionBuffers();
  lf_clearClientEvents();
  g_engineTick.store(0);
  // No airport file: a taxi route that ends looks for no stand.
  g_apfRead.store(false);
  const std::int64_t nowUnits = static_cast<std::int64_t>(gf_systemNow()) * 10000000;
  for (std::uint32_t i = 0; i < kLive; ++i) {
    if (i < kAirborne) {
      gf_appendLiveAc(lf_routeAc(i, lf_airRoute(i, 1 + (i * 13) % kAirLegTicks), AcPhase::Flying));
    } else if (i < kAirborne + kTaxiing) {
      const std::uint32_t j = i - kAirborne;
      gf_appendLiveAc(lf_routeAc(i, lf_taxiRoute(j, 1 + (j * 17) % kTaxiLegTicks), AcPhase::Taxi));
    } else {
      const std::uint32_t j = i - kAirborne - kTaxiing;
      StreamPos atRest;
      const LatLon at = lf_metresFromCentre(-500.0 - (j / 10) * 80.0, (j % 10) * 80.0);
      atRest.lat = at.lat;
      atRest.lon = at.lon;
      atRest.stationary = 1;
      atRest.dueTick = kFarDueTick;
      LiveAc& a = gf_appendLiveAc(lf_routeAc(i, {atRest, atRest}, AcPhase::Parked));
      a.parkedAt = nowUnits - static_cast<std::int64_t>(j) * 20 * 10000000;
    }
  }
  // The index learns the object ids only through its own setter.
  for (LiveAc& a : g_liveAcs) {
    const std::uint32_t objectId = a.objectId;
    a.objectId = 0;
    gf_setLiveObjectId(a, objectId);
  }
  lf_addStatics(statics);
}

std::size_t lf_streamPositions() {
  std::size_t n = 0;
  for (const LiveAc& a : g_liveAcs) n += a.stream.size();
  return n;
}

void lf_snapshot(std::vector<LatLon>& at) {
  at.clear();
  for (const LiveAc& a : g_liveAcs) at.push_back({a.lat, a.lon});
}

std::uint32_t lf_countMoved(const std::vector<LatLon>& before) {
  std::uint32_t moved = 0;
  for (std::size_t k = 0; k < before.size() && k < g_liveAcs.size(); ++k) {
    moved += before[k].lat != g_liveAcs[k].lat || before[k].lon != g_liveAcs[k].lon ? 1 : 0;
  }
  return moved;
}

// What shows that the fleet really moved: positions passed, aircraft moved a tick, none lost.
void lf_movementCounters(benchmark::State& state, std::size_t positionsBefore, std::uint64_t moved) {
  const auto active = std::count_if(g_liveAcs.begin(), g_liveAcs.end(),
                                    [](const LiveAc& a) { return a.status == AcStatus::Active; });
  if (g_liveAcs.size() != kLive || active != kLive) state.SkipWithError("aircraft were removed");
  state.counters["positions_passed"] = static_cast<double>(positionsBefore - lf_streamPositions());
  state.counters["moved_per_tick"] = static_cast<double>(moved) / static_cast<double>(state.iterations());
}

// updateLiveAc over the 500, one tick an iteration; the position records go between ticks.
void BM_UpdateLiveAcMoving(benchmark::State& state) {
  lf_movingFleet(0);
  const std::size_t positionsBefore = lf_streamPositions();
  std::vector<LatLon> before;
  std::vector<double> micros;
  micros.reserve(kMovementTicks);
  std::uint64_t moved = 0;
  bool erased = false;
  for (auto _ : state) {
    lf_snapshot(before);
    const auto start = Clock::now();
    for (LiveAc& a : g_liveAcs) erased = updateLiveAc(a) || erased;
    const auto end = Clock::now();
    const double us = std::chrono::duration<double, std::micro>(end - start).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
    moved += lf_countMoved(before);
    g_engineTick.fetch_add(1);
    g_positionBuffers.fill->clear();
    lf_clearClientEvents();
  }
  if (erased) state.SkipWithError("an aircraft was flagged for erasure");
  lf_movementCounters(state, positionsBefore, moved);
  lf_report(state, micros, "us");
}
BENCHMARK(BM_UpdateLiveAcMoving)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kMovementTicks);

// Whole ticks of the moving 500 with 300 active statics.
void BM_TickWithMovement(benchmark::State& state) {
  lf_movingFleet(kStatic);
  const std::size_t positionsBefore = lf_streamPositions();
  std::vector<LatLon> before;
  std::vector<double> micros;
  micros.reserve(kMovementTicks);
  std::uint64_t moved = 0;
  for (auto _ : state) {
    lf_snapshot(before);
    const auto start = Clock::now();
    gf_handleAddingStack();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
    moved += lf_countMoved(before);
    lf_clearClientEvents();
  }
  if (g_staticAcs.size() != kStatic) state.SkipWithError("the statics changed");
  lf_movementCounters(state, positionsBefore, moved);
  lf_report(state, micros, "us");
}
BENCHMARK(BM_TickWithMovement)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kMovementTicks);

constexpr std::uint32_t kSegmentTick = 1000;

// One aircraft at the boundary of its next segment: 0 flying, 1 taxiing into a turn.
LiveAc lf_atBoundary(std::int64_t kind) {
  return kind == 0 ? lf_routeAc(0, lf_airRoute(0, kSegmentTick), AcPhase::Flying)
                   : lf_routeAc(1, lf_taxiRoute(0, kSegmentTick), AcPhase::Taxi);
}

// nextPosMain with its segment set-up, each call on a fresh copy of the aircraft and timed on its own.
void BM_NextPosMain(benchmark::State& state) {
  lf_prepareOnce();
  gf_resetTraffic();
  g_apfRead.store(false);
  g_engineTick.store(kSegmentTick);
  const LiveAc model = lf_atBoundary(state.range(0));
  constexpr std::size_t kBatch = 1000;
  std::vector<LiveAc> batch;
  std::vector<double> micros;
  std::uint64_t setUp = 0;
  std::uint64_t curves = 0;
  for (auto _ : state) {
    batch.assign(kBatch, model);
    lf_clearClientEvents();
    double total = 0.0;
    for (LiveAc& a : batch) {
      const auto start = Clock::now();
      nextPosMain(a);
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      micros.push_back(us);
      total += us;
    }
    state.SetIterationTime(total / 1e6);
    for (const LiveAc& a : batch) {
      setUp += a.stream.size() < model.stream.size() && a.stream.front().dueTick > kSegmentTick ? 1 : 0;
      curves += std::isnan(a.curve.controlEastM) ? 0 : 1;
    }
  }
  const auto calls = static_cast<double>(state.iterations() * kBatch);
  state.counters["set_up"] = static_cast<double>(setUp) / calls;
  state.counters["curve"] = static_cast<double>(curves) / calls;
  if (setUp == 0) state.SkipWithError("no segment was set up");
  lf_report(state, micros, "us");
}
BENCHMARK(BM_NextPosMain)->ArgName("taxi")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

// curveStep within a set-up segment: 0 flying straight, 1 on a taxi curve. The segment starts again each
// 500 steps.
void BM_CurveStep(benchmark::State& state) {
  lf_prepareOnce();
  gf_resetTraffic();
  g_apfRead.store(false);
  g_engineTick.store(kSegmentTick);
  LiveAc aircraft = lf_atBoundary(state.range(0));
  nextPosMain(aircraft);
  lf_clearClientEvents();
  const LiveAc start = aircraft;
  std::uint64_t steps = 0;
  std::uint64_t moved = 0;
  for (auto _ : state) {
    const double lat = aircraft.lat;
    const double lon = aircraft.lon;
    curveStep(aircraft);
    moved += aircraft.lat != lat || aircraft.lon != lon ? 1 : 0;
    if (++steps % 500 == 0) aircraft = start;
  }
  state.counters["moved"] = static_cast<double>(moved) / static_cast<double>(state.iterations());
  state.counters["curve"] = std::isnan(start.curve.controlEastM) ? 0.0 : 1.0;
  if (moved == 0) state.SkipWithError("the aircraft did not move");
}
BENCHMARK(BM_CurveStep)->ArgName("taxi")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// Stands: a park airport of 600 stands, 20 rows 100 m apart of 30 stands 60 m apart, each 25 m in radius.

constexpr std::uint32_t kStandRows = 20;
constexpr std::uint32_t kStandColumns = 30;
constexpr double kStandRowM = 100.0;
constexpr double kStandColumnM = 60.0;
constexpr double kStandRadiusM = 25.0;
constexpr std::uint32_t kStandOptions = 300;
constexpr std::uint32_t kGroundMoving = 150;

void lf_standAirport() {
  lf_prepareOnce();
  gf_resetTraffic();
  g_nowSlot = DaySlot(1, 20);
  for (std::uint32_t r = 0; r < kStandRows; ++r) {
    for (std::uint32_t c = 0; c < kStandColumns; ++c) {
      const LatLon at = lf_metresFromCentre(r * kStandRowM, c * kStandColumnM);
      g_stands.emplace_back(fmt::format("S{}", r * kStandColumns + c + 1), std::vector<StandOption>{}, at.lat,
                            at.lon, 0.0, kStandRadiusM, 0, 0, 0);
    }
  }
  gf_numberAndLinkStands(g_stands);
}

// The nearest free stand to a point 30 m from a row of stands in the middle, every other stand taken.
void BM_NearestFreeStand(benchmark::State& state) {
  lf_standAirport();
  for (Stand& stand : g_stands) stand.liveOccupied = stand.sid % 2 == 0 ? 1 : 0;
  LiveAc aircraft = lf_routeAc(0, lf_taxiRoute(0, 1), AcPhase::Taxi);
  const LatLon p = lf_metresFromCentre(10 * kStandRowM + 30.0, 15 * kStandColumnM + 20.0);
  std::uint64_t found = 0;
  for (auto _ : state) {
    const auto stand = gf_nearestFreeStand(p, aircraft, 55.0 / 1852.0, 1);
    found += stand != g_stands.end() ? 1 : 0;
    benchmark::DoNotOptimize(stand);
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  if (found == 0) state.SkipWithError("no stand found");
}
BENCHMARK(BM_NearestFreeStand)->Unit(benchmark::kMicrosecond);

// lf_addRealStandOption on a stand with 300 options of other registrations: 0 a new option for the
// registration (taken out again between calls), 1 the stay of its option extended (reset between calls).
void BM_AddRealStandOption(benchmark::State& state) {
  lf_standAirport();
  if (g_registrations.empty()) {
    state.SkipWithError("the database has no registrations");
    return;
  }
  const bool extend = state.range(0) == 1;
  const std::string reg = g_registrations[g_registrations.size() / 2].registration;
  Stand& stand = g_stands.front();
  for (std::uint32_t k = 0; k < kStandOptions; ++k) {
    StandOption& option = stand.options.emplace_back();
    option.reg = fmt::format("{}{:03}", reg, k);
    option.csPart1 = fmt::format("OPT{}", k);
    option.hh.set(k % 48);
    option.nr = k + 1;
    option.day = 1 + k % 7;
    option.archived = k % 3 == 0 ? 1 : 0;
    option.real = 1;
  }
  if (extend) {
    // Its stay of today was last seen two half hours ago.
    stand.options.back().reg = reg;
    stand.options.back().day = 1;
    stand.options.back().archived = 0;
    stand.options.back().hh = HalfHourSet().set(18);
  }
  const StandOption kept = stand.options.back();
  LiveAc aircraft = lf_routeAc(0, lf_taxiRoute(0, 1), AcPhase::Parked);
  aircraft.profile.flight.registration = reg;
  const auto sid = static_cast<std::int32_t>(stand.sid);
  std::vector<double> micros;
  std::uint32_t learnedBefore = g_learnedUpdateCount;
  for (auto _ : state) {
    const auto start = Clock::now();
    lf_addRealStandOption(sid, aircraft, g_standUseArrived);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
    if (stand.options.size() > kStandOptions) stand.options.pop_back();
    stand.options.back() = kept;
  }
  state.counters["learned"] =
      static_cast<double>(g_learnedUpdateCount - learnedBefore) / static_cast<double>(state.iterations());
  if (g_learnedUpdateCount == learnedBefore) state.SkipWithError("nothing was learned");
  lf_report(state, micros, "us");
}
BENCHMARK(BM_AddRealStandOption)->ArgName("extend")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

// gf_clearStaticInLivePaths: 150 aircraft taxiing between the rows, each moved a little since the last
// check, and 300 statics on the stands, none in their way.
void BM_ClearStaticInLivePaths(benchmark::State& state) {
  lf_standAirport();
  for (std::uint32_t j = 0; j < kGroundMoving; ++j) {
    const LatLon at = lf_metresFromCentre((j % 10) * kStandRowM + kStandRowM / 2, (j / 10) * 2 * kStandColumnM + 30.0);
    std::deque<StreamPos> route = lf_taxiRoute(j, 1);
    for (StreamPos& pos : route) {
      pos.lat = at.lat;
      pos.lon = at.lon;
    }
    LiveAc& a = gf_appendLiveAc(lf_routeAc(j, std::move(route), AcPhase::Taxi));
    const std::uint32_t objectId = a.objectId;
    a.objectId = 0;
    gf_setLiveObjectId(a, objectId);
  }
  lf_addStatics(kStatic);
  std::uint64_t checked = 0;
  double stepDeg = 1e-6;
  std::vector<double> micros;
  for (auto _ : state) {
    stepDeg = -stepDeg;
    for (LiveAc& a : g_liveAcs) a.lon += stepDeg;
    const auto start = Clock::now();
    gf_clearStaticInLivePaths();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
    for (const LiveAc& a : g_liveAcs) checked += a.wayCheckPos.lon == a.lon ? 1 : 0;
  }
  state.counters["checked"] = static_cast<double>(checked) / static_cast<double>(state.iterations());
  const auto removed = std::count_if(g_staticAcs.begin(), g_staticAcs.end(),
                                     [](const StaticAc& s) { return s.status != AcStatus::Active; });
  if (checked == 0) state.SkipWithError("no aircraft was checked");
  if (removed != 0) state.SkipWithError("a static was in the way");
  lf_report(state, micros, "us");
}
BENCHMARK(BM_ClearStaticInLivePaths)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);

// gf_listParkedLive and gf_parkedLiveDurations over the moving fleet, 150 of them parked.
void BM_ParkedLists(benchmark::State& state) {
  lf_movingFleet(0);
  std::vector<ParkedDuration> durations;
  std::size_t listed = 0;
  for (auto _ : state) {
    gf_listParkedLive();
    gf_parkedLiveDurations(durations);
    listed = g_parkedLiveList.size() + durations.size();
  }
  state.counters["listed"] = static_cast<double>(listed);
  if (listed != 2 * (kLive - kAirborne - kTaxiing)) state.SkipWithError("parked aircraft were not listed");
}
BENCHMARK(BM_ParkedLists)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
