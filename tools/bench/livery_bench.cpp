// Figures for the livery catalogue on a generated catalogue of 30,000 liveries: the start-up processing, the
// priority pruning of 40,000 scanned liveries and the matching of 10,000 random aircraft.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "livery/livery_data.h"
#include "livery/livery_index.h"
#include "livery/livery_match.h"
#include "livery/livery_tables.h"
#include "refdata/code_tables.h"
#include "refdata/dbase.h"
#include "shell/main_window.h"
#include "traffic/engine/aircraft.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

// Three benchmarks time the processing of a written livery catalogue, the pruning of a livery list
// by folder priority and the live matching of random aircraft. They share lf_setUp, which on its
// first call fills the reference tables, generates the catalogue, writes it with its registration
// files to a fresh working folder and returns it. Processing turns those files into global
// indexes, which the matching then needs. Random input comes from generators with fixed seeds, so
// the data repeats from run to run.
constexpr int kLiveries = 30000;
constexpr int kAirlines = 1500;
constexpr int kModels = 300;
constexpr int kAigEntries = 7000;
constexpr int kUserEntries = 1000;
constexpr int kPruneLiveries = 40000;
constexpr int kProfiles = 10000;

// Three digits is the minimum width, not a limit: 7 gives A007 and 1499 gives A1499.
std::string lf_airline(int i) { return fmt::format("A{:03}", i); }
std::string lf_model(int i) { return fmt::format("M{:03}", i); }
std::string lf_regcode(int i) { return fmt::format("R-{:05}", i); }

using qor::bench::gf_run;

// The quotes keep a path with spaces one argument on the command line; the path itself must
// contain no single quote.
std::string lf_quoted(const fs::path& path) { return fmt::format("'{}'", path.string()); }

// Models 0-29 Light, 30-49 Buzjets, 50-199 Large, 200-269 Heavy, 270-284 HighPerf, the rest Rotorcraft.
void lf_makeReferenceTables() {
  gf_internAirlineCode("");
  gf_internModelCode("");
  for (int m = 0; m < kModels; ++m) {
    const std::uint16_t index = gf_internModelCode(lf_model(m));
    // -1 marks the Light models, which are entered in no set. Model 40 goes to set 2, model 60 to
    // set 1 and model 210 to set 0.
    const int set = m < 30 ? -1 : m < 50 ? 2 : m < 200 ? 1 : m < 270 ? 0 : m < 285 ? 3 : 4;
    if (set >= 0) g_sizeClassModelSets[static_cast<std::size_t>(set)].insert(index);
  }
  // Disjoint groups of four neighbours, 75 in all, the last being models 296 to 299. Some cross a
  // class border: 28 to 31 holds two Light models and two Buzjets.
  for (int m = 0; m + 3 < kModels; m += 4) {
    g_similarTypeGroups.push_back({lf_model(m), lf_model(m + 1), lf_model(m + 2), lf_model(m + 3)});
  }
  // The relation is not symmetric: R- leads to S- and T-, S- leads back to R-, and T- has no
  // entry. BM_MatchLive draws its made-up registrations from these three prefixes.
  g_similarPrefixMap = {{"R-", {"S-", "T-"}}, {"S-", {"R-"}}};
}

// The generator is passed by reference and its draws happen in a fixed order, so an added or
// removed draw changes the liveries that follow and makes figures incomparable with earlier ones.
std::vector<LiveryData> lf_catalogue(std::mt19937& rng) {
  std::vector<LiveryData> liveries;
  liveries.reserve(kLiveries + kModels);
  for (int i = 0; i < kLiveries; ++i) {
    LiveryData l;
    const int airline = static_cast<int>(rng() % kAirlines);
    const int model = static_cast<int>(rng() % kModels);
    l.key.airlineIdx = gf_internAirlineCode(lf_airline(airline));
    // The second draw happens just for the one livery in ten that gets an operator; the others
    // keep the default index.
    if (rng() % 10 == 0) l.key.operatorIdx = gf_internAirlineCode(lf_airline(static_cast<int>(rng() % kAirlines)));
    l.key.modelIdx = gf_internModelCode(lf_model(model));
    l.key.cargo = rng() % 10 == 0 ? 1 : 0;
    // About 70 % get a registration, numbered after the livery and therefore unique in the
    // catalogue. The rest keep an empty one.
    if (rng() % 10 < 7) l.regcode = lf_regcode(i);
    l.title = fmt::format("{} {} livery {}", lf_airline(airline), lf_model(model), i);
    l.lfolder = static_cast<std::int16_t>(1 + rng() % 10);
    liveries.push_back(std::move(l));
  }
  // One generic livery per model follows the random ones, without a registration. Indexes below
  // kLiveries therefore always refer to random liveries.
  for (int m = 0; m < kModels; ++m) {
    LiveryData l;
    l.key.airlineIdx = gf_internAirlineCode(g_genericAirlineCode);
    l.key.modelIdx = gf_internModelCode(lf_model(m));
    l.title = fmt::format("ZZZ {} generic", lf_model(m));
    liveries.push_back(std::move(l));
  }
  return liveries;
}

// A working folder with LiveriesScanned.xml, the AIG file and a user registration file.
std::vector<LiveryData>& lf_setUp() {
  static std::vector<LiveryData> liveries = [] {
    const fs::path dir = fs::temp_directory_path() / "tarvelon_livery_bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "input" / "my_regcodes");
    fs::create_directories(dir / "output" / "info");
    fs::create_directories(dir / "output" / "errors");
    // The encryption tool is found relative to the running program, not to the working folder:
    // build/bench/livery_bench leads to build/encdata/encdata.
    const fs::path encdata = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "encdata" / "encdata";
    fs::current_path(dir);
    gf_openLog();
    // The size classes and similar types must be in place before the catalogue is processed or
    // matched, and they refer to the same model codes it uses.
    lf_makeReferenceTables();
    std::mt19937 rng(30000);
    std::vector<LiveryData> all = lf_catalogue(rng);

    {
      std::ofstream aig(dir / "aig.xml", std::ios::binary);
      aig << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><meta><info name=\"copyright\" value=\"c\"/>"
             "<info name=\"sim\" value=\"1\"/></meta><aig>\n";
      // Takes every fourth livery, so 7,000 entries reach index 27,996; four times kAigEntries
      // must stay within the catalogue.
      for (int i = 0; i < kAigEntries; ++i) {
        const LiveryData& l = all[static_cast<std::size_t>(i * 4)];
        // The entry lists the number of the next livery and an extra code, not the livery's own
        // registration: i = 5 takes the title of livery 20 with R-00021 and X-00005. One entry in
        // twenty also carries the s attribute.
        aig << fmt::format("<l t=\"{}\" r=\"{},X-{:05}\"{}/>\n", l.title, lf_regcode(i * 4 + 1), i,
                           i % 20 == 0 ? " s=\"true\"" : "");
      }
      aig << "</aig></root>\n";
      std::ofstream user(dir / "input" / "my_regcodes" / "user.txt", std::ios::binary);
      for (int i = 0; i < kUserEntries; ++i) {
        // Steps of seven from 3 on, so i = 2 takes livery 17 and the last entry livery 6,996.
        const LiveryData& l = all[static_cast<std::size_t>(i * 7 + 3)];
        user << fmt::format("{};U-{:05}\n", l.title, i);
      }
    }
    // The streams were closed at the end of the block above, so aig.xml is complete before it is
    // encrypted. The key must exist before the encrypt call, and its first line goes into the
    // environment for the code that reads the file back.
    gf_run(fmt::format("{} keygen {}", lf_quoted(encdata), lf_quoted(dir / "key")));
    gf_run(fmt::format("{} encrypt --key {} {} {}", lf_quoted(encdata), lf_quoted(dir / "key"),
                       lf_quoted(dir / "aig.xml"), lf_quoted(dir / "input" / "AIG-regcodes.enc")));
    std::ifstream keyFile(dir / "key");
    std::string keyHex;
    std::getline(keyFile, keyHex);
    ::setenv("TARVELON_DATA_KEY", keyHex.c_str(), 1);

    // The global list gets copies: sorting and removing duplicates leave the returned catalogue in
    // its generated order. The list is emptied once written, so no benchmark starts with it
    // filled.
    g_scannedLiveries.assign(all.begin(), all.end());
    g_scannedLiveries.sort(lf_liveryLess);
    lf_removeDuplicateLiveries();
    lf_writeScannedLiveries();
    g_scannedLiveries.clear();
    return all;
  }();
  return liveries;
}

double lf_megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Peak resident size of the process so far, from /proc.
std::size_t lf_peakRssBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // A line such as "VmHWM:  5120 kB" gives 5,242,880: six characters of label are cut, stoull
    // skips the blanks and stops before the unit. Without such a line the result is 0.
    if (line.rfind("VmHWM:", 0) == 0) return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
  }
  return 0;
}

void lf_processFresh() {
  gf_requestLiveryIndexReset();
  gf_processScannedLiveries();
}

void BM_StartUpProcessing(benchmark::State& state) {
  lf_setUp();
  // The indexes are emptied before the baseline is taken, so retained_MB covers what processing
  // leaves behind, not what an earlier benchmark built.
  gf_resetLiveryIndexes();
  malloc_trim(0);
  const std::size_t heapBefore = mallinfo2().uordblks;
  // The peak is a high-water mark that does not fall, so growth shows just the part by which
  // processing exceeds the peak already reached during set-up.
  const std::size_t peakBefore = lf_peakRssBytes();
  for (auto _ : state) {
    // Emptying the indexes is kept out of the time. The last round leaves them filled, which the
    // counters after the loop rely on.
    state.PauseTiming();
    gf_requestLiveryIndexReset();
    gf_resetLiveryIndexes();
    state.ResumeTiming();
    gf_processScannedLiveries();
  }
  state.counters["retained_MB"] = lf_megabytes(mallinfo2().uordblks - heapBefore);
  state.counters["peak_rss_growth_MB"] = lf_megabytes(lf_peakRssBytes() - peakBefore);
  state.counters["titles"] = static_cast<double>(g_mainWindow.liveryCount.load());
  state.counters["regcodes"] = static_cast<double>(g_regcodeTitles.size());
}
BENCHMARK(BM_StartUpProcessing)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PriorityPruning(benchmark::State& state) {
  lf_setUp();
  std::mt19937 rng(40000);
  std::vector<LiveryData> source;
  source.reserve(kPruneLiveries);
  // 40,000 liveries are spread over 450,000 possible airline and model pairs, so most pairs do not
  // occur at all and few occur twice.
  for (int i = 0; i < kPruneLiveries; ++i) {
    LiveryData l;
    l.key.airlineIdx = gf_internAirlineCode(lf_airline(static_cast<int>(rng() % kAirlines)));
    l.key.modelIdx = gf_internModelCode(lf_model(static_cast<int>(rng() % kModels)));
    l.lfolder = static_cast<std::int16_t>(1 + rng() % 10);
    l.title = fmt::format("T{}", i);
    source.push_back(std::move(l));
  }
  std::int64_t removed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Pruning works on the list in place, so each round needs an unpruned copy, made while the
    // clock is paused.
    std::list<LiveryData> list(source.begin(), source.end());
    state.ResumeTiming();
    removed = gf_pruneByFolderPriority(list);
    benchmark::DoNotOptimize(list);
  }
  state.counters["removed"] = static_cast<double>(removed);
}
BENCHMARK(BM_PriorityPruning)->Unit(benchmark::kMillisecond);

void BM_MatchLive(benchmark::State& state) {
  const std::vector<LiveryData>& all = lf_setUp();
  // Processing is skipped when an earlier benchmark has done it, and done here when this one runs
  // alone.
  if (!g_liveriesProcessed.load()) lf_processFresh();
  MATCHING_DEPTH.setValue(4);
  RANDOM.setValue(true);
  std::mt19937 rng(10000);
  std::vector<AcProfile> profiles;
  profiles.reserve(kProfiles);
  for (int i = 0; i < kProfiles; ++i) {
    AcProfile p;
    // A quarter of the aircraft copy an installed livery, half get a random airline, and the
    // remaining quarter, pick 3, the code PVT.
    const int pick = static_cast<int>(rng() % 4);
    if (pick == 0) {
      // An installed livery's own registration.
      const LiveryData& l = all[rng() % all.size()];
      p.flight.key = l.key;
      p.flight.registration = l.regcode;
    } else {
      p.flight.key.airlineIdx = gf_internAirlineCode(pick == 3 ? "PVT" : lf_airline(static_cast<int>(rng() % kAirlines)));
      if (rng() % 10 == 0) p.flight.key.operatorIdx = gf_internAirlineCode(lf_airline(static_cast<int>(rng() % kAirlines)));
      p.flight.key.modelIdx = gf_internModelCode(lf_model(static_cast<int>(rng() % kModels)));
      p.flight.key.cargo = rng() % 10 == 0 ? 1 : 0;
      // Indexing the literal picks one of three letters, for example S-00042. Numbers run to
      // 99,998 but the catalogue's stop at 29,999, so many R- registrations match no livery
      // exactly.
      if (rng() % 2 == 0) p.flight.registration = fmt::format("{}-{:05}", "RST"[rng() % 3], rng() % 99999);
    }
    p.sizeClass = gf_sizeClassOfModel(p.flight.key.modelIdx);
    profiles.push_back(std::move(p));
  }
  std::vector<double> micros;
  std::size_t matched = 0;
  for (auto _ : state) {
    micros.clear();
    matched = 0;
    for (AcProfile& p : profiles) {
      // The profiles are reused in each round; without the reset a title from the round before
      // would be counted as a match.
      p.liveryTitle = {};
      const auto start = std::chrono::steady_clock::now();
      gf_matchLiveryLive(p);
      const auto end = std::chrono::steady_clock::now();
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      if (!p.liveryTitle.empty()) ++matched;
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
  state.counters["matched"] = static_cast<double>(matched);
}
BENCHMARK(BM_MatchLive)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
