// Folder listings sorted as Windows lists names.
#include "livery/folder_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

// A name that is not Unicode text (NTFS allows an unpaired surrogate) can be neither shown nor matched: it is left out
// with a line that names its folder, and the walk goes on.
void lf_sortTextNames(const fs::path& folder, std::vector<platform::FolderEntry>& entries) {
  const auto notText = [](const platform::FolderEntry& entry) { return !gf_isTextPath(entry.path.filename()); };
  const auto skipped = std::count_if(entries.begin(), entries.end(), notText);
  if (skipped > 0) {
    gf_logWarning(fmt::format("{} name(s) in '{}' skipped: not Unicode text", skipped, gf_pathToUtf8(folder)));
    entries.erase(std::remove_if(entries.begin(), entries.end(), notText), entries.end());
  }
  std::sort(entries.begin(), entries.end(), [](const platform::FolderEntry& p, const platform::FolderEntry& q) {
    return gf_listingLess(p.path, q.path);
  });
}

}  // namespace

bool gf_listingLess(const fs::path& a, const fs::path& b) {
  using Unit = std::make_unsigned_t<fs::path::value_type>;
  const auto upper = [](fs::path::value_type c) {
    const auto unit = static_cast<Unit>(c);
    return (unit >= 'a' && unit <= 'z') ? static_cast<Unit>(unit - 'a' + 'A') : unit;
  };
  const auto less = [&upper](fs::path::value_type p, fs::path::value_type q) { return upper(p) < upper(q); };
  const fs::path::string_type& x = a.native();
  const fs::path::string_type& y = b.native();
  if (std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), less)) return true;
  if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end(), less)) return false;
  // Names that differ only in case (possible here, not on Windows) keep a fixed order.
  return x < y;
}

std::vector<platform::FolderEntry> gf_sortedFolderEntries(const fs::path& folder, std::error_code& ec) {
  std::vector<platform::FolderEntry> entries = platform::listFolder(folder, ec);
  lf_sortTextNames(folder, entries);
  return entries;
}

std::vector<platform::FolderEntry> gf_sortedFolderEntries(const fs::path& folder) {
  std::vector<platform::FolderEntry> entries = gf_listFolder(folder);
  lf_sortTextNames(folder, entries);
  return entries;
}

}  // namespace qor
