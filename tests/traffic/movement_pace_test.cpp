// Pace of playback against the feed: a departure that holds short keeps the delay every aircraft has.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "trajectory_checker.h"

namespace qor::test {
namespace {

constexpr double kFieldFt = 364.0;
constexpr LatLon kField{50.0379, 8.5622};
constexpr double kDelayS = 30.0;

// One feed row as the fixture holds it.
struct Row {
  double offsetS;
  LatLon at;
  double gsKt;
  double trackDeg;
};

std::vector<Row> feedRows(const char* name) {
  std::vector<Row> rows;
  for (const FeedLine& line : parseFeedRows(readFile(gf_trafficTestData() / "streams" / name))) {
    std::vector<std::string> f;
    std::string_view rest = line.datagram;
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1))
      f.emplace_back(rest.substr(0, comma));
    f.emplace_back(rest);
    rows.push_back(Row{line.offsetS, {std::stod(f[2]), std::stod(f[3])}, std::stod(f[8]), std::stod(f[7])});
  }
  return rows;
}

double metres(const LatLon& a, const LatLon& b) { return gf_distanceNm(a, b) * 1852.0; }

LatLon at(const TrajectorySample& s) { return {s.position.latitude, s.position.longitude}; }

Trajectory fly(const char* feed, std::optional<StandAtStart> stand = std::nullopt) {
  StreamRun run;
  run.stand = stand;
  run.feed = gf_trafficTestData() / "streams" / feed;
  run.groundFt = kFieldFt;
  run.settings.parkAirport = ParkAirportSetting{"EDDF", kField, kFieldFt};
  run.ticksAfterFeed = 3000;
  return gf_runStream(run);
}

class MovementPace : public EngineRig {};

// Each time the aircraft is a given way past a stop, the feed was that far past it one delay earlier: a stop
// never lets an aircraft run ahead of the delay every aircraft has, nor fall behind it.
TEST_F(MovementPace, LeavingAStopKeepsTheFeedDelay) {
  struct Case {
    const char* name;
    const char* feed;
  };
  const Case cases[] = {
      // The A20N of the sample hub feed stops short of the runway for 20 s, then rolls and lifts off.
      {"departure_hold_short", "departure_hold.txt"},
      // The feed goes silent while the aircraft rests: its stream runs dry and it holds until the feed is back.
      {"feed_silent_during_a_taxi_stop", "taxi_hold_dry.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    const std::vector<Row> rows = feedRows(c.feed);
    const auto stop = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.gsKt == 0.0; });
    ASSERT_NE(stop, rows.end());
    const LatLon hold = stop->at;
    const double outRad = (stop + 1)->trackDeg * g_deg2rad;
    // Metres beyond the stop along the way out; negative short of it.
    const auto past = [&](const LatLon& p) { return metres(hold, p) * std::cos(gf_courseRad(hold, p) - outRad); };
    // The feed's offset when it was first `beyond` metres past the stop on its way out.
    const auto feedOffsetAt = [&](double beyond) {
      for (auto r = stop + 1; r + 1 != rows.end(); ++r) {
        const double a = past(r->at), b = past((r + 1)->at);
        if (b >= beyond && b > a)
          return r->offsetS + ((r + 1)->offsetS - r->offsetS) * std::max(beyond - a, 0.0) / (b - a);
      }
      return -1.0;
    };
    const Trajectory trajectory = fly(c.feed);
    ASSERT_EQ(trajectory.tracks.size(), 1u);
    const AircraftTrack& track = trajectory.tracks.front();
    // Once near the stop, from 10 m to 1 km beyond it.
    const auto stopped = std::find_if(track.samples.begin(), track.samples.end(),
                                      [&](const TrajectorySample& s) { return metres(at(s), hold) < 30.0; });
    ASSERT_NE(stopped, track.samples.end()) << "never at the stop";
    double earliest = kDelayS, latest = kDelayS;
    for (auto s = stopped; s != track.samples.end(); ++s) {
      const double beyond = past(at(*s));
      if (beyond < 10.0 || beyond > 1000.0) continue;
      const double feedOffset = feedOffsetAt(beyond);
      if (feedOffset < 0.0) continue;
      const double delayS = s->tick / 100.0 - feedOffset;
      earliest = std::min(earliest, delayS);
      latest = std::max(latest, delayS);
    }
    // Each segment is flown at one speed, so leaving a stop it trails the feed's acceleration by some seconds.
    EXPECT_GE(earliest, kDelayS - 4.0) << "ran ahead of the feed";
    EXPECT_LE(latest, kDelayS + 4.0) << "fell behind the feed";
  }
}

// The DH8D of the sample hub feed is pushed back from its stand, rests, and taxies away. Its pushback ends where the
// feed's does; it leaves that place when the feed did, one delay later, and nose first: never sliding sideways by
// as much as a pilot would notice, nor tail first.
TEST_F(MovementPace, APushbackEndsWhereTheFeedsDoesAndTaxiesOnNoseFirst) {
  const std::vector<Row> rows = feedRows("pushback_dh8d.txt");
  const auto pushing = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.gsKt > 0.0; });
  const auto rests = std::find_if(pushing, rows.end(), [](const Row& r) { return r.gsKt == 0.0; });
  const auto movesOff = std::find_if(rests, rows.end(), [](const Row& r) { return r.gsKt > 0.0; });
  ASSERT_NE(movesOff, rows.end());
  const Trajectory trajectory = fly("pushback_dh8d.txt", StandAtStart{{50.042042, 8.553363}, 340.0, 35.0});
  ASSERT_EQ(trajectory.tracks.size(), 1u);
  const std::vector<TrajectorySample>& samples = trajectory.tracks.front().samples;
  const auto pushed = std::find_if(samples.begin(), samples.end(),
                                   [](const TrajectorySample& s) { return s.phase == AcPhase::PushingBack; });
  ASSERT_NE(pushed, samples.end()) << "never pushed back";
  const auto done = std::find_if(pushed, samples.end(),
                                 [](const TrajectorySample& s) { return s.phase != AcPhase::PushingBack; });
  ASSERT_NE(done, samples.end());
  const LatLon pushEnd = at(*done);
  EXPECT_LT(metres(pushEnd, rests->at), 10.0) << "the pushback ends that many metres from the feed's";
  const auto away = std::find_if(done, samples.end(),
                                 [&](const TrajectorySample& s) { return metres(at(s), pushEnd) > 1.0; });
  ASSERT_NE(away, samples.end()) << "never left the pushback's end";
  EXPECT_GE(away->tick / 100.0 - movesOff->offsetS, kDelayS - 4.0) << "left the pushback's end ahead of the feed";
  double worstSlipDeg = 0.0;
  std::uint32_t worstTick = 0;
  // Over a second of moves of at least 1 m, so that a creep or a turn where it stands does not count.
  for (auto s = done; s + 100 < samples.end(); ++s) {
    const TrajectorySample& later = *(s + 100);
    if (later.tick != s->tick + 100 || metres(at(*s), at(later)) < 1.0) continue;
    const double slipDeg =
        std::abs(gf_normalizedRad(gf_courseRad(at(*s), at(later)) - later.position.heading)) * g_rad2deg;
    if (slipDeg > worstSlipDeg) {
      worstSlipDeg = slipDeg;
      worstTick = later.tick;
    }
  }
  EXPECT_LT(worstSlipDeg, 30.0) << "at tick " << worstTick;
}

}  // namespace
}  // namespace qor::test
