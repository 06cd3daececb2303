// Who published an add-on package: its manifest.json and the publishers of the reference database.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qor {

struct ManifestInfo {
  std::string manufacturer;
  std::string creator;
  std::string title;
};

struct PublisherInfo {
  std::string publisher;  // "simaddon", a publisher's own name, or empty when none was found
  std::string manufacturer;
  std::string creator;
  std::string title;  // left empty here
};

// For a file inside a package: from its path, else from the package's manifest. Writes its reasoning
// into the airport-scan log. Safe on several scan tasks at once.
PublisherInfo gf_findPublisher(const std::filesystem::path& path);
// The manifest.json of the package that holds the path, searched from the package folder and then upward.
// Never throws: errors are written to the airport-scan log and give no manifest.
std::optional<ManifestInfo> gf_searchManifest(const std::filesystem::path& path);

// The airport catalogue's scan log (its gf_addScanLogLine) as this code reaches it: the catalogue installs
// its writer at start; until then the lines go nowhere. The writer must be safe for concurrent callers.
using ScanLogWriter = void (*)(const std::string& line);
ScanLogWriter gf_setScanLogWriter(ScanLogWriter writer);

}  // namespace qor
