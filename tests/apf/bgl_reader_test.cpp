// BGL airport records: the section pre-test, idents, the record and subrecord walks with their messages,
// and the window load against the whole-file load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "apf/airport_scan.h"
#include "apf/bgl_reader.h"
#include "bgl_fixture.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "livery/livery_scan.h"
#include "shell/run_state.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::json;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// What one run of a file left behind.
struct Outcome {
  // Filled from scanLog() by run(), which drops the two lines of the publisher search, so the rows
  // don't have to repeat them. Their order is kept and compared.
  std::vector<std::string> lines;  // scan log without the publisher search
  // Holds just what this run added. Log.txt keeps growing over the runs of a test, so run() cuts
  // off what was there before.
  std::vector<std::string> log;    // Log.txt lines of the run
  // The raw text of the generated file, empty when the run made none. Comparing whole texts also
  // catches differences in stands, parameters and layout.
  std::string eddf;                // my_thirdparty/EDDF.xml
  std::string eddm;
  // what() of the exception that left lf_processBGLfile, or empty when it returned normally.
  std::string error;
  // Compares each field, so one EXPECT_EQ between two loads covers messages, log, generated files
  // and error together.
  bool operator==(const Outcome&) const = default;
};

// How run() reads the file: Window uses the default window size, TinyWindow a window of 8 bytes,
// that is two words, and Whole loads the complete file at once.
enum class Load { Window, TinyWindow, Whole };

class BglRecordTest : public test::BglTest {
 protected:
  // Processes one file from a clean start and gathers what it left. An exception is caught and
  // kept as text, so that a failing file can be compared like any other.
  Outcome run(const fs::path& file, Load load) {
    clearScanLog();
    // Generated files of an earlier run must go: rows that expect no EDDF.xml would otherwise read
    // the one of the row before.
    gf_removeFilesFromDirectory(g_pathMyThirdparty.path());
    const std::size_t logBefore = logLines().size();
    // Set on each run, because the value is global and a TinyWindow run would otherwise shrink the
    // window of the next one.
    g_bglWindowBytes.store(load == Load::TinyWindow ? 8 : g_bglWindowBytesDefault);
    Outcome out;
    try {
      // The exception is part of the result: a truncated file throws after logging, and the log
      // and files are still collected below.
      lf_processBGLfile(file, community(), load == Load::Whole ? BglLoad::Whole : BglLoad::Window);
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    // Must match the scan log line to the letter, leading line break included. If that wording
    // changes, the line is no longer filtered and turns up in the outcome of each row.
    const std::string searched = "\nTry to find publisher in: " + gf_pathToUtf8(file);
    for (const std::string& line : scanLog())
      if (line != searched && line != "===> No publisher found") out.lines.push_back(line);
    const std::vector<std::string> log = logLines();
    // The min keeps the start iterator within the vector should the log have become shorter than
    // it was before the run.
    out.log.assign(log.begin() + static_cast<std::ptrdiff_t>(std::min(logBefore, log.size())), log.end());
    out.eddf = test::readFile(thirdparty("EDDF.xml"));
    out.eddm = test::readFile(thirdparty("EDDM.xml"));
    return out;
  }
};

// ---- the pre-test ----

std::string lf_header(std::uint32_t sections) {
  // Builds a 56-byte header that is zero except for the header size at byte 4 and the section
  // count at byte 20. The count is stored little-endian: 2 becomes 02 00 00 00.
  std::string bytes(56, '\0');
  bytes[4] = 0x38;
  for (int i = 0; i < 4; ++i) bytes[20 + i] = static_cast<char>((sections >> (8 * i)) & 0xFF);
  return bytes;
}

// Builds one 20-byte section entry. Only the low byte of the type is written, which is enough for
// the types used here (3, 4 and 101); a type above 255 would be cut off.
std::string lf_section(std::uint32_t type) {
  std::string bytes(20, '\0');
  bytes[0] = static_cast<char>(type);
  return bytes;
}

// The file may hold no more than header and section table; nothing behind them is needed for the
// answer. The count must fit the size: with 56 + 20 + 19 = 95 bytes, (95 - 56) / 20 leaves room
// for 1 entry, so a count of 2 is refused although the first entry has type 3.
TEST_F(BglRecordTest, ThePreTestLooksOnlyAtTheSectionTable) {
  struct Row {
    const char* name;
    std::string bytes;
    bool expected;
  };
  const std::vector<Row> rows = {
      {"56 bytes", lf_header(1), false},
      {"57 bytes: a section entry does not fit", lf_header(1) + "x", false},
      {"76 bytes with a type-3 section", lf_header(1) + lf_section(3), true},
      {"type-3 section after another", lf_header(2) + lf_section(101) + lf_section(3), true},
      {"no airport section", lf_header(2) + lf_section(101) + lf_section(4), false},
      {"count 0", lf_header(0) + lf_section(3), false},
      {"count above (size - 56) / 20", lf_header(2) + lf_section(3) + std::string(19, '\0'), false},
      {"header size is not looked at", [] {
         std::string bytes = lf_header(1) + lf_section(3);
         bytes[4] = 0x39;
         return bytes;
       }(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::writeFile("x.bgl", row.bytes);
    EXPECT_EQ(lf_bglHasAirports("x.bgl"), row.expected);
  }
  // A file that cannot be opened answers false instead of throwing.
  EXPECT_FALSE(lf_bglHasAirports("missing.bgl"));
}

// ---- idents ----

TEST_F(BglRecordTest, IdentsDecodeInBase38) {
  // The packed value is the base-38 number shifted left by 5 bits. Digit 0 is a blank, and the
  // letters start at A = 12. EDDF is 16, 15, 15, 17: ((16 * 38 + 15) * 38 + 15) * 38 + 17 =
  // 900199, and times 32 that is 0x01B78CE0.
  struct Row {
    const char* name;
    std::uint32_t packed;
    std::string text;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"EDDF", 0x01B78CE0, "EDDF", true},
      {"EHAM", 0x01BA5180, "EHAM", true},
      {"KMCI", 0x025EA300, "KMCI", true},
      {"three characters", 0x0008B580, "ABC", false},
      {"unsupported", (((16 * 38 + 15) * 38 + 35) * 38 + 35) << 5, "EDXX", false},
      {"a blank", (((16 * 38 + 15) * 38 + 0) * 38 + 17) << 5, "ED F", false},
      {"an unknown character", (((16 * 38 + 1) * 38 + 15) * 38 + 17) << 5, "E?DF", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts as true, so a decoder that forgot to set it would fail in the rows that expect false.
    bool ok = true;
    EXPECT_EQ(lf_decodeBglIcao(row.packed, ok), row.text);
    EXPECT_EQ(ok, row.ok);
  }
  // Checked once after all rows: the short ident, the one with a blank and the one with an unknown
  // character are refused without a line. EDXX has four proper characters and is merely not
  // supported.
  EXPECT_EQ(scanLog(), std::vector<std::string>{"EDXX is not an airport supported by RealTraffic "})
      << "only a supported length earns the line";
}

// ---- records ----

struct RecordRow {
  // Name of the row, shown by SCOPED_TRACE when it fails.
  const char* name;
  // Description of the BGL file, which the fixture turns into bytes. Keys such as "size",
  // "truncate" or "width_raw" put values into the file that a regular one would not have.
  json layout;
  std::vector<std::string> lines;  // {path} stands for the file's path
  // Expected additions to Log.txt; {path} is replaced here as well.
  std::vector<std::string> log;
  std::vector<std::string> ids;  // of the generated EDDF.xml; empty: none
  std::string error;
};

// The subrecords of an airport with n gates: one parking list, whose stands come out as g1 to gn.
json lf_gates(int n) { return json::array({test::parkingList(test::gateEntries(n))}); }

// The rows serve two tests: one checks them against the expectations given here, the other runs
// the same files through the different loads. A row added here is covered by both. Expected ids
// stand in byte order (digits, capitals, small letters), not in the order of the records.
std::vector<RecordRow> lf_recordRows() {
  using test::airportFile;
  using test::airportRecord;
  using test::helipad;
  using test::parkingEntry;
  using test::parkingList;
  const std::string generated2 = "Generated EDDF.xml: 2 positions";
  const std::string parkpos2 = "===> EDDF has 2 parkpos while archived one has 0";
  std::vector<RecordRow> rows;
  {
    json layout = airportFile(json::array({airportRecord("EDDF", lf_gates(2))}));
    rows.push_back({"two gates", layout, {parkpos2, generated2}, {}, {"g1", "g2"}, ""});
    // The row above has its own copy of the layout, so this change reaches only the next row. The
    // pre-test lets such a file through; the reader drops it without a message.
    layout["header_size"] = 0x39;
    rows.push_back({"header size not 0x38", layout, {}, {}, {}, ""});
  }
  {
    json layout = airportFile(json::array({airportRecord("EDDF", lf_gates(2))}));
    // The same two gates as before, but now nothing is read and nothing is logged.
    layout["sections"][0]["wide_subsections"] = true;
    rows.push_back({"subsection code with bit 16 set", layout, {}, {}, {}, ""});
  }
  // Idents that do not decode to four known characters skip the airport silently. Compare the
  // unsupported code below, which gets a line in the scan log.
  rows.push_back({"3-character ident", airportFile(json::array({airportRecord("ABC", lf_gates(2))})), {}, {}, {}, ""});
  rows.push_back({"ident with a blank", airportFile(json::array({airportRecord("ED F", lf_gates(2))})), {}, {}, {}, ""});
  rows.push_back({"unsupported code",
                  airportFile(json::array({airportRecord("EDXX", lf_gates(2))})),
                  {"EDXX is not an airport supported by RealTraffic "},
                  {},
                  {},
                  ""});
  // Both limits themselves are refused: 1.0 m and 200.0 m are skipped with a message, 1.5 m and
  // 199.9 m stay. The stands keep their own numbers, so g3 and g4 remain.
  rows.push_back({"radius bounds are exclusive",
                  airportFile(json::array({airportRecord(
                      "EDDF", json::array({parkingList(json::array(
                                  {parkingEntry(10, 8, 1, 50.031, 8.56, 1.0), parkingEntry(10, 8, 2, 50.032, 8.56, 200.0),
                                   parkingEntry(10, 8, 3, 50.033, 8.56, 1.5),
                                   parkingEntry(10, 8, 4, 50.034, 8.56, 199.9)}))}))})),
                  {"Skipped position with radius 1.0 m in {path}", "Skipped position with radius 200.0 m in {path}",
                   parkpos2, generated2},
                  {},
                  {"g3", "g4"},
                  ""});
  {
    json entries = json::array();
    // Twelve stands with the same name and number at different positions. The first stays g12, the
    // next ten get the letters a to j, which makes 11; the twelfth finds no letter left and is
    // dropped with a warning.
    for (int i = 0; i < 12; ++i) entries.push_back(parkingEntry(10, 8, 12, 50.03 + 0.001 * i, 8.56));
    rows.push_back({"g12, g12a to g12j, the twelfth dropped",
                    airportFile(json::array({airportRecord("EDDF", json::array({parkingList(entries)}))})),
                    {"===> Warning: more than 10 duplicate IDs g12 in {path}",
                     "===> EDDF has 11 parkpos while archived one has 0", "Generated EDDF.xml: 11 positions"},
                    {},
                    {"g12", "g12a", "g12b", "g12c", "g12d", "g12e", "g12f", "g12g", "g12h", "g12i", "g12j"},
                    ""});
  }
  {
    json entries = json::array();
    int number = 0;
    // The number counts on for dropped types too, so the ids tell which types survived: type 5 is
    // p2, type 8 is p3 and type 14 is p6.
    for (const int type : {0, 5, 8, 12, 13, 14}) {
      ++number;
      entries.push_back(parkingEntry(2, type, number, 50.03 + 0.001 * number, 8.56));
    }
    rows.push_back({"types 0, 12 and 13 make no stand",
                    airportFile(json::array({airportRecord("EDDF", json::array({parkingList(entries)}))})),
                    {"===> EDDF has 3 parkpos while archived one has 0", "Generated EDDF.xml: 3 positions"},
                    {},
                    {"p2", "p3", "p6"},
                    ""});
  }
  {
    json entries = json::array();
    int number = 0;
    // Picks the edges of the name table. 12 to 37 are the letters A to Z, here A5 and Z6; 1 gives
    // r2 and 9 gives nwp3. 0, 11, 38 and 63 have no prefix, so that just the numbers 1, 4, 7 and 8
    // are left.
    for (const int name : {0, 1, 9, 11, 12, 37, 38, 63}) {
      ++number;
      entries.push_back(parkingEntry(name, 8, number, 50.03 + 0.001 * number, 8.56));
    }
    rows.push_back({"name table",
                    airportFile(json::array({airportRecord("EDDF", json::array({parkingList(entries)}))})),
                    {"===> EDDF has 8 parkpos while archived one has 0", "Generated EDDF.xml: 8 positions"},
                    {},
                    {"1", "4", "7", "8", "A5", "Z6", "nwp3", "r2"},
                    ""});
  }
  // The second pad has the same position as the first and is skipped with a message. The total of
  // 2 is the gate plus the one pad that stays, and the pad also counts as a position.
  rows.push_back({"double helipad",
                  airportFile(json::array({airportRecord(
                      "EDDF", json::array({helipad(50.03, 8.57), helipad(50.03, 8.57), test::parkingList(test::gateEntries(1))}))})),
                  {"double helipad  (skipped) 50.030000,8.570000", parkpos2,
                   "Generated EDDF.xml: 2 positions, of which 1 helipad"},
                  {},
                  {"g1", "helipad1"},
                  ""});
  // Helipads have no number of their own in the ids; they are counted in the order they are
  // accepted.
  rows.push_back({"helipad after helipad",
                  airportFile(json::array({airportRecord(
                      "EDDF", json::array({helipad(50.031, 8.57), helipad(50.032, 8.57), helipad(50.033, 8.57)}))})),
                  {"===> EDDF has 3 parkpos while archived one has 0",
                   "Generated EDDF.xml: 3 positions, of which 3 helipads"},
                  {},
                  {"helipad1", "helipad2", "helipad3"},
                  ""});
  {
    // A plain number in the layout cannot express a NaN, so the width is replaced by its raw bits.
    // Each skipped pad is reported, and none uses up a number: the fourth pad, the first usable
    // one, becomes helipad1.
    json noNumber = helipad(50.031, 8.57);
    noNumber.erase("width");
    noNumber["width_raw"] = 0x7FC00000u;  // a quiet NaN
    rows.push_back({"helipads without a usable width",
                    airportFile(json::array({airportRecord(
                        "EDDF", json::array({noNumber, helipad(50.032, 8.57, -30.0), helipad(50.033, 8.57, 1.0),
                                             helipad(50.034, 8.57, 30.0)}))})),
                    {"width helipad incorrect (skipped): NAN m at 50.031000,8.570000",
                     "width helipad incorrect (skipped): -30.0 m at 50.032000,8.570000",
                     "width helipad incorrect (skipped): 1.0 m at 50.033000,8.570000",
                     "===> EDDF has 1 parkpos while archived one has 0",
                     "Generated EDDF.xml: 1 position, of which 1 helipad"},
                    {},
                    {"helipad1"},
                    ""});
  }
  {
    // The raw latitude has all bits set and decodes to -1350 degrees, outside any valid range. The
    // pad at 0/0 is refused as well, although those are possible coordinates. Both are reported
    // and the good stand g1 is still written.
    json bad = parkingEntry(10, 8, 2, 0.0, 8.57);
    bad.erase("lat");
    bad["lat_raw"] = 4294967295u;
    rows.push_back({"bad helipad and parking positions",
                    airportFile(json::array({airportRecord(
                        "EDDF", json::array({helipad(0.0, 0.0), parkingList(json::array(
                                                                     {parkingEntry(10, 8, 1, 50.03, 8.56), bad}))}))})),
                    {"lat/lon helipad incorrect (skipped): 0.000000,0.000000",
                     "LatLon -1350.000000,8.570000 invalid (skipped)",
                     "===> EDDF has 1 parkpos while archived one has 0", "Generated EDDF.xml: 1 position"},
                    {},
                    {"g1"},
                    ""});
  }
  // A size of 0 would keep the walk on the same record for ever, so it ends with a log line. o2
  // counts words: 23 is byte 92, behind the 56-byte header, the 20-byte section entry and 16
  // further bytes.
  rows.push_back({"size 0 record",
                  airportFile(json::array({airportRecord("EDDF", lf_gates(2), {{"size", 0}})})),
                  {},
                  {"==>    Warning: decodeSizeAtBoundary returned 0 at o2 = 23"},
                  {},
                  ""});
  {
    // The pad itself is still read; the size only matters for the step to the next subrecord. o3 =
    // 40 is word 23 of the record plus the 17 words (68 bytes) of its fixed part.
    json pad = helipad(50.03, 8.57);
    pad["size"] = 0;
    rows.push_back({"size 0 helipad subrecord: a warning",
                    airportFile(json::array({airportRecord("EDDF", json::array({pad}))})),
                    {"===> EDDF has 1 parkpos while archived one has 0",
                     "Generated EDDF.xml: 1 position, of which 1 helipad"},
                    {"==>    Warning: decodeSizeAtBoundary returned 0 at o3 = 40"},
                    {"helipad1"},
                    ""});
  }
  // Subrecords of other kinds end the walk in the same way but log a line with another beginning,
  // which the expectation keeps apart from the helipad's.
  rows.push_back({"size 0 other subrecord: a plain line",
                  airportFile(json::array({airportRecord(
                      "EDDF", json::array({{{"kind", "other"}, {"id", 0x19}, {"bytes", 16}, {"size", 0}}}))})),
                  {},
                  {"   Warning: decodeSizeAtBoundary returned 0 at o3 = 40"},
                  {},
                  ""});
  // A size of 1 to 3 bytes steps no word: the walk ends there as at a size of 0.
  rows.push_back({"airport record of size 2 (224 bytes)",
                  airportFile(json::array({airportRecord("EDDF", lf_gates(1), {{"size", 2}})})),
                  {},
                  {"==>    Warning: decodeSizeAtBoundary returned 2 at o2 = 23"},
                  {},
                  ""});
  // The airport before it has been read by then, so its stands are written as usual. Unlike the
  // airport record above, this one ends the walk without a log line.
  rows.push_back({"other record of size 3 after the airport",
                  airportFile(json::array({airportRecord("EDDF", lf_gates(2)), {{"kind", "other"}, {"size", 3}}})),
                  {parkpos2, generated2},
                  {},
                  {"g1", "g2"},
                  ""});
  {
    // The same as for size 0: the pad counts, then the walk stops with the size it found in the
    // message.
    json pad = helipad(50.03, 8.57);
    pad["size"] = 3;
    rows.push_back({"helipad subrecord of size 3: a warning",
                    airportFile(json::array({airportRecord("EDDF", json::array({pad}))})),
                    {"===> EDDF has 1 parkpos while archived one has 0",
                     "Generated EDDF.xml: 1 position, of which 1 helipad"},
                    {"==>    Warning: decodeSizeAtBoundary returned 3 at o3 = 40"},
                    {"helipad1"},
                    ""});
  }
  rows.push_back({"other subrecord of size 1: a plain line",
                  airportFile(json::array({airportRecord(
                      "EDDF", json::array({{{"kind", "other"}, {"id", 0x19}, {"bytes", 16}, {"size", 1}}}))})),
                  {},
                  {"   Warning: decodeSizeAtBoundary returned 1 at o3 = 40"},
                  {},
                  ""});
  // The airport plus 8,999 tiny records make 9,000, the most the walk takes without complaint.
  rows.push_back({"9,000 records",
                  airportFile(json::array({airportRecord("EDDF", lf_gates(2)), {{"kind", "tiny"}, {"count", 8999}}})),
                  {parkpos2, generated2},
                  {},
                  {"g1", "g2"},
                  ""});
  // One record more reaches the limit. The error goes to Log.txt only; the stands found before it
  // are still generated.
  rows.push_back({"9,001 records",
                  airportFile(json::array({airportRecord("EDDF", lf_gates(2)), {{"kind", "tiny"}, {"count", 9000}}})),
                  {parkpos2, generated2},
                  {"==> Error: Maximum loop iterations reached (2) \u2014 possible corrupt BGL or malformed input."},
                  {"g1", "g2"},
                  ""});
  // The record claims 504 bytes, far more than the file has. After the pad the walk stands at word
  // 49, which is also the file's length in words, so it stops there with an error and keeps the
  // pad.
  rows.push_back({"o3 beyond the file",
                  airportFile(json::array({airportRecord("EDDF", json::array({helipad(50.03, 8.57)}), {{"size", 504}})})),
                  {"===> EDDF has 1 parkpos while archived one has 0",
                   "Generated EDDF.xml: 1 position, of which 1 helipad"},
                  {"   Error: o3=49 exceeded data buffer size (49), aborting."},
                  {"helipad1"},
                  ""});
  {
    json layout = airportFile(json::array({airportRecord("EDDF", lf_gates(2))}));
    // The walk does not end with the section: a second airport record behind it is read and gets
    // its own file, EDDM.xml.
    layout["trailing"] = json::array({airportRecord("EDDM", lf_gates(1))});
    rows.push_back({"a look-alike 0x56 after the section is read too",
                    layout,
                    {parkpos2, generated2, "===> EDDM has 1 parkpos while archived one has 0",
                     "Generated EDDM.xml: 1 position"},
                    {},
                    {"g1", "g2"},
                    ""});
  }
  {
    json layout = airportFile(json::array({airportRecord("EDDF", lf_gates(3))}));
    // 92 bytes before the record, 68 of its fixed part, 8 of the list's head, 56 for the first
    // entry and 20 into the second: 244 bytes. Reading on throws, and the first gate is lost too,
    // because no file is generated after an exception.
    layout["truncate"] = 23 * 4 + 68 + 8 + 56 + 20;
    rows.push_back({"truncated in a parking entry",
                    layout,
                    {},
                    {"==> Exception in lf_processBGLfile (std::ex): {path} \u2014 invalid vector subscript"},
                    {},
                    "invalid vector subscript"});
  }
  return rows;
}

// Gives each row a package folder of its own (pkg0, pkg1 and so on). The order stays that of the
// rows, which the tests rely on when they pair files[i] with rows[i].
std::vector<std::pair<std::string, json>> lf_recordFiles(const std::vector<RecordRow>& rows) {
  std::vector<std::pair<std::string, json>> files;
  for (const RecordRow& row : rows) files.emplace_back("pkg" + std::to_string(files.size()) + "/scenery/a.bgl", row.layout);
  return files;
}

// Compares each row's messages, log, stand ids and error with its expectations. EDDM.xml has no
// ids here; for the trailing airport its "Generated" line is what is checked.
TEST_F(BglRecordTest, RecordsYieldTheirStandsAndMessages) {
  const std::vector<RecordRow> rows = lf_recordRows();
  const std::vector<fs::path> files = bgls(lf_recordFiles(rows));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RecordRow& row = rows[i];
    const fs::path& file = files[i];
    SCOPED_TRACE(row.name);
    const Outcome out = run(file, Load::Window);
    EXPECT_EQ(out.lines, test::withPath(row.lines, file));
    EXPECT_EQ(out.log, test::withPath(row.log, file));
    // With no EDDF.xml the reader gives no ids, which fits rows with an empty list. This depends
    // on run() having emptied the folder first.
    EXPECT_EQ(test::readApfFile(thirdparty("EDDF.xml")).ids(), row.ids);
    EXPECT_EQ(out.error, row.error);
  }
}

// Takes the whole-file load as the reference and asks for identical outcomes. Since the messages
// are compared too, the offsets o2 and o3 in them must count from the start of the file, not of
// the window.
TEST_F(BglRecordTest, TheWindowLoadEqualsTheWholeFileLoad) {
  const std::vector<RecordRow> rows = lf_recordRows();
  const std::vector<fs::path> files = bgls(lf_recordFiles(rows));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const fs::path& file = files[i];
    const Outcome whole = run(file, Load::Whole);
    EXPECT_EQ(run(file, Load::Window), whole);
    // With two words a window is smaller than an airport record, so the reader cannot get by with
    // what one window happens to hold.
    EXPECT_EQ(run(file, Load::TinyWindow), whole);
  }
}

// The window normally holds its set size, but hold() may make it as large as one record. Here 40
// gates take 68 + 8 + 40 * 56 = 2316 bytes, or 579 words, against a window of 16.
TEST_F(BglRecordTest, AWindowHoldsAtMostItsSizeOrTheRecordInHand) {
  const fs::path file = bgl("pkg/a.bgl", test::airportFile(json::array(
                                             {test::airportRecord("EDDF", lf_gates(40)), {{"kind", "tiny"}, {"count", 50}}})));
  std::ifstream in(file, std::ios::binary);
  const auto bytes = fs::file_size(file);
  BglWords words(in, bytes, 64);
  // A started word counts as a whole one, hence the rounding up.
  EXPECT_EQ(words.size(), (bytes + 3) / 4);
  // Word 1 is the header size. Reading it also fills the window, whose length the next line
  // checks: 64 bytes are 16 words.
  EXPECT_EQ(words[1], 0x38u);
  EXPECT_EQ(words.heldWords(), 16u);
  const std::size_t record = 23;
  // sizeAt() gives bytes, while hold() and the index count in words. The range given to hold()
  // excludes its end.
  const std::size_t recordWords = words.sizeAt(record) / 4;
  words.hold(record, record + recordWords);
  EXPECT_EQ(words.heldWords(), recordWords);
  EXPECT_EQ(words[record + recordWords - 1], 0u) << "the record's last word, from the held copy";
  // The index equal to size() is the first one out of range.
  EXPECT_THROW(words[words.size()], std::out_of_range);
  try {
    words[words.size() + 5];
  } catch (const std::out_of_range& e) {
    // This text is visible outside: it is what the truncated file reports in Log.txt and in its
    // error.
    EXPECT_STREQ(e.what(), "invalid vector subscript");
  }
}

// Both ways of loading must treat a file whose length is no multiple of 4 alike: bytes 05 06
// become 0x00000605, as if two zero bytes followed.
TEST_F(BglRecordTest, APartialLastWordIsFilledWithZeroBytes) {
  test::writeFile("odd.bin", std::string("\x01\x02\x03\x04\x05\x06", 6));
  std::ifstream whole("odd.bin", std::ios::binary);
  std::vector<std::uint32_t> words;
  lf_readBglWords(whole, words);
  EXPECT_EQ(words, (std::vector<std::uint32_t>{0x04030201u, 0x00000605u}));
  std::ifstream in("odd.bin", std::ios::binary);
  // A window of 4 bytes holds one word. Asking for word 1 first and word 0 afterwards makes it
  // move backwards as well.
  BglWords window(in, 6, 4);
  EXPECT_EQ(window.size(), 2u);
  EXPECT_EQ(window[1], 0x00000605u);
  EXPECT_EQ(window[0], 0x04030201u);
}

// Checks the generated XML as a whole path from record to file. A heading of 0 is written as 360,
// and a pad 30 m wide gets a radius of 15 m. Type 5 sets cargo and ramp, type 14 ramp alone, type
// 8 neither.
TEST_F(BglRecordTest, StandFlagsAndHeadings) {
  json entries = json::array({test::parkingEntry(2, 5, 1, 50.031, 8.56, 20.0, 0.0), test::parkingEntry(2, 8, 2, 50.032, 8.56, 20.0, 90.0),
                              test::parkingEntry(2, 14, 3, 50.033, 8.56, 20.0, 270.0)});
  const fs::path file = bgl("pkg/a.bgl", test::airportFile(json::array(
                                             {test::airportRecord("EDDF", json::array({test::helipad(50.04, 8.57, 30.0),
                                                                                       test::parkingList(entries)}))})));
  process(file);
  const test::ApfFile apf = test::readApfFile(thirdparty("EDDF.xml"));
  // An ASSERT, since the loop below matches stands by index and would read past the end if one
  // were missing.
  ASSERT_EQ(apf.ids(), (std::vector<std::string>{"helipad1", "p1", "p2", "p3"}));
  struct Expect {
    // Only a label for the trace; the ids themselves are compared above.
    const char* id;
    double headingDeg;
    double radiusM;
    bool cargo, ramp, heli;
  };
  const std::vector<Expect> expected = {{"helipad1", 0.0, 15.0, false, false, true},
                                        {"p1 (type 5, heading 0)", 360.0, 20.0, true, true, false},
                                        {"p2 (type 8, heading 90)", 90.0, 20.0, false, false, false},
                                        {"p3 (type 14)", 270.0, 20.0, false, true, false}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_DOUBLE_EQ(apf.stands[i].headingDeg, expected[i].headingDeg);
    EXPECT_DOUBLE_EQ(apf.stands[i].radiusM, expected[i].radiusM);
    EXPECT_EQ(apf.stands[i].cargo, expected[i].cargo);
    EXPECT_EQ(apf.stands[i].ramp, expected[i].ramp);
    EXPECT_EQ(apf.stands[i].heli, expected[i].heli);
  }
  // The position has been through the raw form of the BGL and the text of the XML, so it is
  // compared to within 1e-6 degrees, about 0.1 m.
  EXPECT_NEAR(apf.stands[1].lat, 50.031, 1e-6);
  EXPECT_NEAR(apf.stands[1].lon, 8.56, 1e-6);
}

// Takes the entry by value and swaps its heading for the raw bits of a quiet NaN; the plain key is
// removed so that just one of the two is given.
json lf_nanHeading(json entry) {
  entry.erase("heading");
  entry["heading_raw"] = 0x7FC00000u;
  return entry;
}

// Calls the parking list reader directly, without the record walk, to see the values in memory
// before they are written as degrees and metres.
TEST_F(BglRecordTest, HeadingsBecomeRadians) {
  ApfInfo info;
  std::set<std::string> ids;
  const fs::path file = bgl("pkg/h.bgl", test::airportFile(json::array({test::airportRecord(
                                             "EDDF", json::array({test::parkingList(json::array(
                                                         {test::parkingEntry(2, 8, 1, 50.03, 8.56, 20.0, 0.0),
                                                          test::parkingEntry(2, 8, 2, 50.031, 8.56, 20.0, 90.0),
                                                          lf_nanHeading(test::parkingEntry(2, 8, 3, 50.032, 8.56))}))}))})));
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint32_t> whole;
  lf_readBglWords(in, whole);
  // Built from the complete vector instead of a stream; the vector is moved and not used again.
  BglWords words(std::move(whole));
  // Word 40 is where the list starts: the record is at word 23 and its fixed part is 17 words
  // long.
  lf_readParkingList(23 + 17, words, info, ids, file);
  ASSERT_EQ(info.stands.size(), 3u);
  // A heading of 0 is kept as a full turn, the 360 degrees seen in the XML above.
  EXPECT_DOUBLE_EQ(info.stands[0].heading, 2.0 * std::numbers::pi);
  EXPECT_NEAR(info.stands[1].heading, std::numbers::pi / 2.0, 1e-12);
  // A heading that is no number counts as none.
  EXPECT_DOUBLE_EQ(info.stands[2].heading, 2.0 * std::numbers::pi);
  // The radius in memory is not in metres: 20 m are held as about 0.0108, while the XML read back
  // gives 20 again.
  EXPECT_NEAR(info.stands[0].radius, 20.0 * 0.0005399568034557236, 1e-15);
}

// The file stores millimetres, the XML whole feet: 3048400 / 304.8 = 10001.3 gives 10001. -1500
// and 16000 are still accepted; one foot beyond either gives 0. The -11 ft row proves the sign,
// since read as unsigned it would be far above the range and become 0.
TEST_F(BglRecordTest, ElevationsAreSignedAndOutsideAnAirportsRangeBecomeZero) {
  struct Row {
    const char* name;
    std::int64_t millimetres;
    std::string altitude;
  };
  const std::vector<Row> rows = {
      {"10,000 ft", 3048000, "10000"},
      {"400 mm more", 3048400, "10001"},
      {"13,000 ft", 3962400, "13000"},
      {"16,000 ft", 4876800, "16000"},
      {"above 16,000 ft", 4877200, "0"},
      {"-1 mm", -1, "0"},
      {"-11 ft, below sea level", -3353, "-11"},
      {"-1,500 ft", -457200, "-1500"},
      {"below -1,500 ft", -457600, "0"},
  };
  std::vector<std::pair<std::string, json>> specs;
  for (const Row& row : rows)
    specs.emplace_back("e" + std::to_string(specs.size()) + "/a.bgl",
                       test::airportFile(json::array(
                           {test::airportRecord("EDDF", lf_gates(1), {{"elevation_mm", row.millimetres}})})));
  const std::vector<fs::path> files = bgls(specs);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    // The outcome is not needed, only the file. run() has emptied the folder, so the altitude read
    // next belongs to this row.
    run(files[i], Load::Window);
    EXPECT_EQ(test::readApfFile(thirdparty("EDDF.xml")).params["altitude"], row.altitude);
  }
}

// The same file is run for both generations. With the 2020 flag set the record leaves no trace;
// without it the airport is linked through a text file, and in neither case is an XML generated,
// as its stands are not decoded.
TEST_F(BglRecordTest, NotDecodedRecordsAreLookedAtOnTheNewerGenerationOnly) {
  const json layout = test::airportFile(json::array({{{"kind", "0x113"}, {"bytes", 64}}}));
  // The stem matters: it supplies the code EDDF, because the record gives none.
  const fs::path file = bgl("somepub-eddf/scenery/EDDF.bgl", layout);
  struct Row {
    const char* name;
    bool msfs2020;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"2020: passed over", true, {}},
      {"2024: linked by its stem",
       false,
       {"\n==> Not recognised airport {path}", "Non complying airport has ICAO code 'EDDF' as BGL stem",
        "publisher 'Some Publisher' found",
        "thirdparty airport EDDF linked to archive/thirdparty/Some%20Publisher/EDDF.xml"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_isMsfs2020.store(row.msfs2020);
    // The existence check below must see the result of this run alone. Removing a file that is not
    // there is no error.
    fs::remove(thirdparty("EDDF.txt"));
    const Outcome out = run(file, Load::Window);
    EXPECT_EQ(out.lines, test::withPath(row.lines, file));
    EXPECT_EQ(fs::exists(thirdparty("EDDF.txt")), !row.msfs2020);
    EXPECT_THAT(out.eddf, IsEmpty()) << "never generated";
  }
}

// Checks the way of an exception out of a scan task: logged where it happens, handed to the
// collector as text, and the count of running tasks back at 0.
TEST_F(BglRecordTest, AFailingTaskLogsPassesItsExceptionOnAndGivesItsSlotBack) {
  json layout = test::airportFile(json::array({test::airportRecord("EDDF", lf_gates(3))}));
  layout["truncate"] = 23 * 4 + 68 + 8 + 56 + 20;
  const fs::path file = bgl("pkg/cut.bgl", layout);
  std::vector<std::string> failures;
  {
    ScanTaskList<void> tasks;
    // process() and not run(), which would catch the exception before the task list sees it.
    tasks.start([&] { process(file); });
    // The first callback is for tasks that succeed, the second receives the error text and an
    // index.
    tasks.collectAll([] {}, [&](const std::string& error, std::size_t) { failures.push_back(error); });
  }
  EXPECT_EQ(failures, std::vector<std::string>{"invalid vector subscript"});
  // Read after the list has gone out of scope. A slot kept by the failed task would leave the
  // count at 1.
  EXPECT_EQ(g_runningScanTasks.load(), 0);
  EXPECT_THAT(logLines(), ::testing::Contains("==> Exception in lf_processBGLfile (std::ex): " + gf_pathToUtf8(file) +
                                              " \u2014 invalid vector subscript"));
}

}  // namespace
}  // namespace qor
