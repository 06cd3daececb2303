// Removals driven by the user: the farthest live aircraft, the callsign selection.
#include "traffic/engine/user_removals.h"

#include "foundation/geo.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/live_lifecycle.h"

namespace qor {

namespace {

constexpr double kFartherByNm = 0.1;

}  // namespace

bool gf_removeFarthestLive(double distanceNm) {
  if (g_liveAcs.empty()) return true;
  const UserAircraftState user = gf_userAircraft();
  const LatLon userPos{user.latitude, user.longitude};
  LiveAc* candidate = nullptr;
  double best = distanceNm;
  for (LiveAc& aircraft : g_liveAcs) {
    if (aircraft.status != AcStatus::Active) continue;
    const double d = gf_distanceNm(userPos, {aircraft.lat, aircraft.lon});
    const bool farther = distanceNm >= 0.0 ? d > best + kFartherByNm : (candidate == nullptr || d > best);
    if (farther) {
      candidate = &aircraft;
      best = d;
    }
  }
  if (candidate == nullptr) return true;
  removeAircraftFromSim(*candidate);
  return false;
}

void gf_clearCallsignSelection() {}

}  // namespace qor
