// Figures for the add-on airport scan: one task on a large BGL file with its heap use, parking entries and
// idents per second, and whole scans of a generated simulator tree.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "apf/airport_scan.h"
#include "apf/bgl_reader.h"
#include "apf/closest_stand.h"
#include "apf/tblo.h"
#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "refdata/airports_list.h"
#include "refdata/dbase.h"
#include "shell/run_state.h"

// Heap bytes in use and their high-water mark, to tell what one task adds.
namespace {
std::atomic<std::int64_t> g_heapNow{0};
std::atomic<std::int64_t> g_heapPeak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* lf_allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::int64_t now = g_heapNow.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
  std::int64_t peak = g_heapPeak.load();
  while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void lf_release(void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  g_heapNow.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(block)));
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return lf_allocate(size); }
void* operator new[](std::size_t size) { return lf_allocate(size); }
void operator delete(void* pointer) noexcept { lf_release(pointer); }
void operator delete[](void* pointer) noexcept { lf_release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { lf_release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { lf_release(pointer); }

namespace {

namespace fs = std::filesystem;

const fs::path& kSource = qor::bench::g_sourceRoot;
constexpr int kTreeBgl = 2000;
constexpr int kTreeFiller = 20000;
constexpr int kBigPlaces = 1000;
constexpr int kBigOtherRecords = 8999;
constexpr int kBigOtherBytes = 5600;
constexpr int kListEntries = 5000;

using qor::bench::gf_run;
using qor::bench::gf_sampleKey;

std::string lf_tool(const char* name) { return (kSource / "tools" / "fixtures" / name).string(); }

// The parking entries of one list, as the writer's layout has them.
std::string lf_entries(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    out += fmt::format("{}{{\"name\": 10, \"type\": 8, \"number\": {}, \"radius\": 25.0, \"heading\": 90.0, "
                       "\"lat\": {:.6f}, \"lon\": {:.6f}, \"airlines\": {}}}",
                       i == 0 ? "" : ", ", i % 4000 + 1, 50.0 + 0.00002 * i, 8.5 + 0.00003 * (i % 100), i % 3);
  }
  return out + "]";
}

// A working folder kept between runs: the big BGL file, a parking list file, the generated tree.
const fs::path& lf_workFolder() {
  static const fs::path folder = [] {
    const fs::path dir = fs::temp_directory_path() / "tarvelon_apf_scan_bench";
    const std::string stamp = fmt::format("bgl {} filler {} big {} x {}", kTreeBgl, kTreeFiller, kBigOtherRecords, kBigOtherBytes);
    std::string made;
    std::getline(std::ifstream(dir / "made.txt"), made);
    if (made != stamp) {
      fs::remove_all(dir);
      fs::create_directories(dir / "big" / "Community" / "big-scenery");
      std::cerr << "generating " << dir << " (" << stamp << ") ...\n";
      std::ofstream(dir / "big.json")
          << fmt::format("{{\"sections\": [{{\"type\": 3, \"records\": [{{\"kind\": \"airport\", \"icao\": \"EDDF\", "
                         "\"elevation_ft\": 364, \"subrecords\": [{{\"kind\": \"parking\", \"entries\": {}}}]}}, "
                         "{{\"kind\": \"other\", \"bytes\": {}}}]}}]}}",
                         lf_entries(kBigPlaces), kBigOtherBytes);
      // The other records repeat the one above: one layout line each would be a large file, so the writer
      // is asked through a short script.
      gf_run(fmt::format(
          "python3 -c \"import json,sys; sys.path.insert(0, '{}'); import bgl_writer as w; "
          "s = json.load(open('{}')); r = s['sections'][0]['records']; r.extend([r[1]] * {}); "
          "w.write(s, '{}')\"",
          (kSource / "tools" / "fixtures").string(), (dir / "big.json").string(), kBigOtherRecords - 1,
          (dir / "big" / "Community" / "big-scenery" / "big.bgl").string()));
      std::ofstream(dir / "list.json") << fmt::format(
          "{{\"sections\": [{{\"type\": 3, \"records\": [{{\"kind\": \"airport\", \"icao\": \"EDDF\", "
          "\"subrecords\": [{{\"kind\": \"parking\", \"entries\": {}}}]}}]}}]}}",
          lf_entries(kListEntries));
      gf_run(fmt::format("python3 '{}' '{}' '{}'", lf_tool("bgl_writer.py"), (dir / "list.json").string(),
                         (dir / "list.bgl").string()));
      gf_run(fmt::format("python3 '{}' '{}' --bgl {} --filler {} --seed 3", lf_tool("scenery_gen.py"),
                         (dir / "tree").string(), kTreeBgl, kTreeFiller));
      std::ofstream(dir / "made.txt") << stamp << "\n";
    }
    const fs::path run = dir / "tree" / "program";
    fs::create_directories(run / "input");
    for (const char* name : {"dbase.enc", "airports.enc"})
      fs::copy_file(kSource / "data" / "sample" / "input" / name, run / "input" / name,
                    fs::copy_options::overwrite_existing);
    ::setenv("TARVELON_DATA_KEY", gf_sampleKey().c_str(), 1);
    fs::current_path(run);
    qor::gf_setStorePath(run / "parameters.xml");
    qor::gf_openLog();
    qor::gf_installAirportCatalogueHooks();
    qor::gf_resetReferenceTables();
    qor::gf_resetSupportedAirports();
    if (!qor::gf_readDbase() || !qor::gf_readAirports()) std::exit(1);
    qor::MSFS_INSTALL_PATH.setValue(qor::gf_pathToUtf8(dir / "tree" / "sim"));
    qor::g_isMsfs2020.store(true);
    return dir;
  }();
  return folder;
}

void lf_clearScanLog() {
  std::lock_guard lock(qor::g_scanLogMutex);
  qor::g_scanLog.clear();
}

// One scan task on a 50 MB file: its airport record of 1,000 places and then other records up to the
// walk's limit. The heap it adds is the peak above what was in use before.
void BM_OneTaskOnALargeFile(benchmark::State& state) {
  const fs::path& dir = lf_workFolder();
  const fs::path big = dir / "big" / "Community" / "big-scenery" / "big.bgl";
  const fs::path root = dir / "big" / "Community";
  const auto bytes = static_cast<double>(fs::file_size(big));
  qor::lf_processBGLfile(big, root);  // warms the cache
  lf_clearScanLog();
  std::int64_t extra = 0;
  for (auto _ : state) {
    const std::int64_t before = g_heapNow.load();
    g_heapPeak.store(before);
    qor::lf_processBGLfile(big, root);
    extra = std::max(extra, g_heapPeak.load() - before);
    state.PauseTiming();
    lf_clearScanLog();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * static_cast<double>(state.iterations())));
  state.counters["MB"] = bytes / 1e6;
  state.counters["extra heap MB"] = static_cast<double>(extra) / 1e6;
}
BENCHMARK(BM_OneTaskOnALargeFile)->Unit(benchmark::kMillisecond);

// Parking entries of one list in memory, to stands.
void BM_ParkingEntries(benchmark::State& state) {
  const fs::path& dir = lf_workFolder();
  std::ifstream in(dir / "list.bgl", std::ios::binary);
  std::vector<std::uint32_t> whole;
  qor::lf_readBglWords(in, whole);
  qor::BglWords words(std::move(whole));
  const std::size_t list = 23 + 17;  // the first subrecord of the only airport record
  for (auto _ : state) {
    qor::ApfInfo info;
    std::set<std::string> ids;
    qor::lf_readParkingList(list, words, info, ids, dir / "list.bgl");
    benchmark::DoNotOptimize(info.stands.data());
  }
  lf_clearScanLog();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kListEntries);
}
BENCHMARK(BM_ParkingEntries)->Unit(benchmark::kMicrosecond);

void BM_IdentDecode(benchmark::State& state) {
  lf_workFolder();
  // EDDF, EHAM, LOWW: supported in the sample list; ABC: three characters.
  const std::uint32_t idents[] = {0x01B78CE0u, 0x01BA5180u, 0x027B37C0u, 0x0008B580u};
  std::size_t i = 0;
  for (auto _ : state) {
    bool ok = false;
    benchmark::DoNotOptimize(qor::lf_decodeBglIcao(idents[i++ & 3], ok));
    benchmark::DoNotOptimize(ok);
  }
  lf_clearScanLog();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_IdentDecode);

// The whole scan of the generated tree (2,000 BGL files, 500 with airports, 20,000 other files) with a warm
// file-system cache: arg = worker count.
void BM_FullScan(benchmark::State& state) {
  lf_workFolder();
  qor::g_workerCount.store(static_cast<std::int32_t>(state.range(0)));
  qor::g_runningScanTasks.store(0);
  qor::gf_scanAirports();  // warms the cache
  for (auto _ : state) qor::gf_scanAirports();
  state.counters["tblo"] = static_cast<double>(qor::g_tbloReady.load());
}
BENCHMARK(BM_FullScan)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
