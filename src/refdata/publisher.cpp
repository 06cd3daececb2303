// Publisher detection for scenery files from their path, the publishers table and the package manifest.
#include "refdata/publisher.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <variant>

#include "foundation/log.h"
#include "foundation/textfile.h"
#include "platform/folder_entries.h"
#include "refdata/dbase.h"

namespace qor {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSimaddon = "simaddon";
constexpr std::string_view kManifestStem = "manifest";
constexpr std::string_view kManifestExtension = ".json";
constexpr std::size_t kManifestLines = 48;
constexpr std::string_view kNoPublisherPrefix = "===> ";

// Scenery of the simulator's own airports carries one of these in its package name.
constexpr std::array<std::string_view, 2> kSimAirportMarks = {"microsoft-airport", "asobo-airport"};

void lf_dropLine(const std::string&) {}

std::atomic<ScanLogWriter> g_scanLogWriter{&lf_dropLine};

void lf_scanLog(const std::string& line) { g_scanLogWriter.load()(line); }

std::string lf_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

std::string lf_jsonTextOrEmpty(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->empty()) return {};
  return it->get<std::string>();  // a number, truth value or filled container raises the type error
}

fs::path lf_findManifestIn(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  // A folder that cannot be listed has no manifest for us.
  for (const platform::FolderEntry& entry : platform::listFolder(folder, ec)) {
    if (entry.path.stem() == gf_utf8ToPath(kManifestStem) && entry.path.extension() == gf_utf8ToPath(kManifestExtension) && entry.isRegularFile())
      return entry.path;
  }
  return {};
}

std::optional<ManifestInfo> lf_readManifest(const fs::path& manifest) {
  LineFile file{manifest, {}};
  const auto read = file.read(kManifestLines);
  if (std::holds_alternative<std::string_view>(read) || file.lines.empty()) return std::nullopt;
  std::string text;
  for (const auto& line : file.lines) text += line;
  const nlohmann::json json = nlohmann::json::parse(text);
  if (!json.is_object()) return std::nullopt;
  return ManifestInfo{lf_jsonTextOrEmpty(json, "manufacturer"), lf_jsonTextOrEmpty(json, "creator"),
                      lf_jsonTextOrEmpty(json, "title")};
}

std::optional<ManifestInfo> lf_manifestIn(const fs::path& folder) {
  const fs::path manifest = lf_findManifestIn(folder);
  if (manifest.empty()) return std::nullopt;
  lf_scanLog(fmt::format("{} found", gf_pathToUtf8(manifest)));
  return lf_readManifest(manifest);
}

// The package's own folder level: Community, the package and the folder below it.
fs::path lf_packageCandidate(const fs::path& path) {
  fs::path candidate;
  int after = -1;
  for (const auto& element : path) {
    candidate /= element;
    if (after >= 0 && ++after == 2) return candidate;
    if (after < 0 && lf_lower(gf_pathToUtf8(element)) == "community") after = 0;
  }
  return after >= 0 ? path : fs::path();
}

}  // namespace

ScanLogWriter gf_setScanLogWriter(ScanLogWriter writer) {
  return g_scanLogWriter.exchange(writer != nullptr ? writer : &lf_dropLine);
}

std::optional<ManifestInfo> gf_searchManifest(const fs::path& path) {
  try {
    const fs::path candidate = lf_packageCandidate(path);
    std::error_code ec;
    if (!candidate.empty() && fs::exists(candidate, ec)) {
      if (auto manifest = lf_manifestIn(candidate)) return manifest;
    }
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      if (auto manifest = lf_manifestIn(folder)) return manifest;
      if (folder == folder.parent_path()) break;  // the root
    }
  } catch (const std::exception& e) {
    lf_scanLog(fmt::format("exception in gf_searchManifest: {}", gf_errorText(e)));
  }
  return std::nullopt;
}

PublisherInfo gf_findPublisher(const fs::path& path) {
  PublisherInfo info;
  lf_scanLog(fmt::format("\nTry to find publisher in: {}", gf_pathToUtf8(path)));
  for (const std::string_view mark : kSimAirportMarks) {
    if (gf_containsNoCase(path, mark)) {
      info.publisher = kSimaddon;
      lf_scanLog(fmt::format("from filename => publisher {}", info.publisher));
      return info;
    }
  }
  if (auto publisher = gf_publisherFromPath(path)) {
    info.publisher = std::move(*publisher);
    lf_scanLog(fmt::format("publisher '{}' found", info.publisher));
    return info;
  }
  const auto manifest = gf_searchManifest(path);
  if (!manifest) {
    lf_scanLog(fmt::format("{}No publisher found", kNoPublisherPrefix));
    return info;
  }
  info.manufacturer = manifest->manufacturer;
  info.creator = manifest->creator;
  if (!info.manufacturer.empty()) {
    if (auto publisher = gf_publisherFromPath(gf_utf8ToPath(info.manufacturer))) {
      info.publisher = std::move(*publisher);
      lf_scanLog(fmt::format("from manifest.json: manufacturer '{}' => publisher '{}'", info.manufacturer,
                             info.publisher));
      return info;
    }
  }
  if (!info.creator.empty()) {
    if (auto publisher = gf_publisherFromPath(gf_utf8ToPath(info.creator))) {
      info.publisher = std::move(*publisher);
      lf_scanLog(fmt::format("from manifest.json: creator '{}' => publisher '{}'", info.creator, info.publisher));
      return info;
    }
  }
  lf_scanLog(fmt::format("no valid info found in manifest about publisher, manufacturer:'{}', creator:'{}' {}",
                         info.manufacturer, info.creator, gf_pathToUtf8(path)));
  return info;
}

}  // namespace qor
