// Figures for static parking at a park airport of 300 stands: the four search passes widened to 47 half hours
// over 2,000 options a stand, the whole calculation, the callsign parts of a new live aircraft, the collision
// checks of one simulator second with 500 live and 300 static aircraft, the renewal with 300 statics and the
// learned save of 20,000 options. The search, the calculation, the callsign parts and the renewal run twice more
// with every option set in all 48 half hours of its day, RANDOM off and on: the worst case.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "apf/apf_reader.h"
#include "apf/stands.h"
#include "bench_support.h"
#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/timeutil.h"
#include "refdata/code_tables.h"
#include "refdata/dbase.h"
#include "shell/run_state.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/engine_index.h"
#include "traffic/engine/learned_save.h"
#include "traffic/engine/learned_use.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/parking_adjust.h"
#include "traffic/engine/static_parking.h"
#include "traffic/engine/user_removals.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/sim_user.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kStands = 300;
constexpr std::uint32_t kOptionsPerStand = 2000;
constexpr std::uint32_t kLearnedOptions = 20000;
constexpr std::uint32_t kLive = 500;
constexpr std::uint32_t kStandsPerRow = 30;
constexpr double kStandSpacingM = 60.0;  // with a radius of 35 m each stand overlaps its row neighbours
constexpr double kRowSpacingM = 200.0;
constexpr double kMetresPerDegree = 111132.95;
constexpr double kDegToRad = 0.017453292519943295;
constexpr LatLon kBase{49.0, 9.0};
// Wednesday 10:00 UTC; the options lie in the six hours after it, which a search back in time reaches last.
constexpr DaySlot kNow{3, 20};

LatLon lf_metresFromBase(double northM, double eastM) {
  return {kBase.lat + northM / kMetresPerDegree,
          kBase.lon + eastM / (std::cos(kBase.lat * kDegToRad) * kMetresPerDegree)};
}

std::uint32_t lf_firstSlot(const HalfHourSet& set) {
  std::uint32_t slot = 0;
  while (slot < 47 && !set.test(slot)) ++slot;
  return slot;
}

UserAircraftState lf_userAwayFromStands() {
  UserAircraftState user;
  user.latitude = kBase.lat - 0.2;
  user.longitude = kBase.lon;
  return user;
}

// The sample database in a working folder, no simulator and no RealTraffic link.
void lf_prepareOnce() {
  static const bool prepared = [] {
    const fs::path dir = bench::gf_engineWorkFolder("tarvelon_parking_bench");
    fs::create_directories(dir / "airports" / "learned");
    MAX_FIT.setValue(47);
    WEEK.setValue(true);
    PARK_SOFT.setValue(true);
    RANDOM.setValue(false);
    HELICOPTERS.setValue(false);
    MAX_PARK_SEL.setValue(1000);
    CUSTOM_PARKING_PERCENTAGE.setValue(-1);
    parking_percentage.setValue(100);
    gf_setUserState(lf_userAwayFromStands());
    gf_setUserAircraft(lf_userAwayFromStands());
    return true;
  }();
  benchmark::DoNotOptimize(prepared);
}

// The engine emptied at the park airport with the given stands.
void lf_freshAirport(const std::vector<Stand>& stands) {
  lf_prepareOnce();
  gf_resetTraffic();
  g_parkAirport.icao = IcaoCode("PRKB");
  g_parkAirport.latitude = kBase.lat;
  g_parkAirport.longitude = kBase.lon;
  g_parkApfInfo.apfName = "airports/my_simaddon/PRKB.xml";
  g_parkApfInfo.airport_name = "Park Bench Field";
  g_parkApfInfo.publisher = "simaddon";
  g_parkApfInfo.altitude = 500;
  g_parkApfInfo.standsRead = true;
  g_stands = stands;
}

const char* const kModels[] = {"A320", "A321", "B738", "B77W", "E190", "A359", "B789", "CRJ9"};

std::uint16_t lf_airline(std::uint32_t n) { return gf_internAirlineCode(fmt::format("A{:02}", n % 40)); }

// 300 stands in rows; each with optionsPerStand learned options of one to three half hours on a random weekday
// within the six hours after now (or of all 48 half hours of that day when allDay); a third with callsign
// parts, a tenth with a registration, a fifth soft.
std::vector<Stand> lf_airport(std::uint32_t optionsPerStand, bool allDay = false) {
  lf_prepareOnce();
  std::mt19937 rng(7);  // 32-bit outputs
  std::vector<Stand> stands;
  stands.reserve(kStands);
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < kStands; ++i) {
    const LatLon at = lf_metresFromBase(-static_cast<double>(i / kStandsPerRow) * kRowSpacingM,
                                        static_cast<double>(i % kStandsPerRow) * kStandSpacingM);
    Stand& stand = stands.emplace_back(fmt::format("S{:03}", i + 1), std::vector<StandOption>{}, at.lat, at.lon, 3.1,
                                       35.0, 0, 0, 0);
    stand.options.reserve(optionsPerStand);
    for (std::uint32_t k = 0; k < optionsPerStand; ++k, ++n) {
      StandOption& option = stand.options.emplace_back();
      option.key.airlineIdx = lf_airline(static_cast<std::uint32_t>(rng()));
      option.key.operatorIdx = option.key.airlineIdx;
      option.key.modelIdx = gf_internModelCode(kModels[rng() % 8]);
      if (n % 3 == 0) {
        option.csPart1 = fmt::format("X{}", n);
        option.csPart2 = fmt::format("Y{}", n);
      }
      if (n % 10 == 0) option.reg = fmt::format("D-{:05}", n);
      option.day = static_cast<std::uint32_t>(1 + rng() % 7);
      const auto first = static_cast<std::uint32_t>(kNow.slot() + 1 + rng() % 12);
      const auto last = static_cast<std::uint32_t>(std::min<std::uint64_t>(first + rng() % 3, 47));
      for (std::uint32_t b = first; b <= last; ++b) option.hh.set(b);
      if (allDay) option.hh.set();
      option.real = n % 5 == 0 ? 0 : 1;
      option.nr = k + 1;
    }
  }
  gf_numberAndLinkStands(stands);
  return stands;
}

const std::vector<Stand>& lf_bigAirport(bool allDay = false) {
  if (allDay) {
    static const std::vector<Stand> stands = lf_airport(kOptionsPerStand, true);
    return stands;
  }
  static const std::vector<Stand> stands = lf_airport(kOptionsPerStand);
  return stands;
}

// The benchmark's arguments: 0 = options of a few half hours, RANDOM off; 1 = options of all 48 half hours,
// RANDOM off; 2 = the same with RANDOM on.
bool lf_allDay(const benchmark::State& state) { return state.range(0) != 0; }
void lf_applyRandom(benchmark::State& state) {
  const bool random = state.range(0) == 2;
  RANDOM.setValue(random);
  state.SetLabel(fmt::format("{}, RANDOM {}", lf_allDay(state) ? "options all day" : "options of a few half hours",
                             random ? "on" : "off"));
}
void lf_worstCases(benchmark::internal::Benchmark* b) { b->Arg(0)->Arg(1)->Arg(2); }

void lf_freshMarks() {
  for (Stand& stand : g_stands) {
    stand.staticTaken = 0;
    stand.excluded = 0;
    stand.reserved = 0;
    for (StandOption& option : stand.options) option.refused = 0;
  }
  g_staticCandidates.clear();
}

void lf_report(benchmark::State& state, std::vector<double>& values, const char* unit) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  state.counters[fmt::format("median_{}", unit)] = values[values.size() / 2];
  state.counters[fmt::format("max_{}", unit)] = values.back();
}

// The benchmark's airport with fresh stand marks before each round of work, timed; RANDOM off again after.
template <typename Work>
void lf_timeOnFreshMarks(benchmark::State& state, const Work& work) {
  lf_freshAirport(lf_bigAirport(lf_allDay(state)));
  lf_applyRandom(state);
  g_nowSlot = kNow;
  g_feedCallsigns.clear();
  std::vector<double> millis;
  for (auto _ : state) {
    state.PauseTiming();
    lf_freshMarks();
    state.ResumeTiming();
    const auto start = Clock::now();
    work();
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["candidates"] = static_cast<double>(g_staticCandidates.size());
  lf_report(state, millis, "ms");
  RANDOM.setValue(false);
}

// Every pass runs all 48 steps: 100 % wanted cannot be met where neighbouring stands exclude each other.
void BM_SearchPasses(benchmark::State& state) {
  lf_timeOnFreshMarks(state, [] { lf_runSearchPasses(kNow, kStands, 0); });
  state.counters["real_fit_step"] = static_cast<double>(g_lastRealFitStep);
  state.counters["soft_fit_step"] = static_cast<double>(g_lastSoftFitStep);
}
BENCHMARK(BM_SearchPasses)->Apply(lf_worstCases)->Unit(benchmark::kMillisecond)->Iterations(20);

// The whole calculation after the airport's file was read, as the park-airport step runs it.
void BM_CalcStaticPositions(benchmark::State& state) { lf_timeOnFreshMarks(state, [] { gf_calcStaticPositions(); }); }
BENCHMARK(BM_CalcStaticPositions)->Apply(lf_worstCases)->Unit(benchmark::kMillisecond)->Iterations(20);

// A new live aircraft whose callsign no option holds (every option looked at), or one the last stand holds;
// the options of a few half hours or of all 48.
void BM_ApplyStandOptionNames(benchmark::State& state) {
  lf_freshAirport(lf_bigAirport(state.range(1) != 0));
  const bool held = state.range(0) != 0;
  const StandOption* last = nullptr;
  for (const StandOption& option : g_stands.back().options) {
    if (option.day == kNow.weekday() && !option.csPart2.empty()) last = &option;
  }
  if (last == nullptr) {
    state.SkipWithError("no option of today with callsign parts on the last stand");
    return;
  }
  FlightRecord flight;
  flight.callsign = held ? last->csPart2 : "ZZZ999";
  flight.key = last->key;
  LiveAc aircraft(StreamPos{}, gf_makeAcProfile(std::move(flight)), 0.0);
  const DaySlot at(kNow.weekday(), lf_firstSlot(last->hh));
  for (auto _ : state) {
    aircraft.profile.flight.firstLearnedCallsign.clear();
    gf_applyStandOptionNames(at, aircraft);
    benchmark::DoNotOptimize(aircraft.profile.flight.firstLearnedCallsign);
  }
  if (held && aircraft.profile.flight.firstLearnedCallsign.empty()) state.SkipWithError("the option was not found");
  state.SetLabel(fmt::format("{}, {}", held ? "held by the last stand" : "held by none",
                             state.range(1) != 0 ? "options all day" : "options of a few half hours"));
}
BENCHMARK(BM_ApplyStandOptionNames)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The same call right after a change of the options: a callsign part renamed on one stand, as a live
// aircraft's stay does, or the whole stand list read anew, whose names the park-airport step takes right after
// the read (take_ms) before the call.
void BM_ApplyStandOptionNamesAfterChange(benchmark::State& state) {
  lf_freshAirport(lf_bigAirport());
  const bool reread = state.range(0) != 0;
  FlightRecord flight;
  flight.callsign = "ZZZ999";
  LiveAc aircraft(StreamPos{}, gf_makeAcProfile(std::move(flight)), 0.0);
  std::vector<StandOption>& renamed = g_stands[kStands / 2].options;
  const auto named = std::find_if(renamed.begin(), renamed.end(), [](const StandOption& o) {
    return !o.csPart1.empty() && !o.csPart2.empty();
  });
  if (named == renamed.end()) {
    state.SkipWithError("no option with callsign parts on the stand");
    return;
  }
  const std::uint32_t nr = named->nr;
  gf_applyStandOptionNames(kNow, aircraft);
  std::uint32_t round = 0;
  std::vector<double> takeMillis;
  for (auto _ : state) {
    state.PauseTiming();
    if (reread) {
      gf_clearStands();
      g_stands = lf_bigAirport();
      const auto start = Clock::now();
      gf_takeStandOptionNames();
      takeMillis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.ResumeTiming();
    if (!reread) setOptionCallsign(renamed, nr, ++round % 2 == 0 ? "RNM1" : "RNM2");
    gf_applyStandOptionNames(kNow, aircraft);
  }
  lf_report(state, takeMillis, "take_ms");
  state.SetLabel(reread ? "stand list read anew" : "one stand renamed");
}
BENCHMARK(BM_ApplyStandOptionNamesAfterChange)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyStandOptionNamesAfterChange)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(10);

// 500 active live aircraft around the user, half on the ground within a mile but off its heading line and
// beyond its wing tips, half flying 3,000 ft above; 300 active statics on stands away from the user, who moves a
// little each second so that the statics are looked at every time.
void BM_CollisionChecks(benchmark::State& state) {
  lf_freshAirport(lf_bigAirport());
  const LatLon userAt = lf_metresFromBase(1500.0, 0.0);
  for (std::uint32_t i = 0; i < kLive; ++i) {
    const bool ground = i % 2 == 0;
    FlightRecord flight;
    flight.callsign = fmt::format("TRV{}", i);
    flight.key.modelIdx = gf_internModelCode(kModels[i % 8]);
    AcProfile profile = gf_makeAcProfile(std::move(flight));
    profile.hexid = 0x400000 + i;
    StreamPos at;
    const LatLon p = gf_destination(userAt, (60.0 + (i % 60)) * kDegToRad, (ground ? 1200.0 : 9000.0) + 20.0 * i);
    at.lat = p.lat;
    at.lon = p.lon;
    at.alt = ground ? 500.0 : 3800.0;
    at.airborne = ground ? 0 : 1;
    LiveAc aircraft(at, std::move(profile), 0.0);
    aircraft.status = AcStatus::Active;
    aircraft.phase = ground ? AcPhase::Parked : AcPhase::Flying;
    aircraft.lat = p.lat;
    aircraft.lon = p.lon;
    aircraft.altitude = at.alt;
    aircraft.heading = 0.0;
    aircraft.onGround = ground ? 1 : 0;
    LiveAc& added = gf_appendLiveAc(std::move(aircraft));
    gf_setLiveObjectId(added, 1000 + i);
  }
  for (std::uint32_t i = 0; i < kStands; ++i) {
    const Stand& stand = g_stands[i];
    FlightRecord flight;
    flight.callsign = fmt::format("STA{}*", i);
    flight.key.modelIdx = gf_internModelCode(kModels[i % 8]);
    StaticAc& s = g_staticAcs.emplace_back(gf_makeAcProfile(std::move(flight)), stand.sid,
                                           StandPlace{stand.latitude, stand.longitude, stand.heading}, 0);
    s.profile.hexid = i + 1;
    s.status = AcStatus::Active;
    s.objectId = 2000 + i;
  }
  UserAircraftState user;
  user.latitude = userAt.lat;
  user.longitude = userAt.lon;
  user.altitude = 800.0;
  user.altAboveGround = 300.0;
  std::vector<double> micros;
  std::uint32_t second = 0;
  for (auto _ : state) {
    state.PauseTiming();
    user.latitude = userAt.lat + (++second % 2 == 0 ? 0.0 : 1e-6);
    gf_setUserAircraft(user);
    gf_setUserState(user);
    state.ResumeTiming();
    const auto start = Clock::now();
    gf_removeAircraftInUserPath();
    gf_removeAircraftUnderUser();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const auto active = [](const auto& list) {
    return std::all_of(list.begin(), list.end(), [](const StaticAc& a) { return a.status == AcStatus::Active; });
  };
  if (!active(g_liveAcs) || !active(g_staticAcs)) state.SkipWithError("an aircraft was removed");
  lf_report(state, micros, "us");
  gf_setUserState(lf_userAwayFromStands());
  gf_setUserAircraft(lf_userAwayFromStands());
}
BENCHMARK(BM_CollisionChecks)->Unit(benchmark::kMicrosecond)->Iterations(5000);

// A renewal at the 300-stand airport with a static on every stand, shown under a callsign part of one of its
// stand's options; those of other days go, the others stay or switch callsigns, and the search runs.
void BM_ParkingAdjustments(benchmark::State& state) {
  lf_freshAirport(lf_bigAirport(lf_allDay(state)));
  lf_applyRandom(state);
  g_nowSlot = kNow;
  std::vector<StaticAc> statics;
  for (std::uint32_t i = 0; i < kStands; ++i) {
    const Stand& stand = g_stands[i];
    const StandOption& option = stand.options[(i * 3) % stand.options.size()];
    FlightRecord flight;
    flight.key = option.key;
    flight.callsign = option.csPart1.empty() ? fmt::format("A{}*", i) : option.csPart1 + "*";
    flight.firstLearnedCallsign = option.csPart1;
    flight.secondLearnedCallsign = option.csPart2;
    flight.registration = option.reg;
    StaticAc& s = statics.emplace_back(gf_makeAcProfile(std::move(flight)), stand.sid,
                                       StandPlace{stand.latitude, stand.longitude, stand.heading}, 0);
    s.profile.hexid = i + 1;
    s.status = AcStatus::Active;
    s.objectId = 2000 + i;
    s.parkedSince = DaySlot(option.day, lf_firstSlot(option.hh));
  }
  std::vector<double> millis;
  std::size_t removals = 0;
  for (auto _ : state) {
    state.PauseTiming();
    g_staticAcs = statics;
    g_engineRemoveQueue.clear();
    state.ResumeTiming();
    const auto start = Clock::now();
    gf_parkingAdjustments();
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    removals = g_engineRemoveQueue.size();
  }
  state.counters["removed"] = static_cast<double>(removals);
  state.counters["candidates"] = static_cast<double>(g_staticCandidates.size());
  lf_report(state, millis, "ms");
  g_staticAcs.clear();
  g_engineRemoveQueue.clear();
  RANDOM.setValue(false);
}
BENCHMARK(BM_ParkingAdjustments)->Apply(lf_worstCases)->Unit(benchmark::kMillisecond)->Iterations(20);

// The learned save of a 300-stand airport holding 20,000 learned options.
void BM_SaveLearnedUpdates(benchmark::State& state) {
  lf_freshAirport(lf_airport(kLearnedOptions / kStands + 1));
  std::size_t options = 0;
  for (Stand& stand : g_stands) {
    if (options + stand.options.size() > kLearnedOptions) stand.options.resize(kLearnedOptions - options);
    options += stand.options.size();
  }
  g_apfHandmade.store(false);
  g_parkApfInfo.learned = LearnedReadOutcome::Absent;
  for (auto _ : state) {
    g_learnedUpdateCount = 12;
    gf_saveLearnedUpdates();
  }
  const fs::path path = gf_learnedPathFor(g_parkApfInfo.apfName, g_parkApfInfo.publisher);
  std::error_code ec;
  const auto bytes = fs::file_size(path, ec);
  if (ec) state.SkipWithError("no learned file written");
  state.counters["options"] = static_cast<double>(options);
  state.counters["bytes"] = static_cast<double>(ec ? 0 : bytes);
}
BENCHMARK(BM_SaveLearnedUpdates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
