// Control events of the AI objects: remembered throttle and flaps, helicopters, the parked state.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "foundation/geo.h"
#include "traffic/engine/control_events.h"

namespace qor::test {
namespace {

// Each test builds a fresh StaticAc, drives it through the gf_ control functions and compares the
// events recorded for object id 42 with an expected list, so a missing event, an extra one or a
// wrong order all fail.
class ControlEventsTest : public EngineRig {
 protected:
  static StaticAc aircraft(SizeClass sizeClass, std::uint8_t cargo = 0) {
    AcProfile profile;
    profile.sizeClass = sizeClass;
    StaticAc record(std::move(profile), 3, StandPlace{}, cargo);
    // The id is set by hand because the tests ask sentEvents for 42.
    record.objectId = 42;
    return record;
  }
  using Ev = ClientEventId;
};

TEST_F(ControlEventsTest, RememberedIndexes) {
  struct Case {
    const char* name;
    SizeClass sizeClass;
    void (*calls)(StaticAc&);
    std::vector<SentEvent> sent;
  };
  const Case cases[] = {
      {"same_throttle_twice_sent_once", SizeClass::Large,
       [](StaticAc& a) {
         gf_setThrottle(a, 2);
         gf_setThrottle(a, 2);
       },
       {{Ev::THROTTLE_SET, 8191}}},
      {"throttle_none_then_0_sent_again", SizeClass::Large,
       [](StaticAc& a) {
         gf_setThrottle(a, 0);
         // Throttle index 5 puts no event in the list but still replaces the remembered 0, so the
         // third call counts as a change and 0 goes out again.
         gf_setThrottle(a, 5);
         gf_setThrottle(a, 0);
       },
       {{Ev::THROTTLE_SET, 0}, {Ev::THROTTLE_SET, 0}}},
      {"invalid_flaps_remembered_then_0_sent", SizeClass::Large,
       [](StaticAc& a) {
         gf_setFlaps(a, 6);
         gf_setFlaps(a, 0);
       },
       {{Ev::FLAPS_SET, 0}}},
      {"helicopter_throttle_only", SizeClass::Rotorcraft,
       [](StaticAc& a) {
         // For a rotorcraft the first three calls must leave no trace; the throttle event alone is
         // expected.
         gf_setSpoilers(a, 1);
         gf_setGear(a, 1);
         gf_setFlaps(a, 2);
         gf_setThrottle(a, 4);
       },
       {{Ev::THROTTLE_SET, 16383}}},
      {"aeroplane_spoilers_gear_flaps", SizeClass::Heavy,
       [](StaticAc& a) {
         gf_setSpoilers(a, 1);
         gf_setSpoilers(a, 0);
         gf_setGear(a, 1);
         gf_setFlaps(a, 2);
       },
       {{Ev::SPOILERS_SET, 16383}, {Ev::SPOILERS_SET, 0}, {Ev::GEAR_SET, 1}, {Ev::FLAPS_SET, 10240}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole list for id 42 is compared, so events of the case before must be gone.
    resetEngine();
    StaticAc a = aircraft(c.sizeClass);
    c.calls(a);
    EXPECT_EQ(sentEvents(42), c.sent);
  }
}

TEST_F(ControlEventsTest, InvalidFlapsIndexIsLogged) {
  StaticAc a = aircraft(SizeClass::Large);
  gf_setFlaps(a, 6);
  // The rejected index is stored all the same, so the remembered value can lie outside the valid
  // range.
  EXPECT_EQ(a.flapsIndex, 6U);
  EXPECT_NE(logText().find("gf_setFlaps: invalid flaps index"), std::string::npos);
}

TEST_F(ControlEventsTest, ShutDownAtStandCabinLights) {
  struct Case {
    const char* name;
    std::uint8_t cargo;
    bool random;
    int litOfTen;  // lit in ten; -1 = about nine
  };
  const Case cases[] = {
      {"cargo_stand_dark", 1, false, 0},
      {"random_off_always_lit", 0, false, 10},
      {"random_on_nine_in_ten", 0, true, -1},
  };
  const bool randomBefore = RANDOM.value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RANDOM.setValue(c.random);
    // A fixed seed makes the number of lit cabins the same in each run.
    gf_rng().seed(4711);
    int lit = 0;
    constexpr int kTries = 1000;
    for (int i = 0; i < kTries; ++i) {
      resetEngine();
      StaticAc a = aircraft(SizeClass::Large, c.cargo);
      gf_shutDownAtStand(a);
      const std::vector<SentEvent> sent = sentEvents(42);
      // Stops here on a wrong count, because the lines below index up to sent[9].
      ASSERT_EQ(sent.size(), 10U);
      EXPECT_EQ(sent[0], (SentEvent{Ev::THROTTLE_SET, 0}));
      EXPECT_EQ(sent[1], (SentEvent{Ev::FLAPS_SET, 0}));
      EXPECT_EQ(sent[2].event, Ev::ENGINE_AUTO_SHUTDOWN);
      EXPECT_EQ(sent[8], (SentEvent{Ev::LOGO_LIGHTS_SET, 1}));
      ASSERT_EQ(sent[9].event, Ev::CABIN_LIGHTS_SET);
      // The event data is 0 or 1, so the sum counts the lit cabins.
      lit += static_cast<int>(sent[9].data);
    }
    if (c.litOfTen >= 0) {
      EXPECT_EQ(lit, c.litOfTen * kTries / 10);
    } else {
      // Nine in ten of 1000 tries is 900 with a standard deviation of about 9.5, so a margin of 50
      // on both sides leaves ample room for chance.
      EXPECT_GT(lit, 850);
      EXPECT_LT(lit, 950);
    }
  }
  RANDOM.setValue(randomBefore);
}

}  // namespace
}  // namespace qor::test
