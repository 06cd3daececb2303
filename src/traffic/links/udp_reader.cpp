// The UDP readers: receive loop, traffic and QNH processing, start, stop and join, reset and activity check.
#include "traffic/links/udp_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/params.h"
#include "shell/run_state.h"

namespace qor {

TrafficReader g_trafficReader;
QNHReader g_qnhReader;
std::atomic<std::int32_t> g_qnh{g_standardQnh};
std::atomic<bool> g_trafficIndicatorLatched{false};
std::atomic<bool> g_qnhIndicatorLatched{false};
std::atomic<bool> g_wsaCleanedUp{false};

namespace {

constexpr DWORD kReceiveTimeoutMs = 1000;
constexpr auto kJoinLimit = std::chrono::seconds(2);
constexpr double kHpaPerHundredthInHg = 0.33865307;
constexpr double kMinQnh = 900.0;
constexpr double kMaxQnh = 1100.0;

// Guarded by g_trafficRunningMutex, as the queue.
LogLimit g_feedDropLines{1, std::chrono::minutes(1)};

// "1 oldest dropped" as it happens; "N more oldest dropped" for the drops held back.
void lf_logFeedDrops(std::uint64_t dropped, bool heldBack) {
  if (dropped == 0) return;
  gf_logWarning(fmt::format("feed queue full ({} records): {} {}oldest dropped", g_feedQueueLimit, dropped,
                            heldBack ? "more " : ""));
}

bool lf_stopping() { return g_stopRequested.load() || g_windowClosed.load(); }

void lf_invalidateStatusBand() {
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_statusBandRect, FALSE);
}

// The decimal integer at the start of a text (an optional minus sign and digits).
std::optional<std::int32_t> lf_leadingInteger(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

// ---- QNH datagram

QnhReading gf_readQnhDatagram(std::string_view datagram) {
  const nlohmann::json doc = nlohmann::json::parse(datagram);
  const nlohmann::json* value = nullptr;
  if (doc.is_object()) {
    const auto it = doc.find("QNH");
    if (it != doc.end()) value = &*it;
  }
  // In double throughout, so that a huge value saturates instead of overflowing.
  double qnh = 0.0;
  if (value != nullptr && value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    const auto parsed = lf_leadingInteger(text);
    if (!parsed)
      return {std::nullopt,
              fmt::format("QNH string parse error: {} in {}", gf_datagramQuote(text), gf_datagramQuote(datagram)),
              true};
    qnh = *parsed;
  } else if (value != nullptr && value->is_number_float()) {
    qnh = std::round(static_cast<double>(static_cast<float>(value->get<double>())));
  } else if (value != nullptr && value->is_number_unsigned()) {
    qnh = static_cast<double>(value->get<std::uint64_t>());
  } else if (value != nullptr && value->is_number_integer()) {
    qnh = static_cast<double>(value->get<std::int64_t>());
  } else {
    return {std::nullopt, fmt::format("no QNH {}", gf_datagramQuote(datagram)), false};
  }
  if (qnh > kMaxQnh) qnh *= kHpaPerHundredthInHg;  // hundredths of an inch of mercury
  qnh = std::clamp(qnh, kMinQnh, kMaxQnh);
  return {static_cast<std::int32_t>(std::lround(qnh)), {}, false};
}

// ---- the reader thread

UdpReader::~UdpReader() {
  requestStop();
  if (thread_.joinable()) thread_.join();
}

bool UdpReader::start(std::uint16_t port, bool localOnly) {
  if (thread_.joinable()) return false;
  {
    std::lock_guard lock(finishMutex_);
    threadDone_ = false;
  }
  thread_ = std::thread([this, port, localOnly] {
    run(port, localOnly);
    {
      std::lock_guard lock(finishMutex_);
      threadDone_ = true;
    }
    finished_.notify_all();
  });
  return true;
}

void UdpReader::requestStop() {
  stop.store(true);
  std::lock_guard lock(socketMutex_);
  // Wakes a blocked receive; the handle is the reader's own as long as the lock is held.
  if (socket_ != INVALID_SOCKET) shutdown(socket_, SD_BOTH);
}

bool UdpReader::join(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return true;
  std::unique_lock lock(finishMutex_);
  if (!finished_.wait_for(lock, limit, [this] { return threadDone_; })) {
    lock.unlock();
    gf_logWarning(fmt::format("{} did not end within {} ms", name_, limit.count()));
    return false;
  }
  lock.unlock();
  thread_.join();
  return true;
}

void UdpReader::run(std::uint16_t port, bool localOnly) {
  struct CleanUp {
    UdpReader& reader;
    ~CleanUp() { reader.closeDown(); }
  } cleanUp{*this};
  try {
    if (const int r = WSAStartup(MAKEWORD(2, 2), &wsaData_); r != 0)
      throw std::runtime_error(fmt::format("WSA startup error: {}", r));
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
      throw std::runtime_error(
          fmt::format("failed to create the socket, error: {}", gf_winsockErrorText(WSAGetLastError())));
    {
      std::lock_guard lock(socketMutex_);
      socket_ = s;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(localOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (platform::setBindOption(s, platform::BoundSocket::Datagram) == SOCKET_ERROR)
      throw std::runtime_error(fmt::format("setsockopt({}) failed, error: {}",
                                           platform::bindOptionName(platform::BoundSocket::Datagram),
                                           gf_winsockErrorText(WSAGetLastError())));
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == SOCKET_ERROR)
      throw std::runtime_error(
          fmt::format("bind to stream socket failed, error: {}", gf_winsockErrorText(WSAGetLastError())));
    showIndicators(ReaderIndicator::Receiving);
    lf_invalidateStatusBand();
    gf_logIndented(fmt::format("{} connected", name_));
    receiveLoop(localOnly);
  } catch (const std::exception& e) {
    gf_readerStopped(name_, gf_errorText(e));
  } catch (...) {
    gf_readerStopped(name_, "Unknown exception");
  }
}

void UdpReader::receiveLoop(bool localOnly) {
  const DWORD timeout = kReceiveTimeoutMs;
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  int error = 0;
  while (!stop.load()) {
    const int n = recvfrom(socket_, buffer_.data(), static_cast<int>(g_readerBufferBytes), 0, nullptr, nullptr);
    if (n == SOCKET_ERROR) {
      const int e = WSAGetLastError();
      if (e == WSAEMSGSIZE) {
        logOverrun(static_cast<int>(g_readerBufferBytes));
      } else if (e != WSAEINTR && e != WSAEWOULDBLOCK && e != WSAETIMEDOUT) {
        error = e;
        break;
      }
      logHeldBack(false);
      continue;
    }
    handleReceived(n, localOnly);
    logHeldBack(false);
  }
  if (error != 0 && !stop.load())
    throw std::runtime_error(fmt::format("receive error: {}", gf_winsockErrorText(error)));
  closeSocket(true);
  logHeldBack(true);
  onStop();
}

void UdpReader::handleReceived(int n, bool localOnly) {
  if (n <= 0) return;
  if (n >= static_cast<int>(g_readerBufferBytes)) {
    logOverrun(n);
    return;
  }
  buffer_[static_cast<std::size_t>(n)] = '\0';
  const std::string_view received(buffer_.data(), static_cast<std::size_t>(n));
  // From another computer a datagram may arrive twice; RealTraffic on this one sends each once.
  if (!localOnly) {
    if (received == previous_) return;
    previous_.assign(received);
  }
  process(received);
}

void UdpReader::process(std::string_view datagram) {
  datagram_ = datagram;
  count.fetch_add(1);
  processLine();
}

void UdpReader::logOverrun(int bytes) {
  if (!lf_stopping()) logBadDatagram(fmt::format("buffer overrun: {} bytes", bytes));
}

void UdpReader::logBadDatagram(std::string_view text, bool warning) {
  logHeldBack(false);
  if (!badLines_.admit()) return;
  warning ? gf_logWarning(text) : gf_logLine(text);
}

void UdpReader::logHeldBack(bool all) {
  if (const std::uint64_t held = badLines_.takeHeld(all); held != 0)
    gf_logLine(fmt::format("{} {}", held, heldWords_));
}

void UdpReader::closeSocket(bool shutDownFirst) {
  std::lock_guard lock(socketMutex_);
  if (socket_ == INVALID_SOCKET) return;
  if (shutDownFirst) shutdown(socket_, SD_BOTH);
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

void UdpReader::closeDown() {
  closeSocket(false);
  if (!g_wsaCleanedUp.exchange(true)) WSACleanup();
  showIndicators(ReaderIndicator::Off);
  lf_invalidateStatusBand();
  try {
    gf_logIndented(fmt::format("{} disconnected", name_));
  } catch (...) {
  }
}

// ---- Traffic Reader

void TrafficReader::setCentre(const LatLon& centre) {
  std::lock_guard lock(contextMutex_);
  centre_ = centre;
}

LatLon TrafficReader::centre() const {
  std::lock_guard lock(contextMutex_);
  return centre_;
}

void TrafficReader::setParkAirport(const std::optional<ParkSnapshot>& park) {
  std::lock_guard lock(contextMutex_);
  park_ = park;
}

std::optional<ParkSnapshot> TrafficReader::parkAirport() const {
  std::lock_guard lock(contextMutex_);
  return park_;
}

std::unordered_set<std::string> TrafficReader::seenCallsigns() const {
  std::lock_guard lock(seenMutex_);
  return seenCallsigns_;
}

void TrafficReader::clearSeenCallsigns() {
  std::lock_guard lock(seenMutex_);
  seenCallsigns_.clear();
}

DatagramContext TrafficReader::context() const {
  DatagramContext c;
  {
    std::lock_guard lock(contextMutex_);
    c.centre = centre_;
    c.park = park_;
  }
  c.rangeNm = g_rangeNm.load();
  if (const double e = referenceElevationFt.load(); !std::isnan(e)) c.referenceElevationFt = e;
  c.airborneOnly = AIRBORNE_ONLY.value();
  c.tick = g_engineTick.load();
  return c;
}

void TrafficReader::processLine() {
  const std::string_view text = datagram();
  if (text.find(" VEH") != std::string_view::npos) return;  // ground vehicles
  gf_splitDatagram(text, fields_);
  DatagramReading reading = gf_readTrafficDatagram(fields_, text, context());
  if (reading.timestamp) latestTimestamp.store(*reading.timestamp);
  if (!reading.seenCallsign.empty() && collect.load()) {
    std::lock_guard lock(seenMutex_);
    seenCallsigns_.emplace(reading.seenCallsign);
  }
  switch (reading.outcome) {
    case DatagramOutcome::Queued: {
      std::lock_guard lock(g_trafficRunningMutex);
      if (g_trafficRunning) gf_queueFeedRecord(std::move(reading.record));
      break;
    }
    case DatagramOutcome::Short:
      if (!shortLogged_.exchange(true)) gf_logLine(fmt::format("short traffic datagram: {} fields", fields_.size()));
      break;
    case DatagramOutcome::Error:
      logBadDatagram(fmt::format("exception in processLineSub: {}", reading.error));
      break;
    case DatagramOutcome::Dropped:
      break;
  }
}

void TrafficReader::onStop() {
  g_mainWindow.trafficIndicator.store(ReaderIndicator::Off);
  lf_invalidateStatusBand();
  gf_logLine("Traffic Reader has stopped");
}

void TrafficReader::showIndicators(ReaderIndicator state) {
  g_mainWindow.trafficIndicator.store(state);
  g_mainWindow.qnhIndicator.store(state);
}

void TrafficReader::logHeldBack(bool all) {
  UdpReader::logHeldBack(all);
  gf_logHeldFeedDrops(all);
}

// ---- QNH Reader

void QNHReader::processLine() {
  try {
    const QnhReading reading = gf_readQnhDatagram(datagram());
    if (!reading.hPa) {
      logBadDatagram(reading.logText, reading.warning);
      return;
    }
    const std::int32_t qnh = *reading.hPa;
    // The standard value refreshes the display every time.
    if (qnh == lastQnh.load() && qnh != g_standardQnh) return;
    lastQnh.store(qnh);
    g_qnh.store(qnh);
    g_mainWindow.qnhShown.store(qnh);
    ReaderIndicator silent = ReaderIndicator::Silent;
    g_mainWindow.qnhIndicator.compare_exchange_strong(silent, ReaderIndicator::Receiving);
    lf_invalidateStatusBand();
  } catch (const nlohmann::json::exception& e) {
    // The parser's message quotes the datagram's bytes as they came: quoted as the datagram is, never read as the
    // runtime's text (on Windows that would be the ANSI code page).
    logBadDatagram(fmt::format("Exception {}, in {}", gf_datagramQuote(e.what()), gf_datagramQuote(datagram())));
  } catch (const std::exception& e) {
    logBadDatagram(fmt::format("Exception {}, in {}", gf_datagramQuote(gf_errorText(e)), gf_datagramQuote(datagram())));
  }
}

void QNHReader::onStop() { gf_logLine("QNH Reader has stopped"); }

void QNHReader::showIndicators(ReaderIndicator state) { g_mainWindow.qnhIndicator.store(state); }

// ---- feed queue

void gf_queueFeedRecord(FeedRecord&& record) {
  // The engine takes a few records a tick; a faster feed must not grow the queue without end. The oldest are
  // the stalest.
  if (g_feedQueue.size() >= g_feedQueueLimit) {
    g_feedQueue.pop_front();
    lf_logFeedDrops(g_feedDropLines.takeHeld(), true);
    if (g_feedDropLines.admit()) lf_logFeedDrops(1, false);
  }
  g_feedQueue.push_back(std::move(record));
  if (g_feedQueue.size() > g_feedQueuePeak.load(std::memory_order_relaxed))
    g_feedQueuePeak.store(g_feedQueue.size(), std::memory_order_relaxed);
}

void gf_logHeldFeedDrops(bool all) {
  std::uint64_t held = 0;
  {
    std::lock_guard lock(g_trafficRunningMutex);
    held = g_feedDropLines.takeHeld(all);
  }
  lf_logFeedDrops(held, true);
}

// ---- start, stop, reset, activity

void gf_runTrafficReader(std::uint16_t port, bool localOnly) { g_trafficReader.run(port, localOnly); }

void gf_runQNHReader(std::uint16_t port) { g_qnhReader.run(port, g_realTrafficOnThisPc.load()); }

bool gf_startTrafficReader(std::uint16_t port, bool localOnly) {
  g_trafficReader.resetShortLog();
  return g_trafficReader.start(port, localOnly);
}

bool gf_startQNHReader(std::uint16_t port) { return g_qnhReader.start(port, g_realTrafficOnThisPc.load()); }

void gf_stopReaders() {
  g_trafficReader.requestStop();
  g_qnhReader.requestStop();
}

bool gf_joinReaders() {
  const bool traffic = g_trafficReader.join(kJoinLimit);
  const bool qnh = g_qnhReader.join(kJoinLimit);
  return traffic && qnh;
}

void gf_resetReaders() {
  g_trafficReader.latestTimestamp.store(0.0);
  g_trafficReader.clearSeenCallsigns();
  g_trafficReader.stop.store(false);
  g_qnhReader.lastQnh.store(g_standardQnh);
  g_qnhReader.stop.store(false);
  g_qnhReader.count.store(0);
  g_qnhReader.seenCount.store(0);
  g_trafficIndicatorLatched.store(true);
  g_qnhIndicatorLatched.store(true);
}

namespace {
void lf_checkActivity(UdpReader& reader, std::atomic<bool>& latched, std::atomic<ReaderIndicator>& indicator) {
  const std::uint32_t c = reader.count.load();
  if (c == reader.seenCount.load()) {
    indicator.store(ReaderIndicator::Silent);
    lf_invalidateStatusBand();
    latched.store(false);
  } else if (!latched.load()) {
    latched.store(true);
    indicator.store(ReaderIndicator::Receiving);
    lf_invalidateStatusBand();
  }
  reader.seenCount.store(c);
}
}  // namespace

void gf_checkReaderActivity() {
  if (!g_mainWindow.rtLinkUp.load()) return;
  lf_checkActivity(g_qnhReader, g_qnhIndicatorLatched, g_mainWindow.qnhIndicator);
  lf_checkActivity(g_trafficReader, g_trafficIndicatorLatched, g_mainWindow.trafficIndicator);
}

}  // namespace qor
