// Traffic records: start values of new aircraft, status and phase names, the per-class performance rows.
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "foundation/geo.h"
#include "traffic/engine/aircraft.h"

namespace qor {
namespace {

// Only the callsign and registration are set; the other fields keep their defaults.
FlightRecord flight(std::string callsign) {
  FlightRecord f;
  f.callsign = std::move(callsign);
  f.registration = "D-AIBA";
  return f;
}

TEST(TrafficRecords, NewLiveAircraftStartValues) {
  StreamPos first;
  first.lat = 50.0;
  first.dueTick = 3000;
  const LiveAc ac(first, gf_makeAcProfile(flight("DLH4AB")), 1700000000.5);
  EXPECT_EQ(ac.status, AcStatus::Buffer);
  EXPECT_EQ(ac.phase, AcPhase::Birth);
  EXPECT_EQ(ac.previousPhase, AcPhase::Birth);
  EXPECT_EQ(ac.dueAdvanceWindow, 1000u);
  EXPECT_EQ(ac.dueDelayWindow, 1000u);
  EXPECT_EQ(ac.rotationCountdown, 1);
  EXPECT_EQ(ac.agl, 2500.0);
  // NaN compares unequal even to itself, so an equality check could not confirm this start value.
  EXPECT_TRUE(std::isnan(ac.curve.controlEastM));
  EXPECT_TRUE(std::isnan(ac.curve.controlNorthM));
  EXPECT_EQ(ac.curve.endT, 0.0);
  // An assertion that ends the test here, because front() on an empty container is undefined.
  ASSERT_EQ(ac.stream.size(), 1u);
  EXPECT_EQ(ac.stream.front().dueTick, 3000u);
  EXPECT_EQ(ac.lastFeedTime, 1700000000.5);
  EXPECT_EQ(ac.standLat, 0.0);
  EXPECT_EQ(ac.standId, 0u);
  EXPECT_EQ(ac.throttleIndex, 5u);
  EXPECT_EQ(ac.flapsIndex, 4u);
  EXPECT_FALSE(ac.respawnHeading.has_value());
  EXPECT_FALSE(ac.flareGroundElevation.has_value());
  EXPECT_EQ(ac.profile.flight.callsign, "DLH4AB");
}

TEST(TrafficRecords, StaticAircraftKeepsTheLiveStepsAtZero) {
  // The arguments come back below as stand id 7, latitude 50.1, longitude 8.6, heading 1.5 and
  // cargo 1.
  const StaticAc ac(gf_makeAcProfile(flight("DLH1*")), 7, StandPlace{50.1, 8.6, 1.5}, 1);
  EXPECT_EQ(ac.profile.maxAltStep, 0.0);
  EXPECT_EQ(ac.profile.standSpeedKt, 0.0);
  EXPECT_EQ(ac.profile.currentTurnStep, 0.0);
  EXPECT_EQ(ac.objectId, 0u);
  EXPECT_EQ(ac.standId, 7u);
  EXPECT_EQ(ac.standLat, 50.1);
  EXPECT_EQ(ac.standLon, 8.6);
  EXPECT_EQ(ac.standHeading, 1.5);
  EXPECT_EQ(ac.standCargo, 1);
  EXPECT_EQ(ac.parkedSince, DaySlot{});
  EXPECT_EQ(ac.status, AcStatus::Buffer);
  EXPECT_EQ(ac.removeNow + ac.removeWhenCreated + ac.creationCancelled, 0);
}

TEST(TrafficRecords, StatusAndPhaseNames) {
  EXPECT_EQ(gf_statusName(AcStatus::Buffer), "buffer");
  EXPECT_EQ(gf_statusName(AcStatus::RemovingFromSim), "removingfromsim");
  EXPECT_EQ(gf_phaseName(AcPhase::PushingBack), "pushing_back");
  EXPECT_EQ(gf_phaseName(AcPhase::TakeOff), "take_off");
  EXPECT_EQ(gf_phaseName(AcPhase::Birth), "birth");
}

TEST(TrafficRecords, ValuesOutsideTheTablesThrow) {
  // Takes any callable. ADD_FAILURE records a failure without throwing, so a call that returns
  // normally is still reported; an exception of another type passes the handler and fails the
  // test.
  const auto expectInvalidKey = [](auto call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
      EXPECT_STREQ(e.what(), "invalid unordered_map<K, T> key");
    }
  };
  expectInvalidKey([] { gf_statusName(static_cast<AcStatus>(5)); });
  expectInvalidKey([] { gf_phaseName(static_cast<AcPhase>(8)); });
  expectInvalidKey([] { gf_performanceOf(static_cast<SizeClass>(6)); });
  // Covers the low end: a check against an upper bound alone would let a negative index through.
  expectInvalidKey([] { gf_performanceOf(static_cast<SizeClass>(-1)); });
}

TEST(TrafficRecords, ProfileTakesItsClassRow) {
  const AcProfile p = gf_makeAcProfile(flight("N172SP"));  // no database: every model is Light
  EXPECT_EQ(p.sizeClass, SizeClass::Light);
  EXPECT_EQ(p.flareTicks, 250u);
  EXPECT_EQ(p.settleTicks, 250u);
  EXPECT_EQ(p.rotationTicks, 100u);
  EXPECT_EQ(p.climbPitchTicks, 200u);
  EXPECT_DOUBLE_EQ(p.turnStep, 0.15 * g_deg2rad);
  // Read from the table directly, since profiles made here are always Light and never reach these
  // rows.
  EXPECT_EQ(gf_performanceOf(SizeClass::Heavy).minTakeOffGsKt, 150.0);
  EXPECT_EQ(gf_performanceOf(SizeClass::Rotorcraft).rotationPitchDeg, -20.0);
}

// Each pitch is the table value spread up or down by exactly its percentage, and the two are drawn apart.
TEST(TrafficRecords, PitchVariationsAreExactAndIndependent) {
  // The nominal pitches serve only the failure messages, which print the ratio: 1.025 or 0.975 for
  // rotation, 1.05 or 0.95 for climb.
  const double a = -9.0 * g_deg2rad;
  const double b = -15.0 * g_deg2rad;
  std::set<std::pair<bool, bool>> seen;
  for (int i = 0; i < 400 && seen.size() < 4; ++i) {
    const AcProfile p = gf_makeAcProfile(flight("N172SP"));
    // Up means larger in magnitude: -9 becomes -9.225 degrees, down gives -8.775; climb gives
    // -15.75 or -14.25. The comparison is exact, so the order of operations matters: regrouping
    // the formula can change the last bit and fail the test.
    const bool rotationUp = p.rotationPitch == (-9.0 + -9.0 * 2.5 / 100.0) * g_deg2rad;
    const bool rotationDown = p.rotationPitch == (-9.0 - -9.0 * 2.5 / 100.0) * g_deg2rad;
    const bool climbUp = p.climbPitch == (-15.0 + -15.0 * 5.0 / 100.0) * g_deg2rad;
    const bool climbDown = p.climbPitch == (-15.0 - -15.0 * 5.0 / 100.0) * g_deg2rad;
    ASSERT_TRUE(rotationUp || rotationDown) << p.rotationPitch / a;
    ASSERT_TRUE(climbUp || climbDown) << p.climbPitch / b;
    // The assertions above leave one direction true for each pitch, so false here means down.
    seen.insert({rotationUp, climbUp});
  }
  // Two pitches sharing one draw would yield only two pairs, and the loop would run out at 400.
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace qor
