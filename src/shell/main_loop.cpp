// The main loop of a run: the 10 ms tick grid and the schedules of the simulator seconds.
#include <array>
#include <atomic>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "apf/apf_reader.h"
#include "apf/stands.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/timeutil.h"
#include "foundation/util.h"
#include "livery/livery_match.h"
#include "platform/kernel_api.h"
#include "shell/commands.h"
#include "shell/controls.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"
#include "shell/tick_stats.h"
#include "shell/window_proc.h"
#include "traffic/engine/conflicts.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/engine_index.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/livery_cache.h"
#include "traffic/engine/park_airports.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/parking_adjust.h"
#include "traffic/engine/sim_object_events.h"
#include "traffic/engine/static_parking.h"
#include "traffic/engine/user_removals.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/udp_reader.h"

namespace qor {

std::atomic<bool> g_staticUpdatePhase{false};
std::atomic<std::uint64_t> g_droppedTickCount{0};

namespace {

using namespace std::chrono_literals;

constexpr auto kTickPeriod = 10ms;
constexpr auto kCatchUpLimit = 100ms;
// A stalled simulator clock must not keep a stopped run alive.
constexpr auto kStopWithoutSecond = 2s;
constexpr std::int32_t kTicksPerNotRunningStep = 100;
constexpr std::int32_t kRenewalMinutes = 20;
constexpr std::int32_t kMultipleOf5 = 5;
constexpr std::int32_t kEvery30 = 30;

std::int32_t g_notRunningTicks = kTicksPerNotRunningStep;
std::optional<SteadyTime> g_stopSeenAt;
EngineTick g_engineTickFunction = &gf_handleAddingStack;

bool lf_stopping() { return g_stopRequested.load() || g_windowClosed.load(); }

void lf_setTrafficRunning(bool running) {
  std::lock_guard lock(g_trafficRunningMutex);
  g_trafficRunning = running;
}

void lf_invalidate(const RECT& band) {
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &band, TRUE);
}

void lf_flushLog() {
  LogBlock log;
  if (log.isOpen()) log.flush();
}

LiveAc* lf_activeLiveAcWithCallsign(const std::string& callsign) {
  for (LiveAc& ac : g_liveAcs) {
    if (ac.status == AcStatus::Active && ac.profile.flight.callsign == callsign) return &ac;
  }
  return nullptr;
}

// ---- the work of the schedule rows ----

void lf_parkAirportCheck() {
  if (!g_staticUpdatePhase) gf_staticParkingStep(false);
}

void lf_readerCentre() {
  const UserAircraftState user = gf_userAircraft();
  g_trafficReader.setCentre(LatLon{user.latitude, user.longitude});
}

void lf_simTimeToProfessional() {
  if (g_rtProfessional.load()) gf_sendSimTime(g_simEpochSeconds.load());
}

void lf_keepReservedStandFree() {
  if (!g_reservedStand.empty()) gf_removeAircraftAtStand(g_reservedStand);
}

// Announced: the first step collects the feed's callsigns for 15 s, the second adjusts the parking.
void lf_staticUpdateStep() {
  if (!g_staticUpdateAnnounced.load()) return;
  if (!g_staticUpdatePhase) {
    g_staticUpdatePhase = true;
    gf_disableStaticParkingControls();
    g_trafficReader.clearSeenCallsigns();
    g_trafficReader.collect.store(true);
    return;
  }
  g_staticUpdatePhase = false;
  {
    std::lock_guard lock(g_mainWindow.statusMutex);
    g_mainWindow.errorText.clear();
  }
  gf_clearStatus();
  if (!g_parkAirport.icao.empty() && !g_stands.empty()) gf_parkingAdjustments();
  lf_flushLog();
  g_staticUpdateAnnounced.store(false);
}

void lf_checkSilentReaders() {
  if (g_mainWindow.trafficIndicator.load() == ReaderIndicator::Silent ||
      g_mainWindow.qnhIndicator.load() == ReaderIndicator::Silent) {
    gf_checkReaderActivity();
  }
}

void lf_matchAgainAfterDepthRaised() {
  if (g_matchingDepthRaised.exchange(false)) g_noMatchList.clear();
}

void lf_autoRadiusIfSet() {
  if (AUTO_RANGE.value()) lf_autoRadius();
}

void lf_renewalCountdown() {
  if (--g_staticRenewalCountdown < 1) {
    g_staticRenewalCountdown = kRenewalMinutes;
    if (g_apfRead.load() && !INITIAL_LOAD_ONLY.value() && !g_staticUpdateRunning.load() &&
        !g_staticUpdateAnnounced.load()) {
      lf_announceStaticParkingUpdate();
    }
  }
  g_mainWindow.renewalMinutes.store(g_staticRenewalCountdown);
  lf_invalidate(g_controlsBandRect);
}

void lf_objectIdList() {
  if (OBJECTID_LIST.value()) gf_writeObjectIdList();
}

void lf_dailyReset() {
  g_simSeconds.store(0);
  gf_logLiveryMatchSummary();
  g_liveryByHexid.clear();
}

// In the order of the work within a second; the rows of multiples of 30 come last.
constexpr std::array kSchedules{
    ScheduleRow{16, kMultipleOf5, "park-airport check", &lf_parkAirportCheck},
    ScheduleRow{59, kMultipleOf5, "reader check", &gf_checkReaderActivity},
    ScheduleRow{61, kMultipleOf5, "static duplicates", &gf_removeStaticDuplicates},
    ScheduleRow{5, 0, "reader centre", &lf_readerCentre},
    ScheduleRow{5, 0, "simulator time", &lf_simTimeToProfessional},
    ScheduleRow{5, 0, "reserved stand", &lf_keepReservedStandFree},
    ScheduleRow{5, 0, "re-read request", &lf_handleRereadRequest},
    ScheduleRow{15, 0, "static-parking update", &lf_staticUpdateStep},
    ScheduleRow{15, 0, "silent reader check", &lf_checkSilentReaders},
    ScheduleRow{30, 0, "no-match list after a deeper matching", &lf_matchAgainAfterDepthRaised},
    ScheduleRow{30, 0, "automatic radius", &lf_autoRadiusIfSet},
    ScheduleRow{60, 0, "renewal countdown", &lf_renewalCountdown},
    ScheduleRow{60, 0, "object id list", &lf_objectIdList},
    ScheduleRow{1200, 0, "no-match list in the log", &gf_logNoMatchList},
    ScheduleRow{86400, 0, "daily reset", &lf_dailyReset},
    ScheduleRow{30, 0, "log flush", &lf_flushLog},
};

std::span<const ScheduleRow> g_schedules = kSchedules;

bool lf_due(const ScheduleRow& row, std::int32_t n) {
  return n % row.modulus == 0 && (row.exclusion == 0 || n % row.exclusion != 0);
}

void lf_runRows(std::int32_t n, bool every30) {
  for (const ScheduleRow& row : g_schedules) {
    if ((row.modulus % kEvery30 == 0) == every30 && lf_due(row, n)) row.work();
  }
}

// One new live aircraft a second gets its learned stand names and loses its static twin.
void lf_nextNewLiveAc() {
  if (g_newLiveHexids.empty()) return;
  if (LiveAc* ac = gf_findLiveAc(g_newLiveHexids.front())) {
    if (!ac->profile.flight.learnedNamesChecked) {
      gf_applyStandOptionNames(g_nowSlot, *ac);
      ac->profile.flight.learnedNamesChecked = true;
    }
    gf_removeStaticTwin(*ac);
  }
  g_newLiveHexids.pop_front();
}

void lf_answerCsOid() {
  if (!g_csOidAwaiting.load()) return;
  std::string answer = "has left";
  if (const LiveAc* ac = lf_activeLiveAcWithCallsign(CALLSIGN_2_OBJECTID.value())) {
    g_followedObjectId = ac->objectId;
    answer = fmt::format("= {}", gf_objectIdText(ac->objectId));
  }
  gf_setDisplayText(&MainWindow::csOidAnswer, std::move(answer), &g_controlsBandRect);
  g_csOidAwaiting.store(false);
}

void lf_collisionAvoidance() {
  if (g_userOnGround.load()) {
    if (COLLISION_USER_GND.value()) gf_removeAircraftUnderUser();
  } else if (COLLISION_USER_AIR.value()) {
    gf_removeAircraftInUserPath();
  }
  gf_clearStaticInLivePaths();
}

void lf_blockCallsign() {
  if (!g_blockRequest.load()) return;
  const std::string callsign = BLOCK_CALLSIGN.value();
  if (!callsign.empty()) {
    if (LiveAc* ac = lf_activeLiveAcWithCallsign(callsign)) removeAircraftFromSim(*ac);
  }
  g_blockRequest.store(false);
}

}  // namespace

EngineTick gf_swapEngineTick(EngineTick tick) {
  const EngineTick previous = g_engineTickFunction;
  g_engineTickFunction = tick != nullptr ? tick : &gf_handleAddingStack;
  return previous;
}

std::uint64_t gf_droppedTicks() { return g_droppedTickCount.load(); }

std::span<const ScheduleRow> gf_swapScheduleTable(std::span<const ScheduleRow> table) {
  const std::span<const ScheduleRow> previous = g_schedules;
  g_schedules = table;
  return previous;
}

void lf_runSchedules(std::int32_t n) {
  lf_runRows(n, false);
  if (n % kEvery30 == 0) lf_every30Seconds();
}

void gf_runTickGrid(LoopTick tick) {
  g_droppedTickCount.store(0);
  SteadyTime deadline = gf_steadyNow() + kTickPeriod;
  if (!tick()) return;
  for (;;) {
    const SteadyTime now = gf_steadyNow();
    SteadyTime target = deadline;
    if (now - deadline > kCatchUpLimit) {
      g_droppedTickCount.fetch_add(static_cast<std::uint64_t>((now - deadline) / kTickPeriod));
      target = now + kTickPeriod;
    }
    if (std::chrono::duration_cast<std::chrono::milliseconds>(target - now).count() > 0)
      gf_sleepOnGrid(target, kTickPeriod);
    // The tick that takes a new simulator second anchors the grid.
    if (g_newSimSecond.load()) target = gf_steadyNow();
    deadline = target + kTickPeriod;
    if (!tick()) return;
  }
}

void lf_runMainLoop() {
  gf_staticParkingStep(true);
  gf_checkReaderActivity();
  g_simSeconds.store(0);
  g_stopSeenAt.reset();
  g_nowSlot = gf_trafficDaySlot();
  lf_setTrafficRunning(true);
  gf_fillCallsignComboBox();
  g_csOidButton.enable();
  const bool finePeriod = timeBeginPeriod(1) == TIMERR_NOERROR;
  gf_tickStatsBeginRun();
  gf_runTickGrid(&lf_mainLoopTick);
  if (finePeriod) timeEndPeriod(1);
}

bool lf_mainLoopTick() {
  gf_serveDestinationRequest();
  if (!g_flightRunning.load() || g_simConnectDown.load()) {
    lf_flightNotRunning();
    return !lf_stopping();
  }
  // The whole tick of a running flight: its per-second work must fit in the grid as well.
  const TickStatsTimer timed;
  g_engineTickFunction();
  if (!g_newSimSecond.exchange(false)) {
    if (!lf_stopping()) return true;
    // In flight the stop waits for the next simulator second, but not for a clock that stands still.
    const SteadyTime now = gf_steadyNow();
    if (!g_stopSeenAt) g_stopSeenAt = now;
    return now - *g_stopSeenAt < kStopWithoutSecond;
  }
  lf_perSimSecond();
  if (lf_stopping()) return false;
  lf_runSchedules(g_simSeconds.load());
  return true;
}

void lf_perSimSecond() {
  if (g_flightStopNoted.exchange(false)) {
    gf_logLine(fmt::format("{} Flight resumed", gf_nowHms()));
    lf_setTrafficRunning(true);
  }
  gf_ageStatusLine();
  lf_refreshCounts();
  g_nowSlot = gf_trafficDaySlot();
  g_simSeconds.fetch_add(1);
  lf_nextNewLiveAc();
  lf_answerCsOid();
  if (g_flushStaticRequest.exchange(false)) {
    gf_removeAllStatic();
    if (!INITIAL_LOAD_ONLY.value()) {
      INITIAL_LOAD_ONLY.setValue(true);
      INITIAL_LOAD_ONLY.showCheck();
    }
  }
  if (g_csOidRequest.exchange(false)) {
    gf_setDisplayText(&MainWindow::csOidAnswer, std::string(), &g_controlsBandRect);
    gf_fillCallsignCombo();
    g_csOidAwaiting.store(true);
  }
  gf_serveAutoRadiusRequest();
  lf_collisionAvoidance();
  lf_blockCallsign();
  if (g_staticUpdateRunning.load()) {
    g_mainWindow.candidateCount.store(g_staticCandidates.size());
    lf_invalidate(g_airportBandRect);
  }
}

void lf_flightNotRunning() {
  if (!g_flightStopNoted.load()) {
    lf_setTrafficRunning(false);
    g_flightStopNoted.store(true);
    g_notRunningTicks = kTicksPerNotRunningStep;
    gf_emptyPositionBuffers();
    gf_logLine(fmt::format("{} Flight not running", gf_nowHms()));
  }
  gf_processSimObjectEvents();
  if (--g_notRunningTicks > 0) return;
  lf_handleRereadRequest();
  const UserAircraftState user = gf_userState();
  gf_sendUserPosition(RtPosition{user.pitch, user.bank, user.heading, user.altitude, user.groundVelocity,
                                 user.latitude, user.longitude});
  g_notRunningTicks = kTicksPerNotRunningStep;
  lf_refreshCounts();
  g_nowSlot = gf_trafficDaySlot();
}

void lf_every30Seconds() {
  lf_runRows(g_simSeconds.load(), true);
}

void lf_handleRereadRequest() {
  if (!g_rereadRequest.load() || g_staticUpdateRunning.load()) return;
  std::string text;
  if (gf_checkParkAirports(true, text)) gf_setStatus(text, true);
  g_rereadButton.enable();
  DESTINATION.enable();
  g_rereadRequest.store(false);
}

}  // namespace qor
