// Figures for the reference data on a full-size database and airports list made by tools/fixtures.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "refdata/airports_list.h"
#include "refdata/code_tables.h"
#include "refdata/dbase.h"
#include "refdata/enc_file.h"

namespace {

namespace fs = std::filesystem;

// Times the reading of two encrypted reference files, lookups in the tables they fill, and the
// decryption of a large stream. The first caller of lf_workFolder builds the input in a temporary
// folder: a script writes plain XML, the encdata tool makes a key and encrypts the files, and the
// key is placed in the environment. That call also changes the working directory, which is why
// later code can use bare file names. The read benchmarks refill the global tables on each pass,
// while the lookup benchmarks share a single load made by lf_loadAll.
const fs::path& kSource = qor::bench::g_sourceRoot;

using qor::bench::gf_run;

// The quotes keep a path with spaces together as one argument on the command line.
std::string lf_quoted(const fs::path& path) { return fmt::format("'{}'", path.string()); }

// A working folder with input/dbase.enc, input/airports.enc and a large file for the decryption figure.
const fs::path& lf_workFolder() {
  // A function-local static is initialised once, by the first caller; threads arriving meanwhile
  // wait until the folder is complete.
  static const fs::path folder = [] {
    const fs::path dir = fs::temp_directory_path() / "tarvelon_refdata_bench";
    // The folder name is fixed, so leftovers of a run that ended before its exit handler are
    // removed first.
    fs::remove_all(dir);
    fs::create_directories(dir / "input");
    // Goes from the running binary up two levels and into a sibling folder: build/bench/x leads to
    // build/encdata/encdata.
    const fs::path encdata = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "encdata" / "encdata";
    const std::string tool = lf_quoted(encdata);
    const std::string key = lf_quoted(dir / "key");
    gf_run(fmt::format("python3 {} {}", lf_quoted(kSource / "tools" / "fixtures" / "refdata_fixtures.py"),
                       lf_quoted(dir / "plain")));
    gf_run(fmt::format("{} keygen {}", tool, key));
    for (const char* name : {"dbase", "airports"})
      gf_run(fmt::format("{} encrypt --key {} {} {}", tool, key, lf_quoted(dir / "plain" / fmt::format("{}.xml", name)),
                         lf_quoted(dir / "input" / fmt::format("{}.enc", name))));
    {
      // The inner block closes the stream, and so flushes it, before the tool reads the file.
      std::ofstream big(dir / "plain" / "big.xml", std::ios::binary);
      const std::string line = "<d r=\"D-AIBC\" a=\"DLH\" m=\"A320\"/> <!-- padding to make a large stream -->\n";
      // 32u << 20 is 33,554,432 bytes; whole lines are written, so the file ends at or just past
      // that size.
      for (std::size_t written = 0; written < (32u << 20); written += line.size()) big << line;
    }
    gf_run(fmt::format("{} encrypt --key {} {} {}", tool, key, lf_quoted(dir / "plain" / "big.xml"),
                       lf_quoted(dir / "big.enc")));
    std::ifstream keyFile(dir / "key");
    std::string keyHex;
    std::getline(keyFile, keyHex);
    ::setenv("TARVELON_DATA_KEY", keyHex.c_str(), 1);
    fs::current_path(dir);
    // An exit handler takes no captures, so the path is worked out again. The process leaves the
    // folder before deleting it, and the error_code overloads keep filesystem errors from throwing
    // during exit.
    std::atexit([] {
      std::error_code ec;
      fs::current_path(fs::temp_directory_path(), ec);
      fs::remove_all(fs::temp_directory_path() / "tarvelon_refdata_bench", ec);
    });
    return dir;
  }();
  return folder;
}

void lf_loadAll() {
  // Loads once per process: if the tables are reset afterwards, another call does not refill them.
  // The airports are read only when the database read succeeded.
  static const bool loaded = [] {
    lf_workFolder();
    qor::gf_resetReferenceTables();
    qor::gf_resetSupportedAirports();
    return qor::gf_readDbase() && qor::gf_readAirports();
  }();
  if (!loaded) std::exit(1);
}

void BM_ReadDbase(benchmark::State& state) {
  lf_workFolder();
  for (auto _ : state) {
    state.PauseTiming();
    // Emptying the tables is kept out of the figure; BM_ReadAirports, in contrast, includes its
    // reset in the time.
    qor::gf_resetReferenceTables();
    state.ResumeTiming();
    if (!qor::gf_readDbase()) state.SkipWithError("gf_readDbase failed");
  }
  state.counters["registrations"] = static_cast<double>(qor::g_registrations.size());
  state.counters["models"] = static_cast<double>(qor::g_icaoModels.size());
}
BENCHMARK(BM_ReadDbase)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadAirports(benchmark::State& state) {
  lf_workFolder();
  for (auto _ : state) {
    qor::gf_resetSupportedAirports();
    if (!qor::gf_readAirports()) state.SkipWithError("gf_readAirports failed");
  }
  state.counters["airports"] = static_cast<double>(qor::g_supportedAirports.size());
}
BENCHMARK(BM_ReadAirports)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_InternExistingCode(benchmark::State& state) {
  lf_loadAll();
  // Index 5000 must exist, so this relies on a full-size fixture. The codes are copied into
  // strings before timing starts.
  const std::vector<std::string> codes = {std::string(qor::g_airlineCodes.text(1)), std::string(qor::g_airlineCodes.text(2000)),
                                          std::string(qor::g_airlineCodes.text(5000))};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(qor::gf_internAirlineCode(codes[i++ % codes.size()]));
}
BENCHMARK(BM_InternExistingCode);

void BM_InternExistingCodeThreads(benchmark::State& state) {
  lf_loadAll();
  const std::string code(qor::g_modelCodes.text(100));
  for (auto _ : state) benchmark::DoNotOptimize(qor::gf_internModelCode(code));
}
// Eight threads run the whole function, so they also meet in lf_loadAll, where one loads and the
// others wait.
BENCHMARK(BM_InternExistingCodeThreads)->Threads(8);

// Registrations as the traffic feed gives them: without their dash, so the spellings are tried.
void BM_LookupRegistration(benchmark::State& state) {
  lf_loadAll();
  std::vector<std::string> queries;
  // Takes entries 0, 97, 194 and so on, spreading the queries over the table instead of repeating
  // its start.
  for (std::size_t i = 0; i < qor::g_registrations.size(); i += 97) {
    std::string r = qor::g_registrations[i].registration;
    // Removes every dash, so D-AIBC is asked for as DAIBC.
    std::erase(r, '-');
    queries.push_back(r);
  }
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(qor::gf_lookupRegistration(queries[i++ % queries.size()]));
}
BENCHMARK(BM_LookupRegistration);

void BM_FindShortRegistrationIn(benchmark::State& state) {
  lf_loadAll();
  const std::string title = "Publisher042 Airbus A320-214 Lufthansa D-AIZA (2019 colours, sharklets) v2";
  for (auto _ : state) benchmark::DoNotOptimize(qor::gf_findShortRegistrationIn(title));
}
BENCHMARK(BM_FindShortRegistrationIn)->Unit(benchmark::kMicrosecond);

void BM_AirportFromDashedName(benchmark::State& state) {
  lf_loadAll();
  const fs::path name = "publisher042-airport-" + qor::g_supportedAirports[7000].icao.text() + "-scenery-extension";
  for (auto _ : state) benchmark::DoNotOptimize(qor::gf_airportFromDashedName(name));
}
BENCHMARK(BM_AirportFromDashedName)->Unit(benchmark::kMicrosecond);

void BM_Decrypt(benchmark::State& state) {
  lf_workFolder();
  for (auto _ : state) {
    if (!qor::gf_streamDecrypt("big.enc", "big.xml")) state.SkipWithError("decryption failed");
  }
  // The rate counts decrypted bytes, so the size must be taken before the output is removed below.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size("big.xml")));
  fs::remove("big.xml");
}
BENCHMARK(BM_Decrypt)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
