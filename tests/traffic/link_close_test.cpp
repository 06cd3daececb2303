// The RealTraffic server's port at the ends of a run: the connection's close and the wait for a port in use.
#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/winsock.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic_fixture.h"

namespace qor {
namespace {

using test::logLinesWith;
using test::waitUntil;
using namespace std::chrono_literals;

class RtPortTest : public test::LinkTest {
 protected:
  void SetUp() override {
    test::LinkTest::SetUp();
    // The test's own sockets; Windows serves none outside WSAStartup and WSACleanup.
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    port_ = test::freeLoopbackPort(SOCK_STREAM);
  }
  void TearDown() override {
    g_windowClosed.store(true);  // no log lines of the close
    gf_closeRealTrafficLink();
    g_rtConnected.store(false);
    WSACleanup();
    test::LinkTest::TearDown();
  }
  std::string portText() const { return std::to_string(port_); }

  std::uint16_t port_ = 0;
};

// RealTraffic's end of the link, a client of the server that reads what the program sends.
class RtPeer {
 public:
  explicit RtPeer(std::uint16_t port) : s_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(s_, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~RtPeer() { close(); }
  RtPeer(const RtPeer&) = delete;
  RtPeer& operator=(const RtPeer&) = delete;

  bool connected() const { return connected_; }
  SOCKET handle() const { return s_; }
  bool readable(std::chrono::milliseconds limit) const {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(s_, &readSet);
    timeval tv{};
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(limit.count() / 1000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((limit.count() % 1000) * 1000);
    return select(static_cast<int>(s_) + 1, &readSet, nullptr, nullptr, &tv) == 1;
  }
  // An orderly close: the program's side sees the end of the connection.
  void close() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    s_ = INVALID_SOCKET;
  }

 private:
  SOCKET s_;
  bool connected_ = false;
};

// ---- the close

// When RealTraffic ends the connection.
enum class PeerEnds {
  First,           // before the program's close
  AfterExit,       // once it has read "exit", within the close's wait or not
  AtTheProgramsEnd,  // once its read ends, as a client that closes when its server has gone
  Never,           // not before the test ends
};

struct CloseRow {
  const char* name;
  PeerEnds peerEnds;
  const char* peerSees;  // how the peer's read ends: "orderly end", "reset"; nullptr: either
};
void PrintTo(const CloseRow& row, std::ostream* os) { *os << row.name; }

class RtClose : public RtPortTest, public ::testing::WithParamInterface<CloseRow> {};

// An end of the connection sent by the program before RealTraffic's leaves the program's side in TIME_WAIT,
// which holds the port against the next run's exclusive bind on Windows: where RealTraffic has not ended
// first, the close resets the connection; where it has, the close stays orderly. Either way the next run
// binds the port at once.
TEST_P(RtClose, LeavesNoConnectionOnThePort) {
  const CloseRow& row = GetParam();
  gf_listenForRealTraffic(portText());
  RtPeer peer(port_);
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(waitForClient());
  if (row.peerEnds == PeerEnds::First) {
    ASSERT_EQ(shutdown(peer.handle(), SD_SEND), 0);
  }

  std::string received;
  std::string end = "nothing within 10 s";
  std::thread reader([&] {
    char buffer[512];
    bool ended = false;
    while (peer.readable(10s)) {
      const int n = recv(peer.handle(), buffer, static_cast<int>(sizeof(buffer)), 0);
      if (n <= 0) {
        end = n == 0 ? "orderly end" : "reset";
        break;
      }
      received.append(buffer, static_cast<std::size_t>(n));
      if (row.peerEnds == PeerEnds::AfterExit && !ended && received.find("exit\r\n") != std::string::npos)
        ended = shutdown(peer.handle(), SD_SEND) == 0;
    }
    if (row.peerEnds == PeerEnds::AtTheProgramsEnd) peer.close();
  });
  g_windowClosed.store(true);
  gf_closeRealTrafficLink();
  reader.join();

  EXPECT_EQ(received, "exit\r\n");
  // Under wine the reset follows an end of the connection: the peer cannot tell them apart, the port's table can.
  if (row.peerSees != nullptr && !(test::underWine() && std::string(row.peerSees) == "reset")) {
    EXPECT_EQ(end, row.peerSees);
  }
  std::vector<std::string> states;
  EXPECT_TRUE(waitUntil([&] { return (states = test::tcpStatesAtLocalPort(port_)).empty(); }, 2s))
      << "still on the port: " << fmt::format("{}", fmt::join(states, ", "));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(gf_listenForRealTraffic(portText()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

INSTANTIATE_TEST_SUITE_P(Rows, RtClose,
                         ::testing::Values(CloseRow{"peer_ended_first", PeerEnds::First, "orderly end"},
                                           CloseRow{"peer_ends_after_exit", PeerEnds::AfterExit, nullptr},
                                           CloseRow{"peer_ends_at_the_programs_end", PeerEnds::AtTheProgramsEnd,
                                                    "reset"},
                                           CloseRow{"peer_stays", PeerEnds::Never, "reset"}),
                         [](const ::testing::TestParamInfo<CloseRow>& info) { return std::string(info.param.name); });

// ---- the wait for a port in use

struct StopRow {
  const char* name;
  std::atomic<bool>* flag;
};
void PrintTo(const StopRow& row, std::ostream* os) { *os << row.name; }

class RtBindRetry : public RtPortTest, public ::testing::WithParamInterface<StopRow> {};

// The user's stop during the wait for a port still in use is no fault of the system: the wait ends without
// an error and without a server.
TEST_P(RtBindRetry, EndsQuietlyWhenTheRunStops) {
  // Held as a connection of the last run holds it on Windows: the server's bind fails with the port in use.
  const SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(platform::setBindOption(holder, platform::BoundSocket::Listener), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool held = bind(holder, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0 && listen(holder, 1) == 0;

  std::promise<std::string> outcome;
  std::thread worker([&] {
    try {
      gf_listenForRealTraffic(portText());
      outcome.set_value("returned");
    } catch (const std::exception& e) {
      outcome.set_value(e.what());
    }
  });
  const std::string retrying = fmt::format("Port {} is still in use; binding again", port_);
  const bool retried = waitUntil([&] { return !logLinesWith(retrying).empty(); }, 8s);
  GetParam().flag->store(true);
  auto done = outcome.get_future();
  const bool ended = done.wait_for(5s) == std::future_status::ready;
  worker.join();  // at the latest when the retry runs out
  closesocket(holder);

  ASSERT_TRUE(held) << "the test could not hold the port";
  ASSERT_TRUE(retried) << "the server did not wait for the port";
  ASSERT_TRUE(ended) << "the wait for the port did not end at the stop";
  EXPECT_EQ(done.get(), "returned");
  EXPECT_EQ(logLinesWith(fmt::format("Port {}: binding abandoned, the run is stopping", port_)).size(), 1u)
      << test::logText();
  EXPECT_TRUE(logLinesWith("Bind failed").empty()) << test::logText();
}

INSTANTIATE_TEST_SUITE_P(Rows, RtBindRetry,
                         ::testing::Values(StopRow{"window_closed", &g_windowClosed},
                                           StopRow{"stop_requested", &g_stopRequested}),
                         [](const ::testing::TestParamInfo<StopRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor
