// Removals driven by the user: aircraft in the user's way, the farthest live aircraft, the callsign selection and
// the object id list for outside tools.
#include "traffic/engine/user_removals.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "shell/main_window.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/movement_air.h"
#include "traffic/links/sim_user.h"

namespace qor {

namespace {

constexpr double kFartherByNm = 0.1;
constexpr double kFeetPerNm = 6076.11549;
// Below this height above ground a ground aircraft on the user's heading line is in the way.
constexpr double kPathTestBelowAglFt = 500.0;
constexpr double kPathTestWithinNm = 1.0;
constexpr double kPathLineHalfWidthFt = 50.0;
constexpr double kUnderUserLiveFactor = 1.15;
constexpr double kUnderUserStaticFactor = 1.1;
constexpr double kUserMovedDeg = 1e-8;

// The user's position at the last check of the statics under the user; none before the first.
std::optional<LatLon> g_lastStaticCheckPos;

LatLon lf_userPos(const UserAircraftState& user) { return {user.latitude, user.longitude}; }

// Outside tools split the lines at ';' and LF; a field never holds them.
std::string lf_listField(std::string_view text) {
  std::string field(text);
  std::replace_if(field.begin(), field.end(), [](char c) { return c == ';' || c == '\r' || c == '\n'; }, '_');
  return field;
}

std::string lf_objectIdLine(const LiveAc& aircraft) {
  const FlightRecord& flight = aircraft.profile.flight;
  const std::string_view airline =
      flight.key.airlineIdx != 0 ? g_airlineCodes.text(flight.key.airlineIdx) : std::string_view();
  return fmt::format("{};{};{};{};{};{};{}", gf_objectIdText(aircraft.objectId), lf_listField(flight.callsign),
                     lf_listField(flight.registration), lf_listField(airline),
                     lf_listField(g_modelCodes.text(flight.key.modelIdx)), aircraft.onGround != 0 ? "GND" : "AIR",
                     aircraft.phase == AcPhase::Parked ? "PARKED" : "");
}

void lf_setCsOidAnswer(std::string answer) {
  {
    std::lock_guard lock(g_mainWindow.displayMutex);
    g_mainWindow.csOidAnswer = std::move(answer);
  }
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_controlsBandRect, FALSE);
}

}  // namespace

void gf_removeAircraftInUserPath() {
  try {
    const UserAircraftState user = gf_userAircraft();
    const LatLon userPos = lf_userPos(user);
    const bool lowOverGround = user.altAboveGround < kPathTestBelowAglFt;
    for (LiveAc& aircraft : g_liveAcs) {
      if (aircraft.status != AcStatus::Active) continue;
      if (lowOverGround && aircraft.onGround != 0) {
        const LatLon pos{aircraft.lat, aircraft.lon};
        const double distanceNm = gf_distanceNm(userPos, pos);
        if (distanceNm <= kPathTestWithinNm) {
          // Ahead or behind alike: on the runway line the user is about to use or has just left.
          const double offRad = gf_normalizedRad(gf_courseRad(userPos, pos) - user.heading);
          if (std::abs(std::sin(offRad)) * distanceNm * kFeetPerNm <= kPathLineHalfWidthFt) {
            removeAircraftFromSim(aircraft);
            return;
          }
        }
      }
      if (gf_removeIfAheadOfUser(aircraft, 0)) return;
    }
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("gf_removeAircraftInUserPath: {}", gf_errorText(e)));
  }
}

void gf_removeAircraftUnderUser() {
  try {
    const UserAircraftState user = gf_userAircraft();
    const LatLon userPos = lf_userPos(user);
    const double userHalfSpanNm = g_userHalfSpan.load();
    for (LiveAc& aircraft : g_liveAcs) {
      if (aircraft.onGround == 0 || aircraft.status != AcStatus::Active) continue;
      const double limitNm = (userHalfSpanNm + aircraft.profile.halfSpanNm) * kUnderUserLiveFactor;
      if (gf_distanceNm(userPos, {aircraft.lat, aircraft.lon}) <= limitNm) {
        removeAircraftFromSim(aircraft);
        return;
      }
    }
    // A static the user parks beside stays until the user moves: the user chose that stand knowingly.
    if (g_lastStaticCheckPos && std::abs(userPos.lat - g_lastStaticCheckPos->lat) < kUserMovedDeg &&
        std::abs(userPos.lon - g_lastStaticCheckPos->lon) < kUserMovedDeg) {
      return;
    }
    g_lastStaticCheckPos = userPos;
    for (StaticAc& aircraft : g_staticAcs) {
      if (aircraft.status != AcStatus::Active) continue;
      const double limitNm = (aircraft.profile.halfSpanNm + userHalfSpanNm) * kUnderUserStaticFactor;
      if (gf_distanceNm(userPos, {aircraft.standLat, aircraft.standLon}) <= limitNm) {
        removeAircraftFromSim(aircraft);
        return;
      }
    }
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("gf_removeAircraftUnderUser: {}", gf_errorText(e)));
  }
}

void gf_forgetUnderUserPosition() { g_lastStaticCheckPos.reset(); }

bool gf_removeFarthestLive(double distanceNm) {
  if (g_liveAcs.empty()) return true;
  const UserAircraftState user = gf_userAircraft();
  const LatLon userPos{user.latitude, user.longitude};
  LiveAc* candidate = nullptr;
  double best = distanceNm;
  for (LiveAc& aircraft : g_liveAcs) {
    if (aircraft.status != AcStatus::Active) continue;
    const double d = gf_distanceNm(userPos, {aircraft.lat, aircraft.lon});
    const bool farther = distanceNm >= 0.0 ? d > best + kFartherByNm : (candidate == nullptr || d > best);
    if (farther) {
      candidate = &aircraft;
      best = d;
    }
  }
  if (candidate == nullptr) return true;
  removeAircraftFromSim(*candidate);
  return false;
}

void gf_clearCallsignSelection() {
  lf_setCsOidAnswer(std::string());
  g_callsignItems.setItems({std::string()});
  CALLSIGN_2_OBJECTID.setValue(std::string());
  gf_fillCallsignComboBox();
  CALLSIGN_2_OBJECTID.setEnabled(false);
  g_blockButton.setEnabled(false);
}

bool gf_fillCallsignCombo() {
  std::vector<std::string> callsigns;
  for (const LiveAc& aircraft : g_liveAcs) {
    if (aircraft.status == AcStatus::Active && aircraft.phase != AcPhase::Parked) {
      callsigns.push_back(aircraft.profile.flight.callsign);
    }
  }
  std::sort(callsigns.begin(), callsigns.end());
  const bool any = !callsigns.empty();
  CALLSIGN_2_OBJECTID.setValue(any ? callsigns.front() : std::string());
  g_callsignItems.setItems(std::move(callsigns));
  gf_fillCallsignComboBox();
  CALLSIGN_2_OBJECTID.setEnabled(any);
  const HWND unblock = g_unblockButton.hwnd();
  g_blockButton.setEnabled(any && !(unblock != nullptr && IsWindowEnabled(unblock)));
  return any;
}

void gf_writeObjectIdList() {
  std::vector<std::string> lines;
  for (const LiveAc& aircraft : g_liveAcs) {
    if (aircraft.status == AcStatus::Active) lines.push_back(lf_objectIdLine(aircraft));
  }
  const std::filesystem::path path = g_pathObjectIdList;
  // A reader never sees a half-written list.
  const auto write = [&lines](std::ostream& out) { return gf_writeLines(lines, out); };
  if (gf_replaceFile(path, write)) return;
  gf_logWarning(fmt::format("Failed to write {}", gf_pathToUtf8(path)));
}

}  // namespace qor
