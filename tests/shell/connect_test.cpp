// The connect phase against the simulator stand-in, an in-test RealTraffic client and an in-test UDP sender.
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../traffic/sim_fixture.h"
#include "../traffic/traffic_fixture.h"
#include "foundation/params.h"
#include "foundation/timeutil.h"
#include "platform/winsock.h"
#include "shell/app_main.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/udp_reader.h"

namespace qor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Real time that a span of program time takes at the running scale.
Clock::duration realTime(std::chrono::duration<double> programTime) {
  return std::chrono::duration_cast<Clock::duration>(programTime / gf_timeScale());
}

nlohmann::json scenarioWith(const nlohmann::json& patch) {
  nlohmann::json s = simScenario();
  s.merge_patch(patch);
  return s;
}

// The readers' UDP ports that are bound now, with their address ("127.0.0.1", "0.0.0.0"), from the kernel's
// socket table.
std::map<std::uint16_t, std::string> readerPortBindings() {
  std::map<std::uint16_t, std::string> out;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    const auto port = static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
    if (port != g_qnhPort && port != g_trafficPort) continue;
    const std::string hex = local.substr(0, colon);
    out.emplace(port, hex == "0100007F" ? "127.0.0.1" : hex == "00000000" ? "0.0.0.0" : hex);
  }
  return out;
}

// When each reader port was first seen bound, and to which address.
class BindWatcher {
 public:
  // The bind came after `notBefore` (the start of the last look that missed it) and before `at`.
  struct Binding {
    Clock::time_point notBefore;
    Clock::time_point at;
    std::string address;
  };

  BindWatcher()
      : thread_([this](std::stop_token stop) {
          const auto deadline = Clock::now() + 60s;
          auto lastLook = Clock::now();
          while (!stop.stop_requested() && Clock::now() < deadline) {
            const auto look = Clock::now();
            for (const auto& [port, address] : readerPortBindings()) {
              std::lock_guard lock(mutex_);
              seen_.try_emplace(port, Binding{lastLook, Clock::now(), address});
            }
            lastLook = look;
            std::this_thread::sleep_for(1ms);
          }
        }) {}

  std::optional<Binding> binding(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    const auto it = seen_.find(port);
    if (it == seen_.end()) return std::nullopt;
    return it->second;
  }

  bool waitFor(std::uint16_t port, std::chrono::milliseconds limit) {
    return waitUntil([&] { return binding(port).has_value(); }, limit);
  }

 private:
  std::mutex mutex_;
  std::map<std::uint16_t, Binding> seen_;
  std::jthread thread_;
};

// One traffic datagram to the Traffic Reader, each with its own time: a reader bound to all addresses drops a
// datagram equal to the one before, also one of an earlier test.
void sendTrafficDatagram() {
  static int sent = 0;
  const std::string datagram = feedDatagram({{14, fmt::format("{}.25", 1700000000 + ++sent)}});
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(g_trafficPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(s, datagram.data(), static_cast<int>(datagram.size()), 0, reinterpret_cast<const sockaddr*>(&to),
         sizeof(to));
  closesocket(s);
}

// True when something listens for TCP on the loopback port.
bool tcpListening(std::uint16_t port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
  closesocket(s);
  return connected;
}

// RealTraffic as its professional edition: connects to the program's server, answers the version query and
// records every line it gets until the program closes the link or the limit passes.
class RealTrafficClient {
 public:
  explicit RealTrafficClient(std::uint16_t port)
      : thread_([this, port] { run(port); }) {}
  ~RealTrafficClient() {
    done_.store(true);
    thread_.join();
  }

  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void run(std::uint16_t port) {
    const auto deadline = Clock::now() + 20s;
    SOCKET s = INVALID_SOCKET;
    while (!done_.load() && Clock::now() < deadline) {
      s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) break;
      closesocket(s);
      s = INVALID_SOCKET;
      std::this_thread::sleep_for(5ms);
    }
    if (s == INVALID_SOCKET) return;
    const DWORD timeoutMs = 50;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof(timeoutMs));
    bool answered = false;
    char buffer[4096];
    while (!done_.load() && Clock::now() < deadline) {
      const int n = recv(s, buffer, static_cast<int>(sizeof(buffer)), 0);
      if (n == 0) break;
      if (n < 0) continue;
      std::lock_guard lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(n));
      if (!answered && received_.find("Qs999=version\r\n") != std::string::npos) {
        const std::string answer = R"({"level": 2, "version": "9.1.0"})";
        send(s, answer.data(), static_cast<int>(answer.size()), 0);
        answered = true;
      }
    }
    closesocket(s);
  }

  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// A run about to connect: the stand-in on a free port, RealTraffic's server port free, readers reset, the
// program's clock scaled so that the phase's waits take little real time.
class ConnectTest : public SimLinkTest {
 protected:
  void SetUp() override {
    SimLinkTest::SetUp();
    // Set here rather than through TARVELON_TIME_SCALE, which a process reads only once.
    gf_initTimeScale();
    gf_setClockScale(timeScale(), std::time(nullptr));
    resetReaders();
    g_flightRunning.store(false);
    g_userOnGroundKnown.store(false);
    gf_setUserAircraft({});
    rtPort = freeLoopbackPort(SOCK_STREAM);
    PORT_NUMBER.setValue(std::to_string(rtPort));
  }

  void TearDown() override {
    g_windowClosed.store(true);
    g_stopRequested.store(true);
    if (phase.valid()) {
      EXPECT_EQ(phase.wait_for(10s), std::future_status::ready) << "the phase did not end";
    }
    g_simClientThread.requestStop();
    EXPECT_TRUE(g_simClientThread.joinFor(10s)) << "SimClient did not end";
    gf_stopReaders();
    gf_joinReaders();
    gf_closeRealTrafficLink();
    resetReaders();
    g_realTrafficOnThisPc.store(false);
    VANDREL.setValue(false);
    gf_setClockScale(1.0, std::time(nullptr));
    SimLinkTest::TearDown();
  }

  virtual double timeScale() const { return 20.0; }

  static void resetReaders() {
    gf_resetReaders();
    g_trafficReader.count.store(0);
    g_trafficReader.setCentre({});
    g_mainWindow.trafficIndicator.store(ReaderIndicator::Off);
    g_mainWindow.qnhIndicator.store(ReaderIndicator::Off);
    g_mainWindow.rtLinkUp.store(false);
    g_mainWindow.waitingForLink.store(true);
    std::lock_guard lock(g_trafficRunningMutex);
    g_trafficRunning = true;
    g_feedQueue.clear();
  }

  void startConnect(const nlohmann::json& scenario = simScenario()) {
    startServer(scenario);
    phase = std::async(std::launch::async, [] { return lf_connect(); });
  }

  // The wait alone, against a SimClient that the test started.
  void startWaitForFlight() { phase = std::async(std::launch::async, [] { return lf_waitForFlight(); }); }

  // The result of the phase or the wait once it ended within the limit of real time.
  std::optional<bool> result(std::chrono::milliseconds limit) {
    if (phase.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return phase.get();
  }

  bool stillWaiting() { return phase.wait_for(0s) != std::future_status::ready; }

  std::future<bool> phase;
  std::uint16_t rtPort = 0;
};

// ---- waiting for the flight and the user position

using WaitForFlight = ConnectTest;

TEST_F(WaitForFlight, InTheMenusThePhaseWaitsAndTheCloseEndsIt) {
  startConnect(scenarioWith({{"flightRunning", false}}));
  ASSERT_TRUE(waitUntil([] { return g_mainWindow.simConnected.load(); }, 5s));
  std::this_thread::sleep_for(realTime(2s));  // twenty polls
  EXPECT_TRUE(stillWaiting());

  gf_requestClose();
  EXPECT_EQ(result(3s), std::optional<bool>(false));
  EXPECT_EQ(g_exitReason.load(), ExitReason::UserClosedSim);
  EXPECT_FALSE(g_mainWindow.rtLinkUp.load());
}

struct ZeroRow {
  const char* name;
  bool groundStateKnown;  // an on-ground answer already came, so only the position holds the wait
};

void PrintTo(const ZeroRow& row, std::ostream* out) { *out << row.name; }

class UserAtZeroZero : public ConnectTest, public ::testing::WithParamInterface<ZeroRow> {};

TEST_P(UserAtZeroZero, KeepsPollingUntilARealPosition) {
  connect(scenarioWith({{"user", {{"latitude", 0.0}, {"longitude", 0.0}}}}));
  g_userOnGroundKnown.store(GetParam().groundStateKnown);
  startWaitForFlight();
  std::this_thread::sleep_for(realTime(3s));  // six position polls
  ASSERT_TRUE(stillWaiting());

  ASSERT_EQ(server->command(fmt::format("teleport {} {}", kUserAt.lat, kUserAt.lon)), "ok");
  EXPECT_EQ(result(5s), std::optional<bool>(true));
  EXPECT_NEAR(gf_userAircraft().latitude, kUserAt.lat, 1e-6);
  EXPECT_NEAR(gf_userAircraft().longitude, kUserAt.lon, 1e-6);
  EXPECT_EQ(g_exitReason.load(), ExitReason::NotYetSet) << "a first position is no teleport";
  // The identity follows the position.
  EXPECT_TRUE(waitUntil([] { return !shownText(&MainWindow::userTitle).empty(); }, 3s));
}

INSTANTIATE_TEST_SUITE_P(Rows, UserAtZeroZero,
                         ::testing::Values(ZeroRow{"GroundStateUnknown", false}, ZeroRow{"GroundStateKnown", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaitForFlight, AStopWhileWaitingForThePositionEndsTheWait) {
  connect(scenarioWith({{"user", {{"latitude", 0.0}, {"longitude", 0.0}}}}));
  startWaitForFlight();
  std::this_thread::sleep_for(realTime(1s));
  gf_requestStop(ExitReason::NewSettings, 2);
  EXPECT_EQ(result(3s), std::optional<bool>(false));
}

// No link to ask: the flight flag stands, but the on-ground request fails.
TEST_F(WaitForFlight, AFailingOnGroundRequestStopsTheRunForARestart) {
  freshLog();
  g_flightRunning.store(true);
  ASSERT_EQ(g_simConnect.load(), nullptr);
  startWaitForFlight();
  EXPECT_EQ(result(3s), std::optional<bool>(false));
  EXPECT_EQ(logCount("SimConnect request ac gnd/air fails"), 1u);
  EXPECT_EQ(g_exitReason.load(), ExitReason::SimConnectError);
  EXPECT_EQ(g_restartCountdown.load(), 9);
}

// ---- the previous run's SimClient

// A SimClient of the last run that outlived the close-down's bound: the next connect phase waits for it with a
// bound of its own, names it, and still ends at a close; one that ends late lets the phase go on.
class PreviousSimClient : public ConnectTest {
 protected:
  void startStuckClient() {
    g_simClientThread = platform::StopThread([this](const platform::StopToken&) {
      const auto limit = Clock::now() + 60s;
      while (!release_.load() && Clock::now() < limit) std::this_thread::sleep_for(1ms);
    });
  }
  void TearDown() override {
    release_.store(true);
    ConnectTest::TearDown();
  }
  std::atomic<bool> release_{false};
};

constexpr const char* kNotEnded = "SimClient of the previous run has not ended after 2000 ms";

TEST_F(PreviousSimClient, ThatHangsIsNamedAndTheCloseEndsThePhase) {
  freshLog();
  startStuckClient();
  startConnect();
  ASSERT_TRUE(waitUntil([] { return logCount(kNotEnded) == 1; }, 10s)) << "the hang was not named";
  EXPECT_NE(shownText(&MainWindow::statusText).find(kNotEnded), std::string::npos);
  EXPECT_TRUE(stillWaiting());
  gf_requestClose();
  EXPECT_EQ(result(3s), std::optional<bool>(false)) << "the close did not end the hand-over";
}

TEST_F(PreviousSimClient, ThatEndsLateLetsThePhaseGoOn) {
  freshLog();
  startStuckClient();
  startConnect();
  ASSERT_TRUE(waitUntil([] { return logCount(kNotEnded) == 1; }, 10s)) << "the hang was not named";
  release_.store(true);
  EXPECT_TRUE(waitUntil([] { return logCount("SimClient of the previous run has ended") == 1; }, 5s));
  EXPECT_TRUE(waitUntil([] { return g_mainWindow.simConnected.load(); }, 10s)) << "no new SimClient connected";
}

// ---- the RealTraffic link and the readers (the readers bind their fixed ports)

struct LinkRow {
  const char* name;
  bool realTrafficOnThisPc;
  bool vandrel;
  const char* readerAddress;
  bool server;
};

// The readers' ports must be free: another program on them would make the test watch the wrong sockets.
void expectReaderPortsFree() {
  const auto bound = readerPortBindings();
  EXPECT_TRUE(bound.empty()) << "UDP " << bound.begin()->first << " is held by another program";
}

void PrintTo(const LinkRow& row, std::ostream* out) { *out << row.name; }

class ConnectFixedPort : public ConnectTest, public ::testing::WithParamInterface<LinkRow> {};

TEST_P(ConnectFixedPort, LinkAndReadersAsTheSetUpSays) {
  const LinkRow& row = GetParam();
  g_realTrafficOnThisPc.store(row.realTrafficOnThisPc);
  VANDREL.setValue(row.vandrel);
  g_rtProfessional.store(row.vandrel);  // a professional edition of an earlier run must not count
  g_simEpochSeconds.store(1718357400);  // the simulator's clock as an earlier run kept it
  std::optional<RealTrafficClient> realTraffic;
  if (row.server) realTraffic.emplace(rtPort);

  expectReaderPortsFree();
  if (HasFailure()) return;
  BindWatcher binds;
  startConnect();
  ASSERT_TRUE(binds.waitFor(g_trafficPort, 20s));
  sendTrafficDatagram();
  ASSERT_EQ(result(10s), std::optional<bool>(true));

  const auto qnh = binds.binding(g_qnhPort);
  const auto traffic = binds.binding(g_trafficPort);
  ASSERT_TRUE(qnh && traffic);
  EXPECT_EQ(qnh->address, row.readerAddress);
  EXPECT_EQ(traffic->address, row.readerAddress);
  // The QNH Reader's head start is 2 s of program time. The watcher only brackets each bind, and on a busy
  // machine the brackets widen: the head start must fit between the longest and the shortest they allow.
  EXPECT_GE(traffic->at - qnh->notBefore, realTime(2s) - 15ms);
  EXPECT_LT(traffic->notBefore - qnh->at, realTime(2s) + 500ms);

  EXPECT_TRUE(g_mainWindow.rtLinkUp.load());
  EXPECT_FALSE(g_mainWindow.waitingForLink.load());
  EXPECT_EQ(tcpListening(rtPort), row.server);
  EXPECT_EQ(logLinesWith("No traffic in this region?").size(), 0u);
  {
    std::lock_guard lock(g_trafficRunningMutex);
    EXPECT_FALSE(g_trafficRunning) << "intake waits for the main loop";
  }
  if (row.server) {
    EXPECT_TRUE(g_rtProfessional.load());
    ASSERT_TRUE(waitUntil([&] { return realTraffic->received().find("Qs121=") != std::string::npos; }, 3s));
    // The simulator's clock: the scenario's 09:30:00 Z on 2024-06-14, a few seconds on.
    const std::string lines = realTraffic->received();
    ASSERT_EQ(lines.rfind("Qs999=version\r\nQs123=", 0), 0u) << lines;
    const auto timeLineEnd = lines.find("\r\n", 21);
    const std::int64_t ms = std::stoll(lines.substr(21, timeLineEnd - 21));
    EXPECT_GE(ms, 1718357400000);
    EXPECT_LT(ms, 1718357400000 + 3600000);
    EXPECT_EQ(lines.find("Qs121=", timeLineEnd), timeLineEnd + 2) << "then the user position";
  } else if (row.vandrel) {
    EXPECT_FALSE(g_rtProfessional.load()) << "no time line is ever sent";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectFixedPort,
    ::testing::Values(LinkRow{"RealTrafficHereAsProfessional", true, false, "127.0.0.1", true},
                      LinkRow{"Vandrel", true, true, "127.0.0.1", false},
                      LinkRow{"NoRealTrafficOnThisPc", false, false, "0.0.0.0", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the wait for the first traffic

struct TrafficRow {
  const char* name;
  std::optional<double> sendAfterSeconds;  // program time after the Traffic Reader bound; none: no traffic
  std::size_t noTrafficLines;
};

void PrintTo(const TrafficRow& row, std::ostream* out) { *out << row.name; }

// A slower clock here: the 0.1 s between 14.9 s and the end of the wait must stay clear of scheduling noise.
class TrafficWaitFixedPort : public ConnectTest, public ::testing::WithParamInterface<TrafficRow> {
 protected:
  double timeScale() const override { return 4.0; }
};

TEST_P(TrafficWaitFixedPort, FirstTrafficWithinFifteenSeconds) {
  const TrafficRow& row = GetParam();
  VANDREL.setValue(true);
  expectReaderPortsFree();
  if (HasFailure()) return;
  BindWatcher binds;
  startConnect();
  ASSERT_TRUE(binds.waitFor(g_trafficPort, 20s));
  const auto bound = binds.binding(g_trafficPort)->at;
  if (row.sendAfterSeconds) {
    std::this_thread::sleep_until(bound + realTime(std::chrono::duration<double>(*row.sendAfterSeconds)));
    EXPECT_TRUE(stillWaiting());
    sendTrafficDatagram();
  }
  const auto ended = result(std::chrono::duration_cast<std::chrono::milliseconds>(realTime(15s)) + 5s);
  ASSERT_EQ(ended, std::optional<bool>(true));
  // The watcher sees the port a little after the wait began.
  EXPECT_GE(Clock::now() - bound,
            realTime(std::chrono::duration<double>(row.sendAfterSeconds.value_or(15.0))) - 20ms);
  EXPECT_EQ(logLinesWith("No traffic in this region?").size(), row.noTrafficLines);
}

INSTANTIATE_TEST_SUITE_P(Rows, TrafficWaitFixedPort,
                         ::testing::Values(TrafficRow{"TrafficAt14_9Seconds", 14.9, 0},
                                           TrafficRow{"NoTraffic", std::nullopt, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
