// The simulator-object events SimClient reports to the engine.
#pragma once

#include <mutex>
#include <vector>

#include "traffic/engine/aircraft.h"

namespace qor {

// SimClient appends, the engine swaps them out at the start of every tick; both under g_simObjectEventMutex,
// which is never taken while g_simConnectMutex is held.
extern std::mutex g_simObjectEventMutex;
extern std::vector<SimObjectEvent> g_simObjectEvents;
// Created events waiting for their object to settle; the engine's alone.
extern std::vector<SimObjectEvent> g_createdObjectEvents;

// SimClient thread: appends one event.
void gf_pushSimObjectEvent(const SimObjectEvent& event);
// Engine thread: takes the pending events under the lock and handles them without it.
void gf_processSimObjectEvents();
void gf_reserveSimObjectEvents();
// Pending events under their lock, and the created ones.
void gf_clearSimObjectEvents();

// The simulator removed an object: a respawning aircraft waits in the buffer again, any other is erased.
void gf_removeFlightPlan(std::uint32_t objectId);
// Settles every created object 200 ticks after its report: lights, engines, throttle, flaps, "active".
void parkedDone();
// False when the event does not belong to the aircraft.
bool onOwnAircraftCreated(LiveAc& aircraft, const SimObjectEvent& event);

}  // namespace qor
