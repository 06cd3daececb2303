// The window's commands carried out by a running loop: the harness's whole run
// with statics at the sample airport and live aircraft from a feed on loopback.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "../traffic/traffic_fixture.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/timeutil.h"
#include "foundation/util.h"
#include "platform/test_driver.h"
#include "shell/main_window.h"
#include "shell/shell_harness.h"
#include "support/test_support.h"
#include "traffic/links/udp_reader.h"
#include "world.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kRunLimit = 60s;
constexpr auto kSecondsLimit = 15s;  // a few simulator seconds at the harness's
                                     // scale, with room for the sanitizers
// Longer than one n % 30 of the loop at the harness's scale of 10.
constexpr auto kPast30 = 5s;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// One aircraft of the feed. Airborne ones fly south at 220 kt from north of the
// sample airport, each on its own meridian; a ground one stands still where it
// is put.
struct FeedAircraft {
  std::uint32_t hexid;  // decimal, above the numbers kept for statics
  std::string callsign;
  std::string registration;
  double lon;
  std::optional<LatLon> ground;
  bool on = true;
};

// Every 10 s of program time one row per aircraft that is on, stamped with the
// program's clock.
class Feed {
 public:
  explicit Feed(std::uint16_t port) : sender_(port) {}

  FeedAircraft& add(FeedAircraft aircraft) { return aircraft_.emplace_back(std::move(aircraft)); }

  void sendWhenDue() {
    const std::time_t now = gf_systemNow();
    if (last_ != 0 && now - last_ < 10) return;
    if (last_ == 0) start_ = now;
    last_ = now;
    const double lat = kFeedCentre.lat + 0.1 - kDegPerSecond * static_cast<double>(now - start_);
    for (const FeedAircraft& a : aircraft_) {
      if (!a.on) continue;
      FieldChanges fields = {{1, std::to_string(a.hexid)},   {9, a.callsign}, {10, "A20N"},
                             {11, a.registration},           {12, "CDG"},     {13, "FRA"},
                             {14, fmt::format("{}.00", now)}};
      if (a.ground) {
        fields.insert(fields.end(), {{2, fmt::format("{:.6f}", a.ground->lat)},
                                     {3, fmt::format("{:.6f}", a.ground->lon)},
                                     {4, "364"},
                                     {5, "0"},
                                     {7, "90.0"},
                                     {8, "0.0"},
                                     {20, "-1"},
                                     {25, "90.0"}});
      } else {
        fields.insert(
            fields.end(),
            {{2, fmt::format("{:.6f}", lat)}, {3, fmt::format("{:.6f}", a.lon)}, {7, "180.0"}, {25, "180.0"}});
      }
      sender_.send(feedDatagram(fields));
    }
  }

  // Until the condition holds, feeding meanwhile; false at the limit.
  template <typename Condition>
  bool until(Condition condition, std::chrono::milliseconds limit = kRunLimit) {
    return waitUntil(
        [&] {
          sendWhenDue();
          return condition();
        },
        limit);
  }
  void feedFor(std::chrono::milliseconds span) {
    until([] { return false; }, span);
  }

 private:
  static constexpr double kDegPerSecond = 220.0 * 1852.0 / 3600.0 / 111120.0;
  UdpSender sender_;
  std::vector<FeedAircraft> aircraft_;
  std::time_t start_ = 0;
  std::time_t last_ = 0;
};

// The stand-in's AI objects by the ATC id the program gave them (live aircraft:
// the callsign), with their position and nav switch.
struct SimAircraft {
  std::uint32_t objectId;
  std::string atcId;
  LatLon at;
  DWORD nav;
};

std::vector<SimAircraft> simAircraft(ShellHarness& h) {
  std::vector<SimAircraft> all;
  h.sim().withWorld([&](simstand::World& world) {
    for (const auto& [id, o] : world.aiObjects())
      all.push_back({id, o.atcId, {o.latitudeDeg, o.longitudeDeg}, o.lights[0]});
  });
  return all;
}

// The feed's callsigns: DLH72nn, DLH73nn and QQQ73nn.
bool isLive(const SimAircraft& a) {
  return a.atcId.size() == 7 &&
         (a.atcId.starts_with("DLH72") || a.atcId.starts_with("DLH73") || a.atcId.starts_with("QQQ73"));
}

std::set<std::string> liveCallsigns(ShellHarness& h) {
  std::set<std::string> callsigns;
  for (const SimAircraft& a : simAircraft(h))
    if (isLive(a)) callsigns.insert(a.atcId);
  return callsigns;
}

std::size_t staticsInSim(ShellHarness& h) {
  const auto all = simAircraft(h);
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [](const SimAircraft& a) { return !isLive(a); }));
}

std::string displayed(std::string MainWindow::*text) {
  std::lock_guard lock(g_mainWindow.displayMutex);
  return g_mainWindow.*text;
}

bool clickControl(int id) { return platform::click(id) && platform::pumpUntilIdle(); }
bool selectItem(int id, int index) { return platform::select(id, index) && platform::pumpUntilIdle(); }

class CommandsRunTest : public TempDirTest {
 protected:
  void TearDown() override {
    harness_.reset();
    TempDirTest::TearDown();
  }

  // VANDREL: the readers follow straight after the simulator, and the program
  // keeps waiting for RealTraffic, so that a scan box restarts the run. The
  // manual radius of 40 nm takes the whole feed; on the ground the automatic
  // one would be 10.
  ShellHarness& startHarness(std::vector<std::pair<std::string, std::string>> settings) {
    settings.emplace_back("VANDREL", "true");
    settings.emplace_back("AUTO_RANGE", "false");
    harness_.emplace(dir() / "run", HarnessOptions{10.0, std::move(settings)});
    harness_->start();
    return *harness_;
  }

  // The readers connected and the park airport's statics in the simulator.
  static void waitForStatics(ShellHarness& h) {
    ASSERT_TRUE(waitUntil([&] { return contains(h.log(), "Traffic Reader connected"); }, kRunLimit)) << h.log();
    ASSERT_TRUE(waitUntil([&] { return staticsInSim(h) > 0; }, kRunLimit)) << "no statics placed";
  }

  std::optional<ShellHarness> harness_;
};

// One run as a user gives the commands one after the other: statics placed, 24
// airborne and one parked live aircraft; then the scan box restarts the run
// with the aircraft alive (AddressSanitizer watches the restart), and the
// second run shows the deeper matching.
TEST_F(CommandsRunTest, CommandsFixedPortAreCarriedOutByTheRunningLoop) {
  ShellHarness& h = startHarness({{"MAX_LIVE_SEL", "100"}, {"MATCHING_DEPTH", "2"}});
  ASSERT_NO_FATAL_FAILURE(waitForStatics(h));

  // The airborne ones east of the airport, nearest first; the parked one on a
  // static's stand.
  Feed feed(g_trafficPort);
  constexpr std::size_t kAirborne = 24;
  for (std::size_t i = 0; i < kAirborne; ++i)
    feed.add({static_cast<std::uint32_t>(20001 + i), fmt::format("DLH{}", 7201 + i),
              fmt::format("G-EKX{}", static_cast<char>('A' + i)), kFeedCentre.lon + 0.02 * static_cast<double>(i + 1),
              std::nullopt});
  const SimAircraft standTaken = simAircraft(h).front();
  feed.add({20100, "DLH7300", "G-EKZZ", 0.0, standTaken.at});
  const auto airborne = [](int i) { return fmt::format("DLH{}", 7201 + i); };
  ASSERT_TRUE(feed.until([&] { return liveCallsigns(h).size() == kAirborne + 1; }))
      << fmt::format("live: {}", liveCallsigns(h).size()) << h.log();

  {
    SCOPED_TRACE("NAV_LIGHTS_WHILE_PARKED: the switch goes to the statics and the parked live aircraft only");
    const auto flying = [&] {
      std::map<std::string, DWORD> nav;
      for (const SimAircraft& a : simAircraft(h))
        if (isLive(a) && a.atcId != "DLH7300") nav[a.atcId] = a.nav;
      return nav;
    };
    // A new aircraft's lights come on with its first flight steps.
    const auto allOn = [&] {
      const auto nav = flying();
      return std::all_of(nav.begin(), nav.end(), [](const auto& entry) { return entry.second == 1U; });
    };
    ASSERT_TRUE(feed.until(allOn, kSecondsLimit));
    for (const bool on : {false, true}) {
      ASSERT_TRUE(clickControl(NAV_LIGHTS_WHILE_PARKED.controlId()));
      EXPECT_EQ(h.savedSetting("NAV_LIGHTS_WHILE_PARKED"), on ? "true" : "false");
      const auto switched = [&] {
        for (const SimAircraft& a : simAircraft(h)) {
          const bool parked = !isLive(a) || a.atcId == "DLH7300";
          if (parked && a.nav != (on ? 1U : 0U)) return false;
        }
        return true;
      };
      EXPECT_TRUE(feed.until(switched, kSecondsLimit)) << "on " << on;
      EXPECT_TRUE(allOn()) << "the flying ones keep their nav lights, on " << on;
    }
  }

  {
    SCOPED_TRACE("cs->oid fills the list with the callsigns of the flying live aircraft");
    ASSERT_TRUE(clickControl(g_csOidButton.controlId()));
    ASSERT_TRUE(
        feed.until([&] { return platform::controlState(CALLSIGN_2_OBJECTID.controlId()).items.size() == kAirborne; },
                   kSecondsLimit))
        << platform::controlState(CALLSIGN_2_OBJECTID.controlId()).items.size();
  }
  const std::vector<std::wstring> callsignItems = platform::controlState(CALLSIGN_2_OBJECTID.controlId()).items;
  const auto itemOf = [&](const std::string& callsign) {
    const auto at =
        std::find(callsignItems.begin(), callsignItems.end(), std::wstring(callsign.begin(), callsign.end()));
    return at == callsignItems.end() ? -1 : static_cast<int>(at - callsignItems.begin());
  };
  EXPECT_EQ(itemOf("DLH7300"), -1) << "the parked one is not listed";

  {
    SCOPED_TRACE("MAX_LIVE_SEL 100 -> 10 with 25 active: the 15 farthest leave the simulator");
    ASSERT_TRUE(selectItem(MAX_LIVE_SEL.controlId(), 1));
    EXPECT_EQ(h.savedSetting("MAX_LIVE_SEL"), "10");
    std::set<std::string> kept = {"DLH7300"};
    for (int i = 0; i < 9; ++i) kept.insert(airborne(i));
    EXPECT_TRUE(feed.until([&] { return liveCallsigns(h) == kept; }, kSecondsLimit))
        << fmt::format("left: {}", fmt::join(liveCallsigns(h), " "));
  }

  {
    SCOPED_TRACE("a listed callsign: its object id one simulator second later, or that it has left");
    struct Row {
      std::string callsign;
      bool present;
    };
    for (const Row& r : {Row{airborne(20), false}, Row{airborne(4), true}}) {
      const int item = itemOf(r.callsign);
      ASSERT_GE(item, 0) << r.callsign;
      ASSERT_TRUE(selectItem(CALLSIGN_2_OBJECTID.controlId(), item));
      std::string answer;
      EXPECT_TRUE(feed.until([&] { return !(answer = displayed(&MainWindow::csOidAnswer)).empty(); }, kSecondsLimit));
      std::string expected = "has left";
      for (const SimAircraft& a : simAircraft(h))
        if (a.atcId == r.callsign) expected = "= " + gf_objectIdText(a.objectId);
      EXPECT_EQ(answer, expected) << r.callsign;
      EXPECT_EQ(expected != "has left", r.present) << r.callsign;
    }
    EXPECT_TRUE(platform::controlState(g_blockButton.controlId()).enabled);
  }

  {
    SCOPED_TRACE("Block: that aircraft leaves the simulator on the next second, the others stay");
    const std::set<std::string> before = liveCallsigns(h);
    ASSERT_TRUE(clickControl(g_blockButton.controlId()));
    EXPECT_EQ(h.savedSetting("BLOCK_CALLSIGN"), airborne(4));
    std::set<std::string> expected = before;
    expected.erase(airborne(4));
    EXPECT_TRUE(feed.until([&] { return liveCallsigns(h) == expected; }, kSecondsLimit))
        << fmt::format("left: {}", fmt::join(liveCallsigns(h), " "));
  }

  {
    SCOPED_TRACE("Flush static: no statics left, INITIAL_LOAD_ONLY ticked but not saved");
    ASSERT_TRUE(clickControl(g_flushStaticButton.controlId()));
    EXPECT_TRUE(feed.until([&] { return staticsInSim(h) == 0; }, kSecondsLimit)) << staticsInSim(h) << " left";
    EXPECT_TRUE(platform::controlState(INITIAL_LOAD_ONLY.controlId()).checked);
    EXPECT_NE(h.savedSetting("INITIAL_LOAD_ONLY"), "true");
  }

  {
    SCOPED_TRACE("MATCHING_DEPTH lowered keeps the no-match list (the close-down lists it)");
    // No airline livery for it: at depth 2 it goes into the no-match list.
    FeedAircraft& unmatched = feed.add({20200, "QQQ7390", "D-QQQQ", kFeedCentre.lon + 0.02, std::nullopt});
    feed.feedFor(3s);
    unmatched.on = false;
    ASSERT_TRUE(selectItem(MATCHING_DEPTH.controlId(), 0));
    EXPECT_EQ(h.savedSetting("MATCHING_DEPTH"), "1");
    feed.feedFor(kPast30);
  }

  {
    SCOPED_TRACE("SCAN_LIVERIES before RealTraffic connected: a restart after 2 s that scans");
    const fs::path scanned = h.folder().program / g_pathLiveriesScanned.path();
    ASSERT_TRUE(fs::exists(scanned));
    fs::remove(scanned);
    ASSERT_TRUE(clickControl(SCAN_LIVERIES.controlId()));
    EXPECT_TRUE(waitUntil([&] { return contains(h.log(), "Your liveries will be scanned"); }, kSecondsLimit))
        << h.log();
    EXPECT_TRUE(waitUntil([&] { return contains(h.log(), "Restarting after 2 seconds"); }, kRunLimit)) << h.log();
    EXPECT_TRUE(waitUntil([&] { return fs::exists(scanned); }, kRunLimit)) << "LiveriesScanned.xml not rewritten";
    ASSERT_TRUE(waitUntil([&] { return occurrences(h.log(), "Traffic Reader connected") >= 2; }, kRunLimit)) << h.log();
    const std::string log = h.log();
    const std::size_t list = log.find("No match found for:");
    ASSERT_NE(list, std::string::npos) << log;
    EXPECT_TRUE(contains(log.substr(list, log.find("\n\n", list) - list), "D-QQQQ")) << log.substr(list, 400);
  }

  {
    SCOPED_TRACE("MATCHING_DEPTH raised empties the no-match list: an aircraft in it is matched again");
    Feed second(g_trafficPort);
    second.add({20300, "DLH7391", "G-QQQQ", kFeedCentre.lon + 0.02, std::nullopt});
    // At depth 1 only its registration could match: it goes into the no-match
    // list and stays out.
    second.feedFor(kPast30);
    EXPECT_FALSE(liveCallsigns(h).contains("DLH7391"));
    ASSERT_TRUE(selectItem(MATCHING_DEPTH.controlId(), 1));
    EXPECT_TRUE(second.until([&] { return liveCallsigns(h).contains("DLH7391"); }, kSecondsLimit)) << h.log();
  }

  ASSERT_TRUE(platform::close());
  EXPECT_EQ(h.waitForExit(kRunLimit), 0);
}

// A radius chosen by hand and saved holds from the start of the next run: the feed's aircraft beyond it are not
// created, those within it are.
TEST_F(CommandsRunTest, SavedManualRadiusFixedPortBoundsTheAircraftCreatedFromTheStart) {
  constexpr std::int32_t kRadiusNm = 12;
  ShellHarness& h = startHarness({{"RANGE", std::to_string(kRadiusNm)}});
  ASSERT_NO_FATAL_FAILURE(waitForStatics(h));
  EXPECT_EQ(g_rangeNm.load(), kRadiusNm);
  EXPECT_EQ(platform::controlState(RANGE.controlId()).text, std::to_wstring(kRadiusNm));

  // Flying south from 6 nm north of the airport, east of it: the near ones within 9 nm of the user for the test's
  // first 15 s, the far ones never nearer than 13.5 nm, well within the 40 nm a run begins with.
  Feed feed(g_trafficPort);
  std::set<std::string> near;
  std::set<std::string> far;
  for (int i = 0; i < 3; ++i) {
    feed.add({static_cast<std::uint32_t>(20001 + i), fmt::format("DLH{}", 7201 + i), fmt::format("G-EKN{}", i),
              kFeedCentre.lon + 0.05 * (i + 1), std::nullopt});
    near.insert(fmt::format("DLH{}", 7201 + i));
    feed.add({static_cast<std::uint32_t>(20011 + i), fmt::format("DLH{}", 7211 + i), fmt::format("G-EKF{}", i),
              kFeedCentre.lon + 0.35 + 0.05 * i, std::nullopt});
    far.insert(fmt::format("DLH{}", 7211 + i));
  }
  ASSERT_TRUE(feed.until([&] {
    const std::set<std::string> live = liveCallsigns(h);
    return std::includes(live.begin(), live.end(), near.begin(), near.end());
  })) << fmt::format("live: {}", fmt::join(liveCallsigns(h), " ")) << h.log();
  // Five more rounds of the feed: time enough for the far ones to be created too.
  feed.feedFor(kPast30);
  for (const std::string& callsign : far) EXPECT_FALSE(liveCallsigns(h).contains(callsign)) << callsign;

  ASSERT_TRUE(platform::close());
  EXPECT_EQ(h.waitForExit(kRunLimit), 0);
}

// The UI thread's handlers against the worker's loop: clicks and list choices
// as fast as the window takes them while 50 live aircraft and the statics of
// the park airport are moved. Run by the ThreadSanitizer pass; the close
// afterwards shows that nothing waits on anything for ever.
TEST_F(CommandsRunTest, ConcurrentClicksFixedPortAndSelectionsWhileTheLoopRuns) {
  ShellHarness& h = startHarness({});
  ASSERT_NO_FATAL_FAILURE(waitForStatics(h));
  Feed feed(g_trafficPort);
  for (std::uint32_t i = 0; i < 50; ++i)
    feed.add({20001 + i, fmt::format("DLH{}", 7201 + i), fmt::format("D-AK{:02}", i),
              kFeedCentre.lon + 0.01 * static_cast<double>(i % 25 + 1), std::nullopt});
  ASSERT_TRUE(feed.until([&] { return liveCallsigns(h).size() >= 10; })) << h.log();

  // None of them restarts the run, opens a message box or leaves the program.
  const int clicks[] = {NAV_LIGHTS_WHILE_PARKED.controlId(),
                        OBJECTID_LIST.controlId(),
                        AIRBORNE_ONLY.controlId(),
                        AUTO_RANGE.controlId(),
                        COLLISION_USER_GND.controlId(),
                        COLLISION_LIVE_PARKED_GND.controlId(),
                        INITIAL_LOAD_ONLY.controlId(),
                        PARK_SOFT.controlId(),
                        LIG_PRIORITIZE.controlId(),
                        g_csOidButton.controlId(),
                        g_blockButton.controlId(),
                        g_unblockButton.controlId(),
                        g_nowButton.controlId(),
                        g_rereadButton.controlId(),
                        g_flushStaticButton.controlId()};
  struct Choice {
    int id;
    int items;
  };
  const Choice choices[] = {{MATCHING_DEPTH.controlId(), 4}, {RANGE.controlId(), 20},
                            {MAX_LIVE_SEL.controlId(), 7},   {AR_ABOVE_HEIGHT.controlId(), 11},
                            {MAX_FIT_FL.controlId(), 20},    {CALLSIGN_2_OBJECTID.controlId(), 5}};
  constexpr int kActions = 1000;
  for (int n = 0; n < kActions; ++n) {
    feed.sendWhenDue();
    const std::size_t pick = static_cast<std::size_t>(n) / 2;
    if (n % 2 == 0) {
      platform::click(clicks[pick % std::size(clicks)]);
    } else {
      const Choice& c = choices[pick % std::size(choices)];
      platform::select(c.id, static_cast<int>(pick % static_cast<std::size_t>(c.items)));
    }
    // Queued as a quick user's input is; input to a control disabled at that
    // moment is dropped. The limit only tells a hang from a busy machine.
    if (n % 20 == 19) {
      ASSERT_TRUE(platform::pumpUntilIdle(kRunLimit)) << "the window stopped taking input at action " << n;
    }
  }
  EXPECT_TRUE(contains(h.log(), "Traffic Reader connected"));
  ASSERT_TRUE(platform::close());
  EXPECT_EQ(h.waitForExit(kRunLimit), 0) << h.log();
}

}  // namespace
}  // namespace qor::test
