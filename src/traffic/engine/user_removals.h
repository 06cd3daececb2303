// Removals driven by the user: the farthest live aircraft, the callsign selection.
#pragma once

namespace qor {

// With d >= 0 the first aircraft more than 0.1 nm beyond the best distance so far, else the farthest;
// true when none was removed.
bool gf_removeFarthestLive(double distanceNm);
void gf_clearCallsignSelection();

}  // namespace qor
