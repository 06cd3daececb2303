// Static parked aircraft at the park airport.
#include "traffic/engine/static_parking.h"

namespace qor {

void gf_placeStaticAircraft() {}

}  // namespace qor
