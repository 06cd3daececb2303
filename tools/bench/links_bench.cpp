// RealTraffic links: the traffic datagram's processing per line, and the Traffic Reader's loopback throughput.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "foundation/log.h"
#include "platform/winsock.h"
#include "shell/run_state.h"
#include "traffic/links/udp_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

// Two benchmarks drive the global g_trafficReader with the same generated feed lines. One calls
// process directly, line by line, and reports the spread of the times; the other starts the reader
// on a loopback port and sends it datagrams from the benchmark's own thread. Both take their input
// from lf_feedLines, whose first call also opens the log, changes the working folder and
// configures the reader, so either can run alone. Both switch the intake on and empty the shared
// feed queue through lf_setIntake.
const fs::path& kSource = qor::bench::g_sourceRoot;
constexpr LatLon kHub{50.0379, 8.5622};
constexpr double kHubElevationFt = 364.0;

using qor::bench::gf_run;

// The datagrams of the stand-in's landing and hub feeds around the hub, and a reader set up for them.
const std::vector<std::string>& lf_feedLines() {
  static const std::vector<std::string> lines = [] {
    const fs::path dir = fs::temp_directory_path() / "tarvelon_links_bench";
    // Leftovers of an earlier run go first, so the two feed files come from the generator calls
    // below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path tool = kSource / "tools" / "rtstand" / "rtstand.py";
    gf_run(fmt::format("python3 '{}' gen landing -o '{}'", tool.string(), (dir / "landing.txt").string()));
    gf_run(fmt::format("python3 '{}' gen hub --count 40 --duration 300 -o '{}'", tool.string(),
                       (dir / "hub.txt").string()));
    fs::current_path(dir);
    gf_openLog();
    std::vector<std::string> out;
    for (const char* name : {"landing.txt", "hub.txt"}) {
      std::ifstream in(dir / name);
      for (std::string line; std::getline(in, line);) {
        // The text up to the first comma belongs to the feed file, not to the datagram:
        // "12.5,abc,def" yields "abc,def". Blank lines, # lines and lines without a comma are
        // skipped.
        const auto comma = line.find(',');
        if (line.empty() || line[0] == '#' || comma == std::string::npos) continue;
        out.push_back(line.substr(comma + 1));
      }
    }
    g_trafficReader.setCentre(kHub);
    g_trafficReader.setParkAirport(ParkSnapshot{kHub, kHubElevationFt});
    g_trafficReader.setReferenceElevation(kHubElevationFt);
    g_realTrafficOnThisPc.store(true);
    return out;
  }();
  return lines;
}

// Flag and queue change under one lock, so another thread holding the mutex sees them change
// together. Calling it with true while the intake is already on is the way the benchmarks here
// empty the queue.
void lf_setIntake(bool on) {
  std::lock_guard lock(g_trafficRunningMutex);
  g_trafficRunning = on;
  g_feedQueue.clear();
}

void BM_ProcessLine(benchmark::State& state) {
  const auto& lines = lf_feedLines();
  lf_setIntake(true);
  std::vector<double> micros;
  micros.reserve(lines.size());
  for (auto _ : state) {
    // Cleared per round, so the counters below describe the last round and not all five.
    micros.clear();
    for (const std::string& line : lines) {
      const auto start = std::chrono::steady_clock::now();
      g_trafficReader.process(line);
      const auto end = std::chrono::steady_clock::now();
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      // The engine takes two records a tick, so the queue stays short; a growing one would time the heap.
      if (micros.size() % 64 == 0) lf_setIntake(true);
    }
    // Emptying what the last lines left in the queue stays out of the benchmark's time. The
    // clearing after every 64 lines does count there, but falls outside the per-line clock.
    state.PauseTiming();
    lf_setIntake(true);
    state.ResumeTiming();
  }
  std::sort(micros.begin(), micros.end());
  state.counters["lines"] = static_cast<double>(lines.size());
  state.counters["median_us"] = micros[micros.size() / 2];
  // With 1,000 lines this is index 990 of the ascending times, so about one line in a hundred took
  // as long or longer.
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_ProcessLine)->Unit(benchmark::kMillisecond)->Iterations(5);

std::uint16_t lf_freePort() {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still 0, which asks the system to pick an unused one; getsockname
  // then reads back which it was. The socket is closed so that the reader can bind the same port.
  bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  socklen_t length = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  closesocket(s);
  return ntohs(a.sin_port);
}

// A C++ sender keeps at most a window of datagrams ahead of the reader's count, so none is lost; the figure
// is the rate the reader receives and processes them at.
void BM_ReaderThroughput(benchmark::State& state) {
  const auto& lines = lf_feedLines();
  constexpr std::uint32_t kDatagrams = 50000;
  constexpr std::uint32_t kWindow = 64;
  const std::uint16_t port = lf_freePort();
  g_trafficReader.stop.store(false);
  g_trafficReader.count.store(0);
  if (!gf_startTrafficReader(port, true)) state.SkipWithError("reader did not start");
  // A datagram sent before the reader has bound its port would be dropped, so its thread gets time
  // to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  double lost = 0.0;
  for (auto _ : state) {
    lf_setIntake(true);
    // The count runs on across rounds, so progress is measured from its value at the start of this
    // one.
    const std::uint32_t base = g_trafficReader.count.load();
    // The sender waits while 64 datagrams are outstanding: at i = 100 it holds back while the
    // reader has counted 36 and goes on at 37.
    for (std::uint32_t i = 0; i < kDatagrams; ++i) {
      while (i - (g_trafficReader.count.load() - base) >= kWindow) std::this_thread::yield();
      const std::string& line = lines[i % lines.size()];
      sendto(sender, line.data(), static_cast<int>(line.size()), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof(to));
    }
    // The last datagrams get up to two seconds to arrive; what is still uncounted then is added to
    // lost, which sums over the rounds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (g_trafficReader.count.load() - base < kDatagrams && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    lost += static_cast<double>(kDatagrams - (g_trafficReader.count.load() - base));
  }
  closesocket(sender);
  gf_stopReaders();
  gf_joinReaders();
  state.counters["datagrams/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kDatagrams,
                                                     benchmark::Counter::kIsRate);
  state.counters["lost"] = lost;
}
// Wall time is used because the receiving work is done off this thread, whose own CPU time would
// not measure it.
BENCHMARK(BM_ReaderThroughput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
