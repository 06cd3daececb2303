// Test utility: plays a scripted feed through the engine's intake and tick against a small ground model, records
// what every aircraft did tick by tick and holds the motion to account.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/util.h"
#include "traffic/engine/aircraft.h"
#include "traffic/links/sim_ids.h"
#include "traffic/links/sim_queues.h"

namespace qor::test {

// What one tick left of one aircraft: the record sent to the simulator and the engine state it came from.
struct TrajectorySample {
  std::uint32_t tick = 0;
  AiPositionRecord position;
  AcPhase phase = AcPhase::Birth;
  std::uint32_t flareStage = 0;
  bool onGround = false;
  double altStepFt = 0.0;
  // The larger ground speed of the two stream positions flown between (at least the stand speed on the ground).
  double segmentSpeedKt = 0.0;
  // On a curve: its fastest point. The parameter advances evenly, so an uneven corner (a short leg in, a long leg
  // out, or the short pushback leg to the side) runs faster at one end than the feed's speed; 0 off a curve.
  double curveSpeedKt = 0.0;
};

// One stream segment: the position the aircraft steers to from the tick its set-up ran.
struct TrajectorySegment {
  std::uint32_t setupTick = 0;
  LatLon target;
  std::uint32_t dueTick = 0;
  bool stationary = false;
  // The point of the segment's curve at t = 1, when a curve was laid.
  std::optional<LatLon> curveEnd;
  // The target or its due tick changed before it fell due.
  bool retargeted = false;
  // The tick of the next set-up; none while the segment is under way.
  std::optional<std::uint32_t> endTick;
};

struct SentEventAt {
  std::uint32_t tick = 0;
  ClientEventId event = ClientEventId::NAV_LIGHTS_SET;
  std::uint32_t data = 0;
};

// The per-type values the properties are measured against.
struct TrackProfile {
  double standSpeedKt = 0.0;
  double staticCgFt = 0.0;
  double rotationPitchRad = 0.0;
  double climbPitchRad = 0.0;
  std::uint32_t rotationTicks = 0;
  std::uint32_t climbPitchTicks = 0;
};

// One simulator object; a respawned aircraft gets a new track.
struct AircraftTrack {
  std::uint32_t hexid = 0;
  std::uint32_t objectId = 0;
  TrackProfile profile;
  std::vector<TrajectorySample> samples;  // one per tick while the engine writes its position
  std::vector<TrajectorySegment> segments;
  std::vector<SentEventAt> events;
};

struct Trajectory {
  double groundFt = 0.0;
  std::vector<AircraftTrack> tracks;
  std::uint32_t lastTick = 0;
};

// Follows the live records tick by tick: which fronts fall due, and the segments their set-ups make.
class SegmentFollower {
 public:
  // Before a tick: the active aircraft whose front falls due in it.
  void beforeTick(std::uint32_t tick);
  // After the tick: completes the aircraft's sample with its engine state and appends it; opens and
  // closes the track's segments.
  void follow(std::uint32_t tick, const LiveAc& aircraft, AircraftTrack& track, TrajectorySample& sample);
  // The front position the object reached in the tick (its set-up ran); none otherwise.
  const StreamPos* reachedFront(std::uint32_t objectId) const;

 private:
  struct Watch {
    bool setup = false;
    StreamPos front;
  };
  struct Follow {
    double fromGs = 0.0;
    double curveKt = 0.0;
    bool open = false;
  };
  std::map<std::uint32_t, Watch> watched_;
  std::map<std::uint32_t, Follow> follow_;
};

enum class Property { MoveBound, HeadingBreak, Touchdown, Rotation, CurveEnd };
std::string_view gf_propertyName(Property property);

struct Violation {
  Property property = Property::MoveBound;
  std::uint32_t tick = 0;
  std::string what;
};

// No per-tick move beyond 1.5 x speed x dt, nor, on a curve, beyond its fastest point.
std::vector<Violation> gf_checkMoveBound(const AircraftTrack& track);
// No per-tick heading change above 2 degrees.
std::vector<Violation> gf_checkHeadingBreak(const AircraftTrack& track);
// Ground contact reported at ground + CG +- 1 ft, the altitude ground + CG from then on.
std::vector<Violation> gf_checkTouchdown(const AircraftTrack& track, double groundFt);
// Rotation and climb pitch each reached within one step; altitude by the countdown's bands; gear up at -300.
std::vector<Violation> gf_checkRotation(const AircraftTrack& track);
// Every completed moving segment ends on its target (a curve's end at t = 1) within 1 cm.
std::vector<Violation> gf_checkCurveEnds(const AircraftTrack& track);
// All five on every track.
std::vector<Violation> gf_checkTrajectory(const Trajectory& trajectory);
std::string gf_violationsText(const std::vector<Violation>& violations);

struct ParkAirportSetting {
  std::string icao = "EDDF";
  LatLon position;
  double elevationFt = 0.0;
};

// The settings the movement reads; the run restores the previous values.
struct CheckerSettings {
  std::optional<ParkAirportSetting> parkAirport;
  std::optional<LatLon> user;  // unknown (0, 0) when not given
  std::int32_t qnh = 1013;
  bool airborneOnly = false;
  bool straightPushbacksOnly = false;
  std::int32_t maxHoldingMinutes = 20;
  std::int32_t holdingThresholdMeters = 250;
};

// A stand of the park airport (sid 1). Until the stand choice at spawn is built, an aircraft that spawns on the
// ground without a stand is placed on it the way that choice does.
struct StandAtStart {
  LatLon position;
  double headingDeg = 0.0;
  double radiusM = 30.0;
};

struct StreamRun {
  std::filesystem::path feed;  // rows of an rtstand feed file
  std::string model;           // replaces every row's type; empty: as the rows give it
  double staticCgFt = 8.0;     // the ground model's answers
  double staticPitchRad = 0.0;
  double groundFt = 0.0;
  CheckerSettings settings;
  std::optional<StandAtStart> stand;
  std::uint32_t seed = 1;
  // After the last row the run goes on until no aircraft is left, at most this many ticks.
  std::uint32_t ticksAfterFeed = 12000;
};

// Engine, feed and queues as the caller left them (reset); reference data loaded. Each row is queued at its
// arrival tick (offset x 100), one engine tick at a time.
Trajectory gf_runStream(const StreamRun& run);

// tick, lat, lon, alt, heading, pitch, bank, phase, flare stage of every 10th tick; angles in degrees.
std::string gf_trajectoryCsv(const AircraftTrack& track);
// Row by row within 1e-7 deg, 0.01 ft and 0.01 deg; one line per difference, none when they match.
std::vector<std::string> gf_compareTrajectoryCsv(std::string_view expected, std::string_view actual);
// Compares with the file; with TARVELON_UPDATE_GOLDEN=1 rewrites it instead and reports no difference.
std::vector<std::string> gf_matchGolden(const std::filesystem::path& golden, const std::string& csv);

// tests/traffic/data
std::filesystem::path gf_trafficTestData();

}  // namespace qor::test
