// Test fixture for the livery scan: the sample reference database, empty scan lists, aircraft.cfg writers
// in every encoding, and readers of the scan's output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "livery/livery_data.h"
#include "support/env_guard.h"
#include "support/settings_fixture.h"

namespace qor::test {

enum class CfgEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Ansi };

// The lines joined with the encoding's line ends (CRLF for UTF-16 and ANSI) and its byte-order mark.
// Text is given as UTF-8; for ANSI it must be Latin-1.
std::string encodeCfg(const std::vector<std::string>& lines, CfgEncoding encoding);
void writeCfg(const std::filesystem::path& path, const std::vector<std::string>& lines,
              CfgEncoding encoding = CfgEncoding::Utf8);

// One livery as LiveriesScanned.xml holds it.
struct ScannedRow {
  std::string title;
  std::string airline;
  std::string op;
  std::string model;
  bool cargo = false;
  std::string regcode;
  bool operator==(const ScannedRow&) const = default;
  auto operator<=>(const ScannedRow&) const = default;
};
void PrintTo(const ScannedRow& row, std::ostream* out);
// The rows of output/LiveriesScanned.xml in file order; empty when the file is missing.
std::vector<ScannedRow> readScannedFile();
ScannedRow rowOf(const LiveryData& livery);

// The lines of a report file; empty when the file is missing.
std::vector<std::string> reportLines(const std::filesystem::path& path);

const std::filesystem::path& sourceRoot();
// The public key of the sample data set (data/sample/datakey).
std::string sampleKey();

// Settings at their defaults, the sample database read, the scan lists empty, output folders made, the
// simulator install path pointing at the test folder (Community below it).
class ScanTest : public SettingsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path community() const { return dir() / "Community"; }
  // Scans one file as a scan task would and returns its liveries.
  static std::vector<LiveryData> scanFile(const std::filesystem::path& file, int lfolder = 1);

 private:
  EnvGuard key_{"TARVELON_DATA_KEY", sampleKey()};
};

}  // namespace qor::test
