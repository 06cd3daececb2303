// The landing roll's release of spoiler handle and throttle levers, as the simulator stand-in records it.
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "sim_fixture.h"
#include "traffic/engine/movement_air.h"
#include "traffic/links/sim_ids.h"

namespace qor::test {
namespace {

constexpr double kDeg = 0.017453292519943295;

class LandingRollControlsTest : public SimLinkTest {
 protected:
  // An aircraft rolling out on the stand-in's object `objectId`.
  static LiveAc rolling(std::uint32_t objectId, SizeClass sizeClass, double headingDeg, double gs) {
    StreamPos cur;
    cur.lat = 50.05;
    cur.lon = 8.57;
    cur.gs = gs;
    AcProfile profile;
    profile.sizeClass = sizeClass;
    LiveAc a(cur, std::move(profile), 0.0);
    StreamPos next = cur;
    next.lat += 0.001;
    next.gs = gs - 10.0;
    next.dueTick = 1000;
    a.stream.push_back(next);
    a.objectId = objectId;
    a.status = AcStatus::Active;
    a.phase = AcPhase::Taxi;
    a.onGround = 1;
    a.landingRoll = 1;
    a.touchdownHeading = 90.0 * kDeg;
    a.heading = headingDeg * kDeg;
    return a;
  }

  // The stand-in's record of the controls writes to the object: the held ones, then any release.
  std::uint64_t controlsWrites(const std::string& atcId) {
    const nlohmann::json::json_pointer count(fmt::format("/dataWrites/{}/count", gf_simId(DataDefinitionId::Controls)));
    const auto o = object(atcId);
    return o.is_object() && o.contains(count) ? o[count].get<std::uint64_t>() : 0;
  }
};

TEST_F(LandingRollControlsTest, ReleasedAtTheRunwayExitAndAt90KtExceptForLight) {
  struct Case {
    const char* name;
    double headingDeg, gs;
  };
  const Case cases[] = {{"runway_left_at_15_deg", 105.0, 60.0}, {"straight_at_90_kt", 90.0, 90.0}};
  connect();
  const nlohmann::json held = nlohmann::json::parse(R"({"spoilersPct": 100.0, "throttlePct": [100.0, 100.0, 0.0, 0.0]})");
  const nlohmann::json released = nlohmann::json::parse(R"({"spoilersPct": 0.0, "throttlePct": [0.0, 0.0, 0.0, 0.0]})");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string light = "LT" + std::to_string(n);
    const std::string large = "LG" + std::to_string(n++);
    const std::uint32_t lightId = spawn(light);
    const std::uint32_t largeId = spawn(large);
    ASSERT_NE(lightId, 0u);
    ASSERT_NE(largeId, 0u);
    // As the touchdown leaves them.
    ASSERT_GE(gf_setAiControls(lightId, {100.0, 100.0, 100.0}), 0);
    ASSERT_GE(gf_setAiControls(largeId, {100.0, 100.0, 100.0}), 0);
    LiveAc lightAc = rolling(lightId, SizeClass::Light, c.headingDeg, c.gs);
    LiveAc largeAc = rolling(largeId, SizeClass::Large, c.headingDeg, c.gs);
    groundRoll(lightAc);
    groundRoll(largeAc);
    // One connection in order: once the large one's release arrived, a release of the light one would have
    // arrived before it. The stand-in's objects start released, so the writes are counted, not the state.
    ASSERT_TRUE(waitUntil([&] { return controlsWrites(large) >= 2; }, 10s));
    EXPECT_EQ(controlsWrites(large), 2u);
    EXPECT_EQ(object(large)["controls"], released);
    EXPECT_EQ(controlsWrites(light), 1u);
    EXPECT_EQ(object(light)["controls"], held);
  }
}

}  // namespace
}  // namespace qor::test
