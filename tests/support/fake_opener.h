// A stand-in for the desktop's xdg-open on PATH that records what it was asked to open.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/shell_api.h"
#include "support/env_guard.h"
#include "support/test_support.h"

namespace qor::test {

// Writes <folder>/bin/xdg-open, which appends each argument as a line to <folder>/opened.txt, and puts it first
// on PATH until the object ends.
class FakeOpener {
 public:
  // Dropped leaves only the opener reachable; Kept appends the PATH in force, for code that also runs other tools.
  enum class SystemPath { Dropped, Kept };

  explicit FakeOpener(std::filesystem::path folder, int exitCode = 0, SystemPath systemPath = SystemPath::Dropped)
      : folder_(std::move(folder)) {
    const std::filesystem::path bin = folder_ / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                                    << openedPath().string() << "'; done\nexit " << exitCode << "\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    std::string path = bin.string();
    if (systemPath == SystemPath::Kept) {
      const char* old = std::getenv("PATH");
      path += std::string(":") + (old != nullptr ? old : "/usr/bin:/bin");
    }
    path_.set("PATH", path);
  }
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;

  std::filesystem::path openedPath() const { return folder_ / "opened.txt"; }
  // Every argument the opener was given so far, one a line, sorted: openers run in the background, so two
  // opens may finish in either order. Empty when it never ran. Those started so far are waited for.
  std::string opened() const {
    platform::waitForShellOpens(std::chrono::seconds(10));
    std::istringstream in(readFile(openedPath()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return linesOf(std::move(lines));
  }
  // The text opened() gives for these arguments.
  static std::string linesOf(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  // PATH without any opener, for the case where the desktop cannot show anything.
  void removeFromPath() { path_.set("PATH", (folder_ / "no_opener_here").string()); }

 private:
  std::filesystem::path folder_;
  EnvGuard path_;
};

}  // namespace qor::test
