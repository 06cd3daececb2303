// Static parked aircraft at the park airport.
#pragma once

namespace qor {

// Places the next static candidate; one per creation slot that sent no live creation.
void gf_placeStaticAircraft();

}  // namespace qor
