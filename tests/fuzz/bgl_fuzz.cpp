// A BGL scenery file as one task of the add-on airport scan takes it: the section test that decides whether
// it gets a task, then the record walk through the moving window, linking or generating each airport.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <pugixml.hpp>

#include "apf/airport_scan.h"
#include "apf/bgl_reader.h"
#include "apf/closest_stand.h"
#include "apf/stands.h"
#include "foundation/paths.h"
#include "fuzz_support.h"
#include "refdata/airports_list.h"
#include "refdata/dbase.h"
#include "shell/run_state.h"
#include "traffic/engine/parking.h"

namespace {

namespace fs = std::filesystem;

// A package the publisher list knows, so that records are linked to the archive as well as generated.
const fs::path kScanRoot = "Community";
const fs::path kBgl = kScanRoot / "aerosoft-airport-test" / "scenery" / "airport.bgl";

void setUpReferenceTables() {
  qor::gf_installAirportCatalogueHooks();
  qor::gf_resetReferenceTables();
  qor::gf_resetSupportedAirports();
  // The airports of tools/fixtures/scenery_gen.py's scenery.
  for (const char* code : {"EDDF", "EDDH", "EDDM", "EGLC", "EHAM", "EKCH", "EPKK", "EPWA", "ESSA", "LFJL", "LHBP",
                           "LIMC", "LKPR", "LOWI", "LOWW"}) {
    qor::SupportedAirport airport;
    airport.icao = qor::IcaoCode(code);
    airport.iata = qor::IataCode("XXX");
    qor::g_supportedAirports.push_back(airport);
    qor::g_supportedAirportCodes.insert(airport.icao);
  }
  qor::g_publishers = {{"Aerosoft", "aerosoft-"}};
  qor::g_simaddonAirports20 = {"EHAM", "LOWW"};
  qor::g_thirdParties20 = {{"Aerosoft", {"EDDM12", "LOWW", "EPWA3"}}};
  qor::g_isMsfs2020.store(true);
  // A small window, so that the walk moves it as it would through a large file.
  qor::g_bglWindowBytes.store(256);
}

// Every generated airport file must read back as stands the engine can use, at an airport's elevation.
void checkGeneratedFiles() {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(qor::g_pathAirports.path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".xml") continue;
    pugi::xml_document doc;
    if (!doc.load_file(it->path().c_str())) std::abort();
    const pugi::xml_node root = doc.child("root");
    for (const pugi::xml_node parameter : root.child("parameters").children("parameter")) {
      if (std::string_view(parameter.attribute("name").as_string()) != "altitude") continue;
      const int feet = parameter.attribute("value").as_int(0);
      if (feet < qor::g_lowestAirportFt || feet > qor::g_highestAirportFt) std::abort();
    }
    for (const pugi::xml_node parkpos : root.child("parkpositions").children("parkpos")) {
      const double radius = parkpos.attribute("radius").as_double(0.0);
      if (!qor::gf_validStandPosition(parkpos.attribute("latitude").as_double(0.0),
                                      parkpos.attribute("longitude").as_double(0.0)) ||
          !qor::gf_validStandRadius(radius) || !std::isfinite(parkpos.attribute("heading").as_double(0.0)))
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = (setUpReferenceTables(), true);
  (void)once;
  fuzz::work();
  {
    std::lock_guard lock(qor::g_scanLogMutex);
    qor::g_scanLog.clear();
  }
  // What an earlier input generated or linked must not change this one's outcome.
  std::error_code ec;
  fs::remove_all(qor::g_pathAirports.path(), ec);

  std::istringstream in(std::string(fuzz::text(data, size)), std::ios::binary);
  if (!qor::lf_bglHasAirports(in)) return 0;
  in.clear();
  try {
    qor::lf_processBglStream(in, kBgl, kScanRoot);
  } catch (const std::out_of_range&) {
    // A record that points past the file's end: the reader's one error, which the scan logs with its task.
  }
  checkGeneratedFiles();
  return 0;
}
