// What the benchmarks share: the source tree, fixture commands that must succeed, the sample data key.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "foundation/log.h"
#include "refdata/dbase.h"
#include "shell/run_state.h"
#include "traffic/engine/engine.h"
#include "traffic/links/sim_queues.h"

namespace qor::bench {

inline const std::filesystem::path g_sourceRoot =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();

// A fixture command of the benchmark's own making; without its output the figures would mean nothing.
inline void gf_run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::cerr << "failed: " << command << "\n";
    std::exit(1);
  }
}

// The public key of the sample data folder.
inline std::string gf_sampleKey() {
  std::ifstream in(g_sourceRoot / "data" / "sample" / "datakey");
  std::string key;
  std::getline(in, key);
  return key;
}

// The sample database read in a fresh working folder of that name, no simulator and no RealTraffic link.
inline std::filesystem::path gf_engineWorkFolder(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / name;
  fs::remove_all(dir);
  fs::create_directories(dir / "input");
  fs::copy_file(g_sourceRoot / "data" / "sample" / "input" / "dbase.enc", dir / "input" / "dbase.enc");
  ::setenv("TARVELON_DATA_KEY", gf_sampleKey().c_str(), 1);
  fs::current_path(dir);
  gf_openLog();
  gf_resetReferenceTables();
  if (!gf_readDbase()) std::exit(1);
  gf_reserveEngineContainers();
  g_realTrafficOnThisPc.store(false);
  g_simConnectDown.store(true);
  return dir;
}

}  // namespace qor::bench
