// Figures for the foundation's hot paths: distance, log lines, reading an aircraft.cfg-sized file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/textfile.h"

namespace {

// Three benchmarks time the distance call, the writing of a log line, and charset detection plus
// reading of a generated text file. The two that touch the disk share this folder, which the
// static initialiser creates on the first call and later calls return as it is. The log benchmark
// makes it the working folder while it runs; the file benchmark builds its input there before
// timing starts.
std::filesystem::path benchFolder() {
  static const std::filesystem::path folder = [] {
    auto dir = std::filesystem::temp_directory_path() / "tarvelon_bench";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  return folder;
}

void BM_DistanceNm(benchmark::State& state) {
  qor::LatLon a{51.4775, -0.461389};
  qor::LatLon b{40.6398, -73.7789};
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(qor::gf_distanceNm(a, b));
    // The tiny step makes the input differ from call to call while the route stays practically the
    // same: a million iterations move it by 0.001 degrees.
    a.lat += 1e-9;
  }
}
BENCHMARK(BM_DistanceNm);

void BM_LogLine(benchmark::State& state) {
  // gf_openLog takes no path, so the working folder is switched before it and put back after the
  // log is closed.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(benchFolder());
  qor::gf_openLog();
  const std::string line = "12:00:00 BAW123 A320 EGLL EDDF";
  for (auto _ : state) qor::gf_logLine(line);
  state.SetItemsProcessed(state.iterations());
  qor::gf_closeLog();
  std::filesystem::current_path(previous);
}
BENCHMARK(BM_LogLine);

// A 50 KB aircraft.cfg with fltsim sections, a non-ASCII title or two, CRLF line ends.
std::filesystem::path makeAircraftCfg() {
  const auto path = benchFolder() / "aircraft.cfg";
  std::ofstream out(path, std::ios::binary);
  std::size_t size = 0;
  // A section has roughly 120 bytes, so passing 51,200 takes a little over 400 of them, and the
  // last one may overshoot the limit.
  for (int i = 0; size < 50 * 1024; ++i) {
    const std::string section = "[fltsim." + std::to_string(i) + "]\r\ntitle = \"A320 Airlin\xC3\xA9 " +
                                std::to_string(i) + "\"\r\ntexture = T" + std::to_string(i) +
                                "\r\natc_id = D-AB" + std::to_string(i % 100) +
                                "\r\nicao_airline = DLH\r\natc_parking_types = GATE\r\n\r\n";
    out << section;
    size += section.size();
  }
  return path;
}

void BM_DetectAndReadAircraftCfg(benchmark::State& state) {
  const auto path = makeAircraftCfg();
  std::vector<std::string> lines;
  for (auto _ : state) {
    const auto charset = qor::gf_detectCharset(path);
    qor::gf_readTextLines(charset, path, lines);
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_DetectAndReadAircraftCfg)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
