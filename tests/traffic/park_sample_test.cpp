// The sample folder's EDDF as the park airport at the sample scenario's time and place, and what the park airport
// hands to the automatic radius and leaves behind when it is reset.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apf/apf_reader.h"
#include "apf/stands.h"
#include "foundation/paths.h"
#include "foundation/timeutil.h"
#include "refdata/airports_list.h"
#include "shell/controls.h"
#include "stands_fixture.h"
#include "traffic/engine/park_airports.h"
#include "traffic/engine/parking_adjust.h"
#include "traffic/engine/user_removals.h"
#include "traffic/links/sim_user.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// 2024-06-14T09:30:00Z, the sample scenario's clock: a Friday, half hour 19.
constexpr std::time_t kScenarioEpoch = 1718357400;
const DaySlot kScenarioSlot{5, 19};

// The sample scenario's user aircraft.
LatLon scenarioUser() {
  const auto scenario = nlohmann::json::parse(readFile(sampleFolder() / "scenario.json"));
  return {scenario["user"]["latitude"].get<double>(), scenario["user"]["longitude"].get<double>()};
}

// The engine rig with the sample's supported-airports list and its EDDF as the user's own airport file.
class ParkSampleTest : public StandsRig {
 protected:
  void SetUp() override {
    StandsRig::SetUp();
    // The sample's airport is chosen by the test, not set by the rig.
    gf_clearStands();
    g_parkAirport = SupportedAirport{};
    savedAirports_ = std::move(g_supportedAirports);
    savedCodes_ = std::move(g_supportedAirportCodes);
    gf_resetSupportedAirports();
    fs::create_directories("input");
    fs::copy_file(sampleFolder() / "input" / "airports.enc", fs::path("input") / "airports.enc");
    {
      EnvGuard key("TARVELON_DATA_KEY", sampleDataKey().c_str());
      ASSERT_TRUE(gf_readAirports());
    }
    fs::create_directories(g_pathMyThirdparty.path());
    fs::copy_file(sampleFolder() / "server" / "MSFS" / "archive" / "stock" / "EDDF.xml",
                  g_pathMyThirdparty.path() / "EDDF.xml");
    g_testNow = kScenarioEpoch;
    g_nowSlot = kScenarioSlot;
    destination_ = DESTINATION.value();
    DESTINATION.setValue("");
  }
  void TearDown() override {
    gf_setAutoRadiusInputs(nullptr);
    gf_resetParkAirport();
    g_parkAirports.clear();
    g_parkAirportPending = false;
    g_distanceRefPos = LatLon{};
    g_userOnGroundKnown.store(false);
    g_userHalfSpan.store(std::numeric_limits<double>::quiet_NaN());
    DESTINATION.setValue(destination_);
    gf_resetSupportedAirports();
    g_supportedAirports = std::move(savedAirports_);
    g_supportedAirportCodes = std::move(savedCodes_);
    StandsRig::TearDown();
  }

  static void userKnownOnGroundAt(const LatLon& p) {
    userOnGroundAt(p);
    g_userOnGroundKnown.store(true);
  }

  static std::uint32_t sidOf(const std::string& id) {
    const auto it = std::find_if(g_stands.begin(), g_stands.end(), [&](const Stand& s) { return s.id == id; });
    return it == g_stands.end() ? 0 : it->sid;
  }

 private:
  std::vector<SupportedAirport> savedAirports_;
  std::unordered_set<IcaoCode> savedCodes_;
  std::string destination_;
};

TEST_F(ParkSampleTest, SampleEddfAtTheScenarioTimeFillsTheWantedStandsAndKeepsTheUsersStand) {
  const LatLon user = scenarioUser();
  userKnownOnGroundAt(user);

  gf_staticParkingStep(false);
  ASSERT_EQ(g_parkAirport.icao, IcaoCode("EDDF")) << logText();
  ASSERT_TRUE(g_parkAirportPending);
  gf_staticParkingStep(false);
  ASSERT_TRUE(g_apfRead.load()) << logText();

  // The sample has one stand under the scenario's user.
  const std::string userStand = gf_standAtPosition(user);
  ASSERT_EQ(userStand, "U1");
  const auto shares = static_cast<double>(parking_percentage.value()) * static_cast<double>(g_stands.size());
  const auto wanted = static_cast<std::size_t>(std::lround(shares / 100.0));
  ASSERT_GT(wanted, 0u);
  EXPECT_EQ(static_cast<std::size_t>(g_mainWindow.maxPark.load()), wanted);
  EXPECT_EQ(g_staticCandidates.size(), wanted) << logText();
  const std::uint32_t userSid = sidOf(userStand);
  for (const StaticCandidate& c : g_staticCandidates) EXPECT_NE(c.standId, userSid);

  gf_leaveParkAirport();
  EXPECT_EQ(readFile(g_pathMyParkAirports.path()), "EDDF,U1\n");
}

TEST_F(ParkSampleTest, AutomaticRadiusMeasuresFromTheUserToTheFirstParkAirport) {
  gf_installParkAirportRadiusInputs();
  const SupportedAirport* eddf = gf_closestAirport(scenarioUser());
  ASSERT_NE(eddf, nullptr);
  const LatLon airport{eddf->latitude, eddf->longitude};
  const LatLon away = gf_destination(airport, 0.0, 20.0 * 6076.11549);
  struct Row {
    const char* name;
    const char* listFile;
    bool onGround;
    LatLon user;
    std::int32_t radiusNm;
  };
  const Row rows[] = {
      // The list was just read: no distance has been worked out yet.
      {"20 nm from the first entry", "EDDF\n", false, away, 20},
      {"over the first entry", "EDDF\n", false, airport, 10},
      {"on the ground", "EDDF\n", true, away, 10},
      {"first entry far away", "EDDS\n", false, away, 40},
  };
  for (const Row& row : rows) {
    writeFile(g_pathMyParkAirports.path(), row.listFile);
    ASSERT_TRUE(lf_readMyParkAirports()) << row.name;
    UserAircraftState state;
    state.latitude = row.user.lat;
    state.longitude = row.user.lon;
    state.altitude = 3000.0;
    gf_setUserAircraft(state);
    g_userOnGround.store(row.onGround);
    EXPECT_EQ(lf_autoRadius(), row.radiusNm) << row.name;
  }
}

TEST_F(ParkSampleTest, ResetDropsQueuedRemovalsAndLooksUnderTheUserAgain) {
  const LatLon user = scenarioUser();
  userKnownOnGroundAt(user);
  g_userHalfSpan.store(0.01);
  // The user stands still; this position has been checked.
  gf_removeAircraftUnderUser();
  g_staticRemovals.push_back(StaticRemoval{"KLM1234*", 7});

  gf_resetParkAirport();
  EXPECT_TRUE(g_staticRemovals.empty());

  // A static of the next park airport under the unmoved user.
  addStand("U", 0.0, 20.0);
  gf_numberAndLinkStands(g_stands);
  g_stands.front().latitude = user.lat;
  g_stands.front().longitude = user.lon;
  const StaticAc& under = staticOn(1, 31, "DLH31*");
  gf_removeAircraftUnderUser();
  EXPECT_EQ(under.status, AcStatus::RemovingFromSim);
}

}  // namespace
}  // namespace qor::test
