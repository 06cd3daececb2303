// UTC time texts and day slots of the traffic clock.
#include "foundation/timeutil.h"

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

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

std::time_t lf_realNow() { return std::time(nullptr); }

std::atomic<ClockFunction> g_clock{&lf_realNow};

bool lf_breakDown(std::time_t t, std::tm& out) { return gmtime_r(&t, &out) != nullptr; }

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
