// AI flight plans of live aircraft: the "orig_dest" folder, the .pln files and their hand-over to the simulator.
#include "traffic/engine/flight_plans.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/textfile.h"
#include "platform/path_text.h"
#include "shell/run_state.h"
#include "traffic/links/sim_queues.h"

namespace qor {

std::filesystem::path g_flightPlanFolder;
std::atomic<bool> g_planFolderRefusalLogged{false};

namespace {

constexpr std::string_view kFolderName = "orig_dest";

// Airliners fly under instrument rules; light aircraft, fast jets and helicopters under visual ones.
std::string_view lf_flightRules(SizeClass sizeClass) {
  switch (sizeClass) {
    case SizeClass::Buzjets:
    case SizeClass::Large:
    case SizeClass::Heavy:
      return "IFR";
    default:
      return "VFR";
  }
}

// Every plan of the run fails alike when the folder itself has no narrow name (a volume without short names): one
// line says why.
void lf_noteRefusedFolder() {
  if (g_planFolderRefusalLogged.load() || platform::simulatorPathText(g_flightPlanFolder)) return;
  g_planFolderRefusalLogged.store(true);
  gf_logWarning(fmt::format("flight plan folder {} cannot be given to the simulator: {}",
                            gf_pathToUtf8(g_flightPlanFolder), platform::simulatorPathRefusal()));
}

void lf_planFailed(LiveAc& aircraft) {
  gf_logWarning(fmt::format("{} creating a flight plan failed", aircraft.profile.flight.shortText()));
  aircraft.flightPlanWritten = 0;
}

}  // namespace

bool gf_createFlightPlanFolder(const std::filesystem::path& settingsFolder) {
  g_flightPlanFolder = settingsFolder / gf_utf8ToPath(kFolderName);
  std::error_code ec;
  std::filesystem::create_directories(g_flightPlanFolder, ec);
  if (ec) gf_logLine(fmt::format("gf_createFlightPlanFolder: {}", gf_errorText(ec)));
  return std::filesystem::exists(g_flightPlanFolder);
}

std::filesystem::path gf_flightPlanPath(std::uint32_t objectId) {
  return g_flightPlanFolder / gf_utf8ToPath(fmt::format("{}.pln", objectId));
}

bool gf_writeFlightPlan(const std::filesystem::path& path, const LiveAc& aircraft) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  const FlightRecord& flight = aircraft.profile.flight;
  out << fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SimBase.Document Type=\"AceXML\" version=\"4,3\">\n"
      "<FlightPlan.FlightPlan>\n"
      "<FPType>{}</FPType>\n"
      "<DepartureID>{}</DepartureID>\n"
      "<DestinationID>{}</DestinationID>\n"
      "</FlightPlan.FlightPlan>\n"
      "</SimBase.Document>\n"
      "\n",
      lf_flightRules(aircraft.profile.sizeClass), flight.origin.text(), flight.destination.text());
  out.close();
  return !out.fail();
}

void writeAiFlightPlan(LiveAc& aircraft) {
  const FlightRecord& flight = aircraft.profile.flight;
  if (flight.origin.empty() || flight.destination.empty()) return;
  const std::filesystem::path path = gf_flightPlanPath(aircraft.objectId);
  if (!gf_writeFlightPlan(path, aircraft)) {
    lf_planFailed(aircraft);
    return;
  }
  // The later generation reads no plan of an AI object: the file only stays for its removal.
  if (!g_isMsfs2020.load()) {
    aircraft.flightPlanWritten = 1;
    return;
  }
  const std::optional<std::string> pathText = platform::simulatorPathText(path);
  if (!pathText) lf_noteRefusedFolder();
  if (!pathText || FAILED(gf_setAiFlightPlan(aircraft.objectId, *pathText))) {
    lf_planFailed(aircraft);
    return;
  }
  aircraft.flightPlanWritten = 1;
}

}  // namespace qor
