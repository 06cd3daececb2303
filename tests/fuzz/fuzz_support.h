// What every fuzz target shares: a private temporary working folder for the log and any file a reader
// writes, removed at exit, so that no input leaves state behind for the next. The first input moves the
// process into it: give libFuzzer absolute paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "foundation/log.h"

namespace fuzz {

class WorkFolder {
 public:
  WorkFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvelon-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::filesystem::current_path(dir_);
    qor::gf_openLog();
  }
  ~WorkFolder() {
    qor::gf_closeLog();
    std::error_code ec;
    std::filesystem::current_path(dir_.parent_path(), ec);
    std::filesystem::remove_all(dir_, ec);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Starts a fresh log now and then, so that a long run does not fill the disk.
  void turn() {
    if (++inputs_ % 4096 == 0) qor::gf_openLog();
  }

 private:
  std::filesystem::path dir_;
  std::size_t inputs_ = 0;
};

// Created on the first input; every target calls this first.
inline WorkFolder& work() {
  static WorkFolder folder;
  folder.turn();
  return folder;
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
