// UTC time texts and day slots of the traffic clock.
#include "foundation/timeutil.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "platform/calendar.h"
#include "platform/precise_sleep.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/udp_reader.h"

namespace qor {

namespace {

constexpr std::array<std::string_view, 8> kWeekdays = {"???", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 13> kMonths = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Okt", "Nov", "Dec"};
constexpr std::string_view kInvalidTime = "Invalid time";
constexpr std::string_view kHmsPlaceholder = "??:??:??";
constexpr std::string_view kDatePlaceholder = "??? ??, ????";

using std::chrono::nanoseconds;

// The scale and the anchor as a moment of both real clocks; changed rarely, read on every clock reading.
struct ClockScale {
  double factor = 1.0;
  std::int64_t systemAnchorNs = 0;
  std::int64_t steadyAnchorNs = 0;
};
std::mutex g_scaleMutex;
ClockScale g_scale;

ClockScale lf_scale() {
  std::lock_guard lock(g_scaleMutex);
  return g_scale;
}

std::int64_t lf_scaled(std::int64_t realNs, std::int64_t anchorNs, double factor) {
  return anchorNs + static_cast<std::int64_t>(static_cast<double>(realNs - anchorNs) * factor);
}

std::time_t lf_realNow() {
  const ClockScale scale = lf_scale();
  if (scale.factor == 1.0) return std::time(nullptr);
  const std::int64_t realNs =
      std::chrono::duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t ns = lf_scaled(realNs, scale.systemAnchorNs, scale.factor);
  return static_cast<std::time_t>(ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000));
}

SteadyTime lf_realSteadyNow() {
  const ClockScale scale = lf_scale();
  const SteadyTime real = std::chrono::steady_clock::now();
  if (scale.factor == 1.0) return real;
  const std::int64_t realNs = std::chrono::duration_cast<nanoseconds>(real.time_since_epoch()).count();
  return SteadyTime(nanoseconds(lf_scaled(realNs, scale.steadyAnchorNs, scale.factor)));
}

// A span of program time in real time.
nanoseconds lf_realSpan(SteadyTime::duration programSpan, double factor) {
  return nanoseconds(static_cast<std::int64_t>(
      static_cast<double>(std::chrono::duration_cast<nanoseconds>(programSpan).count()) / factor));
}

// Sleeps the rest of program time divided by the factor, again until the target has passed.
void lf_realSleepUntil(SteadyTime until) {
  for (SteadyTime now = lf_realSteadyNow(); now < until; now = lf_realSteadyNow())
    platform::sleepPrecisely(std::max(lf_realSpan(until - now, lf_scale().factor), nanoseconds(1)));
}

// One wait: the grid's sleep may end a little early, which a loop would make a second wait.
void lf_realSleepOnGrid(SteadyTime until, SteadyTime::duration period) {
  const SteadyTime now = lf_realSteadyNow();
  if (now >= until) return;
  const double factor = lf_scale().factor;
  platform::sleepOnGrid(std::max(lf_realSpan(until - now, factor), nanoseconds(1)), lf_realSpan(period, factor));
}

std::atomic<ClockFunction> g_clock{&lf_realNow};
std::atomic<SteadyClockFunction> g_steadyClock{&lf_realSteadyNow};
std::atomic<SteadySleepFunction> g_steadySleep{&lf_realSleepUntil};

bool lf_breakDown(std::time_t t, std::tm& out) { return platform::utcCalendar(t, out); }

std::string_view lf_name(const auto& table, int index) {
  return (index >= 1 && index < static_cast<int>(table.size())) ? table[static_cast<std::size_t>(index)] : "???";
}

// The hh:mm:ss part of the long text, which ends in " hh:mm:ss yyyy".
std::string lf_hmsOf(const std::string& text) {
  if (text.size() < 13) return std::string(kHmsPlaceholder);
  return text.substr(text.size() - 13, 8);
}

}  // namespace

std::time_t gf_systemNow() { return g_clock.load()(); }

void gf_setSystemClock(ClockFunction clock) { g_clock.store(clock != nullptr ? clock : &lf_realNow); }

SteadyTime gf_steadyNow() { return g_steadyClock.load()(); }

void gf_sleepUntil(SteadyTime until) { g_steadySleep.load()(until); }

void gf_sleepOnGrid(SteadyTime until, SteadyTime::duration period) {
  const SteadySleepFunction sleep = g_steadySleep.load();
  if (sleep == &lf_realSleepUntil)
    lf_realSleepOnGrid(until, period);
  else
    sleep(until);
}

void gf_setSteadyClock(SteadyClockFunction now, SteadySleepFunction sleepUntil) {
  const bool real = now == nullptr || sleepUntil == nullptr;
  g_steadySleep.store(real ? &lf_realSleepUntil : sleepUntil);
  g_steadyClock.store(real ? &lf_realSteadyNow : now);
}

void gf_setClockScale(double factor, std::time_t anchor) {
  const auto systemNow = std::chrono::system_clock::now();
  const auto steadyNow = std::chrono::steady_clock::now();
  const std::int64_t systemNs = std::chrono::duration_cast<nanoseconds>(systemNow.time_since_epoch()).count();
  const std::int64_t steadyNs = std::chrono::duration_cast<nanoseconds>(steadyNow.time_since_epoch()).count();
  const std::int64_t anchorNs = static_cast<std::int64_t>(anchor) * 1'000'000'000;
  std::lock_guard lock(g_scaleMutex);
  // NaN fails the comparison too.
  g_scale.factor = factor >= 1.0 ? factor : 1.0;
  g_scale.systemAnchorNs = anchorNs;
  // The same moment on the steady clock, so both clocks agree on how much program time has passed.
  g_scale.steadyAnchorNs = steadyNs - (systemNs - anchorNs);
}

double gf_clockScale() { return lf_scale().factor; }

std::string gf_utcTimeText(std::time_t t) {
  std::tm tm{};
  if (!lf_breakDown(t, tm)) return std::string(kInvalidTime);
  const int weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;
  return fmt::format("{:3} {:3} {:02} {:02}:{:02}:{:02} {:4}", lf_name(kWeekdays, weekday),
                     lf_name(kMonths, tm.tm_mon + 1), tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     tm.tm_year + 1900);
}

std::string gf_nowHms() { return lf_hmsOf(gf_utcTimeText(gf_systemNow())); }

std::string gf_todayText() {
  const std::string text = gf_utcTimeText(gf_systemNow());
  if (text.size() < 24) return std::string(kDatePlaceholder);
  return fmt::format("{}, {}", text.substr(4, 6), text.substr(20, 4));
}

std::time_t gf_trafficClock() {
  if (g_rtProfessional.load()) {
    // Whole seconds that time_t cannot hold (NaN included) are no datagram time: the cast would be undefined.
    static_assert(std::numeric_limits<std::time_t>::is_signed && std::numeric_limits<std::time_t>::is_integer);
    constexpr double kLowest = static_cast<double>(std::numeric_limits<std::time_t>::min());
    const double latest = std::trunc(g_trafficReader.latestTimestamp.load());
    if (latest >= kLowest && latest < -kLowest) {
      const auto seconds = static_cast<std::time_t>(latest);
      if (seconds != 0) return seconds;
    }
  }
  return gf_systemNow();
}

std::string gf_trafficClockHms() { return lf_hmsOf(gf_utcTimeText(gf_trafficClock())); }

DaySlot gf_daySlotOf(std::time_t t) {
  std::tm tm{};
  if (!lf_breakDown(t, tm)) return DaySlot(DaySlot::kInvalid, DaySlot::kInvalid);
  const auto weekday = static_cast<std::uint32_t>(tm.tm_wday == 0 ? 7 : tm.tm_wday);
  const bool secondHalf = tm.tm_min > 29 || (tm.tm_min == 29 && tm.tm_sec >= 30);
  const auto slot = static_cast<std::uint32_t>((2 * tm.tm_hour + (secondHalf ? 1 : 0)) % 48);
  return DaySlot(weekday, slot);
}

// One reading of the clock, so weekday and slot always belong to the same moment.
DaySlot gf_trafficDaySlot() { return gf_daySlotOf(gf_trafficClock()); }

}  // namespace qor
