// Test fixture for the add-on airport scan.
#include "bgl_fixture.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include <pugixml.hpp>

#include "apf/airport_scan.h"
#include "apf/bgl_reader.h"
#include "apf/closest_stand.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "refdata/airports_list.h"
#include "refdata/dbase.h"
#include "refdata/publisher.h"
#include "shell/main_window.h"
#include "shell/run_state.h"

namespace qor::test {

namespace fs = std::filesystem;

// Turns JSON layouts into BGL bytes, writes them below a test's Community folder and reads
// generated airport files back for comparison. bglBytes builds the file from nested helpers:
// records hold subrecords, and lf_head closes each one with its id and size. Layout keys can
// override sizes, counts and raw field values, so a test can describe files whose fields
// contradict their contents. BglTest fills the global reference tables and run state before each
// test and resets them afterwards, because the scan code works on those globals.
const fs::path& repoRoot() {
  static const fs::path root = fs::path(__FILE__).parent_path().parent_path().parent_path();
  return root;
}

namespace {

std::string lf_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    // Inside single quotes the shell has no escape, so the quote is closed, an escaped one added
    // and a new quote opened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

bool runFixtureTool(const std::string& script, const std::vector<std::string>& arguments) {
  std::string command = "python3 " + lf_quoted((repoRoot() / "tools" / "fixtures" / script).string());
  for (const std::string& argument : arguments) command += " " + lf_quoted(argument);
  // Waits for the tool to end; a shell that cannot start python3 also gives a non-zero status and
  // so false.
  return std::system(command.c_str()) == 0;
}

namespace {

// The format as tools/fixtures/bgl_writer.py writes it (its text describes the layout keys); the writer
// check compares the two over tests/apf/data/bgl_writer_cases.json.
constexpr std::size_t lf_headerBytes = 56;
constexpr std::size_t lf_sectionEntryBytes = 20;
constexpr std::size_t lf_subsectionEntryBytes = 16;
constexpr std::size_t lf_wideSubsectionEntryBytes = 20;
// This size and the helipad size include the six bytes of id and size that lf_head puts in front,
// so bodies are allocated six bytes shorter.
constexpr std::size_t lf_airportFixedBytes = 68;
constexpr std::size_t lf_helipadBytes = 36;
// Size of an entry without its airline codes, which add four bytes each.
constexpr std::size_t lf_parkingEntryBytes = 56;
constexpr std::size_t lf_tinyRecordBytes = 8;
constexpr std::uint32_t lf_idAirport = 0x56;
constexpr std::uint32_t lf_idNotDecoded = 0x113;
constexpr std::uint32_t lf_idHelipad = 0x26;
constexpr std::uint32_t lf_idParking = 0xE7;
constexpr std::uint32_t lf_idOther = 0x20;

// Stores the low byte first and drops bits above 16, so 0x113 becomes 13 01. The bytes must
// already exist, since the string is not grown.
void lf_put16(std::string& data, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 2; ++i) data[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void lf_put32(std::string& data, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Narrows to a 32-bit float first, then stores its bit pattern, so values lose double precision
// here.
void lf_putFloat(std::string& data, std::size_t at, double value) {
  lf_put32(data, at, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

// A number as a u32 field: negative values wrap as in two's complement.
std::uint32_t lf_u32(const json& value) { return static_cast<std::uint32_t>(value.get<std::int64_t>()); }

// Rounded half to even, as the writer's round().
std::uint32_t lf_rounded(double value) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::nearbyint(value))); }

// Reads the text as a base-38 number whose digits are positions in the string below, then shifts
// it left by 5 bits. "AB" gives 12 * 38 + 13 = 469, stored as 15008. Up to five characters fit
// into the 32-bit result; lower case counts as upper case.
std::uint32_t lf_ident(const std::string& text) {
  static const std::string digits = " ?0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uint64_t value = 0;
  for (const char c : text) {
    const std::size_t digit = digits.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (digit == std::string::npos) throw std::invalid_argument("no ident character: " + text);
    value = value * 38 + digit;
  }
  return static_cast<std::uint32_t>(value << 5);
}

// A "_raw" key stores the given integer unchanged and wins over degrees. Otherwise latitude counts
// down from the north pole, 2^29 steps for 180 degrees, so 45 north gives 134217728. Longitude
// counts east from 180 west, 3 * 2^28 steps for 360 degrees, so 0 gives 402653184. With neither
// key present, at() throws.
std::uint32_t lf_coordinate(const json& item, const std::string& key, bool latitude) {
  if (item.contains(key + "_raw")) return lf_u32(item[key + "_raw"]);
  const double degrees = item.at(key).get<double>();
  return latitude ? lf_rounded((90.0 - degrees) / (180.0 / (1 << 29)))
                  : lf_rounded((degrees + 180.0) / (360.0 / (3.0 * (1 << 28))));
}

// The raw form sets the exact bits, which allows patterns such as NaN that a JSON number cannot
// express.
void lf_putFloatItem(std::string& data, std::size_t at, const json& item, const std::string& key, double fallback) {
  if (item.contains(key + "_raw"))
    lf_put32(data, at, lf_u32(item[key + "_raw"]));
  else
    lf_putFloat(data, at, item.value(key, fallback));
}

// A record or subrecord: id u16, size u32 (the real padded size unless "size" gives another), then the body.
std::string lf_head(std::uint32_t id, const json& item, const std::string& body) {
  // Reserves the six bytes for id and size, which are filled in only after padding, when the final
  // length is known.
  std::string data(6, '\0');
  data += body;
  // Pads with zeros to a multiple of 4: a body of 7 bytes makes 13 with the head and grows to 16.
  data.resize((data.size() + 3) / 4 * 4, '\0');
  lf_put16(data, 0, id);
  // A "size" in the layout changes only this field; the bytes that follow stay as they are.
  lf_put32(data, 2, item.contains("size") ? lf_u32(item["size"]) : static_cast<std::uint32_t>(data.size()));
  return data;
}

// "bytes" is the length of the whole record, so the six head bytes come off. The default 8 leaves
// 2 zeros, and values below 6 give an empty body.
std::string lf_zeros(const json& item) {
  return std::string(static_cast<std::size_t>(std::max<std::int64_t>(item.value("bytes", 8) - 6, 0)), '\0');
}

std::string lf_subrecord(const json& sub) {
  const std::string kind = sub.at("kind").get<std::string>();
  if (kind == "helipad") {
    std::string body(lf_helipadBytes - 6, '\0');
    // Offsets are written as the position in the whole subrecord minus the six head bytes, which
    // the body does not contain yet.
    lf_put32(body, 12 - 6, lf_coordinate(sub, "lon", false));
    lf_put32(body, 16 - 6, lf_coordinate(sub, "lat", true));
    lf_putFloatItem(body, 28 - 6, sub, "width", 20.0);
    return lf_head(lf_idHelipad, sub, body);
  }
  if (kind == "parking") {
    const json entries = sub.value("entries", json::array());
    std::string body(2, '\0');
    // A "count" in the layout replaces the real number of entries, while the entries themselves
    // are all still written.
    lf_put16(body, 0, sub.contains("count") ? lf_u32(sub["count"]) : static_cast<std::uint32_t>(entries.size()));
    for (const json& entry : entries) {
      const std::uint32_t airlines = lf_u32(entry.value("airlines", json(0)));
      // Packs four values into one word: name in bits 0 to 5, type in 8 to 11, number in 12 to 23
      // and the airline count from 24. Name 10, type 8, number 1 and no airlines give 0x180A.
      // Larger values are cut by the masks instead of spilling into a neighbour.
      const std::uint32_t first = (lf_u32(entry.value("name", json(0))) & 0x3F) |
                                  ((lf_u32(entry.value("type", json(8))) & 0xF) << 8) |
                                  ((lf_u32(entry.value("number", json(0))) & 0xFFF) << 12) | ((airlines & 0xFF) << 24);
      // The entry grows with its airline codes, so two airlines make it 64 bytes and the next
      // entry starts that much later.
      std::string data(lf_parkingEntryBytes + 4 * airlines, '\0');
      lf_put32(data, 0, first);
      lf_putFloat(data, 4, entry.value("radius", 20.0));
      lf_putFloatItem(data, 8, entry, "heading", 0.0);
      lf_put32(data, 28, lf_coordinate(entry, "lon", false));
      lf_put32(data, 32, lf_coordinate(entry, "lat", true));
      // The explicit length 4 keeps the closing zero byte. Without it the string would hold three
      // characters and each replace would shorten the entry by one byte.
      for (std::uint32_t k = 0; k < airlines; ++k) data.replace(lf_parkingEntryBytes + 4 * k, 4, std::string("DLH\0", 4));
      body += data;
    }
    return lf_head(lf_idParking, sub, body);
  }
  return lf_head(lf_u32(sub.value("id", json(lf_idOther))), sub, lf_zeros(sub));
}

std::string lf_records(const json& items) {
  std::string out;
  for (const json& record : items) {
    const std::string kind = record.value("kind", "other");
    if (kind == "airport") {
      std::string body(lf_airportFixedBytes - 6, '\0');
      // Elevation is stored in millimetres: 364 ft times 304.8 is 110947.2, rounded to 110947.
      // "elevation_mm" bypasses the conversion.
      lf_put32(body, 20 - 6, record.contains("elevation_mm") ? lf_u32(record["elevation_mm"])
                                                             : lf_rounded(record.value("elevation_ft", 0.0) * 304.8));
      lf_put32(body, 40 - 6, record.contains("ident") ? lf_u32(record["ident"]) : lf_ident(record.at("icao")));
      // Subrecords go into the airport's body before lf_head runs, so the airport's size field
      // covers them.
      for (const json& sub : record.value("subrecords", json::array())) body += lf_subrecord(sub);
      out += lf_head(lf_idAirport, record, body);
    } else if (kind == "0x113") {
      out += lf_head(lf_idNotDecoded, record, lf_zeros(record));
    } else if (kind == "tiny") {
      // Built once and appended "count" times, which keeps layouts with very many records short.
      const std::string tiny = lf_head(lf_idOther, json::object(), std::string(lf_tinyRecordBytes - 6, '\0'));
      for (std::int64_t i = 0; i < record.at("count").get<std::int64_t>(); ++i) out += tiny;
    } else {
      out += lf_head(lf_u32(record.value("id", json(lf_idOther))), record, lf_zeros(record));
    }
  }
  return out;
}

}  // namespace

// Writes header, section entries, subsection tables, section data and trailing records in that
// order. Offsets are needed before the data is written, so a first pass builds every section's
// records and adds up the table sizes. One ordinary section puts its table at 56 + 20 = 76 and its
// data at 92.
std::string bglBytes(const json& layout) {
  const json sections = layout.value("sections", json::array());
  const std::size_t tablesAt = lf_headerBytes + lf_sectionEntryBytes * sections.size();
  std::vector<std::size_t> tableSizes;
  std::vector<std::string> datas;
  std::size_t dataAt = tablesAt;
  for (const json& section : sections) {
    tableSizes.push_back(section.value("wide_subsections", false) ? lf_wideSubsectionEntryBytes : lf_subsectionEntryBytes);
    dataAt += tableSizes.back();
    datas.push_back(lf_records(section.value("records", json::array())));
  }
  std::string out(lf_headerBytes, '\0');
  lf_put32(out, 0, 0x19920201);
  // Changes only the stored header size; the section entries still begin after 56 bytes.
  lf_put32(out, 4, lf_u32(layout.value("header_size", json(lf_headerBytes))));
  lf_put32(out, 20, layout.contains("section_count") ? lf_u32(layout["section_count"])
                                                     : static_cast<std::uint32_t>(sections.size()));
  std::string subsections;
  // tableAt and position advance in step with the loop and must match the order in which tables
  // and data are appended below.
  std::size_t tableAt = tablesAt;
  std::size_t position = dataAt;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const json& section = sections[i];
    const std::uint32_t type = lf_u32(section.value("type", json(3)));
    std::string entry(lf_sectionEntryBytes, '\0');
    lf_put32(entry, 0, type);
    lf_put32(entry, 4, section.value("wide_subsections", false) ? 0x00010001 : 0x00000001);
    lf_put32(entry, 8, 1);
    lf_put32(entry, 12, static_cast<std::uint32_t>(tableAt));
    lf_put32(entry, 16, static_cast<std::uint32_t>(tableSizes[i]));
    out += entry;
    // In a wide table only the first 16 bytes are filled; the remaining four stay zero.
    std::string subsection(tableSizes[i], '\0');
    lf_put32(subsection, 0, type);
    lf_put32(subsection, 4, static_cast<std::uint32_t>(section.value("records", json::array()).size()));
    lf_put32(subsection, 8, static_cast<std::uint32_t>(position));
    lf_put32(subsection, 12, static_cast<std::uint32_t>(datas[i].size()));
    subsections += subsection;
    tableAt += tableSizes[i];
    position += datas[i].size();
  }
  out += subsections;
  for (const std::string& data : datas) out += data;
  // No section entry points to these records, and they do not change the section count.
  out += lf_records(layout.value("trailing", json::array()));
  // Taking the minimum means the file can only get shorter; a larger value would otherwise pad it
  // with zeros.
  if (layout.contains("truncate")) out.resize(std::min(out.size(), static_cast<std::size_t>(lf_u32(layout["truncate"]))));
  return out;
}

void writeBgls(const std::vector<std::pair<fs::path, json>>& files) {
  for (const auto& [out, layout] : files) {
    // A bare file name has no parent path, and there is no directory to create for it.
    if (out.has_parent_path()) fs::create_directories(out.parent_path());
    std::ofstream stream(out, std::ios::binary | std::ios::trunc);
    stream << bglBytes(layout);
    // Flushing brings a write error to light while the stream can still be checked. A failed
    // ASSERT leaves only this function, so the remaining files are not written but the caller goes
    // on.
    ASSERT_TRUE(stream.flush()) << "cannot write " << out;
  }
}

void writeBgl(const fs::path& out, const json& layout) { writeBgls({{out, layout}}); }

json parkingEntry(int name, int type, int number, double lat, double lon, double radius, double heading,
                  int airlines) {
  return {{"name", name}, {"type", type},     {"number", number}, {"lat", lat},
          {"lon", lon},   {"radius", radius}, {"heading", heading}, {"airlines", airlines}};
}

json parkingList(const json& entries) { return {{"kind", "parking"}, {"entries", entries}}; }

json helipad(double lat, double lon, double width) {
  return {{"kind", "helipad"}, {"lat", lat}, {"lon", lon}, {"width", width}};
}

json airportRecord(const std::string& icao, const json& subrecords, const json& extra) {
  json record = {{"kind", "airport"}, {"icao", icao}, {"elevation_ft", 364}, {"subrecords", subrecords}};
  // Extra keys are applied last, so they can replace the defaults, such as the elevation, or add
  // overrides like "ident" and "size".
  for (const auto& [key, value] : extra.items()) record[key] = value;
  return record;
}

json airportFile(const json& records) {
  // The explicit json::array keeps "sections" a list even with a single element.
  return {{"sections", json::array({{{"type", 3}, {"records", records}}})}};
}

json gateEntries(int n, double lat, double lon) {
  json entries = json::array();
  // Numbers start at 1 and each stand lies 0.0005 degrees, about 55 m, north of the previous one.
  // With the default latitude, stand 1 is at 50.0305.
  for (int i = 1; i <= n; ++i) entries.push_back(parkingEntry(10, 8, i, lat + 0.0005 * i, lon));
  return entries;
}

std::vector<std::string> withPath(std::vector<std::string> lines, const fs::path& file) {
  const std::string mark = "{path}";
  for (std::string& line : lines)
    for (std::size_t at = line.find(mark); at != std::string::npos; at = line.find(mark))
      line.replace(at, mark.size(), gf_pathToUtf8(file));
  return lines;
}

std::string sampleKey() {
  std::string text = readFile(repoRoot() / "data" / "sample" / "datakey");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void readSampleReference() {
  // The path is relative, so the working directory must already be the test's own folder.
  fs::create_directories("input");
  for (const char* name : {"dbase.enc", "airports.enc"})
    fs::copy_file(repoRoot() / "data" / "sample" / "input" / name, fs::path("input") / name,
                  fs::copy_options::overwrite_existing);
  // Emptying both tables first keeps entries of an earlier set from mixing with the sample data.
  gf_resetReferenceTables();
  gf_resetSupportedAirports();
  ASSERT_TRUE(gf_readDbase());
  ASSERT_TRUE(gf_readAirports());
}

void openScanWindow(SettingsWindow& window) {
  ASSERT_TRUE(window.open());
  ASSERT_NE(window.add(SCAN_AIRPORTS, L"button", BS_CHECKBOX, 5, 175, 12, 12), nullptr);
  ASSERT_NE(window.add(g_tbloZipButton, L"button", BS_PUSHBUTTON, 600, 175, 80, 20), nullptr);
  EnableWindow(g_tbloZipButton.hwnd(), FALSE);
  // Published last, so g_mainWindow never receives a window whose controls could not be added.
  g_mainWindow.hWnd.store(window.hwnd());
}

// Keeps the order of the file and any duplicate ids.
std::vector<std::string> ApfFile::ids() const {
  std::vector<std::string> out;
  for (const FileStand& s : stands) out.push_back(s.id);
  return out;
}

ApfFile readApfFile(const fs::path& file) {
  ApfFile out;
  pugi::xml_document doc;
  // A missing or malformed file fails no test here; it returns an empty result with loaded false,
  // so callers must check that flag.
  if (!doc.load_file(file.c_str())) return out;
  out.loaded = true;
  const pugi::xml_node root = doc.child("root");
  for (const pugi::xml_node p : root.child("parameters").children("parameter"))
    out.params[p.attribute("name").as_string()] = p.attribute("value").as_string();
  // pugixml gives an empty string, 0 or false for an absent attribute, so these fields cannot tell
  // a missing value from a zero one.
  for (const pugi::xml_node p : root.child("parkpositions").children("parkpos")) {
    out.stands.push_back({p.attribute("id").as_string(), p.attribute("latitude").as_double(),
                          p.attribute("longitude").as_double(), p.attribute("heading").as_double(),
                          p.attribute("radius").as_double(), p.attribute("cargo").as_bool(),
                          p.attribute("ramp").as_bool(), p.attribute("heli").as_bool()});
  }
  return out;
}

void BglTest::SetUp() {
  SettingsTest::SetUp();
  g_isMsfs2020.store(true);
  g_workerCount.store(4);
  g_runningScanTasks.store(0);
  g_bglWindowBytes.store(g_bglWindowBytesDefault);
  clearScanLog();
  gf_installAirportCatalogueHooks();
  gf_resetReferenceTables();
  gf_resetSupportedAirports();
  for (const char* code : {"EDDF", "EDDM", "EDFH", "EHAM", "KMCI", "LOWW"}) {
    SupportedAirport airport;
    airport.icao = IcaoCode(code);
    airport.iata = IataCode("XXX");
    // The list and the code set are filled together so that both describe the same airports.
    g_supportedAirports.push_back(airport);
    g_supportedAirportCodes.insert(airport.icao);
  }
  g_publishers = {{"Some Publisher", "somepub-"}, {"Aerosoft", "aerosoft-"}, {"TropicalSim", "tropicalsim-"}};
  g_simaddonAirports20 = {"EHAM", "LOWW"};
  g_thirdParties20 = {{"Some Publisher", {"EDDF153"}}, {"Aerosoft", {"EDDM12", "LOWW"}}, {"Some Publisher", {"EHAM7"}}};
  g_thirdParties24 = {{"Some Publisher", {"EDDF153"}}};
  fs::create_directories(g_pathMyThirdparty.path());
  fs::create_directories(g_pathMySimaddon.path());
  fs::create_directories(g_pathOutputInfo.path());
  fs::create_directories(community());
}

void BglTest::TearDown() {
  // SetUp installs neither this hook nor a scan log writer; clearing them drops whatever a test
  // has put there.
  g_airportTaskStartHook.store(nullptr);
  g_bglWindowBytes.store(g_bglWindowBytesDefault);
  g_isMsfs2020.store(true);
  g_runningScanTasks.store(0);
  g_workerCount.store(2);
  clearScanLog();
  gf_setScanLogWriter(nullptr);
  gf_resetReferenceTables();
  gf_resetSupportedAirports();
  // The base class goes last, undoing its own setup after everything built on top of it.
  SettingsTest::TearDown();
}

fs::path BglTest::bgl(const std::string& relative, const json& layout) const {
  const fs::path file = community() / relative;
  writeBgl(file, layout);
  return file;
}

std::vector<fs::path> BglTest::bgls(const std::vector<std::pair<std::string, json>>& files) const {
  std::vector<std::pair<fs::path, json>> specs;
  std::vector<fs::path> paths;
  for (const auto& [relative, layout] : files) {
    // Paths are collected in input order, so each result belongs to the layout at the same index.
    paths.push_back(community() / relative);
    specs.emplace_back(paths.back(), layout);
  }
  writeBgls(specs);
  return paths;
}

void BglTest::process(const fs::path& file) const { lf_processBGLfile(file, community()); }

std::vector<std::string> BglTest::scanLog() {
  std::lock_guard lock(g_scanLogMutex);
  // The copy is made before the lock is released, so the caller can inspect it while scan tasks go
  // on logging.
  return g_scanLog;
}

void BglTest::clearScanLog() {
  std::lock_guard lock(g_scanLogMutex);
  g_scanLog.clear();
}

std::vector<std::string> BglTest::logLines() {
  std::vector<std::string> lines;
  gf_splitLines(logText(), lines);
  // The check is needed because erasing the first element of an empty vector is undefined
  // behaviour.
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

fs::path BglTest::thirdparty(const std::string& name) { return g_pathMyThirdparty.path() / name; }
fs::path BglTest::simaddon(const std::string& name) { return g_pathMySimaddon.path() / name; }

}  // namespace qor::test
