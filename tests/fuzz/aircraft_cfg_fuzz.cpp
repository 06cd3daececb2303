// One aircraft.cfg as the livery scan's tasks read it, both as an ordinary package's file and as an IVAO
// model folder's file. The scan lists and the titles met go back to empty after each input.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "fuzz_support.h"
#include "livery/aircraft_cfg.h"
#include "livery/scan_reports.h"
#include "refdata/code_tables.h"
#include "refdata/dbase.h"

namespace {

namespace fs = std::filesystem;

// The codes of the sample Community folder's files, so that their sections are read through.
void setUpCodes() {
  for (const char* model : {"A124", "A139", "A19N", "A20N", "A21N", "A306", "A310", "A319", "A320", "A359", "A380",
                            "AN12", "AS50", "AT75", "AT76", "B738", "B739", "B752", "B763", "B77L", "B77W", "B789",
                            "C172", "C208", "CRJ9", "E190", "E195", "E75L"}) {
    qor::g_icaoModels.insert(model);
  }
  for (const char* airline : {"AAL", "ACA", "AFR", "AUA", "BAW", "DAL", "DLH", "EZY", "FDX", "KLM", "LOT", "QTR",
                              "RYR", "SWR", "THY", "UAE", "UAL", "WZZ"}) {
    qor::g_icaoAirlines.insert(airline);
  }
  qor::g_modelFixes = {{"B737", "B738"}, {"A32N", "A20N"}};
  qor::g_modelFixesOn.store(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = (setUpCodes(), true);
  (void)once;
  const fs::path& dir = fuzz::work().dir();
  const std::string_view bytes = fuzz::text(data, size);
  const fs::path community = dir / "Community";
  try {
    qor::lf_searchLiveriesinCfgText(
        1, bytes, community / "aig-aitraffic-oci-main" / "SimObjects" / "Airplanes" / "AIG_B738" / "aircraft.cfg");
  } catch (const std::exception&) {
    // The scan task's caller logs and counts it; a failed file is no crash.
  }
  qor::lf_clearScanLists();
  try {
    qor::lf_searchLiveriesinIvaoCfgText(
        2, bytes, community / "IVAO_MTL" / "SimObjects" / "Airplanes" / "IVAO_B738" / "aircraft.cfg");
  } catch (const std::exception&) {
  }
  qor::lf_clearScanLists();
  return 0;
}
