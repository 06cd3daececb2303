// Live aircraft at stands: the stand lookups and choice, conflicts on the stand, parking, arrival and the park
// maximum.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "refdata/dbase.h"
#include "stands_fixture.h"

namespace qor::test {
namespace {

constexpr std::uint32_t kNewcomer = 5000001;
constexpr std::uint32_t kExisting = 5000002;
constexpr double kNmPerMetre = 1.0 / 1852.0;

StreamPos groundPos(const LatLon& p, double gsKt = 0.0) {
  StreamPos pos;
  pos.lat = p.lat;
  pos.lon = p.lon;
  pos.gs = gsKt;
  return pos;
}

StaticCandidate candidateOn(std::uint32_t sid) {
  StaticCandidate candidate;
  candidate.standId = sid;
  return candidate;
}

std::string nameOf(std::vector<Stand>::iterator found) { return found == g_stands.end() ? "" : found->id; }

using StandSearchTest = StandsRig;

TEST_F(StandSearchTest, NearestFreeStandFitsAndLearns) {
  struct Case {
    const char* name;
    double radiusOfE;  // metres
    LatLon from;
    double searchM;
    std::string expected;
    bool learned;  // E's radius became the half span minus 1 m
  };
  const LatLon atE = metresFromBase(430.0);
  const std::vector<Case> cases = {
      {"HalfSpan1.5mOverRadiusFits", kB738HalfSpanM - 1.5, atE, 55.0, "E", false},
      {"HalfSpan2.5mOverTakenAt20m", kB738HalfSpanM - 2.5, metresFromBase(430.0, 20.0), 55.0, "E", true},
      {"HalfSpan2.5mOverNotTakenAt25m", kB738HalfSpanM - 2.5, metresFromBase(430.0, 25.0), 55.0, "D", false},
      {"NearerFittingStandWinsOverTooSmall", kB738HalfSpanM - 2.5, metresFromBase(413.0), 55.0, "D", false},
      {"NothingWithinTheSearch", kB738HalfSpanM - 2.5, metresFromBase(1000.0), 55.0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    g_learnedUpdateCount = 0;
    stand(kE).radius = c.radiusOfE * kNmPerMetre;
    stand(kE).radiusChange = 0;
    LiveAc& aircraft = onGround(kNewcomer, "KLM1", c.from);
    EXPECT_EQ(nameOf(gf_nearestFreeStand(c.from, aircraft, c.searchM * kNmPerMetre, 0)), c.expected);
    const double expectedRadiusM = c.learned ? kB738HalfSpanM - 1.0 : c.radiusOfE;
    EXPECT_NEAR(stand(kE).radius / kNmPerMetre, expectedRadiusM, 0.01);
    EXPECT_EQ(stand(kE).radiusChange, c.learned ? 1 : 0);
    EXPECT_EQ(g_learnedUpdateCount, c.learned ? 1u : 0u);
  }
}

TEST_F(StandSearchTest, LearnedRadiusOverlapsItsNeighbour) {
  // D shrunk so that D and E no longer overlap until E learns the B738's size.
  stand(kD).radius = 17.0 * kNmPerMetre;
  gf_numberAndLinkStands(g_stands);
  ASSERT_TRUE(stand(kE).adjacent.empty());
  const LatLon from = metresFromBase(440.0);
  LiveAc& aircraft = onGround(kNewcomer, "KLM1", from);
  ASSERT_EQ(nameOf(gf_nearestFreeStand(from, aircraft, 55.0 * kNmPerMetre, 0)), "E");
  EXPECT_EQ(stand(kE).adjacent, std::vector<std::uint32_t>{kD});
  EXPECT_EQ(stand(kD).adjacent, std::vector<std::uint32_t>{kE});
  EXPECT_EQ(stand(kA).adjacent, std::vector<std::uint32_t>{kB});
}

TEST_F(StandSearchTest, TowedFallbackByLearnedOption) {
  StandOption option;
  option.nr = 1;
  option.real = 1;
  option.csPart1 = "KLM123";
  option.reg = "PH-BXA";
  option.key = *gf_lookupRegistration("PH-BXA");
  stand(kF).options = {option};
  struct Case {
    const char* name;
    std::string callsign;
    bool sameKey;
    double eastOfF;
    std::uint8_t towedMode;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ByCallsignPartWithin85m", "KLM123", false, 80.0, 1, "F"},
      {"ByKeyWithin85m", "XYZ999", true, 80.0, 1, "F"},
      {"NotBeyond85m", "KLM123", false, 90.0, 1, ""},
      {"NeverWithoutCallsign", "", true, 80.0, 1, ""},
      {"NotWithoutTowedMode", "KLM123", false, 80.0, 0, ""},
      {"NotForAnotherAircraft", "XYZ999", false, 80.0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    const LatLon from = metresFromBase(2000.0 + c.eastOfF);
    LiveAc& aircraft = onGround(kNewcomer, c.callsign, from);
    if (c.sameKey) aircraft.profile.flight.key = option.key;
    EXPECT_EQ(nameOf(gf_nearestFreeStand(from, aircraft, 55.0 * kNmPerMetre, c.towedMode)), c.expected);
  }
}

TEST_F(StandSearchTest, HelipadsAreForHelicoptersOnly) {
  struct Case {
    const char* name;
    const char* model;
    std::uint32_t at;
    std::string expected;
  };
  for (const Case& c : {Case{"HelicopterOnHelipad", "EC35", kC, "C"}, Case{"HelicopterNotOnAStand", "EC35", kF, ""},
                        Case{"AeroplaneNeverOnHelipad", "B738", kC, ""}}) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    LiveAc& aircraft = onGround(kNewcomer, "HEL1", standAt(c.at), c.model);
    EXPECT_EQ(nameOf(gf_nearestFreeStand(standAt(c.at), aircraft, 55.0 * kNmPerMetre, 0)), c.expected);
  }
}

TEST_F(StandSearchTest, LiveOccupiedStandIsSkipped) {
  stand(kA).liveOccupied = 1;
  LiveAc& aircraft = onGround(kNewcomer, "KLM1", standAt(kA));
  EXPECT_EQ(nameOf(gf_nearestFreeStand(standAt(kA), aircraft, 55.0 * kNmPerMetre, 0)), "B");
}

TEST_F(StandSearchTest, StandAtPositionKeepsItsAnswer) {
  const LatLon nearB = metresFromBase(25.0, 3.0);
  EXPECT_EQ(gf_standAtPosition(nearB), "") << "the user is not on the ground";
  g_userOnGround.store(true);
  EXPECT_EQ(gf_standAtPosition(nearB), "B");
  stand(kB).id = "B2";
  EXPECT_EQ(gf_standAtPosition(nearB), "B") << "the same position keeps its answer";
  EXPECT_EQ(gf_standAtPosition({nearB.lat + 5e-9, nearB.lon - 5e-9}), "B");
  EXPECT_EQ(gf_standAtPosition(metresFromBase(26.0, 3.0)), "B2");
  EXPECT_EQ(gf_standAtPosition(metresFromBase(30.0, 56.0)), "") << "beyond 55 m";
  gf_clearStands();
  EXPECT_EQ(gf_standAtPosition(metresFromBase(26.0, 3.0)), "") << "no stands";
}

TEST_F(StandSearchTest, UserStandFollowsTheWorkersCopy) {
  userOnGroundAt(metresFromBase(1.0, 4.0));
  runTicks(1);  // the first tick takes the user's copy
  EXPECT_EQ(g_userStand, "A");
  EXPECT_EQ(g_mainWindow.userStand, "A");
  g_mainWindow.userStand = "shown";
  gf_refreshUserStand();
  EXPECT_EQ(g_mainWindow.userStand, "shown") << "an unchanged stand is not written again";
  userOnGroundAt(metresFromBase(700.0, 4.0));
  gf_refreshUserStand();
  EXPECT_EQ(g_userStand, "");
  EXPECT_EQ(g_mainWindow.userStand, "");
  userOnGroundAt(metresFromBase(2.0, 4.0));
  g_userOnGround.store(false);
  gf_refreshUserStand();
  EXPECT_EQ(g_userStand, "") << "airborne";
}

TEST_F(StandSearchTest, StandNames) {
  EXPECT_EQ(gf_standName(kD), "D");
  EXPECT_EQ(gf_standName(0), "sid==0?");
  EXPECT_EQ(gf_standName(-3), "sid==?");
  EXPECT_EQ(gf_standName(99), "sid==?");
}

class SpawnTest : public StandsRig {
 protected:
  // A newcomer standing still at p: its front and second positions are stationary.
  static LiveAc& standingNewcomer(const std::string& callsign, const LatLon& p) {
    LiveAc& aircraft = onGround(kNewcomer, callsign, p);
    aircraft.stream = {groundPos(p), groundPos(p)};
    aircraft.stream[0].stationary = 1;
    aircraft.stream[1].stationary = 1;
    return aircraft;
  }
};

TEST_F(SpawnTest, ChoosesAFreeStandNearTheFirstPosition) {
  struct Case {
    const char* name;
    std::vector<StreamPos> stream;
    double parkAirportEastM;
    std::string reserved;
    bool userOnA;
    std::string expected;
  };
  const LatLon atA = standAt(kA);
  const LatLon westOfA = metresFromBase(-30.0);
  StreamPos still = groundPos(atA);
  still.stationary = 1;
  const std::vector<Case> cases = {
      {"StationaryFrontOnA", {still, still}, 0.0, "", false, "A"},
      {"Beyond5nmOfTheParkAirport", {still, still}, 5.1 * 1852.0, "", false, ""},
      {"ReservedStand", {still, still}, 0.0, "A", false, ""},
      {"TheUsersStand", {still, still}, 0.0, "", true, ""},
      {"MovingSlowlyOntoA", {groundPos(westOfA, 3.0), groundPos(westOfA, 3.0), groundPos(atA)}, 0.0, "", false, "A"},
      {"MovingFasterThan5kt", {groundPos(westOfA, 3.0), groundPos(westOfA, 5.5), groundPos(atA)}, 0.0, "", false, ""},
      {"LastPositionBeyond35m",
       {groundPos(metresFromBase(-40.0), 3.0), groundPos(westOfA, 3.0), groundPos(atA)}, 0.0, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    g_parkAirport.longitude = metresFromBase(c.parkAirportEastM).lon;
    g_reservedStand = c.reserved;
    g_userOnGround.store(false);
    if (c.userOnA) userOnGroundAt(metresFromBase(0.5, 0.5 + static_cast<double>(&c - cases.data())));
    LiveAc& aircraft = onGround(kNewcomer, "KLM1", atA);
    aircraft.stream.assign(c.stream.begin(), c.stream.end());
    const std::optional<Stand> chosen = chooseStandAtSpawn(aircraft);
    EXPECT_EQ(chosen ? chosen->id : "", c.expected);
    EXPECT_EQ(aircraft.removeNow, 0) << "without a stand it taxis";
    if (chosen) {
      EXPECT_EQ(aircraft.stream.front().stationary, 1);
      EXPECT_EQ(aircraft.stream.front().gs, 0.0);
    }
  }
}

TEST_F(SpawnTest, ConflictWithTheAircraftOnTheStand) {
  struct Case {
    const char* name;
    std::string existing;
    AcPhase phase;
    bool feedWhileParked;
    std::string newcomer;
    bool newcomerPlaced;
    bool existingRemoved;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"SameCallsign", "DLH1", AcPhase::Parked, false, "DLH1", true, true, "ac with same callsign DLH1 wants it"},
      {"NewcomerIsTheGhost", "DLH1", AcPhase::Parked, false, "DLH1_", false, false, ""},
      {"ExistingIsTheGhost", "DLH1_", AcPhase::Parked, false, "DLH1", true, true, "DLH1_    ghost, replace by DLH1"},
      {"ExistingReportedByTheFeed", "DLH2", AcPhase::Parked, true, "DLH1", false, false, ""},
      {"OtherCallsignWithoutFeed", "DLH2", AcPhase::PushingBack, false, "DLH1", true, true,
       "DLH2     removed because another live DLH1 wants the stand"},
      {"ExistingTaxiingIsNoConflict", "DLH2", AcPhase::Taxi, false, "DLH1", true, false, ""},
      // A callsign one character longer is another flight, not a ghost: the feed's word decides.
      {"LongerCallsignIsNoGhost", "DLH12", AcPhase::Parked, false, "DLH123", true, true,
       "DLH12    removed because another live DLH123"},
      {"ShorterCallsignIsNoGhost", "DLH123", AcPhase::Parked, true, "DLH12", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    gf_openLog();
    // Another model: the feed intake takes a second aircraft of the same flight and model for the same one.
    LiveAc& existing = parkedOn(kA, kExisting, c.existing, "A320");
    existing.phase = c.phase;
    existing.feedWhileParked = c.feedWhileParked ? 1 : 0;
    LiveAc& newcomer = standingNewcomer(c.newcomer, standAt(kA));
    const std::optional<Stand> chosen = chooseStandAtSpawn(newcomer);
    EXPECT_EQ(chosen.has_value(), c.newcomerPlaced);
    EXPECT_EQ(gf_findLiveAc(kNewcomer)->removeNow, c.newcomerPlaced ? 0 : 1);
    EXPECT_EQ(liveRemoved(kExisting), c.existingRemoved);
    if (!c.line.empty()) {
      EXPECT_TRUE(logged(c.line)) << logText();
    }
  }
}

TEST_F(SpawnTest, AdjacentParkedAircraftMayTouch) {
  struct Case {
    const char* name;
    const char* model;
    std::string callsign;
    AcPhase phase;
    bool placed;
  };
  // A and B lie 30 m apart; a B738 spans 17.9 m each side.
  const std::vector<Case> cases = {
      {"B738OnB", "B738", "DLH2", AcPhase::Parked, false},
      {"WithinTheTenthMargin", "DHC6", "DLH2", AcPhase::PushingBack, false},  // (17.9 + 9.9) x 1.1 >= 30
      {"SmallAircraftOnB", "C172", "DLH2", AcPhase::Parked, true},            // (17.9 + 5.5) x 1.1 < 30
      {"PushedBackOnB", "B738", "DLH2", AcPhase::PushedBack, true},
      {"SameCallsignOnB", "B737", "DLH1", AcPhase::Parked, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    parkedOn(kB, kExisting, c.callsign, c.model).phase = c.phase;
    LiveAc& newcomer = standingNewcomer("DLH1", standAt(kA));
    EXPECT_EQ(chooseStandAtSpawn(newcomer).has_value(), c.placed);
    EXPECT_FALSE(liveRemoved(kExisting));
  }
}

TEST_F(SpawnTest, ParkAtSpawnClearsTheStand) {
  g_staticCandidates = {candidateOn(kA), candidateOn(kF), candidateOn(kA)};
  staticOn(kA, 11, "KLM5*", "PH-BXC");
  staticOn(kA, 12, "KLM6*", "PH-BXD");
  LiveAc& aircraft = parkedOn(kA, kNewcomer, "DLH1");
  aircraft.rotationCountdown = 5;
  aircraft.altStep = 0.2;
  g_nowSlot = DaySlot(3, 17);
  parkAtSpawn(aircraft);
  EXPECT_EQ(aircraft.onGround, 1);
  EXPECT_EQ(aircraft.altStep, 0.0);
  EXPECT_EQ(aircraft.rotationCountdown, 1);
  EXPECT_EQ(aircraft.parkedSince, DaySlot(3, 17));
  ASSERT_EQ(g_staticCandidates.size(), 1u);
  EXPECT_EQ(g_staticCandidates.front().standId, kF);
  EXPECT_TRUE(staticRemoved(11));
  EXPECT_FALSE(staticRemoved(12)) << "only the first";
  EXPECT_TRUE(logged("A       : DLH1     parks over static KLM5* \xE2\x80\x94 static will be removed"));
  const std::vector<SentEvent> events = sentEvents(aircraft.objectId);
  EXPECT_NE(std::find(events.begin(), events.end(), SentEvent{ClientEventId::GEAR_SET, 1}), events.end());
}

TEST_F(SpawnTest, ParkAtSpawnOfATaxiingAircraft) {
  staticOn(kA, 11, "KLM5*", "PH-BXC");
  g_staticCandidates = {candidateOn(kA)};
  LiveAc& aircraft = onGround(kNewcomer, "DLH1", standAt(kA));
  aircraft.phase = AcPhase::Taxi;
  aircraft.rotationCountdown = 5;
  parkAtSpawn(aircraft);
  EXPECT_EQ(aircraft.rotationCountdown, 1);
  EXPECT_EQ(aircraft.parkedSince, DaySlot());
  EXPECT_EQ(g_staticCandidates.size(), 1u);
  EXPECT_FALSE(staticRemoved(11));
}

TEST_F(SpawnTest, RemoveGhost) {
  struct Case {
    const char* name;
    AcPhase phase;
    AcStatus status;
    bool removed;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"FlyingGhost", AcPhase::Flying, AcStatus::Active, true,
       "          DLH1_    is a ghost and will be removed, continue with DLH1"},
      {"ParkedGhost", AcPhase::Parked, AcStatus::Active, true,
       "B       : DLH1_    is a ghost and will be removed, continue with DLH1"},
      {"GhostAlreadyLeaving", AcPhase::Parked, AcStatus::RemovingFromSim, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    LiveAc& ghost = parkedOn(kB, kExisting, "DLH1_");
    ghost.phase = c.phase;
    ghost.status = c.status;
    parkedOn(kA, kNewcomer, "DLH1");
    removeGhost("DLH1");
    EXPECT_EQ(gf_findLiveAc(kExisting)->status == AcStatus::RemovingFromSim && c.status == AcStatus::Active, c.removed);
    EXPECT_EQ(g_ghostCallsigns.size(), c.removed ? 1u : 0u);
    EXPECT_FALSE(liveRemoved(kNewcomer));
    if (!c.line.empty()) {
      EXPECT_TRUE(logged(c.line)) << logText();
    }
  }
}

class ParkingTest : public StandsRig {
 protected:
  // A taxiing aircraft whose stream ends at p.
  static LiveAc& taxiingTo(const LatLon& p, const std::string& callsign = "DLH1") {
    LiveAc& aircraft = onGround(kNewcomer, callsign, metresFromBase(-300.0));
    aircraft.status = AcStatus::Active;
    aircraft.phase = AcPhase::Taxi;
    aircraft.stream = {groundPos(metresFromBase(-300.0), 10.0), groundPos(metresFromBase(-100.0), 10.0),
                       groundPos(p)};
    return aircraft;
  }
};

TEST_F(ParkingTest, ClaimsTheStandItStopsAt) {
  LiveAc& aircraft = taxiingTo(metresFromBase(2.0, 3.0));
  try2Park(aircraft, 0);
  EXPECT_EQ(aircraft.standId, kA);
  EXPECT_EQ(aircraft.standLat, stand(kA).latitude);
  EXPECT_EQ(aircraft.standLon, stand(kA).longitude);
  EXPECT_EQ(aircraft.standHeading, stand(kA).heading);
  EXPECT_EQ(aircraft.standCargo, 0);
  EXPECT_EQ(aircraft.phase, AcPhase::Parking);
  EXPECT_EQ(aircraft.previousPhase, AcPhase::Taxi);
}

TEST_F(ParkingTest, SearchReach) {
  struct Case {
    const char* name;
    double northOfF;
    std::uint8_t towedMode;
    bool claims;
  };
  for (const Case& c : {Case{"TaxiedWithin20m", 19.0, 0, true}, Case{"TaxiedBeyond20m", 30.0, 0, false},
                        Case{"TowedWithin55m", 50.0, 1, true}}) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    LiveAc& aircraft = taxiingTo(metresFromBase(2000.0, c.northOfF));
    try2Park(aircraft, c.towedMode);
    EXPECT_EQ(aircraft.standId, c.claims ? kF : 0u);
  }
}

TEST_F(ParkingTest, SameSearchPointIsSearchedOnce) {
  LiveAc& aircraft = taxiingTo(standAt(kF));
  try2Park(aircraft, 0);
  ASSERT_EQ(aircraft.standId, kF);
  aircraft.standId = 0;
  aircraft.phase = AcPhase::Taxi;
  aircraft.stream.push_back(groundPos(standAt(kF)));
  try2Park(aircraft, 0);
  EXPECT_EQ(aircraft.standId, 0u);
  aircraft.stream.push_back(groundPos(metresFromBase(2001.0)));
  try2Park(aircraft, 0);
  EXPECT_EQ(aircraft.standId, kF);
  aircraft.stream.clear();
  try2Park(aircraft, 0);
  EXPECT_TRUE(logged("try2Park empty sz?"));
}

TEST_F(ParkingTest, LiveAircraftInTheWayAreRemoved) {
  parkedOn(kA, kExisting, "DLH7");
  parkedOn(kB, kExisting + 1, "DLH8");
  LiveAc& aircraft = taxiingTo(standAt(kA));
  try2Park(aircraft, 0);
  EXPECT_EQ(aircraft.standId, kA);
  EXPECT_TRUE(liveRemoved(kExisting));
  EXPECT_TRUE(logged("A       : DLH7     removed, DLH1 wants to park there"));
  EXPECT_TRUE(liveRemoved(kExisting + 1));
  EXPECT_TRUE(logged("B       : DLH8     removed by parking DLH1 at adjacent and possibly colliding stand A"));
}

TEST_F(ParkingTest, StaticAircraftMakeWay) {
  struct Case {
    const char* name;
    AcStatus status;
    bool queued;
    std::string registration;
    bool erased;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"QueuedWithdrawnByHexid", AcStatus::Adding2Sim, true, "PH-BXC", true,
       "queued A       : KLM5*    PH-BXC makes way for DLH1 D-AIXA"},
      {"RequestedRemovedWhenCreated", AcStatus::Adding2Sim, false, "PH-BXC", false, ""},
      {"ActiveRemoved", AcStatus::Active, false, "PH-BXC", false,
       "A       : KLM5*    PH-BXC makes way for DLH1 D-AIXA"},
      {"ActiveSameLiveVersion", AcStatus::Active, false, "D-AIXA", false,
       "A       : KLM5*    D-AIXA makes way for the same live version DLH1 D-AIXA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    gf_openLog();
    staticOn(kA, 11, "KLM5*", c.registration, c.status);
    if (c.queued) {
      AiCreateRequest other;
      other.hexid = 12;
      AiCreateRequest request;
      request.hexid = 11;
      g_staticCreateQueue = {other, request};
    }
    LiveAc& aircraft = taxiingTo(standAt(kA));
    aircraft.profile.flight.registration = "D-AIXA";
    try2Park(aircraft, 0);
    EXPECT_EQ(findStatic(11) == nullptr, c.erased);
    EXPECT_TRUE(staticRemoved(11));
    if (c.queued) {
      EXPECT_EQ(g_staticCreateQueue.size(), 1u);
    }
    if (c.line.empty()) {
      EXPECT_FALSE(logged("makes way")) << logText();
    } else {
      EXPECT_TRUE(logged(c.line)) << logText();
    }
  }
}

TEST_F(ParkingTest, StaticOnAnAdjacentStandMakesWay) {
  staticOn(kB, 11, "KLM5*", "PH-BXC");
  staticOn(kB, 12, "KLM6*", "PH-BXD");
  staticOn(kE, 13, "KLM7*", "PH-BXE");
  LiveAc& aircraft = taxiingTo(standAt(kA));
  try2Park(aircraft, 0);
  EXPECT_TRUE(staticRemoved(11));
  EXPECT_FALSE(staticRemoved(12)) << "one per adjacent stand";
  EXPECT_FALSE(staticRemoved(13));
  EXPECT_TRUE(logged("B       : KLM5*    makes way for DLH1 parking at excluded stand A"));
}

TEST_F(ParkingTest, ArrivalAtTheStand) {
  g_mainWindow.maxPark.store(1);
  g_testNow = 1700000000;
  parkedOn(kF, kExisting, "DLH9");
  g_testNow += 600;
  LiveAc& aircraft = taxiingTo(standAt(kA));
  aircraft.profile.flight.registration = "PH-BXA";
  try2Park(aircraft, 0);
  aircraft.lat = stand(kA).latitude;
  aircraft.lon = stand(kA).longitude;
  aircraft.stream.resize(1);
  g_nowSlot = DaySlot(4, 30);
  arrivedAtStand(aircraft);
  EXPECT_EQ(aircraft.phase, AcPhase::Parked);
  EXPECT_EQ(aircraft.previousPhase, AcPhase::Parking);
  EXPECT_EQ(aircraft.parkedSince, DaySlot(4, 30));
  EXPECT_EQ(aircraft.parkedAt, static_cast<std::int64_t>(g_testNow) * 10000000);
  EXPECT_EQ(aircraft.stream.front().stationary, 1);
  EXPECT_TRUE(logged("A       : DLH1     arrived at stand"));
  EXPECT_EQ(g_newLiveHexids.back(), kNewcomer);
  const std::vector<SentEvent> events = sentEvents(aircraft.objectId);
  EXPECT_NE(std::find(events.begin(), events.end(), SentEvent{ClientEventId::ENGINE_AUTO_SHUTDOWN, 0}), events.end());
  ASSERT_EQ(stand(kA).options.size(), 1u);
  EXPECT_EQ(stand(kA).options.front().day, 4u);
  EXPECT_TRUE(stand(kA).options.front().hh.test(30));
  EXPECT_TRUE(liveRemoved(kExisting)) << "the park maximum of 1";
  EXPECT_FALSE(liveRemoved(kNewcomer));
}

TEST_F(ParkingTest, ArrivalCases) {
  struct Case {
    const char* name;
    double offStandM;
    std::uint8_t towed;
    std::uint8_t liveOccupied;
    AcPhase phase;
    bool removed;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"MoreThan2mOff", 2.5, 0, 0, AcPhase::Taxi, false, ""},
      {"Within2m", 1.5, 0, 0, AcPhase::Parked, false, ""},
      {"TowedAircraft", 0.0, 1, 0, AcPhase::Parked, false, "          towed aircraft "},
      {"StandHeldByAnother", 0.0, 0, 1, AcPhase::Parking, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    stand(kF).liveOccupied = 0;
    LiveAc& aircraft = taxiingTo(standAt(kF));
    try2Park(aircraft, 0);
    ASSERT_EQ(aircraft.standId, kF);
    stand(kF).liveOccupied = c.liveOccupied;
    const LatLon at = metresFromBase(2000.0, c.offStandM);
    aircraft.lat = at.lat;
    aircraft.lon = at.lon;
    aircraft.towed = c.towed;
    arrivedAtStand(aircraft);
    EXPECT_EQ(aircraft.phase, c.phase);
    EXPECT_EQ(liveRemoved(kNewcomer), c.removed);
    if (c.removed) {
      EXPECT_EQ(aircraft.extendCount, 1);
    }
    if (!c.line.empty()) {
      EXPECT_TRUE(logged(c.line + aircraft.profile.flight.text() + " parks")) << logText();
    }
  }
  stand(kF).liveOccupied = 0;
}

TEST_F(ParkingTest, CargoMarkSetAfterTheClaimIsCleared) {
  struct Case {
    const char* name;
    std::string registration;
    std::uint8_t cargoAtClaim;
    std::uint8_t cargoAtArrival;
    std::uint8_t cargoAfter;
  };
  for (const Case& c : {Case{"CargoAircraftMarkSetAfterClaim", "N810FD", 0, 1, 0},
                        Case{"CargoAircraftMarkFromTheClaim", "N810FD", 1, 1, 1},
                        Case{"PassengerAircraft", "D-AIXA", 0, 1, 1}}) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    g_learnedUpdateCount = 0;
    stand(kF).cargo = c.cargoAtClaim;
    stand(kF).cargoChange = 0;
    LiveAc& aircraft = taxiingTo(standAt(kF));
    aircraft.profile.flight.key = *gf_lookupRegistration(c.registration);
    try2Park(aircraft, 0);
    stand(kF).cargo = c.cargoAtArrival;
    aircraft.lat = stand(kF).latitude;
    aircraft.lon = stand(kF).longitude;
    arrivedAtStand(aircraft);
    EXPECT_EQ(stand(kF).cargo, c.cargoAfter);
    EXPECT_EQ(stand(kF).cargoChange, c.cargoAfter != c.cargoAtArrival ? 1 : 0);
    EXPECT_EQ(g_learnedUpdateCount, c.cargoAfter != c.cargoAtArrival ? 1u : 0u);
  }
}

class MaxParkTest : public StandsRig {};

TEST_F(MaxParkTest, OldestLiveGoesFirst) {
  g_mainWindow.maxPark.store(3);
  const std::time_t now = g_testNow;
  g_testNow = now - 200;
  parkedOn(kA, kExisting, "DLH1");
  g_testNow = now - 300;
  parkedOn(kD, kExisting + 1, "DLH2");
  g_testNow = now - 300;
  parkedOn(kF, kExisting + 2, "DLH3");
  g_testNow = now;
  enforceMaxPark(0);
  EXPECT_FALSE(liveRemoved(kExisting + 1)) << "3 of 3";
  enforceMaxPark(1);
  EXPECT_FALSE(liveRemoved(kExisting));
  EXPECT_TRUE(liveRemoved(kExisting + 1)) << "the first of the two oldest";
  EXPECT_FALSE(liveRemoved(kExisting + 2));
  EXPECT_TRUE(logged("D       : DLH2 live max park exceeded, removed"));
}

TEST_F(MaxParkTest, StaticAircraftCount) {
  struct StaticRow {
    AcStatus status;
    DaySlot parkedSince;
  };
  struct Case {
    const char* name;
    bool initialLoadOnly;
    std::int32_t maxPark;
    std::vector<StaticRow> statics;
    int removedStatic;  // index, -1 = none
    bool liveRemoved;
  };
  const std::vector<Case> cases = {
      {"InitialLoadOnlyKeepsLiveRemovesEarliestStatic", true, 1,
       {{AcStatus::Active, DaySlot(1, 10)}, {AcStatus::Active, DaySlot(1, 5)}, {AcStatus::Active, DaySlot(1, 5)}}, 1,
       false},
      {"EarlierWeekdayIsEarlier", true, 1,
       {{AcStatus::Active, DaySlot(2, 1)}, {AcStatus::Active, DaySlot(1, 40)}}, 1, false},
      {"RemovingStaticCountsButStays", false, 3,
       {{AcStatus::Active, DaySlot(1, 5)}, {AcStatus::RemovingFromSim, DaySlot(1, 9)}}, 0, false},
      {"EarliestStaticAlreadyLeaving", false, 3,
       {{AcStatus::RemovingFromSim, DaySlot(1, 1)}, {AcStatus::Active, DaySlot(1, 5)}}, -1, false},
      {"WithinTheMaximum", false, 4, {{AcStatus::Active, DaySlot(1, 5)}}, -1, false},
      {"NoMaximum", false, 0, {{AcStatus::Active, DaySlot(1, 5)}}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTraffic();
    INITIAL_LOAD_ONLY.setValue(c.initialLoadOnly);
    g_mainWindow.maxPark.store(c.maxPark);
    parkedOn(kA, kExisting, "DLH1");
    parkedOn(kF, kExisting + 1, "DLH2");
    for (std::size_t i = 0; i < c.statics.size(); ++i) {
      staticOn(kD, static_cast<std::uint32_t>(20 + i), "ST" + std::to_string(i) + "*", "", c.statics[i].status)
          .parkedSince = c.statics[i].parkedSince;
    }
    enforceMaxPark(0);
    for (std::size_t i = 0; i < c.statics.size(); ++i) {
      if (c.statics[i].status != AcStatus::Active) continue;
      EXPECT_EQ(staticRemoved(static_cast<std::uint32_t>(20 + i)), static_cast<int>(i) == c.removedStatic) << i;
    }
    EXPECT_EQ(liveRemoved(kExisting) || liveRemoved(kExisting + 1), c.liveRemoved);
  }
}

}  // namespace
}  // namespace qor::test
