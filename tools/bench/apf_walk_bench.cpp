// The add-on airport scan's folder walk on a generated tree of 5,000 packages (45,002 folders, no BGL file), beside
// the walk of commit 2dd782a (folders told by identity alone, nothing resolved), timed in one run. A plain program,
// so that it cross-builds and runs under wine as well.
// Usage: apf_walk_bench [packages] [rounds]  (5000 and 5 by default)
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "apf/airport_scan.h"
#include "foundation/paths.h"
#include "livery/folder_listing.h"
#include "platform/folder_entries.h"

namespace {

namespace fs = std::filesystem;

// Nine folders a package: its own, and eight below it.
constexpr const char* kPackageFolders[] = {"scenery/global/scenery", "scenery/world/scenery", "scenery/world/models",
                                           "texture/lod", "ContentInfo"};

fs::path lf_tree(int packages) {
  const fs::path top = fs::temp_directory_path() / "tarvelon_apf_walk_bench";
  const fs::path community = top / "Community";
  const std::string stamp = fmt::format("packages {}", packages);
  std::string made;
  std::getline(std::ifstream(top / "made.txt"), made);
  if (made == stamp) return community;
  std::error_code ec;
  platform::removeTree(top, ec);
  fmt::print(stderr, "generating {} ({}) ...\n", qor::gf_pathToUtf8(top), stamp);
  for (int i = 0; i < packages; ++i) {
    const fs::path package = community / fmt::format("pkg{:05}", i);
    for (const char* below : kPackageFolders) fs::create_directories(package / below);
    std::ofstream(package / "manifest.json") << "{}\n";
  }
  std::ofstream(top / "made.txt") << stamp << "\n";
  return community;
}

// 2dd782a's walk, as it was, for the comparison only.
namespace old {

bool lf_enterOnce(const fs::path& folder, std::set<platform::FolderIdentity>& entered) {
  std::error_code ec;
  const platform::FolderIdentity identity = platform::folderIdentity(folder, ec);
  if (ec)
    qor::gf_addScanLogLine(fmt::format("===>  folder {} has no identity, walked all the same, cause: {}",
                                       qor::gf_pathToUtf8(folder), ec.message()));
  if (ec || !identity.known() || entered.insert(identity).second) return true;
  qor::gf_addScanLogLine(fmt::format("folder {} skipped, walked already", qor::gf_pathToUtf8(folder)));
  return false;
}

template <typename FileVisitor>
bool lf_walkFolder(const fs::path& folder, std::size_t rootBytes, std::set<platform::FolderIdentity>& entered,
                   FileVisitor& visitFile) {
  std::error_code ec;
  const std::vector<platform::FolderEntry> entries = qor::gf_sortedFolderEntries(folder, ec);
  for (const platform::FolderEntry& entry : entries) {
    if (qor::lf_isExcludedFolder(entry.path, rootBytes)) continue;
    if (entry.isFolder()) {
      if (!lf_enterOnce(entry.path, entered)) continue;
      if (!lf_walkFolder(entry.path, rootBytes, entered, visitFile)) return false;
      continue;
    }
    if (!visitFile(entry)) return false;
  }
  return true;
}

void lf_scanFolder(const fs::path& root) {
  std::size_t files = 0;
  auto visitFile = [&files](const platform::FolderEntry& entry) {
    files += entry.isRegularFile() && qor::gf_pathToUtf8(entry.path.extension()) == ".bgl" ? 1 : 0;
    return true;
  };
  std::set<platform::FolderIdentity> entered;
  lf_enterOnce(root, entered);
  lf_walkFolder(root, qor::gf_pathToUtf8(root).size(), entered, visitFile);
}

}  // namespace old

void lf_clearScanLog() {
  std::lock_guard lock(qor::g_scanLogMutex);
  qor::g_scanLog.clear();
}

struct Figures {
  double wallMs = 1e300;
  double cpuMs = 1e300;
};

// The fastest of the rounds. The processor time is this process's: under wine the server's share is not in it,
// so the wall time is the figure there.
template <typename Walk>
void lf_time(Walk walk, const fs::path& root, Figures& best) {
  const std::clock_t cpu = std::clock();
  const auto wall = std::chrono::steady_clock::now();
  walk(root);
  const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
  const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
  best.wallMs = std::min(best.wallMs, wallMs);
  best.cpuMs = std::min(best.cpuMs, cpuMs);
  lf_clearScanLog();
}

}  // namespace

int main(int argc, char** argv) {
  const int packages = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path root = lf_tree(packages);
  const auto now = [](const fs::path& folder) { qor::lf_scanFolder(folder); };
  const auto before = [](const fs::path& folder) { old::lf_scanFolder(folder); };
  Figures current;
  Figures baseline;
  lf_time(now, root, current);  // warms the file system's cache
  lf_time(before, root, baseline);
  current = baseline = Figures{};
  // Alternately, so that neither has the machine to itself.
  for (int i = 0; i < rounds; ++i) {
    lf_time(now, root, current);
    lf_time(before, root, baseline);
  }
  fmt::print("walk of {} packages ({} folders), fastest of {} rounds\n", packages,
             packages * 9 + 1, rounds);
  fmt::print("  this walk       {:9.1f} ms wall {:9.1f} ms CPU\n", current.wallMs, current.cpuMs);
  fmt::print("  2dd782a's walk  {:9.1f} ms wall {:9.1f} ms CPU\n", baseline.wallMs, baseline.cpuMs);
  fmt::print("  ratio           {:9.2f} wall      {:9.2f} CPU\n", current.wallMs / baseline.wallMs,
             current.cpuMs / baseline.cpuMs);
  return 0;
}
