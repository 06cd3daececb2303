// Movement of a live aircraft: the stream intake, playback of its positions and ground curves.
#include "traffic/engine/movement.h"

#include "foundation/geo.h"
#include "foundation/params.h"
#include "traffic/engine/live_lifecycle.h"

namespace qor {

namespace {

constexpr std::size_t kMaxStreamPositions = 200;
// Closer than this in both coordinates the aircraft has not moved.
constexpr double kSamePlaceDeg = 0.00015;

bool lf_samePlace(const StreamPos& a, const StreamPos& b) { return a.lat == b.lat && a.lon == b.lon; }

}  // namespace

void decodeExisting(LiveAc& aircraft, StreamPos& pos) {
  if (aircraft.stream.size() > kMaxStreamPositions) {
    removeAircraftFromSim(aircraft);
    return;
  }
  if (aircraft.holding != 0 && !aircraft.stream.empty()) {
    const StreamPos& front = aircraft.stream.front();
    if (gf_distanceNm({pos.lat, pos.lon}, {front.lat, front.lon}) * 1852.0 >
        static_cast<double>(HOLDING_THRESHOLD_METERS.value())) {
      aircraft.holding = 0;
      aircraft.holdStartTick = 0;
      removeAircraftFromSim(aircraft);
      return;
    }
  }
  if (aircraft.phase == AcPhase::Birth) {
    if (aircraft.stream.empty() || !acceptGroundPosition(aircraft, pos)) return;
    const std::uint32_t lastDue = aircraft.stream.back().dueTick;
    if (lastDue >= pos.dueTick) pos.dueTick = lastDue + 1;
    aircraft.stream.push_back(pos);
  }
}

bool acceptGroundPosition(LiveAc& aircraft, StreamPos& pos) {
  const StreamPos& last = aircraft.stream.back();
  const bool same = lf_samePlace(pos, last);
  pos.stationary = same ? 1 : 0;
  if (aircraft.profile.sizeClass == SizeClass::Rotorcraft) return true;
  const bool activeInAir = aircraft.status == AcStatus::Active && aircraft.onGround == 0;
  if (!same) {
    if (std::abs(pos.lat - last.lat) < kSamePlaceDeg && std::abs(pos.lon - last.lon) < kSamePlaceDeg) {
      if (pos.airborne != 0 || activeInAir) return false;
      if (aircraft.departing != 0 && pos.gs > 0.0 && last.gs >= 50.0) return false;
      pos = last;
      pos.gs = 0.0;
      pos.stationary = 1;
      return true;
    }
    if (pos.gs != 0.0) return true;
    if (aircraft.departing == 0 && pos.airborne == 0) return true;
    return last.gs < 50.0;
  }
  if (pos.airborne != 0 || activeInAir) return false;
  if (aircraft.departing != 0 && pos.gs > 0.0 && last.gs >= 30.0) return false;
  if (pos.gs > 0.0) pos.gs = 0.0;
  return true;
}

void nextPosMain(LiveAc& /*aircraft*/) {}

void setDueTickWindow(LiveAc& /*aircraft*/, std::uint32_t /*ticks*/) {}

double segmentSpeedKt(const LiveAc& /*aircraft*/) { return 1.0; }

double nextTurnRad(const LiveAc& /*aircraft*/) { return 0.0; }

bool takeOffAccepted(const LiveAc& /*aircraft*/) { return true; }

}  // namespace qor
