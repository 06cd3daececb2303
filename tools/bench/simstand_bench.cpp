// Figures for the simulator stand-in holding 1,000 AI objects: one by-type answer and 1,000 position writes a frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/simconnect.h"
#include "platform/simconnect_wire.h"
#include "server.h"
#include "world.h"

namespace {

constexpr int kObjects = 1000;
constexpr DWORD kRadiusM = 50 * 1852;

qor::simstand::Scenario lf_scenario() {
  return qor::simstand::gf_parseScenario(nlohmann::json::parse(R"({
    "world": {"groundElevationFt": 364},
    "user": {"objectId": 1, "title": "Bench User", "atcId": "D-ATVL", "latitude": 50.0455, "longitude": 8.5636},
    "ai": {"objectAddedOrder": "before", "maxObjects": 1000}})"));
}

struct Frames {
  std::vector<std::byte> bytes;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset, size of each frame
  void add(qor::SimCall call, std::uint32_t sendId, const std::function<void(qor::SimFrameWriter&)>& args) {
    const std::size_t at = bytes.size();
    qor::SimFrameWriter w(bytes, call, sendId);
    args(w);
    spans.emplace_back(at, w.finish());
  }
  void feed(qor::simstand::World& world, qor::simstand::ClientId id) const {
    for (const auto& [at, size] : spans) world.receive(id, std::span<const std::byte>(bytes.data() + at, size));
  }
};

struct Position {
  double lat, lon, pitch, bank, heading, altitude, vs, tas;
};

Position lf_position(int i, int frame) {
  const double angle = i * 0.0062831853 + frame * 1e-4;
  const double r = 0.05 + (i % 50) * 0.006;
  return {50.0455 + r * std::cos(angle), 8.5636 + r * std::sin(angle) * 1.5, 0.02, 0.0, angle, 364.0 + 30.0 * (i % 100),
          -5.0, 140.0};
}

void lf_defineAll(const std::function<void(DWORD, const char*, const char*, DWORD)>& add) {
  const char* position[][2] = {{"Plane Latitude", "degree"},          {"Plane Longitude", "degree"},
                               {"Plane Pitch degrees", "radians"},    {"Plane Bank degrees", "radians"},
                               {"Plane Heading degrees true", "radians"}, {"Plane Altitude", "feet"},
                               {"Vertical Speed", "feet per second"}, {"Airspeed True", "knots"}};
  for (const auto& v : position) add(402, v[0], v[1], SIMCONNECT_DATATYPE_FLOAT64);
  add(404, "Plane Alt Above Ground", "feet", SIMCONNECT_DATATYPE_FLOAT64);
  add(404, "Ground Altitude", "feet", SIMCONNECT_DATATYPE_FLOAT64);
  add(404, "SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT64);
  add(404, "ATC ID", "", SIMCONNECT_DATATYPE_STRING32);
}

// The world alone: what one simulator frame costs the stand-in.
void BM_WorldFrame(benchmark::State& state) {
  qor::simstand::World world(lf_scenario());
  const auto id = world.connect();
  Frames setup;
  std::uint32_t sendId = 1;
  setup.add(qor::SimCall::Open, sendId++, [](auto& w) { w.str("Bench").u32(0); });
  lf_defineAll([&](DWORD def, const char* name, const char* unit, DWORD type) {
    setup.add(qor::SimCall::AddToDataDefinition, sendId++,
              [&](auto& w) { w.u32(def).str(name).str(unit).u32(type).f32(0).u32(SIMCONNECT_UNUSED); });
  });
  for (int i = 0; i < kObjects; ++i) {
    const Position p = lf_position(i, 0);
    setup.add(qor::SimCall::AICreateNonATCAircraft, sendId++, [&](auto& w) {
      w.str("Bench Airliner").str(fmt::format("BEN{}", i)).f64(p.lat).f64(p.lon).f64(p.altitude);
      w.f64(0).f64(0).f64(0).u32(0).u32(140).u32(104);
    });
  }
  setup.feed(world, id);
  world.takeOutput(id);
  if (world.aiObjects().size() != kObjects) state.SkipWithError("objects were not created");

  Frames frame;
  for (int i = 0; i < kObjects; ++i) {
    const Position p = lf_position(i, 1);
    frame.add(qor::SimCall::SetDataOnSimObject, sendId++, [&](auto& w) {
      w.u32(402).u32(static_cast<DWORD>(2 + i)).u32(0).u32(0).u32(sizeof p).block(&p, sizeof p);
    });
  }
  frame.add(qor::SimCall::RequestDataOnSimObjectType, sendId++,
            [](auto& w) { w.u32(101).u32(404).u32(kRadiusM).u32(SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT); });
  std::size_t outBytes = 0;
  for (auto _ : state) {
    frame.feed(world, id);
    world.advance(1.0 / 30.0);
    outBytes = world.takeOutput(id).size();
    benchmark::DoNotOptimize(outBytes);
  }
  state.counters["answerBytes"] = static_cast<double>(outBytes);
  state.counters["records"] = static_cast<double>(outBytes / (40 + 56));
}
BENCHMARK(BM_WorldFrame)->Unit(benchmark::kMicrosecond);

// The whole loop over loopback: 1,000 writes made inside the dispatch callback (as the frame flush makes
// them), then a by-type request and its 1,001 records back in the client.
struct LoopContext {
  HANDLE h = nullptr;
  int frame = 0;
  int records = 0;
  bool done = false;
};

void CALLBACK lf_onRecord(SIMCONNECT_RECV* data, DWORD, void* context) {
  auto* c = static_cast<LoopContext*>(context);
  if (data->dwID != SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE) return;
  const auto* d = static_cast<SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE*>(data);
  ++c->records;
  if (d->dwentrynumber != d->dwoutof) return;
  ++c->frame;
  for (int i = 0; i < kObjects; ++i) {
    Position p = lf_position(i, c->frame);
    SimConnect_SetDataOnSimObject(c->h, 402, static_cast<DWORD>(2 + i), 0, 0, sizeof p, &p);
  }
  c->done = true;
}

void BM_LoopbackFrame(benchmark::State& state) {
  qor::simstand::Server server(lf_scenario(), qor::simstand::ServerOptions{0, 0, {}});
  server.start();
  ::setenv("TARVELON_SIMCONNECT", fmt::format("127.0.0.1:{}", server.simPort()).c_str(), 1);
  LoopContext c;
  if (SimConnect_Open(&c.h, "Bench", nullptr, 0, nullptr, 0) < 0) {
    state.SkipWithError("no link");
    return;
  }
  lf_defineAll([&](DWORD def, const char* name, const char* unit, DWORD type) {
    SimConnect_AddToDataDefinition(c.h, def, name, unit, static_cast<SIMCONNECT_DATATYPE>(type));
  });
  for (int i = 0; i < kObjects; ++i) {
    const Position p = lf_position(i, 0);
    SIMCONNECT_DATA_INITPOSITION at{p.lat, p.lon, p.altitude, 0, 0, 0, 0, 140};
    SimConnect_AICreateNonATCAircraft(c.h, "Bench Airliner", fmt::format("BEN{}", i).c_str(), at, 104);
  }
  auto dispatchUntilDone = [&] {
    c.done = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!c.done && std::chrono::steady_clock::now() < end) SimConnect_CallDispatch(c.h, lf_onRecord, &c);
    return c.done;
  };
  SimConnect_RequestDataOnSimObjectType(c.h, 101, 404, kRadiusM, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
  if (!dispatchUntilDone() || c.records != kObjects + 1) {
    state.SkipWithError("the first answer did not come whole");
    SimConnect_Close(c.h);
    return;
  }
  for (auto _ : state) {
    c.records = 0;
    SimConnect_RequestDataOnSimObjectType(c.h, 101, 404, kRadiusM, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
    if (!dispatchUntilDone()) {
      state.SkipWithError("answer lost");
      break;
    }
  }
  state.counters["records"] = c.records;
  SimConnect_Close(c.h);
  server.stop();
}
BENCHMARK(BM_LoopbackFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
