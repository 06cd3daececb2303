// The status and error line shared by all threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

// Ignored entirely while an error text is shown.
void gf_setStatus(const std::string& text, bool log);
void gf_clearStatus();
// Replaces the status text; stays, hiding later status texts, until a restart clears it.
void gf_setError(std::string_view text);
// One simulator second of a running flight: advances the status clock and ages the status text.
void gf_ageStatusLine();

// Simulator seconds since this run's main loop began; written by the start-up worker.
extern std::atomic<std::int32_t> g_simSeconds;
// A static-parking update was announced; the 15-second schedule carries it out.
extern std::atomic<bool> g_staticUpdateAnnounced;

// Recounts live, parked and static aircraft and invalidates the status or airport band only when its number
// changed. Start-up worker only.
void lf_refreshCounts();
// Disables the static-parking controls and announces the update at the next multiple of 15 of g_simSeconds.
void lf_announceStaticParkingUpdate();

}  // namespace qor
