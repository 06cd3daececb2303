// Figures for the airport catalogue on a generated airport of 1,000 stands and 20,000 options with a learned
// file: the read with the merge, the overlap links, the learned write, the quality factors, the half-hour
// texts and the closest-stand lookup.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "apf/apf_reader.h"
#include "apf/apf_writer.h"
#include "apf/closest_stand.h"
#include "apf/quality_factors.h"
#include "apf/stands.h"
#include "foundation/log.h"
#include "refdata/airports_list.h"
#include "traffic/engine/parking.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

const fs::path& kSource = qor::bench::g_sourceRoot;
constexpr int kStands = 1000;
constexpr int kOptions = 20000;
constexpr const char* kAirportFile = "airports/my_simaddon/BIGA.xml";
const IcaoCode kBig("BIGA");

using qor::bench::gf_run;

// A working folder with the airport file, its learned file, and BIGA as the park airport.
void lf_setUp() {
  static const bool ready = [] {
    const fs::path dir = fs::temp_directory_path() / "tarvelon_apf_bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "airports" / "my_simaddon");
    fs::create_directories(dir / "airports" / "learned" / "simaddon");
    gf_run(fmt::format("python3 '{}' big '{}' --stands {} --options {} --learned",
                       (kSource / "tools" / "fixtures" / "airport_gen.py").string(), (dir / "gen").string(), kStands,
                       kOptions));
    fs::rename(dir / "gen" / "airport.xml", dir / kAirportFile);
    fs::rename(dir / "gen" / "learned.xml", dir / "airports" / "learned" / "simaddon" / "BIGA.xml");
    fs::current_path(dir);
    gf_openLog();
    SupportedAirport big;
    big.icao = kBig;
    big.latitude = 49.0;
    big.longitude = 9.0;
    big.stands = kStands;
    g_supportedAirports = {big};
    g_parkAirport = big;
    return true;
  }();
  (void)ready;
}

std::string lf_read() {
  gf_clearStands();
  g_parkApfInfo = ParkApfInfo{};
  return gf_readApf(kAirportFile, g_parkApfInfo);
}

std::size_t lf_optionCount() {
  std::size_t n = 0;
  for (const Stand& s : g_stands) n += s.options.size();
  return n;
}

void BM_ReadAndMerge(benchmark::State& state) {
  lf_setUp();
  for (auto _ : state) {
    const std::string result = lf_read();
    if (!result.empty()) state.SkipWithError(result.c_str());
  }
  state.counters["stands"] = static_cast<double>(g_stands.size());
  state.counters["options"] = static_cast<double>(lf_optionCount());
}
BENCHMARK(BM_ReadAndMerge)->Unit(benchmark::kMillisecond);

// The same with the heap kept between reads, as in a running program: on a virtual machine the page faults
// of a heap that glibc hands back after every read cost as much as the parse.
void BM_ReadAndMergeWarmHeap(benchmark::State& state) {
  lf_setUp();
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  for (auto _ : state) {
    const std::string result = lf_read();
    if (!result.empty()) state.SkipWithError(result.c_str());
  }
  state.counters["options"] = static_cast<double>(lf_optionCount());
}
BENCHMARK(BM_ReadAndMergeWarmHeap)->Unit(benchmark::kMillisecond);

void BM_Adjacency(benchmark::State& state) {
  lf_setUp();
  lf_read();
  std::vector<Stand> stands = g_stands;
  for (auto _ : state) gf_numberAndLinkStands(stands);
  std::size_t links = 0;
  for (const Stand& s : stands) links += s.adjacent.size();
  state.counters["links"] = static_cast<double>(links);
}
BENCHMARK(BM_Adjacency)->Unit(benchmark::kMillisecond);

void BM_WriteLearned(benchmark::State& state) {
  lf_setUp();
  lf_read();
  ApfInfo info;
  info.icao = kBig;
  info.airport_name = g_parkApfInfo.airport_name;
  info.publisher = g_parkApfInfo.publisher;
  info.altitude = g_parkApfInfo.altitude;
  info.stands = g_stands;
  for (auto _ : state)
    if (!gf_writeApf(info, "out/BIGA.xml", ApfWriteMode::Learned, 1)) state.SkipWithError("write failed");
  state.counters["bytes"] = static_cast<double>(fs::file_size("out/BIGA.xml"));
}
BENCHMARK(BM_WriteLearned)->Unit(benchmark::kMillisecond);

void BM_QualityFactors(benchmark::State& state) {
  lf_setUp();
  lf_read();
  for (auto _ : state) benchmark::DoNotOptimize(gf_calcQualityFactors());
}
BENCHMARK(BM_QualityFactors)->Unit(benchmark::kMicrosecond);

void BM_Hours2bitset(benchmark::State& state) {
  const std::vector<std::string> texts = {"5", "10:13", "0:47", " 7 , 9 ", "3,4,7", "20:35", "46", "12:12"};
  for (auto _ : state)
    for (const std::string& text : texts) benchmark::DoNotOptimize(gf_hours2bitset(text));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_Hours2bitset);

void BM_ClosestStandLocal(benchmark::State& state) {
  lf_setUp();
  std::string standId;
  for (auto _ : state) benchmark::DoNotOptimize(gf_readDestApfForClosestStand(kBig, LatLon{49.001, 9.002}, standId));
  state.SetLabel(standId);
}
BENCHMARK(BM_ClosestStandLocal)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
