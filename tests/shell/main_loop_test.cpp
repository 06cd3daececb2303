// The main loop: its 10 ms grid on an injected clock, the schedules of a simulated day and the flight states.
#include <array>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apf/apf_reader.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/timeutil.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"
#include "shell/window_proc.h"
#include "support/test_support.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/engine_index.h"
#include "traffic/engine/livery_cache.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_queues.h"

namespace {

using namespace std::chrono_literals;
using qor::SteadyTime;
using Us = std::chrono::microseconds;

// ---- an injected steady clock: sleeps move it, ticks spend time on it ----

SteadyTime g_now;
Us g_oversleep{0};  // how late every sleep wakes

SteadyTime fakeNow() { return g_now; }
void fakeSleepUntil(SteadyTime until) {
  if (until > g_now) g_now = until + g_oversleep;
}

class FakeClockTest : public qor::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    g_now = SteadyTime(1000s);
    g_oversleep = Us(0);
    qor::gf_setSteadyClock(&fakeNow, &fakeSleepUntil);
    qor::g_newSimSecond.store(false);
  }
  void TearDown() override {
    qor::gf_setSteadyClock(nullptr, nullptr);
    qor::g_newSimSecond.store(false);
    TempDirTest::TearDown();
  }
};

// ---- the grid ----

// What one tick does: spend time, then maybe mark a new simulator second for the next tick.
struct TickStep {
  Us busy{0};
  bool secondArrives = false;
};
struct GridRow {
  const char* name;
  Us oversleep;
  std::vector<TickStep> steps;       // one per tick; the run ends after the last
  std::vector<std::int64_t> startUs;  // when each tick began, from the first
  std::uint64_t dropped;
};
void PrintTo(const GridRow& row, std::ostream* os) { *os << row.name; }

const GridRow* g_row = nullptr;
std::vector<std::int64_t> g_tickStarts;
SteadyTime g_firstTick;

bool scriptedTick() {
  if (g_tickStarts.empty()) g_firstTick = g_now;
  qor::g_newSimSecond.store(false);  // the tick takes the mark
  g_tickStarts.push_back(std::chrono::duration_cast<Us>(g_now - g_firstTick).count());
  const TickStep& step = g_row->steps[g_tickStarts.size() - 1];
  g_now += step.busy;
  if (step.secondArrives) qor::g_newSimSecond.store(true);
  return g_tickStarts.size() < g_row->steps.size();
}

class TickGrid : public FakeClockTest, public ::testing::WithParamInterface<GridRow> {};

TEST_P(TickGrid, TicksFallOnTheGrid) {
  const GridRow& row = GetParam();
  g_row = &row;
  g_oversleep = row.oversleep;
  g_tickStarts.clear();
  qor::gf_runTickGrid(&scriptedTick);
  EXPECT_EQ(g_tickStarts, row.startUs);
  EXPECT_EQ(qor::gf_droppedTicks(), row.dropped);
}

constexpr TickStep kQuick{1ms, false};

INSTANTIATE_TEST_SUITE_P(
    Rows, TickGrid,
    ::testing::Values(
        GridRow{"OnTime", Us(0), {kQuick, kQuick, kQuick, kQuick}, {0, 10'000, 20'000, 30'000}, 0},
        // More than 100 ms late: the missed ticks are dropped and the grid restarts 10 ms later.
        GridRow{"Late150ms", Us(0), {{160ms}, kQuick, kQuick, kQuick}, {0, 170'000, 180'000, 190'000}, 15},
        // Up to 100 ms late: the missed ticks run back to back until the grid is reached again.
        GridRow{"Late60ms",
                Us(0),
                {{70ms}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
                {0, 70'000, 70'000, 70'000, 70'000, 70'000, 70'000, 70'000, 80'000, 90'000},
                0},
        // A new second while catching up: the tick that takes it anchors the grid, no more catching up.
        GridRow{"NewSecondEndsTheCatchUp", Us(0), {{50ms, true}, {}, {}}, {0, 50'000, 60'000}, 0},
        // Sleeps that wake 300 us late: the grid holds, except that each new second moves it to its tick.
        GridRow{"ReanchorOnEachNewSecond",
                Us(300),
                {kQuick, {1ms, true}, kQuick, kQuick, {1ms, true}, kQuick, kQuick},
                {0, 10'300, 20'300, 30'600, 40'600, 50'600, 60'900},
                0},
        GridRow{"NoReanchorWithoutSecond",
                Us(300),
                {kQuick, kQuick, kQuick, kQuick},
                {0, 10'300, 20'300, 30'300},
                0}),
    [](const ::testing::TestParamInfo<GridRow>& info) { return std::string(info.param.name); });

// 60 s of program time with a new second every 100 ticks.
std::uint64_t g_minuteTicks = 0;
SteadyTime g_minuteEnd;
bool minuteTick() {
  if (g_now >= g_minuteEnd) return false;
  ++g_minuteTicks;
  qor::g_newSimSecond.store(false);
  g_now += 3ms;
  if (g_minuteTicks % 100 == 0) qor::g_newSimSecond.store(true);
  return true;
}

TEST_F(FakeClockTest, SixThousandTicksInAMinute) {
  g_minuteTicks = 0;
  g_minuteEnd = g_now + 60s;
  qor::gf_runTickGrid(&minuteTick);
  EXPECT_EQ(g_minuteTicks, 6000U);
  EXPECT_EQ(qor::gf_droppedTicks(), 0U);
}

// ---- the schedules over a simulated day ----

std::span<const qor::ScheduleRow> g_realSchedules;
std::map<std::int32_t, std::int64_t> g_runs;                        // row index -> runs
std::map<std::int32_t, std::set<std::string>> g_ranAt;              // second -> names of the work that ran
std::int32_t g_second = 0;                                          // the second being run
const std::set<std::int32_t> kWatchedSeconds = {80, 295, 305, 1200, 86400};

template <std::size_t I>
void countRun() {
  const qor::ScheduleRow& row = g_realSchedules[I];
  ++g_runs[static_cast<std::int32_t>(I)];
  if (kWatchedSeconds.contains(g_second)) g_ranAt[g_second].insert(std::string(row.name));
  if (row.modulus == 86400) row.work();  // the real reset, so that the count restarts
}

template <std::size_t... I>
constexpr std::array<void (*)(), sizeof...(I)> counters(std::index_sequence<I...>) {
  return {&countRun<I>...};
}
constexpr auto kCounters = counters(std::make_index_sequence<32>());

class Schedules : public qor::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    qor::gf_openLog();
    g_realSchedules = qor::gf_swapScheduleTable({});
    qor::gf_swapScheduleTable(g_realSchedules);
    ASSERT_LE(g_realSchedules.size(), kCounters.size());
    rows_.assign(g_realSchedules.begin(), g_realSchedules.end());
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].work = kCounters[i];
    g_runs.clear();
    g_ranAt.clear();
    qor::g_simSeconds.store(0);
  }
  void TearDown() override {
    qor::gf_swapScheduleTable(g_realSchedules);
    qor::g_simSeconds.store(0);
    TempDirTest::TearDown();
  }
  // What lf_perSimSecond and lf_mainLoopTick do with the schedules each new second.
  static void runSeconds(std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
      g_second = qor::g_simSeconds.fetch_add(1) + 1;
      qor::lf_runSchedules(g_second);
    }
  }
  std::int32_t rowOf(std::string_view name) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].name == name) return static_cast<std::int32_t>(i);
    }
    ADD_FAILURE() << "no row " << name;
    return -1;
  }
  std::vector<qor::ScheduleRow> rows_;
};

TEST_F(Schedules, EachWorkRunsAsOftenAsItsModulusAllowsInADay) {
  qor::gf_swapScheduleTable(rows_);
  runSeconds(86400);
  // Counted here without the schedule code: multiples of m in a day, less those of m x 5 where excluded.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const std::int64_t m = rows_[i].modulus;
    const std::int64_t expected = rows_[i].exclusion == 5 ? 86400 / m - 86400 / (m * 5) : 86400 / m;
    EXPECT_EQ(g_runs[static_cast<std::int32_t>(i)], expected) << rows_[i].name;
  }
  EXPECT_EQ(g_runs[rowOf("park-airport check")], 4320);
  EXPECT_EQ(g_runs[rowOf("no-match list in the log")], 72);
  // The day is over: the count starts again and the 30 s work returns at the next 30th second.
  EXPECT_EQ(qor::g_simSeconds.load(), 0);
  const std::int64_t before = g_runs[rowOf("automatic radius")];
  runSeconds(29);
  EXPECT_EQ(g_runs[rowOf("automatic radius")], before);
  runSeconds(1);
  EXPECT_EQ(g_runs[rowOf("automatic radius")], before + 1);
}

TEST_F(Schedules, WorkOfChosenSeconds) {
  qor::gf_swapScheduleTable(rows_);
  runSeconds(86400);
  const std::set<std::string> five = {"reader centre", "simulator time", "reserved stand", "re-read request"};
  std::set<std::string> at1200 = five;
  at1200.insert({"static-parking update", "silent reader check", "no-match list after a deeper matching",
                 "automatic radius", "renewal countdown", "object id list", "no-match list in the log",
                 "log flush"});
  std::set<std::string> at86400 = at1200;
  at86400.insert("daily reset");
  const std::vector<std::pair<std::int32_t, std::set<std::string>>> rows = {
      {80, five},  // a multiple of 16 but also of 5: no park-airport check
      {295, five},  // 5 x 59: no reader check
      {305, five},  // 5 x 61: no duplicates removed
      {1200, at1200},
      {86400, at86400},
  };
  for (const auto& [second, expected] : rows) EXPECT_EQ(g_ranAt[second], expected) << second;
}

TEST_F(Schedules, TwentyMinutesRenewTheStaticParkingAndListTheMisses) {
  qor::g_staticRenewalCountdown = 1;
  qor::g_apfRead.store(true);
  qor::INITIAL_LOAD_ONLY.setValue(false);
  qor::g_staticUpdateRunning.store(false);
  qor::g_staticUpdateAnnounced.store(false);
  qor::g_noMatchList = {"DLH 320 D-AIAB"};
  qor::g_simSeconds.store(1200);
  qor::lf_every30Seconds();
  EXPECT_EQ(qor::g_staticRenewalCountdown, 20);
  EXPECT_EQ(qor::g_mainWindow.renewalMinutes.load(), 20);
  EXPECT_TRUE(qor::g_staticUpdateAnnounced.load());
  EXPECT_NE(qor::test::logText().find("No match found for:\nDLH 320 D-AIAB"), std::string::npos);
  EXPECT_EQ(qor::g_simSeconds.load(), 1200);
  qor::g_staticUpdateAnnounced.store(false);
  qor::g_apfRead.store(false);
  qor::g_noMatchList.clear();
}

TEST_F(Schedules, TheDayEndsAtSecond86400) {
  qor::g_liveryByHexid = {{0x3C6444, "A320 Lufthansa"}};
  qor::g_staticRenewalCountdown = 20;
  qor::g_simSeconds.store(86400);
  qor::lf_every30Seconds();
  EXPECT_EQ(qor::g_simSeconds.load(), 0);
  EXPECT_TRUE(qor::g_liveryByHexid.empty());
}

// ---- flight states, with the engine tick left out ----

std::int32_t g_engineTicks = 0;
void countEngineTick() { ++g_engineTicks; }

class FlightStates : public FakeClockTest {
 protected:
  void SetUp() override {
    FakeClockTest::SetUp();
    qor::gf_openLog();
    previousTick_ = qor::gf_swapEngineTick(&countEngineTick);
    g_realSchedules = qor::gf_swapScheduleTable({});  // the schedules are tested above
    g_engineTicks = 0;
    qor::g_flightRunning.store(true);
    qor::g_simConnectDown.store(false);
    qor::g_flightStopNoted.store(false);
    qor::g_stopRequested.store(false);
    qor::g_windowClosed.store(false);
    qor::g_simSeconds.store(0);
    qor::g_realTrafficOnThisPc.store(false);
    qor::g_mainWindow.statusClock.store(0);
  }
  void TearDown() override {
    qor::gf_swapEngineTick(previousTick_);
    qor::gf_swapScheduleTable(g_realSchedules);
    qor::g_flightRunning.store(false);
    qor::g_flightStopNoted.store(false);
    qor::g_stopRequested.store(false);
    qor::g_windowClosed.store(false);
    qor::g_simSeconds.store(0);
    FakeClockTest::TearDown();
  }
  static bool tick(bool newSecond) {
    qor::g_newSimSecond.store(newSecond);
    g_now += 10ms;
    return qor::lf_mainLoopTick();
  }
  static std::size_t logged(std::string_view text) {
    const std::string log = qor::test::logText();
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  qor::EngineTick previousTick_ = nullptr;
};

TEST_F(FlightStates, PauseAndResumeLogOneLineEachAndFreezeTheSecondsAndTheStatus) {
  ASSERT_TRUE(tick(true));
  ASSERT_EQ(qor::g_simSeconds.load(), 1);
  const std::int32_t statusClock = qor::g_mainWindow.statusClock.load();
  qor::g_flightRunning.store(false);
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(tick(i % 100 == 0));
  EXPECT_EQ(qor::g_simSeconds.load(), 1);
  EXPECT_EQ(qor::g_mainWindow.statusClock.load(), statusClock);
  EXPECT_EQ(g_engineTicks, 1);
  {
    std::lock_guard lock(qor::g_trafficRunningMutex);
    EXPECT_FALSE(qor::g_trafficRunning);
  }
  qor::g_flightRunning.store(true);
  ASSERT_TRUE(tick(false));
  EXPECT_EQ(logged("Flight resumed"), 0U);  // only the next simulator second resumes
  ASSERT_TRUE(tick(true));
  ASSERT_TRUE(tick(true));
  EXPECT_EQ(logged("Flight not running"), 1U);
  EXPECT_EQ(logged("Flight resumed"), 1U);
  EXPECT_EQ(qor::g_simSeconds.load(), 3);
  std::lock_guard lock(qor::g_trafficRunningMutex);
  EXPECT_TRUE(qor::g_trafficRunning);
}

// The default setting lets live aircraft run through statics, yet each simulator second still clears the static
// from the stand an arrival is about to take, once their outlines may touch.
TEST_F(FlightStates, EachSecondTheStaticOnAnArrivalsStandMakesWay) {
  qor::COLLISION_LIVE_PARKED_GND.setValue(qor::COLLISION_LIVE_PARKED_GND.defaultValue());
  ASSERT_FALSE(qor::COLLISION_LIVE_PARKED_GND.value());
  constexpr qor::LatLon kStand{50.0, 8.5};
  constexpr double kHalfSpanNm = 17.9 / 1852.0;
  qor::AcProfile parked;
  parked.halfSpanNm = kHalfSpanNm;
  parked.flight.callsign = "S1*";
  qor::StaticAc& onStand =
      qor::g_staticAcs.emplace_back(std::move(parked), 1, qor::StandPlace{kStand.lat, kStand.lon, 0.0}, 0);
  onStand.status = qor::AcStatus::Active;
  onStand.objectId = 501;
  // 30 m short of the stand, the feed showing it at rest there.
  qor::StreamPos rest;
  rest.lat = kStand.lat;
  rest.lon = kStand.lon;
  rest.stationary = 1;
  qor::AcProfile arriving;
  arriving.halfSpanNm = kHalfSpanNm;
  arriving.flight.callsign = "DLH1";
  arriving.hexid = 20001;
  qor::LiveAc& live = qor::gf_appendLiveAc(qor::LiveAc(rest, std::move(arriving), 0.0));
  live.status = qor::AcStatus::Active;
  live.phase = qor::AcPhase::Taxi;
  live.onGround = 1;
  live.lat = kStand.lat - 30.0 / 1852.0 / 60.0;
  live.lon = kStand.lon;

  EXPECT_TRUE(tick(false));
  EXPECT_EQ(onStand.status, qor::AcStatus::Active) << "only a new second checks";
  EXPECT_TRUE(tick(true));
  EXPECT_EQ(onStand.status, qor::AcStatus::RemovingFromSim);
  qor::gf_resetTraffic();
}

struct StopRow {
  const char* name;
  bool flying;
  std::vector<bool> seconds;  // a new second before each tick after the stop
  std::size_t endingTick;     // index of the tick that returns false
};
void PrintTo(const StopRow& row, std::ostream* os) { *os << row.name; }

class StopEndsTheLoop : public FlightStates, public ::testing::WithParamInterface<StopRow> {};

TEST_P(StopEndsTheLoop, AtTheRightTick) {
  const StopRow& row = GetParam();
  qor::g_flightRunning.store(row.flying);
  ASSERT_TRUE(tick(false));
  qor::g_stopRequested.store(true);
  std::size_t ended = row.seconds.size();
  for (std::size_t i = 0; i < row.seconds.size(); ++i) {
    if (!tick(row.seconds[i])) {
      ended = i;
      break;
    }
  }
  EXPECT_EQ(ended, row.endingTick);
}

std::vector<bool> secondAt(std::size_t size, std::size_t at) {
  std::vector<bool> seconds(size, false);
  seconds[at] = true;
  return seconds;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StopEndsTheLoop,
    ::testing::Values(StopRow{"NotFlyingNextTick", false, {false, false}, 0},
                      StopRow{"FlyingNextSecond", true, secondAt(50, 30), 30},
                      // The simulator clock stands still: 2 s after the stop was seen, whatever comes.
                      StopRow{"FlyingStalledClock", true, std::vector<bool>(300, false), 200}),
    [](const ::testing::TestParamInfo<StopRow>& info) { return std::string(info.param.name); });

// ---- the position line every 100 ticks without a flight ----

class PositionWhileNotFlying : public FlightStates {
 protected:
  void SetUp() override {
    FlightStates::SetUp();
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    qor::gf_listenForRealTraffic(std::to_string(ntohs(address.sin_port)));
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(qor::waitForClient());
    qor::g_realTrafficOnThisPc.store(true);
    qor::g_rtConnected.store(true);
  }
  void TearDown() override {
    qor::g_realTrafficOnThisPc.store(false);
    qor::g_windowClosed.store(true);  // no log lines of the close
    qor::gf_closeRealTrafficLink();
    qor::g_rtConnected.store(false);
    if (client_ >= 0) ::close(client_);
    FlightStates::TearDown();
  }
  // What arrived within the time-out; bounded.
  std::string received(int timeoutMs) const {
    pollfd fd{client_, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0) return {};
    std::array<char, 512> buffer{};
    const ssize_t n = ::recv(client_, buffer.data(), buffer.size(), 0);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
  }
  int client_ = -1;
};

TEST_F(PositionWhileNotFlying, EveryHundredTicksTheUserPositionIsSent) {
  qor::UserAircraftState user{};
  user.latitude = 50.0379;
  user.longitude = 8.5622;
  qor::gf_setUserState(user);
  qor::g_flightRunning.store(false);
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(tick(false));
  EXPECT_EQ(received(50), "");
  ASSERT_TRUE(tick(false));
  const std::string line = received(2000);
  EXPECT_EQ(line.rfind("Qs121=", 0), 0U) << line;
  EXPECT_NE(line.find(";0.873326;0.149439\r\n"), std::string::npos) << line;
}

}  // namespace
