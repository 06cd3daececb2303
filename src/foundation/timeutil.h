// UTC time texts and the day slot (weekday and half hour) of the traffic clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace qor {

// Weekday 1 (Monday) .. 7 (Sunday) in the low half, half-hour slot 0..47 in the high half;
// a half is all ones when the time could not be broken down.
struct DaySlot {
  static constexpr std::uint32_t kInvalid = 0xFFFFFFFFu;
  static constexpr std::uint32_t kSlotsPerWeek = 336;

  std::uint64_t packed = 0;

  constexpr DaySlot() = default;
  constexpr DaySlot(std::uint32_t weekday, std::uint32_t slot)
      : packed(static_cast<std::uint64_t>(weekday) | (static_cast<std::uint64_t>(slot) << 32)) {}
  constexpr std::uint32_t weekday() const { return static_cast<std::uint32_t>(packed & 0xFFFFFFFFu); }
  constexpr std::uint32_t slot() const { return static_cast<std::uint32_t>(packed >> 32); }
  constexpr bool operator==(const DaySlot&) const = default;
};

// The computer's clock; tests put their own in its place.
using ClockFunction = std::time_t (*)();
std::time_t gf_systemNow();
void gf_setSystemClock(ClockFunction clock);  // nullptr restores the real clock

// The steady clock of every wait in program time; tests put their own in its place, with the sleep that
// moves it on.
using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyClockFunction = SteadyTime (*)();
using SteadySleepFunction = void (*)(SteadyTime until);
SteadyTime gf_steadyNow();
// Returns once gf_steadyNow() has reached until.
void gf_sleepUntil(SteadyTime until);
// The same for waits that end on a grid of period: may end a hair early, and costs Windows less.
void gf_sleepOnGrid(SteadyTime until, SteadyTime::duration period);
// nullptr for either restores both real ones.
void gf_setSteadyClock(SteadyClockFunction now, SteadySleepFunction sleepUntil);

// Program time may run faster than real time: the real system and steady clocks then read
// anchor + (real - anchor) x factor, the anchor in Unix seconds. A factor below 1 counts as 1.
void gf_setClockScale(double factor, std::time_t anchor);
double gf_clockScale();

std::string gf_utcTimeText(std::time_t t);  // "Mon Jan 06 14:03:09 2025", or "Invalid time"
std::string gf_nowHms();
std::string gf_todayText();  // "Jan 06, 2025"
std::time_t gf_trafficClock();
std::string gf_trafficClockHms();
DaySlot gf_trafficDaySlot();
// The day slot of one moment.
DaySlot gf_daySlotOf(std::time_t t);

}  // namespace qor
