// The UDP readers over loopback: binding, sizes, repeats, indicators, stopping, restarting, the stand-in's feeds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rtstand_process.h"
#include "traffic_fixture.h"

namespace qor {
namespace {

using test::logLinesWith;
using test::waitUntil;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

void sendDatagram(std::uint16_t port, const std::string& bytes) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const int big = 1 << 20;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&big), sizeof(big));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(s, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  closesocket(s);
}

// A datagram of exactly the length: the unread field 27 padded.
std::string datagramOfLength(std::size_t length) {
  std::string text = test::feedDatagram({{27, ""}});
  const std::size_t comma = text.rfind(',');
  text.insert(comma, length - text.size(), 'X');
  return text;
}

class UdpReaders : public test::LinkTest {
 protected:
  // Starts the Traffic Reader on a free port and waits until it is bound.
  std::uint16_t startTraffic(bool localOnly) {
    return startBound("Traffic Reader connected",
                      [localOnly](std::uint16_t port) { return gf_startTrafficReader(port, localOnly); });
  }
  std::uint16_t startQnh() {
    return startBound("QNH Reader connected", [](std::uint16_t port) { return gf_startQNHReader(port); });
  }

  // Starts a reader on a free port and waits for its next "connected" line.
  template <typename Start>
  std::uint16_t startBound(const std::string& connected, Start start) {
    const std::size_t before = logLinesWith(connected).size();
    const std::uint16_t port = test::freeLoopbackPort(SOCK_DGRAM);
    EXPECT_TRUE(start(port));
    EXPECT_TRUE(waitUntil([&] { return logLinesWith(connected).size() > before; }, 5s));
    return port;
  }
};

TEST_F(UdpReaders, BusyPortEndsTheRunWithAReaderError) {
  const SOCKET holder = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&a), sizeof(a)), 0);
  socklen_t length = sizeof(a);
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &length);

  ASSERT_TRUE(gf_startTrafficReader(ntohs(a.sin_port), true));
  EXPECT_TRUE(gf_joinReaders());
  closesocket(holder);
  EXPECT_EQ(statusText(),
            "The Traffic Reader has stopped with error: bind to stream socket failed, error: 10048 Address already in "
            "use");
  EXPECT_EQ(g_exitReason.load(), ExitReason::ReaderError);
  EXPECT_EQ(g_restartCountdown.load(), 15);
  EXPECT_EQ(g_mainWindow.trafficIndicator.load(), ReaderIndicator::Off);
  EXPECT_THAT(logLinesWith("Traffic Reader"), ElementsAre(HasSubstr("The Traffic Reader has stopped with error"),
                                                          "          Traffic Reader disconnected"));
}

// Linux cuts a longer datagram to the buffer: a full buffer is the overrun, and the reader goes on.
TEST_F(UdpReaders, DatagramSizesAroundTheBuffer) {
  const std::uint16_t port = startTraffic(true);
  sendDatagram(port, datagramOfLength(16383));
  sendDatagram(port, datagramOfLength(16384));
  sendDatagram(port, datagramOfLength(20000));
  sendDatagram(port, test::feedDatagram());
  EXPECT_TRUE(waitUntil([] { return queued() == 2; }, 5s));
  EXPECT_THAT(logLinesWith("buffer overrun"),
              ElementsAre("buffer overrun: 16384 bytes", "buffer overrun: 16384 bytes"));
  EXPECT_EQ(g_trafficReader.count.load(), 2u);
}

// The count of the bad datagrams past a second's 100 lines comes once the second is over, also when nothing
// follows them, and when the reader stops.
TEST_F(UdpReaders, BadDatagramsPastTheLimitAreCounted) {
  test::FakeSteadyClock clock;
  const std::uint16_t port = startTraffic(true);
  std::uint32_t marks = 0;
  // In batches, each followed by a good datagram that shows the batch processed: none is lost to a full buffer.
  const auto sendBad = [&](int times) {
    for (int sent = 0; sent < times; sent += 20) {
      for (int i = sent; i < std::min(times, sent + 20); ++i) sendDatagram(port, test::feedDatagram({{2, "north"}}));
      sendDatagram(port, test::feedDatagram({{1, std::to_string(30001 + marks)}}));
      ++marks;
      ASSERT_TRUE(waitUntil([&] { return queued() == marks; }));
    }
  };
  sendBad(120);
  clock.advance(1s);
  EXPECT_TRUE(waitUntil([] { return !logLinesWith("more bad datagrams").empty(); }));
  sendBad(130);
  gf_stopReaders();
  ASSERT_TRUE(gf_joinReaders());
  EXPECT_EQ(logLinesWith("exception in processLineSub: lat:north").size(), 200u);
  const auto lines = test::lines(test::logText());
  const auto stopped = std::find(lines.begin(), lines.end(), "Traffic Reader has stopped");
  ASSERT_NE(stopped, lines.end());
  EXPECT_EQ(*(stopped - 1), "30 more bad datagrams");
  EXPECT_THAT(logLinesWith("more bad datagrams"), ElementsAre("20 more bad datagrams", "30 more bad datagrams"));
}

// A feed at the queue's bound: the drops after a minute's warning are counted once the minute is over, also when
// nothing follows them, and when the reader stops.
TEST_F(UdpReaders, FeedDropsPastTheWarningAreCounted) {
  test::FakeSteadyClock clock;
  {
    std::lock_guard lock(g_trafficRunningMutex);
    for (std::uint32_t i = 0; i < g_feedQueueLimit; ++i) g_feedQueue.emplace_back().hexid = i;
  }
  const std::uint16_t port = startTraffic(true);
  std::uint32_t hexid = 30000;
  // Few enough at a time that none is lost to a full buffer; each batch taken whole before the next.
  const auto sendNewest = [&](int times) {
    for (int i = 0; i < times; ++i) sendDatagram(port, test::feedDatagram({{1, std::to_string(++hexid)}}));
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(g_trafficRunningMutex);
      return g_feedQueue.back().hexid == hexid;
    })) << "wait for the reader to queue record " << hexid;
  };
  const std::string warning = "==> feed queue full (50000 records): ";
  sendNewest(1);
  sendNewest(10);
  clock.advance(1min);
  EXPECT_TRUE(waitUntil([] { return !logLinesWith("more oldest dropped").empty(); }))
      << "wait for the count after the minute";
  sendNewest(1);
  sendNewest(7);
  gf_stopReaders();
  ASSERT_TRUE(gf_joinReaders());
  EXPECT_EQ(queued(), g_feedQueueLimit);
  const auto lines = test::lines(test::logText());
  const auto stopped = std::find(lines.begin(), lines.end(), "Traffic Reader has stopped");
  ASSERT_NE(stopped, lines.end());
  EXPECT_EQ(*(stopped - 1), warning + "7 more oldest dropped");
  EXPECT_THAT(logLinesWith("feed queue"),
              ElementsAre(warning + "1 oldest dropped", warning + "10 more oldest dropped",
                          warning + "1 oldest dropped", warning + "7 more oldest dropped"));
}

TEST_F(UdpReaders, RepeatsKeptOnlyWhenLocal) {
  for (const bool localOnly : {true, false}) {
    SCOPED_TRACE(localOnly);
    setIntake(true);
    const std::uint16_t port = startTraffic(localOnly);
    const std::string datagram = test::feedDatagram();
    sendDatagram(port, datagram);
    sendDatagram(port, datagram);
    sendDatagram(port, test::feedDatagram({{1, "20002"}}));  // a different one marks the end
    EXPECT_TRUE(waitUntil([] { return g_trafficReader.count.load() >= 2 && queued() >= 2; }, 5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(queued(), localOnly ? 3u : 2u);
    gf_stopReaders();
    ASSERT_TRUE(gf_joinReaders());
    gf_resetReaders();
    g_trafficReader.count.store(0);
    test::TempDirTest::TearDown();
    test::TempDirTest::SetUp();
    gf_openLog();
  }
}

TEST_F(UdpReaders, IndicatorsOffReceivingSilentReceiving) {
  EXPECT_EQ(g_mainWindow.trafficIndicator.load(), ReaderIndicator::Off);
  const std::uint16_t port = startTraffic(true);
  EXPECT_EQ(g_mainWindow.trafficIndicator.load(), ReaderIndicator::Receiving);
  EXPECT_EQ(g_mainWindow.qnhIndicator.load(), ReaderIndicator::Receiving);
  g_mainWindow.rtLinkUp.store(true);
  gf_checkReaderActivity();  // nothing received yet
  EXPECT_EQ(g_mainWindow.trafficIndicator.load(), ReaderIndicator::Silent);
  EXPECT_FALSE(g_trafficIndicatorLatched.load());
  sendDatagram(port, test::feedDatagram());
  ASSERT_TRUE(waitUntil([] { return g_trafficReader.count.load() == 1; }, 5s));
  gf_checkReaderActivity();
  EXPECT_EQ(g_mainWindow.trafficIndicator.load(), ReaderIndicator::Receiving);
  EXPECT_TRUE(g_trafficIndicatorLatched.load());
  sendDatagram(port, test::feedDatagram({{1, "20002"}}));
  ASSERT_TRUE(waitUntil([] { return g_trafficReader.count.load() == 2; }, 5s));
  gf_checkReaderActivity();  // latched: stays as it is
  EXPECT_EQ(g_mainWindow.trafficIndicator.load(), ReaderIndicator::Receiving);
  g_mainWindow.rtLinkUp.store(false);
  gf_checkReaderActivity();  // only while the link is up
  EXPECT_EQ(g_mainWindow.trafficIndicator.load(), ReaderIndicator::Receiving);
}

// Stopping wakes both receives at once; a restarted reader receives again on the same objects.
TEST_F(UdpReaders, BothStopPromptlyFromAnotherThreadAndRestart) {
  startTraffic(true);
  startQnh();
  const auto stopAt = std::chrono::steady_clock::now();
  gf_stopReaders();
  EXPECT_TRUE(gf_joinReaders());
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 1100ms);
  EXPECT_THAT(logLinesWith("Traffic Reader"),
              ElementsAre("          Traffic Reader connected", "Traffic Reader has stopped",
                          "          Traffic Reader disconnected"));
  EXPECT_THAT(logLinesWith("QNH Reader"), ElementsAre("          QNH Reader connected", "QNH Reader has stopped",
                                                      "          QNH Reader disconnected"));
  EXPECT_EQ(g_mainWindow.trafficIndicator.load(), ReaderIndicator::Off);
  EXPECT_EQ(g_mainWindow.qnhIndicator.load(), ReaderIndicator::Off);

  gf_resetReaders();
  const std::uint16_t port = startTraffic(true);
  sendDatagram(port, test::feedDatagram());
  EXPECT_TRUE(waitUntil([] { return queued() == 1; }, 5s));
}

TEST_F(UdpReaders, StartRefusedUntilJoined) {
  startTraffic(true);
  EXPECT_FALSE(gf_startTrafficReader(test::freeLoopbackPort(SOCK_DGRAM), true));
  gf_stopReaders();
  EXPECT_TRUE(gf_joinReaders());
  EXPECT_TRUE(gf_joinReaders());  // nothing left to join
}

TEST_F(UdpReaders, QnhOverUdp) {
  const std::uint16_t port = startQnh();
  sendDatagram(port, R"({"QNH": 2992})");
  sendDatagram(port, R"({"QNH": 998.4})");
  EXPECT_TRUE(waitUntil([] { return g_qnh.load() == 998; }, 5s));
  EXPECT_EQ(g_mainWindow.qnhShown.load(), 998);
  EXPECT_EQ(g_qnhReader.count.load(), 2u);
}

// Every row of the stand-in's malformed feed does what its label says: queued, an overrun, a logged error, a
// short datagram (logged once), nothing for an empty datagram.
TEST_F(UdpReaders, MalformedFeedRowsGiveTheirLabels) {
  ASSERT_EQ(test::runRtStand({"gen", "malformed", "-o", "malformed.txt"}), 0);
  std::vector<std::string> errors;
  std::size_t queuedRows = 0;
  std::size_t overruns = 0;
  std::size_t shortRows = 0;
  std::size_t rows = 0;
  for (const std::string& line : test::lines(test::readFile("malformed.txt"))) {
    const auto colon = line.find(": ");
    if (line.rfind("# ", 0) != 0 || colon == std::string::npos || line.find("rtstand gen") != std::string::npos)
      continue;
    const std::string expect = line.substr(colon + 2);
    ++rows;
    if (expect == "queued") ++queuedRows;
    if (expect == "overrun") ++overruns;
    if (expect == "short") ++shortRows;
    if (expect.rfind("error:", 0) == 0) errors.push_back(expect.substr(6, expect.find("<datagram>") - 6));
  }
  ASSERT_GT(rows, 30u);
  ASSERT_GT(shortRows, 1u);

  const std::uint16_t port = startTraffic(true);
  ASSERT_EQ(test::runRtStand({"replay", "malformed.txt", "--speed", "20", "--udp-port", std::to_string(port),
                              "--qnh-interval", "0"}),
            0);
  EXPECT_TRUE(waitUntil([&] { return queued() == queuedRows; }, 10s));
  EXPECT_TRUE(waitUntil([&] { return logLinesWith("processLineSub").size() >= errors.size(); }, 10s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(queued(), queuedRows);
  EXPECT_EQ(logLinesWith("buffer overrun: 16384 bytes").size(), overruns);
  EXPECT_THAT(logLinesWith("short traffic datagram"), ElementsAre("short traffic datagram: 1 fields"));
  const auto logged = logLinesWith("exception in processLineSub: ");
  ASSERT_EQ(logged.size(), errors.size());
  const std::string prefix = "exception in processLineSub: ";
  for (std::size_t i = 0; i < errors.size(); ++i)
    EXPECT_EQ(logged[i].substr(0, prefix.size() + errors[i].size()), prefix + errors[i]) << i;
}

// A landing replayed over UDP is queued exactly as the stand-in's reference reading says, record by record.
TEST_F(UdpReaders, LandingFeedQueuedAsTheReferenceReadsIt) {
  ASSERT_EQ(test::runRtStand({"gen", "landing", "-o", "landing.txt"}), 0);
  const std::string centre = fmt::format("{},{}", test::kFeedCentre.lat, test::kFeedCentre.lon);
  ASSERT_EQ(test::runRtStand({"classify", "landing.txt", "--centre", centre, "--park", centre, "--park-elev", "364",
                              "--reference", "364"},
                             "classify.jsonl"),
            0);
  std::vector<nlohmann::json> expected;
  for (const std::string& line : test::lines(test::readFile("classify.jsonl"))) {
    const auto reading = nlohmann::json::parse(line);
    if (reading["kind"] == "queued") expected.push_back(reading["record"]);
  }
  ASSERT_GT(expected.size(), 50u);

  g_trafficReader.setParkAirport(ParkSnapshot{test::kFeedCentre, 364.0});
  g_trafficReader.setReferenceElevation(364.0);
  const std::uint16_t port = startTraffic(true);
  // The epoch stamps every datagram, so the pace changes nothing the reader sees.
  ASSERT_EQ(test::runRtStand({"replay", "landing.txt", "--speed", "1000", "--epoch", "1700000000", "--udp-port",
                              std::to_string(port), "--qnh-interval", "0"}),
            0);
  EXPECT_TRUE(waitUntil([&] { return queued() >= expected.size(); }, 10s));
  std::lock_guard lock(g_trafficRunningMutex);
  ASSERT_EQ(g_feedQueue.size(), expected.size());
  const auto optionalEq = [](const std::optional<double>& got, const nlohmann::json& want) {
    return want.is_null() ? !got.has_value() : (got.has_value() && std::abs(*got - want.get<double>()) < 1e-12);
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const FeedRecord& got = g_feedQueue[i];
    const nlohmann::json& want = expected[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(got.hexid, want["hexid"].get<std::uint32_t>());
    EXPECT_EQ(got.timestamp, want["timestamp"].get<double>());
    EXPECT_EQ(got.pos.lat, want["lat"].get<double>());
    EXPECT_EQ(got.pos.lon, want["lon"].get<double>());
    EXPECT_EQ(got.pos.alt, want["alt"].get<double>());
    EXPECT_EQ(got.pos.gs, want["gs"].get<double>());
    EXPECT_NEAR(got.pos.track, want["track"].get<double>(), 1e-9);
    EXPECT_EQ(got.pos.vs, want["vs"].get<double>());
    EXPECT_EQ(got.pos.tas, want["tas"].get<double>());
    EXPECT_EQ(got.pos.airborne != 0, want["airborne"].get<bool>());
    EXPECT_TRUE(optionalEq(got.pos.heading, want["heading"]));
    EXPECT_TRUE(optionalEq(got.pos.roll, want["roll"]));
    EXPECT_EQ(got.flight.callsign, want["callsign"].get<std::string>());
    EXPECT_EQ(got.flight.registration, want["registration"].get<std::string>());
    EXPECT_EQ(g_modelCodes.text(got.flight.key.modelIdx), want["type"].get<std::string>());
    EXPECT_EQ(got.flight.origin.empty() ? "" : got.flight.origin.text(), want["origin"].get<std::string>());
    EXPECT_EQ(got.flight.destination.empty() ? "" : got.flight.destination.text(),
              want["destination"].get<std::string>());
  }
}

// The consumer takes records while the reader queues them and another thread moves the centre, reads the
// counts and clears the collected callsigns.
TEST_F(UdpReaders, ConsumerThreadAlongsideTheReader) {
  const std::uint16_t port = startTraffic(true);
  g_trafficReader.collect.store(true);
  std::atomic<bool> done{false};
  std::atomic<std::size_t> taken{0};
  std::thread consumer([&] {
    while (!done.load()) {
      {
        std::lock_guard lock(g_trafficRunningMutex);
        while (!g_feedQueue.empty() && taken.load() < 1000) {
          g_feedQueue.pop_front();
          taken.fetch_add(1);
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread worker([&] {
    for (int i = 0; i < 200 && !done.load(); ++i) {
      g_trafficReader.setCentre({test::kFeedCentre.lat, test::kFeedCentre.lon + (i % 2) * 1e-4});
      g_trafficReader.setParkAirport(ParkSnapshot{test::kFeedCentre, 364.0});
      g_trafficReader.setReferenceElevation(364.0);
      g_trafficReader.clearSeenCallsigns();
      g_engineTick.fetch_add(1);
      g_mainWindow.rtLinkUp.store(true);
      gf_checkReaderActivity();
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 100; ++i) sendDatagram(port, test::feedDatagram({{1, std::to_string(20001 + i)}}));
  EXPECT_TRUE(waitUntil([&] { return taken.load() + queued() == 100; }, 10s));
  done.store(true);
  consumer.join();
  worker.join();
  EXPECT_GE(g_trafficReader.latestTimestamp.load(), 1700000000.0);
}

// The two readers on their fixed ports with the sample feed and the stand-in's default QNH of 1013.
class ReadersFixedPort : public UdpReaders {};

TEST_F(ReadersFixedPort, SampleFeedOnTheRealTrafficPorts) {
  ASSERT_TRUE(gf_startTrafficReader(g_trafficPort, true));
  ASSERT_TRUE(gf_startQNHReader(g_qnhPort));
  ASSERT_TRUE(waitUntil([] { return logLinesWith(" connected").size() == 2; }, 5s));
  g_qnhReader.lastQnh.store(0);
  const auto feed =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample" / "feed.txt";
  test::RtStand replay({"replay", feed.string(), "--speed", "100", "--qnh", "1013"});
  EXPECT_TRUE(waitUntil([] { return queued() >= 100 && g_mainWindow.qnhShown.load() == 1013; }, 20s));
  replay.kill();
  EXPECT_EQ(g_qnh.load(), 1013);
  EXPECT_GT(g_trafficReader.latestTimestamp.load(), 0.0);
  EXPECT_TRUE(logLinesWith("processLineSub").empty());
}

}  // namespace
}  // namespace qor
