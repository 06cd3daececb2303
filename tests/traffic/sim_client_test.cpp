// SimClient against the stand-in: registration, opening, the simulator generation, the run state and the
// simulator's end.
#include <fstream>

#include "sim_fixture.h"

namespace qor::test {
namespace {

std::vector<std::string> goldenRegistration() {
  const auto file = std::filesystem::path(__FILE__).parent_path().parent_path() / "simstand" / "data" /
                    "registration_golden.txt";
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

class SimClientTest : public SimLinkTest {};

TEST_F(SimClientTest, RegistrationIsTheGoldenListAgainAfterAReopen) {
  const auto golden = goldenRegistration();
  ASSERT_EQ(golden.size(), 72u);
  connect();
  EXPECT_EQ(registration(), golden);
  EXPECT_EQ(logCount("SimConnect closed ok"), 0u);

  stopClient();
  EXPECT_EQ(logCount("SimConnect closed ok"), 1u);
  EXPECT_FALSE(g_mainWindow.simConnected.load());
  EXPECT_EQ(g_simConnect.load(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return dump()["clients"].empty(); }, 3s));
  startClient();
  ASSERT_TRUE(waitUntil([&] { return registration().size() == 72; }, 5s));
  EXPECT_EQ(registration(), golden);
}

TEST_F(SimClientTest, WaitsOnceForASimulatorThatIsNotThereYetAndConnectsSoonAfterItListens) {
  const std::uint16_t port = freeLoopbackPort(SOCK_STREAM);
  env.set("TARVELON_SIMCONNECT", fmt::format("127.0.0.1:{}", port).c_str());
  const auto start = std::chrono::steady_clock::now();
  startClient();
  std::this_thread::sleep_for(50ms);
  startServer(simScenario(), port);
  ASSERT_TRUE(waitUntil([] { return g_mainWindow.simConnected.load(); }, 3s));
  EXPECT_LE(std::chrono::steady_clock::now() - start, 300ms);
  // The client logs the connection just after it raises the flag.
  ASSERT_TRUE(waitUntil([&] { return logCount("MSFS 2020 (11.0.282174.999) connected") != 0; }, 3s));
  EXPECT_EQ(logCount("Waiting for MSFS 2020 ..."), 1u);
  EXPECT_EQ(logLinesWith("MSFS 2020 (11.0.282174.999) connected"),
            std::vector<std::string>{"MSFS 2020 (11.0.282174.999) connected"});
  // The open record clears the waiting text.
  EXPECT_EQ(statusText(), "");
}

TEST_F(SimClientTest, AStopBeforeTheSimulatorAnswersEndsTheWaiting) {
  env.set("TARVELON_SIMCONNECT", fmt::format("127.0.0.1:{}", freeLoopbackPort(SOCK_STREAM)).c_str());
  g_isMsfs2020.store(false);
  startClient();
  ASSERT_TRUE(waitUntil([] { return statusText() == "Waiting for MSFS 2024 ..."; }, 2s));
  gf_requestStop(ExitReason::UserClosedSim, 0);
  EXPECT_TRUE(clientHasEnded(1s));
  EXPECT_EQ(logCount("Flight Simulator no longer connected"), 0u);
}

struct GenerationRow {
  const char* name;
  const char* generation;
  bool choice2020;
  const char* version;       // the shown simulator of an accepted open record; empty when refused
  ExitReason reason;         // NotYetSet: the run goes on
  std::int32_t countdown;
  const char* switchedTo;    // SIM_CHOICE after a mismatch; empty when unchanged
  const char* error;         // the error line; empty when none
};
void PrintTo(const GenerationRow& row, std::ostream* os) { *os << row.name; }

class SimGenerationTest : public SimLinkTest, public ::testing::WithParamInterface<GenerationRow> {};

TEST_P(SimGenerationTest, OpenRecordDecidesTheGeneration) {
  const GenerationRow& row = GetParam();
  g_isMsfs2020.store(row.choice2020);
  SIM_CHOICE.setValue(row.choice2020 ? "MSFS 2020" : "MSFS 2024");
  MYSIMADDON24_VERSION.setValue("1.2.3");
  SCAN_LIVERIES.setValue(false);
  SCAN_AIRPORTS.setValue(false);
  writeFile("output/LiveriesScanned.xml", "<root/>");
  auto scenario = simScenario();
  scenario["generation"] = row.generation;
  startServer(scenario);
  startClient();
  const bool accepted = row.version[0] != '\0';
  if (accepted) {
    ASSERT_TRUE(waitUntil([&] { return logCount(fmt::format("{} connected", row.version)) == 1; }, 3s));
    EXPECT_EQ(shownText(&MainWindow::simVersionText), row.version);
    EXPECT_FALSE(clientEnded->load());
  } else {
    ASSERT_TRUE(clientHasEnded());
  }
  EXPECT_EQ(g_mainWindow.simConnected.load(), accepted);
  EXPECT_EQ(g_exitReason.load(), row.reason);
  if (row.reason != ExitReason::NotYetSet) {
    EXPECT_EQ(g_restartCountdown.load(), row.countdown);
  }
  EXPECT_EQ(errorText(), row.error);
  if (row.switchedTo[0] != '\0') {
    EXPECT_EQ(logCount("MSFS and Tarvelon do not match, restarting ..."), 1u);
    EXPECT_EQ(SIM_CHOICE.value(), row.switchedTo);
    EXPECT_EQ(fileValue("SIM_CHOICE"), row.switchedTo);
    EXPECT_FALSE(std::filesystem::exists("output/LiveriesScanned.xml"));
    EXPECT_TRUE(SCAN_LIVERIES.value());
    EXPECT_TRUE(SCAN_AIRPORTS.value());
    EXPECT_EQ(logCount("Switching MSFS version in Tarvelon"), 1u);
    // Leaving 2024 forgets its add-on airport version; leaving 2020 does not touch it.
    EXPECT_EQ(MYSIMADDON24_VERSION.value(), row.choice2020 ? "1.2.3" : "");
  } else {
    EXPECT_EQ(SIM_CHOICE.value(), row.choice2020 ? "MSFS 2020" : "MSFS 2024");
    EXPECT_TRUE(std::filesystem::exists("output/LiveriesScanned.xml"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SimGenerationTest,
    ::testing::Values(
        GenerationRow{"KittyHawkOn2020", "KittyHawk", true, "MSFS 2020 (11.0.282174.999)",
                      ExitReason::NotYetSet, 0, "", ""},
        GenerationRow{"PunctuationIsIgnored", "Kitty-Hawk!", true, "MSFS 2020 (11.0.282174.999)",
                      ExitReason::NotYetSet, 0, "", ""},
        GenerationRow{"SunRiseOn2024", "SunRise", false, "MSFS 2024 (12.1.282174.999)",
                      ExitReason::NotYetSet, 0, "", ""},
        GenerationRow{"SunRiseOn2020", "SunRise", true, "", ExitReason::NewSettings, 3, "MSFS 2024", ""},
        GenerationRow{"KittyHawkOn2024", "KittyHawk", false, "", ExitReason::NewSettings, 3, "MSFS 2020", ""},
        GenerationRow{"Other", "Other", true, "", ExitReason::SystemError, 0, "",
                      "77: 'Other' not being MSFS 2020 or MSFS 2024 connects ... ?"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimClientTest, AnEmptySimulatorNameIsLoggedAndChangesNothing) {
  dispatch(craft<SIMCONNECT_RECV_OPEN>(SIMCONNECT_RECV_ID_OPEN));
  EXPECT_EQ(logCount("! Simulator name empty?"), 1u);
  EXPECT_FALSE(g_mainWindow.simConnected.load());
  EXPECT_EQ(shownText(&MainWindow::simVersionText), "");
}

TEST_F(SimClientTest, SimEventsSetTheFlightRunningFlag) {
  connect();
  // The state comes with the subscription.
  EXPECT_TRUE(waitUntil([] { return g_flightRunning.load() && g_mainWindow.flightRunningShown.load(); }));
  ASSERT_EQ(server->command("menu"), "ok");
  EXPECT_TRUE(waitUntil([] { return !g_flightRunning.load() && !g_mainWindow.flightRunningShown.load(); }));
  ASSERT_EQ(server->command("fly"), "ok");
  EXPECT_TRUE(waitUntil([] { return g_flightRunning.load() && g_mainWindow.flightRunningShown.load(); }));
}

TEST_F(SimClientTest, PauseStopsTheSecondAnswers) {
  connect();
  ASSERT_GE(requestOnGroundEverySecond(), 0);
  ASSERT_TRUE(waitUntil([] { return g_newSimSecond.exchange(false); }));
  pauseServer(kUserId);
  g_newSimSecond.store(false);
  std::this_thread::sleep_for(300ms);  // three simulator seconds, were it running
  EXPECT_FALSE(g_newSimSecond.load());
  ASSERT_EQ(server->command("resume"), "ok");
  EXPECT_TRUE(waitUntil([] { return g_newSimSecond.load(); }));
}

// The client library either hands over everything waiting and succeeds when nothing waits, or (strict) hands
// over one record per dispatch call and fails when none waits; the documentation allows both.
void useStrictDispatch(EnvGuard& env, bool strict) {
  env.set("TARVELON_SIMCONNECT_STRICT", strict ? "1" : nullptr);
}

struct EndRow {
  const char* name;
  const char* command;  // null: the stand-in vanishes with its links
  bool strict;
};
void PrintTo(const EndRow& row, std::ostream* os) { *os << row.name; }

class SimEndTest : public SimLinkTest, public ::testing::WithParamInterface<EndRow> {};

TEST_P(SimEndTest, TheSimulatorsEndStopsTheRunOnce) {
  useStrictDispatch(env, GetParam().strict);
  connect();
  ASSERT_TRUE(waitUntil([] { return g_flightRunning.load(); })) << "the flight never ran";
  const auto start = std::chrono::steady_clock::now();
  if (GetParam().command != nullptr)
    ASSERT_EQ(server->command(GetParam().command), "ok");
  else
    server->stop();
  ASSERT_TRUE(clientHasEnded(3s)) << "SimClient did not end";
  EXPECT_LE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_FALSE(g_flightRunning.load());
  EXPECT_EQ(g_exitReason.load(), ExitReason::SimWasClosed);
  EXPECT_EQ(g_restartCountdown.load(), 0);
  EXPECT_EQ(logCount("Flight Simulator no longer connected, Tarvelon will stop ..."), 1u);
  EXPECT_EQ(logCount("SimConnect closed ok"), 1u);
  EXPECT_FALSE(g_mainWindow.simConnected.load());
  EXPECT_EQ(g_simConnect.load(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, SimEndTest,
                         ::testing::Values(EndRow{"Quit", "quit", false}, EndRow{"LinkDropped", "drop", false},
                                           EndRow{"StandInGone", nullptr, false},
                                           EndRow{"QuitStrict", "quit", true},
                                           EndRow{"LinkDroppedStrict", "drop", true},
                                           EndRow{"StandInGoneStrict", nullptr, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Link checks the stand-in has seen: the group priority set again after the registration.
std::size_t linkChecks(const std::vector<std::string>& registration) {
  const auto n = static_cast<std::size_t>(
      std::count(registration.begin(), registration.end(), "SetNotificationGroupPriority 301 1"));
  return n > 0 ? n - 1 : 0;
}

TEST_F(SimClientTest, ASilentSimulatorDoesNotEndTheRunWhenDispatchFailsForWantOfRecords) {
  useStrictDispatch(env, true);
  connect();
  pauseServer(kUserId);  // no frames, no answers: every dispatch call fails from now on
  ASSERT_TRUE(waitUntil([&] { return linkChecks(registration()) >= 3; }, 10s))
      << "SimClient did not check the silent link three times";
  EXPECT_FALSE(clientEnded->load());
  EXPECT_EQ(g_exitReason.load(), ExitReason::NotYetSet);
  EXPECT_EQ(logCount("Flight Simulator no longer connected"), 0u);
  ASSERT_EQ(server->command("resume"), "ok");
  ASSERT_GE(gf_requestStaticAttitude(kUserId), 0);
  EXPECT_TRUE(waitEvent([](const SimObjectEvent& e) { return ofKind(e, SimEventKind::StaticAttitude); }, {}, 3s)
                  .has_value())
      << "no answer after the silence";
}

class SimBacklogTest : public SimLinkTest, public ::testing::WithParamInterface<bool> {};

// A backlog far beyond one record per loop pass, while nothing else arrives: handled one record per millisecond
// it would take 10 s, and a strict library announces it once, so a loop that waits after a pass cut short by
// its bound waits for the link check of every second.
TEST_P(SimBacklogTest, ABacklogOfRecordsIsWorkedOffWithinAFewPasses) {
  useStrictDispatch(env, GetParam());
  connect();
  pauseServer(kUserId);
  clearSimEvents();
  // Records the dispatch ignores, then the answer to a request sent after them.
  std::vector<std::byte> ignored = craft<SIMCONNECT_RECV>(SIMCONNECT_RECV_ID_CLIENT_DATA);
  server->withWorld([&](simstand::World& world) {
    for (int i = 0; i < 10000; ++i) world.injectRecord(ignored);
  });
  ASSERT_GE(gf_requestStaticAttitude(kUserId), 0);
  EXPECT_TRUE(waitEvent([](const SimObjectEvent& e) { return ofKind(e, SimEventKind::StaticAttitude); }, {}, 3s)
                  .has_value())
      << "the answer behind the backlog did not come within 3 s";
}

INSTANTIATE_TEST_SUITE_P(Modes, SimBacklogTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Strict" : "Drains"); });

class SimIdleTest : public SimLinkTest, public ::testing::WithParamInterface<bool> {};

// With nothing arriving the thread sleeps until a record comes, the stop or the link check of every second;
// a record that comes is handled at once, not at the next check.
TEST_P(SimIdleTest, AnIdleLinkWaitsForRecordsAndWakesForEach) {
  useStrictDispatch(env, GetParam());
  connect();
  pauseServer(kUserId);
  const std::uint64_t before = simconnect_test::dispatchCalls();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(simconnect_test::dispatchCalls() - before, 50u) << "dispatch calls in one idle second";
  for (int i = 0; i < 5; ++i) {
    clearSimEvents();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_GE(gf_requestStaticAttitude(kUserId), 0);
    ASSERT_TRUE(waitEvent([](const SimObjectEvent& e) { return ofKind(e, SimEventKind::StaticAttitude); }, {}, 3s)
                    .has_value())
        << "answer " << i << " did not come within 3 s";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 300ms) << "answer " << i;
  }
  const auto stopping = std::chrono::steady_clock::now();
  stopClient();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 300ms) << "the stop waited for the link check";
}

INSTANTIATE_TEST_SUITE_P(Modes, SimIdleTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Strict" : "Drains"); });

TEST_F(SimClientTest, TheLossIsNotReportedWhenTheRunAlreadyStops) {
  connect();
  gf_requestStop(ExitReason::UserClosedSim, 0);
  ASSERT_EQ(server->command("quit"), "ok");
  ASSERT_TRUE(clientHasEnded(3s));
  EXPECT_EQ(g_exitReason.load(), ExitReason::UserClosedSim);
  EXPECT_EQ(logCount("Flight Simulator no longer connected"), 0u);
}

}  // namespace
}  // namespace qor::test
