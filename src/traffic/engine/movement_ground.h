// Ground movement: quadratic taxi curves, turns in place, pushback and pulling out.
#pragma once

#include "foundation/geo.h"
#include "traffic/engine/aircraft.h"

namespace qor {

// Sets up a ground segment; position 0 of the stream was just reached.
void nextPosGround(LiveAc& aircraft);
// The per-tick move; for an active aircraft whose front position is not stationary.
void curveStep(LiveAc& aircraft);
// Due tick of stream position 1 and the turn rate.
void timeGroundSegment(LiveAc& aircraft);
// The point and heading (radians) at t of a curve; false when t lies outside it.
bool gf_curvePoint(const GroundCurve& curve, LatLon& point, double& headingRad, double t);
void setUpCurve(LiveAc& aircraft);
void checkSpeedChange(LiveAc& aircraft);
void insertMidpoint(LiveAc& aircraft);
void pullOut(LiveAc& aircraft);
void startPushback(LiveAc& aircraft);
void drive2Stand(LiveAc& aircraft, const StandPlace& stand);

}  // namespace qor
