// Golden manoeuvres: each scripted feed flown through the intake and tick passes the trajectory checker and
// matches its recorded trajectory (TARVELON_UPDATE_GOLDEN=1 rewrites the files).
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "trajectory_checker.h"

namespace qor::test {
namespace {

// Each table row becomes one test: its feed, settings and stand go into a stream run, and the
// resulting trajectory is judged by the checker, by whether live aircraft remain, and against the
// recorded file named after the row. The checker gets the whole trajectory, the file comparison
// just the first track. g_liveAcs is global, so it is read after the run, while it still holds
// what the run left behind.
constexpr double kFieldFt = 364.0;
constexpr LatLon kField{50.0379, 8.5622};
// The stand of the pushback and pull-out feeds.
constexpr StandAtStart kStand{{50.04289921885005, 8.548714999881781}, 340.0, 30.0};

struct Manoeuvre {
  // Names the recorded .csv file and the generated test, so it must be unique and made of letters,
  // digits and underscores.
  const char* name;
  const char* feed;
  std::optional<StandAtStart> stand;
  bool straightPushbacksOnly;
  std::int32_t maxHoldingMinutes;
  std::uint32_t ticksAfterFeed;
  bool removedByTheEnd;
};

// pushback_straight flies the same feed from the same stand as pushback_right, so
// straightPushbacksOnly alone accounts for a difference between their trajectories.
const Manoeuvre kManoeuvres[] = {
    {"landing", "landing.txt", std::nullopt, false, 20, 6000, false},
    {"taxi_with_turns", "taxi.txt", std::nullopt, false, 20, 3000, false},
    {"pushback_right", "pushback_right.txt", kStand, false, 20, 3000, false},
    {"pushback_left", "pushback_left.txt", kStand, false, 20, 3000, false},
    {"pushback_straight", "pushback_right.txt", kStand, true, 20, 3000, false},
    {"pull_out", "pullout.txt", kStand, false, 20, 3000, false},
    {"take_off", "takeoff.txt", std::nullopt, false, 20, 3000, false},
    // MAX_HOLDING_MINUTES 1: the hold goes on until more than one whole minute has passed (two), then it ends.
    {"holding", "holding.txt", std::nullopt, false, 1, 16000, true},
    {"go_around", "goaround.txt", std::nullopt, false, 20, 3000, false},
};

// GoogleTest finds this by argument-dependent lookup and shows the name in failures in place of
// the raw bytes.
void PrintTo(const Manoeuvre& m, std::ostream* os) { *os << m.name; }

class MovementGolden : public EngineRig, public ::testing::WithParamInterface<Manoeuvre> {};

TEST_P(MovementGolden, PassesTheCheckerAndMatchesItsFile) {
  const Manoeuvre& m = GetParam();
  StreamRun run;
  run.feed = gf_trafficTestData() / "streams" / m.feed;
  run.groundFt = kFieldFt;
  run.settings.parkAirport = ParkAirportSetting{"EDDF", kField, kFieldFt};
  run.settings.straightPushbacksOnly = m.straightPushbacksOnly;
  run.settings.maxHoldingMinutes = m.maxHoldingMinutes;
  run.stand = m.stand;
  run.ticksAfterFeed = m.ticksAfterFeed;
  const Trajectory trajectory = gf_runStream(run);
  // Fatal on purpose: tracks.front() below needs at least one track.
  ASSERT_FALSE(trajectory.tracks.empty());
  const std::vector<Violation> violations = gf_checkTrajectory(trajectory);
  EXPECT_TRUE(violations.empty()) << gf_violationsText(violations);
  EXPECT_EQ(g_liveAcs.empty(), m.removedByTheEnd);
  const std::vector<std::string> differences =
      gf_matchGolden(gf_trafficTestData() / "trajectories" / (std::string(m.name) + ".csv"),
                     gf_trajectoryCsv(trajectory.tracks.front()));
  // Joined into one text so that a failure shows all the differences together.
  std::string text;
  for (const std::string& d : differences) text += d + "\n";
  EXPECT_TRUE(differences.empty()) << text;
}

INSTANTIATE_TEST_SUITE_P(Manoeuvres, MovementGolden, ::testing::ValuesIn(kManoeuvres),
                         [](const ::testing::TestParamInfo<Manoeuvre>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
