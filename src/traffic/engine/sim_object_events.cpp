// The simulator-object event queue.
#include "traffic/engine/sim_object_events.h"

namespace qor {

std::mutex g_simObjectEventMutex;
std::vector<SimObjectEvent> g_simObjectEvents;

void gf_pushSimObjectEvent(const SimObjectEvent& event) {
  std::lock_guard lock(g_simObjectEventMutex);
  g_simObjectEvents.push_back(event);
}

}  // namespace qor
