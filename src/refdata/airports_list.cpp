// Reading airports.xml into the sorted supported-airports list, and the searches over it.
#include "refdata/airports_list.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "refdata/enc_file.h"

namespace qor {

// Turns the encrypted airport list into an in-memory list sorted by ICAO code, plus a set of the
// same codes, and answers searches from both. A reading goes from decryption through parsing into
// local containers, which replace the globals only once the whole file has been accepted. The code
// set serves the checks on codes found in texts and file names, while the closest-airport search
// walks the list. Nothing here locks the globals, so the reading has to finish before other
// threads search.
std::vector<SupportedAirport> g_supportedAirports;
std::unordered_set<IcaoCode> g_supportedAirportCodes;
bool g_supportedAirportsLoaded = false;

namespace {

constexpr int kAirportsErrorCode = 88;
constexpr std::size_t kReservedAirports = 15000;
constexpr double kClosestAirportNm = 5.0;
constexpr double kNoStandNm = 100.0;
constexpr double kMetresPerNm = 1852.0;
const IataCode kNoIata{"XXX"};

double lf_noStandInformation(const IcaoCode&, const LatLon&, std::string&) { return kNoStandNm; }

// Starts with the fallback and is never null, so gf_closestAirport can call what it loads without
// a check.
std::atomic<ClosestStandLookup> g_closestStandLookup{&lf_noStandInformation};

// The one ordering of codes, shared by the sort of the list and by gf_airportFromDashedName, so
// both agree on which code comes first.
bool lf_codeLess(const IcaoCode& a, const IcaoCode& b) { return a.chars() < b.chars(); }

bool lf_isAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Appends one "ap" element unless its position, altitude or IATA code is unusable.
void lf_readSupportedAirport(const pugi::xml_node& ap, const IcaoCode& icao, std::vector<SupportedAirport>& list,
                             std::unordered_set<IcaoCode>& codes) {
  if (!ap.attribute("la") || !ap.attribute("lo")) {
    gf_logWarning(fmt::format("Missing latLons for airport '{}'", icao));
    return;
  }
  if (!ap.attribute("a")) {
    gf_logWarning(fmt::format("Missing alt for airport '{}'", icao));
    return;
  }
  // Only a warning: the airport is still added, with 0 stands, unlike one without position or
  // altitude.
  if (!ap.attribute("s")) gf_logWarning(fmt::format("Missing stands for airport '{}'", icao));

  SupportedAirport airport;
  airport.icao = icao;
  airport.stands = ap.attribute("s").as_int(0);
  airport.altitude = ap.attribute("a").as_float(0.0F);
  airport.latitude = ap.attribute("la").as_double(0.0);
  airport.longitude = ap.attribute("lo").as_double(0.0);
  airport.iata = kNoIata;
  // Without an "i" attribute the airport keeps "XXX". A code that IataCode refuses drops this
  // airport alone; the reading goes on with the next one.
  if (const pugi::xml_attribute iata = ap.attribute("i")) {
    try {
      airport.iata = IataCode(iata.as_string());
    } catch (const std::invalid_argument& e) {
      gf_logLine(fmt::format("Error storing airport '{}' '{}': {}", icao, iata.as_string(), gf_errorText(e)));
      return;
    }
  }
  list.push_back(airport);
  codes.insert(icao);
}

// Reads the whole file into new containers, so a failed reading leaves nothing half read behind for the next
// run. Throws std::runtime_error when the file does not load, lacks its list or holds an invalid ICAO code.
// The start-up and the download check both come through here, so a download passes only what the start-up reads.
void lf_loadAirportsFile(const std::filesystem::path& plainFile, std::vector<SupportedAirport>& list,
                         std::unordered_set<IcaoCode>& codes) {
  pugi::xml_document doc;
  const pugi::xml_parse_result loaded = doc.load_file(plainFile.c_str());
  if (!loaded) throw std::runtime_error(gf_pathToUtf8(plainFile) + " not loaded: " + loaded.description());
  const pugi::xml_node airports = doc.child("root").child("airports");
  if (!airports) throw std::runtime_error("Missing <airports> root in: " + gf_pathToUtf8(plainFile));

  list.reserve(kReservedAirports);
  for (const pugi::xml_node ap : airports.children("ap")) {
    const IcaoCode icao(ap.attribute("c").as_string());
    lf_readSupportedAirport(ap, icao, list, codes);
  }
}

bool lf_readAirportsXml(const std::filesystem::path& plainFile) {
  std::vector<SupportedAirport> list;
  std::unordered_set<IcaoCode> codes;
  try {
    lf_loadAirportsFile(plainFile, list, codes);
  } catch (const std::exception& e) {
    throw UserErrorException(kAirportsErrorCode, gf_errorText(e));
  }
  // Stable, so entries that share a code keep their file order. The list can hold such duplicates,
  // while the set holds the code once.
  std::stable_sort(list.begin(), list.end(),
                   [](const SupportedAirport& a, const SupportedAirport& b) { return lf_codeLess(a.icao, b.icao); });
  gf_logLine(fmt::format("{:5} airports read", list.size()));
  list.shrink_to_fit();
  g_supportedAirports = std::move(list);
  g_supportedAirportCodes = std::move(codes);
  // Set even when the list came out empty: later calls of gf_readAirports then return false at
  // once instead of decrypting again. A reading that throws never gets here, so the next call
  // tries afresh.
  g_supportedAirportsLoaded = true;
  return !g_supportedAirports.empty();
}

}  // namespace

bool gf_readAirports() {
  if (g_supportedAirportsLoaded) return !g_supportedAirports.empty();
  const std::filesystem::path plain = g_pathInputAirportsXml;
  // Created before the decryption, so the plain file is also removed when gf_streamDecrypt or the
  // reading throws.
  const PlainFileGuard removeAfterReading(plain);
  try {
    // A failed decryption leaves no plain file, and loading it then fails.
    gf_streamDecrypt(g_pathInputAirportsEnc, plain);
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("{} exception : {}", "gf_readAirports", gf_errorText(e)));
    throw;
  }
  return lf_readAirportsXml(plain);
}

// Applies the same parsing as the start-up but keeps the result in local containers, and turns
// each exception into its text. An empty list, which gf_readAirports reports as false, is a reason
// for refusal here.
std::string gf_checkAirportsXml(const std::filesystem::path& plainFile) {
  std::vector<SupportedAirport> list;
  std::unordered_set<IcaoCode> codes;
  try {
    lf_loadAirportsFile(plainFile, list, codes);
  } catch (const std::exception& e) {
    return gf_errorText(e);
  }
  if (list.empty()) return "no usable airport in the list";
  return {};
}

void gf_resetSupportedAirports() {
  g_supportedAirports.clear();
  g_supportedAirportCodes.clear();
  g_supportedAirportsLoaded = false;
}

bool gf_isSupportedAirport(const IcaoCode& icao) { return g_supportedAirportCodes.contains(icao); }

std::optional<IcaoCode> gf_airportFromPrefix(std::string_view text) {
  // A text shorter than four characters gives a shorter prefix, which the size check rejects. The
  // character check keeps other bytes away from the IcaoCode constructor.
  const std::string_view prefix = text.substr(0, 4);
  if (prefix.size() != 4 || !std::all_of(prefix.begin(), prefix.end(), lf_isAsciiAlnum)) return std::nullopt;
  const IcaoCode code(prefix);
  if (!gf_isSupportedAirport(code)) return std::nullopt;
  return code;
}

std::optional<IcaoCode> gf_airportFromDashedName(const std::filesystem::path& name) {
  // Each "-XXXX-" piece of the name is a candidate; the first airport of the sorted list among those
  // supported is the smallest code.
  const std::string text = gf_pathToUtf8(name);
  std::optional<IcaoCode> best;
  // The bound keeps text[dash + 5] inside the string. In "A-EDDF-B" the dash at 1 finds its
  // partner at 6, and the piece is "EDDF". The search resumes one past the opening dash, so a
  // closing dash can open the next piece: "-EDDF-EGLL-" yields both codes.
  for (std::size_t dash = text.find('-'); dash != std::string::npos && dash + 5 < text.size();
       dash = text.find('-', dash + 1)) {
    if (text[dash + 5] != '-') continue;
    const std::string_view piece = std::string_view(text).substr(dash + 1, 4);
    if (!std::all_of(piece.begin(), piece.end(), lf_isAsciiAlnum)) continue;
    const IcaoCode code(piece);
    if (gf_isSupportedAirport(code) && (!best || lf_codeLess(code, *best))) best = code;
  }
  return best;
}

std::string gf_airportDisplayName(const SupportedAirport& airport) {
  std::string name = airport.icao.empty() ? std::string("?") : airport.icao.text();
  if (!(airport.iata == kNoIata)) name += fmt::format(" ({})", airport.iata);
  return name;
}

// Null puts the fallback back. The exchange is atomic, so a search running meanwhile uses either
// the old or the new lookup.
ClosestStandLookup gf_setClosestStandLookup(ClosestStandLookup lookup) {
  return g_closestStandLookup.exchange(lookup != nullptr ? lookup : &lf_noStandInformation);
}

// The result points into g_supportedAirports and is valid only until that list is reset or
// replaced.
const SupportedAirport* gf_closestAirport(const LatLon& position) {
  double bestNm = kNoStandNm;
  const SupportedAirport* best = nullptr;
  const SupportedAirport* neighbour = nullptr;
  for (const auto& airport : g_supportedAirports) {
    const double distanceNm = gf_distanceNm(position, LatLon{airport.latitude, airport.longitude});
    // The neighbour is the airport that the current best displaced. With distances of 4, 3 and 1
    // in list order, the best ends at 1 and the neighbour at 3. If the first airport in range is
    // never displaced, there is no neighbour and no stand is looked up. On equal distances the
    // earlier airport in the list stays.
    if (distanceNm <= kClosestAirportNm && distanceNm < bestNm) {
      neighbour = best;
      best = &airport;
      bestNm = distanceNm;
    }
  }
  if (best == nullptr || neighbour == nullptr) return best;

  gf_logLine(fmt::format("Airport {} is closest, neighbour is {}", best->icao, neighbour->icao));
  const ClosestStandLookup lookup = g_closestStandLookup.load();
  std::string bestStand;
  std::string neighbourStand;
  const double bestStandNm = lookup(best->icao, position, bestStand);
  const double neighbourStandNm = lookup(neighbour->icao, position, neighbourStand);
  // Strictly closer, so when both lookups answer 100.0 for "no stand" the nearest airport stays
  // the result.
  if (neighbourStandNm < bestStandNm) {
    gf_logLine(fmt::format("Airport {} is closest, but stand {} at neighbouring airport {} is closer at {:.0F} meters ...",
                           best->icao, neighbourStand, neighbour->icao, neighbourStandNm * kMetresPerNm));
    return neighbour;
  }
  return best;
}

}  // namespace qor
