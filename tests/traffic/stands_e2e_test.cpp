// Live aircraft at the park airport's stands with the real SimClient against the simulator stand-in: a static
// aircraft makes way for a live one that the feed shows on its stand; that one settles, pushes back and leaves; a
// second one taxies in, parks on the lone stand and rests there.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apf/apf_reader.h"
#include "stands_fixture.h"
#include "traffic/engine/livery_cache.h"

namespace qor::test {
namespace {

constexpr double kDegPerRad = 180.0 / 3.141592653589793;
constexpr double kFeetPerMetre = 1.0 / 0.3048;

// Stand heading as the fixture sets it, in degrees.
const double kStandHeadingDeg = 1.0 * kDegPerRad;

constexpr std::uint32_t kStaticNr = 7;
constexpr std::string_view kStaticTitle = "Tarvelon B738 Static Stand Air";
const std::string kStaticCallsign = "KLM5*";

// The registration is known to the sample database; the static aircraft stands for the same aircraft.
const FeedRow kOnB{.hexid = 4002001, .callsign = "KLM1234", .model = "B738", .altFt = 0.0, .gsKt = 0.0,
                   .registration = "PH-BXA"};
constexpr std::string_view kOnBTitle = "Tarvelon B738 Stand B Air";
const FeedRow kTaxiing{.hexid = 4002002, .callsign = "DLH77", .model = "A320", .altFt = 0.0, .gsKt = 0.0,
                       .registration = "D-AIZA"};
constexpr std::string_view kTaxiingTitle = "Tarvelon A320 Taxi In Air";

// A point this many metres from p along the course.
LatLon along(const LatLon& p, double courseDeg, double metres) {
  return gf_destination(p, courseDeg / kDegPerRad, metres * kFeetPerMetre);
}

// The row at p, sent at the offset, its feed time moving with the offset.
std::string rowAt(FeedRow row, double offsetS, const LatLon& p, double gsKt, double trackDeg) {
  row.lat = p.lat;
  row.lon = p.lon;
  row.gsKt = gsKt;
  row.trackDeg = trackDeg;
  row.timestamp += offsetS;
  return feedFileRow(row, offsetS) + "\n";
}

class StandsEndToEndTest : public StandsRig {
 protected:
  void SetUp() override {
    StandsRig::SetUp();
    navLightsWhileParked_ = NAV_LIGHTS_WHILE_PARKED.value();
    random_ = RANDOM.value();
    // Off, unlike their defaults: the lights show that the setting is followed, and the cabin is not left to chance.
    NAV_LIGHTS_WHILE_PARKED.setValue(false);
    RANDOM.setValue(false);
    g_apfRead.store(true);
    feedContext.park = ParkSnapshot{{kBaseLat, kBaseLon}, 364.0};
    g_liveryByHexid[kOnB.hexid] = kOnBTitle;
    g_liveryByHexid[kTaxiing.hexid] = kTaxiingTitle;
  }
  void TearDown() override {
    stopSim();
    g_liveryByHexid.erase(kOnB.hexid);
    g_liveryByHexid.erase(kTaxiing.hexid);
    g_apfRead.store(false);
    NAV_LIGHTS_WHILE_PARKED.setValue(navLightsWhileParked_);
    RANDOM.setValue(random_);
    StandsRig::TearDown();
  }

  // A static aircraft on the stand queued for creation, as the static parking places one.
  static void queueStaticOn(std::uint32_t sid, const std::string& registration) {
    staticOn(sid, kStaticNr, kStaticCallsign, registration, AcStatus::Adding2Sim);
    AiCreateRequest request;
    request.init.Latitude = stand(sid).latitude;
    request.init.Longitude = stand(sid).longitude;
    request.init.Altitude = 364.0;
    request.init.Heading = stand(sid).heading * kDegPerRad;
    request.init.OnGround = 1;
    request.callsign = kStaticCallsign;
    request.liveryTitle = kStaticTitle;
    request.hexid = kStaticNr;
    g_staticCreateQueue.push_back(request);
  }

  static const LiveAc* record(const FeedRow& row) { return gf_findLiveAc(row.hexid); }
  static bool parkedActive(const FeedRow& row) {
    const LiveAc* a = record(row);
    return a != nullptr && a->status == AcStatus::Active && a->phase == AcPhase::Parked;
  }

  // The stand's one option; null when it has none or several.
  static const StandOption* onlyOption(std::uint32_t sid) {
    return stand(sid).options.size() == 1 ? &stand(sid).options.front() : nullptr;
  }

  bool navLightsWhileParked_ = true;
  bool random_ = true;
};

// The phases the aircraft went through after its birth, one entry per change.
void notePhase(const LiveAc* aircraft, std::vector<AcPhase>& phases) {
  if (aircraft == nullptr || aircraft->phase == AcPhase::Birth) return;
  if (phases.empty() || phases.back() != aircraft->phase) phases.push_back(aircraft->phase);
}

HalfHourSet slots(std::uint32_t first, std::uint32_t last) {
  HalfHourSet set;
  for (std::uint32_t s = first; s <= last; ++s) set.set(s);
  return set;
}

TEST_F(StandsEndToEndTest, StaticMakesWayLiveParksPushesBackAndAnotherParks) {
  const LatLon atB = standAt(kB);
  const LatLon atF = standAt(kF);
  // A cargo mark on the lone stand: the cabin lights stay off there.
  stand(kF).cargo = 1;
  queueStaticOn(kB, kOnB.registration);

  // The first aircraft stands on B, is pushed back tail first and taxies off.
  const double behindB = kStandHeadingDeg + 180.0;
  std::string feed = "# standing on B, pushed back, taxiing away\n";
  const LatLon standing = along(atB, 0.0, 1.0);
  for (const double offset : {5.0, 21.0, 37.0}) feed += rowAt(kOnB, offset, standing, 0.0, kStandHeadingDeg);
  feed += rowAt(kOnB, 60.0, along(atB, behindB, 40.0), 4.0, behindB);
  feed += rowAt(kOnB, 80.0, along(atB, behindB, 80.0), 4.0, behindB);
  feed += rowAt(kOnB, 100.0, along(atB, behindB, 130.0), 5.0, behindB);
  const LatLon pushEnd = along(atB, behindB, 130.0);
  feed += rowAt(kOnB, 120.0, along(pushEnd, behindB + 90.0, 100.0), 10.0, behindB + 90.0);
  feed += rowAt(kOnB, 140.0, along(pushEnd, behindB + 90.0, 200.0), 10.0, behindB + 90.0);
  // The second aircraft taxies north towards F and stops 12 m short of it.
  feed += "# taxiing in towards F\n";
  const std::pair<double, double> taxiIn[] = {{30.0, 300.0}, {50.0, 150.0}, {70.0, 40.0}};  // offset, metres south
  for (const auto& [offset, southM] : taxiIn) {
    feed += rowAt(kTaxiing, offset, along(atF, 180.0, southM), 12.0, 0.0);
  }
  const LatLon stop = along(atF, 180.0, 12.0);
  feed += rowAt(kTaxiing, 80.0, stop, 2.0, 0.0);
  feed += rowAt(kTaxiing, 96.0, stop, 0.0, 0.0);
  feed += rowAt(kTaxiing, 112.0, stop, 0.0, 0.0);
  scheduleFeed(parseFeedRows(feed));
  startSim();

  // The static aircraft is created on B and settles before the live one appears.
  ASSERT_TRUE(runScaled(2000, [] {
    const StaticAc* s = findStatic(kStaticNr);
    return s != nullptr && s->status == AcStatus::Active;
  }));
  EXPECT_FALSE(simObject(kStaticCallsign).is_null());

  // The live aircraft is placed on B, recorded at slot 20; three half hours pass before its feed leaves the stand.
  ASSERT_TRUE(runScaled(6000, [] {
    if (!parkedActive(kOnB)) return false;
    g_nowSlot = DaySlot(1, 23);
    return true;
  })) << logText();
  const auto world = simDump();
  const auto creation = std::find_if(world["creations"].begin(), world["creations"].end(),
                                     [](const auto& c) { return c["atcId"] == kOnB.callsign; });
  ASSERT_NE(creation, world["creations"].end());
  EXPECT_NEAR((*creation)["latitude"].get<double>(), atB.lat, 1e-9);
  EXPECT_NEAR((*creation)["longitude"].get<double>(), atB.lon, 1e-9);
  EXPECT_NEAR((*creation)["headingDeg"].get<double>(), kStandHeadingDeg, 0.01);
  EXPECT_EQ(record(kOnB)->standId, kB);
  EXPECT_TRUE(logged("B       : KLM5*    PH-BXA makes way for the same live version KLM1234 PH-BXA")) << logText();
  EXPECT_TRUE(logged("B       : KLM1234  parks")) << logText();
  // The static aircraft's removal reaches the simulator.
  ASSERT_TRUE(runScaled(500, [] { return findStatic(kStaticNr) == nullptr; }));
  EXPECT_TRUE(simObject(kStaticCallsign).is_null());
  // Settled 200 ticks after its creation; the events reach the simulator with the next frames.
  runScaled(20);
  expectShutDownAtStand(simObject(kOnB.callsign), 1);
  {
    const StandOption* option = onlyOption(kB);
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->reg, kOnB.registration);
    EXPECT_EQ(option->csPart1, kOnB.callsign);
    EXPECT_EQ(option->day, 1u);
    EXPECT_EQ(option->hh, slots(20, 20));
    EXPECT_EQ(option->real, 1u);
    EXPECT_EQ(option->archived, 0u);
    EXPECT_EQ(option->cpl, 0);
  }

  // The first one pushes back and taxies off while the second one taxies in and parks on F.
  std::vector<AcPhase> leaving;
  std::vector<AcPhase> arriving;
  nlohmann::json pushedBack;
  std::int64_t parkedTick = 0;
  ASSERT_TRUE(runScaled(12000, [&] {
    const std::size_t before = leaving.size();
    notePhase(record(kOnB), leaving);
    if (leaving.size() != before && leaving.back() == AcPhase::PushedBack) pushedBack = simObject(kOnB.callsign);
    notePhase(record(kTaxiing), arriving);
    if (parkedTick == 0 && !arriving.empty() && arriving.back() == AcPhase::Parked) parkedTick = g_engineTick.load();
    return !leaving.empty() && leaving.back() == AcPhase::Taxi && !arriving.empty() &&
           arriving.back() == AcPhase::Parked;
  })) << logText();

  // Pushed back: the stay on B extended to now and completed.
  EXPECT_EQ(leaving, (std::vector<AcPhase>{AcPhase::Parked, AcPhase::PushingBack, AcPhase::PushedBack, AcPhase::Taxi}));
  ASSERT_FALSE(pushedBack.is_null());
  const LatLon pushedTo{pushedBack["latitude"].get<double>(), pushedBack["longitude"].get<double>()};
  EXPECT_NEAR(gf_distanceNm(pushEnd, pushedTo) * 1852.0, 0.0, 5.0) << "where the feed's pushback ends";
  EXPECT_NEAR(gf_courseRad(atB, pushedTo) * kDegPerRad, behindB, 5.0);
  EXPECT_NEAR(pushedBack["headingDeg"].get<double>(), kStandHeadingDeg, 5.0) << "tail first";
  EXPECT_EQ(pushedBack["lights"]["beacon"], 1);
  {
    const StandOption* option = onlyOption(kB);
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->hh, slots(20, 23));
    EXPECT_EQ(option->cpl, 1);
  }

  // Taxied in, claimed F, driven onto it and arrived.
  EXPECT_EQ(arriving, (std::vector<AcPhase>{AcPhase::Taxi, AcPhase::Parking, AcPhase::Parked}));
  const LiveAc& parked = *record(kTaxiing);
  EXPECT_EQ(parked.standId, kF);
  EXPECT_TRUE(logged("F       : DLH77    arrived at stand")) << logText();
  {
    const StandOption* option = onlyOption(kF);
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->reg, kTaxiing.registration);
    EXPECT_EQ(option->day, 1u);
    EXPECT_EQ(option->hh, slots(23, 23));
    EXPECT_EQ(option->cpl, 0);
  }
  // Its stream ends in one stationary position due a week after its arrival.
  ASSERT_EQ(parked.stream.size(), 1u);
  EXPECT_EQ(parked.stream.front().stationary, 1);
  EXPECT_EQ(parked.extendCount, 1);
  constexpr std::int64_t kWeekTicks = 7LL * 24 * 3600 * 100;
  EXPECT_NEAR(static_cast<double>(static_cast<std::int64_t>(parked.stream.front().dueTick) - parkedTick),
              static_cast<double>(kWeekTicks), 5.0);
  runScaled(20);
  const auto onF = simObject(kTaxiing.callsign);
  expectShutDownAtStand(onF, 0);
  EXPECT_LE(gf_distanceNm(atF, {onF["latitude"].get<double>(), onF["longitude"].get<double>()}) * 1852.0, 2.0);
}

}  // namespace
}  // namespace qor::test
