// Test fixture for the add-on airport scan: BGL files written from JSON layouts, reference tables with a few publishers and archive lists, the scan log, and generated files read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apf/apf_writer.h"
#include "support/settings_fixture.h"

namespace qor::test {

using nlohmann::json;

const std::filesystem::path& repoRoot();
// Runs a Python tool of tools/fixtures with the arguments; false when it fails.
bool runFixtureTool(const std::string& script, const std::vector<std::string>& arguments);
// A BGL file's bytes from a layout with the key names of tools/fixtures/bgl_writer.py, which writes the same.
std::string bglBytes(const json& layout);
// The BGL files of the layouts; the test fails when one cannot be written.
void writeBgls(const std::vector<std::pair<std::filesystem::path, json>>& files);
void writeBgl(const std::filesystem::path& out, const json& layout);

// Layout pieces, with the writer's key names.
json parkingEntry(int name, int type, int number, double lat, double lon, double radius = 20.0,
                  double heading = 90.0, int airlines = 0);
json parkingList(const json& entries);
json helipad(double lat, double lon, double width = 20.0);
json airportRecord(const std::string& icao, const json& subrecords, const json& extra = json::object());
// One airport section holding the records.
json airportFile(const json& records);
// n parking entries "g1".."gN" near EDDF, type 8 (no ramp, no cargo).
json gateEntries(int n, double lat = 50.03, double lon = 8.56);

// The lines with "{path}" replaced by the file's path.
std::vector<std::string> withPath(std::vector<std::string> lines, const std::filesystem::path& file);

// The public key of the sample data set; its database and airports list copied into "input" and read.
std::string sampleKey();
void readSampleReference();

// A window where the main window stands with the SCAN_AIRPORTS check box and the disabled "tblo.zip"
// button; it becomes g_mainWindow's window.
void openScanWindow(SettingsWindow& window);

// One stand of a generated airport file as written.
struct FileStand {
  std::string id;
  double lat = 0.0;
  double lon = 0.0;
  double headingDeg = 0.0;
  double radiusM = 0.0;
  bool cargo = false;
  bool ramp = false;
  bool heli = false;
};
struct ApfFile {
  bool loaded = false;
  std::map<std::string, std::string> params;
  std::vector<FileStand> stands;
  std::vector<std::string> ids() const;
};
ApfFile readApfFile(const std::filesystem::path& file);

// The sample reference database's publisher aliases are not needed here: a small set is put in place.
// Supported: EDDF, EDDM, EDFH, EHAM, KMCI, LOWW. Publishers "Some Publisher" (alias "somepub-"),
// "Aerosoft" ("aerosoft-"), "TropicalSim" ("tropicalsim-"). simaddons: EHAM, LOWW.
// thirdparties20: Some Publisher EDDF153; Aerosoft EDDM12, LOWW; Some Publisher (second entry) EHAM7.
// thirdparties24: Some Publisher EDDF153.
class BglTest : public SettingsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path community() const { return dir() / "Community"; }
  // A BGL file below Community; several in one writer run.
  std::filesystem::path bgl(const std::string& relative, const json& layout) const;
  std::vector<std::filesystem::path> bgls(const std::vector<std::pair<std::string, json>>& files) const;
  // Runs one file as a scan task does (on this thread), the scan root being Community.
  void process(const std::filesystem::path& file) const;
  static std::vector<std::string> scanLog();
  static void clearScanLog();
  // Log.txt lines after its header.
  static std::vector<std::string> logLines();
  static std::filesystem::path thirdparty(const std::string& name);
  static std::filesystem::path simaddon(const std::string& name);
};

}  // namespace qor::test
