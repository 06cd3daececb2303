// AI flight plans of live aircraft.
#pragma once

#include "traffic/engine/aircraft.h"

namespace qor {

// Writes the .pln of an aircraft with a known route and hands it to the simulator.
void writeAiFlightPlan(LiveAc& aircraft);

}  // namespace qor
