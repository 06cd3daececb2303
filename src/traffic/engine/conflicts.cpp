// Live and static aircraft at the park airport: static aircraft that give way, and the parked live aircraft
// listed and counted.
#include "traffic/engine/conflicts.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "apf/stands.h"
#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/timeutil.h"
#include "shell/main_window.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/stands_live.h"

namespace qor {

// Finds the static aircraft that must give way to live traffic, and keeps account of the live
// aircraft that are parked. The removals search g_staticAcs or g_liveAcs and hand a match to
// removeAircraftFromSim. Those aimed at a single static take the first active one that fits and
// run inside a guard, so an exception ends in the log and not in the caller. The parked half reads
// g_liveAcs, keeps what is both active and in phase Parked, and turns parkedSince or parkedAt into
// half hours, minutes or seconds.
std::vector<ParkedLiveEntry> g_parkedLiveList;

namespace {

// Widens the sum of both half spans by a tenth: 0.010 and 0.006 nm give a clearance of 0.0176 nm,
// about 33 m.
constexpr double kClearanceFactor = 1.1;
// About 1 mm of latitude, so only an aircraft that has practically stood still counts as not
// moved.
constexpr double kMovedDeg = 1e-8;
// try2Park claims the stand within 20 m of where the aircraft comes to rest.
constexpr double kRestsOnStandNm = 20.0 / 1852.0;
// parkedAt counts 100 ns units, ten million to the second.
constexpr std::int64_t kClockUnitsPerSecond = 10000000;
// Longest stay before a parked live aircraft is taken for gone: a Heavy's turnaround is longer.
constexpr std::int32_t kLongestParkHeavyMin = 180;
constexpr std::int32_t kLongestParkMin = 90;

// An empty text never matches a non-empty one; two empty texts do not count either.
bool lf_same(const std::string& a, const std::string& b) { return !a.empty() && a == b; }

bool lf_parkedActive(const LiveAc& aircraft) {
  return aircraft.status == AcStatus::Active && aircraft.phase == AcPhase::Parked;
}

// The static aircraft stands for the live aircraft's flight.
bool lf_isTwin(const FlightRecord& live, const FlightRecord& parked) {
  // Compares with the two learned callsigns of the static aircraft; its own callsign field is not
  // looked at.
  const auto learned = [&parked](const std::string& callsign) {
    return lf_same(callsign, parked.firstLearnedCallsign) || lf_same(callsign, parked.secondLearnedCallsign);
  };
  if (lf_same(live.registration, parked.registration)) return true;
  if (learned(live.callsign) || learned(live.secondLearnedCallsign)) return true;
  const std::string& cs = live.callsign;
  // A live callsign ending in an underscore is tried once more without it: "ABC12_" matches a
  // learned "ABC12".
  return cs.size() > 1 && cs.back() == '_' && learned(cs.substr(0, cs.size() - 1));
}

// Runs a removal that must not end its caller's schedule; a failure is logged.
template <typename Body>
void lf_guarded(std::string_view name, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("{} {}", name, gf_errorText(e)));
  }
}

// The feed shows the aircraft coming to rest on the static's stand: it will claim that stand. The first position
// at rest is not yet marked stationary, but its speed is already 0.
bool lf_comesToRestOn(const LiveAc& aircraft, const StaticAc& parked) {
  // The back of the stream is the newest position, so the test is about where the aircraft ends
  // up, not where it is now. With an empty stream nothing is known and the answer is no.
  if (aircraft.stream.empty()) return false;
  const StreamPos& rest = aircraft.stream.back();
  if (rest.stationary == 0 && rest.gs > 0.0) return false;
  return gf_distanceNm({rest.lat, rest.lon}, {parked.standLat, parked.standLon}) <= kRestsOnStandNm;
}

// A static still waiting for its creation is passed over. The pointer leads into g_staticAcs and
// holds only until that vector changes, so callers use it at once.
StaticAc* lf_firstActiveStatic(auto&& matches) {
  for (StaticAc& s : g_staticAcs) {
    if (s.status == AcStatus::Active && matches(s)) return &s;
  }
  return nullptr;
}

}  // namespace

// Weekday 1 is Monday and a day has 48 slots: weekday 3, slot 20 gives 2 * 48 + 20 = 116. A zero
// weekday, as in a slot that was never set, gives a negative result, so callers test for it.
std::int64_t gf_halfHourOfWeek(const DaySlot& slot) {
  return (static_cast<std::int64_t>(slot.weekday()) - 1) * 48 + static_cast<std::int64_t>(slot.slot());
}

void gf_removeStaticTwin(const LiveAc& aircraft) {
  lf_guarded("gf_removeStaticTwin", [&aircraft] {
    const FlightRecord& live = aircraft.profile.flight;
    // Without a callsign nothing is removed, even if the registration would match.
    if (live.callsign.empty()) return;
    if (StaticAc* s = lf_firstActiveStatic([&live](const StaticAc& st) { return lf_isTwin(live, st.profile.flight); })) {
      removeAircraftFromSim(*s);
    }
  });
}

void gf_removeAllStatic() {
  for (StaticAc& s : g_staticAcs) {
    if (s.status == AcStatus::Active) {
      removeAircraftFromSim(s);
    } else if (s.status == AcStatus::Adding2Sim && s.removeWhenCreated == 0) {
      // A request still in the queue can be withdrawn, and the record may then go at once.
      // Otherwise the object may yet appear, so the record stays, marked for removal as soon as it
      // is created.
      if (gf_cancelQueuedCreate(g_staticCreateQueue, s.profile.hexid)) {
        s.creationCancelled = 1;
      } else {
        s.removeWhenCreated = 1;
      }
    }
  }
  // Erased only after the loop, because erasing inside it would invalidate the iteration over
  // g_staticAcs.
  std::erase_if(g_staticAcs, [](const StaticAc& s) { return s.creationCancelled != 0; });
}

void gf_removeAircraftAtStand(std::string_view standName) {
  lf_guarded("gf_removeAircraftAtStand", [standName] {
    if (standName.empty()) return;
    const auto stand = std::find_if(g_stands.begin(), g_stands.end(),
                                    [standName](const Stand& st) { return st.id == standName; });
    if (stand == g_stands.end()) return;
    const std::uint32_t sid = stand->sid;
    // The static aircraft has precedence; a live one is looked for only when no active static
    // holds the stand.
    if (StaticAc* s = lf_firstActiveStatic([sid](const StaticAc& st) { return st.standId == sid; })) {
      removeAircraftFromSim(*s);
      return;
    }
    for (LiveAc& aircraft : g_liveAcs) {
      // A live aircraft that has the stand assigned but is not yet parked stays.
      if (aircraft.standId == sid && lf_parkedActive(aircraft)) {
        removeAircraftFromSim(aircraft);
        return;
      }
    }
  });
}

void gf_clearStaticInLivePaths() {
  if (g_staticAcs.empty() || g_liveAcs.empty()) return;
  // Without the setting live aircraft run through statics, but never onto the one on the stand they will take.
  const bool everyStatic = COLLISION_LIVE_PARKED_GND.value();
  for (LiveAc& aircraft : g_liveAcs) {
    if (aircraft.status != AcStatus::Active || aircraft.onGround == 0) continue;
    if (aircraft.phase != AcPhase::Taxi && aircraft.phase != AcPhase::Parking) continue;
    // wayCheckPos is where the last search was made, so an aircraft waiting on a taxiway does not
    // search all statics again on each call.
    if (std::abs(aircraft.lat - aircraft.wayCheckPos.lat) < kMovedDeg &&
        std::abs(aircraft.lon - aircraft.wayCheckPos.lon) < kMovedDeg) {
      continue;
    }
    gf_removeStaticInTheWay(aircraft, everyStatic);
  }
}

void gf_removeStaticInTheWay(LiveAc& aircraft, bool everyStatic) {
  lf_guarded("gf_removeStaticInTheWay", [&aircraft, everyStatic] {
    // Returning before wayCheckPos is set leaves the position unchecked, so an aircraft that stops
    // right after its landing roll is still tested once.
    if (aircraft.onGround == 0 || aircraft.landingRoll != 0 || aircraft.departing != 0) return;
    const LatLon at{aircraft.lat, aircraft.lon};
    aircraft.wayCheckPos = at;
    const AcProfile& live = aircraft.profile;
    if (StaticAc* s = lf_firstActiveStatic([&](const StaticAc& st) {
          const LatLon stand{st.standLat, st.standLon};
          const double clearanceNm = (live.halfSpanNm + st.profile.halfSpanNm) * kClearanceFactor;
          // The rough distance test goes first to spare most of the exact calculations. A static
          // with the same callsign as the live aircraft is exempt here.
          return gf_maybeWithinNm(stand, at, clearanceNm) && gf_distanceNm(stand, at) <= clearanceNm &&
                 st.profile.flight.callsign != live.flight.callsign && (everyStatic || lf_comesToRestOn(aircraft, st));
        })) {
      // Made way before the claim: the claim finds the stand cleared and logs nothing.
      if (lf_comesToRestOn(aircraft, *s)) gf_logLine(gf_makesWayText(*s, aircraft));
      removeAircraftFromSim(*s);
    }
  });
}

void gf_removeStaticDuplicates() {
  lf_guarded("gf_removeStaticDuplicates", [] {
    for (const LiveAc& aircraft : g_liveAcs) {
      if (aircraft.status != AcStatus::Active || aircraft.onGround == 0) continue;
      const FlightRecord& live = aircraft.profile.flight;
      // Static aircraft are matched by the live callsign plus an asterisk: "ABC12" looks for
      // "ABC12*". An empty callsign stays empty, since a lone asterisk would count as text to
      // compare.
      const std::string staticCallsign = live.callsign.empty() ? std::string() : live.callsign + '*';
      if (StaticAc* s = lf_firstActiveStatic([&](const StaticAc& st) {
            return lf_same(live.registration, st.profile.flight.registration) ||
                   lf_same(staticCallsign, st.profile.flight.callsign);
          })) {
        removeAircraftFromSim(*s);
        // One removal per call; further duplicates wait for the next call.
        return;
      }
    }
  });
}

std::uint32_t gf_countLiveParked(bool show) {
  std::uint32_t count = 0;
  std::int64_t halfHours = 0;
  const std::int64_t now = gf_halfHourOfWeek(g_nowSlot);
  for (const LiveAc& aircraft : g_liveAcs) {
    if (!lf_parkedActive(aircraft)) continue;
    ++count;
    const std::int64_t since = gf_halfHourOfWeek(aircraft.parkedSince);
    // Parked before the week wrapped: counted as 0.
    if (aircraft.parkedSince.weekday() >= 1 && now > since) halfHours += now - since;
  }
  if (show) {
    // Two half hours make one hour, and 0.5 is added to the average. Stays of 2, 4 and 6 half
    // hours give 12 / 6 + 0.5 = 2.5. The zero count is handled apart to avoid dividing by it.
    const float fit = count == 0 ? 0.0F
                                 : static_cast<float>(static_cast<double>(halfHours) / (2.0 * count) + 0.5);
    // The exchange returns the former value, so the band is repainted only when the figure
    // changes.
    if (g_mainWindow.averageFitLive.exchange(fit) != fit) {
      if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_airportBandRect, FALSE);
    }
  }
  return count;
}

std::int64_t gf_secondsParked(const LiveAc& aircraft) {
  const std::int64_t now = static_cast<std::int64_t>(gf_systemNow()) * kClockUnitsPerSecond;
  // Integer division drops the fraction: 59.5 s parked gives 59.
  return (now - aircraft.parkedAt) / kClockUnitsPerSecond;
}

void gf_listParkedLive() {
  g_parkedLiveList.clear();
  for (LiveAc& aircraft : g_liveAcs) {
    if (!lf_parkedActive(aircraft)) continue;
    const std::string& callsign = aircraft.profile.flight.callsign;
    // Listed with 0 minutes and exempt from the limit on long stays, however long ago it parked.
    if (aircraft.feedWhileParked != 0) {
      g_parkedLiveList.push_back({callsign, 0, aircraft.standId, 0});
      continue;
    }
    const auto minutes = static_cast<std::int32_t>(gf_secondsParked(aircraft) / 60);
    const std::int32_t longest =
        aircraft.profile.sizeClass == SizeClass::Heavy ? kLongestParkHeavyMin : kLongestParkMin;
    // Minutes are cut off, so a Large is kept up to 90 min 59 s and removed from 91 min.
    // INITIAL_LOAD_ONLY lifts the limit.
    if (INITIAL_LOAD_ONLY.value() || minutes <= longest) {
      g_parkedLiveList.push_back({callsign, 0, aircraft.standId, minutes});
    } else {
      removeAircraftFromSim(aircraft);
    }
  }
  // Equal minutes keep the order of g_liveAcs, which matters for the entries listed with 0.
  std::stable_sort(g_parkedLiveList.begin(), g_parkedLiveList.end(),
                   [](const ParkedLiveEntry& a, const ParkedLiveEntry& b) { return a.minutes < b.minutes; });
}

void gf_parkedLiveDurations(std::vector<ParkedDuration>& durations) {
  durations.clear();
  for (const LiveAc& aircraft : g_liveAcs) {
    // Uses the real time parked even when feedWhileParked is set, and removes nothing, unlike
    // gf_listParkedLive.
    if (lf_parkedActive(aircraft)) durations.push_back({aircraft.profile.hexid, gf_secondsParked(aircraft)});
  }
  std::stable_sort(durations.begin(), durations.end(),
                   [](const ParkedDuration& a, const ParkedDuration& b) { return a.seconds > b.seconds; });
}

}  // namespace qor
