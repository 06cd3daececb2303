// Figures for the livery scan: aircraft.cfg key lines per second, and whole scans of a generated Community folder.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "foundation/param_store.h"
#include "foundation/params.h"
#include "foundation/textfile.h"
#include "livery/aircraft_cfg.h"
#include "livery/livery_scan.h"
#include "livery/livery_tables.h"
#include "livery/scan_reports.h"
#include "refdata/dbase.h"
#include "shell/run_state.h"

namespace {

namespace fs = std::filesystem;

// Three benchmarks measure the livery scan at growing scope: the key readers on single lines, the
// section rules on one file in memory, and whole scans of a generated folder. The first needs no
// set-up and works on lf_typicalLines. The other two call lf_workFolder, which generates the
// folder if necessary, then loads the sample database and sets the global parameters for the scan.
// That set-up runs once per process and leaves the working folder changed.
const fs::path& kSource = qor::bench::g_sourceRoot;
// 3,000 aircraft.cfg files with 30,000 sections, and 300,000 other files.
constexpr int kScale = 100;
constexpr int kFiller = 300000;

using qor::bench::gf_run;
using qor::bench::gf_sampleKey;

// A working folder with the sample database and the generated Community folder, kept between runs of the
// benchmark because generating 300,000 files takes a while.
const fs::path& lf_workFolder() {
  static const fs::path folder = [] {
    const fs::path dir = fs::temp_directory_path() / "tarvelon_livery_scan_bench";
    const fs::path community = dir / "sim" / "Community";
    // The stamp records the sizes the folder was generated with, so changing either constant leads
    // to a new one.
    const std::string stamp = fmt::format("scale {} filler {}", kScale, kFiller);
    std::string made;
    // If the file is missing, made stays empty, differs from the stamp and causes the folder to be
    // generated.
    std::getline(std::ifstream(dir / "made.txt"), made);
    if (made != stamp) {
      fs::remove_all(dir);
      fs::create_directories(dir / "sim");
      std::cerr << "generating " << community << " (" << stamp << ") ...\n";
      gf_run(fmt::format("python3 '{}' '{}' --scale {} --filler {}",
                         (kSource / "tools" / "fixtures" / "community_gen.py").string(), community.string(), kScale,
                         kFiller));
      // Written after the generator call, so a run interrupted during generation leaves no stamp
      // and the next one starts over.
      std::ofstream(dir / "made.txt") << stamp << "\n";
    }
    // Unlike the generated folder, the run folder is made anew for each process, so reports and
    // parameters of an earlier run have no influence.
    fs::remove_all(dir / "run");
    fs::create_directories(dir / "run" / "input");
    fs::create_directories(dir / "run" / "output" / "info");
    fs::copy_file(kSource / "data" / "sample" / "input" / "dbase.enc", dir / "run" / "input" / "dbase.enc");
    ::setenv("TARVELON_DATA_KEY", gf_sampleKey().c_str(), 1);
    // The database is read without a path argument, so the key, the working folder and the cleared
    // tables must be in place before gf_readDbase. Without the database the figures would be
    // meaningless, hence the exit.
    fs::current_path(dir / "run");
    qor::gf_setStorePath(dir / "run" / "parameters.xml");
    qor::gf_resetReferenceTables();
    if (!qor::gf_readDbase()) std::exit(1);
    // The parameter gets the folder above Community, not Community itself.
    qor::MSFS_INSTALL_PATH.setValue(qor::gf_pathToUtf8(dir / "sim"));
    qor::g_isMsfs2020.store(true);
    return dir;
  }();
  return folder;
}

// The lines of a typical AI package aircraft.cfg.
std::vector<std::string> lf_typicalLines() {
  // Eight header lines and 1,000 sections of 14 lines give 14,008 lines. Besides wanted keys they
  // hold a comment, blank lines, keys the readers do not ask for, and a quoted value with a comma
  // and a semicolon.
  std::vector<std::string> lines = {"[VERSION]", "major = 1", "minor = 0", "", "[GENERAL]", "atc_type = AIRLINER",
                                    "icao_type_designator = A20N", ""};
  for (int i = 0; i < 1000; ++i) {
    const std::vector<std::string> section = {
        fmt::format("[fltsim.{}]", i),
        fmt::format("title = \"AIG A20N Lufthansa D-AI{:03d} Sonderlackierung\"", i),
        "model = \"\"",
        "texture = DLH",
        "// paint notes",
        "atc_airline = Lufthansa",
        fmt::format("atc_id = D-AI{:03d}", i),
        "icao_airline = DLH",
        "atc_parking_types = GATE_MEDIUM, RAMP_GA_LARGE",
        "ui_manufacturer = \"Airbus\"",
        "ui_type = \"A320neo\"",
        "ui_variation = \"Lufthansa\"",
        "description = \"The A320neo, with the new engine option; 2016 and later\"",
        "",
    };
    lines.insert(lines.end(), section.begin(), section.end());
  }
  return lines;
}

// Every key reader on every line: the most a section parser ever asks of one line.
void BM_KeyReaders(benchmark::State& state) {
  // Each benchmark thread runs this function itself and so has its own lines and its own value;
  // the readers are called concurrently but share no argument.
  const std::vector<std::string> lines = lf_typicalLines();
  std::string value;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      benchmark::DoNotOptimize(qor::lf_readTitle(line, value));
      benchmark::DoNotOptimize(qor::lf_readIcaoAirline(line, value));
      benchmark::DoNotOptimize(qor::lf_readParkingTypes(line, value));
      benchmark::DoNotOptimize(qor::lf_readAtcId(line, value));
      benchmark::DoNotOptimize(qor::lf_readTexture(line, value));
      benchmark::DoNotOptimize(qor::lf_fltSimNumber(line));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(lines.size()));
  // The library adds this counter up over the threads before dividing by the time, so with 8
  // threads it shows their combined rate.
  state.counters["lines/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(lines.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KeyReaders)->Unit(benchmark::kMillisecond)->ThreadRange(1, 8)->UseRealTime();

// Sections, rules and model of one file already in memory, with the sample database.
void BM_SectionRules(benchmark::State& state) {
  lf_workFolder();
  const std::vector<std::string> lines = lf_typicalLines();
  for (auto _ : state) {
    state.PauseTiming();
    // Clearing the scan lists before each round keeps results of earlier rounds from piling up,
    // and the pause keeps the clearing out of the time.
    qor::lf_clearScanLists();
    state.ResumeTiming();
    // The model is worked out once from the whole file and handed to the section search, so both
    // steps are timed together.
    const std::string model = qor::lf_modelOfAircraftCfg("bench/aircraft.cfg", lines);
    benchmark::DoNotOptimize(qor::lf_searchFltSimSections(1, lines, model, "bench/aircraft.cfg", "bench"));
  }
  state.counters["lines/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(lines.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SectionRules)->Unit(benchmark::kMillisecond);

// The whole scan with a warm file-system cache: arg = worker count.
void BM_FullScan(benchmark::State& state) {
  const fs::path& dir = lf_workFolder();
  // The worker count has to be set before the warming scan, which then runs under the same
  // settings as the timed ones.
  qor::g_workerCount.store(static_cast<std::int32_t>(state.range(0)));
  qor::g_runningScanTasks.store(0);
  qor::LIG_PRIORITIZE.setValue(false);
  qor::gf_scanLiveries();  // warms the cache
  for (auto _ : state) qor::gf_scanLiveries();
  std::size_t liveries = 0;
  std::ifstream in(dir / "run" / "output" / "LiveriesScanned.xml");
  // Adds 1 for a line containing the element's start, so the count assumes one livery to a line.
  // The file is the one left by the last scan.
  for (std::string line; std::getline(in, line);) liveries += line.find("<l ") != std::string::npos;
  state.counters["liveries"] = static_cast<double>(liveries);
}
// The scan spreads over workers, so wall time is the figure that shows what a different worker
// count changes.
BENCHMARK(BM_FullScan)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
