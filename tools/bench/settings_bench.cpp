// Benchmarks of parameters.xml: a single-key save rewrites the whole file (target below 5 ms).
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/param_store.h"
#include "foundation/params.h"

namespace {

namespace fs = std::filesystem;

// A settings folder of its own, filled with every key as a full save writes it.
fs::path lf_benchFolder() {
  const fs::path folder = fs::temp_directory_path() / ("tarvelon_settings_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  qor::gf_setStorePath(folder / "parameters.xml");
  qor::gf_saveParameters(false);
  return folder;
}

void BM_SingleKeySave(benchmark::State& state) {
  const fs::path folder = lf_benchFolder();
  std::int32_t i = 0;
  for (auto _ : state) {
    qor::RANGE.setValue((++i % 2) != 0 ? 10 : 40);
    qor::RANGE.save();
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(folder / "parameters.xml"));
  fs::remove_all(folder);
}
BENCHMARK(BM_SingleKeySave)->Unit(benchmark::kMicrosecond);

void BM_TextKeySave(benchmark::State& state) {
  const fs::path folder = lf_benchFolder();
  std::int32_t i = 0;
  for (auto _ : state) qor::LIV_SCAN_VERSION.setAndSave(std::to_string(++i));
  fs::remove_all(folder);
}
BENCHMARK(BM_TextKeySave)->Unit(benchmark::kMicrosecond);

void BM_FullLoad(benchmark::State& state) {
  const fs::path folder = lf_benchFolder();
  for (auto _ : state) benchmark::DoNotOptimize(qor::gf_loadParameters());
  fs::remove_all(folder);
}
BENCHMARK(BM_FullLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
