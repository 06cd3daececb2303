// The simulator-object events SimClient reports to the engine.
#pragma once

#include <mutex>
#include <vector>

#include "traffic/engine/aircraft.h"

namespace qor {

// SimClient appends, the engine drains at the start of every tick; both under g_simObjectEventMutex, which is
// never taken while g_simConnectMutex is held.
extern std::mutex g_simObjectEventMutex;
extern std::vector<SimObjectEvent> g_simObjectEvents;

// SimClient thread: appends one event.
void gf_pushSimObjectEvent(const SimObjectEvent& event);

}  // namespace qor
