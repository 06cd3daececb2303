// One run: prerequisites, connect phase, main loop, close-down and restart.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// ---- start-up worker (startup.cpp) ----
// False ends the run at once (close-down follows); exceptions signal faults.
bool lf_checkPrerequisites();
// Creates the fixed folders and clears what an earlier run left: the object id list, and the temporaries of saves
// that were killed before their rename. Throws the filesystem error of a failing step.
void lf_createOutputFolders();
void lf_exitIfProduction();

// ---- connect phase (connect.cpp) ----
// True = connected, the main loop may start; false = the run is to end.
bool lf_connect();
// True = a flight runs and the user position is known; false = stop or window closed.
bool lf_waitForFlight();

// ---- main loop (main_loop.cpp) ----
void lf_runMainLoop();
// One tick; false ends the run.
bool lf_mainLoopTick();
void lf_perSimSecond();
void lf_flightNotRunning();
void lf_every30Seconds();
void lf_handleRereadRequest();
// Ticks dropped by this run's loop (it was more than 100 ms late); close-down logs them when not 0 and the
// run-state reset sets them back.
extern std::atomic<std::uint64_t> g_droppedTickCount;
std::uint64_t gf_droppedTicks();
// The 10 ms grid of lf_runMainLoop on gf_steadyNow: runs tick until it returns false.
using LoopTick = bool (*)();
void gf_runTickGrid(LoopTick tick);
// Work due when g_simSeconds is a multiple of modulus and, with an exclusion, not a multiple of it.
struct ScheduleRow {
  std::int32_t modulus;
  std::int32_t exclusion;  // 0 = none
  std::string_view name;
  void (*work)();
};
// The schedules of a new simulator second n, in their order; the rows of multiples of 30 through
// lf_every30Seconds.
void lf_runSchedules(std::int32_t n);
// Puts another table in place (tests) and returns the one that was.
std::span<const ScheduleRow> gf_swapScheduleTable(std::span<const ScheduleRow> table);
// The engine tick of a running flight; tests put their own in its place (nullptr restores it).
using EngineTick = void (*)();
EngineTick gf_swapEngineTick(EngineTick tick);
// Minutes to the next static-parking renewal; the park-airport code and the Now button also set it.
extern std::atomic<std::int32_t> g_staticRenewalCountdown;
// The announced static-parking update is in its collecting step.
extern std::atomic<bool> g_staticUpdatePhase;

// ---- close-down (close_down.cpp) ----
void lf_closingDown();
void lf_restartCountdown();

// ---- time scale (time_scale.cpp) ----
// TARVELON_TIME_SCALE (>= 1; 1 otherwise); every shell wait is divided by it.
double gf_timeScale();
// Sleeps d of program time: d / scale of real time.
void gf_sleepScaled(std::chrono::nanoseconds d);
// Reads TARVELON_TIME_SCALE and TARVELON_TIME_ANCHOR once and scales the clocks; the entry calls it after the
// log is open so that its warnings are kept. gf_timeScale and gf_sleepScaled call it too.
void gf_initTimeScale();
struct TimeScaleSetting {
  double factor;
  std::time_t anchor;  // Unix seconds
  std::vector<std::string> warnings;
};
// The setting from the two texts (null = not set).
TimeScaleSetting lf_timeScaleSetting(const char* scaleText, const char* anchorText, std::time_t processStart);

}  // namespace qor
