// Writing what the program learned about the park airport's stands into its learned file.
#include "traffic/engine/learned_save.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "apf/apf_reader.h"
#include "apf/apf_writer.h"
#include "apf/quality_factors.h"
#include "apf/stands.h"
#include "foundation/log.h"
#include "foundation/textfile.h"
#include "foundation/timeutil.h"
#include "foundation/util.h"
#include "platform/path_text.h"
#include "shell/window_proc.h"
#include "traffic/engine/learned_use.h"
#include "traffic/engine/parking.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

// The characters the save's longest path takes, its terminating null included: the file's temporary beside it
// ("<name>.tmp"), or its folder with room for an 8.3 name below it, as CreateDirectoryW asks.
std::size_t lf_saveLength(const fs::path& path) {
  constexpr std::size_t kTemporary = 4;
  constexpr std::size_t kShortName = 12;
  const fs::path absolute = fs::absolute(path);
  return std::max(absolute.native().size() + kTemporary, absolute.parent_path().native().size() + 1 + kShortName) + 1;
}

ApfInfo lf_parkApfInfo() {
  ApfInfo info;
  info.icao = g_parkAirport.icao;
  info.airport_name = g_parkApfInfo.airport_name;
  info.publisher = g_parkApfInfo.publisher;
  info.altitude = g_parkApfInfo.altitude;
  return info;
}

// Only learned options in use stay in g_stands (a refused one is in use: it keeps its number); a stand
// goes into the file when it is the user's own, still has options or had a correction.
std::vector<Stand> lf_learnedStands() {
  std::vector<Stand> stands;
  for (Stand& stand : g_stands) {
    std::erase_if(stand.options, [](const StandOption& o) { return o.archived == 1 || o.nr == 0; });
    if (stand.manual != 0 || !stand.options.empty() || stand.radiusChange != 0 || stand.cargoChange != 0)
      stands.push_back(stand);
  }
  return stands;
}

// A learned file the read ignored or stopped in may still hold what the user wants; it is kept once
// before it is replaced.
bool lf_readLeftFileUnused() {
  return g_parkApfInfo.learned == LearnedReadOutcome::NoMeta || g_parkApfInfo.learned == LearnedReadOutcome::Stopped;
}

void lf_logNotSaved(const fs::path& path, std::string_view reason) {
  if (reason.empty())
    gf_logLine(fmt::format("{} saving '{}' did not succeed", gf_nowHms(), gf_pathToUtf8(path)));
  else
    gf_logLine(fmt::format("{} saving '{}' did not succeed: {}", gf_nowHms(), gf_pathToUtf8(path), reason));
}

void lf_logUpdatesNotSaved(std::string_view why, std::uint32_t updates) {
  gf_logLine(fmt::format("{} {}, {} update{} not saved", gf_nowHms(), why, updates,
                         gf_pluralS(static_cast<std::int64_t>(updates))));
}

void lf_save(const fs::path& path, std::uint32_t updates) {
  const bool handmade = g_apfHandmade.load();
  // Part of a handmade stand list would replace the whole list at the next read.
  if (handmade && g_parkApfInfo.learned == LearnedReadOutcome::Stopped) {
    lf_logNotSaved(path, "its handmade stand list was read only in part");
    return;
  }
  ApfInfo info = lf_parkApfInfo();
  if (handmade) {
    info.stands = g_stands;
    const QualityFactors factors = gf_calcQualityFactors();
    info.Qf_real = factors.real;
    info.Qf_soft = factors.soft;
  } else {
    info.stands = lf_learnedStands();
    info.unheldLearnedStands = g_parkApfInfo.unheldLearnedStands;
  }

  const fs::path folder = path.parent_path();
  if (!fs::exists(folder)) fs::create_directories(folder);
  if (lf_readLeftFileUnused() && fs::exists(path) && !gf_save1GenerationOf(path)) {
    lf_logNotSaved(path, "no copy of the old file could be kept");
    return;
  }
  if (!gf_writeApf(info, path, ApfWriteMode::Learned, g_simGeneration.load(), handmade)) {
    lf_logNotSaved(path, {});
    return;
  }
  gf_logLine(fmt::format("{}{} '{}' saved with {} update{}", gf_nowHms(), handmade ? " handmade" : "",
                         gf_pathToUtf8(path), updates, gf_pluralS(static_cast<std::int64_t>(updates))));
}

}  // namespace

void gf_saveLearnedUpdates() {
  const std::uint32_t updates = g_learnedUpdateCount;
  g_learnedUpdateCount = 0;
  fs::path path;
  try {
    path = gf_learnedPathFor(g_parkApfInfo.apfName, g_parkApfInfo.publisher);
    if (!g_parkApfInfo.standsRead) {
      lf_logUpdatesNotSaved(fmt::format("{} gave no stands", g_parkApfInfo.apfName), updates);
      return;
    }
    if (path.empty()) {
      lf_logUpdatesNotSaved(fmt::format("no learned file for {}", g_parkApfInfo.apfName), updates);
      return;
    }
    // A publisher's name can make the path longer than the system takes: the old file and the stands stay.
    if (const std::size_t limit = platform::pathLengthLimit(); limit != 0 && lf_saveLength(path) > limit) {
      lf_logUpdatesNotSaved(
          fmt::format("'{}' in this folder is too long a path for the system ({} characters at most)",
                      gf_pathToUtf8(path), limit - 1),
          updates);
      return;
    }
    lf_save(path, updates);
  } catch (const std::exception& e) {
    lf_logNotSaved(path, gf_errorText(e));
  }
}

}  // namespace qor
