// Registration codes: reading the AIG file and the user's my_regcodes files, the don't-use titles, and the
// merge of in-line and file registrations into the registration tables with their reports.
#include "livery/regcodes.h"

#include <exception>
#include <fstream>
#include <list>
#include <optional>
#include <variant>
#include <string_view>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "foundation/xmlutil.h"
#include "livery/folder_listing.h"
#include "livery/livery_data.h"
#include "livery/livery_index.h"
#include "livery/livery_tables.h"
#include "refdata/enc_file.h"
#include "refdata/flight_record.h"
#include "shell/status_line.h"

namespace qor {

namespace {

// Reads registrations from the decrypted AIG XML file and from the text files in the user's folder
// into RegcodeEntry lists, which serve two purposes. lf_loadDontUseTitles keeps the titles that
// have no registration, for the scan to leave out. lf_addInlineRegcodes and
// lf_processOfflineRegcodes fill the registration tables, and need the title store to be filled
// first, because the tables hold views of stored titles. An in-line registration does not displace
// one already entered, but a file entry does, so the user's files are merged after the AIG file
// and win.
constexpr std::size_t kAigEntryCapacity = 7000;
constexpr std::size_t kMyEntryCapacity = 1000;
constexpr std::size_t kLinesPerFile = 1024;
// Shorter lines, blank ones among them, are passed over without a warning and do not count as
// errors.
constexpr std::size_t kShortestLine = 6;
constexpr std::size_t kShortestRegcode = 3;
constexpr std::size_t kLongestRegcode = 12;

// Paths in messages and reports are the path's narrow text.
std::string lf_narrow(const std::filesystem::path& path) { return gf_pathToUtf8(path); }

std::string_view lf_liveryWord(std::size_t count) { return count == 1 ? "livery" : "liveries"; }

// The result is in sorted order, not in the order written in the file, so front() is the first by
// sorting.
std::vector<std::string> lf_splitRegcodes(std::string_view text) {
  const std::list<std::string> sorted = gf_splitCommaSorted(text);
  return {sorted.begin(), sorted.end()};
}

// Returns at least one field and keeps empty ones: "A;;#" gives "A", "" and "#", and a trailing
// semicolon gives an empty last field. The fields are views, so the line has to outlive them.
std::vector<std::string_view> lf_splitSemicolons(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(';', start);
    if (end == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
}

// Counts bytes, and both limits are allowed: "AB" is refused, "ABC" is taken.
bool lf_regcodeLengthOk(const std::string& regcode) {
  return regcode.size() >= kShortestRegcode && regcode.size() <= kLongestRegcode;
}

// One line of a registration-code file; false when a registration of wrong length was met.
bool lf_parseRegcodeLine(const std::string& line, const std::filesystem::path& file,
                         std::vector<RegcodeEntry>& entries) {
  if (line.size() < kShortestLine) return true;
  const std::vector<std::string_view> fields = lf_splitSemicolons(line);
  // A line without a semicolon is a bare title. Its empty registration list is what marks it as a
  // don't-use title for the readers below.
  if (fields.size() == 1) {
    entries.push_back({line, {}, false});
    return true;
  }
  // Too many fields drop the line without a warning, and the file still counts as read well.
  if (fields.size() > 3) return true;

  std::string title(fields[0]);
  const std::vector<std::string> regcodes = lf_splitRegcodes(fields[1]);
  // "Some title;" means the same as the bare title; a third field has no effect here.
  if (regcodes.empty()) {
    entries.push_back({std::move(title), {}, false});
    return true;
  }
  // A title with one registration is special without any mark: "My Jet;D-ABCD" gives the title,
  // that one registration and true. lf_mergeRegcodeEntries then also enters the registration as
  // unique.
  if (regcodes.size() == 1) {
    if (!lf_regcodeLengthOk(regcodes.front())) {
      gf_logWarning(fmt::format("wrong regcode length '{}' in {}", regcodes.front(), lf_narrow(file)));
      return false;
    }
    entries.push_back({std::move(title), regcodes, true});
    return true;
  }
  bool ok = true;
  std::vector<std::string> taken;
  // Each wrong registration is dropped by itself and the others are kept: "My Jet;AB,D-ABCD" keeps
  // D-ABCD and makes the function return false.
  for (const std::string& regcode : regcodes) {
    if (lf_regcodeLengthOk(regcode)) {
      taken.push_back(regcode);
    } else {
      gf_logWarning(fmt::format("wrong regcode length '{}' in {}", regcode, lf_narrow(file)));
      ok = false;
    }
  }
  // With several registrations the title is special only if the third field is exactly the mark; a
  // space beside it already spoils the match.
  const bool special = !taken.empty() && fields.size() == 3 && fields[2] == g_specialRegcodeMark;
  entries.push_back({std::move(title), std::move(taken), special});
  return ok;
}

// False when the file could not be written whole.
bool lf_writeReportLines(const std::vector<std::string>& lines, const std::filesystem::path& path) {
  // Binary mode keeps each line end a single '\n' on Windows too, and trunc discards an older
  // report.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  for (const std::string& line : lines) {
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.put('\n');
  }
  // Closed before the test, because buffered text may fail to reach the disk only at this point,
  // and close records that in the stream state.
  out.close();
  return !out.fail();
}

// Appends to the list; the registration is entered only when new. Returns the title it already had, if other.
std::optional<TitleView> lf_enterRegcode(const std::string& regcode, TitleView title) {
  // try_emplace leaves an existing entry alone, so the first title to claim a registration keeps
  // it.
  const auto [it, inserted] = g_regcodeTitles.try_emplace(regcode, title);
  // The views are compared by their text, so meeting the same title again is no clash.
  if (inserted || it->second == title) return std::nullopt;
  return it->second;
}

// The list of the plain AIG file, or a null node when the file is refused (the reason logged where it is).
// The start-up and the download check both come through here, so a download passes only what the start-up reads.
pugi::xml_node lf_loadAigList(const std::filesystem::path& path, pugi::xml_document& doc) {
  if (!doc.load_file(path.c_str())) {
    gf_logWarning(fmt::format("Failed to load {}", lf_narrow(path)));
    // load_file fails for a missing file as well as for a damaged one, hence the test before the
    // removal.
    if (std::filesystem::exists(path)) std::filesystem::remove(path);
    return {};
  }
  if (!gf_readMeta(doc, false)) return {};
  // In pugixml a child of a null node is a null node, so a file without a root ends in the same
  // test as one without the list.
  const pugi::xml_node aig = doc.child("root").child("aig");
  if (!aig) gf_logWarning("No <aig> node found in XML.");
  // The node points into doc, so the caller has to keep the document alive while it uses the node.
  return aig;
}

}  // namespace

// An empty result means the file is accepted; otherwise the text is the reason to show. A file
// that cannot be parsed is deleted by the check.
std::string gf_checkAigRegcodesXml(const std::filesystem::path& plainFile) {
  pugi::xml_document doc;
  return lf_loadAigList(plainFile, doc) ? std::string() : "not a registration-code file the program reads";
}

// False means the file was refused or held a repeated title. In the second case the entries are
// still filled and usable, which is why lf_readAigRegcodes merges them regardless.
bool lf_readRegcodeXml(std::vector<RegcodeEntry>& entries) {
  pugi::xml_document doc;
  const pugi::xml_node aig = lf_loadAigList(g_pathInputAigRegcodesXml.path(), doc);
  if (!aig) return false;

  bool ok = true;
  std::string lastTitle;
  for (const pugi::xml_node l : aig.children("l")) {
    std::string title = l.attribute("t").as_string();
    if (title.empty()) continue;
    // Compares with the previous title only, so it finds repeats that stand next to each other.
    // The first of them wins; three in a row give one entry and two warnings.
    if (title == lastTitle) {
      gf_logWarning(fmt::format("Duplicate title '{}' (same as previous)", title));
      ok = false;
      continue;
    }
    // Copied before the next statement moves the title away.
    lastTitle = title;
    // A missing "r" reads as empty text and a missing "s" as false.
    entries.push_back({std::move(title), lf_splitRegcodes(l.attribute("r").as_string()), l.attribute("s").as_bool(false)});
  }
  gf_logLine(fmt::format("{:5} {} read from {}", entries.size(), lf_liveryWord(entries.size()),
                         lf_narrow(g_pathAigRegcodesXml.path())));
  return ok;
}

// A bad line makes the result false but reading goes on. An exception ends the reading, and the
// entries gathered up to then stay in the list.
bool lf_readRegcodeTxtFiles(const std::filesystem::path& folder, std::vector<RegcodeEntry>& entries) {
  bool ok = true;
  try {
    // In listing order, so that the same file wins a clash on every machine.
    for (const platform::FolderEntry& entry : gf_sortedFolderEntries(folder)) {
      if (!entry.isRegularFile()) continue;
      std::string extension = gf_pathToUtf8(entry.path.extension());
      // Upper-cased first, so "codes.txt" and "CODES.Txt" are both read.
      for (char& c : extension) c = lf_toUpperChar(c);
      if (extension != ".TXT") continue;

      // The list is shared by all files of the folder, so the count for one file is the growth
      // since here.
      const std::size_t before = entries.size();
      LineFile file{entry.path, {}};
      const auto result = file.read(kLinesPerFile);
      if (const auto* lines = std::get_if<const std::vector<std::string>*>(&result)) {
        for (const std::string& line : **lines) {
          if (!lf_parseRegcodeLine(line, entry.path, entries)) ok = false;
        }
      }
      const std::size_t added = entries.size() - before;
      gf_logLine(fmt::format("{:5} {} read from {}", added, lf_liveryWord(added), lf_narrow(entry.path)));
    }
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("Error reading regcode files in {}, what: {}", lf_narrow(folder), gf_errorText(e)));
    return false;
  }
  return ok;
}

// Reads the complete file and keeps only the titles without registrations. The success flag is
// dropped on purpose, since the reader has already logged its warnings and whatever was read is
// still of use.
void lf_readAigDontUseTitles() {
  std::vector<RegcodeEntry> entries;
  entries.reserve(kAigEntryCapacity);
  (void)lf_readRegcodeXml(entries);
  std::int64_t count = 0;
  for (RegcodeEntry& entry : entries) {
    if (!entry.regcodes.empty()) continue;
    g_dontUseTitles.push_back(std::move(entry.title));
    ++count;
  }
  gf_logLine(fmt::format("{:5} don't use title{} read", count, gf_pluralS(count)));
}

// Does for the user's files what lf_readAigDontUseTitles does for the AIG file, and appends to the
// same list.
void lf_readMyDontUseTitles() {
  const std::filesystem::path folder = g_pathMyRegcodes.path();
  std::vector<RegcodeEntry> entries;
  entries.reserve(kMyEntryCapacity);
  (void)lf_readRegcodeTxtFiles(folder, entries);
  std::int64_t count = 0;
  for (RegcodeEntry& entry : entries) {
    if (!entry.regcodes.empty()) continue;
    g_dontUseTitles.push_back(std::move(entry.title));
    ++count;
  }
  gf_logLine(fmt::format("{:5} don't use title{} read from files in {}", count, gf_pluralS(count), lf_narrow(folder)));
}

// Failures are logged, not passed on, so the scan goes ahead with the titles read until then. If
// the AIG file cannot be decrypted, the user's files are still read, whereas
// lf_processOfflineRegcodes gives up on both.
void lf_loadDontUseTitles() {
  g_dontUseTitles.clear();
  try {
    if (gf_streamDecrypt(g_pathInputAigRegcodesEnc.path(), g_pathInputAigRegcodesXml.path())) {
      lf_readAigDontUseTitles();
      // The plain text file is needed just for the read, so it is deleted again right after.
      gf_removeFileWithWarning(g_pathInputAigRegcodesXml.path());
    }
    if (gf_countDirectoryEntries(g_pathMyRegcodes.path()) > 0) lf_readMyDontUseTitles();
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("exception: {}", gf_errorText(e)));
  }
}

// Fills two tables, registration to title and title to registration, and in both the first entry
// stays. Liveries are taken in the order of g_scannedLiveries, so that order decides who wins.
void lf_addInlineRegcodes() {
  std::vector<std::string> clashes;
  for (const LiveryData& livery : g_scannedLiveries) {
    if (livery.regcode.empty()) continue;
    const TitleView view = lf_findStoredTitle(livery.title);
    if (view.empty()) {
      FlightRecord record;
      record.key = livery.key;
      clashes.push_back(fmt::format("==> [{}] {} '{}' not available, system error, should not happen?",
                                    record.codesText(), livery.regcode, livery.title));
      continue;
    }
    // If 'A' already holds D-ABCD and livery 'B' brings it too, the table keeps 'A' and the report
    // gets a line for 'B'.
    if (const auto before = lf_enterRegcode(livery.regcode, view)) {
      clashes.push_back(fmt::format("{} '{}' => already in use by '{}'", livery.regcode, livery.title, *before));
    }
    // Done even after a clash above: 'B' still gets D-ABCD as its own registration although the
    // other table leads to 'A'.
    const auto [it, inserted] = g_titleRegcodes.try_emplace(view, livery.regcode);
    // The same title with the same registration is no clash; only a different registration is
    // reported.
    if (!inserted && it->second != livery.regcode) {
      clashes.push_back(fmt::format("{} '{}' => already in use by '{}'", livery.title, livery.regcode, it->second));
    }
  }
  if (clashes.empty()) return;

  const std::filesystem::path errors = g_pathOutputErrors.path();
  // An ofstream does not create missing folders, so this has to come before the write.
  if (!std::filesystem::exists(errors)) std::filesystem::create_directories(errors);
  const std::filesystem::path path = gf_livScanReportPath(LivScanReport::InlineRegcodes);
  if (!lf_writeReportLines(clashes, path)) {
    gf_logWarning(fmt::format("Failed to write {}", lf_narrow(path)));
    return;
  }
  gf_logLine(fmt::format("{:5} in-line regcode clashes, see '{}'", clashes.size(), lf_narrow(path)));
}

// Later entries win. If the AIG file gives D-ABCD to 'A' and a user's file then gives it to 'B',
// the table ends at 'B', replaced goes up by one and the report names both titles.
void lf_mergeRegcodeEntries(const std::vector<RegcodeEntry>& entries) {
  std::int32_t added = 0;
  std::int32_t replaced = 0;
  std::int32_t special = 0;
  for (const RegcodeEntry& entry : entries) {
    // A title that is not in the store is skipped with its registrations and shows up in no count.
    const TitleView view = lf_findStoredTitle(entry.title);
    if (view.empty()) continue;
    for (const std::string& regcode : entry.regcodes) {
      const auto [it, inserted] = g_regcodeTitles.try_emplace(regcode, view);
      if (inserted) {
        ++added;
      } else if (it->second != view) {
        // The line has to be built before the assignment below, as it names the title that is
        // about to be replaced.
        g_regcodeReport.push_back(
            fmt::format("   regcode {} for '{}', instead of the same for '{}'", regcode, entry.title, it->second));
        it->second = view;
        ++replaced;
      }
      // Needs both the special flag and a single registration; a marked title with several makes
      // none of them unique. It applies also when the registration was already known.
      if (entry.special && entry.regcodes.size() == 1) g_uniqueRegcodes.insert(regcode);
    }
    if (entry.special) {
      // The list and the set hold the same titles and have to be filled together, since picks test
      // membership in the set.
      g_specialTitles.push_back(view);
      g_specialTitleSet.insert(view);
      ++special;
    }
  }
  std::string summary = fmt::format("{} new regcode{} added", added, gf_pluralS(added));
  if (replaced > 0) summary += fmt::format(", {} regcode{} replaced", replaced, gf_pluralS(replaced));
  if (special > 0) summary += fmt::format(", {} regcode{} defined as special", special, gf_pluralS(special));
  // Added even when nothing changed, so each merged source leaves a summary in the report.
  g_regcodeReport.push_back(std::move(summary));
}

void lf_readAigRegcodes() {
  const std::filesystem::path path = g_pathInputAigRegcodesXml.path();
  g_regcodeReport.push_back(fmt::format("Processing file {}", lf_narrow(path)));
  std::vector<RegcodeEntry> entries;
  entries.reserve(kAigEntryCapacity);
  if (!lf_readRegcodeXml(entries)) {
    g_regcodeReport.push_back(
        fmt::format("There were errors processing the AIG-regcode file '{}', see Log.txt", lf_narrow(path)));
  }
  lf_mergeRegcodeEntries(entries);
}

// An empty folder leaves no trace in the report. Errors go to the status line, and the entries
// that could be read are merged all the same.
void lf_readMyRegcodes() {
  const std::filesystem::path folder = g_pathMyRegcodes.path();
  if (gf_countDirectoryEntries(folder) == 0) return;
  g_regcodeReport.push_back(fmt::format("Processing files in {}", lf_narrow(folder)));
  std::vector<RegcodeEntry> entries;
  entries.reserve(kMyEntryCapacity);
  if (!lf_readRegcodeTxtFiles(folder, entries)) {
    gf_setStatus(
        fmt::format("There were errors processing the regcode files in folder '{}', see Log.txt", lf_narrow(folder)),
        true);
  }
  lf_mergeRegcodeEntries(entries);
}

void lf_processOfflineRegcodes() {
  g_regcodeReport.clear();
  try {
    if (!gf_streamDecrypt(g_pathInputAigRegcodesEnc.path(), g_pathInputAigRegcodesXml.path())) {
      gf_logWarning(fmt::format("{} could not be read: your registration files in {} were not merged either",
                                lf_narrow(g_pathInputAigRegcodesEnc.path()), lf_narrow(g_pathMyRegcodes.path())));
      return;
    }
    // This order gives the user's files the last word, because a later merge replaces what an
    // earlier one entered.
    lf_readAigRegcodes();
    gf_removeFileWithWarning(g_pathInputAigRegcodesXml.path());
    lf_readMyRegcodes();
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("exception: {}", gf_errorText(e)));
    return;
  }

  // A separate try: the tables are already filled here, so trouble with the report costs only the
  // report.
  try {
    const std::filesystem::path path = g_pathOutputInfo.path() / gf_utf8ToPath(g_offlineRegcodesFileName);
    // Removed first, so a failed write does not leave the report of an earlier run to be taken for
    // this one.
    std::filesystem::remove(path);
    if (g_regcodeReport.empty()) return;
    if (!lf_writeReportLines(g_regcodeReport, path)) {
      gf_logWarning(fmt::format("Failed to write {}", lf_narrow(path)));
    } else {
      gf_logLine(fmt::format("Offline regcode files processed, results can be found in '{}'", lf_narrow(path)));
    }
    if (!g_specialTitles.empty()) gf_logLine(fmt::format("{:5} special liveries", g_specialTitles.size()));
    if (!g_uniqueRegcodes.empty()) gf_logLine(fmt::format("{:5} unique liveries", g_uniqueRegcodes.size()));
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("exception: {}", gf_errorText(e)));
  }
}

}  // namespace qor
