// Test fixture for the add-on airport scan.
#include "bgl_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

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

const fs::path& repoRoot() {
  static const fs::path root = fs::path(__FILE__).parent_path().parent_path().parent_path();
  return root;
}

namespace {

std::string lf_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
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
  return std::system(command.c_str()) == 0;
}

namespace {

fs::path lf_bglCache() {
  const char* base = std::getenv("TARVELON_TEST_TMP");
  const fs::path folder = (base != nullptr ? fs::path(base) : fs::temp_directory_path()) / "bgl_cache";
  fs::create_directories(folder);
  return folder;
}

// FNV-1a over the writer's own text and the layout: a changed writer makes new files.
std::string lf_cacheName(const std::string& writer, const std::string& layout) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::string* text : {&writer, &layout}) {
    for (const char c : *text) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    }
  }
  return fmt::format("{:016x}.bgl", h);
}

}  // namespace

void writeBgls(const std::vector<std::pair<fs::path, json>>& files) {
  static const std::string writer = readFile(repoRoot() / "tools" / "fixtures" / "bgl_writer.py");
  const fs::path cache = lf_bglCache();
  json missing = json::array();
  std::vector<fs::path> cached;
  for (const auto& [out, layout] : files) {
    cached.push_back(cache / lf_cacheName(writer, layout.dump()));
    if (!fs::exists(cached.back())) missing.push_back({{"layout", layout}, {"out", cached.back().string()}});
  }
  if (!missing.empty()) {
    const fs::path list = fs::absolute(fmt::format("bgl_batch_{}.json", ::getpid()));
    writeFile(list, missing.dump());
    const bool written = runFixtureTool("bgl_writer.py", {"--batch", list.string()});
    fs::remove(list);
    ASSERT_TRUE(written);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path& out = files[i].first;
    if (out.has_parent_path()) fs::create_directories(out.parent_path());
    fs::copy_file(cached[i], out, fs::copy_options::overwrite_existing);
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
  for (const auto& [key, value] : extra.items()) record[key] = value;
  return record;
}

json airportFile(const json& records) {
  return {{"sections", json::array({{{"type", 3}, {"records", records}}})}};
}

json gateEntries(int n, double lat, double lon) {
  json entries = json::array();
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
  fs::create_directories("input");
  for (const char* name : {"dbase.enc", "airports.enc"})
    fs::copy_file(repoRoot() / "data" / "sample" / "input" / name, fs::path("input") / name,
                  fs::copy_options::overwrite_existing);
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
  g_mainWindow.hWnd.store(window.hwnd());
}

std::vector<std::string> ApfFile::ids() const {
  std::vector<std::string> out;
  for (const FileStand& s : stands) out.push_back(s.id);
  return out;
}

ApfFile readApfFile(const fs::path& file) {
  ApfFile out;
  pugi::xml_document doc;
  if (!doc.load_file(file.c_str())) return out;
  out.loaded = true;
  const pugi::xml_node root = doc.child("root");
  for (const pugi::xml_node p : root.child("parameters").children("parameter"))
    out.params[p.attribute("name").as_string()] = p.attribute("value").as_string();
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
  g_airportTaskStartHook.store(nullptr);
  g_bglWindowBytes.store(g_bglWindowBytesDefault);
  g_isMsfs2020.store(true);
  g_runningScanTasks.store(0);
  g_workerCount.store(2);
  clearScanLog();
  gf_setScanLogWriter(nullptr);
  gf_resetReferenceTables();
  gf_resetSupportedAirports();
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
    paths.push_back(community() / relative);
    specs.emplace_back(paths.back(), layout);
  }
  writeBgls(specs);
  return paths;
}

void BglTest::process(const fs::path& file) const { lf_processBGLfile(file, community()); }

std::vector<std::string> BglTest::scanLog() {
  std::lock_guard lock(g_scanLogMutex);
  return g_scanLog;
}

void BglTest::clearScanLog() {
  std::lock_guard lock(g_scanLogMutex);
  g_scanLog.clear();
}

std::vector<std::string> BglTest::logLines() {
  std::vector<std::string> lines;
  gf_splitLines(logText(), lines);
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

fs::path BglTest::thirdparty(const std::string& name) { return g_pathMyThirdparty.path() / name; }
fs::path BglTest::simaddon(const std::string& name) { return g_pathMySimaddon.path() / name; }

}  // namespace qor::test
