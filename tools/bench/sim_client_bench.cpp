// Figures for the simulator link: the in-range handler, the frame flush over loopback, the position double buffer
// under a running SimClient, and how fast a 1,000-object answer is through.
//
// The two long runs take TARVELON_BENCH_SECONDS seconds each (60 unless set).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/simconnect.h"
#include "server.h"
#include "shell/run_state.h"
#include "traffic/engine/sim_object_events.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_queues.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kUserId = 1;
constexpr std::uint32_t kFirstAiId = 100;

// atof gives 0 for text that is not a number, so "abc", "0" and "-5" all fall back to 60 seconds.
double lf_seconds() {
  const char* text = std::getenv("TARVELON_BENCH_SECONDS");
  const double s = text != nullptr ? std::atof(text) : 60.0;
  return s > 0 ? s : 60.0;
}

// Only the frame rate differs between benchmarks. The limit of 2000 objects leaves room for the
// largest set spawned here, 1000.
nlohmann::json lf_scenario(double frameRateHz) {
  auto doc = nlohmann::json::parse(R"({
    "world": {"groundElevationFt": 364},
    "user": {"objectId": 1, "title": "Bench User", "atcModel": "A320", "atcId": "D-ATVL",
             "latitude": 50.0455, "longitude": 8.5636},
    "ai": {"objectAddedOrder": "before", "maxObjects": 2000}})");
  doc["frameRateHz"] = frameRateHz;
  return doc;
}

// The stand-in with n objects of its own around the user.
std::unique_ptr<qor::simstand::Server> lf_stand(double frameRateHz, int objects) {
  auto server = std::make_unique<qor::simstand::Server>(qor::simstand::gf_parseScenario(lf_scenario(frameRateHz)),
                                                        qor::simstand::ServerOptions{0, 0, {}});
  // The server has to be running before its port is asked for and put into the environment.
  server->start();
  ::setenv("TARVELON_SIMCONNECT", fmt::format("127.0.0.1:{}", server->simPort()).c_str(), 1);
  // Objects form a grid of 40 steps in latitude: i = 41 sits 0.001 degrees north and 0.001 east of
  // the user. With 1000 objects the farthest latitude step is 0.039 degrees, about 2.3 nautical
  // miles, well within the 20 asked for by BM_InRangeBacklog.
  server->withWorld([&](qor::simstand::World& w) {
    for (int i = 0; i < objects; ++i)
      w.spawnObject(fmt::format("B{}", i), 50.0455 + 0.001 * (i % 40), 8.5636 + 0.001 * (i / 40), std::nullopt,
                    SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
  });
  return server;
}

// Takes its own copy because it sorts. The index is cut down, not rounded: for 10 values and p =
// 0.99, 8.91 becomes 8, the ninth smallest. An empty list gives 0.
double lf_percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

std::vector<std::byte> lf_inRangeRecord(DWORD objectId, const std::string& atcId) {
  // The 56 bytes after the header are two doubles, one 64-bit integer and a 32-byte text field, at
  // offsets 0, 8, 16 and 24.
  std::vector<std::byte> r(SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE + 56, std::byte{0});
  SIMCONNECT_RECV_SIMOBJECT_DATA head{};
  head.dwSize = static_cast<DWORD>(r.size());
  head.dwID = SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE;
  head.dwRequestID = 101;
  head.dwObjectID = objectId;
  // Copies the header part only; the data block behind it is written separately below.
  std::memcpy(r.data(), &head, SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE);
  const double agl = 8.0, ground = 364.0;
  const std::int64_t onGround = 1;
  std::byte* block = r.data() + SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE;
  std::memcpy(block, &agl, 8);
  std::memcpy(block + 8, &ground, 8);
  std::memcpy(block + 16, &onGround, 8);
  // At most 31 characters are copied into the zero-filled field, so a terminating zero always
  // remains.
  std::memcpy(block + 24, atcId.data(), std::min<std::size_t>(atcId.size(), 31));
  return r;
}

// SimClient on its own thread, connected (or given up after 5 s).
platform::StopThread lf_startClient() {
  // Cleared before the thread starts, so that a stop request left from earlier does not apply to
  // the new run.
  qor::g_stopRequested.store(false);
  platform::StopThread client(qor::gf_runSimClient);
  const auto connected = Clock::now() + 5s;
  while (qor::g_simConnect.load() == nullptr && Clock::now() < connected) std::this_thread::sleep_for(5ms);
  return client;
}

void lf_clearEvents() {
  std::lock_guard lock(qor::g_simObjectEventMutex);
  qor::g_simObjectEvents.clear();
}

std::size_t lf_eventCount() {
  // SimClient's thread can be adding events while the benchmark polls this count, so the size is
  // read under the lock.
  std::lock_guard lock(qor::g_simObjectEventMutex);
  return qor::g_simObjectEvents.size();
}

// One by-type answer of 1,001 records (the user, 1,000 objects; the first 256 just announced and matching the
// 256 pending creations, the last of them first in the list) through the dispatch function; each record timed.
void BM_InRangeHandler(benchmark::State& state) {
  constexpr int kObjects = 1000;
  constexpr int kPending = 256;
  qor::gf_resetSimLinkState();
  qor::g_userObjectId.store(kUserId);
  std::vector<std::vector<std::byte>> answer;
  answer.push_back(lf_inRangeRecord(kUserId, "D-ATVL"));
  for (int i = 0; i < kObjects; ++i)
    answer.push_back(lf_inRangeRecord(kFirstAiId + static_cast<DWORD>(i), fmt::format("BEN{}", i)));
  std::vector<double> perRecordUs;
  // Room for every sample up front, 200 times 1,001 = 200,200, so that no push_back in the timed
  // loop has to reallocate.
  perRecordUs.reserve(static_cast<std::size_t>(state.max_iterations) * answer.size());
  for (auto _ : state) {
    state.PauseTiming();
    // Both lists are rebuilt outside the timing, so each pass starts from the same 256 ids and 256
    // creations.
    qor::g_newObjectIds.clear();
    qor::g_pendingCreations.clear();
    for (int i = 0; i < kPending; ++i) {
      qor::g_newObjectIds.push_back(kFirstAiId + static_cast<std::uint32_t>(i));
      // The names run backwards: object 100 reports BEN0, which belongs to the creation at index
      // 255. A search from the front therefore passes the whole list for the first object.
      qor::g_pendingCreations.push_back(
          qor::PendingCreation{static_cast<std::uint32_t>(i + 1), 0x100000u + static_cast<std::uint32_t>(i),
                               fmt::format("BEN{}", kPending - 1 - i), 0});
    }
    {
      // The client event queue is guarded by the connection mutex; the object events have a mutex
      // of their own.
      std::lock_guard lock(qor::g_simConnectMutex);
      qor::g_clientEventQueue.clear();
    }
    lf_clearEvents();
    state.ResumeTiming();
    for (auto& record : answer) {
      const auto t0 = Clock::now();
      // Calls the dispatch function directly with a null context, so neither the library nor a
      // network takes part in this figure.
      qor::lf_dispatch(reinterpret_cast<SIMCONNECT_RECV*>(record.data()), static_cast<DWORD>(record.size()), nullptr);
      perRecordUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  state.counters["records"] = static_cast<double>(answer.size());
  state.counters["median_us"] = lf_percentile(perRecordUs, 0.5);
  state.counters["p99_us"] = lf_percentile(perRecordUs, 0.99);
  qor::gf_resetSimLinkState();
}
BENCHMARK(BM_InRangeHandler)->Unit(benchmark::kMicrosecond)->Iterations(200);

// One frame's flush of 500 positions and 100 client events through the real library, timed from the dispatch
// call that found the frame to its return (the batch sent).
void BM_FrameFlush(benchmark::State& state) {
  constexpr int kObjects = 500;
  constexpr int kEvents = 100;
  qor::gf_resetSimLinkState();
  auto server = lf_stand(1.0, kObjects);  // its own frames seldom: the bench hands in one per iteration
  HANDLE handle = nullptr;
  if (FAILED(SimConnect_Open(&handle, "Tarvelon", nullptr, 0, nullptr, 0))) {
    state.SkipWithError("no link");
    return;
  }
  // The id 204 must equal uEventID in the hand-made frame record below.
  SimConnect_SubscribeToSystemEvent(handle, 204, "Frame");
  const char* position[][2] = {{"Plane Latitude", "degree"},          {"Plane Longitude", "degree"},
                               {"Plane Pitch degrees", "radians"},    {"Plane Bank degrees", "radians"},
                               {"Plane Heading degrees true", "radians"}, {"Plane Altitude", "feet"},
                               {"Vertical Speed", "feet per second"}, {"Airspeed True", "knots"}};
  // Adds eight FLOAT64 values to definition 402, 64 bytes for one object; the order of the calls
  // sets the order of the values in the data.
  for (const auto& v : position) SimConnect_AddToDataDefinition(handle, 402, v[0], v[1], SIMCONNECT_DATATYPE_FLOAT64);
  SimConnect_MapClientEventToSimEvent(handle, 222, "THROTTLE_SET");
  // No SimClient runs in this benchmark, so the handle is published here for the code that reads
  // the global one.
  qor::g_simConnect.store(handle);
  qor::g_userObjectId.store(kUserId);
  qor::DispatchKeeper keeper;
  std::vector<double> flushUs;
  SIMCONNECT_RECV_EVENT_FRAME frame{};
  frame.dwSize = sizeof frame;
  frame.dwID = SIMCONNECT_RECV_ID_EVENT_FRAME;
  frame.uEventID = 204;
  std::vector<std::byte> frameBytes(sizeof frame);
  std::memcpy(frameBytes.data(), &frame, sizeof frame);
  for (auto _ : state) {
    for (int i = 0; i < kObjects; ++i) {
      qor::AiPositionRecord p;
      p.latitude = 50.05;
      p.longitude = 8.57;
      p.altitude = 1000.0 + i;
      p.objectId = kFirstAiId + static_cast<std::uint32_t>(i);
      qor::g_positionBuffers.fill->push_back(p);
    }
    // Positions are written to the fill side and become the send side by this swap. It comes
    // before the frame is injected, so that the frame finds them ready.
    qor::gf_swapPositionBuffers();
    for (int i = 0; i < kEvents; ++i)
      qor::gf_queueClientEvent(kFirstAiId + static_cast<std::uint32_t>(i), qor::ClientEventId::THROTTLE_SET, 8000);
    server->withWorld([&](qor::simstand::World& w) { w.injectRecord(frameBytes); });
    const auto end = Clock::now() + 2s;
    bool flushed = false;
    // A dispatch call may return before the injected frame has arrived, so calls repeat until one
    // leaves both the send buffer and the event queue empty. Only that call is recorded; waiting
    // for the frame does not count.
    while (!flushed && Clock::now() < end) {
      const auto t0 = Clock::now();
      SimConnect_CallDispatch(handle, &qor::lf_dispatch, &keeper);
      const auto t1 = Clock::now();
      // Taken after t1, so the check adds nothing to the figure, and released at the end of each
      // round, before the next dispatch call.
      std::lock_guard lock(qor::g_simConnectMutex);
      flushed = qor::g_positionBuffers.send->empty() && qor::g_clientEventQueue.empty();
      if (flushed) {
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        flushUs.push_back(us);
        // The benchmark uses manual time, which is given in seconds: 250 microseconds are passed
        // as 0.00025.
        state.SetIterationTime(us / 1e6);
      }
    }
    if (!flushed) {
      state.SkipWithError("the frame did not come");
      break;
    }
  }
  state.counters["median_us"] = lf_percentile(flushUs, 0.5);
  state.counters["p99_us"] = lf_percentile(flushUs, 0.99);
  // The global handle is cleared before the link is closed, so that it never names a closed
  // connection.
  qor::g_simConnect.store(nullptr);
  SimConnect_Close(handle);
  server->stop();
  qor::gf_resetSimLinkState();
}
BENCHMARK(BM_FrameFlush)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(300);

// SimClient runs against a 60 Hz simulator while an engine thread swaps 100 positions every 10 ms: the share
// of ticks whose positions were dropped because a flush held the lock.
void BM_SwapAgainstFlush(benchmark::State& state) {
  constexpr int kObjects = 100;
  qor::gf_resetSimLinkState();
  auto server = lf_stand(60.0, kObjects);
  for (auto _ : state) {
    platform::StopThread client = lf_startClient();
    std::uint64_t ticks = 0, dropped = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(lf_seconds());
    // Deadlines advance by a fixed 10 ms from the start, so the time spent filling the buffer does
    // not slow the rate: 60 seconds give about 6,000 ticks.
    auto deadline = Clock::now();
    while (Clock::now() < end) {
      for (int i = 0; i < kObjects; ++i) {
        qor::AiPositionRecord p;
        p.latitude = 50.05;
        p.longitude = 8.57;
        p.altitude = 1000.0 + static_cast<double>(ticks % 1000);
        p.objectId = kFirstAiId + static_cast<std::uint32_t>(i);
        qor::g_positionBuffers.fill->push_back(p);
      }
      ++ticks;
      // A false result means this tick's swap did not take place, and it is counted as dropped: 30
      // of 6,000 ticks would show as 0.5 percent.
      if (!qor::gf_swapPositionBuffers()) ++dropped;
      deadline += 10ms;
      std::this_thread::sleep_until(deadline);
    }
    client.requestStop();
    if (!client.joinFor(10s)) state.SkipWithError("SimClient did not end");
    state.counters["ticks"] = static_cast<double>(ticks);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["lost_pct"] = ticks > 0 ? 100.0 * static_cast<double>(dropped) / static_cast<double>(ticks) : 0.0;
  }
  server->stop();
  qor::gf_resetSimLinkState();
}
BENCHMARK(BM_SwapAgainstFlush)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// SimClient holds 1,000 objects in range; every 200 ms the engine asks for them: the time from the request to
// the last record handled, early and late in the run.
void BM_InRangeBacklog(benchmark::State& state) {
  constexpr int kObjects = 1000;
  qor::gf_resetSimLinkState();
  auto server = lf_stand(30.0, kObjects);
  for (auto _ : state) {
    platform::StopThread client = lf_startClient();
    // The lock is held because SimClient's thread works with the same handle. The radius is in
    // metres: 20 * 1852 = 37,040.
    const auto request = [] {
      std::lock_guard lock(qor::g_simConnectMutex);
      SimConnect_RequestDataOnSimObjectType(qor::g_simConnect.load(), 101, 404, 20 * 1852,
                                            SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
    };
    // The first answer meets them as new: afterwards each one is an object in range.
    request();
    // Gives the first answer time to arrive, so that its events are cleared by the first pass and
    // not counted as that pass's answer.
    std::this_thread::sleep_for(500ms);
    std::vector<double> latencyMs;
    const auto end = Clock::now() + std::chrono::duration<double>(lf_seconds());
    auto next = Clock::now();
    while (Clock::now() < end) {
      lf_clearEvents();
      const auto t0 = Clock::now();
      request();
      // An answer that stays incomplete is given up after a second and enters the figures as about
      // 1,000 ms, so one loss cannot stall the run. The polling sleep of 50 microseconds limits
      // how finely the time is measured.
      const auto limit = t0 + 1s;
      while (lf_eventCount() < kObjects && Clock::now() < limit) std::this_thread::sleep_for(50us);
      latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      // Requests keep to a fixed 200 ms grid; after a slow answer the next deadline may already be
      // past, and the next request then follows at once.
      next += 200ms;
      std::this_thread::sleep_until(next);
    }
    client.requestStop();
    if (!client.joinFor(10s)) state.SkipWithError("SimClient did not end");
    // A sixth of the answers, and at least one: a 60-second run gives about 300 answers, so 50 at
    // each end. A last median well above the first shows that answers got slower during the run.
    const std::size_t tenth = std::max<std::size_t>(latencyMs.size() / 6, 1);
    state.counters["answers"] = static_cast<double>(latencyMs.size());
    state.counters["median_ms"] = lf_percentile(latencyMs, 0.5);
    state.counters["p99_ms"] = lf_percentile(latencyMs, 0.99);
    state.counters["first_median_ms"] =
        lf_percentile(std::vector<double>(latencyMs.begin(), latencyMs.begin() + static_cast<long>(tenth)), 0.5);
    state.counters["last_median_ms"] =
        lf_percentile(std::vector<double>(latencyMs.end() - static_cast<long>(tenth), latencyMs.end()), 0.5);
  }
  server->stop();
  qor::gf_resetSimLinkState();
}
BENCHMARK(BM_InRangeBacklog)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
