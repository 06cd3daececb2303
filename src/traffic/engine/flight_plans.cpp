// AI flight plans of live aircraft.
#include "traffic/engine/flight_plans.h"

namespace qor {

void writeAiFlightPlan(LiveAc& /*aircraft*/) {}

}  // namespace qor
