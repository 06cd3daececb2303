// The renewal of the static parked aircraft while the user stays at the park airport.
#include "traffic/engine/parking_adjust.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "apf/stands.h"
#include "foundation/geo.h"
#include "foundation/log.h"
#include "refdata/dbase.h"
#include "shell/main_window.h"
#include "shell/status_line.h"
#include "traffic/engine/conflicts.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/stands_live.h"
#include "traffic/engine/static_parking.h"

namespace qor {

std::vector<StaticPosition> g_staticPositions;
std::vector<StaticRemoval> g_staticRemovals;

namespace {

constexpr std::int32_t kHalfHoursPerWeek = 336;
constexpr std::int32_t kLastSlot = 47;

void lf_repaintAirportBand() {
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_airportBandRect, FALSE);
}

bool lf_sameAircraftType(const AircraftKey& a, const AircraftKey& b) {
  return a.airlineIdx == b.airlineIdx && a.operatorIdx == b.operatorIdx && a.modelIdx == b.modelIdx;
}

// The callsign placement gave an aircraft of that callsign part.
bool lf_shows(const std::string& callsign, const std::string& part) {
  return !part.empty() && callsign.size() == part.size() + 1 && callsign.back() == '*' && callsign.starts_with(part);
}

std::uint32_t lf_nextWeekday(std::uint32_t weekday) { return weekday % 7 + 1; }
std::uint32_t lf_previousWeekday(std::uint32_t weekday) { return weekday <= 1 ? 7 : weekday - 1; }

// The half hours first..last (0 <= first <= last <= 47).
HalfHourSet lf_slots(std::int32_t first, std::int32_t last) {
  HalfHourSet set;
  for (std::int32_t i = first; i <= last; ++i) set.set(static_cast<std::size_t>(i));
  return set;
}

void lf_keep(const StaticAc& s) {
  const FlightRecord& flight = s.profile.flight;
  g_staticPositions.push_back({flight.callsign, flight.firstLearnedCallsign, flight.secondLearnedCallsign,
                               flight.registration, flight.key, s.parkedSince, s.standId, 0});
}

void lf_remove(const StaticAc& s) { g_staticRemovals.push_back({s.profile.flight.callsign, s.standId}); }

std::vector<StaticCandidate>::iterator lf_candidateOn(std::uint32_t standId) {
  return std::find_if(g_staticCandidates.begin(), g_staticCandidates.end(),
                      [standId](const StaticCandidate& c) { return c.standId == standId; });
}

// Whoever stood there first keeps the stand: the aircraft, or the candidate whose flight arrived after it.
void lf_keepOrReplace(const StaticAc& s, std::vector<StaticCandidate>::iterator candidate) {
  const DaySlot start = lf_slotBefore(g_nowSlot, candidate->step);
  if (gf_halfHourOfWeek(start) <= gf_halfHourOfWeek(s.parkedSince)) {
    lf_keep(s);
    g_staticCandidates.erase(candidate);
  } else {
    lf_remove(s);
  }
}

// A candidate on a stand next to s whose wing tips would touch s's: settled by lf_keepOrReplace.
bool lf_settledWithAdjacentCandidate(const StaticAc& s) {
  const Stand* own = gf_standBySid(s.standId);
  if (own == nullptr) return false;
  const double halfSpanNm = gf_halfWingspanNm(s.profile.flight.key.modelIdx);
  for (const std::uint32_t sid : own->adjacent) {
    if (sid == 0) continue;
    const auto candidate = lf_candidateOn(sid);
    const Stand* adjacent = gf_standBySid(sid);
    if (candidate == g_staticCandidates.end() || adjacent == nullptr) continue;
    const double apartNm = gf_distanceNm({own->latitude, own->longitude}, {adjacent->latitude, adjacent->longitude});
    if (apartNm < gf_halfWingspanNm(candidate->key.modelIdx) + halfSpanNm) {
      lf_keepOrReplace(s, candidate);
      return true;
    }
  }
  return false;
}

void lf_checkOne(DaySlot now, const StaticAc& s) {
  const FlightRecord& flight = s.profile.flight;
  const auto live = [](const std::string& cs) { return !cs.empty() && g_feedCallsigns.contains(cs); };
  if (live(flight.firstLearnedCallsign) || live(flight.secondLearnedCallsign)) {
    lf_remove(s);
    return;
  }
  if (const auto candidate = lf_candidateOn(s.standId); candidate != g_staticCandidates.end()) {
    if (lf_sameAircraftType(candidate->key, flight.key) &&
        (lf_shows(flight.callsign, candidate->csPart1) || lf_shows(flight.callsign, candidate->csPart2))) {
      lf_keep(s);
      g_staticCandidates.erase(candidate);
    } else {
      lf_keepOrReplace(s, candidate);
    }
    return;
  }
  if (lf_settledWithAdjacentCandidate(s)) return;
  if (lf_optionStillFits(now, s.standId, s)) {
    lf_keep(s);
  } else {
    lf_remove(s);
  }
}

// An aircraft showing its first callsign part whose option ends with the current half hour.
void lf_markCallsignSwitch(DaySlot now, StaticPosition& e) {
  if (e.secondLearnedCallsign.empty() || e.callsign.find(e.firstLearnedCallsign) == std::string::npos) return;
  const Stand* stand = gf_standBySid(e.standId);
  if (stand == nullptr) return;
  std::string cs = e.callsign;
  if (!cs.empty() && cs.back() == '*') cs.pop_back();
  // The refused mark is not looked at: the search refuses the aircraft's own option as in use by the aircraft.
  const auto option = std::find_if(stand->options.begin(), stand->options.end(), [&](const StandOption& o) {
    return o.nr > 0 && o.day == now.weekday() && o.csPart1 == cs && lf_sameAircraftType(o.key, e.key);
  });
  if (option == stand->options.end()) return;
  const std::uint32_t slot = now.slot();
  if (slot + 1 <= kLastSlot) {
    e.switchCallsign = option->hh.test(slot + 1) ? 0 : 1;
    return;
  }
  const std::uint32_t nextDay = lf_nextWeekday(now.weekday());
  const bool staysOvernight = std::any_of(stand->options.begin(), stand->options.end(), [&](const StandOption& o) {
    return o.nr > 0 && o.day == nextDay && lf_sameAircraftType(o.key, e.key) && o.hh.test(0);
  });
  e.switchCallsign = staysOvernight ? 0 : 1;
}

// The half hours since the aircraft was parked, so that the new callsign keeps its parked-since; placement
// looks back at most 47 half hours.
std::int32_t lf_stepSince(DaySlot parkedSince, DaySlot now) {
  std::int64_t halfHours = gf_halfHourOfWeek(now) - gf_halfHourOfWeek(parkedSince);
  if (halfHours < 0) halfHours += kHalfHoursPerWeek;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(halfHours, 0, kLastSlot));
}

void lf_switchCallsigns(DaySlot now) {
  for (const StaticPosition& e : g_staticPositions) {
    if (e.switchCallsign == 0) continue;
    g_staticCandidates.push_back({e.standId, lf_stepSince(e.parkedSince, now), e.key, e.firstLearnedCallsign,
                                  e.secondLearnedCallsign, e.registration, 0});
    g_staticRemovals.push_back({e.callsign, e.standId});
  }
  std::erase_if(g_staticPositions, [](const StaticPosition& e) { return e.switchCallsign != 0; });
}

// Candidates first, then the latest parked static aircraft, then the longest parked live ones.
void lf_dropSurplus(std::int64_t surplus) {
  for (; surplus > 0; --surplus) {
    if (!g_staticCandidates.empty()) {
      g_staticCandidates.pop_back();
    } else if (!g_staticPositions.empty()) {
      const StaticPosition& last = g_staticPositions.back();
      g_staticRemovals.push_back({last.callsign, last.standId});
      g_staticPositions.pop_back();
    } else if (!g_parkedLiveList.empty()) {
      const std::uint32_t sid = g_parkedLiveList.back().standId;
      const auto live = std::find_if(g_liveAcs.begin(), g_liveAcs.end(),
                                     [sid](const LiveAc& ac) { return ac.standId == sid; });
      if (live != g_liveAcs.end()) removeAircraftFromSim(*live);
      g_parkedLiveList.pop_back();
    } else {
      return;
    }
  }
}

// A static aircraft already on its way out is skipped: the callsign switch may have placed another there.
void lf_applyRemovals() {
  for (const StaticRemoval& removal : g_staticRemovals) {
    const auto s = std::find_if(g_staticAcs.begin(), g_staticAcs.end(), [&removal](const StaticAc& ac) {
      return ac.standId == removal.standId && ac.profile.flight.callsign == removal.callsign &&
             ac.status != AcStatus::RemovingFromSim;
    });
    if (s != g_staticAcs.end() && s->status == AcStatus::Active) removeAircraftFromSim(*s);
  }
  g_staticRemovals.clear();
}

void lf_takeStandsOf(std::uint32_t standId) {
  if (Stand* stand = gf_standBySid(standId)) gf_takeStandForStatic(*stand);
}

}  // namespace

void gf_parkingAdjustments() {
  const DaySlot now = lf_logDayHeader();
  lf_takeFeedCallsigns();
  g_mainWindow.softPassUsed.store(false);
  g_mainWindow.weekPassUsed.store(false);
  lf_repaintAirportBand();

  g_staticRemovals.clear();
  g_staticRemovals.reserve(256);
  g_staticPositions.clear();
  g_staticPositions.reserve(256);
  g_parkedLiveList.clear();
  g_staticCandidates.clear();

  for (Stand& stand : g_stands) {
    stand.reserved = 0;
    stand.excluded = 0;
    stand.staticTaken = 0;
    std::uint32_t nr = 0;
    // Written only where it changes: at a large airport most options keep their number, and a store to each
    // would write every option back to memory.
    for (StandOption& option : stand.options) {
      if (option.nr != ++nr) option.nr = nr;
      if (option.refused != 0) option.refused = 0;
    }
  }

  lf_markKeptFreeStands();
  const std::int64_t wanted = gf_wantedStaticCount();
  gf_listParkedLive();
  if (wanted > 0 && static_cast<std::int64_t>(g_parkedLiveList.size()) > wanted) {
    const std::int64_t excess = static_cast<std::int64_t>(g_parkedLiveList.size()) - wanted;
    gf_setStatus(fmt::format("Parking adjustments: {} more live ac than wanted", excess), true);
    lf_removeLongestParkedLive(static_cast<std::size_t>(excess));
    g_parkedLiveList.clear();
    gf_listParkedLive();
  }
  for (const ParkedLiveEntry& entry : g_parkedLiveList) lf_takeStandsOf(entry.standId);
  const auto present = static_cast<std::int64_t>(g_staticPositions.size() + g_parkedLiveList.size());
  for (const StaticPosition& kept : g_staticPositions) lf_takeStandsOf(kept.standId);

  // The static aircraft standing now are not counted in present: the check below settles them.
  if (wanted - static_cast<std::int64_t>(g_staticCandidates.size()) != present) {
    lf_runSearchPasses(now, wanted, present);
  }
  lf_checkStaticAircraft(now);
  lf_switchCallsigns(now);
  lf_dropSurplus(static_cast<std::int64_t>(g_staticPositions.size() + g_parkedLiveList.size() +
                                           g_staticCandidates.size()) -
                 wanted);

  // Placement takes from the back: the best fits first.
  std::stable_sort(g_staticCandidates.begin(), g_staticCandidates.end(),
                   [](const StaticCandidate& a, const StaticCandidate& b) { return a.step > b.step; });
  gf_setStatus(fmt::format("Parking adjustments: {} to be removed, {} to be added\n", g_staticRemovals.size(),
                           g_staticCandidates.size()),
               true);
  lf_applyRemovals();
}

std::uint64_t gf_countStaticParked(bool show) {
  std::uint64_t count = 0;
  std::int64_t halfHours = 0;
  const std::int64_t now = gf_halfHourOfWeek(g_nowSlot);
  for (const StaticAc& s : g_staticAcs) {
    if (s.status != AcStatus::Active && s.status != AcStatus::RemovingFromSim) continue;
    ++count;
    const std::int64_t since = gf_halfHourOfWeek(s.parkedSince);
    // Parked before the week wrapped: counted as 0.
    if (s.parkedSince.weekday() >= 1 && since <= now) halfHours += now - since;
  }
  if (show && !g_mainWindow.weekPassUsed.load()) {
    const double perAircraft = count == 0 ? 0.0 : static_cast<double>(halfHours) / (2.0 * static_cast<double>(count));
    const float fit = count == 0 ? 0.0F : static_cast<float>(perAircraft + 0.5);
    const float shown = g_mainWindow.averageFitStatic.load();
    if (fit != shown || std::isnan(fit) || std::isnan(shown)) {
      g_mainWindow.averageFitStatic.store(fit);
      lf_repaintAirportBand();
    }
  }
  return count;
}

void lf_removeLongestParkedLive(std::size_t n) {
  std::vector<ParkedDuration> durations;
  gf_parkedLiveDurations(durations);
  std::unordered_set<std::uint32_t> hexids;
  for (std::size_t i = 0; i < std::min(n, durations.size()); ++i) hexids.insert(durations[i].hexid);
  for (LiveAc& aircraft : g_liveAcs) {
    if (!hexids.contains(aircraft.profile.hexid)) continue;
    gf_logLine(fmt::format("live parked {} at {} removed", aircraft.profile.flight.text(),
                           gf_standName(static_cast<std::int32_t>(aircraft.standId))));
    removeAircraftFromSim(aircraft);
  }
}

void lf_checkStaticAircraft(DaySlot now) {
  for (const StaticAc& s : g_staticAcs) {
    if (s.status == AcStatus::Active) lf_checkOne(now, s);
  }
  std::stable_sort(g_staticPositions.begin(), g_staticPositions.end(),
                   [](const StaticPosition& a, const StaticPosition& b) {
                     return gf_halfHourOfWeek(a.parkedSince) < gf_halfHourOfWeek(b.parkedSince);
                   });
  for (StaticPosition& e : g_staticPositions) lf_markCallsignSwitch(now, e);
}

bool lf_optionStillFits(DaySlot now, std::uint32_t sid, const StaticAc& aircraft) {
  const Stand* stand = gf_standBySid(sid);
  if (stand == nullptr) return false;
  const FlightRecord& flight = aircraft.profile.flight;
  const std::int32_t window = std::min(std::max(g_lastRealFitStep, g_lastSoftFitStep), kLastSlot);
  const auto slot = static_cast<std::int32_t>(now.slot());
  const auto anyOption = [&](std::uint32_t day, const HalfHourSet& slots) {
    return std::any_of(stand->options.begin(), stand->options.end(), [&](const StandOption& o) {
      return o.day == day && (o.hh & slots).any() && lf_sameAircraftType(o.key, flight.key) &&
             o.reg == flight.registration;
    });
  };
  if (anyOption(now.weekday(), lf_slots(std::max(0, slot - window), slot))) return true;
  if (slot - window >= 0) return false;
  const std::int32_t rest = std::min(window - slot, kLastSlot - 1);
  return anyOption(lf_previousWeekday(now.weekday()), lf_slots(kLastSlot - rest, kLastSlot));
}

}  // namespace qor
