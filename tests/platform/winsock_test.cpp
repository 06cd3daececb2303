// Winsock as the program uses it: error codes, time-outs, waking blocked calls, no SIGPIPE. Our own layer
// over POSIX sockets must pass these as the real Winsock does.
#include "platform/winsock.h"

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/util.h"
#include "support/test_support.h"

namespace {

// Windows serves sockets only between WSAStartup and WSACleanup, which the program's links call around their
// own use; here the whole test program holds one session.
class WinsockSession : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};
// The initializer is what matters: it registers the session before main starts the tests.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const ::testing::Environment* const kWinsockSession = ::testing::AddGlobalTestEnvironment(new WinsockSession);

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Closes the socket when the test leaves, however it leaves.
struct OwnedSocket {
  SOCKET s = INVALID_SOCKET;
  explicit OwnedSocket(SOCKET socket) : s(socket) {}
  ~OwnedSocket() {
    // A test that closes the socket by hand sets s to INVALID_SOCKET, which makes this destructor
    // leave it alone.
    if (s != INVALID_SOCKET) closesocket(s);
  }
  // Two owners would close one handle twice, and by the second time its number may belong to
  // another socket.
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
};

// Port 0 asks the system to choose a free port at bind; portOf then tells which one it was. The
// port is taken in host byte order, the order in which portOf returns it, so the two can be
// chained.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::uint16_t portOf(SOCKET s) {
  sockaddr_in a{};
  socklen_t length = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

// A socket of the type bound to an ephemeral loopback port.
SOCKET boundSocket(int type) {
  const SOCKET s = socket(AF_INET, type, 0);
  const sockaddr_in a = loopback(0);
  // On failure the handle is closed here and INVALID_SOCKET is returned, which OwnedSocket accepts
  // and ignores.
  if (s != INVALID_SOCKET && bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == SOCKET_ERROR) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// A connected TCP pair on loopback: {client, accepted}.
std::pair<SOCKET, SOCKET> tcpPair() {
  OwnedSocket server(boundSocket(SOCK_STREAM));
  // The backlog lets connect finish before accept is called, so one thread can do both in turn.
  // Without listen, the connect would be refused.
  listen(server.s, 1);
  const SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = loopback(portOf(server.s));
  connect(client, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  // The accept runs before the listener's destructor, and the accepted connection outlives the
  // listener. Both handles pass to the caller, who has to close them.
  return {client, accept(server.s, nullptr, nullptr)};
}

// Winsock takes this time-out as a DWORD of milliseconds, where POSIX expects a timeval. Passing
// the Windows form makes the layer do the conversion.
int setReceiveTimeout(SOCKET s, DWORD ms) {
  return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
}

// The argument is evaluated first, so the failing call has already run when the error code is
// read. Used in a return statement, it also reads the code before the caller's OwnedSocket
// destructors make further socket calls that could change it.
std::pair<int, int> lastError(int result) { return {result, WSAGetLastError()}; }

struct ErrorRow {
  const char* name;
  std::function<std::pair<int, int>()> failingCall;  // the call's result and WSAGetLastError right after it
  int code;
  const char* text;
};

// GoogleTest finds this overload through the argument's type and prints the row's name in place of
// its raw bytes.
void PrintTo(const ErrorRow& row, std::ostream* os) { *os << row.name; }

class WinsockErrors : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(WinsockErrors, ReportsTheWindowsCodeAndText) {
  const ErrorRow& row = GetParam();
  const auto [result, code] = row.failingCall();
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(code, row.code);
  EXPECT_EQ(qor::gf_winsockErrorText(code), row.text);
}

// The row names become part of the test names, so they must be unique and keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, WinsockErrors,
    ::testing::Values(ErrorRow{"busy_port",
                               [] {
                                 OwnedSocket first(boundSocket(SOCK_DGRAM));
                                 OwnedSocket second(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
                                 // The first socket still holds this port, and neither socket has
                                 // asked to share it, so the second bind must fail.
                                 const sockaddr_in a = loopback(portOf(first.s));
                                 return lastError(bind(second.s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)));
                               },
                               10048, "10048 Address already in use"},
                      ErrorRow{"refused",
                               [] {
                                 std::uint16_t port = 0;
                                 {
                                   // The probe finds a free port and gives it up at the end of its
                                   // block. Nothing listens there any more, so the connect is
                                   // refused at once.
                                   OwnedSocket probe(boundSocket(SOCK_STREAM));
                                   port = portOf(probe.s);
                                 }
                                 OwnedSocket client(socket(AF_INET, SOCK_STREAM, 0));
                                 const sockaddr_in a = loopback(port);
                                 return lastError(connect(client.s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)));
                               },
                               10061, "10061 Connection refused"},
                      ErrorRow{"closed_handle",
                               [] {
                                 // A bare handle on purpose, since an OwnedSocket would close it
                                 // once more. No other socket may be opened between the two
                                 // closes, or the number could be valid again.
                                 const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
                                 closesocket(s);
                                 return lastError(closesocket(s));
                               },
                               10038, "10038 Socket operation on non-socket"},
                      ErrorRow{"receive_timeout",
                               [] {
                                 OwnedSocket s(boundSocket(SOCK_DGRAM));
                                 // Nobody sends to this socket, so the time-out is what ends the
                                 // receive; without it the call would block for good.
                                 setReceiveTimeout(s.s, 50);
                                 char buffer[16];
                                 return lastError(
                                     recvfrom(s.s, buffer, static_cast<int>(sizeof(buffer)), 0, nullptr, nullptr));
                               },
                               10060, "10060 Connection timed out"},
                      ErrorRow{"send_timeout",
                               [] {
                                 auto [client, peer] = tcpPair();
                                 OwnedSocket c(client);
                                 OwnedSocket p(peer);  // never reads
                                 const DWORD ms = 50;
                                 setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                                            sizeof(ms));
                                 // Sends that found room return the part they placed; once the buffers are
                                 // full one takes nothing.
                                 const std::string block(1 << 20, 'x');
                                 int result = 0;
                                 // Each block is 1 MiB, so the loop offers at most 200 MiB, far
                                 // more than socket buffers usually hold. It stops at the first
                                 // failure and makes no further call before the error is read.
                                 // Should no send fail, the result is not SOCKET_ERROR and the
                                 // test fails instead of hanging.
                                 for (int i = 0; i < 200 && result != SOCKET_ERROR; ++i)
                                   result = send(client, block.data(), static_cast<int>(block.size()), 0);
                                 return lastError(result);
                               },
                               10060, "10060 Connection timed out"},
                      ErrorRow{"non_blocking_nothing_there",
                               [] {
                                 OwnedSocket s(boundSocket(SOCK_DGRAM));
                                 u_long on = 1;
                                 // Any non-zero value turns non-blocking mode on, so the receive
                                 // below returns immediately instead of waiting for a datagram.
                                 ioctlsocket(s.s, FIONBIO, &on);
                                 char buffer[16];
                                 return lastError(recv(s.s, buffer, static_cast<int>(sizeof(buffer)), 0));
                               },
                               10035, "10035 Operation would block"}),
    [](const ::testing::TestParamInfo<ErrorRow>& info) { return std::string(info.param.name); });

TEST(WinsockStartup, SucceedsAndReportsTheVersion) {
  WSADATA data{};
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, 0x0202);
  // Startups are counted, and each needs its own cleanup. This pair is balanced, so the session
  // that WinsockSession holds stays open for the tests that follow.
  EXPECT_EQ(WSACleanup(), 0);
}

// Another program's socket must not take the address a listener or reader holds: Windows lets an
// SO_REUSEADDR bind in over one that set SO_REUSEADDR itself.
struct TakeOverRow {
  const char* name;
  int type;
  platform::BoundSocket kind;
};
void PrintTo(const TakeOverRow& row, std::ostream* os) { *os << row.name; }

class BindOption : public ::testing::TestWithParam<TakeOverRow> {
 protected:
  // Our socket with its bind option, bound to the address (and listening where it is a listener).
  int bindOurs(const OwnedSocket& s, const sockaddr_in& a) const {
    // The option has to be set before bind, which is when the system applies it.
    if (platform::setBindOption(s.s, GetParam().kind) == SOCKET_ERROR) return SOCKET_ERROR;
    if (bind(s.s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == SOCKET_ERROR) return SOCKET_ERROR;
    // Listening is part of holding a TCP address: Linux lets two SO_REUSEADDR sockets bind the
    // same port as long as neither of them listens.
    return GetParam().type == SOCK_STREAM ? listen(s.s, 1) : 0;
  }
};

TEST_P(BindOption, AnotherSocketCannotTakeTheAddress) {
  OwnedSocket ours(socket(AF_INET, GetParam().type, 0));
  ASSERT_EQ(bindOurs(ours, loopback(0)), 0) << WSAGetLastError();

  OwnedSocket thief(socket(AF_INET, GetParam().type, 0));
  const int on = 1;
  // The other socket asks to share the address before it binds, which is the case that the bind
  // option of ours has to withstand.
  setsockopt(thief.s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on));
  const sockaddr_in taken = loopback(portOf(ours.s));
  EXPECT_EQ(bind(thief.s, reinterpret_cast<const sockaddr*>(&taken), sizeof(taken)), SOCKET_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Rows, BindOption,
                         ::testing::Values(TakeOverRow{"tcp_listener", SOCK_STREAM, platform::BoundSocket::Listener},
                                           TakeOverRow{"udp_reader", SOCK_DGRAM, platform::BoundSocket::Datagram}),
                         [](const ::testing::TestParamInfo<TakeOverRow>& info) { return std::string(info.param.name); });

// The close of an accepted connection as the link makes it: a listener's port is free for the next bind with
// the listener's option at once when the connection was closed after its peer's end; a peer that stays is
// waited for no longer than asked. Only Windows refuses an SO_EXCLUSIVEADDRUSE bind while a connection accepted
// on the port is in TIME_WAIT; here the state is left with the peer.
TEST(WinsockPeerEnd, ClosingAfterThePeerLeavesThePortFreeForTheNextBind) {
  struct Row {
    const char* name;
    bool peerEnds;
  };
  const Row rows[] = {{"peer ends the connection", true}, {"peer stays", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OwnedSocket listener(socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in any = loopback(0);
    ASSERT_EQ(platform::setBindOption(listener.s, platform::BoundSocket::Listener), 0);
    ASSERT_EQ(bind(listener.s, reinterpret_cast<const sockaddr*>(&any), sizeof(any)), 0) << WSAGetLastError();
    ASSERT_EQ(listen(listener.s, 1), 0);
    // Keeps the port the system chose, both for the peer to connect to and for the later bind,
    // which must ask for exactly this one.
    const sockaddr_in address = loopback(portOf(listener.s));
    OwnedSocket peer(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(connect(peer.s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    OwnedSocket accepted(accept(listener.s, nullptr, nullptr));
    ASSERT_NE(accepted.s, INVALID_SOCKET);
    ASSERT_EQ(send(accepted.s, "exit\r\n", 6, 0), 6);
    if (row.peerEnds) {
      // Closes just the sending half: the other side sees the end of the stream while the peer's
      // socket stays open. As the peer ends first, TIME_WAIT falls to it and not to the accepted
      // connection.
      ASSERT_EQ(shutdown(peer.s, SD_SEND), 0);
    }

    const auto start = Clock::now();
    EXPECT_EQ(platform::awaitPeerEnd(accepted.s, milliseconds(300)), row.peerEnds);
    const auto took = Clock::now() - start;
    if (row.peerEnds) {
      // Well below the 300 ms limit, so the wait was ended by the peer and did not run out.
      EXPECT_LT(took, milliseconds(250));
    } else {
      EXPECT_GE(took, milliseconds(300));
    }
    // The row where the peer stays is about the waiting time alone; its sockets are closed by
    // their owners.
    if (!row.peerEnds) continue;
    closesocket(accepted.s);
    // The owner must forget the closed handle, because the socket created below may be given the
    // same number and would then be closed under the wrong name.
    accepted.s = INVALID_SOCKET;
    closesocket(listener.s);
    listener.s = INVALID_SOCKET;
    OwnedSocket next(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(platform::setBindOption(next.s, platform::BoundSocket::Listener), 0);
    EXPECT_EQ(bind(next.s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << WSAGetLastError();
  }
}

TEST(WinsockReceiveTimeout, TwoHundredMillisecondsOfDwordMilliseconds) {
  OwnedSocket s(boundSocket(SOCK_DGRAM));
  ASSERT_EQ(setReceiveTimeout(s.s, 200), 0);
  char buffer[16];
  const auto start = Clock::now();
  EXPECT_EQ(recvfrom(s.s, buffer, static_cast<int>(sizeof(buffer)), 0, nullptr, nullptr), SOCKET_ERROR);
  const auto waited = Clock::now() - start;
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  // The lower bound leaves 10 ms for coarse timers. The upper one is generous to a busy machine
  // but still tells 200 milliseconds from a time-out read in a larger unit.
  EXPECT_GE(waited, milliseconds(190));
  EXPECT_LT(waited, milliseconds(600));
}

TEST(WinsockDatagrams, LongerThanTheBufferIsCutToIt) {
  if (qor::test::onWindows()) GTEST_SKIP() << "Windows fails the cut receive with WSAEMSGSIZE, which the reader counts as an overrun too";
  OwnedSocket receiver(boundSocket(SOCK_DGRAM));
  OwnedSocket sender(socket(AF_INET, SOCK_DGRAM, 0));
  const sockaddr_in to = loopback(portOf(receiver.s));
  const std::string big(20000, 'x');
  ASSERT_EQ(
      sendto(sender.s, big.data(), static_cast<int>(big.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
      20000);
  // If the datagram never arrives, the receive fails after two seconds instead of blocking the
  // whole run.
  setReceiveTimeout(receiver.s, 2000);
  std::vector<char> buffer(16384);
  // The buffer takes the first 16384 of the 20000 bytes. The call reports what was stored, not the
  // datagram's full length, and a datagram's remainder is not kept for the next receive.
  EXPECT_EQ(recvfrom(receiver.s, buffer.data(), static_cast<int>(buffer.size()), 0, nullptr, nullptr), 16384);
}

// Runs the blocking call on another thread, shuts the socket down and measures how long the call
// still took to return.
milliseconds wakeTime(SOCKET s, const std::function<int()>& blockingCall) {
  std::promise<Clock::time_point> returned;
  std::thread t([&] {
    blockingCall();
    // The time is taken on the blocked thread itself, right after its call returns, so the wait
    // and the join below do not add to the measurement.
    returned.set_value(Clock::now());
  });
  std::this_thread::sleep_for(milliseconds(100));  // let the call block
  const auto shutAt = Clock::now();
  shutdown(s, SD_BOTH);
  auto done = returned.get_future();
  const bool ended = done.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!ended) closesocket(s);  // last resort, so the thread ends before the join
  t.join();
  // A call that never woke counts as the full three seconds, well over the 100 ms the tests allow.
  return ended ? std::chrono::duration_cast<milliseconds>(done.get() - shutAt) : std::chrono::seconds(3);
}

TEST(WinsockShutdownThread, WakesABlockedRecvfrom) {
  if (qor::test::onWindows()) GTEST_SKIP() << "Windows wakes a blocked call by closesocket only; the links wait with time-outs";
  OwnedSocket s(boundSocket(SOCK_DGRAM));
  // Longer than the three seconds wakeTime waits, so a time-out cannot pass for a wake-up by
  // shutdown.
  setReceiveTimeout(s.s, 5000);
  char buffer[64];
  EXPECT_LT(wakeTime(s.s, [&] { return recvfrom(s.s, buffer, static_cast<int>(sizeof(buffer)), 0, nullptr, nullptr); }),
            milliseconds(100));
}

TEST(WinsockShutdownThread, WakesABlockedAccept) {
  if (qor::test::onWindows()) GTEST_SKIP() << "Windows wakes a blocked call by closesocket only; the links wait with time-outs";
  OwnedSocket server(boundSocket(SOCK_STREAM));
  ASSERT_EQ(listen(server.s, SOMAXCONN), 0);
  // Starts as something other than INVALID_SOCKET, so the last check shows that accept really
  // returned a failure.
  SOCKET accepted = 0;
  EXPECT_LT(wakeTime(server.s,
                     [&] {
                       accepted = accept(server.s, nullptr, nullptr);
                       return 0;
                     }),
            milliseconds(100));
  EXPECT_EQ(accepted, INVALID_SOCKET);
}

TEST(WinsockShutdownThread, WakesABlockedRecv) {
  if (qor::test::onWindows()) GTEST_SKIP() << "Windows wakes a blocked call by closesocket only; the links wait with time-outs";
  auto [client, peer] = tcpPair();
  OwnedSocket c(client);
  // The peer stays open through the measurement, so its closing cannot be what ends the receive.
  OwnedSocket p(peer);
  char buffer[64];
  // Neither 0 nor SOCKET_ERROR, so an untouched value cannot be mistaken for a result.
  int n = -2;
  EXPECT_LT(wakeTime(client,
                     [&] {
                       n = recv(client, buffer, static_cast<int>(sizeof(buffer)), 0);
                       return n;
                     }),
            milliseconds(100));
  // Shutting down its own side ends the blocked receive like an orderly end of the stream: 0 bytes
  // and no error.
  EXPECT_EQ(n, 0);
}

TEST(WinsockSend, ToAVanishedPeerFailsWithoutSigpipe) {
  auto [client, peer] = tcpPair();
  OwnedSocket c(client);
  // No OwnedSocket holds the peer, so this is its one close, and the client stays open to send
  // into the dead connection.
  closesocket(peer);
  const std::string line = "Qs121=0;0;0.000000;0;0;0.000000;0.000000\r\n";
  int result = 0;
  // The first send may still be taken; the reset it draws fails a later one.
  for (int i = 0; i < 50 && result != SOCKET_ERROR; ++i) {
    result = send(client, line.data(), static_cast<int>(line.size()), 0);
    // Gives the reset time to come back before the next try; all 50 tries together sleep for at
    // most half a second.
    if (result != SOCKET_ERROR) std::this_thread::sleep_for(milliseconds(10));
  }
  // On POSIX a send into a broken connection can raise SIGPIPE, which by default ends the process,
  // so getting as far as this line is already part of the test.
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

}  // namespace
