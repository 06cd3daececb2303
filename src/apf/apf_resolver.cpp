// Resolution of an airport's file: redirects and files of my_thirdparty, then my_simaddon, then the
// server's stock archive; and the download of a server file.
#include "apf/apf_resolver.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "refdata/airports_list.h"
#include "refdata/downloader.h"
#include "shell/run_state.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTrailingWhiteSpace = " \t\r\n\v\f";
// Compared without regard to case in lf_endsWithXml, but appended as it stands when a name is
// built from an ICAO code.
constexpr std::string_view kXmlExtension = ".xml";
constexpr std::size_t kMinRedirectLength = 4;
// These have a meaning of their own in a URL (port, query, fragment, user part), and
// gf_downloadApf puts a server path into its URL unescaped.
constexpr std::string_view kUnsafeCharacters = ":?#@";
// The one percent sequence let through; others such as "%2F" or "%2e" could hide a slash or a dot
// from the segment check.
constexpr std::string_view kEscapedBlank = "%20";
// Far above the largest airport file (a few MiB with every option learned).
constexpr std::uint64_t kMaxApfBytes = std::uint64_t{64} << 20;

struct RedirectForm {
  std::string_view prefix;
  // The file name counts too: "archive/stock/KSEA.xml" has 3 segments, while
  // "archive/thirdparty/KSEA.xml" fails because the publisher's folder is missing and 4 are
  // needed.
  std::size_t minSegments;  // of the whole path
};
// The places a redirect may point to; a thirdparty path names its publisher's folder first.
constexpr std::array<RedirectForm, 4> kRedirectForms{{
    {"archive/stock/", 3},
    {"archive/simaddon/", 3},
    {"archive/thirdparty/", 4},
    {"airports/", 2},
}};

struct GenerationFolder {
  std::string_view pathPrefix;
  std::string_view folder;
};
// On the 2024 generation, stock and simaddon files still come from the 2020 folder.
constexpr std::array<GenerationFolder, 2> k2024SharedFolders{{
    {"archive/stock/", "MSFS/"},
    {"archive/simaddon/", "MSFS/"},
}};
constexpr std::string_view k2020Folder = "MSFS/";
constexpr std::string_view k2024Folder = "MSFS2024/";

bool lf_endsWithXml(std::string_view text) {
  // Without this test the subtraction below would wrap around for texts shorter than the
  // extension.
  if (text.size() < kXmlExtension.size()) return false;
  const std::string_view tail = text.substr(text.size() - kXmlExtension.size());
  return std::equal(tail.begin(), tail.end(), kXmlExtension.begin(),
                    [](char a, char b) { return lf_toUpperChar(a) == lf_toUpperChar(b); });
}

bool lf_hasSafeCharacters(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Where char is signed, bytes of UTF-8 names from 0x80 up would be negative and fail the
    // control character test without this cast.
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7f || kUnsafeCharacters.find(path[i]) != std::string_view::npos) return false;
    if (path[i] == '%' && path.substr(i, kEscapedBlank.size()) != kEscapedBlank) return false;
  }
  return true;
}

// Expects forward slashes; gf_readApfRedirect converts backslashes first. The path must be
// relative, free of empty, "." and ".." segments, and begin with one of kRedirectForms. So
// "airports//a.xml" and "airports/../a.xml" both fail, as does a trailing slash.
bool lf_isSafeRedirect(std::string_view path) {
  if (path.empty() || path.front() == '/' || !lf_hasSafeCharacters(path)) return false;
  std::size_t segments = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    ++segments;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::any_of(kRedirectForms.begin(), kRedirectForms.end(), [&](const RedirectForm& form) {
    return path.starts_with(form.prefix) && segments >= form.minSegments;
  });
}

// Unknown state counts as an error of the "exists" operation.
bool lf_existsOrThrow(const fs::path& path) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  // A file that is merely absent leaves ec clear and yields false; only a state that can't be
  // determined throws.
  if (ec) throw fs::filesystem_error("exists", path, ec);
  return exists;
}

bool lf_existsQuietly(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

const SupportedAirport* lf_supportedEntry(const IcaoCode& icao) {
  const auto it = std::find_if(g_supportedAirports.begin(), g_supportedAirports.end(),
                               [&icao](const SupportedAirport& a) { return a.icao == icao; });
  return it == g_supportedAirports.end() ? nullptr : &*it;
}

bool lf_hasStockStands(const IcaoCode& icao) {
  const SupportedAirport* entry = lf_supportedEntry(icao);
  return entry != nullptr && entry->stands >= 1;
}

std::string_view lf_generationFolder(std::string_view serverPath) {
  // The 2020 generation takes every server path from its own folder; the table matters only for
  // 2024, where for example "archive/thirdparty/..." matches no row and gets "MSFS2024/".
  if (g_isMsfs2020.load()) return k2020Folder;
  for (const GenerationFolder& row : k2024SharedFolders)
    if (serverPath.starts_with(row.pathPrefix)) return row.folder;
  return k2024Folder;
}

// A server answer is an airport file when it parses with a "root" or a top-level "meta".
std::string lf_checkApfBody(const fs::path& body) {
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_file(body.c_str());
  if (!result) return fmt::format("not XML: {}", result.description());
  if (!doc.child("root") && !doc.child("meta")) return "not an airport file";
  return {};
}

}  // namespace

fs::path gf_icao2xmlName(const IcaoCode& icao) { return gf_utf8ToPath(gf_icao2xmlText(icao)); }

std::string gf_icao2xmlText(const IcaoCode& icao) { return icao.text() + std::string(kXmlExtension); }

fs::path gf_icao2txtName(const IcaoCode& icao) { return gf_utf8ToPath(icao.text() + ".txt"); }

bool gf_readApfRedirect(const fs::path& file, std::string& out) {
  // Cleared first, so out is empty whenever the result is false.
  out.clear();
  if (!lf_existsQuietly(file)) return false;
  LineFile lines{file, {}};
  const auto read = lines.read(1);
  const auto* list = std::get_if<const std::vector<std::string>*>(&read);
  if (list == nullptr || (*list)->empty()) return false;
  std::string line = (*list)->front();
  // For a line of nothing but white space the search gives npos, and npos + 1 wraps to 0, so the
  // whole line is erased and the length test rejects it. Leading blanks stay and make the prefix
  // test fail.
  line.erase(line.find_last_not_of(kTrailingWhiteSpace) + 1);
  if (line.size() < kMinRedirectLength || !lf_endsWithXml(line)) return false;
  // Must come before the safety check, which splits at '/' only: "airports\..\a.xml" would
  // otherwise hide its ".." segment.
  std::replace(line.begin(), line.end(), '\\', '/');
  if (!lf_isSafeRedirect(line)) {
    gf_logWarning(fmt::format("redirect {} ignored: unsafe path '{}'", gf_pathToUtf8(file), gf_sanitizeUtf8(line)));
    return false;
  }
  out = std::move(line);
  return true;
}

// The first hit wins, and within a folder the redirect comes before the airport's own XML file.
// The result is a redirect's path, a local path, a stock server path, or empty when nothing is
// found. A redirect that is refused falls through to the XML file of the same folder.
std::string gf_findApfPath(const IcaoCode& icao) {
  const fs::path xmlName = gf_icao2xmlName(icao);
  const fs::path txtName = gf_icao2txtName(icao);
  for (const fs::path& folder : {g_pathMyThirdparty.path(), g_pathMySimaddon.path()}) {
    std::string redirect;
    // The target is returned without testing that it exists.
    if (gf_readApfRedirect(folder / txtName, redirect)) return redirect;
    const fs::path local = folder / xmlName;
    if (lf_existsOrThrow(local)) return gf_pathToUtf8(local);
  }
  if (lf_hasStockStands(icao)) return "archive/stock/" + gf_icao2xmlText(icao);
  return {};
}

// Looks in the same places as gf_findApfPath, but a .txt file counts by its presence alone; its
// content is not read, so true does not promise a usable path.
bool gf_hasApf(const IcaoCode& icao) {
  for (const fs::path& folder : {g_pathMyThirdparty.path(), g_pathMySimaddon.path()}) {
    if (lf_existsOrThrow(folder / gf_icao2xmlName(icao))) return true;
    if (lf_existsOrThrow(folder / gf_icao2txtName(icao))) return true;
  }
  return lf_hasStockStands(icao);
}

// Returns an empty string on success, else the error text, which is also logged.
std::string gf_downloadApf(const std::string& serverPath, const fs::path& local) {
  const std::string url = fmt::format("{}{}{}", gf_downloadBase(), lf_generationFolder(serverPath), serverPath);
  CurlHandle handle;
  if (gf_downloadFile(handle, url, local, false, kMaxApfBytes, &lf_checkApfBody)) return {};
  // Whatever is left at the local path after a failure is removed, so that it can't be taken for
  // the airport's file later.
  if (lf_existsOrThrow(local)) fs::remove(local);
  std::string error = fmt::format("failed to download: '{}'", url);
  gf_logLine(error);
  return error;
}

}  // namespace qor
