// The livery scan's report lists, their files and their summary in the log.
#include "livery/scan_reports.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "livery/livery_tables.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

// The files of the previous scan, in the order they are removed; output/errors itself goes last.
std::vector<fs::path> lf_previousScanFiles() {
  return {gf_livScanReportPath(LivScanReport::NoFltsimSection),
          g_pathLiveriesScanned.path(),
          gf_livScanReportPath(LivScanReport::InlineRegcodes),
          gf_livScanReportPath(LivScanReport::InvalidAirlineCodes),
          gf_livScanReportPath(LivScanReport::InvalidAircraftCodes),
          gf_livScanReportPath(LivScanReport::Fixes),
          gf_livScanReportPath(LivScanReport::InvalidCfgFiles),
          gf_livScanReportPath(LivScanReport::IncompleteSections),
          g_pathOutputErrors.path()};
}

// One error list: its report, its count line, whether it is sorted and whether equal neighbours go.
struct ErrorReport {
  LockedTextList* list;
  LivScanReport report;
  std::string_view countLine;  // with the count, the plural ending and the path
  bool plural;
  bool unique;
};

const std::array<ErrorReport, 4> kSortedErrorReports{{
    {&g_invalidAirlineCodes, LivScanReport::InvalidAirlineCodes, "{:5} invalid airline code{}, see {}", true, false},
    {&g_invalidAircraftCodes, LivScanReport::InvalidAircraftCodes, "{:5} invalid model code{}, see {}", true, false},
    {&g_invalidCfgFiles, LivScanReport::InvalidCfgFiles, "{:5} invalid aircraft.cfg files, see {}", false, false},
    {&g_incompleteSections, LivScanReport::IncompleteSections, "{:5} incomplete [fltsim.x] sections, see {}", false,
     true},
}};

// A failed write is reported as such, never as a count of written lines.
bool lf_writeReport(const std::vector<std::string>& lines, const fs::path& path) {
  if (gf_writeLines(lines, path)) return true;
  gf_logWarning(fmt::format("Failed to write {}", gf_pathToUtf8(path)));
  return false;
}

void lf_writeSortedReport(const ErrorReport& report) {
  std::vector<std::string> lines = report.list->snapshot();
  const std::size_t noted = lines.size();
  std::stable_sort(lines.begin(), lines.end());
  if (report.unique) lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  const fs::path path = gf_livScanReportPath(report.report);
  fs::create_directory(path.parent_path());  // one level; nothing happens when it exists
  if (!lf_writeReport(lines, path)) return;
  const auto count = static_cast<std::int64_t>(noted);
  if (report.plural) {
    gf_logLine(fmt::format(fmt::runtime(report.countLine), count, gf_pluralS(count), gf_pathToUtf8(path)));
  } else {
    gf_logLine(fmt::format(fmt::runtime(report.countLine), count, gf_pathToUtf8(path)));
  }
}

}  // namespace

void lf_addFixLine(std::string line) { g_fixesReport.append(std::move(line)); }

void lf_addInvalidCfgLine(std::string line) { g_invalidCfgFiles.append(std::move(line)); }

void lf_removeScanReports() {
  try {
    // A missing path is no error; a folder that still holds other files is.
    for (const fs::path& path : lf_previousScanFiles()) fs::remove(path);
  } catch (const std::exception& e) {
    gf_logLine(fmt::format("problems with removing previous files: {}", gf_errorText(e)));
  }
}

namespace {

bool lf_tryWriteFixesReport() {
  const fs::path path = gf_livScanReportPath(LivScanReport::Fixes);
  try {
    fs::create_directories(path.parent_path());
    if (!gf_writeLines(g_fixesReport.snapshot(), path)) throw std::runtime_error("cannot open the file");
    return true;
  } catch (const std::exception& e) {
    gf_logLine(fmt::format("Error writing file {}: {}", gf_pathToUtf8(path), gf_errorText(e)));
    return false;
  }
}

}  // namespace

void lf_writeFixesReport() { (void)lf_tryWriteFixesReport(); }

void lf_writeScanReports() {
  const bool anyError = g_invalidAirlineCodes.size() > 0 || g_invalidAircraftCodes.size() > 0 ||
                        g_fixesReport.size() > 0 || g_invalidCfgFiles.size() > 0 || g_incompleteSections.size() > 0;
  gf_logLine(anyError ? "\nErrors:" : "\nNo errors");

  // Airline codes, model codes, fixes, invalid files, incomplete sections: in this order.
  for (std::size_t i = 0; i < 2; ++i) {
    if (kSortedErrorReports[i].list->size() > 0) lf_writeSortedReport(kSortedErrorReports[i]);
  }
  if (const std::size_t fixes = g_fixesReport.size(); fixes > 0) {
    if (lf_tryWriteFixesReport()) {
      gf_logLine(fmt::format("{:5} fixes, see {}", fixes, gf_pathToUtf8(gf_livScanReportPath(LivScanReport::Fixes))));
    }
  }
  for (std::size_t i = 2; i < kSortedErrorReports.size(); ++i) {
    if (kSortedErrorReports[i].list->size() > 0) lf_writeSortedReport(kSortedErrorReports[i]);
  }

  gf_logLine("\nInformation:");
  if (g_noFltsimFiles.size() > 0) {
    std::vector<std::string> lines = g_noFltsimFiles.snapshot();
    std::stable_sort(lines.begin(), lines.end());
    const fs::path path = gf_livScanReportPath(LivScanReport::NoFltsimSection);
    if (lf_writeReport(lines, path)) {
      gf_logLine(fmt::format("{:5} empty aircraft.cfg files, see {}", lines.size(), gf_pathToUtf8(path)));
    }
  }
}

void lf_clearScanLists() {
  g_invalidAirlineCodes.clear();
  g_invalidAircraftCodes.clear();
  g_incompleteSections.clear();
  g_noFltsimFiles.clear();
  g_invalidCfgFiles.clear();
  g_fixesReport.clear();
  g_seenTitles.clear();
  g_dontUseTitles.clear();
}

}  // namespace qor
