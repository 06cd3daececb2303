// The TCP link against the RealTraffic stand-in: server checks, version answers, lines sent, loss and close.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_queues.h"
#include "rtstand_process.h"
#include "traffic_fixture.h"

namespace qor {
namespace {

using test::logLinesWith;
using test::waitUntil;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::atomic<int> g_removals{0};
std::atomic<bool> g_trafficLeaving{false};
bool recordRemoval() {
  g_removals.fetch_add(1);
  return g_trafficLeaving.load();
}

std::string editionText() {
  std::lock_guard lock(g_mainWindow.displayMutex);
  return g_mainWindow.rtEditionText;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// RealTraffic's answer to the version query, sent ahead by a client of the test's own.
const std::string kStandardAnswer = R"({"version":"1.0.0","level":1})";
const std::string kVersionQueryLine = "Qs999=version\r\n";

const RtPosition kZurich{-0.0349, 0.0, 1.5707963267948966, 3500.0, 100.0, 47.4502, 8.5615};
const std::string kZurichLine = "Qs121=-3490;0;1.570796;3500000;1e+05;0.828162;0.149426\r\n";

// A client of the link's server that reads only when the test asks it to.
class Peer {
 public:
  explicit Peer(std::uint16_t port, int receiveBufferBytes = 0) : s_(socket(AF_INET, SOCK_STREAM, 0)) {
    // Set before connecting, a small buffer stays small: the kernel does not grow it for a peer that never reads.
    if (receiveBufferBytes > 0)
      setsockopt(s_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBufferBytes), sizeof(int));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(s_, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~Peer() { reset(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return connected_; }
  SOCKET handle() const { return s_; }
  bool readable(std::chrono::milliseconds limit) const {
    pollfd p{s_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }
  // What arrives until the program's end of the link, an error or a receive that waits longer than the limit.
  std::string receiveAll(std::chrono::milliseconds limit = 10s) const {
    std::string text;
    char buffer[65536];
    while (readable(limit)) {
      const int n = recv(s_, buffer, static_cast<int>(sizeof(buffer)), 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  // What arrives until it holds the part, the program's end of the link, or a receive waits beyond the limit.
  std::string receiveUntil(const std::string& part, std::chrono::milliseconds limit = 10s) const {
    std::string text;
    char buffer[4096];
    while (text.find(part) == std::string::npos && readable(limit)) {
      const int n = recv(s_, buffer, static_cast<int>(sizeof(buffer)), 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  bool send(const std::string& text) const {
    return ::send(s_, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
  }
  std::string receiveSome(std::chrono::milliseconds limit = 10s) const {
    char buffer[4096];
    const int n = readable(limit) ? recv(s_, buffer, static_cast<int>(sizeof(buffer)), 0) : 0;
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  // Our end sent and acknowledged: the program's side knows the peer has closed.
  bool finishSending() const {
    if (shutdown(s_, SD_SEND) == SOCKET_ERROR) return false;
    return waitUntil([this] {
      tcp_info info{};
      socklen_t length = sizeof(info);
      return getsockopt(s_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_FIN_WAIT2;
    });
  }
  // A close without linger resets the connection: every call of the program's side that waits on it ends.
  void reset() {
    if (s_ == INVALID_SOCKET) return;
    const linger off{1, 0};
    setsockopt(s_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof(off));
    closesocket(s_);
    s_ = INVALID_SOCKET;
  }

 private:
  SOCKET s_;
  bool connected_ = false;
};

// Connections left in the server's listen queue by peers that have closed them.
void queueClosedConnections(std::uint16_t port, int count) {
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < count; ++i) {
    peers.push_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(peers.back()->connected());
  }
  for (const auto& peer : peers) ASSERT_TRUE(peer->finishSending());
}

class RealTrafficLink : public test::LinkTest {
 protected:
  void SetUp() override {
    test::LinkTest::SetUp();
    g_rtProfessional.store(false);
    g_waitingForRealTraffic.store(true);
    g_removals.store(0);
    g_trafficLeaving.store(false);
    gf_setLiveTrafficRemoval(&recordRemoval);
    lf_clearEdition();
    port_ = test::freeLoopbackPort(SOCK_STREAM);
  }
  void TearDown() override {
    g_windowClosed.store(true);  // no log lines of the close
    gf_closeRealTrafficLink();
    g_rtConnected.store(false);
    gf_setLiveTrafficRemoval(nullptr);
    test::LinkTest::TearDown();
  }
  static void lf_clearEdition() {
    std::lock_guard lock(g_mainWindow.displayMutex);
    g_mainWindow.rtEditionText.clear();
  }

  // The server, the stand-in connecting with the options, and the first connection with its version exchange.
  std::unique_ptr<test::RtStand> connect(std::vector<std::string> options) {
    gf_listenForRealTraffic(std::to_string(port_));
    std::vector<std::string> args = {"link",       "--port", std::to_string(port_), "--record", "record.bin",
                                     "--duration", "30"};
    args.insert(args.end(), options.begin(), options.end());
    auto stand = std::make_unique<test::RtStand>(args);
    gf_waitForRealTraffic();
    return stand;
  }
  // Position lines go out until one fails: the stand-in went away.
  static bool sendUntilLost() {
    for (int i = 0; i < 200; ++i) {
      gf_sendUserPosition(kZurich);
      if (!g_rtConnected.load()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
  std::string recorded() const { return test::readFile("record.bin"); }
  bool recordedHas(const std::string& part) const {
    return waitUntil([&] { return recorded().find(part) != std::string::npos; }, 5s);
  }

  std::uint16_t port_ = 0;
};

// ---- the server

struct PortRow {
  const char* name;
  std::string port;
};
void PrintTo(const PortRow& row, std::ostream* os) { *os << row.name; }

class PortNumbers : public ::testing::TestWithParam<PortRow> {};

TEST_P(PortNumbers, OnlyDigitsFrom1To65535) {
  const std::string port = GetParam().port;
  try {
    gf_listenForRealTraffic(port);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "PORT_NUMBER '" + port + "' is not a port number from 1 to 65535");
  }
  EXPECT_FALSE(waitForClient());  // no server was opened
}

INSTANTIATE_TEST_SUITE_P(Rows, PortNumbers,
                         ::testing::Values(PortRow{"zero", "0"}, PortRow{"above_65535", "65536"},
                                           PortRow{"negative", "-1"}, PortRow{"leading_blank", " 10747"},
                                           PortRow{"service_name", "http"}, PortRow{"empty", ""},
                                           PortRow{"huge", "99999999999999999999"}),
                         [](const ::testing::TestParamInfo<PortRow>& info) { return std::string(info.param.name); });

class LinkFixedPort : public RealTrafficLink {};

TEST_F(LinkFixedPort, DefaultPortOpens) {
  gf_listenForRealTraffic("10747");
  test::RtStand stand({"link", "--duration", "30"});
  EXPECT_TRUE(waitForClient());
}

TEST_F(RealTrafficLink, ListensOnLoopbackOnly) {
  gf_listenForRealTraffic(std::to_string(port_));
  const auto tryConnect = [this](const char* address) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    inet_pton(AF_INET, address, &a.sin_addr);
    const int r = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
    const int error = WSAGetLastError();
    closesocket(s);
    return r == 0 ? 0 : error;
  };
  EXPECT_EQ(tryConnect("127.0.0.2"), WSAECONNREFUSED);  // all interfaces would take this one
  EXPECT_EQ(tryConnect("127.0.0.1"), 0);
}

// ---- version answers

struct VersionRow {
  const char* name;
  std::vector<std::string> options;
  bool professional;
  std::string edition;
  std::string logged;  // a log line that must appear, "" for none
};
void PrintTo(const VersionRow& row, std::ostream* os) { *os << row.name; }

class VersionAnswers : public RealTrafficLink, public ::testing::WithParamInterface<VersionRow> {};

TEST_P(VersionAnswers, SetTheEdition) {
  const VersionRow& row = GetParam();
  const auto start = std::chrono::steady_clock::now();
  auto stand = connect(row.options);
  // No hang: the stand-in's start and the exchange, on a machine four times oversubscribed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  EXPECT_EQ(g_rtProfessional.load(), row.professional);
  EXPECT_EQ(editionText(), row.edition);
  if (!row.logged.empty()) {
    EXPECT_EQ(logLinesWith(row.logged).size(), 1u) << test::logText();
  }
  EXPECT_TRUE(g_mainWindow.rtLinkUp.load());
  EXPECT_FALSE(g_waitingForRealTraffic.load());
  EXPECT_EQ(logLinesWith("RealTraffic connected").size(), 1u);
  EXPECT_EQ(statusText(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VersionAnswers,
    ::testing::Values(
        VersionRow{"professional", {"--edition", "professional"}, true, "RT prof edition: 1.0.0", ""},
        VersionRow{"standard", {"--edition", "standard"}, false, "RT stnd edition: 1.0.0", ""},
        VersionRow{"split_is_read_whole",
                   {"--edition", "professional", "--answer", "split"},
                   true,
                   "RT prof edition: 1.0.0",
                   ""},
        VersionRow{"split_with_3_s_pause",
                   {"--edition", "professional", "--answer", "split", "--split-pause", "3"},
                   false,
                   "",
                   "lf_processRTVersion: JSON parse failed: "},
        VersionRow{"invalid", {"--answer", "invalid"}, false, "", "lf_processRTVersion: JSON parse failed: "},
        VersionRow{"never", {"--answer", "never"}, false, "", "No RealTraffic version received?"},
        VersionRow{"no_level", {"--answer-text", R"({"version":"1.0.0"})"}, false, "RT stnd edition: 1.0.0", ""},
        VersionRow{"no_version", {"--answer-text", R"({"level":2})"}, true, "RT prof edition: ", ""},
        VersionRow{"array", {"--answer-text", "[2]"}, false, "", ""},
        VersionRow{"level_as_text",
                   {"--answer-text", R"({"level":"2"})"},
                   false,
                   "",
                   "lf_processRTVersion: JSON parse failed: "},
        // A level beyond int neither overflows nor wraps round to 2: it fails as a reading.
        VersionRow{"level_beyond_int",
                   {"--answer-text", R"({"level":1e300,"version":"1.0.0"})"},
                   false,
                   "",
                   "lf_processRTVersion: JSON parse failed: level 1e+300 out of range"},
        VersionRow{"level_wrapping_to_2",
                   {"--answer-text", R"({"level":4294967298,"version":"1.0.0"})"},
                   false,
                   "",
                   "lf_processRTVersion: JSON parse failed: level 4294967298 out of range"},
        VersionRow{"oversize_17000_bytes",
                   {"--edition", "professional", "--answer", "oversize"},
                   false,
                   "",
                   "receive: buffer overrun: 16384"}),
    [](const ::testing::TestParamInfo<VersionRow>& info) { return std::string(info.param.name); });

// The parser's message quotes the answer: as a datagram is quoted, escaped and cut after 200 characters.
TEST_F(RealTrafficLink, ParseFailureQuotesTheAnswerEscapedAndCut) {
  gf_processRTVersion("{\"version\":\"\x7F" + std::string(300, 'v'));
  const std::string prefix = "lf_processRTVersion: JSON parse failed: ";
  const auto logged = logLinesWith(prefix);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("\\x7Fvvv"));
  EXPECT_EQ(logged[0].size(), prefix.size() + g_logQuoteChars + 3);  // the one escaped byte as four
  EXPECT_EQ(test::logText().find('\x7F'), std::string::npos);
}

// ---- lines

TEST(RealTrafficLines, PositionLineForms) {
  EXPECT_EQ(gf_positionLine(kZurich), kZurichLine);
  // Whole numbers half away from zero, never "-0"; the ground speed in its shortest exact form.
  EXPECT_EQ(gf_positionLine({-0.000004, 0.000005, 0.0, 0.0005, 1.5, 1.0, -1.0}),
            "Qs121=0;1;0.000000;1;1500;0.017453;-0.017453\r\n");
  EXPECT_EQ(gf_positionLine({0.0, -0.123456789, 6.0, 45000.0, 123.456, 0.0, 0.0}),
            "Qs121=0;-12346;6.000000;45000000;123456;0.000000;0.000000\r\n");
}

TEST_F(RealTrafficLink, LinesAsSent) {
  auto stand = connect({"--edition", "professional"});
  gf_sendSimTime(0);  // simulator time not yet known
  gf_sendSimTime(1700000000);
  gf_sendUserPosition({});  // (0, 0): nothing, and no reconnection
  gf_sendUserPosition(kZurich);
  gf_closeRealTrafficLink();
  ASSERT_TRUE(recordedHas("exit\r\n"));
  EXPECT_EQ(recorded(), "Qs999=version\r\nQs123=1700000000000\r\n" + kZurichLine + "exit\r\n");
  gf_closeRealTrafficLink();  // a second close sends and logs nothing
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(occurrences(recorded(), "exit\r\n"), 1u);
  EXPECT_TRUE(logLinesWith("sendDataPacket").empty());
}

// A dropped link: the failed send removes the live traffic and resets the readers; the next call, with nothing
// left to remove, waits for RealTraffic, which connects again and answers the version query once more.
TEST_F(RealTrafficLink, LostAndReconnected) {
  auto stand = connect({"--reconnect-after", "0.5", "--down-for", "0.3"});
  g_trafficReader.latestTimestamp.store(1700000000.0);
  ASSERT_TRUE(sendUntilLost());
  EXPECT_EQ(g_removals.load(), 1);
  EXPECT_FALSE(g_mainWindow.rtLinkUp.load());
  EXPECT_EQ(g_trafficReader.latestTimestamp.load(), 0.0);
  EXPECT_THAT(statusText(), HasSubstr(" RealTraffic gone? Wait for RealTraffic to re-connect ..."));
  EXPECT_EQ(logLinesWith("RealTraffic client socket closed").size(), 1u);

  gf_sendUserPosition(kZurich);  // waits for the stand-in to come back
  EXPECT_TRUE(g_rtConnected.load());
  EXPECT_TRUE(g_mainWindow.rtLinkUp.load());
  EXPECT_EQ(logLinesWith(" RealTraffic re-connected").size(), 1u);
  gf_sendUserPosition(kZurich);
  ASSERT_TRUE(recordedHas(kZurichLine));
  EXPECT_EQ(occurrences(recorded(), kVersionQueryLine), 2u);
  EXPECT_EQ(g_removals.load(), 2);
  EXPECT_TRUE(logLinesWith("passed over").empty());
}

// Waiting blocks the engine. While it ticks, creations still in flight settle first: each call removes again
// and returns, RealTraffic's return notwithstanding. Without engine ticks nothing would settle them: the next
// call takes RealTraffic back.
struct LeavingRow {
  const char* name;
  bool flightRunning;
  bool simConnectDown;
  bool waitDeferred;
};
void PrintTo(const LeavingRow& row, std::ostream* os) { *os << row.name; }

class CreationsInFlight : public RealTrafficLink, public ::testing::WithParamInterface<LeavingRow> {
 protected:
  void TearDown() override {
    g_flightRunning.store(false);
    g_simConnectDown.store(false);
    RealTrafficLink::TearDown();
  }
};

TEST_P(CreationsInFlight, DeferTheWaitOnlyWhileTheEngineTicks) {
  const LeavingRow& row = GetParam();
  g_flightRunning.store(row.flightRunning);
  g_simConnectDown.store(row.simConnectDown);
  auto stand = connect({"--reconnect-after", "0.5", "--down-for", "0.3"});
  g_trafficLeaving.store(true);
  ASSERT_TRUE(sendUntilLost());
  const int deferredCalls = row.waitDeferred ? 3 : 0;
  for (int i = 0; i < deferredCalls; ++i) gf_sendUserPosition(kZurich);
  EXPECT_FALSE(g_rtConnected.load());
  EXPECT_EQ(g_removals.load(), 1 + deferredCalls);
  EXPECT_TRUE(logLinesWith(" RealTraffic re-connected").empty());

  if (row.waitDeferred) g_trafficLeaving.store(false);
  gf_sendUserPosition(kZurich);  // waits for the stand-in to come back
  EXPECT_TRUE(g_rtConnected.load());
  EXPECT_EQ(logLinesWith(" RealTraffic re-connected").size(), 1u);
  EXPECT_EQ(g_removals.load(), 2 + deferredCalls);
}

INSTANTIATE_TEST_SUITE_P(Rows, CreationsInFlight,
                         ::testing::Values(LeavingRow{"flight_running", true, false, true},
                                           LeavingRow{"flight_not_running", false, false, false},
                                           LeavingRow{"simconnect_down", true, true, false}),
                         [](const ::testing::TestParamInfo<LeavingRow>& info) { return std::string(info.param.name); });

TEST_F(RealTrafficLink, LossWhileTheWindowClosesRemovesNothing) {
  auto stand = connect({"--reconnect-after", "0.3", "--down-for", "5"});
  g_windowClosed.store(true);
  ASSERT_TRUE(sendUntilLost());
  EXPECT_EQ(g_removals.load(), 0);
  EXPECT_THAT(statusText(), HasSubstr("RealTraffic gone?"));
  EXPECT_TRUE(logLinesWith("sendDataPacket").empty());
  // The run is ending: the next call does not wait.
  g_exitReason.store(ExitReason::UserClosedSim);
  gf_sendUserPosition(kZurich);
}

// Without a lost link there is no traffic to take out of the simulator: waiting for RealTraffic's first
// connection leaves the live traffic where it is.
TEST_F(RealTrafficLink, WaitingForAFirstConnectionRemovesNothing) {
  gf_listenForRealTraffic(std::to_string(port_));
  Peer realTraffic(port_);
  ASSERT_TRUE(realTraffic.send(kStandardAnswer));
  gf_sendUserPosition(kZurich);  // takes the queued connection
  EXPECT_TRUE(g_rtConnected.load());
  EXPECT_EQ(g_removals.load(), 0);
}

// Dead connections queued ahead of RealTraffic are passed over: it is served at once, and the live traffic
// goes once for the lost link, not once more for each dead connection.
TEST_F(RealTrafficLink, ClosedQueuedConnectionsCostNoLostLinkRound) {
  gf_listenForRealTraffic(std::to_string(port_));
  {
    Peer first(port_);
    ASSERT_TRUE(waitForClient());
  }  // reset: the next sends fail
  for (int i = 0; i < 200 && g_rtConnected.load(); ++i) {
    gf_sendUserPosition(kZurich);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(g_rtConnected.load());
  ASSERT_EQ(g_removals.load(), 1);

  queueClosedConnections(port_, 200);
  Peer realTraffic(port_);
  ASSERT_TRUE(realTraffic.send(kStandardAnswer));
  gf_sendUserPosition(kZurich);  // takes the connection back
  gf_sendUserPosition(kZurich);
  EXPECT_EQ(realTraffic.receiveUntil(kZurichLine), kVersionQueryLine + kZurichLine);
  // One removal at the loss and one before the wait, as a single clean reconnect costs.
  EXPECT_EQ(g_removals.load(), 2);
  EXPECT_EQ(logLinesWith(" RealTraffic re-connected").size(), 1u);
  EXPECT_EQ(logLinesWith("waitForClient: passed over 200 connections whose peer had already closed").size(), 1u)
      << test::logText();
}

// What the loss logged is in Log.txt while the worker waits for RealTraffic, not only once it is back.
TEST_F(RealTrafficLink, LossIsInLogTxtWhileTheWorkerWaits) {
  gf_listenForRealTraffic(std::to_string(port_));
  {
    Peer first(port_);
    ASSERT_TRUE(waitForClient());
  }  // reset: the next sends fail
  ASSERT_TRUE(sendUntilLost());
  std::thread worker([] { gf_sendUserPosition(kZurich); });  // waits: nobody connects
  // Read as it stands on disk; logText() would flush it first.
  const bool written = waitUntil(
      [] { return test::readFile("Log.txt").find(" RealTraffic gone? Wait for RealTraffic") != std::string::npos; },
      10s);
  gf_closeRealTrafficLink();  // releases the worker, as the window's close does
  worker.join();
  EXPECT_TRUE(written) << "the loss did not reach Log.txt while the worker waited";
  EXPECT_FALSE(g_rtConnected.load());
}

// Before the first connection of a run, dead ones would take the version query and leave RealTraffic unasked.
TEST_F(RealTrafficLink, ClosedQueuedConnectionsDoNotTakeTheVersionQuery) {
  gf_listenForRealTraffic(std::to_string(port_));
  queueClosedConnections(port_, 200);
  test::RtStand stand({"link", "--port", std::to_string(port_), "--edition", "professional", "--duration", "30"});
  gf_waitForRealTraffic();
  EXPECT_TRUE(g_rtProfessional.load());
  EXPECT_EQ(editionText(), "RT prof edition: 1.0.0");
  EXPECT_TRUE(logLinesWith("No RealTraffic version received?").empty());
}

// A connection queued ahead of RealTraffic that stays open without a valid answer to the version query is
// closed after the exchange's time-out, and RealTraffic behind it is taken back. The edition stays the one of
// the first exchange.
struct AheadRow {
  const char* name;
  std::string sends;  // what the connection ahead sends right after it connected
};
void PrintTo(const AheadRow& row, std::ostream* os) { *os << row.name; }

class ConnectionAhead : public RealTrafficLink, public ::testing::WithParamInterface<AheadRow> {};

TEST_P(ConnectionAhead, IsPassedOverForRealTraffic) {
  auto first = connect({"--edition", "professional"});
  first->kill();
  ASSERT_TRUE(sendUntilLost());
  Peer ahead(port_);
  ASSERT_TRUE(ahead.connected());
  ASSERT_TRUE(ahead.send(GetParam().sends));
  // Queued behind the connection ahead, and answering as the standard edition.
  test::RtStand realTraffic({"link", "--port", std::to_string(port_), "--record", "record2.bin", "--duration", "60"});

  std::promise<void> done;
  std::thread worker([&] {
    gf_sendUserPosition(kZurich);  // waits for RealTraffic
    done.set_value();
  });
  // The stand-in's start and one answer time-out, on a machine four times oversubscribed.
  const bool ended = done.get_future().wait_for(60s) == std::future_status::ready;
  if (!ended) gf_closeRealTrafficLink();
  worker.join();
  ASSERT_TRUE(ended) << "the wait for RealTraffic to be taken back did not end";

  ASSERT_TRUE(g_rtConnected.load());
  gf_sendUserPosition(kZurich);
  EXPECT_TRUE(waitUntil([] { return test::readFile("record2.bin").find(kZurichLine) != std::string::npos; }, 10s))
      << "RealTraffic got no position line: " << test::readFile("record2.bin");
  EXPECT_EQ(test::readFile("record2.bin").substr(0, kVersionQueryLine.size()), kVersionQueryLine);
  EXPECT_EQ(ahead.receiveAll(), kVersionQueryLine);  // asked, then closed
  EXPECT_EQ(logLinesWith("RealTraffic re-connection: passed over 1 connection without a version answer in 2 s").size(),
            1u)
      << test::logText();
  EXPECT_EQ(logLinesWith(" RealTraffic re-connected").size(), 1u);
  EXPECT_TRUE(g_rtProfessional.load());
  EXPECT_EQ(editionText(), "RT prof edition: 1.0.0");
}

INSTANTIATE_TEST_SUITE_P(Rows, ConnectionAhead,
                         ::testing::Values(AheadRow{"silent", ""}, AheadRow{"not_json", "hello\r\n"},
                                           AheadRow{"json_but_no_object", "[2]"},
                                           AheadRow{"level_as_text", R"({"level":"2"})"}),
                         [](const ::testing::TestParamInfo<AheadRow>& info) { return std::string(info.param.name); });

// ---- a peer that stays connected and reads no more

struct StallRow {
  const char* name;
  bool closeWhileSending;  // the window closes while the worker's send waits
};
void PrintTo(const StallRow& row, std::ostream* os) { *os << row.name; }

class StalledPeer : public RealTrafficLink, public ::testing::WithParamInterface<StallRow> {};

TEST_P(StalledPeer, HoldsNeitherTheWorkerNorTheClose) {
  const StallRow& row = GetParam();
  // More than any send and receive buffer holds: the send waits for the peer to read, which it never does.
  const std::string beyondTheBuffers(64 << 20, 'x');
  gf_listenForRealTraffic(std::to_string(port_));
  Peer peer(port_, 8192);
  ASSERT_TRUE(waitForClient());

  std::promise<std::pair<bool, std::chrono::milliseconds>> sendResult;
  std::thread worker([&] {
    const auto start = std::chrono::steady_clock::now();
    const bool sent = sendDataPacket(beyondTheBuffers);
    sendResult.set_value({sent, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)});
  });
  // The first bytes of the line reached the peer: the worker is inside its send.
  const bool sending = peer.readable(30s);

  std::promise<std::chrono::milliseconds> closeResult;
  std::thread ui;
  if (row.closeWhileSending) {
    ui = std::thread([&] {
      const auto start = std::chrono::steady_clock::now();
      g_windowClosed.store(true);
      gf_closeRealTrafficLink();
      closeResult.set_value(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
    });
  }
  auto sendDone = sendResult.get_future();
  auto closeDone = closeResult.get_future();
  const bool closeEnded = !row.closeWhileSending || closeDone.wait_for(20s) == std::future_status::ready;
  const bool workerEnded = sendDone.wait_for(20s) == std::future_status::ready;
  if (!workerEnded || !closeEnded) peer.reset();  // releases the calls that hang
  worker.join();
  if (ui.joinable()) ui.join();

  ASSERT_TRUE(sending);
  ASSERT_TRUE(closeEnded) << "the close waited for the stalled peer";
  ASSERT_TRUE(workerEnded) << "the worker's send waited beyond its time-out";
  const auto [sent, sendTook] = sendDone.get();
  EXPECT_FALSE(sent);
  EXPECT_FALSE(g_rtConnected.load());
  EXPECT_LT(sendTook, 10s);
  if (row.closeWhileSending) {
    EXPECT_LT(closeDone.get(), 3s);
  } else {
    EXPECT_GE(sendTook, 1900ms);  // the 2 s time-out, not an error
    EXPECT_EQ(logLinesWith("sendDataPacket to RealTraffic failed: 10060 Connection timed out").size(), 1u)
        << test::logText();
    EXPECT_EQ(logLinesWith("RealTraffic client socket closed").size(), 1u);
    gf_closeRealTrafficLink();
  }
  // No "exit" behind the cut line of a link that is known dead or inside the line being sent.
  EXPECT_EQ(peer.receiveAll().find_first_not_of('x'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, StalledPeer,
                         ::testing::Values(StallRow{"send_times_out", false},
                                           StallRow{"close_while_the_send_waits", true}),
                         [](const ::testing::TestParamInfo<StallRow>& info) { return std::string(info.param.name); });

// ---- releasing a waiting accept

// Within a few of the accept's 100 ms slices, with room for a machine that runs the worker late.
constexpr auto kReleasedAtOnce = 2s;

template <typename Release>
std::chrono::milliseconds releaseTime(Release release) {
  std::promise<bool> result;
  std::thread worker([&] { result.set_value(waitForClient()); });
  std::this_thread::sleep_for(150ms);
  const auto start = std::chrono::steady_clock::now();
  release();
  auto done = result.get_future();
  const bool ended = done.wait_for(3s) == std::future_status::ready;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!ended) gf_closeRealTrafficLink();
  worker.join();
  EXPECT_FALSE(done.get());
  return took;
}

TEST_F(RealTrafficLink, StopFlagReleasesAcceptOnAnotherThread) {
  gf_listenForRealTraffic(std::to_string(port_));
  EXPECT_LT(releaseTime([] { g_stopRequested.store(true); }), kReleasedAtOnce);
}

TEST_F(RealTrafficLink, CloseFromTheUiThreadReleasesAccept) {
  gf_listenForRealTraffic(std::to_string(port_));
  EXPECT_LT(releaseTime([] { gf_closeRealTrafficLink(); }), kReleasedAtOnce);
  gf_closeRealTrafficLink();
}

TEST_F(RealTrafficLink, WithoutServerThePositionCallReturnsAtOnce) {
  // Vandrel mode: the server is never opened.
  const auto start = std::chrono::steady_clock::now();
  gf_sendUserPosition(kZurich);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_FALSE(g_rtConnected.load());
  EXPECT_FALSE(g_mainWindow.rtLinkUp.load());
}

}  // namespace
}  // namespace qor
