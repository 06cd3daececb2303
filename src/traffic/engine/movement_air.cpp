// Airborne playback: approach, flare, landing roll, take-off and climb.
#include "traffic/engine/movement_air.h"

namespace qor {

void airSegment(LiveAc& /*aircraft*/, StreamPos& /*next*/) {}
void groundRoll(LiveAc& /*aircraft*/) {}
void startTakeOffRun(LiveAc& /*aircraft*/) {}
void startTakeOff(LiveAc& /*aircraft*/) {}
void setApproachConfig(LiveAc& /*aircraft*/) {}
void setAirborneConfig(LiveAc& /*aircraft*/) {}
double approachVs(const LiveAc& /*aircraft*/) { return -600.0; }
void setClimbStep(LiveAc& /*aircraft*/) {}
bool skipToAirborne(LiveAc& /*aircraft*/, std::int64_t /*k*/) { return false; }
void setBankStep(LiveAc& /*aircraft*/, double /*targetBankRad*/, std::int32_t /*ticks*/) {}
bool gf_removeIfAheadOfUser(LiveAc& /*aircraft*/, std::int64_t /*set*/) { return false; }
void curveStepVertical(LiveAc& /*aircraft*/) {}

}  // namespace qor
