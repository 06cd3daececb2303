// The TCP link with RealTraffic: server set-up, accept, lines, the version answer, loss and close.
#include "traffic/links/realtraffic_link.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/timeutil.h"
#include "foundation/util.h"
#include "platform/winsock.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/udp_reader.h"

namespace qor {

std::atomic<bool> g_rtProfessional{false};
std::atomic<bool> g_rtConnected{false};

namespace {

constexpr int kAnswerBufferBytes = 16384;
constexpr auto kAnswerWait = std::chrono::seconds(2);
constexpr auto kWaitSlice = std::chrono::milliseconds(100);
// A peer that stays connected but reads no more counts as gone after this, rather than holding the engine.
constexpr DWORD kSendTimeoutMs = 2000;
// How long the close waits for a send under way before it leaves "exit" out.
constexpr auto kExitWait = std::chrono::milliseconds(250);
// How long the close waits for RealTraffic to end the connection after "exit".
constexpr auto kPeerEndWait = std::chrono::milliseconds(500);
// How long the server tries again to bind a port that the last run's connection still holds.
constexpr auto kBindRetry = std::chrono::seconds(10);
constexpr auto kBindRetryStep = std::chrono::milliseconds(250);
constexpr int kProfessionalLevel = 2;
constexpr std::string_view kVersionQuery = "Qs999=version\r\n";
constexpr std::string_view kExitLine = "exit\r\n";
constexpr std::string_view kLoopback = "127.0.0.1";

bool lf_nothingToRemove() { return false; }
std::atomic<LiveTrafficRemoval> g_liveTrafficRemoval{&lf_nothingToRemove};
// Set when the link is lost, until the live traffic has left the simulator.
std::atomic<bool> g_lostLinkTrafficLeaving{false};

bool lf_stopping() { return g_stopRequested.load() || g_windowClosed.load(); }

// The main loop runs engine ticks only in this state.
bool lf_engineTicks() { return g_flightRunning.load() && !g_simConnectDown.load(); }

void lf_repaintStatusBand() {
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_statusBandRect, FALSE);
}

void lf_setEditionText(std::string text) {
  {
    std::lock_guard lock(g_mainWindow.displayMutex);
    g_mainWindow.rtEditionText = std::move(text);
  }
  lf_repaintStatusBand();
}

// The two sockets of the link. The worker borrows a handle for each blocking call; any thread may close the
// link meanwhile: an orderly close shuts the socket down, which ends the call, and the handle is closed only
// once no call is inside it, so a descriptor number is never reused under a running call. A reset shuts
// nothing down, as that would send the end it is to spare: the calls on a client socket end within their own
// bounds (a wait slice, the send time-out).
class LinkSockets {
 public:
  enum Which { kListen = 0, kClient = 1 };
  enum class Ending { Orderly, Reset };

  void install(Which which, SOCKET s) {
    std::lock_guard lock(mutex_);
    slots_[which].handle = s;
  }
  SOCKET borrow(Which which) {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[which];
    if (slot.handle != INVALID_SOCKET) ++slot.users;
    return slot.handle;
  }
  void giveBack(Which which, SOCKET s) {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[which];
    --slot.users;
    if (slot.users == 0 && slot.closing == s && s != INVALID_SOCKET) {
      closesocket(s);
      slot.closing = INVALID_SOCKET;
    }
  }
  // A reset needs SO_LINGER {1, 0} set on the socket before.
  void close(Which which, Ending ending = Ending::Orderly) {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[which];
    if (slot.handle == INVALID_SOCKET) return;
    if (ending == Ending::Orderly) shutdown(slot.handle, SD_BOTH);
    if (slot.users == 0)
      closesocket(slot.handle);
    else
      slot.closing = slot.handle;
    slot.handle = INVALID_SOCKET;
  }
  // Winsock was started for the server and not yet released.
  bool startWinsock() {
    WSADATA data{};
    const int r = WSAStartup(MAKEWORD(2, 2), &data);
    if (r != 0) return false;
    std::lock_guard lock(mutex_);
    winsockStarted_ = true;
    return true;
  }
  void releaseWinsock() {
    std::lock_guard lock(mutex_);
    if (winsockStarted_) WSACleanup();
    winsockStarted_ = false;
  }

 private:
  struct Slot {
    SOCKET handle = INVALID_SOCKET;
    SOCKET closing = INVALID_SOCKET;  // shut down, closed when its last user leaves
    int users = 0;
  };
  std::mutex mutex_;
  Slot slots_[2];
  bool winsockStarted_ = false;
};

LinkSockets g_link;
// One line at a time: the close's "exit" never lands inside a line that a worker is sending.
std::timed_mutex g_sendMutex;

// A handle borrowed for the length of one call.
class Borrowed {
 public:
  explicit Borrowed(LinkSockets::Which which) : which_(which), s_(g_link.borrow(which)) {}
  ~Borrowed() {
    if (s_ != INVALID_SOCKET) g_link.giveBack(which_, s_);
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  SOCKET get() const { return s_; }

 private:
  LinkSockets::Which which_;
  SOCKET s_;
};

// Readable within the time: 1; nothing: 0; an error: -1.
int lf_waitReadable(SOCKET s, std::chrono::milliseconds wait) {
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(s, &readSet);
  timeval tv{};
  tv.tv_sec = static_cast<decltype(tv.tv_sec)>(wait.count() / 1000);
  tv.tv_usec = static_cast<decltype(tv.tv_usec)>((wait.count() % 1000) * 1000);
  const int r = select(static_cast<int>(s) + 1, &readSet, nullptr, nullptr, &tv);
  return r > 0 ? 1 : (r == 0 ? 0 : -1);
}

// A connection that closed or was reset while it waited in the listen queue: readable at once, and a peek
// finds its end instead of data. Nothing is taken from a live one.
bool lf_peerGone(SOCKET s) {
  if (lf_waitReadable(s, std::chrono::milliseconds(0)) != 1) return false;
  char byte = 0;
  const int n = recv(s, &byte, 1, MSG_PEEK);
  return n == 0 || n == SOCKET_ERROR;
}

// No delay for the short lines, and a bounded wait in every send.
bool lf_setClientOptions(SOCKET s) {
  const int on = 1;
  const DWORD sendTimeoutMs = kSendTimeoutMs;
  return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on)) != SOCKET_ERROR &&
         setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendTimeoutMs),
                    sizeof(sendTimeoutMs)) != SOCKET_ERROR;
}

enum class SendMode { Wait, AtOnce };

// The whole line or nothing: a send cut short by its time-out has left half a line on the link, and a close
// that finds a send under way or a full buffer leaves its line out. False with the Winsock error.
bool lf_trySend(std::string_view line, SendMode mode, int& error) {
  std::unique_lock sending(g_sendMutex, std::defer_lock);
  if (mode == SendMode::Wait)
    sending.lock();
  else if (!sending.try_lock_for(kExitWait)) {
    error = WSAEWOULDBLOCK;
    return false;
  }
  const Borrowed client(LinkSockets::kClient);
  if (client.get() == INVALID_SOCKET) {
    error = WSAENOTSOCK;
    return false;
  }
  u_long nonBlocking = 1;
  if (mode == SendMode::AtOnce && ioctlsocket(client.get(), FIONBIO, &nonBlocking) == SOCKET_ERROR) {
    error = WSAGetLastError();
    return false;
  }
  const int n = send(client.get(), line.data(), static_cast<int>(line.size()), 0);
  if (n == static_cast<int>(line.size())) return true;
  error = n == SOCKET_ERROR ? WSAGetLastError() : (mode == SendMode::Wait ? WSAETIMEDOUT : WSAEWOULDBLOCK);
  return false;
}

// A failed send ends the link: the client socket is closed and the link counts as lost.
bool lf_sendLine(std::string_view line, SendMode mode) {
  int error = 0;
  if (lf_trySend(line, mode, error)) return true;
  if (!lf_stopping()) gf_logLine(fmt::format("sendDataPacket to RealTraffic failed: {}", gf_winsockErrorText(error)));
  g_rtConnected.store(false);
  g_link.close(LinkSockets::kClient);
  if (!lf_stopping()) gf_logLine("RealTraffic client socket closed");
  return false;
}

// The port text as a number from 1 to 65535: digits only.
bool lf_isPortNumber(const std::string& port) {
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && value >= 1 && value <= 65535;
}

std::string lf_wholeNumber(double value) { return fmt::format("{}", std::isfinite(value) ? std::llround(value) : 0LL); }

std::string lf_shortest(double value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string lf_receiveFromRealTraffic() {
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  char buffer[kAnswerBufferBytes];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || lf_stopping()) return answer;
    const Borrowed client(LinkSockets::kClient);
    if (client.get() == INVALID_SOCKET) return answer;
    const int ready = lf_waitReadable(client.get(), std::min(left, std::chrono::milliseconds(kWaitSlice)));
    if (ready == 0) continue;
    const int room = kAnswerBufferBytes - static_cast<int>(answer.size());
    const int n = ready > 0 ? recv(client.get(), buffer, room, 0) : SOCKET_ERROR;
    if (n == SOCKET_ERROR) {
      if (!lf_stopping()) gf_logLine(fmt::format("receive: {}", gf_winsockErrorText(WSAGetLastError())));
      return {};
    }
    if (n == 0) return answer;  // the peer closed
    switch (gf_addVersionSegment(answer, std::string_view(buffer, static_cast<std::size_t>(n)))) {
      case AnswerStep::More:
        break;
      case AnswerStep::Complete:
        return answer;
      case AnswerStep::Overrun:
        if (!lf_stopping()) gf_logLine(fmt::format("receive: buffer overrun: {}", answer.size()));
        return {};
    }
  }
}

// "level", 1 when missing. A number beyond int's range is no level at all: it fails as a reading, as a
// member that is no number does (nlohmann's type error), rather than wrapping or overflowing into one.
int lf_versionLevel(const nlohmann::json& doc) {
  const auto it = doc.find("level");
  if (it == doc.end()) return 1;
  constexpr std::int64_t kLowest = std::numeric_limits<int>::min();
  constexpr std::int64_t kHighest = std::numeric_limits<int>::max();
  bool inRange = true;
  if (it->is_number_unsigned()) {
    inRange = it->get<std::uint64_t>() <= static_cast<std::uint64_t>(kHighest);
  } else if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    inRange = value >= kLowest && value <= kHighest;
  } else if (it->is_number_float()) {
    // Cut toward zero, as a whole number is read from a fraction.
    const double value = it->get<double>();
    inRange = value > static_cast<double>(kLowest) - 1.0 && value < static_cast<double>(kHighest) + 1.0;
  }
  if (!inRange) throw std::out_of_range(fmt::format("level {} out of range", it->dump()));
  return it->get<int>();
}

struct RtVersion {
  int level = 1;
  std::string version;
};

// None when the answer is JSON but no object; throws when it is no JSON or a member does not read.
std::optional<RtVersion> lf_readVersion(const std::string& answer) {
  const nlohmann::json doc = nlohmann::json::parse(answer);
  if (!doc.is_object()) return std::nullopt;
  return RtVersion{lf_versionLevel(doc), doc.value("version", std::string())};
}

// What RealTraffic answers to the version query, and a stray connection does not.
bool lf_isVersionAnswer(const std::string& answer) {
  if (answer.empty()) return false;
  try {
    return lf_readVersion(answer).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

// RealTraffic connecting again: asked its version as on its first connection, it answers within the exchange's
// time-out. A connection that does not is closed and the next one taken, so that one which stays open and
// silent cannot hold the link while RealTraffic waits behind it. The edition stays the first exchange's.
bool lf_takeBackRealTraffic() {
  int passedOver = 0;
  bool taken = false;
  while (!taken && waitForClient()) {
    taken = sendDataPacket(std::string(kVersionQuery)) && lf_isVersionAnswer(lf_receiveFromRealTraffic());
    if (taken) continue;
    g_rtConnected.store(false);
    g_link.close(LinkSockets::kClient);
    ++passedOver;
  }
  if (passedOver > 0 && !lf_stopping())
    gf_logLine(fmt::format("RealTraffic re-connection: passed over {} connection{} without a version answer in {} s",
                           passedOver, gf_pluralS(passedOver), kAnswerWait.count()));
  return taken;
}

}  // namespace

AnswerStep gf_addVersionSegment(std::string& answer, std::string_view segment) {
  answer.append(segment);
  if (answer.size() >= static_cast<std::size_t>(kAnswerBufferBytes)) return AnswerStep::Overrun;
  // An answer split over several segments is read whole.
  return nlohmann::json::accept(answer) ? AnswerStep::Complete : AnswerStep::More;
}

void gf_processRTVersion(const std::string& answer) {
  if (answer.empty()) {
    gf_setStatus("No RealTraffic version received?", true);
    g_rtProfessional.store(false);
    return;
  }
  try {
    const std::optional<RtVersion> read = lf_readVersion(answer);
    if (!read) {
      g_rtProfessional.store(false);
      lf_setEditionText({});
      return;
    }
    const bool professional = read->level == kProfessionalLevel;
    g_rtProfessional.store(professional);
    lf_setEditionText(fmt::format("RT {} edition: {}", professional ? "prof" : "stnd", read->version));
  } catch (const std::exception& e) {
    g_rtProfessional.store(false);
    lf_setEditionText({});
    // The parser's message quotes the answer.
    gf_logLine(fmt::format("{}: JSON parse failed: {}", "lf_processRTVersion", gf_logQuote(gf_errorText(e))));
  }
}

LiveTrafficRemoval gf_setLiveTrafficRemoval(LiveTrafficRemoval removal) {
  return g_liveTrafficRemoval.exchange(removal != nullptr ? removal : &lf_nothingToRemove);
}

std::string gf_positionLine(const RtPosition& p) {
  return fmt::format("Qs121={};{};{:.6f};{};{};{:.6f};{:.6f}\r\n", lf_wholeNumber(p.pitchRad * 100000.0),
                     lf_wholeNumber(p.bankRad * 100000.0), p.headingRad, lf_wholeNumber(p.altitudeFt * 1000.0),
                     lf_shortest(p.groundSpeedKt * 1000.0), p.lat * g_deg2rad, p.lon * g_deg2rad);
}

namespace {

enum class BindOutcome { Bound, Abandoned, Failed };

// A connection of the last run that is not yet wholly closed holds the port for a while on Windows: the bind
// is tried again until it is free, for a bounded time, or until the run stops. Failed with the Winsock error.
BindOutcome lf_bindAgain(SOCKET s, const addrinfo& address, const std::string& port, int& error) {
  const auto until = std::chrono::steady_clock::now() + kBindRetry;
  bool logged = false;
  while (bind(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == SOCKET_ERROR) {
    error = WSAGetLastError();
    if (error != WSAEADDRINUSE) return BindOutcome::Failed;
    if (lf_stopping()) return BindOutcome::Abandoned;
    if (std::chrono::steady_clock::now() >= until) return BindOutcome::Failed;
    if (!logged)
      gf_logLine(fmt::format("Port {} is still in use; binding again for up to {} s", port, kBindRetry.count()));
    logged = true;
    std::this_thread::sleep_for(kBindRetryStep);
  }
  return BindOutcome::Bound;
}

// RealTraffic's end of the connection after "exit" leaves this side wholly closed at once; without it, within
// the wait, a reset ends the connection. An end sent from this side first would keep it in TIME_WAIT for
// minutes, and until then Windows refuses the port to the exclusive bind of the next run.
LinkSockets::Ending lf_endConnection(bool exitSent) {
  const Borrowed client(LinkSockets::kClient);
  if (client.get() == INVALID_SOCKET) return LinkSockets::Ending::Orderly;
  if (exitSent && platform::awaitPeerEnd(client.get(), kPeerEndWait)) return LinkSockets::Ending::Orderly;
  const linger reset{1, 0};
  if (setsockopt(client.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof(reset)) ==
      SOCKET_ERROR)
    return LinkSockets::Ending::Orderly;
  return LinkSockets::Ending::Reset;
}

}  // namespace

void gf_listenForRealTraffic(const std::string& port) {
  if (!lf_isPortNumber(port))
    throw std::runtime_error(fmt::format("PORT_NUMBER '{}' is not a port number from 1 to 65535", port));
  if (!g_link.startWinsock()) throw std::runtime_error("WSAStartup failed with error 1");
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  if (const int r = getaddrinfo(std::string(kLoopback).c_str(), port.c_str(), &hints, &result); r != 0) {
    g_link.releaseWinsock();
    throw std::runtime_error(fmt::format("getaddrinfo failed with error {}", r));
  }
  const SOCKET s = socket(result->ai_family, result->ai_socktype, result->ai_protocol);
  // Every later failure frees what is held, closes the socket and releases Winsock.
  const auto release = [&] {
    if (result != nullptr) freeaddrinfo(result);
    if (s != INVALID_SOCKET) closesocket(s);
    g_link.releaseWinsock();
  };
  const auto fail = [&](const std::string& text) {
    release();
    throw std::runtime_error(text);
  };
  if (s == INVALID_SOCKET) fail("socket failed with error " + gf_winsockErrorText(WSAGetLastError()));
  u_long blocking = 0;
  if (ioctlsocket(s, FIONBIO, &blocking) == SOCKET_ERROR)
    fail("ioctlsocket failed with error " + gf_winsockErrorText(WSAGetLastError()));
  if (platform::setBindOption(s, platform::BoundSocket::Listener) == SOCKET_ERROR)
    fail(fmt::format("setsockopt({}) failed", platform::bindOptionName(platform::BoundSocket::Listener)));
  int error = 0;
  switch (lf_bindAgain(s, *result, port, error)) {
    case BindOutcome::Bound:
      break;
    case BindOutcome::Abandoned:
      // The user ended the run: no fault of the system, and no server is wanted any more.
      release();
      gf_logLine(fmt::format("Port {}: binding abandoned, the run is stopping", port));
      return;
    case BindOutcome::Failed:
      fail(fmt::format("Bind failed at port {} with error {}", port, gf_winsockErrorText(error)));
  }
  freeaddrinfo(result);
  result = nullptr;
  if (listen(s, SOMAXCONN) == SOCKET_ERROR) fail("listen failed with error " + gf_winsockErrorText(WSAGetLastError()));
  g_link.install(LinkSockets::kListen, s);
}

bool waitForClient() {
  if (g_rtConnected.load()) return false;
  // The wait may last until RealTraffic is back: what led to it must be readable in Log.txt meanwhile.
  LogBlock().flush();
  SOCKET client = INVALID_SOCKET;
  int passedOver = 0;
  while (client == INVALID_SOCKET) {
    if (lf_stopping()) return false;
    const Borrowed server(LinkSockets::kListen);
    if (server.get() == INVALID_SOCKET) return false;
    const int ready = lf_waitReadable(server.get(), kWaitSlice);
    if (ready == 0) continue;
    // Readable also when the server was shut down: accept then fails.
    client = ready > 0 ? accept(server.get(), nullptr, nullptr) : INVALID_SOCKET;
    if (client == INVALID_SOCKET) return false;
    // Each dead connection taken as the link would cost a lost-link round and the live traffic with it.
    if (lf_peerGone(client)) {
      closesocket(client);
      client = INVALID_SOCKET;
      ++passedOver;
    }
  }
  if (passedOver > 0 && !lf_stopping())
    gf_logLine(fmt::format("waitForClient: passed over {} connection{} whose peer had already closed", passedOver,
                           gf_pluralS(passedOver)));
  if (!lf_setClientOptions(client)) {
    if (!lf_stopping())
      gf_logLine(fmt::format(
          "waitForClient interrupted: {}",
          fmt::format("{} setsockopt failed with error {}", gf_nowHms(), gf_winsockErrorText(WSAGetLastError()))));
    closesocket(client);
    return false;
  }
  g_link.install(LinkSockets::kClient, client);
  // A close that came in meanwhile found no client to close: this one must not stay open.
  if (Borrowed(LinkSockets::kListen).get() == INVALID_SOCKET) {
    g_link.close(LinkSockets::kClient);
    return false;
  }
  g_rtConnected.store(true);
  return true;
}

bool sendDataPacket(const std::string& line) { return lf_sendLine(line, SendMode::Wait); }

void gf_waitForRealTraffic() {
  if (!g_realTrafficOnThisPc.load()) return;
  gf_setStatus("Waiting for RealTraffic to connect to Tarvelon ...", true);
  gf_resetReaders();
  if (waitForClient()) {
    sendDataPacket(std::string(kVersionQuery));
    gf_processRTVersion(lf_receiveFromRealTraffic());
    g_mainWindow.rtLinkUp.store(true);
    lf_repaintStatusBand();
    g_waitingForRealTraffic.store(false);
    gf_logLine("RealTraffic connected");
  }
  gf_clearStatus();
}

void gf_sendSimTime(std::int64_t seconds) {
  if (!g_rtConnected.load() || seconds < 1) return;
  sendDataPacket(fmt::format("Qs123={}\r\n", seconds * 1000));
}

void gf_sendUserPosition(const RtPosition& position) {
  if (!g_realTrafficOnThisPc.load()) return;
  if (std::abs(position.lat) <= 0.0001 && std::abs(position.lon) <= 0.0001) return;
  if (!g_rtConnected.load()) {
    if (g_exitReason.load() != ExitReason::NotYetSet) return;
    // The wait blocks the engine: the removal hands the removals over first. Creations already handed over
    // settle only in engine ticks, so a running flight sees them complete before it waits, or that traffic
    // would stay until RealTraffic is back; while the flight is not running nothing would settle them, and
    // RealTraffic is taken back at once. Only a lost link removes: without RealTraffic connected at all the
    // live traffic stays.
    if (g_lostLinkTrafficLeaving.load()) {
      const bool creationsInFlight = !g_windowClosed.load() && g_liveTrafficRemoval.load()();
      if (creationsInFlight && lf_engineTicks()) return;
      g_lostLinkTrafficLeaving.store(false);
    }
    // Blocks the engine until RealTraffic is back; no position line is sent in this call.
    if (lf_takeBackRealTraffic()) {
      g_mainWindow.rtLinkUp.store(true);
      lf_repaintStatusBand();
      gf_setStatus(fmt::format("{} RealTraffic re-connected", gf_nowHms()), true);
      gf_clearStatus();
    }
    return;
  }
  if (sendDataPacket(gf_positionLine(position))) return;
  g_mainWindow.rtLinkUp.store(false);
  lf_repaintStatusBand();
  if (!g_windowClosed.load()) g_liveTrafficRemoval.load()();
  g_lostLinkTrafficLeaving.store(true);
  gf_resetReaders();
  gf_setStatus(fmt::format("{} RealTraffic gone? Wait for RealTraffic to re-connect ...", gf_nowHms()), true);
}

void gf_closeRealTrafficLink() {
  // A peer that reads no more must not hold the close: "exit" goes at once or not at all.
  const bool exitSent = g_rtConnected.exchange(false) && lf_sendLine(kExitLine, SendMode::AtOnce);
  const LinkSockets::Ending ending = lf_endConnection(exitSent);
  g_lostLinkTrafficLeaving.store(false);
  g_link.close(LinkSockets::kListen);
  g_link.close(LinkSockets::kClient, ending);
  g_link.releaseWinsock();
}

}  // namespace qor
