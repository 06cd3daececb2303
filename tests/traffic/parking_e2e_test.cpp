// The park airport with the real SimClient against the simulator stand-in: chosen under the user on the ground,
// filled with static aircraft one creation slot at a time, a static making way for a live arrival, and everything
// removed and learned when the user climbs away; and a new flight's stand request served by the worker.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "foundation/paths.h"
#include "livery/livery_data.h"
#include "livery/livery_index.h"
#include "refdata/airports_list.h"
#include "stand_options.h"
#include "traffic/engine/livery_cache.h"
#include "traffic/engine/park_airports.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

constexpr double kDegPerRad = 180.0 / 3.141592653589793;
constexpr double kFeetPerMetre = 1.0 / 0.3048;
// The stand-in's user, on the ground.
constexpr LatLon kUser{50.0455, 8.5636};
constexpr double kStandHeadingDeg = 90.0;
constexpr std::string_view kPublisher = "fixturepub";
constexpr std::string_view kStaticTitle = "Tarvelon KLM B738 Park Air";
// 2024-06-14T09:30:00Z, the stand-in's clock: a Friday, half hour 19.
constexpr std::time_t kScenarioEpoch = 1718357400;

LatLon eastOfUser(double metres) { return gf_destination(kUser, 90.0 / kDegPerRad, metres * kFeetPerMetre); }

struct FixtureStand {
  const char* id;
  double eastM;
};
// U1 lies under the user, R1 is reserved in my_park_airports.txt, X1 overlaps S1; every stand has an option for
// this half hour.
constexpr FixtureStand kFixtureStands[] = {{"U1", 0.0},   {"R1", 100.0}, {"S1", 200.0}, {"X1", 230.0},
                                           {"S2", 400.0}, {"S3", 500.0}, {"S4", 600.0}};

std::string fixtureAirportXml() {
  std::string stands;
  int n = 0;
  for (const FixtureStand& s : kFixtureStands) {
    const LatLon at = eastOfUser(s.eastM);
    ++n;
    stands += fmt::format(
        "    <parkpos id=\"{}\" latitude=\"{:.7f}\" longitude=\"{:.7f}\" heading=\"{}\" radius=\"20.0\" "
        "cargo=\"false\" ramp=\"false\">\n"
        "      <opt reg=\"PH-TV{}\" airl=\"KLM\" type=\"B738\" day=\"5\" hh=\"17:21\" cs=\"KLM10{}\" />\n"
        "    </parkpos>\n",
        s.id, at.lat, at.lon, kStandHeadingDeg, n, n);
  }
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
  <meta>
    <info name="author" value="Tarvelon" />
    <info name="version" value="11.14.0" />
    <info name="copyright" value="Copyright (c) Tarvelon developers. All rights reserved." />
    <info name="sim" value="1" />
  </meta>
  <parameters>
    <parameter name="airport_name" value="Fixture Main" />
    <parameter name="publisher" value="{}" />
    <parameter name="altitude" value="364" />
  </parameters>
  <parkpositions>
{}  </parkpositions>
</root>
)",
                     kPublisher, stands);
}

// A live aircraft that lands on S2 while its static stands there.
const FeedRow kArrival{.hexid = 4003001, .callsign = "DLH500", .model = "A320", .altFt = 0.0, .gsKt = 0.0,
                       .registration = "D-AIZB"};
constexpr std::string_view kArrivalTitle = "Tarvelon A320 Park Arrival Air";

class ParkingEndToEndTest : public StandOptionsRig {
 protected:
  void SetUp() override {
    StandOptionsRig::SetUp();
    gf_clearStands();
    g_parkAirport = SupportedAirport{};
    g_testNow = kScenarioEpoch;
    g_nowSlot = DaySlot(5, 19);
    airpHeight_ = AIRP_HEIGHT.value();
    matchingDepth_ = MATCHING_DEPTH.value();
    navLightsWhileParked_ = NAV_LIGHTS_WHILE_PARKED.value();
    // Every stand that may take one gets a static aircraft; above 2000 ft the park airport is out of sight.
    CUSTOM_PARKING_PERCENTAGE.setValue(100);
    AIRP_HEIGHT.setValue(2000);
    MATCHING_DEPTH.setValue(2);
    NAV_LIGHTS_WHILE_PARKED.setValue(false);

    savedAirports_ = std::move(g_supportedAirports);
    savedCodes_ = std::move(g_supportedAirportCodes);
    SupportedAirport eddf;
    eddf.icao = IcaoCode("EDDF");
    eddf.iata = IataCode("FRA");
    eddf.latitude = 50.0365;
    eddf.longitude = 8.5613;
    eddf.altitude = 364.0F;
    g_supportedAirports = {eddf};
    g_supportedAirportCodes = {eddf.icao};

    fs::create_directories(g_pathMyThirdparty.path());
    writeFile(g_pathMyThirdparty.path() / "EDDF.xml", fixtureAirportXml());
    writeFile(g_pathMyParkAirports.path(), "EDDF,R1\n");
    ASSERT_TRUE(lf_readMyParkAirports());

    fs::create_directories(g_pathOutputInfo.path());
    fs::create_directories(g_pathOutputErrors.path());
    g_scannedLiveries.clear();
    LiveryData livery;
    livery.title = kStaticTitle;
    livery.key.airlineIdx = gf_internAirlineCode("KLM");
    livery.key.modelIdx = gf_internModelCode("B738");
    g_scannedLiveries.push_back(livery);
    lf_writeScannedLiveries();
    g_scannedLiveries.clear();
    gf_requestLiveryIndexReset();
    gf_processScannedLiveries();
    g_liveryByHexid[kArrival.hexid] = kArrivalTitle;
    feedContext.park = ParkSnapshot{kUser, 364.0};
  }
  void TearDown() override {
    stopSim();
    gf_resetParkAirport();
    gf_resetTraffic();
    g_parkAirports.clear();
    g_parkAirportPending = false;
    g_distanceRefPos = LatLon{};
    g_userOnGroundKnown.store(false);
    g_stopRequested.store(false);
    g_exitReason.store(ExitReason::NotYetSet);
    g_restartCountdown.store(0);
    g_liveryByHexid.erase(kArrival.hexid);
    gf_resetLiveryIndexes();
    gf_requestLiveryIndexReset();
    g_supportedAirports = std::move(savedAirports_);
    g_supportedAirportCodes = std::move(savedCodes_);
    AIRP_HEIGHT.setValue(airpHeight_);
    MATCHING_DEPTH.setValue(matchingDepth_);
    NAV_LIGHTS_WHILE_PARKED.setValue(navLightsWhileParked_);
    StandOptionsRig::TearDown();
  }

  // The user's position as SimClient keeps it, and the worker's copy of it.
  static void knowTheUserPosition() {
    gf_requestUserAircraftState();
    ASSERT_TRUE(waitUntil([] { return gf_userState().latitude != 0.0; }));
    gf_setUserAircraft(gf_userState());
  }
  // The connect phase's on-ground request for every simulator second.
  static void knowTheUserOnGround() {
    {
      std::lock_guard lock(g_simConnectMutex);
      ASSERT_GE(SimConnect_RequestDataOnSimObject(g_simConnect.load(), 108, 409, SIMCONNECT_OBJECT_ID_USER,
                                                  SIMCONNECT_PERIOD_SECOND),
                0);
    }
    ASSERT_TRUE(waitUntil([] { return g_userOnGroundKnown.load(); }));
  }

  static std::uint32_t sidOf(std::string_view id) {
    const auto it = std::find_if(g_stands.begin(), g_stands.end(), [&](const Stand& s) { return s.id == id; });
    return it == g_stands.end() ? 0 : it->sid;
  }

  static std::size_t activeStatics() {
    return static_cast<std::size_t>(std::count_if(g_staticAcs.begin(), g_staticAcs.end(),
                                                  [](const StaticAc& s) { return s.status == AcStatus::Active; }));
  }

  // The stand-in's objects whose ATC ID marks a static aircraft.
  std::vector<nlohmann::json> simStatics() {
    std::vector<nlohmann::json> found;
    const auto world = simDump();
    for (const auto& o : world["aiObjects"]) {
      if (o["atcId"].get<std::string>().ends_with('*')) found.push_back(o);
    }
    return found;
  }

 private:
  std::int32_t airpHeight_ = 0;
  std::int32_t matchingDepth_ = 0;
  bool navLightsWhileParked_ = true;
  std::vector<SupportedAirport> savedAirports_;
  std::unordered_set<IcaoCode> savedCodes_;
};

TEST_F(ParkingEndToEndTest, StaticsFillTheParkAirportMakeWayAndGoWhenTheUserClimbsAway) {
  startSim();
  knowTheUserPosition();
  // On the ground as the on-ground record says; its state is not known yet when the file is read, so that the
  // reserved stand stays R1 and the user's stand U1 is kept free as well.
  g_userOnGround.store(true);

  // The first step chooses the airport under the user, the next reads its file and calculates.
  gf_staticParkingStep(false);
  ASSERT_EQ(g_parkAirport.icao, IcaoCode("EDDF")) << logText();
  ASSERT_TRUE(g_stands.empty());
  gf_staticParkingStep(false);
  ASSERT_EQ(g_stands.size(), std::size(kFixtureStands)) << logText();
  EXPECT_EQ(g_reservedStand, "R1");
  const std::set<std::uint32_t> keptFree = {sidOf("U1"), sidOf("R1"), sidOf("X1")};
  ASSERT_EQ(g_staticCandidates.size(), 4u) << logText();
  knowTheUserOnGround();

  // Placed one per creation slot until the candidates are used up, then settled.
  std::vector<std::uint32_t> placedAtTicks;
  std::size_t placed = 0;
  const auto notePlacement = [&] {
    if (g_staticAcs.size() > placed) placedAtTicks.push_back(g_engineTick.load());
    placed = g_staticAcs.size();
  };
  ASSERT_TRUE(runScaled(6000, [] { return activeStatics() == 4; }, notePlacement)) << logText();
  ASSERT_EQ(placedAtTicks.size(), 4u);
  for (std::size_t i = 1; i < placedAtTicks.size(); ++i) EXPECT_GE(placedAtTicks[i] - placedAtTicks[i - 1], 50u);
  std::uint32_t onS2 = 0;
  for (const StaticAc& s : g_staticAcs) {
    EXPECT_FALSE(keptFree.contains(s.standId)) << gf_standName(s.standId);
    if (s.standId == sidOf("S2")) onS2 = s.profile.hexid;
  }
  ASSERT_NE(onS2, 0u);
  const std::string onS2Callsign = findStatic(onS2)->profile.flight.callsign;

  const auto world = simDump();
  std::size_t created = 0;
  for (const auto& c : world["creations"]) {
    if (!c["atcId"].get<std::string>().ends_with('*')) continue;
    ++created;
    const auto s = std::find_if(g_staticAcs.begin(), g_staticAcs.end(),
                                [&](const StaticAc& a) { return a.profile.flight.callsign == c["atcId"]; });
    ASSERT_NE(s, g_staticAcs.end()) << c.dump();
    EXPECT_EQ(c["onGround"], 1);
    EXPECT_NEAR(c["latitude"].get<double>(), stand(s->standId).latitude, 1e-9);
    EXPECT_NEAR(c["longitude"].get<double>(), stand(s->standId).longitude, 1e-9);
    EXPECT_NEAR(c["headingDeg"].get<double>(), kStandHeadingDeg, 0.01);
  }
  EXPECT_EQ(created, 4u);
  // The last static settled in the last tick: its shut-down goes out with the coming frames.
  ASSERT_TRUE(simCaughtUp());
  for (const auto& o : simStatics()) expectShutDownAtStand(o, 1);

  // A live aircraft stands on S2: the static there goes, the live one parks on S2.
  std::string feed;
  for (const double offset : {5.0, 21.0, 37.0}) {
    FeedRow row = kArrival;
    const LatLon at = standAt(sidOf("S2"));
    row.lat = at.lat;
    row.lon = at.lon;
    row.trackDeg = kStandHeadingDeg;
    row.timestamp += offset;
    feed += feedFileRow(row, offset) + "\n";
  }
  scheduleFeed(parseFeedRows(feed));
  ASSERT_TRUE(runScaled(8000, [&] {
    const LiveAc* a = gf_findLiveAc(kArrival.hexid);
    return a != nullptr && a->status == AcStatus::Active && a->phase == AcPhase::Parked && findStatic(onS2) == nullptr;
  })) << logText();
  EXPECT_EQ(gf_findLiveAc(kArrival.hexid)->standId, sidOf("S2"));
  runScaled(20);
  EXPECT_TRUE(simObject(onS2Callsign).is_null());
  EXPECT_EQ(simStatics().size(), 3u);
  const auto learned = std::find_if(stand(sidOf("S2")).options.begin(), stand(sidOf("S2")).options.end(),
                                    [](const StandOption& o) { return o.reg == kArrival.registration; });
  ASSERT_NE(learned, stand(sidOf("S2")).options.end());
  const HalfHourSet learnedHh = learned->hh;
  const bool learnedCpl = learned->cpl != 0;

  // The user climbs above the park airport's height, 5 nm away: every static goes, the stay is learned.
  ASSERT_EQ(sim->command(fmt::format("teleport {:.6f} {:.6f} 3500", kUser.lat + 5.0 / 60.0, kUser.lon)), "ok");
  ASSERT_TRUE(runScaled(3000, [] { return !g_userOnGround.load() && gf_userAircraft().altAboveGround > 2000.0; }));
  gf_staticParkingStep(false);
  EXPECT_TRUE(g_parkAirport.icao.empty());
  ASSERT_TRUE(runScaled(3000, [&] { return g_staticAcs.empty() && simStatics().empty(); })) << logText();

  const fs::path learnedFile = g_pathLearnedThirdparty.path() / std::string(kPublisher) / "EDDF.xml";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(learnedFile.c_str())) << learnedFile << "\n" << logText();
  const pugi::xml_node option =
      doc.select_node(fmt::format("//parkpos[@id='S2']/opt[@reg='{}']", kArrival.registration).c_str()).node();
  ASSERT_TRUE(option) << readFile(learnedFile);
  EXPECT_EQ(gf_hours2bitset(option.attribute("hh").value()), learnedHh) << option.attribute("hh").value();
  EXPECT_TRUE(learnedHh.test(19));
  EXPECT_EQ(std::string(option.attribute("cs").value()), kArrival.callsign);
  EXPECT_EQ(option.attribute("cpl").as_bool(), learnedCpl);
}

TEST_F(ParkingEndToEndTest, ANewFlightsStandRequestBecomesTheFrontEntrysReservedStand) {
  // The park airport is read before the user's ground state is known: nothing is stored then.
  g_userOnGround.store(true);
  userOnGroundAt(kUser);
  gf_staticParkingStep(false);
  gf_staticParkingStep(false);
  ASSERT_EQ(g_stands.size(), std::size(kFixtureStands)) << logText();
  ASSERT_EQ(g_parkAirports.front().reservedStand, "R1");

  startSim();
  knowTheUserPosition();
  knowTheUserOnGround();
  ASSERT_EQ(sim->command("load Flights\\Other.FLT"), "ok");
  ASSERT_TRUE(waitUntil([] { return g_stopRequested.load(); }));
  runTicks(1);
  EXPECT_EQ(g_parkAirports.front().reservedStand, "U1");
  EXPECT_EQ(readFile(g_pathMyParkAirports.path()), "EDDF,U1\n");
}

}  // namespace
}  // namespace qor::test
