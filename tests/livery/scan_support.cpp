// Test fixture for the livery scan.
#include "scan_support.h"

#include <pugixml.hpp>

#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "livery/aircraft_cfg.h"
#include "livery/livery_scan.h"
#include "livery/livery_tables.h"
#include "livery/scan_reports.h"
#include "refdata/dbase.h"
#include "shell/run_state.h"

namespace qor::test {

namespace fs = std::filesystem;

namespace {

// UTF-8 to code points; the test texts are valid UTF-8.
std::u32string lf_codePoints(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The first byte gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // otherwise four.
    const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Keeps the payload bits of the first byte; each further byte adds six. For "ü", bytes C3 BC,
    // the mask is 0x1F, which leaves 3, and (3 << 6) | 0x3C gives 0xFC.
    char32_t cp = length == 1 ? c : c & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

void lf_putUtf16(std::string& out, char32_t cp, bool bigEndian) {
  const auto unit = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8);
    const char lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  };
  // Code points above the 16-bit range become two units. 0x1F600 less 0x10000 is 0xF600; its upper
  // bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
    unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    unit(static_cast<char16_t>(cp));
  }
}

}  // namespace

std::string encodeCfg(const std::vector<std::string>& lines, CfgEncoding encoding) {
  const bool crlf = encoding == CfgEncoding::Utf16Le || encoding == CfgEncoding::Utf16Be || encoding == CfgEncoding::Ansi;
  std::string text;
  // The last line gets a line end as well.
  for (const std::string& line : lines) text += line + (crlf ? "\r\n" : "\n");
  switch (encoding) {
    case CfgEncoding::Utf8:
      return text;
    case CfgEncoding::Utf8Bom:
      return "\xEF\xBB\xBF" + text;
    case CfgEncoding::Utf16Le:
    case CfgEncoding::Utf16Be: {
      const bool big = encoding == CfgEncoding::Utf16Be;
      std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
      // Line ends are part of the text, so they too become two-byte units.
      for (const char32_t cp : lf_codePoints(text)) lf_putUtf16(out, cp, big);
      return out;
    }
    case CfgEncoding::Ansi: {
      std::string out;
      // The cast keeps the low byte. That is right up to U+00FF, so "ü" becomes FC, but "Ł",
      // U+0141, would turn into "A".
      for (const char32_t cp : lf_codePoints(text)) out += static_cast<char>(cp);
      return out;
    }
  }
  return text;
}

void writeCfg(const fs::path& path, const std::vector<std::string>& lines, CfgEncoding encoding) {
  fs::create_directories(path.parent_path());
  writeFile(path, encodeCfg(lines, encoding));
}

std::vector<ScannedRow> readScannedFile() {
  std::vector<ScannedRow> rows;
  pugi::xml_document doc;
  // A file that cannot be parsed gives an empty result too, just like a missing one.
  if (!doc.load_file(g_pathLiveriesScanned.path().c_str())) return rows;
  // In pugixml a missing child is an empty node without children, so a file lacking these elements
  // gives no rows.
  for (const pugi::xml_node l : doc.child("root").child("liveries").children("l")) {
    rows.push_back({l.attribute("t").as_string(), l.attribute("a").as_string(), l.attribute("o").as_string(),
                    l.attribute("m").as_string(), l.attribute("c").as_bool(false), l.attribute("r").as_string()});
  }
  return rows;
}

// GoogleTest finds this through the namespace of ScannedRow and uses it in failure messages, so
// the two must stay in the same namespace.
void PrintTo(const ScannedRow& row, std::ostream* out) {
  *out << "{'" << row.title << "' " << row.airline << (row.op.empty() ? "" : "/" + row.op) << " " << row.model
       << (row.cargo ? " cargo" : "") << (row.regcode.empty() ? "" : " " + row.regcode) << "}";
}

// Turns the table indexes of the key back into codes, so tests can compare text and do not depend
// on the order of the tables.
ScannedRow rowOf(const LiveryData& livery) {
  return {livery.title,
          std::string(g_airlineCodes.text(livery.key.airlineIdx)),
          std::string(g_airlineCodes.text(livery.key.operatorIdx)),
          std::string(g_modelCodes.text(livery.key.modelIdx)),
          livery.key.cargo != 0,
          livery.regcode};
}

std::vector<std::string> reportLines(const fs::path& path) {
  std::vector<std::string> lines;
  if (!fs::exists(path)) return lines;
  std::string text = readFile(path);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // On a last line without a line end, end is npos and substr() stops at the end of the text.
    // "a\nb\n" gives two lines, with no empty third.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

const fs::path& sourceRoot() {
  // Three steps up: from this file to tests/livery, to tests, to the root. Moving the file to
  // another depth changes the count.
  static const fs::path root = fs::path(__FILE__).parent_path().parent_path().parent_path();
  return root;
}

std::string sampleKey() {
  // A line end left by an editor would otherwise become part of the key.
  std::string text = readFile(sourceRoot() / "data" / "sample" / "datakey");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

void ScanTest::SetUp() {
  SettingsTest::SetUp();
  g_isMsfs2020.store(true);
  g_workerCount.store(4);
  g_runningScanTasks.store(0);
  g_scanTaskWait = std::chrono::seconds(10);
  g_scannedLiveries.clear();
  lf_clearScanLists();
  // The tables are emptied before gf_readDbase() fills them, so nothing from an earlier test mixes
  // in.
  gf_resetReferenceTables();
  fs::create_directories("input");
  // copy_file() throws if the target exists, so the working directory must not hold this file yet.
  fs::copy_file(sourceRoot() / "data" / "sample" / "input" / "dbase.enc", fs::path("input") / "dbase.enc");
  // The reference rows depend on this data. A fatal failure in SetUp() makes GoogleTest skip the
  // test body.
  ASSERT_TRUE(gf_readDbase());
  fs::create_directories(g_pathOutputInfo.path());
  fs::create_directories(g_pathOutputErrors.path());
  MSFS_INSTALL_PATH.setValue(gf_pathToUtf8(dir()));
}

void ScanTest::TearDown() {
  g_scannedLiveries.clear();
  lf_clearScanLists();
  gf_resetReferenceTables();
  g_scanTaskWait = std::chrono::seconds(10);
  SettingsTest::TearDown();
}

std::vector<LiveryData> ScanTest::scanFile(const fs::path& file, int lfolder) {
  const std::string text = gf_pathToUtf8(file);
  // The whole path is searched, as a test picks the IVAO scan by the folders it creates.
  const bool ivao = text.find("IVAO_MTL") != std::string::npos || text.find("ivao_x-csl") != std::string::npos;
  const std::list<LiveryData> found =
      ivao ? lf_searchLiveriesinIVAOFile(lfolder, file) : lf_searchLiveriesinFile(lfolder, file);
  // Copied into a vector so that tests can use an index.
  return {found.begin(), found.end()};
}

}  // namespace qor::test
