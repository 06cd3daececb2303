// The destination airport's closest stand, read from its airport file alone.
#include "apf/closest_stand.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "apf/airport_scan.h"
#include "apf/apf_resolver.h"
#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "refdata/airports_list.h"
#include "refdata/publisher.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFunction = "gf_readDestApfForClosestStand";
constexpr std::string_view kLocalPrefix = "airports";
constexpr FixedName kDownloadedFile{"airport.xml"};
constexpr double kNothingFoundNm = 100.0;

// The downloaded file goes whatever happens; a failure to remove it is only logged.
class DownloadedFileGuard {
 public:
  DownloadedFileGuard() = default;
  DownloadedFileGuard(const DownloadedFileGuard&) = delete;
  DownloadedFileGuard& operator=(const DownloadedFileGuard&) = delete;
  ~DownloadedFileGuard() {
    std::error_code ec;
    fs::remove(kDownloadedFile.path(), ec);
    if (ec) gf_logWarning(fmt::format("{}: cannot remove {}: {}", kFunction, kDownloadedFile.text(), gf_errorText(ec)));
  }
};

double lf_nearestStand(const IcaoCode& icao, const LatLon& position, std::string& standId) {
  const std::string apfName = gf_findApfPath(icao);
  if (apfName.empty()) return kNothingFoundNm;
  fs::path file = gf_utf8ToPath(apfName);
  if (!apfName.starts_with(kLocalPrefix)) {
    file = kDownloadedFile.path();
    if (!gf_downloadApf(apfName, file).empty()) return kNothingFoundNm;
  }
  pugi::xml_document doc;
  if (!doc.load_file(file.c_str())) return kNothingFoundNm;
  const pugi::xml_node root = doc.child("root");
  const pugi::xml_node list = root ? root.child("parkpositions") : doc.child("parkpositions");
  double best = kNothingFoundNm;
  for (const pugi::xml_node parkpos : list.children("parkpos")) {
    const LatLon stand{parkpos.attribute("latitude").as_double(0.0), parkpos.attribute("longitude").as_double(0.0)};
    const double distanceNm = gf_distanceNm(position, stand);
    if (distanceNm < best) {
      best = distanceNm;
      standId = parkpos.attribute("id").as_string();
    }
  }
  return best;
}

}  // namespace

double gf_readDestApfForClosestStand(const IcaoCode& icao, const LatLon& position, std::string& standId) {
  const DownloadedFileGuard guard;
  try {
    // The id is handed out only with a real answer.
    std::string nearest;
    const double distanceNm = lf_nearestStand(icao, position, nearest);
    if (distanceNm < kNothingFoundNm) standId = std::move(nearest);
    return distanceNm;
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("{}: {}", kFunction, gf_errorText(e)));
    return kNothingFoundNm;
  }
}

void gf_installAirportCatalogueHooks() {
  gf_setClosestStandLookup(&gf_readDestApfForClosestStand);
  gf_setScanLogWriter(&gf_addScanLogLine);
}

}  // namespace qor
