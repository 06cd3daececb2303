// The tblo folder and zip: collecting generated airport files of known origin and packing them for the maker.
#include "apf/tblo.h"

#include <fstream>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "apf/apf_resolver.h"
#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "livery/folder_listing.h"
#include "platform/file_copy.h"
#include "refdata/airports_list.h"
#include "shell/main_window.h"

#ifndef TARVELON_BUILD_PLACEHOLDER_CREATOR
// Gathers the generated airport files that name an origin into the tblo folder and packs them into
// one zip to be mailed. lf_copyToTblo drives the work: it filters the file of each code in
// my_thirdparty, copies it, and drops the source where a redirect exists. lf_zipFolder then reads
// the folder's regular files into memory one at a time, adds them to the archive and leaves the
// final check to lf_closeZip. g_tbloReady hands the entry count to the main window, so it is
// stored before the controls are repainted.
#define TARVELON_BUILD_PLACEHOLDER_CREATOR "Unknown Creator"
#endif
#ifndef TARVELON_BUILD_CONTACT_ADDRESS
#define TARVELON_BUILD_CONTACT_ADDRESS "airports@tarvelon.example"
#endif

namespace qor {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> g_tbloReady{0};

namespace {

constexpr std::string_view kTropicalAirport = "KMCI";
constexpr std::string_view kTropicalPublisher = "TropicalSim";
// Counted in bytes and applied to manufacturer and creator only: a creator "Abc" names no origin,
// while "Abcd" does unless it is the placeholder.
constexpr std::size_t kMinOriginLength = 4;

// A missing key and an empty value both come back as empty text, so callers cannot tell them
// apart.
std::string lf_stringParam(const pugi::xml_document& doc, std::string_view key) {
  return gf_readStringParam(doc, key).value_or(std::string());
}

bool lf_namesOrigin(const std::optional<std::string>& text) {
  return text && text->size() >= kMinOriginLength && !lf_isPlaceholderCreator(*text);
}

// KMCI of one publisher is not collected: its generated file is removed instead.
bool lf_removedTropicalFile(const IcaoCode& icao, const fs::path& src) {
  // Tested before the load, so the files of other airports are not parsed here.
  if (icao.text() != kTropicalAirport) return false;
  pugi::xml_document doc;
  // A file that cannot be loaded or has another publisher stays, and goes on to the usual origin
  // test.
  if (!doc.load_file(src.c_str()) || lf_stringParam(doc, "publisher") != kTropicalPublisher) return false;
  fs::remove(src);
  return true;
}

// A collected file of an airport that keeps its redirect leaves my_thirdparty: the redirect serves it.
void lf_removeIfRedirected(const IcaoCode& icao, const fs::path& src) {
  const fs::path redirect = g_pathMyThirdparty.path() / gf_icao2txtName(icao);
  std::error_code ec;
  const bool redirected = fs::exists(redirect, ec);
  // When the state of the redirect is unknown the source is kept: only a redirect that was really
  // found may cost the file.
  if (ec) {
    gf_logWarning(fmt::format("exists({}) failed: {}", gf_pathToUtf8(redirect), gf_errorText(ec)));
    return;
  }
  if (!redirected) return;
  fs::remove(src, ec);
  if (ec) gf_logWarning(fmt::format("remove({}) failed: {}", gf_pathToUtf8(src), gf_errorText(ec)));
}

void lf_repaintControls() {
  // Without a window the handle is null and nothing happens. InvalidateRect only marks the band;
  // the painting follows with a later WM_PAINT.
  if (HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_controlsBandRect, TRUE);
}

}  // namespace

std::string_view gf_placeholderCreator() { return TARVELON_BUILD_PLACEHOLDER_CREATOR; }
std::string_view gf_contactAddress() { return TARVELON_BUILD_CONTACT_ADDRESS; }

bool lf_isPlaceholderCreator(std::string_view text) { return text == gf_placeholderCreator(); }

bool lf_readApfOrigin(const fs::path& apf) {
  pugi::xml_document doc;
  if (!doc.load_file(apf.c_str())) {
    gf_logWarning(fmt::format("'{}' not found", gf_pathToUtf8(apf)));
    return false;
  }
  // Any publisher text is enough, without the length and placeholder tests: publisher "AB" passes,
  // creator "AB" does not.
  if (!lf_stringParam(doc, "publisher").empty()) return true;
  return lf_namesOrigin(gf_readStringParam(doc, "manufacturer")) || lf_namesOrigin(gf_readStringParam(doc, "creator"));
}

void lf_copyToTblo(const std::vector<IcaoCode>& codes) {
  const fs::path tblo = g_pathTblo.path();
  for (const IcaoCode& icao : codes) {
    const fs::path src = g_pathMyThirdparty.path() / gf_icao2xmlName(icao);
    // The file is gone after a true result, so nothing below may touch it.
    if (lf_removedTropicalFile(icao, src)) continue;
    // The support test comes first, so the file of an unsupported airport is not opened for its
    // origin.
    if (!gf_isSupportedAirport(icao) || !lf_readApfOrigin(src)) continue;
    const fs::path target = tblo / gf_icao2xmlName(icao);
    std::error_code ec;
    platform::copyFileOver(src, target, ec);
    if (ec) {
      gf_logWarning(
          fmt::format("'{}' failed to copy '{}': {}", gf_pathToUtf8(src), gf_pathToUtf8(target), gf_errorText(ec)));
      // Skips lf_removeIfRedirected: after a failed copy the source may be the one good file left.
      continue;
    }
    gf_logLineFlush(fmt::format("{} copied to {}", icao, gf_pathToUtf8(target)));
    lf_removeIfRedirected(icao, src);
  }

  const std::int64_t entries = gf_countDirectoryEntries(tblo);
  if (entries == 0) {
    g_tbloReady.store(0);
    gf_logLineFlush("All your third party airports are recognised, no off line learning needed.");
    return;
  }
  const fs::path zipPath = tblo / g_pathTbloZip;
  if (!lf_zipFolder(zipPath)) gf_logWarning("Zippen TBLO folder failed");
  gf_removeXMLFilesFromDirectory();
  g_tbloReady.store(static_cast<std::uint64_t>(entries));
  g_tbloZipButton.enable();
  gf_logLineFlush("");
  gf_logLineFlush(fmt::format("Please mail {} to {}, so that these airports can join the download archive.",
                              gf_pathToUtf8(fs::absolute(zipPath)), gf_contactAddress()));
  gf_logLineFlush("");
  lf_repaintControls();
}

bool lf_zipFolder(const fs::path& zipPath) {
  const fs::path folder = g_pathTblo.path();
  if (!fs::is_directory(folder)) {
    gf_logLineFlush(fmt::format("[zip] Not a directory: {}", gf_pathToUtf8(folder)));
    return false;
  }
  std::error_code ec;
  if (zipPath.has_parent_path()) fs::create_directories(zipPath.parent_path(), ec);
  const fs::path target = fs::absolute(zipPath);
  const fs::path source = fs::absolute(folder);
  gf_logLineFlush(fmt::format("[zip] Target file: {}", gf_pathToUtf8(target)));
  gf_logLineFlush(fmt::format("[zip] Source dir : {}", gf_pathToUtf8(source)));
  // lf_copyToTblo puts the zip into the very folder that is packed. Removing the old one before
  // the folder is listed keeps it from being packed into its successor.
  if (fs::exists(target, ec)) {
    gf_logLineFlush(fmt::format("[zip] Removing old zip {}", gf_pathToUtf8(target)));
    fs::remove(target, ec);
  }
  std::string error;
  std::optional<ZipArchive> archive = ZipArchive::create(target, error);
  if (!archive) {
    gf_logLineFlush("[zip] Could not open archive for writing");
    return false;
  }
  std::uint64_t added = 0;
  for (const platform::FolderEntry& entry : gf_sortedFolderEntries(source, ec)) {
    if (!entry.isRegularFile()) continue;
    const std::optional<std::string> bytes = lf_readFileBytes(entry.path);
    // One unreadable file costs only itself; the loop goes on with the rest.
    if (!bytes) {
      gf_logLineFlush(fmt::format("[zip] READ FAIL: {}", gf_pathToUtf8(entry.path)));
      continue;
    }
    const std::string name = gf_pathToUtf8(entry.path.filename());
    gf_logLineFlush(
        fmt::format("[zip] Adding (data) {} -> {} ({} bytes)", gf_pathToUtf8(entry.path), name, bytes->size()));
    // The archive copies the bytes, so no buffer has to outlive this step.
    if (!archive->addData(name, *bytes)) {
      // Unlike a failed read, a failed add ends the loop, but the archive is still closed with the
      // files added so far.
      gf_logLineFlush(fmt::format("[zip] ERROR addData({})", name));
      break;
    }
    ++added;
  }
  return lf_closeZip(*archive, target, added);
}

bool lf_closeZip(ZipArchive& archive, const fs::path& zipPath, std::uint64_t added) {
  // Closing comes before the checks below, so that they look at the file as the finished archive
  // left it.
  const bool closed = archive.close();
  std::error_code ec;
  const bool exists = fs::exists(zipPath, ec);
  std::uint64_t size = 0;
  if (exists) {
    size = fs::file_size(zipPath, ec);
    if (ec) size = std::numeric_limits<std::uint64_t>::max();
  }
  gf_logLineFlush(fmt::format("[zip] Added {} files, ok_close={}, exists={}, size={} bytes", added, closed, exists, size));
  return added > 0 && exists && size != 0;
}

std::optional<std::string> lf_readFileBytes(const fs::path& file) {
  // Opened at the end, so that tellg gives the size without a separate query.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  // A short read gives no result rather than bytes padded with zeros. An empty file passes with
  // size 0 and returns an empty string, which is not the same as nullopt.
  if (!in.read(bytes.data(), size)) return std::nullopt;
  return bytes;
}

}  // namespace qor
