// SimClient: the one thread that owns the SimConnect connection. It opens the link, registers the vocabulary,
// dispatches what the simulator sends as it arrives, flushes the outgoing queues on every simulator frame and
// reports the simulator's end to the run state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

#include "foundation/util.h"
#include "platform/simconnect.h"
#include "platform/stop_thread.h"

namespace qor {

// The user aircraft's "SIM ON GROUND" from the per-second answers, and whether one came with a known position.
extern std::atomic<bool> g_userOnGround;
extern std::atomic<bool> g_userOnGroundKnown;
// The simulator's UTC time in seconds since 1970, kept while RealTraffic is the professional edition.
extern std::atomic<std::int64_t> g_simEpochSeconds;
// Frame flushes that found g_simConnectMutex busy and left their work for the next frame.
extern std::atomic<std::uint64_t> g_skippedFrameFlushes;

// A creation not seen in range for this many engine ticks (60 s of running flight) is given up.
inline constexpr std::uint32_t g_creationExpiryTicks = 6000;
// Given-up creations kept, so that their late objects can be removed, and as many objects matched by their ATC ID
// before their assigned id came.
inline constexpr std::size_t g_expiredCreationsKept = 64;

// The thread body: returns when a stop is requested, when a stop or the window's closing is seen before the
// link opened, after the simulator's end or after an error.
void gf_runSimClient(const platform::StopToken& stop);

// Where the dispatch callback keeps a handler's error: nothing throws through the client library, and the
// thread body rethrows it once the dispatch call has returned.
struct DispatchKeeper {
  std::exception_ptr error;
  // Records handed to the callback: a dispatch call that adds none found nothing waiting.
  std::uint64_t records = 0;
};
// The dispatch callback. With a DispatchKeeper as context an error is kept and the rest of that call's records
// are passed over; with none it propagates (tests hand in crafted records that way).
void CALLBACK lf_dispatch(SIMCONNECT_RECV* record, DWORD size, void* context);

// The user's stand is to be remembered at this position (a new flight, or SimClient's end while standing still on
// the ground); the worker's park-airport code takes the request and carries it out.
std::optional<LatLon> gf_takeUserStandRequest();

// The link's part of the run reset: queues, pending creations, object ids, user state and identity, the marks
// logged once a run. Only while SimClient does not run.
void gf_resetSimLinkState();

}  // namespace qor
