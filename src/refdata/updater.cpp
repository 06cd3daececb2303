// The version check, the data-file and sim-addon updates and the preparation of a new program version.
#include "refdata/updater.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "livery/regcodes.h"
#include "platform/new_file.h"
#include "platform/user_api.h"
#include "platform/zone_mark.h"
#include "refdata/airports_list.h"
#include "refdata/dbase.h"
#include "refdata/downloader.h"
#include "refdata/zip.h"
#include "shell/app_main.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"

namespace qor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kVersionsJson = "versions.json";
constexpr std::string_view kSimAddonZip = "my_simaddon2024.zip";
constexpr std::string_view kSimAddonServerFolder = "mysimaddon24/";
constexpr std::string_view kSimAddonStaging = "my_simaddon.part";
constexpr std::string_view kPackageZip = "latest_version.zip";
constexpr std::string_view kReleaseFolder = "release/";
constexpr std::string_view kProductFolder = "Tarvelon";
constexpr std::string_view kDocsFolder = "docs/";
constexpr std::string_view kReadme = "README.txt";
constexpr std::string_view kWriteTestName = ".write_test.tmp";
// Only a redirect's first line counts; anything this large is no redirect.
constexpr std::size_t kMaxRedirectBytes = 65536;

constexpr std::string_view kNewVersionFailed =
    "The downloading/unzipping of the new version failed? Try manually via the Wendrake website";
constexpr std::string_view kExplorerFailedStatus =
    "Opening file explorer at the new version failed? Try manually via the Wendrake website.";
constexpr std::string_view kRunAsAdministrator = "A new version is available. Run the installer as Administrator";
constexpr std::string_view kRunNormally =
    "A new version is available.\nThe installer can be executed normally (no Administrator rights required).";

enum class ComponentKind { Program, SimAddon, DataFile, ScanSwitch };

struct Component {
  std::string_view key;
  ComponentKind kind;
  StringParam* version;         // null for the program's own version
  const FixedName* serverName;  // the data file's name on the server
  const FixedName* localFile;   // brought forward also when this is missing
  CheckBoxParam* scan;
  std::string (*parse)(const fs::path& plain);  // the data file's start-up reading
};

// In the order the check examines them.
const std::array<Component, 7> kComponents{{
    {"msfs", ComponentKind::Program, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"simaddon", ComponentKind::SimAddon, &MYSIMADDON24_VERSION, nullptr, nullptr, nullptr, nullptr},
    {"airports", ComponentKind::DataFile, &AIRPORTS_VERSION, &g_pathAirportsEnc, &g_pathInputAirportsEnc, nullptr,
     &gf_checkAirportsXml},
    {"aig", ComponentKind::DataFile, &AIG_VERSION, &g_pathAigRegcodesEnc, &g_pathInputAigRegcodesEnc, nullptr,
     &gf_checkAigRegcodesXml},
    {"liveries", ComponentKind::ScanSwitch, &LIV_SCAN_VERSION, nullptr, &g_pathLiveriesScanned, &SCAN_LIVERIES,
     nullptr},
    {"addons", ComponentKind::ScanSwitch, &ADDONS_SCAN_VERSION, nullptr, nullptr, &SCAN_AIRPORTS, nullptr},
    {"dbase", ComponentKind::DataFile, &DBASE_VERSION, &g_pathDbaseEnc, &g_pathInputDbaseEnc, nullptr,
     &gf_checkDbaseXml},
}};

// What the last check could not fetch; only the start-up worker runs the check and reads these.
std::optional<DownloadFailure> g_versionsFailure;
std::vector<std::pair<fs::path, DownloadFailure>> g_dataFileFailures;

void lf_logUpdated(std::string_view key, const VersionData& server) {
  gf_logLine(fmt::format("{} updated to {}", key, gf_versionText(server)));
}
void lf_logUpToDate(std::string_view key) { gf_logLine(fmt::format("{} version up-to-date", key)); }
void lf_logVersionNotFound(std::string_view key) { gf_logWarning(fmt::format("{} version not found", key)); }

// An empty setting is a first start, not a malformed text worth a log line.
VersionData lf_localVersion(const StringParam& setting) {
  const std::string text = setting.value();
  return text.empty() ? VersionData() : VersionData(text);
}

bool lf_wholeNumber(const json& object, const char* name, std::int32_t& out) {
  const auto it = object.find(name);
  if (it == object.end()) return false;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
    out = static_cast<std::int32_t>(v);
    return true;
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
    out = static_cast<std::int32_t>(v);
    return true;
  }
  // 15.0 is a whole number too; 15.5 is not.
  if (!it->is_number_float()) return false;
  const double v = it->get<double>();
  if (!(v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) ||
      v != std::trunc(v))
    return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

enum class ServerVersion { Found, Missing, Invalid };

ServerVersion lf_serverVersion(const json& root, std::string_view key, VersionData& out) {
  if (!root.is_object()) return ServerVersion::Missing;
  const auto it = root.find(std::string(key));
  if (it == root.end()) return ServerVersion::Missing;
  if (!it->is_object()) return ServerVersion::Invalid;
  VersionData v;
  if (!lf_wholeNumber(*it, "major", v.major) || !lf_wholeNumber(*it, "minor", v.minor) ||
      !lf_wholeNumber(*it, "patch", v.patch))
    return ServerVersion::Invalid;
  out = v;
  return ServerVersion::Found;
}

// Only "not found" counts as missing; any other failure to look is an error of the check.
bool lf_isMissing(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return true;
  if (ec) throw fs::filesystem_error("exists", path, ec);
  return false;
}

// Removes a working file; "not found" is no failure.
void lf_removeWorkingFile(const fs::path& path, std::string_view warning) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    gf_logWarning(fmt::format(fmt::runtime(warning), gf_errorText(ec)));
}

// Removes the downloaded zip on every way out of the step that fetched it.
class WorkingFileRemover {
 public:
  WorkingFileRemover(fs::path path, std::string_view warning) : path_(std::move(path)), warning_(warning) {}
  ~WorkingFileRemover() {
    try {
      lf_removeWorkingFile(path_, warning_);
    } catch (const std::exception&) {
      // A log that cannot be written must not turn into a second exception.
    }
  }
  WorkingFileRemover(const WorkingFileRemover&) = delete;
  WorkingFileRemover& operator=(const WorkingFileRemover&) = delete;

 private:
  fs::path path_;
  std::string_view warning_;
};

void lf_switchScanOn(CheckBoxParam& scan) {
  scan.setValue(true);
  scan.save();
  scan.showCheck();
  const HWND window = g_mainWindow.hWnd.load();
  if (window != nullptr) InvalidateRect(window, &g_controlsBandRect, TRUE);
}

// --- the sim-addon redirects ---

bool lf_simAddonFolderEmpty() {
  const fs::path folder = g_pathMySimaddon.path();
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (status.type() == fs::file_type::not_found) return true;
  if (ec) throw fs::filesystem_error("status", folder, ec);
  if (!fs::is_directory(status)) return true;
  const bool empty = platform::listFolder(folder, ec).empty();
  if (ec) throw fs::filesystem_error("is_empty", folder, ec);
  return empty;
}

// The airport code an entry name stands for: its last element without the extension. Names that climb out,
// start at a root or name a drive are refused whole, whatever their stem.
std::optional<IcaoCode> lf_redirectCode(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find(':') != std::string_view::npos)
    return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find_first_of("/\\", start);
    if (name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..")
      return std::nullopt;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string_view last = name.substr(start);
  const std::size_t dot = last.rfind('.');
  const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? last : last.substr(0, dot);
  try {
    return IcaoCode(stem);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

bool lf_containsNoCase(std::string_view text, std::string_view lowerNeedle) {
  if (lowerNeedle.size() > text.size()) return false;
  for (std::size_t i = 0; i + lowerNeedle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < lowerNeedle.size() && same; ++k) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == lowerNeedle[k];
    }
    if (same) return true;
  }
  return false;
}

// The redirect's path is its first line: it must name an airport file below the program or server folders,
// never climb, start at a root, carry a scheme or drive, or hide any of these behind escapes.
std::string lf_checkRedirect(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string_view line = text.substr(0, text.find('\n'));
  while (!line.empty() && std::string_view(" \t\r\n\v\f").find(line.back()) != std::string_view::npos)
    line.remove_suffix(1);
  if (line.size() < 4 || !lf_containsNoCase(line.substr(line.size() - 4), ".xml")) return "no airport file path";
  if (line.front() == '/' || line.front() == '\\') return "an absolute path";
  if (line.find("..") != std::string_view::npos) return "a '..' in the path";
  if (line.find("//") != std::string_view::npos || line.find("\\\\") != std::string_view::npos)
    return "an empty path element";
  for (const char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "a control character";
    if (c == ':' || c == '?' || c == '#' || c == '@') return "a URL or drive part";
  }
  for (const std::string_view escape : {"%2e", "%2f", "%5c", "%25", "%00", "%3a"})
    if (lf_containsNoCase(line, escape)) return "an escaped separator";
  return {};
}

enum class SimAddonResult { Updated, UpToDate, Failed };

// Unpacks every valid redirect into the staging folder; false when the archive could not be read whole.
bool lf_unpackRedirects(const ZipArchive& archive, const fs::path& zipPath, const fs::path& staging,
                        std::int64_t& count) {
  for (const ZipEntry& entry : archive.entries()) {
    if (entry.isFolder()) continue;
    const std::optional<IcaoCode> code = lf_redirectCode(entry.name);
    if (!code) {
      gf_logWarning(fmt::format("Skipped zip entry '{}': not an airport code", entry.name));
      continue;
    }
    // One oversized entry costs only its own airport, not the whole update.
    if (entry.size > kMaxRedirectBytes) {
      gf_logWarning(fmt::format("Skipped zip entry '{}': {} bytes, more than the {} of a redirect", entry.name,
                                entry.size, kMaxRedirectBytes));
      continue;
    }
    const std::optional<std::string> text = archive.entryText(entry, kMaxRedirectBytes);
    if (!text) {
      gf_logWarning(fmt::format("Could not read {} from {}: {}", entry.name, gf_pathToUtf8(zipPath),
                                archive.errorText()));
      return false;
    }
    if (const std::string bad = lf_checkRedirect(*text); !bad.empty()) {
      gf_logWarning(fmt::format("Skipped zip entry '{}': {}", entry.name, bad));
      continue;
    }
    const fs::path out = staging / gf_utf8ToPath(code->text() + ".txt");
    if (!gf_writeTextFile(*text, out, false)) {
      gf_logWarning(fmt::format("Failed to write file: {}", gf_pathToUtf8(out)));
      return false;
    }
    ++count;
  }
  return true;
}

// Empties (or makes) airports/my_simaddon and moves the staged files in.
bool lf_swapInRedirects(const fs::path& staging) {
  const fs::path folder = g_pathMySimaddon.path();
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (status.type() == fs::file_type::not_found) {
    fs::create_directories(folder, ec);
    if (ec) {
      gf_logWarning(fmt::format("Could not create directory {}: {}", gf_pathToUtf8(folder), gf_errorText(ec)));
      return false;
    }
  } else if (ec) {
    throw fs::filesystem_error("exists", folder, ec);
  } else {
    gf_removeFilesFromDirectory(folder);
  }
  for (const platform::FolderEntry& entry : gf_listFolder(staging)) {
    const fs::path target = folder / entry.path.filename();
    fs::rename(entry.path, target, ec);
    if (ec) gf_logWarning(fmt::format("Failed to write file: {}", gf_pathToUtf8(target)));
  }
  return true;
}

SimAddonResult lf_updateSimAddon(const VersionData& server) {
  const fs::path zipPath = gf_utf8ToPath(kSimAddonZip);
  const WorkingFileRemover removeZip(zipPath, "Warning: could not remove downloaded zip: {}");
  if (!(server > lf_localVersion(MYSIMADDON24_VERSION)) && !lf_simAddonFolderEmpty()) return SimAddonResult::UpToDate;
  {
    CurlHandle handle;
    const std::string url = fmt::format("{}{}{}", gf_downloadBase(), kSimAddonServerFolder, kSimAddonZip);
    if (!gf_downloadFile(handle, url, zipPath, true, g_maxRedirectZipBytes, gf_checkZipBody))
      return SimAddonResult::Failed;
  }
  std::string error;
  std::optional<ZipArchive> archive = ZipArchive::openForReading(zipPath, error);
  if (!archive) {
    gf_logWarning(fmt::format("Could not open {}", gf_pathToUtf8(zipPath)));
    return SimAddonResult::Failed;
  }

  // The folder changes only once the whole archive was read: a broken one leaves it as it was.
  const fs::path staging = g_pathAirports / gf_utf8ToPath(kSimAddonStaging);
  std::error_code ec;
  platform::removeTree(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) {
    gf_logWarning(fmt::format("Could not create directory {}: {}", gf_pathToUtf8(staging), gf_errorText(ec)));
    return SimAddonResult::Failed;
  }
  std::int64_t count = 0;
  const bool whole = lf_unpackRedirects(*archive, zipPath, staging, count);
  archive->close();
  const bool swapped = whole && lf_swapInRedirects(staging);
  platform::removeTree(staging, ec);
  if (!swapped) return SimAddonResult::Failed;

  gf_setStatus(fmt::format("{} unzipped {} files", gf_pathToUtf8(zipPath), count), true);
  MYSIMADDON24_VERSION.setAndSave(gf_versionText(server));
  return SimAddonResult::Updated;
}

// --- the reference files and the scan switches ---

void lf_updateDataFile(const Component& c, const VersionData& server) {
  if (server > lf_localVersion(*c.version) || lf_isMissing(c.localFile->path())) {
    DownloadFailure failure;
    if (gf_downloadDataFile(c.serverName->path(), c.localFile->path(), c.parse, &failure)) {
      c.version->setAndSave(gf_versionText(server));
      lf_logUpdated(c.key, server);
    } else {
      g_dataFileFailures.emplace_back(c.localFile->path(), std::move(failure));
    }
    return;
  }
  lf_logUpToDate(c.key);
}

void lf_updateScanSwitch(const Component& c, const VersionData& server) {
  if (server > lf_localVersion(*c.version) || (c.localFile != nullptr && lf_isMissing(c.localFile->path()))) {
    lf_switchScanOn(*c.scan);
    c.version->setAndSave(gf_versionText(server));
    lf_logUpdated(c.key, server);
    return;
  }
  lf_logUpToDate(c.key);
}

// --- the new program version ---

bool lf_folderWritable(const fs::path& folder) {
  const fs::path probe = folder / gf_utf8ToPath(kWriteTestName);
  std::error_code ec;
  fs::remove(probe, ec);
  // Exclusive: nothing planted under the name is written through.
  std::FILE* file = platform::createNewFile(probe, true);
  if (file == nullptr) return false;
  const bool wrote = std::fputc(0, file) != EOF;
  const bool closed = std::fclose(file) == 0;
  fs::remove(probe, ec);
  return wrote && closed;
}

// Windows checks a file marked as come from the internet before it runs it. A file system without the mark's
// stream (FAT32, exFAT) leaves the file unmarked, which the user may still run.
void lf_markDownloaded(const fs::path& file) {
  std::error_code ec;
  if (!platform::markFromInternet(file, ec))
    gf_logWarning(
        fmt::format("Could not mark {} as downloaded from the internet: {}", gf_pathToUtf8(file), gf_errorText(ec)));
}

// Each entry replaces the one before; the last one is the installer. A failed entry leaves no installer.
void lf_unpackInstaller(const fs::path& package, const fs::path& installer) {
  std::string error;
  std::optional<ZipArchive> archive = ZipArchive::openForReading(package, error);
  if (!archive) {
    gf_logWarning(fmt::format("Could not open {}", gf_pathToUtf8(package)));
    return;
  }
  for (const ZipEntry& entry : archive->entries()) {
    lf_removeWorkingFile(installer, "Warning: could not remove old installer: {}");
    std::ofstream out(installer, std::ios::binary | std::ios::trunc);
    if (!out) {
      gf_logWarning(fmt::format("Could not create output file {}", gf_pathToUtf8(installer)));
      continue;
    }
    int code = archive->streamEntry(entry, out);
    out.close();
    if (code == 0 && out.fail()) code = g_zipWriteErrorCode;
    if (code != 0) {
      gf_logWarning(fmt::format("Unzipping error code: {}", code));
      lf_removeWorkingFile(installer, "Warning: could not remove old installer: {}");
      continue;
    }
    gf_logLine(fmt::format("{} unzipped to {}", gf_pathToUtf8(package), gf_pathToUtf8(installer)));
  }
  archive->close();
}

void lf_prepareNewVersionFolder(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (status.type() == fs::file_type::not_found) {
    fs::create_directory(folder, ec);
    if (ec) throw fs::filesystem_error("create_directory", folder, ec);
    return;
  }
  if (ec) throw fs::filesystem_error("exists", folder, ec);
  gf_removeFilesFromDirectory(folder);
}

bool lf_downloadNewVersion(const VersionData& server) {
  const fs::path package = gf_utf8ToPath(kPackageZip);
  const fs::path installer = g_pathInstaller.path();
  const fs::path folder = g_pathNewVersion.path();
  // An installer left by an earlier run must never pass for the new one.
  lf_removeWorkingFile(installer, "Warning: could not remove old installer: {}");
  {
    const WorkingFileRemover removePackage(package, "Warning: could not remove downloaded zip: {}");
    CurlHandle handle;
    const std::string url =
        fmt::format("{}{}/{}", gf_downloadBase() + std::string(kReleaseFolder), kProductFolder, kPackageZip);
    if (!gf_downloadFile(handle, url, package, true, g_maxInstallerPackageBytes, gf_checkZipBody)) {
      gf_setStatus(fmt::format("Downloading program installer file version {} failed", gf_versionText(server)), true);
    } else {
      gf_logLine(fmt::format("Downloaded {}", gf_pathToUtf8(package)));
      lf_markDownloaded(package);
      lf_unpackInstaller(package, installer);
    }
    lf_prepareNewVersionFolder(folder);
  }

  std::error_code ec;
  if (!fs::exists(installer, ec)) {
    gf_logWarning(fmt::format("{} does not exists?", gf_pathToUtf8(installer)));
    return false;
  }
  const fs::path destination = folder / installer;
  fs::path intermediate = destination;
  intermediate += u8".part";
  fs::remove(destination, ec);
  fs::remove(intermediate, ec);

  const auto sizeBefore = fs::file_size(installer, ec);
  if (ec) {
    gf_logLine(fmt::format("file_size({}) failed: {}", gf_pathToUtf8(installer), gf_errorText(ec)));
    return false;
  }
  fs::rename(installer, intermediate, ec);
  if (ec) {
    gf_logLine(fmt::format("could not rename {} => {}: {}", gf_pathToUtf8(installer), gf_pathToUtf8(intermediate),
                           gf_errorText(ec)));
    return false;
  }
  const auto sizeAfter = fs::file_size(intermediate, ec);
  if (ec) {
    gf_logLine(fmt::format("file_size({}) failed: {}", gf_pathToUtf8(intermediate), gf_errorText(ec)));
    return false;
  }
  if (sizeBefore != sizeAfter) {
    gf_logLine(fmt::format("rename {} => {} suspicious: size {} != {}", gf_pathToUtf8(installer),
                           gf_pathToUtf8(intermediate), sizeBefore, sizeAfter));
    return false;
  }
  fs::rename(intermediate, destination, ec);
  if (ec) {
    gf_logLine(fmt::format("could not finalize rename {} => {}: {}", gf_pathToUtf8(intermediate),
                           gf_pathToUtf8(destination), gf_errorText(ec)));
    return false;
  }
  // Marked under the name the user finds it by.
  lf_markDownloaded(destination);
  lf_removeWorkingFile(installer, "Warning: could not remove extracted: {}");
  return true;
}

// Ends with the stop request, or throws when no installer could be prepared.
bool lf_offerNewVersion(const VersionData& server) {
  if (!lf_downloadNewVersion(server)) throw UserErrorException(112, std::string(kNewVersionFailed));
  const fs::path folder = g_pathNewVersion.path();
  {
    CurlHandle handle;
    const std::string url = fmt::format("{}{}{}", gf_downloadBase(), kDocsFolder, g_pathReleaseNotes.text());
    if (gf_downloadFile(handle, url, folder / g_pathReleaseNotes, true, g_maxPdfBytes, gf_checkPdfBody))
      lf_markDownloaded(folder / g_pathReleaseNotes);
    else
      gf_logWarning(fmt::format("could not download {} to {}", g_pathReleaseNotes.text(), gf_pathToUtf8(folder)));
  }
  const fs::path programFolder = fs::current_path();
  const std::string message = gf_installerAdminMessage(programFolder);
  gf_logLineFlush(message);
  gf_writeTextFile(message, folder / gf_utf8ToPath(kReadme), true);

  // The user runs the installer; the program only shows where it is.
  if (gf_shellOpen(programFolder / folder / g_pathInstaller)) {
    LogBlock block;
    if (block.isOpen()) block.flush();
  } else {
    platform::messageBoxOwnedBy(g_mainWindow.hWnd.load(), L"Could not open File Explorer at new version", L"TRVN",
                                MB_ICONWARNING | MB_OK);
    gf_setStatus(std::string(kExplorerFailedStatus), true);
  }
  gf_requestStop(ExitReason::NewVersion, 0);
  return false;
}

}  // namespace

std::string gf_versionText(const VersionData& version) {
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

// There is no elevation to ask for here: whoever may write the program folder may replace the program.
std::string gf_installerAdminMessage(const fs::path& programFolder) {
  return std::string(lf_folderWritable(programFolder) ? kRunNormally : kRunAsAdministrator);
}

std::optional<DownloadFailure> gf_dataFileFailure(const fs::path& localFile) {
  for (const auto& [file, failure] : g_dataFileFailures)
    if (file == localFile) return failure;
  return g_versionsFailure;
}

bool gf_checkForUpdates() {
  const fs::path versionsFile = gf_utf8ToPath(kVersionsJson);
  // The body check is the one parse: a file that does not parse counts as not fetched, so a broken file on
  // the server never ends a start.
  g_versionsFailure.reset();
  g_dataFileFailures.clear();
  json root;
  {
    CurlHandle handle;
    const BodyCheck parse = [&root](const fs::path& body) { return gf_parseJsonBody(body, root); };
    DownloadFailure failure;
    if (!gf_downloadFile(handle, gf_downloadBase() + std::string(kVersionsJson), versionsFile, false,
                         g_maxVersionsJsonBytes, parse, &failure)) {
      gf_logWarning("Downloading version info from my web site failed!");
      g_versionsFailure = std::move(failure);
      return true;
    }
  }
  std::error_code ec;
  fs::remove(versionsFile, ec);
  if (ec) throw fs::filesystem_error("remove", versionsFile, ec);

  for (const Component& c : kComponents) {
    // The 2020 generation has no sim-addon package: the key is neither read nor logged.
    if (c.kind == ComponentKind::SimAddon && g_isMsfs2020.load()) continue;
    VersionData server;
    switch (lf_serverVersion(root, c.key, server)) {
      case ServerVersion::Missing:
        lf_logVersionNotFound(c.key);
        continue;
      case ServerVersion::Invalid:
        gf_logWarning(fmt::format("{} version in versions.json has no whole-number major, minor and patch", c.key));
        continue;
      case ServerVersion::Found:
        break;
    }
    switch (c.kind) {
      case ComponentKind::Program:
        gf_logLine(fmt::format("{} program version at web = {}", c.key, gf_versionText(server)));
        if (server > g_programVersion) return lf_offerNewVersion(server);
        lf_logUpToDate(c.key);
        break;
      case ComponentKind::SimAddon:
        switch (lf_updateSimAddon(server)) {
          case SimAddonResult::Updated:
            lf_logUpdated(c.key, server);
            break;
          case SimAddonResult::UpToDate:
            lf_logUpToDate(c.key);
            break;
          case SimAddonResult::Failed:
            gf_logWarning(fmt::format("{} update failed; it is tried again at the next start", c.key));
            break;
        }
        break;
      case ComponentKind::DataFile:
        lf_updateDataFile(c, server);
        break;
      case ComponentKind::ScanSwitch:
        lf_updateScanSwitch(c, server);
        break;
    }
  }
  return true;
}

}  // namespace qor
