// Ground movement: quadratic taxi curves, turns in place, pushback and pulling out.
#include "traffic/engine/movement_ground.h"

namespace qor {

void nextPosGround(LiveAc& /*aircraft*/) {}
void curveStep(LiveAc& /*aircraft*/) {}
void timeGroundSegment(LiveAc& /*aircraft*/) {}
bool gf_curvePoint(const GroundCurve& /*curve*/, LatLon& /*point*/, double& /*headingRad*/, double /*t*/) {
  return false;
}
void setUpCurve(LiveAc& /*aircraft*/) {}
void checkSpeedChange(LiveAc& /*aircraft*/) {}
void insertMidpoint(LiveAc& /*aircraft*/) {}
void pullOut(LiveAc& /*aircraft*/) {}
void startPushback(LiveAc& /*aircraft*/) {}
void drive2Stand(LiveAc& /*aircraft*/, const StandPlace& /*stand*/) {}

}  // namespace qor
