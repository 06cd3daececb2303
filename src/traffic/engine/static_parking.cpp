// Static parked aircraft at the park airport.
#include "traffic/engine/static_parking.h"

namespace qor {

std::vector<StaticCandidate> g_staticCandidates;

void gf_placeStaticAircraft() {}

}  // namespace qor
