// Movement of a live aircraft: the stream intake, playback of its positions and ground curves.
#pragma once

#include "traffic/engine/aircraft.h"

namespace qor {

// Takes one accepted feed position of a known aircraft into its stream; may request its removal.
void decodeExisting(LiveAc& aircraft, StreamPos& pos);
// Whether a ground position adds anything to the stream; may turn it into a stationary copy of the last.
bool acceptGroundPosition(LiveAc& aircraft, StreamPos& pos);
// Sets up the next segment once the front position is due.
void nextPosMain(LiveAc& aircraft);
// Removes an aircraft close ahead of the airborne user (set 1: at its creation); true when removed.
bool gf_removeIfAheadOfUser(LiveAc& aircraft, int set);
// Moves the aircraft one tick along its ground curve.
void curveStep(LiveAc& aircraft);

}  // namespace qor
