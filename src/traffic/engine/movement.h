// Movement of a live aircraft: the stream intake, playback of its positions and ground curves.
#pragma once

#include <cstdint>

#include "traffic/engine/aircraft.h"

namespace qor {

// Takes one accepted feed position of a known aircraft into its stream; may request its removal.
void decodeExisting(LiveAc& aircraft, StreamPos& pos);
// Whether a ground position adds anything to the stream; may turn it into a stationary copy of the last.
bool acceptGroundPosition(LiveAc& aircraft, StreamPos& pos);
// Sets up the next segment once the front position is due.
void nextPosMain(LiveAc& aircraft);
// Position 1 falls due this many ticks from now, held within the due windows.
void setDueTickWindow(LiveAc& aircraft, std::uint32_t ticks);
// Knots between stream positions 0 and 1.
double segmentSpeedKt(const LiveAc& aircraft);
// The push is done: the feed's latest position, once the feed has left its pushback behind, is taken as if it came
// now (the feed may have nothing more to say while the aircraft rests).
void gf_feedAfterPushback(LiveAc& aircraft);
// Nautical miles from where the aircraft is to stream position 1.
double gf_distanceToGoNm(const LiveAc& aircraft);
// The turn at position 1 towards position 2, radians in (-pi, pi]; 0 for a shorter stream.
double nextTurnRad(const LiveAc& aircraft);
// Whether every position after the front is fast enough for a take-off.
bool takeOffAccepted(const LiveAc& aircraft);

// The due windows widened again: 3000 ticks earlier, 3000 later (5000 while departing).
void gf_resetDueWindows(LiveAc& aircraft);
// Each window above 1000 ticks narrowed by 100, not below 1000.
void gf_shrinkDueWindows(LiveAc& aircraft);
// A tick count rounded to the nearest integer; gsl::narrowing_error when that is no 32-bit integer.
std::int32_t gf_roundTicks(double ticks);

}  // namespace qor
