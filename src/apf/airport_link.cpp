// Linking to the server archive and generating airport files, for the add-on airport scan's tasks.
#include "apf/airport_link.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "apf/airport_scan.h"
#include "apf/apf_resolver.h"
#include "apf/scan_made.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "refdata/airports_list.h"
#include "refdata/dbase.h"
#include "refdata/publisher.h"
#include "shell/run_state.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

// Ties a scanned add-on airport to the file the server archive holds for it, and writes an airport
// file from the airport's own stands. lf_linkToArchive names the publisher, asks one of two
// archive lookups for a server path and stores that path in a redirect file; lf_generateApf sorts
// the stands and writes them. lf_notRecognisedAirport first has to find a code from file name,
// manifest or path, then links under that code's lock. The publisher set while linking also picks
// the folder for generation, so linking comes first. Results go to the shared scan log.
constexpr std::size_t kCodeLockStripes = 64;
constexpr std::string_view kWarnPrefix = "===> ";
constexpr std::string_view kSimaddonArchive = "archive/simaddon/";
constexpr std::string_view kThirdpartyArchive = "archive/thirdparty/";
constexpr std::string_view kEncodedBlank = "%20";

// Built at first use, which the language guards when several tasks arrive at once, and kept until
// the program ends.
std::array<std::mutex, kCodeLockStripes>& lf_codeLocks() {
  static std::array<std::mutex, kCodeLockStripes> locks;
  return locks;
}

// A publisher name becomes one element of a server path: nothing that could leave it.
bool lf_isSafePathElement(std::string_view name) {
  // Runs on the name before its blanks are encoded. A percent sign is refused because the caller
  // encodes blanks only, so a raw one would read as the start of an escape in the server path.
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || c == ':' || c == '?' || c == '#' || c == '%' ||
           static_cast<unsigned char>(c) < 0x20;
  });
}

// A redirect replaces an older one only once it is whole.
void lf_writeRedirect(const fs::path& folder, const IcaoCode& icao, const std::string& serverPath) {
  const fs::path target = folder / gf_icao2txtName(icao);
  // The file is noted as scan-made after it is in place; a failed write is logged and leaves no
  // note.
  if (gf_replaceFile(target, [&serverPath](std::ostream& out) { return gf_writeTextFile(serverPath, out, true); })) {
    gf_noteScanMadeFile(target);
    return;
  }
  gf_logWarning(fmt::format("Failed to write file: {}", gf_pathToUtf8(target)));
}

int lf_simGeneration() { return g_isMsfs2020.load() ? 1 : 2; }

}  // namespace

// The lock lasts as long as the returned object. Two codes whose hashes differ by a multiple of 64
// share a mutex, so a thread must not ask for a second code while it holds one: it could wait for
// itself.
std::unique_lock<std::mutex> gf_lockAirportCode(const IcaoCode& icao) {
  return std::unique_lock(lf_codeLocks()[icao.hash() % kCodeLockStripes]);
}

std::string gf_bglPathText(const fs::path& bgl, const fs::path& scanRoot) {
  fs::path root = scanRoot.lexically_normal();
  // A root spelled "D:/Sim/Community/" ends in an empty name; its parent path is
  // "D:/Sim/Community", whose last name then starts the text.
  if (!root.has_filename()) root = root.parent_path();
  const fs::path relative = bgl.lexically_normal().lexically_relative(root);
  // An empty relative path (another drive, say) or one that climbs out through ".." means the BGL
  // lies outside the root.
  if (root.empty() || relative.empty() || *relative.begin() == u8"..") return gf_pathToUtf8(bgl.filename());
  return gf_pathToUtf8(root.filename() / relative);
}

bool lf_linkToArchive(ApfInfo& info, std::int32_t& archived, const fs::path& bgl, const fs::path& scanRoot) {
  // Reset before any return, so a simaddon link or a publisher without a name leaves 0.
  archived = 0;
  info.BGLpath = gf_bglPathText(bgl, scanRoot);
  PublisherInfo found = gf_findPublisher(bgl);
  // These fields stay filled when the function returns false, so a caller can still generate a
  // file under the right publisher.
  info.publisher = std::move(found.publisher);
  info.manufacturer = std::move(found.manufacturer);
  info.creator = std::move(found.creator);
  info.title = std::move(found.title);
  if (info.publisher.empty()) return false;
  if (info.publisher == g_simaddonPublisher) {
    const auto serverPath = lf_findSimaddonArchive(info.icao);
    if (!serverPath) return false;
    lf_writeRedirect(g_pathMySimaddon.path(), info.icao, *serverPath);
    gf_addScanLogLine(fmt::format("{} airport {} linked to {}", g_simaddonPublisher, info.icao, *serverPath));
    return true;
  }
  const auto serverPath = lf_findThirdpartyArchive(info.publisher, info.icao, archived);
  if (!serverPath) return false;
  lf_writeRedirect(g_pathMyThirdparty.path(), info.icao, *serverPath);
  gf_addScanLogLine(fmt::format("thirdparty airport {} linked to {}", info.icao, *serverPath));
  return true;
}

std::optional<std::string> lf_findSimaddonArchive(const IcaoCode& icao) {
  if (g_simaddonAirports20.count(icao.text()) != 0) return fmt::format("{}{}", kSimaddonArchive, gf_icao2xmlText(icao));
  gf_addScanLogLine(fmt::format("{} does not exist as simaddon", icao));
  return std::nullopt;
}

std::optional<std::string> lf_findThirdpartyArchive(const std::string& publisher, const IcaoCode& icao,
                                                    std::int32_t& archived) {
  // The encoded name goes into the path alone; the list is compared with the name as given. "My
  // Scenery" thus becomes "My%20Scenery" in the returned path.
  std::string encoded;
  for (const char c : publisher) {
    if (c == ' ')
      encoded += kEncodedBlank;
    else
      encoded += c;
  }
  const std::vector<ThirdPartyEntry>& lists = g_isMsfs2020.load() ? g_thirdParties20 : g_thirdParties24;
  if (lf_isSafePathElement(publisher)) {
    for (const ThirdPartyEntry& list : lists) {
      // The search goes on after a list without the airport, so a publisher may have several
      // lists.
      if (list.publisher != publisher) continue;
      for (const std::string& entry : list.airports) {
        if (gf_matchArptEntry(publisher, icao, archived, entry))
          return fmt::format("{}{}/{}", kThirdpartyArchive, encoded, gf_icao2xmlText(icao));
      }
    }
  }
  gf_addScanLogLine(fmt::format("thirdparty {} {} does not exist", publisher, icao));
  return std::nullopt;
}

bool gf_matchArptEntry(const std::string& publisher, const IcaoCode& icao, std::int32_t& archived,
                       const std::string& entry) {
  const std::string code = icao.text();
  // The code must open the entry and the number must follow it at once: "EDDF120" gives 120 for
  // EDDF.
  if (entry.size() < code.size() || entry.compare(0, code.size(), code) != 0) return false;
  const char* first = entry.data() + code.size();
  const char* last = entry.data() + entry.size();
  std::int32_t count = 0;
  // from_chars takes an optional minus and digits, and stops at the first other character.
  const auto [end, error] = std::from_chars(first, last, count);
  // Text without digits leaves end at first; a number too large for 32 bits moves end but sets the
  // error, so both are tested. The airport still counts as found.
  if (error != std::errc() || end == first)
    gf_logWarning(fmt::format("{} {} {} {}", publisher, icao, entry, "invalid number"));
  else
    archived = count;
  return true;
}

void lf_generateApf(ApfInfo& info, std::uint32_t& helipadNumber) {
  const std::size_t n = info.stands.size();
  if (n == 0) return;
  const fs::path folder = info.publisher == g_simaddonPublisher ? g_pathMySimaddon.path() : g_pathMyThirdparty.path();
  // A helipadNumber of 3 reads ", of which 2 helipads". Below 2 there is nothing to tell, and the
  // test also keeps the unsigned subtraction from wrapping at 0.
  const std::string helipads =
      helipadNumber < 2 ? std::string()
                        : fmt::format(", of which {} helipad{}", helipadNumber - 1,
                                      gf_pluralS(static_cast<std::int64_t>(helipadNumber) - 1));
  gf_addScanLogLine(fmt::format("Generated {}: {} position{}{}", gf_icao2xmlText(info.icao), n,
                                gf_pluralS(static_cast<std::uint64_t>(n)), helipads));
  // Ids compare as text, so "10" comes before "2". The caller's own list is reordered.
  std::sort(info.stands.begin(), info.stands.end(), [](const Stand& a, const Stand& b) { return a.id < b.id; });
  fs::create_directories(folder);
  const fs::path out = folder / gf_icao2xmlName(info.icao);
  if (gf_writeApf(info, out, ApfWriteMode::Generated, lf_simGeneration()))
    gf_noteScanMadeFile(out);
  else
    gf_addScanLogLine(fmt::format("{}Generating {} did not succeed", kWarnPrefix, gf_pathToUtf8(out)));
}

// Tries the sources in a fixed order and stops at the first that gives a code: stem, manifest
// title, dashed name in the path. The path is tried only when a manifest was found. Any exception
// outside the stem's own handler ends in no code, so one odd package cannot end its task.
std::optional<IcaoCode> lf_nonComplyingIcao(const fs::path& bgl) {
  try {
    std::optional<IcaoCode> stem;
    try {
      stem = IcaoCode(gf_pathToUtf8(bgl.stem()));
    } catch (const std::invalid_argument&) {
      // Not a code: the manifest's title and the path may still name the airport.
    }
    if (stem && gf_isSupportedAirport(*stem)) {
      gf_addScanLogLine(fmt::format("Non complying airport has ICAO code '{}' as BGL stem", *stem));
      return stem;
    }
    if (const auto manifest = gf_searchManifest(bgl)) {
      if (const auto code = gf_airportFromPrefix(manifest->title)) {
        gf_addScanLogLine(
            fmt::format("Non complying airport has ICAO '{}' in title '{}' of manifest", *code, manifest->title));
        return code;
      }
      if (const auto code = gf_airportFromDashedName(bgl)) {
        gf_addScanLogLine(
            fmt::format("Non complying airport has ICAO '{}' in BGL path '{}'", *code, gf_pathToUtf8(bgl)));
        return code;
      }
    }
    gf_addScanLogLine(fmt::format("==================> Non complying airport lost ... '{}'", gf_pathToUtf8(bgl)));
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void lf_notRecognisedAirport(const fs::path& bgl, const fs::path& scanRoot) {
  gf_addScanLogLine(fmt::format("\n==> Not recognised airport {}", gf_pathToUtf8(bgl)));
  const std::optional<IcaoCode> icao = lf_nonComplyingIcao(bgl);
  if (!icao) return;
  // Held to the end of the function, so the redirect is written under the lock of the code it is
  // named after.
  const auto codeLock = gf_lockAirportCode(*icao);
  ApfInfo info;
  info.icao = *icao;
  std::int32_t archived = 0;
  lf_linkToArchive(info, archived, bgl, scanRoot);
}

}  // namespace qor
