// The connect phase of a run: the simulator, RealTraffic and the readers.
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/timeutil.h"
#include "livery/livery_tables.h"
#include "platform/simconnect.h"
#include "platform/user_api.h"
#include "shell/app_main.h"
#include "shell/controls.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/parking.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_ids.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/udp_reader.h"

namespace qor {

namespace {

using namespace std::chrono_literals;

constexpr auto kFlightPoll = 100ms;
constexpr auto kPositionPoll = 500ms;
// The QNH Reader gets this head start on the Traffic Reader.
constexpr auto kReaderStagger = 2s;
constexpr auto kTrafficPoll = 100ms;
constexpr auto kHandOverStep = std::chrono::milliseconds(500);
constexpr int kTrafficPolls = 150;
// A user position this close to (0, 0) is the simulator's placeholder before it knows the aircraft.
constexpr double kNoPositionDeg = 0.0001;

// The livery lists grow with the scan of every run; their room is made once per process.
bool g_liveryListsReserved = false;

bool lf_stopping() { return g_stopRequested.load() || g_windowClosed.load(); }

void lf_repaintStatusBand() {
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_statusBandRect, FALSE);
}

void lf_showStatusFlag(std::atomic<bool>& flag, bool value) {
  flag.store(value);
  lf_repaintStatusBand();
}

void lf_reserveLiveryLists() {
  if (g_liveryListsReserved) return;
  g_liveryListsReserved = true;
  g_specialTitles.reserve(4096);
  g_lightModels.reserve(64);
  g_buzjetModels.reserve(128);
  g_rotorcraftModels.reserve(32);
}

bool lf_positionUnknown(const UserAircraftState& user) {
  return std::abs(user.latitude) <= kNoPositionDeg && std::abs(user.longitude) <= kNoPositionDeg;
}

// The on-ground answers of every simulator second also mark the new seconds the main loop runs on.
void lf_requestOnGroundEverySecond() {
  std::lock_guard lock(g_simConnectMutex);
  const HANDLE handle = g_simConnect.load();
  const HRESULT hr = handle == nullptr ? E_FAIL
                                       : SimConnect_RequestDataOnSimObject(
                                             handle, gf_simId(RequestId::UserOnGround),
                                             gf_simId(DataDefinitionId::OnGround), SIMCONNECT_OBJECT_ID_USER,
                                             SIMCONNECT_PERIOD_SECOND);
  if (FAILED(hr)) {
    gf_logWarning("SimConnect request ac gnd/air fails");
    gf_onSimConnectRequestError();
  }
}

// A reader whose thread outlived the last close-down is still held and cannot start again.
void lf_noteReaderStart(bool started, std::string_view name) {
  if (!started) gf_logWarning(fmt::format("{} is still held from the previous run and was not started", name));
}

// The close-down joins the last run's SimClient; one that outlived its bound there is waited for here in steps,
// named on the status line, so that a stop or a close still ends the connect phase.
bool lf_handOverSimClient() {
  g_simClientThread.requestStop();
  if (g_simClientThread.joinFor(g_simClientJoinLimit)) return true;
  gf_setStatus(fmt::format("SimClient of the previous run has not ended after {} ms, waiting for it ...",
                           g_simClientJoinLimit.count()),
               true);
  while (!g_simClientThread.joinFor(kHandOverStep)) {
    if (lf_stopping()) return false;
  }
  gf_logLine("SimClient of the previous run has ended");
  return true;
}

bool lf_noTrafficYet() { return std::trunc(g_trafficReader.latestTimestamp.load()) == 0.0; }

}  // namespace

bool lf_connect() {
  lf_showStatusFlag(g_mainWindow.rtLinkUp, false);
  lf_showStatusFlag(g_mainWindow.simConnected, false);
  gf_reserveEngineContainers();
  lf_reserveLiveryLists();
  gf_prepareSimConnectQueues();
  lf_repaintStatusBand();
  if (!lf_handOverSimClient()) return false;
  g_simClientThread = platform::StopThread(gf_runSimClient);

  if (!lf_waitForFlight()) return false;
  // The saved radius is only shown until the engine is given it.
  if (AUTO_RANGE.value())
    lf_autoRadius();
  else
    gf_setRange(RANGE.value());

  if (g_realTrafficOnThisPc.load() && !VANDREL.value())
    gf_listenForRealTraffic(PORT_NUMBER.value());
  else
    lf_showStatusFlag(g_mainWindow.rtLinkUp, true);
  if (lf_stopping()) return false;

  lf_showStatusFlag(g_mainWindow.waitingForLink, false);
  if (VANDREL.value()) {
    g_rtProfessional.store(false);
  } else {
    gf_waitForRealTraffic();
    if (g_rtProfessional.load()) gf_sendSimTime(g_simEpochSeconds.load());
  }
  if (lf_stopping()) return false;

  {
    std::lock_guard lock(g_trafficRunningMutex);
    g_trafficRunning = false;
  }
  lf_noteReaderStart(gf_startQNHReader(g_qnhPort), g_qnhReader.name());
  gf_sleepScaled(kReaderStagger);
  lf_noteReaderStart(gf_startTrafficReader(g_trafficPort, g_realTrafficOnThisPc.load()), g_trafficReader.name());

  const UserAircraftState user = gf_userAircraft();
  gf_sendUserPosition(RtPosition{user.pitch, user.bank, user.heading, user.altitude, user.groundVelocity,
                                 user.latitude, user.longitude});
  g_trafficReader.setCentre({user.latitude, user.longitude});

  for (int i = 0; i < kTrafficPolls && lf_noTrafficYet(); ++i) gf_sleepScaled(kTrafficPoll);
  if (lf_noTrafficYet()) gf_logLine("No traffic in this region?");

  g_nowSlot = gf_trafficDaySlot();
  return true;
}

bool lf_waitForFlight() {
  while (!g_flightRunning.load() || g_simConnectDown.load()) {
    if (lf_stopping()) return false;
    gf_sleepScaled(kFlightPoll);
  }
  if (lf_stopping()) return false;

  lf_requestOnGroundEverySecond();

  while (!g_userOnGroundKnown.load() || lf_positionUnknown(gf_userAircraft())) {
    gf_setUserAircraft(gf_requestUserAircraftState());
    if (lf_stopping()) return false;
    gf_sleepScaled(kPositionPoll);
  }
  gf_requestUserAircraftIdentity();
  return true;
}

}  // namespace qor
