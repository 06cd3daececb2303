// What SimClient reads from the simulator: the user's state and second clock, new flights, exceptions, and records
// that are short, unknown or carry texts without their end.
#include "sim_fixture.h"

namespace qor::test {
namespace {

class SimDataTest : public SimLinkTest {};

UserAircraftState userAt(LatLon p) {
  UserAircraftState s;
  s.latitude = p.lat;
  s.longitude = p.lon;
  return s;
}

std::vector<std::byte> onGroundRecord(std::int64_t value) {
  return craftData(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, 108, kUserId, bytesOf(value));
}

TEST_F(SimDataTest, SecondAnswersAdvanceTheClockAndTellTheGroundOnlyOnceThePositionIsKnown) {
  struct Row {
    const char* name;
    std::optional<LatLon> userState;  // a user-state answer first
    std::int64_t onGround;
    bool known;
    bool ground;
  };
  const Row rows[] = {
      {"PositionUnknown", std::nullopt, 1, false, false},
      {"AtZeroZero", LatLon{0.00005, -0.00005}, 1, false, false},
      {"OnTheGround", kUserAt, 1, true, true},
      {"HighBitsOnly", kUserAt, std::int64_t{1} << 32, true, false},
      {"Airborne", kUserAt, 0, true, false},
  };
  for (const Row& row : rows) {
    gf_resetSimLinkState();
    g_newSimSecond.store(false);
    if (row.userState) dispatch(userStateRecord(userAt(*row.userState)));
    dispatch(onGroundRecord(row.onGround));
    EXPECT_TRUE(g_newSimSecond.load()) << row.name;
    EXPECT_EQ(g_userOnGroundKnown.load(), row.known) << row.name;
    EXPECT_EQ(g_userOnGround.load(), row.ground) << row.name;
  }
}

TEST_F(SimDataTest, UserStateIsTheNinetySixByteBlockWithANegativeAltitudeAsZero) {
  auto scenario = simScenario();
  scenario["world"]["groundElevationFt"] = -50;
  scenario["user"]["altitudeFt"] = -50;
  scenario["user"]["pitchDeg"] = -3.0;
  scenario["user"]["bankDeg"] = 5.0;
  scenario["user"]["groundSpeedKt"] = 1.5;
  scenario["user"]["lightStates"] = 5;
  scenario["paused"] = true;  // the clock stands still
  connect(scenario);
  EXPECT_EQ(g_userObjectId.load(), g_initialUserObjectId);
  const UserAircraftState previous = gf_requestUserAircraftState();
  // The call does not wait for the answer: it gives what is stored, which the answer may already have replaced.
  EXPECT_TRUE(previous.latitude == 0.0 || previous.latitude == kUserAt.lat) << previous.latitude;
  ASSERT_TRUE(waitUntil([] { return gf_userState().latitude != 0.0; }));
  const UserAircraftState s = gf_userState();
  constexpr double kRadPerDeg = 0.017453292519943295;
  EXPECT_DOUBLE_EQ(s.latitude, kUserAt.lat);
  EXPECT_DOUBLE_EQ(s.longitude, kUserAt.lon);
  EXPECT_DOUBLE_EQ(s.pitch, -3.0 * kRadPerDeg);
  EXPECT_DOUBLE_EQ(s.bank, 5.0 * kRadPerDeg);
  EXPECT_DOUBLE_EQ(s.heading, 250.0 * kRadPerDeg);
  EXPECT_EQ(s.altitude, 0.0);
  EXPECT_EQ(s.altAboveGround, 0.0);
  EXPECT_DOUBLE_EQ(s.groundVelocity, 1.5);
  EXPECT_EQ(s.zuluTime, 9 * 3600 + 30 * 60);
  EXPECT_EQ(s.zuluDayOfYear, 166);
  EXPECT_EQ(s.zuluYear, 2024);
  EXPECT_EQ(s.lightStates, 5);
  EXPECT_EQ(g_userObjectId.load(), kUserId);
  EXPECT_EQ(gf_requestUserAircraftState().latitude, kUserAt.lat);
}

TEST_F(SimDataTest, AJumpOfMoreThanTenMilesIsANewFlightButTheFirstAnswerNeverIs) {
  connect();
  const auto answerAt = [&](double lat) {
    gf_requestUserAircraftState();
    return waitUntil([&] { return gf_userState().latitude == lat; });
  };
  ASSERT_TRUE(answerAt(kUserAt.lat));  // from (0, 0)
  ASSERT_EQ(server->command("teleport 50.1955 8.5636"), "ok");  // 9 nm
  ASSERT_TRUE(answerAt(50.1955));
  EXPECT_FALSE(g_stopRequested.load());
  ASSERT_EQ(server->command("teleport 50.3805 8.5636"), "ok");  // 11.1 nm
  ASSERT_TRUE(answerAt(50.3805));
  EXPECT_EQ(g_exitReason.load(), ExitReason::NewFlight);
  EXPECT_EQ(g_restartCountdown.load(), 45);
  EXPECT_EQ(logLinesWith("Teleport"), std::vector<std::string>{"Teleport"});
}

TEST_F(SimDataTest, SimulatorTimeIsKeptForAProfessionalRealTrafficOnly) {
  struct Row {
    const char* name;
    std::int64_t year;
    std::int64_t dayOfYear;
    std::int64_t zuluTime;
    bool professional;
    std::int64_t epoch;  // 0: not kept
  };
  const Row rows[] = {
      {"LeapDayMidnight", 2024, 60, 0, true, 1709164800},
      {"LastSecondBefore", 2024, 59, 86399, true, 1709164799},
      {"NewYear", 2024, 1, 0, true, 1704067200},
      {"OldYearsLastSecond", 2023, 365, 86399, true, 1704067199},
      {"StandardEdition", 2024, 60, 0, false, 0},
      // A corrupt record leaves the clock alone rather than overflow it.
      {"DayOfYearBeyondAnyYear", 2024, 0x000c0000000000a6, 34200, true, 0},
      {"YearBeyondTheCalendar", std::numeric_limits<std::int64_t>::max(), 1, 0, true, 0},
      {"YearBeforeTheCalendar", std::numeric_limits<std::int64_t>::min(), 1, 0, true, 0},
      {"NegativeTimeOfDay", 2024, 60, -1, true, 0},
  };
  for (const Row& row : rows) {
    g_simEpochSeconds.store(0);
    g_rtProfessional.store(row.professional);
    UserAircraftState s = userAt(kUserAt);
    s.zuluYear = row.year;
    s.zuluDayOfYear = row.dayOfYear;
    s.zuluTime = row.zuluTime;
    dispatch(userStateRecord(s));
    EXPECT_EQ(g_simEpochSeconds.load(), row.epoch) << row.name;
  }
}

TEST_F(SimDataTest, ANewFlightAsksForTheUsersStandWhenStandingStillOnTheGround) {
  const auto fileName = craft<SIMCONNECT_RECV_EVENT_FILENAME>(SIMCONNECT_RECV_ID_EVENT_FILENAME,
                                                              [](auto& r) { r.uEventID = 205; });
  const auto loaded = craft<SIMCONNECT_RECV_EVENT>(SIMCONNECT_RECV_ID_EVENT, [](auto& r) { r.uEventID = 205; });
  struct Row {
    const char* name;
    const std::vector<std::byte>* record;
    const char* line;
    bool groundKnown;
    double groundSpeedKt;
    bool request;
  };
  const Row rows[] = {
      {"FileEvent", &fileName, "==> SimConnect: New file event", true, 2.0, true},
      {"FlightLoaded", &loaded, "SimConnect: flight loaded event", true, 0.0, true},
      {"Moving", &fileName, "==> SimConnect: New file event", true, 2.5, false},
      {"GroundUnknown", &fileName, "==> SimConnect: New file event", false, 0.0, false},
  };
  for (const Row& row : rows) {
    resetLink();
    dispatch(userStateRecord(userAt(kUserAt)));
    if (row.groundKnown) dispatch(onGroundRecord(1));
    UserAircraftState worker = userAt(kUserAt);
    worker.groundVelocity = row.groundSpeedKt;
    gf_setUserAircraft(worker);
    const std::size_t before = logCount(row.line);
    dispatch(*row.record);
    EXPECT_EQ(logCount(row.line), before + 1) << row.name;
    EXPECT_EQ(g_exitReason.load(), ExitReason::NewFlight) << row.name;
    EXPECT_EQ(g_restartCountdown.load(), 45) << row.name;
    const auto request = gf_takeUserStandRequest();
    EXPECT_EQ(request.has_value(), row.request) << row.name;
    if (request) {
      EXPECT_EQ(*request, kUserAt) << row.name;
    }
  }
}

TEST_F(SimDataTest, LoadingAFlightInTheSimulatorIsANewFlight) {
  connect();
  gf_setUserAircraft(gf_requestUserAircraftState());
  ASSERT_TRUE(waitUntil([] { return gf_userState().latitude != 0.0; }));
  gf_setUserAircraft(gf_userState());
  ASSERT_GE(requestOnGroundEverySecond(), 0);
  ASSERT_TRUE(waitUntil([] { return g_userOnGroundKnown.load(); }));
  ASSERT_EQ(server->command("load Flights\\Other.FLT"), "ok");
  ASSERT_TRUE(waitUntil([] { return g_stopRequested.load(); }));
  EXPECT_EQ(logCount("==> SimConnect: New file event"), 1u);
  EXPECT_EQ(g_exitReason.load(), ExitReason::NewFlight);
  EXPECT_EQ(g_restartCountdown.load(), 45);
  EXPECT_EQ(gf_takeUserStandRequest(), std::optional<LatLon>(kUserAt));
}

TEST_F(SimDataTest, OtherRecordKindsAreIgnoredOrLoggedAsUnknown) {
  struct Row {
    DWORD id;
    bool logged;
  };
  // The documented values: 12 assigned object id, 16 client data, 27 pick, 28 event ex1.
  const Row rows[] = {{42, true}, {0, true}, {10, true}, {12, false}, {16, false}, {27, true}, {28, false}};
  for (const Row& row : rows) {
    dispatch(craft<SIMCONNECT_RECV_EXCEPTION>(row.id));
    EXPECT_EQ(logCount(fmt::format("! Unknown Dispatch dwID {}", row.id)), row.logged ? 1u : 0u) << row.id;
  }
  EXPECT_EQ(logCount("! Unknown Dispatch"), 4u);
}

TEST_F(SimDataTest, TextsEndAtTheirFieldWithoutANul) {
  // An application name that fills its 256 bytes.
  auto open = craft<SIMCONNECT_RECV_OPEN>(SIMCONNECT_RECV_ID_OPEN,
                                          [](auto& r) { std::memset(r.szApplicationName, 'A', 256); });
  try {
    dispatch(open);
    ADD_FAILURE() << "no error";
  } catch (const UserErrorException& e) {
    EXPECT_EQ(std::string(e.what()),
              fmt::format("77: '{}' not being MSFS 2020 or MSFS 2024 connects ... ?", std::string(256, 'A')));
  }
  // An ATC ID that fills its 32 bytes.
  dispatch(addRemove(202, 150));
  dispatch(craftData(SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, 101, 150,
                     groundInfo(0, kGroundFt, 1, std::string(32, 'C'))));
  EXPECT_EQ(logCount(fmt::format("callsign '{}'", std::string(32, 'C'))), 1u);
  // A title that runs to the record's end.
  const std::string title(60, 'T');
  std::vector<std::byte> block(title.size());
  std::memcpy(block.data(), title.data(), title.size());
  dispatch(craftData(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, 106, kUserId, block));
  EXPECT_EQ(g_userTitle, std::string(48, 'T'));
}

TEST_F(SimDataTest, RecordsShorterThanTheirKindAreDroppedAndLoggedOncePerKind) {
  dispatch(userStateRecord(userAt(kUserAt)));
  struct Row {
    const char* name;
    std::vector<std::byte> record;
  };
  auto shortState = userStateRecord(userAt({1.0, 1.0}));
  shortState.pop_back();
  reinterpret_cast<SIMCONNECT_RECV*>(shortState.data())->dwSize -= 1;
  auto shortInRange = craftData(SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, 101, 150, groundInfo(0, 0, 1, "DLH1"));
  shortInRange.resize(shortInRange.size() - 1);
  auto sizeSaysLess = craft<SIMCONNECT_RECV_EXCEPTION>(SIMCONNECT_RECV_ID_EXCEPTION, [](auto& r) {
    r.dwException = 99;
    r.dwSize = 20;
  });
  auto shortOpen = craft<SIMCONNECT_RECV_OPEN>(SIMCONNECT_RECV_ID_OPEN);
  shortOpen.resize(300);
  const Row rows[] = {
      {"Header", std::vector<std::byte>(8)},
      {"Exception", sizeSaysLess},
      {"Open", shortOpen},
      {"UserState", shortState},
      {"InRange", shortInRange},
  };
  for (const Row& row : rows) {
    dispatch(row.record);
    dispatch(row.record);
  }
  EXPECT_EQ(logCount("shorter than its"), 5u);
  EXPECT_EQ(logCount("SIMCONNECT_EXCEPTION #99"), 0u);
  EXPECT_EQ(gf_userState().latitude, kUserAt.lat);
  EXPECT_TRUE(simEvents().empty());
  // A new run logs them again.
  gf_resetSimLinkState();
  dispatch(sizeSaysLess);
  EXPECT_EQ(logCount("shorter than its"), 6u);
}

struct ExceptionRow {
  const char* name;
  const char* command;
  const char* logLine;  // empty: nothing logged
};
void PrintTo(const ExceptionRow& row, std::ostream* os) { *os << row.name; }

class SimExceptionTest : public SimLinkTest, public ::testing::WithParamInterface<ExceptionRow> {};

TEST_P(SimExceptionTest, ExceptionRecordsAreLogged) {
  const ExceptionRow& row = GetParam();
  connect();
  ASSERT_EQ(server->command(row.command), "ok");
  // The exception arrives before this marker.
  ASSERT_EQ(server->command("exception 99 0 1"), "ok");
  ASSERT_TRUE(waitUntil([] { return logCount("SIMCONNECT_EXCEPTION #99") > 0; }));
  if (row.logLine[0] != '\0') {
    EXPECT_EQ(logCount(row.logLine), 1u);
  }
  EXPECT_FALSE(g_stopRequested.load());
  EXPECT_FALSE(clientEnded->load());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SimExceptionTest,
    ::testing::Values(ExceptionRow{"InvalidDataSize", "exception 19 5 1", "SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE"},
                      ExceptionRow{"FlightPlan", "exception 23 5 2", "==> SimConnect exception: load flight plan failed"},
                      ExceptionRow{"InvalidForObjectType", "exception 24 5 1",
                                   "SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OBJECT_TYPE"},
                      ExceptionRow{"AnyOther", "exception 7 5 1", "==> SIMCONNECT_EXCEPTION #7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDataTest, UnrecognizedIdIsReportedOnlyWithAKnownPositionAndWhileTheRunGoesOn) {
  connect();
  struct Row {
    const char* name;
    LatLon user;
    bool stopping;
    bool logged;
  };
  const Row rows[] = {
      {"PositionUnknown", {0.0, 0.0}, false, false},
      {"PositionKnown", kUserAt, false, true},
      {"Stopping", kUserAt, true, false},
  };
  std::size_t expected = 0;
  std::size_t markers = 0;
  for (const Row& row : rows) {
    gf_setUserState(userAt(row.user));
    g_windowClosed.store(row.stopping);
    ASSERT_EQ(server->command("exception 3 17 1"), "ok");
    // The exception arrives before this marker.
    ASSERT_EQ(server->command("exception 99 0 0"), "ok");
    ++markers;
    ASSERT_TRUE(waitUntil([&] { return logCount("SIMCONNECT_EXCEPTION #99") == markers; })) << row.name;
    expected += row.logged ? 1 : 0;
    EXPECT_EQ(logCount("==> SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID"), expected) << row.name;
  }
  g_windowClosed.store(false);
}

TEST_F(SimDataTest, TooManyObjectsIsAStatusText) {
  connect();
  ASSERT_EQ(server->command("exception 11 5 1"), "ok");
  EXPECT_TRUE(waitUntil([] { return statusText() == "SimConnect: too many objects (max 1000)"; }));
  EXPECT_EQ(logCount("SimConnect: too many objects (max 1000)"), 1u);
  EXPECT_FALSE(g_stopRequested.load());
}

TEST_F(SimDataTest, AVersionMismatchIsAUserErrorThatEndsTheRun) {
  connect();
  ASSERT_TRUE(waitUntil([] { return g_flightRunning.load(); }));
  ASSERT_EQ(server->command("exception 5 9 4"), "ok");
  ASSERT_TRUE(clientHasEnded());
  EXPECT_EQ(errorText(), "95: SimConnect Version Mismatch, dwIndex: 4");
  EXPECT_EQ(g_exitReason.load(), ExitReason::SystemError);
  EXPECT_FALSE(g_flightRunning.load());
  EXPECT_EQ(logCount("Flight Simulator no longer connected"), 0u);
}

}  // namespace
}  // namespace qor::test
