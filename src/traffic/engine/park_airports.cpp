// Which airport is the park airport, the park-airport list and the user's file my_park_airports.txt.
#include "traffic/engine/park_airports.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "apf/apf_reader.h"
#include "apf/apf_resolver.h"
#include "apf/stands.h"
#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/param_upgrade.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/timeutil.h"
#include "refdata/airports_list.h"
#include "shell/controls.h"
#include "shell/main_window.h"
#include "shell/status_line.h"
#include "shell/window_proc.h"
#include "traffic/engine/conflicts.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/learned_save.h"
#include "traffic/engine/learned_use.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/parking_adjust.h"
#include "traffic/engine/stands_live.h"
#include "traffic/engine/static_parking.h"
#include "traffic/engine/user_removals.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/udp_reader.h"

namespace fs = std::filesystem;

namespace qor {

// Counted down by the main loop, which lands later.
std::atomic<std::int32_t> g_staticRenewalCountdown{20};

// The front entry is the one that counts: sorting puts the nearest airport there, while a
// destination or the airport just loaded is put there directly. An entry's distance is 0 until
// gf_updateParkAirportDistances fills it.
std::list<ParkAirport> g_parkAirports;
// Set once an airport has been chosen. The next gf_staticParkingStep clears it and reads the
// airport file, so choosing and reading happen in separate steps.
bool g_parkAirportPending = false;
// The user position of the last full pass in gf_updateParkAirportDistances. It also moves on while
// DESTINATION is set, although the distances then stay as they are.
LatLon g_distanceRefPos;

namespace {

constexpr std::string_view kListName = "my_park_airports.txt";
constexpr std::size_t kManyAirports = 3000;
// About one millimetre of latitude, so this means standing still rather than being close.
constexpr double kSamePositionDeg = 1e-8;
// Latitude and longitude both this near zero are taken as no position received yet.
constexpr double kNoPositionDeg = 0.0001;
constexpr double kStandStoreMaxGroundSpeedKt = 2.0;
constexpr double kNoParkAirportNm = 10000.0;

// The first park airport's position for the automatic radius, which may run off the worker. Its position, not
// its distance: the stored distance lags the user and is not refreshed at all while DESTINATION is set.
std::mutex g_firstParkAirportMutex;
std::optional<LatLon> g_firstParkAirport;

// Has to run after each change of the front entry, otherwise the automatic radius keeps measuring
// to the previous airport. The copy is built before locking, which keeps the lock short; an empty
// list publishes no position.
void lf_publishFirstPosition() {
  std::optional<LatLon> first;
  if (!g_parkAirports.empty()) first = LatLon{g_parkAirports.front().lat, g_parkAirports.front().lon};
  std::lock_guard lock(g_firstParkAirportMutex);
  g_firstParkAirport = first;
}

void lf_repaintAirportBand() {
  // The handle is null while there is no window, and InvalidateRect with a null handle would
  // redraw every window on the desktop.
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_airportBandRect, TRUE);
}

// The window thread paints the published copy, never the worker's own text.
void lf_setReservedStand(std::string stand) {
  // This copy has to come first, because the next statement moves the string away.
  g_reservedStand = stand;
  gf_setDisplayText(&MainWindow::reservedStand, std::move(stand), &g_airportBandRect);
}

// The display lock ends with the inner block, before the repaint is requested.
void lf_setParkAirportText(std::string text) {
  {
    std::lock_guard lock(g_mainWindow.displayMutex);
    g_mainWindow.parkAirportText = std::move(text);
  }
  lf_repaintAirportBand();
}

// The result points into g_supportedAirports and is null for an unknown code. Callers that keep
// the airport copy it.
const SupportedAirport* lf_supported(const IcaoCode& icao) {
  const auto it = std::find_if(g_supportedAirports.begin(), g_supportedAirports.end(),
                               [&](const SupportedAirport& a) { return a.icao == icao; });
  return it == g_supportedAirports.end() ? nullptr : &*it;
}

std::vector<std::string> lf_split(const std::string& line) {
  // Starting with one empty field means fields[0] always exists. "EDDF" gives one field,
  // "EDDF,A12" two, and "EDDF," two with the second empty.
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Without a comma find returns npos, and substr then yields the whole line.
std::string lf_firstField(const std::string& line) { return line.substr(0, line.find(',')); }

// A stand name that would break the line format or the file's lines.
bool lf_unwritableStand(std::string_view stand) {
  return std::any_of(stand.begin(), stand.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    return c == ',' || u < 0x20 || u == 0x7F;
  });
}

double lf_altitudeAboveGroundFt() { return gf_userAircraft().altAboveGround; }

// Both settings are integers; equality counts as in sight.
bool lf_inSight(double distanceNm, double aboveGroundFt) {
  // Both limits must hold: with a range of 20 and a height of 5000, 20.0 nm at 5000 ft is in
  // sight, 20.1 nm at 1000 ft is not.
  return static_cast<double>(AIRP_RANGE.value()) >= distanceNm &&
         static_cast<double>(AIRP_HEIGHT.value()) >= aboveGroundFt;
}

LatLon lf_parkAirportPosition() { return {g_parkAirport.latitude, g_parkAirport.longitude}; }

void lf_showParkSnapshot() {
  g_trafficReader.setParkAirport(
      ParkSnapshot{lf_parkAirportPosition(), static_cast<double>(g_parkAirport.altitude)});
}

// The error_code overload turns a file system error into false instead of an exception. After a
// false result, lines may already hold part of the file.
bool lf_readListFile(const fs::path& path, std::vector<std::string>& lines) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  gf_readStreamLines(in, lines);
  // Reaching the end of the file sets eof and perhaps fail, which is normal; bad reports a real
  // read error.
  return !in.bad();
}

void lf_readListLines(bool& ok, bool& aborted) {
  const fs::path path = g_pathMyParkAirports;
  std::vector<std::string> lines;
  if (!lf_readListFile(path, lines)) {
    // A list that cannot be read leaves ok and aborted untouched, so the caller still adds the
    // third-party airports and can report success.
    gf_logLine(fmt::format("{} not found", gf_pathToUtf8(path)));
    return;
  }
  std::set<std::string> seen;
  try {
    for (const std::string& line : lines) {
      if (line.empty()) continue;
      const std::vector<std::string> fields = lf_split(line);
      // One or two fields are accepted: the code, and optionally the reserved stand. A third field
      // drops the line without making the read fail.
      if (fields.size() >= 3) {
        gf_logWarning(fmt::format("{}:{} wrong syntax, skipped", kListName, line));
        continue;
      }
      if (seen.contains(fields[0])) {
        gf_logWarning(fmt::format("{}:{} double, skipped", kListName, fields[0]));
        continue;
      }
      const IcaoCode code(fields[0]);
      const SupportedAirport* airport = lf_supported(code);
      if (airport == nullptr) {
        gf_setStatus(fmt::format("airport {} is unknown", fields[0]), true);
        // An unknown airport makes the overall result false, yet the remaining lines are still
        // read.
        ok = false;
        continue;
      }
      g_parkAirports.push_back(
          ParkAirport{fields.size() > 1 ? fields[1] : std::string(), airport->latitude, airport->longitude, 0.0, code});
      // Recorded after the entry is accepted, so the double check compares with airports really in
      // the list. An unknown code given twice is reported as unknown twice.
      seen.insert(fields[0]);
    }
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("{}: {}", "lf_readMyParkAirports", gf_errorText(e)));
    ok = false;
    // Entries added before the exception stay in the list; aborted just keeps the caller from
    // adding the third-party airports.
    aborted = true;
  }
}

// Takes the file name without extension as the airport code and appends airports not listed yet.
// Names that match no supported airport are passed over silently, unlike unknown codes in the
// user's list.
void lf_addThirdpartyAirports() {
  const fs::path folder = g_pathMyThirdparty;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  std::vector<fs::path> files;
  for (const platform::FolderEntry& entry : gf_listFolder(folder))
    if (entry.isRegularFile()) files.push_back(entry.path.filename());
  // Byte order of the names, the same on every file system.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  for (const fs::path& name : files) {
    const IcaoCode code(gf_pathToUtf8(name.stem()));
    // Checked against the growing list, so two files with the same stem, such as EDDF.txt and
    // EDDF.dat, add one entry.
    const bool listed = std::any_of(g_parkAirports.begin(), g_parkAirports.end(),
                                    [&](const ParkAirport& p) { return p.icao == code; });
    const SupportedAirport* airport = lf_supported(code);
    if (listed || airport == nullptr) continue;
    g_parkAirports.push_back(ParkAirport{{}, airport->latitude, airport->longitude, 0.0, code});
  }
}

bool lf_replaceListFile(const std::vector<std::string>& lines) {
  return gf_replaceFile(g_pathMyParkAirports,
                        [&lines](std::ostream& out) { return gf_writeLines(lines, out); });
}

// The user's stand from SimClient's side of the request: standing still on known ground.
bool lf_userStandStill() {
  // A ground speed of exactly 2 kt still counts as standing.
  return g_userOnGroundKnown.load() && gf_userAircraft().groundVelocity <= kStandStoreMaxGroundSpeedKt;
}

AutoRadiusInputs lf_autoRadiusInputs() {
  const UserAircraftState user = gf_userAircraft();
  // The distance starts at 10000 nm, which stays in place when no first park airport is published.
  AutoRadiusInputs inputs{g_userOnGround.load(), user.altitude, kNoParkAirportNm};
  // The lock is held through the distance calculation because that reads the shared position
  // directly.
  std::lock_guard lock(g_firstParkAirportMutex);
  if (g_firstParkAirport) {
    inputs.firstParkAirportNm = gf_distanceNm({user.latitude, user.longitude}, *g_firstParkAirport);
  }
  return inputs;
}

}  // namespace

// Rebuilds the list from nothing, so stored distances and the previous order are lost. Entries
// stand in file order, third-party ones after them, until a distance pass sorts them. False means
// an unknown airport or an exception; the list can still hold usable entries.
bool lf_readMyParkAirports() {
  bool ok = true;
  bool aborted = false;
  g_parkAirports.clear();
  lf_readListLines(ok, aborted);
  // Counted before the third-party airports join, so the log line and the warning refer to the
  // user's file alone.
  const std::size_t count = g_parkAirports.size();
  if (count > 0) {
    gf_logLine(fmt::format("\n{:5} park airport{} read from '{}'", count,
                           gf_pluralS(static_cast<std::uint64_t>(count)), kListName));
    if (count > kManyAirports) {
      gf_setStatus(fmt::format("Warning: There are a lot of airports ({}), that will cost TRVN much cpu time and "
                               "may cause stutters",
                               count),
                   true);
    }
  }
  if (!aborted) {
    try {
      lf_addThirdpartyAirports();
    } catch (const std::exception& e) {
      gf_logWarning(fmt::format("{}: {}", "lf_readMyParkAirports", gf_errorText(e)));
      ok = false;
    }
  }
  // Done after a failed read too, because the old list was cleared in either case.
  lf_publishFirstPosition();
  return ok;
}

// Merges the front entry into the file rather than writing out the list, so third-party airports
// further back do not end up in it. With A12 reserved at EDDF, the line "EDDF,B20" becomes
// "EDDF,A12".
void gf_writeMyParkAirports() {
  if (g_parkAirports.empty()) return;
  const ParkAirport& entry = g_parkAirports.front();
  const std::string code = entry.icao.text();
  std::string line = code;
  // The airport is still written in this case, just without its stand.
  if (lf_unwritableStand(entry.reservedStand)) {
    gf_logWarning(fmt::format("{}: the reserved stand of {} holds a comma or a control character, not written",
                              kListName, code));
  } else if (!entry.reservedStand.empty()) {
    line += "," + entry.reservedStand;
  }

  const fs::path path = g_pathMyParkAirports;
  std::vector<std::string> lines;
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  // An existence check that itself failed is treated like an unreadable file, since the list might
  // be there after all.
  if (ec || (exists && !lf_readListFile(path, lines))) {
    // Never replaced by a smaller file: the user's list may be there.
    gf_logWarning(fmt::format("{} cannot be read, left as it is", kListName));
    return;
  }
  if (!exists) {
    lines = {line};
    gf_logLine(fmt::format("{} created with {}", kListName, line));
  } else {
    const auto same = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return lf_firstField(l) == code; });
    if (same != lines.end()) {
      *same = line;
      gf_logLine(fmt::format("{}:{} updated stand", kListName, line));
    } else {
      lines.push_back(line);
      gf_logLine(fmt::format("{}:{} new entry", kListName, line));
    }
  }
  // std::unique removes only neighbouring duplicates, so the lines must be sorted first. The file
  // therefore ends up in byte order, not in the order the user typed.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  if (!lf_replaceListFile(lines)) gf_logWarning(fmt::format("{} could not be written", kListName));
}

void gf_updateParkAirportDistances(const LatLon& user) {
  if (g_parkAirports.empty()) return;
  if (std::abs(user.lat - g_distanceRefPos.lat) < kSamePositionDeg &&
      std::abs(user.lon - g_distanceRefPos.lon) < kSamePositionDeg) {
    // A standing user changes no distance, but an entry newly put at the front still holds 0.
    // Refreshing that one is enough and spares the full pass.
    ParkAirport& front = g_parkAirports.front();
    front.distanceNm = gf_distanceNm({front.lat, front.lon}, user);
  } else {
    g_distanceRefPos = user;
    // Leaving before the sort keeps a chosen destination at the front even when another airport is
    // nearer. The front is unchanged, so there is nothing to publish either.
    if (!DESTINATION.value().empty()) return;
    for (ParkAirport& p : g_parkAirports) p.distanceNm = gf_distanceNm({p.lat, p.lon}, user);
    // std::list::sort is stable: equal distances keep their order.
    g_parkAirports.sort([](const ParkAirport& a, const ParkAirport& b) { return a.distanceNm < b.distanceNm; });
  }
  lf_publishFirstPosition();
}

// An unknown code clears the displayed text but leaves g_parkAirport as it was, so callers that
// depend on the change must check the result.
bool gf_setParkAirport(const IcaoCode& icao) {
  const SupportedAirport* airport = lf_supported(icao);
  if (airport == nullptr) {
    lf_setParkAirportText({});
    return false;
  }
  g_parkAirport = *airport;
  const std::string name = gf_airportDisplayName(g_parkAirport);
  gf_logLine(fmt::format("\nThe park airport is {}", name));
  lf_showParkSnapshot();
  lf_setParkAirportText(name);
  return true;
}

// Begins a new collection of callsigns. They are cleared before collecting is switched on, so the
// new run starts empty. The controls disabled here are enabled again by gf_staticParkingStep, when
// the update is done or the file could not be read.
void gf_calcStaticParking(bool announce) {
  gf_disableStaticParkingControls();
  g_trafficReader.clearSeenCallsigns();
  g_trafficReader.collect.store(true);
  if (announce) gf_setStatus("Calculating static parked aircraft ...", false);
}

// On the ground the closest supported airport is taken, whether listed or not; in the air only the
// front of the list is considered. Each early return leaves g_parkAirportPending unset, so a later
// step simply tries again.
void gf_parkAirportAtUser(const LatLon& user, bool announce) {
  if (g_userOnGround.load()) {
    const SupportedAirport* airport = gf_closestAirport(user);
    if (airport == nullptr) {
      gf_setStatus("User aircraft on the ground, no RT supported airport in sight", true);
      return;
    }
    const IcaoCode code = airport->icao;
    const std::string at = fmt::format("User aircraft on the ground at {}", code);
    // Tested before the airport is set, so an airport without a file does not become the park
    // airport.
    if (!gf_hasApf(code)) {
      gf_setStatus(at + ", no airport file found", true);
      return;
    }
    gf_logLine(at);
    gf_setParkAirport(code);
  } else {
    DESTINATION.enable();
    if (g_parkAirports.empty()) return;
    const ParkAirport& front = g_parkAirports.front();
    // Calculated afresh, because the stored distance may be stale or still 0.
    const double d = gf_distanceNm(user, {front.lat, front.lon});
    if (!lf_inSight(d, lf_altitudeAboveGroundFt())) return;
    if (!gf_setParkAirport(front.icao)) return;
    gf_setStatus(fmt::format("{} in sight at {:.1F} nm", front.icao, d), true);
    // The "in sight" message was just shown, and the calculating message would replace it at once.
    announce = false;
  }
  g_parkAirportPending = true;
  gf_calcStaticParking(announce);
}

// Leaves the park airport when it is out of sight, or when the front of the list is in sight and
// at least as near. It chooses no successor: leaving empties g_parkAirport, and a later
// gf_staticParkingStep then goes through gf_parkAirportAtUser.
void gf_parkAirportOutOfSight(const LatLon& user) {
  if (g_userOnGround.load()) return;
  const double dPark = gf_distanceNm(user, lf_parkAirportPosition());
  const double aboveGroundFt = lf_altitudeAboveGroundFt();
  if (lf_inSight(dPark, aboveGroundFt)) {
    if (g_parkAirports.empty() || g_parkAirports.front().icao == g_parkAirport.icao) return;
    const ParkAirport& front = g_parkAirports.front();
    // Not the stored distance: it is not refreshed while DESTINATION is set, and a new or re-read entry holds 0.
    const double dFront = gf_distanceNm(user, {front.lat, front.lon});
    // With the park airport at 12 nm and the front at 8 nm, both in sight, the change goes ahead;
    // at 8 and 12 nm it does not. Equal distances also change.
    if (!lf_inSight(dFront, aboveGroundFt) || dPark < dFront) return;
    gf_logLine(fmt::format("\n{} {} is in sight ({:.1F} nm), parked aircraft at {} will be removed first",
                           gf_trafficClockHms(), front.icao, dFront, gf_airportDisplayName(g_parkAirport)));
  } else {
    gf_logLine(fmt::format("\n{} {} is out of sight ({:.1F} nm), parked aircraft will be removed",
                           gf_trafficClockHms(), gf_airportDisplayName(g_parkAirport), dPark));
  }
  gf_leaveParkAirport();
}

// Returns an empty string on success and the error text otherwise. The stands of the previous
// airport are cleared first, so they are gone even when no file is found; the caller then resets
// the rest.
std::string lf_readParkedFile() {
  gf_clearStands();
  const std::string path = gf_findApfPath(g_parkAirport.icao);
  if (path.empty()) return fmt::format("{} {} not found", "lf_readParkedFile", g_parkAirport.icao);
  g_parkApfInfo = ParkApfInfo{};
  const std::string result = gf_readApf(path, g_parkApfInfo);
  if (result.empty()) {
    // At a large airport taking every option's callsign parts costs several milliseconds: here, where the file's
    // reading costs far more, not in the once-a-second naming of a new live aircraft.
    gf_takeStandOptionNames();
    // One elevation everywhere: from now on the file's.
    lf_showParkSnapshot();
    if (g_userOnGroundKnown.load()) {
      const UserAircraftState user = gf_userAircraft();
      // Needs the stands the file has just supplied, so it cannot move ahead of the read.
      const std::string stand = gf_standAtPosition({user.latitude, user.longitude});
      // Puts the airport the user stands at in front, as the reserved stand code below and
      // lf_storeUserStandAt both look at the front entry alone. The stand may be empty here; the
      // airport is stored anyway.
      if (g_parkAirports.empty() || g_parkAirports.front().icao != g_parkAirport.icao) {
        g_parkAirports.push_front(ParkAirport{stand, g_parkAirport.latitude, g_parkAirport.longitude, 0.0,
                                              g_parkAirport.icao});
        lf_publishFirstPosition();
        // An empty stand does not overwrite the stored one, and an unchanged stand causes no file
        // write.
        gf_writeMyParkAirports();
      } else if (!stand.empty() && stand != g_parkAirports.front().reservedStand) {
        g_parkAirports.front().reservedStand = stand;
        gf_writeMyParkAirports();
      }
    }
    if (!g_parkAirports.empty() && g_parkAirports.front().icao == g_parkAirport.icao &&
        !g_parkAirports.front().reservedStand.empty()) {
      const std::string& wanted = g_parkAirports.front().reservedStand;
      const bool found =
          std::any_of(g_stands.begin(), g_stands.end(), [&](const Stand& s) { return s.id == wanted; });
      // A stand name from the user's file may not exist in this airport file. It is then not shown
      // as reserved and its flag goes false, while the list entry keeps the name.
      lf_setReservedStand(found ? wanted : std::string());
      g_mainWindow.reservedStandOk.store(found);
      lf_repaintAirportBand();
    } else {
      lf_setReservedStand({});
    }
  }
  g_mainWindow.parkAirportOk.store(result.empty());
  {
    std::lock_guard lock(g_mainWindow.displayMutex);
    g_mainWindow.parkAirportName = g_parkApfInfo.airport_name;
  }
  lf_repaintAirportBand();
  g_learnedUpdateCount = 0;
  return result;
}

// Each call does one stage: close a finished update, then either read a pending airport file or
// use the user's position to choose or leave an airport. Reading ends the call, so a new airport
// is not judged by sight until the next one.
void gf_staticParkingStep(bool announce) {
  if (g_staticUpdateRunning.load() && g_staticCandidates.empty()) {
    gf_enableStaticParkingControls();
    gf_clearStatus();
    gf_countStaticParked(true);
    gf_countLiveParked(true);
  }
  if (g_parkAirportPending) {
    gf_clearStatus();
    // Cleared before the read, so a failure does not repeat the same request; the reset below
    // empties g_parkAirport and the search starts anew.
    g_parkAirportPending = false;
    const std::string result = lf_readParkedFile();
    if (result.empty()) {
      g_staticRenewalCountdown = 20;
      gf_calcStaticPositions();
    } else {
      gf_enableStaticParkingControls();
      gf_setStatus(result, true);
      gf_resetParkAirport();
    }
    DESTINATION.enable();
    LogBlock().flush();
    return;
  }
  const UserAircraftState state = gf_userAircraft();
  const LatLon user{state.latitude, state.longitude};
  // Both must be near zero: a position on the equator at longitude 10 is valid.
  if (std::abs(user.lat) < kNoPositionDeg && std::abs(user.lon) < kNoPositionDeg) return;
  // Comes first because both branches below rely on which airport is at the front.
  gf_updateParkAirportDistances(user);
  if (!g_parkAirport.icao.empty()) {
    gf_parkAirportOutOfSight(user);
  } else {
    gf_parkAirportAtUser(user, announce);
  }
}

// The order matters: the user's stand is stored while g_parkAirport and the stands still exist,
// then aircraft are removed, and the reset comes last because it wipes what the earlier steps
// need.
void gf_leaveParkAirport() {
  // A stand SimClient posted is stored before the airport goes, and so is the worker's own view of it.
  gf_serveUserStandRequest();
  if (lf_userStandStill()) {
    const UserAircraftState user = gf_userAircraft();
    lf_storeUserStandAt({user.latitude, user.longitude});
  }

  g_staticCandidates.clear();
  gf_removeAllStatic();
  for (LiveAc& a : g_liveAcs) {
    // These phases belong to the airport being left. Aircraft in other phases, such as en route,
    // keep flying and keep their stand data.
    switch (a.phase) {
      case AcPhase::Parked:
      case AcPhase::PushingBack:
      case AcPhase::PushedBack:
      case AcPhase::Taxi:
      case AcPhase::TakeOff:
        break;
      default:
        continue;
    }
    // The stand list is about to be cleared, so a record must not keep pointing to a stand from
    // it.
    a.standLat = 0.0;
    a.standLon = 0.0;
    a.standHeading = 0.0;
    a.standId = 0;
    a.standCargo = 0;
    if (a.status == AcStatus::Active) {
      removeAircraftFromSim(a);
    } else if (a.status == AcStatus::Adding2Sim) {
      // A creation still in the queue can be withdrawn, and the record is erased after the loop.
      // One that has already left the queue cannot, so the aircraft is marked for removal once it
      // exists.
      if (gf_cancelQueuedCreate(g_liveCreateQueue, a.profile.hexid)) {
        a.creationCancelled = 1;
      } else {
        a.removeWhenCreated = 1;
      }
    }
  }
  // Dropped records (removeNow) wait for the tick's pass, as they would without the leave.
  gf_eraseCancelledLiveAcs();
  gf_resetParkAirport();
}

// Serves both a normal leave and a failed file read, so it must cope with a half-loaded airport.
void gf_resetParkAirport() {
  if (g_apfRead.load()) {
    try {
      // Must precede the clearing of g_parkAirport and the stands below. An exception is logged
      // and swallowed so that the reset still completes.
      gf_saveLearnedUpdates();
    } catch (const std::exception& e) {
      gf_logWarning(fmt::format("{}: {}", "gf_saveLearnedUpdates", gf_errorText(e)));
    }
    gf_restoreOverriddenParameters();
  }
  g_apfHandmade.store(false);
  g_apfRead.exchange(false);
  g_flushStaticButton.setEnabled(false);
  if (!INITIAL_LOAD_ONLY.value()) g_nowButton.setEnabled(false);
  g_rtTrafficWeek = 0;
  g_parkAirport = SupportedAirport{};
  lf_setParkAirportText({});
  g_trafficReader.setParkAirport(std::nullopt);
  g_trafficReader.clearReferenceElevation();
  // exchange returns the old count, so the band is repainted here only if a number was showing.
  if (g_mainWindow.updateCount.exchange(0) != 0) lf_repaintAirportBand();
  g_staticRemovals.clear();
  g_staticCandidates.clear();
  gf_clearStands();
  gf_forgetUnderUserPosition();
  g_mainWindow.parkAirportOk.store(false);
  g_mainWindow.handmadeFlag.store(false);
  {
    std::lock_guard lock(g_mainWindow.displayMutex);
    g_mainWindow.parkAirportName.clear();
    g_mainWindow.parkAirportInfo.clear();
  }
  lf_repaintAirportBand();
}

// Reads the list again and, if asked, applies a changed reserved stand to the loaded airport. On
// false the message is left untouched; a text passed in is kept unless a stand change replaces it.
bool gf_checkParkAirports(bool checkStand, std::string& message) {
  if (!lf_readMyParkAirports()) return false;
  std::string userStand;
  {
    std::lock_guard lock(g_mainWindow.displayMutex);
    userStand = g_mainWindow.userStand;
  }
  // The change is applied only when the front entry is the loaded airport, no static update is
  // running and no user stand is known. An emptied stand in the file does not lift the current
  // reservation.
  if (checkStand && g_userOnGroundKnown.load() && !g_staticUpdateRunning.load() && !g_parkAirports.empty() &&
      g_parkAirports.front().icao == g_parkAirport.icao && userStand.empty() &&
      !g_parkAirports.front().reservedStand.empty() && g_parkAirports.front().reservedStand != g_reservedStand) {
    const std::string next = g_parkAirports.front().reservedStand;
    // Built before lf_setReservedStand, which overwrites the old name; the loop that releases the
    // old stand needs that name too.
    message = fmt::format("reserved stand changed from '{}' to '{}'", g_reservedStand, next);
    for (Stand& s : g_stands) {
      if (!g_reservedStand.empty() && s.id == g_reservedStand) s.reserved = 0;
    }
    lf_setReservedStand(next);
    // Clears the new stand of aircraft before it is marked as reserved.
    gf_removeAircraftAtStand(next);
    for (Stand& s : g_stands) {
      if (s.id == next) s.reserved = 1;
    }
    lf_repaintAirportBand();
  }
  if (message.empty()) message = "park airports and stands are okay";
  return true;
}

// Brings the destination to the front, where it stays because distance updates do not sort while
// DESTINATION is set. A new airport is also written to the user's file; a known one is merely
// moved.
void gf_destinationChanged(const IcaoCode& icao, const LatLon& position) {
  const auto it = std::find_if(g_parkAirports.begin(), g_parkAirports.end(),
                               [&](const ParkAirport& p) { return p.icao == icao; });
  if (it == g_parkAirports.end()) {
    g_parkAirports.push_front(ParkAirport{{}, position.lat, position.lon, 0.0, icao});
    gf_writeMyParkAirports();
  } else {
    // splice relinks the existing node, so the entry keeps its reserved stand and distance.
    g_parkAirports.splice(g_parkAirports.begin(), g_parkAirports, it);
  }
  lf_publishFirstPosition();
}

void lf_storeUserStandAt(const LatLon& user) {
  const std::string stand = gf_standAtPosition(user);
  if (stand.empty() || g_parkAirports.empty()) return;
  ParkAirport& front = g_parkAirports.front();
  // The stand was looked up among the loaded airport's stands, so it must not be stored under
  // another airport. An unchanged stand is not written again.
  if (front.icao != g_parkAirport.icao || front.reservedStand == stand) return;
  front.reservedStand = stand;
  gf_writeMyParkAirports();
}

// Does nothing without a posted request. gf_leaveParkAirport calls it before the reset, since the
// position can be matched to a stand only while the stands are loaded.
void gf_serveUserStandRequest() {
  if (const std::optional<LatLon> user = gf_takeUserStandRequest()) lf_storeUserStandAt(*user);
}

void gf_installParkAirportRadiusInputs() { gf_setAutoRadiusInputs(&lf_autoRadiusInputs); }

}  // namespace qor
