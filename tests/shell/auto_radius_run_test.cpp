// The automatic radius of a whole run: the user aircraft as the simulator stand-in reports it and the first
// park airport of the list the run read.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../traffic/traffic_fixture.h"
#include "foundation/params.h"
#include "platform/test_driver.h"
#include "shell/shell_harness.h"
#include "shell/status_line.h"
#include "support/test_support.h"
#include "world.h"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 60s;
// The sample airport as the supported-airports list places it; the user starts on one of its stands.
constexpr double kAirportLat = 50.036521;
constexpr double kAirportLon = 8.561268;
constexpr std::int32_t kAutoRadiusEvery = 30;
// Simulator seconds for a new position to reach the program's user snapshot.
constexpr std::int32_t kSnapshotSeconds = 3;
constexpr double kFlyKt = 1000.0;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Until the automatic radius of the first due second at least kSnapshotSeconds away has been applied.
bool passNextAutoRadius() {
  const std::int32_t now = g_simSeconds.load();
  std::int32_t due = (now / kAutoRadiusEvery + 1) * kAutoRadiusEvery;
  if (due - now < kSnapshotSeconds) due += kAutoRadiusEvery;
  return waitUntil([due] { return g_simSeconds.load() > due; }, kRunLimit);
}

class AutoRadiusRunTest : public TempDirTest {
 protected:
  void TearDown() override {
    harness_.reset();
    TempDirTest::TearDown();
  }
  std::optional<ShellHarness> harness_;
};

TEST_F(AutoRadiusRunTest, TheRadiusFixedPortFollowsTheUserAndTheFirstParkAirport) {
  // VANDREL: no TCP link to wait for. AUTO_RANGE is on by default.
  harness_.emplace(dir() / "run", HarnessOptions{10.0, {{"VANDREL", "true"}}});
  ShellHarness& h = *harness_;
  writeFile(h.folder().program / "airports" / "my_park_airports.txt", "EDDF\n");
  h.start();
  ASSERT_TRUE(waitUntil([&] { return contains(h.log(), "Traffic Reader connected"); }, kRunLimit)) << h.log();

  struct Row {
    const char* name;
    std::optional<double> northNm;  // airborne this far north of the airport; none: where the run began
    double altitudeFt;
    std::int32_t radiusNm;
  };
  const Row rows[] = {
      {"on the ground at the airport", std::nullopt, 0.0, 10},
      {"airborne 19.6 nm from the first park airport", 19.6, 5000.0, 20},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.northNm) {
      // Flown, not teleported: a jump of more than 10 nm is a new flight.
      const double lat = kAirportLat + *r.northNm / 60.0;
      h.sim().withWorld([&](simstand::World& world) { world.moveUserAlong(kFlyKt, {{lat, kAirportLon, r.altitudeFt}}); });
      double at = 0.0;
      ASSERT_TRUE(waitUntil(
          [&] {
            h.sim().withWorld([&at](simstand::World& world) { at = world.user().latitudeDeg; });
            return at == lat;
          },
          kRunLimit))
          << "the user stopped at " << at;
    }
    ASSERT_TRUE(passNextAutoRadius()) << "the program's clock stood still\n" << h.log();
    EXPECT_EQ(g_rangeNm.load(), r.radiusNm);
    EXPECT_EQ(platform::controlState(RANGE.controlId()).text, std::to_wstring(r.radiusNm));
  }

  ASSERT_TRUE(platform::close());
  EXPECT_EQ(h.waitForExit(kRunLimit), 0);
}

}  // namespace
}  // namespace qor::test
