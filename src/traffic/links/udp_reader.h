// The UDP readers of RealTraffic's traffic and QNH datagrams: owned threads, shared fields, QNH and activity.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "foundation/util.h"
#include "platform/winsock.h"
#include "shell/main_window.h"
#include "traffic/links/traffic_datagram.h"

namespace qor {

inline constexpr std::uint16_t g_trafficPort = 49005;
inline constexpr std::uint16_t g_qnhPort = 49004;
// A datagram that fills the buffer was cut to it: Linux truncates longer ones.
inline constexpr std::size_t g_readerBufferBytes = 16384;
inline constexpr std::int32_t g_standardQnh = 1013;
// Lines about bad datagrams one reader writes in a second; the rest are told as one count a second.
inline constexpr std::uint32_t g_badDatagramLinesPerSecond = 100;
// Feed records waiting for the engine; past it the oldest go.
inline constexpr std::size_t g_feedQueueLimit = 50000;

// What the QNH Reader takes from one datagram: a QNH in hPa, or the line to log instead.
struct QnhReading {
  std::optional<std::int32_t> hPa;
  std::string logText;
  bool warning = false;  // logText goes out as a warning
};
QnhReading gf_readQnhDatagram(std::string_view datagram);

// One reader: an owned thread that receives datagrams on its UDP socket until it is told to stop.
class UdpReader {
 public:
  // heldWords follow the count of bad datagrams the reader did not log: "{count} {heldWords}".
  UdpReader(std::string_view name, std::string_view heldWords) : name_(name), heldWords_(heldWords) {}
  virtual ~UdpReader();
  UdpReader(const UdpReader&) = delete;
  UdpReader& operator=(const UdpReader&) = delete;

  std::string_view name() const { return name_; }

  // Starts the thread body run(). False, starting nothing, while the thread of an earlier start is still held:
  // a restart reuses the reader only after join().
  bool start(std::uint16_t port, bool localOnly);
  // Sets the stop flag and wakes a receive in progress, so the thread ends at once. Any thread.
  void requestStop();
  // Waits up to the limit for the thread to end and joins it; a time-out is logged and the thread stays held.
  bool join(std::chrono::milliseconds limit);

  // The thread body: Winsock, socket, binding, receive loop; a failure ends the run as a reader error.
  void run(std::uint16_t port, bool localOnly);
  // Processing of one datagram as received: counted, then handed to processLine.
  void process(std::string_view datagram);

  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> count{0};      // datagrams handed to processing
  std::atomic<std::uint32_t> seenCount{0};  // count at the last activity check

 protected:
  std::string_view datagram() const { return datagram_; }
  virtual void processLine() = 0;
  // The receive loop ended on the stop flag.
  virtual void onStop() = 0;
  // The indicators this reader drives.
  virtual void showIndicators(ReaderIndicator state) = 0;
  // A line about a bad datagram, as a warning or a plain line, unless this second's lines are used up.
  void logBadDatagram(std::string_view text, bool warning = false);
  // The counts of the lines held back, once their period is over (at once with all): after each receive and
  // at the stop. Here the bad datagrams not logged.
  virtual void logHeldBack(bool all);

 private:
  void receiveLoop(bool localOnly);
  void handleReceived(int n, bool localOnly);
  void logOverrun(int bytes);
  void closeSocket(bool shutDownFirst);
  void closeDown();

  std::string_view name_;
  std::string_view heldWords_;
  LogLimit badLines_{g_badDatagramLinesPerSecond, std::chrono::seconds(1)};
  std::string_view datagram_;
  std::array<char, g_readerBufferBytes + 1> buffer_{};  // the received bytes and a 0 byte
  std::string previous_;
  WSADATA wsaData_{};
  std::mutex socketMutex_;  // the handle changes and is shut down only under it
  SOCKET socket_ = INVALID_SOCKET;
  std::thread thread_;
  std::mutex finishMutex_;
  std::condition_variable finished_;
  bool threadDone_ = true;
};

class TrafficReader : public UdpReader {
 public:
  TrafficReader() : UdpReader("Traffic Reader", "more bad datagrams") { fields_.reserve(64); }

  // Seconds since 1970 of the last datagram whose time could be read; 0 until then and after a reset.
  std::atomic<double> latestTimestamp{0.0};
  // Feet; the park airport's elevation once its file was read, NaN while none is known.
  std::atomic<double> referenceElevationFt{std::numeric_limits<double>::quiet_NaN()};
  // Collect the callsigns of the feed into the seen set.
  std::atomic<bool> collect{false};

  void setReferenceElevation(double feet) { referenceElevationFt.store(feet); }
  void clearReferenceElevation() { referenceElevationFt.store(std::numeric_limits<double>::quiet_NaN()); }

  // The centre of the range filter, both coordinates as one.
  void setCentre(const LatLon& centre);
  LatLon centre() const;
  // The park airport for the ground filter and AIRBORNE_ONLY; none while no park airport is set.
  void setParkAirport(const std::optional<ParkSnapshot>& park);
  std::optional<ParkSnapshot> parkAirport() const;

  std::unordered_set<std::string> seenCallsigns() const;
  void clearSeenCallsigns();

  // The next short datagram of this run is logged again.
  void resetShortLog() { shortLogged_.store(false); }

 protected:
  void processLine() override;
  void onStop() override;
  void showIndicators(ReaderIndicator state) override;
  // Also the feed records dropped at the queue's bound.
  void logHeldBack(bool all) override;

 private:
  DatagramContext context() const;

  std::vector<std::string_view> fields_;
  mutable std::mutex contextMutex_;  // centre_ and park_
  LatLon centre_;
  std::optional<ParkSnapshot> park_;
  mutable std::mutex seenMutex_;
  std::unordered_set<std::string> seenCallsigns_;
  std::atomic<bool> shortLogged_{false};
};

class QNHReader : public UdpReader {
 public:
  QNHReader() : UdpReader("QNH Reader", "more bad QNH datagrams") {}

  std::atomic<std::int32_t> lastQnh{0};  // hPa

 protected:
  void processLine() override;
  void onStop() override;
  void showIndicators(ReaderIndicator state) override;
};

extern TrafficReader g_trafficReader;
extern QNHReader g_qnhReader;

// hPa; the engine's altitude correction reads it.
extern std::atomic<std::int32_t> g_qnh;
// An indicator was set to Receiving since its last Silent mark.
extern std::atomic<bool> g_trafficIndicatorLatched;
extern std::atomic<bool> g_qnhIndicatorLatched;
// WSACleanup was called by a reader; never cleared.
extern std::atomic<bool> g_wsaCleanedUp;

// Appends a record to g_feedQueue; caller holds g_trafficRunningMutex. At g_feedQueueLimit the oldest record
// goes, with a warning at most once a minute; the drops past it are counted for gf_logHeldFeedDrops.
void gf_queueFeedRecord(FeedRecord&& record);
// The count of the feed records dropped without a warning, once their minute is over (at once with all).
void gf_logHeldFeedDrops(bool all);

// The thread bodies.
void gf_runTrafficReader(std::uint16_t port, bool localOnly);
void gf_runQNHReader(std::uint16_t port);
// Start the readers' threads; the QNH Reader binds as g_realTrafficOnThisPc says.
bool gf_startTrafficReader(std::uint16_t port, bool localOnly);
bool gf_startQNHReader(std::uint16_t port);
// Both stop flags set and both receives woken.
void gf_stopReaders();
// Both threads joined, each waited for at most 2 s; false when one did not end in time.
bool gf_joinReaders();

// Latest timestamp 0, seen callsigns emptied, stop flags cleared; QNH 1013, counts 0; both latches set.
void gf_resetReaders();

// The liveness check: a reader whose count did not change since the last check shows Silent; one that
// received again shows Receiving once more. Only while the RealTraffic link is up.
void gf_checkReaderActivity();

}  // namespace qor
