// The airport scan's own files: notes while it writes, the list at its end, backups before it empties a folder.
#include "apf/scan_made.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/timeutil.h"
#include "livery/folder_listing.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

constexpr char kSeparator = ';';

struct FileMark {
  std::uintmax_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const FileMark&) const = default;
};

// folder name, file name
using FileKey = std::pair<std::string, std::string>;

std::mutex g_notesMutex;
std::set<fs::path> g_notes;

fs::path lf_listPath() { return g_pathAirports.path() / gf_utf8ToPath(g_scanMadeListName); }

std::optional<FileMark> lf_markOf(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  const fs::file_time_type modified = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return FileMark{size, static_cast<std::int64_t>(modified.time_since_epoch().count())};
}

std::map<FileKey, FileMark> lf_readList() {
  std::map<FileKey, FileMark> list;
  std::ifstream in(lf_listPath(), std::ios::binary);
  std::vector<std::string> lines;
  if (in) gf_readStreamLines(in, lines);
  for (const std::string& line : lines) {
    const std::size_t a = line.find(kSeparator);
    const std::size_t b = a == std::string::npos ? a : line.find(kSeparator, a + 1);
    const std::size_t c = b == std::string::npos ? b : line.find(kSeparator, b + 1);
    if (c == std::string::npos) continue;
    try {
      list[{line.substr(0, a), line.substr(a + 1, b - a - 1)}] =
          FileMark{std::stoull(line.substr(b + 1, c - b - 1)), std::stoll(line.substr(c + 1))};
    } catch (const std::exception&) {
      // A damaged line lists nothing: its file counts as the user's.
    }
  }
  return list;
}

std::string lf_utcStamp() {
  using namespace std::chrono;
  const sys_seconds now = time_point_cast<seconds>(system_clock::from_time_t(gf_systemNow()));
  const sys_days day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

}  // namespace

void gf_noteScanMadeFile(const fs::path& file) {
  std::lock_guard lock(g_notesMutex);
  g_notes.insert(file.lexically_normal());
}

void gf_clearScanMadeNotes() {
  std::lock_guard lock(g_notesMutex);
  g_notes.clear();
}

void gf_saveScanMadeFiles() {
  std::set<fs::path> notes;
  {
    std::lock_guard lock(g_notesMutex);
    notes.swap(g_notes);
  }
  std::vector<std::string> lines;
  for (const fs::path& file : notes) {
    const auto mark = lf_markOf(file);
    if (!mark) continue;
    lines.push_back(fmt::format("{}{}{}{}{}{}{}", gf_pathToUtf8(file.parent_path().filename()), kSeparator,
                                gf_pathToUtf8(file.filename()), kSeparator, mark->size, kSeparator, mark->modified));
  }
  const fs::path list = lf_listPath();
  std::error_code ec;
  fs::create_directories(list.parent_path(), ec);
  if (!gf_replaceFile(list, [&lines](std::ostream& out) { return gf_writeLines(lines, out); }))
    gf_logWarning(fmt::format("{} not written", gf_pathToUtf8(list)));
}

void gf_emptyScanFolder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  const std::map<FileKey, FileMark> made = lf_readList();
  const std::string folderName = gf_pathToUtf8(folder.filename());
  const fs::path backup = g_pathAirports.path() / gf_utf8ToPath(g_scanBackupFolderName) /
                         gf_utf8ToPath(folderName + "-" + lf_utcStamp());
  for (const platform::FolderEntry& entry : gf_sortedFolderEntries(folder, ec)) {
    if (!entry.isRegularFile()) continue;
    std::error_code typeError;
    const auto listed = made.find({folderName, gf_pathToUtf8(entry.path.filename())});
    if (listed != made.end() && lf_markOf(entry.path) == listed->second) {
      fs::remove(entry.path, typeError);
      if (typeError)
        gf_logWarning(fmt::format("gf_emptyScanFolder: remove({}) failed: {}", gf_pathToUtf8(entry.path),
                                  gf_errorText(typeError)));
      continue;
    }
    const fs::path target = backup / entry.path.filename();
    fs::create_directories(backup, typeError);
    if (!typeError) fs::rename(entry.path, target, typeError);
    if (typeError)
      gf_logWarning(fmt::format("{} kept in place, not moved to {}: {}", gf_pathToUtf8(entry.path),
                                gf_pathToUtf8(backup), gf_errorText(typeError)));
    else
      gf_logLine(fmt::format("{} was not made by the scan, moved to {}", gf_pathToUtf8(entry.path),
                             gf_pathToUtf8(target)));
  }
}

}  // namespace qor
