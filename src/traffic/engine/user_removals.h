// Removals driven by the user: aircraft in the user's way, the farthest live aircraft, the callsign selection and
// the object id list for outside tools.
#pragma once

namespace qor {

// Each simulator second while the user is airborne: at most one live aircraft lying on the user's heading line
// near the ground, or flying ahead, is removed.
void gf_removeAircraftInUserPath();
// Each simulator second while the user is on the ground: at most one live ground aircraft under the user, else,
// once the user has moved, at most one static aircraft whose stand the user occupies.
void gf_removeAircraftUnderUser();
// The next check looks at the statics again even when the user has not moved: the park airport was reset.
void gf_forgetUnderUserPosition();
// With d >= 0 the first aircraft more than 0.1 nm beyond the best distance so far, else the farthest;
// true when none was removed.
bool gf_removeFarthestLive(double distanceNm);
void gf_clearCallsignSelection();
// The callsigns of the active live aircraft not parked become the callsign list; true when it is not empty.
bool gf_fillCallsignCombo();
// ObjectIdList.txt rewritten whole: one line per active live aircraft.
void gf_writeObjectIdList();

}  // namespace qor
