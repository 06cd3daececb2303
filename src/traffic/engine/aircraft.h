// Traffic records: feed and stream positions, the aircraft profile with its per-size-class performance, the
// static and live aircraft, their status and phase, the events of the simulator thread, and the liveries the
// simulator refused to create.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "foundation/timeutil.h"
#include "foundation/util.h"
#include "refdata/code_tables.h"
#include "refdata/flight_record.h"

namespace qor {

// The state of an aircraft towards the simulator.
enum class AcStatus : std::uint32_t {
  Buffer = 0,
  Adding2Sim = 1,
  Active = 2,
  LiveryRespawn = 3,
  RemovingFromSim = 4,
};

enum class AcPhase : std::uint32_t {
  PushingBack = 0,
  PushedBack = 1,
  Taxi = 2,
  TakeOff = 3,
  Flying = 4,
  Parking = 5,
  Parked = 6,
  Birth = 7,
};

// "buffer", "adding2sim" ...; another value throws std::out_of_range "invalid unordered_map<K, T> key".
std::string_view gf_statusName(AcStatus status);
// "pushing_back", "pushed_back" ...; another value throws as gf_statusName.
std::string_view gf_phaseName(AcPhase phase);

// One position waiting in a live aircraft's stream.
struct StreamPos {
  double lat = 0.0;  // degrees
  double lon = 0.0;
  double alt = 0.0;    // feet; 0 = on the ground
  double gs = 0.0;     // knots
  double track = 0.0;  // degrees
  double vs = 0.0;     // feet per minute
  double tas = 0.0;    // knots
  std::uint32_t dueTick = 0;
  std::uint8_t airborne = 0;
  std::uint8_t stationary = 0;
  std::uint8_t headingFromFeed = 0;
  std::optional<double> roll;     // radians
  std::optional<double> heading;  // radians, true
};

// One received traffic position, from the Traffic Reader to the engine.
struct FeedRecord {
  FlightRecord flight;
  StreamPos pos;
  double timestamp = 0.0;  // seconds since 1970 as the datagram gives it
  std::uint32_t hexid = 0;
};

// The performance of one size class (rows of the per-class tables). Angles in degrees, negative = nose up.
struct SizeClassPerformance {
  double rotationPitchDeg;        // A
  double climbPitchDeg;           // B
  double turnStepDeg;             // C, per tick
  double maxAltStepFt;            // D, per tick
  double standSpeedKt;            // E
  std::uint32_t flareTicks;       // F
  std::uint32_t settleTicks;      // G
  std::uint32_t rotationTicks;    // H
  std::uint32_t climbPitchTicks;  // I
  double maxBankDeg;              // J
  double bankStepDeg;             // K, per tick
  double pitchStepDeg;            // L, per tick
  double minTakeOffGsKt;          // M
};

// Indexed by SizeClass: Light, Buzjets, Large, Heavy, HighPerf, Rotorcraft.
inline constexpr std::array<SizeClassPerformance, 6> g_sizeClassPerformance = {{
    {-9.0, -15.0, 0.15, 0.5, 5.0, 250, 250, 100, 200, 40.0, 0.035, 0.01, 90.0},
    {-8.0, -18.0, 0.1, 0.75, 4.5, 300, 300, 200, 250, 35.0, 0.0275, 0.0085, 110.0},
    {-6.0, -16.5, 0.07, 0.6, 4.0, 400, 350, 200, 300, 30.0, 0.02, 0.0075, 140.0},
    {-5.0, -12.5, 0.05, 0.5, 3.0, 450, 450, 250, 400, 20.0, 0.015, 0.005, 150.0},
    {-6.0, -20.0, 0.1, 1.0, 4.5, 150, 150, 100, 200, 90.0, 0.1, 0.03, 220.0},
    {-20.0, -30.0, 0.2, 0.75, 5.0, 100, 100, 100, 100, 75.0, 0.06, 0.03, 0.0},
}};

// The row of a size class; another value throws std::out_of_range "invalid unordered_map<K, T> key".
const SizeClassPerformance& gf_performanceOf(SizeClass sizeClass);

// The head of every aircraft record: the flight record plus what depends only on the aircraft type.
struct AcProfile {
  FlightRecord flight;
  double halfSpanNm = 0.0;
  double staticCgFt = 0.0;
  double staticPitch = 0.0;    // radians
  double rotationPitch = 0.0;  // radians
  double climbPitch = 0.0;     // radians
  double turnStep = 0.0;       // radians per tick
  double currentTurnStep = 0.0;
  double maxAltStep = 0.0;  // feet per tick
  double standSpeedKt = 0.0;
  std::uint32_t hexid = 0;
  SizeClass sizeClass = SizeClass::Light;
  // A view into the livery title store; empty until a livery is chosen.
  std::string_view liveryTitle;
  std::uint32_t flareTicks = 0;
  std::uint32_t settleTicks = 0;
  std::uint32_t rotationTicks = 0;
  std::uint32_t climbPitchTicks = 0;
  // The chosen livery comes from the FSLTL package; its touchdown is handled differently.
  std::uint8_t fsltl = 0;
};

// A new profile: the flight record moved in, the half span and size class of its model, the flare,
// settle and rotation durations, the rotation and climb pitch spread by 2.5 and 5 percent, the turn step.
// The steps a live aircraft adds (currentTurnStep, maxAltStep, standSpeedKt) stay 0.
AcProfile gf_makeAcProfile(FlightRecord&& flight);

// The quadratic curve of a ground segment; no curve while the control point is NaN.
struct GroundCurve {
  double originLat = 0.0;  // degrees
  double originLon = 0.0;
  double startT = 0.0;
  double endNorthM = 0.0;
  double endEastM = 0.0;
  double endT = 0.0;
  double controlEastM = std::numeric_limits<double>::quiet_NaN();
  double controlNorthM = std::numeric_limits<double>::quiet_NaN();
};

// Position and heading of a stand as an aircraft record keeps it.
struct StandPlace {
  double lat = 0.0;  // degrees
  double lon = 0.0;
  double heading = 0.0;  // radians
};

// One static parked aircraft; its fields are also the head of a live aircraft.
struct StaticAc {
  AcProfile profile;
  std::uint32_t objectId = 0;
  double standLat = 0.0;
  double standLon = 0.0;
  double standHeading = 0.0;  // radians
  DaySlot parkedSince;        // zero when not parked
  std::uint32_t standId = 0;  // sid in g_stands; 0 = none
  AcStatus status = AcStatus::Buffer;
  std::uint32_t throttleIndex = 5;  // 5 = none sent yet
  std::uint32_t flapsIndex = 4;     // 4 = none sent yet
  std::uint8_t standCargo = 0;
  std::uint8_t removeWhenCreated = 0;
  std::uint8_t removeNow = 0;
  std::uint8_t creationCancelled = 0;

  StaticAc(AcProfile&& acProfile, std::uint32_t stand, const StandPlace& place, std::uint8_t cargo)
      : profile(std::move(acProfile)),
        standLat(place.lat),
        standLon(place.lon),
        standHeading(place.heading),
        standId(stand),
        standCargo(cargo) {}
};

// One live aircraft: the static head, its current state, its stream and its playback fields.
struct LiveAc : StaticAc {
  // The state sent to the simulator each tick, in that order.
  double lat = 0.0;
  double lon = 0.0;
  double pitch = 0.0;  // radians, negative = nose up
  double bank = 0.0;
  double heading = 0.0;        // radians, true, 0 to 2 pi
  double altitude = 0.0;       // feet
  double verticalSpeed = 0.0;  // feet per second
  double trueAirspeed = 0.0;   // knots

  std::deque<StreamPos> stream;  // front = next due
  double lastFeedTime = 0.0;
  LatLon wayCheckPos;
  std::int64_t parkedAt = 0;  // 100 ns units since 1970
  std::int32_t extendCount = 0;
  std::uint32_t holdStartTick = 0;
  AcPhase phase = AcPhase::Birth;
  AcPhase previousPhase = AcPhase::Birth;
  std::uint8_t feedWhileParked = 0;
  std::uint8_t onGround = 0;
  std::uint8_t flightPlanWritten = 0;
  std::uint8_t nearUserMark = 0;
  std::uint8_t holding = 0;

  // Per-tick steps.
  double latStep = 0.0;
  double lonStep = 0.0;
  double pitchStep = 0.0;
  double bankStep = 0.0;
  double headingStep = 0.0;
  double altStep = 0.0;
  double segmentVs = 0.0;   // feet per minute
  double segmentTas = 0.0;  // knots

  GroundCurve curve;
  double curveT = 0.0;
  double curveTStep = 0.0;
  double curveTurnDeg = 0.0;
  StreamPos savedPos;
  LatLon parkTryPos;
  std::uint32_t dueAdvanceWindow = 1000;
  std::uint32_t dueDelayWindow = 1000;
  std::int32_t rotationCountdown = 1;
  std::int32_t pushbackSteps = 0;
  std::int32_t standMoveCount = 0;
  double targetHeading = 0.0;
  double agl = 2500.0;  // feet
  double flareHeight = 0.0;
  double touchdownHeading = 0.0;
  double lastStandDistance = 0.0;  // nautical miles
  double standDriftStart = 0.0;
  double standDriftLast = 0.0;
  double headingGapDeg = 0.0;
  std::optional<double> respawnHeading;
  std::uint8_t pushbackTurnRight = 0;
  std::uint8_t pushbackTurnKnown = 0;
  // The feed's latest position while this aircraft is pushed back: where the feed's own pushback has got to.
  std::optional<StreamPos> pushbackFeedLatest;
  std::optional<double> flareGroundElevation;
  std::uint32_t flareStage = 0;
  std::uint8_t approach = 0;
  std::uint8_t landed = 0;
  std::uint8_t towed = 0;
  std::uint8_t climbConfigDone = 0;
  std::uint8_t departing = 0;
  std::uint8_t lightsSetInAir = 0;
  std::uint8_t lightsSetAirborneConfig = 0;
  std::uint8_t touchdownPending = 0;
  std::uint8_t landingRoll = 0;
  std::uint8_t leavingStand = 0;
  std::uint8_t turnInPlace = 0;

  LiveAc(const StreamPos& first, AcProfile&& acProfile, double feedTime)
      : StaticAc(std::move(acProfile), 0, StandPlace{}, 0), lastFeedTime(feedTime) {
    stream.push_back(first);
  }
};

// What the simulator thread reports to the engine.
enum class SimEventKind : std::uint32_t {
  LiveCreated = 0,
  StaticCreated = 1,
  Removed = 2,
  InRange = 3,
  StaticAttitude = 4,
  CreationFailed = 6,
};

struct SimObjectEvent {
  std::uint32_t objectId = 0;
  std::uint32_t id = 0;  // a hexid, or the on-ground flag of an in-range report
  std::int32_t waitTicks = 0;
  SimEventKind kind = SimEventKind::LiveCreated;
  double a = 0.0;
  double b = 0.0;
};

// The engine clock in 10 ms ticks; advanced only by the engine tick, read by the Traffic Reader.
extern std::atomic<std::uint32_t> g_engineTick;

// Feed records from the Traffic Reader, taken by the engine; under g_trafficRunningMutex (shell/run_state.h).
extern std::deque<FeedRecord> g_feedQueue;
// The longest g_feedQueue the reader has left behind; whoever reads it may set it back to 0.
extern std::atomic<std::size_t> g_feedQueuePeak;

struct OwnedTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Titles the simulator could not create. The texts are owned: they outlive a reset of the title store.
extern std::unordered_set<std::string, OwnedTextHash, std::equal_to<>> g_failedLiveries;
// "{airline} {model}" of each refused creation.
extern std::unordered_set<std::string> g_failedLiveryKeys;

// Records a refused creation; throws UserErrorException 81 once 20 or more titles have failed.
void gf_simCreateFailed(const AcProfile& profile);

// Marks the stand of that sid in g_stands as taken by a live aircraft or free; an unknown sid changes nothing.
void gf_setStandLiveOccupied(std::int32_t standId, std::uint8_t value);

}  // namespace qor
