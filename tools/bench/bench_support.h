// What the benchmarks share: the source tree, fixture commands that must succeed, the sample data key.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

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

}  // namespace qor::bench
