// Hash indexes over the live aircraft: by hexid, by object id and by callsign, kept in step with g_liveAcs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "traffic/engine/aircraft.h"

namespace qor {

// Every change of g_liveAcs's membership or order, and of a record's object id or callsign, goes through
// these functions; the lookups below then answer as walks over the vector would.

// Appends the record at the back of g_liveAcs.
LiveAc& gf_appendLiveAc(LiveAc&& aircraft);
// Moves the last record into the erased one's place.
void gf_eraseLiveAc(LiveAc& aircraft);
// Erases every record flagged removeNow or creationCancelled, keeping the order of the others.
void gf_eraseFlaggedLiveAcs();
// Erases every record whose queued creation was withdrawn, keeping the order of the others; records flagged
// removeNow wait for the tick's pass.
void gf_eraseCancelledLiveAcs();
void gf_clearLiveAcs();
void gf_setLiveObjectId(LiveAc& aircraft, std::uint32_t objectId);
void gf_setLiveCallsign(LiveAc& aircraft, std::string callsign);

LiveAc* gf_findLiveAc(std::uint32_t hexid);
// Object id 0 is no object: never found.
LiveAc* gf_findLiveAcByObjectId(std::uint32_t objectId);
// Some live aircraft flies this callsign with this model; never an empty callsign.
bool gf_liveCallsignFlies(std::string_view callsign, std::uint16_t modelIdx);

}  // namespace qor
