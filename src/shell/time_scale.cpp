// Program time that may run faster than real time.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/timeutil.h"
#include "shell/lifecycle.h"

namespace qor {

namespace {

// Read before main: the default anchor.
const std::time_t g_processStart = std::time(nullptr);

// Shared by every caller of gf_initTimeScale, so the environment is read and its warnings are
// logged once per process.
std::once_flag g_timeScaleOnce;

std::string_view lf_trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

template <typename T>
bool lf_parseWhole(std::string_view text, T& out) {
  text = lf_trimmed(text);
  // std::from_chars stops at the first character it cannot use and still reports success, so end
  // must be compared too: " 2.5 " gives 2.5, while "2x" stops at the x and is refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// A null text means the variable is not set and keeps its default silently; a text that does not
// parse keeps it too, but adds a warning.
TimeScaleSetting lf_timeScaleSetting(const char* scaleText, const char* anchorText, std::time_t processStart) {
  TimeScaleSetting setting{1.0, processStart, {}};
  if (scaleText != nullptr) {
    double factor = 0.0;
    // std::from_chars also accepts "inf", which would pass the comparison with 1 and is stopped by
    // std::isfinite; "0.5" is a number but falls back to 1.
    if (lf_parseWhole(scaleText, factor) && std::isfinite(factor) && factor >= 1.0) {
      setting.factor = factor;
    } else {
      setting.warnings.push_back(fmt::format("TARVELON_TIME_SCALE '{}' is no number of at least 1; 1 is used", scaleText));
    }
  }
  if (anchorText != nullptr) {
    std::int64_t anchor = 0;
    if (lf_parseWhole(anchorText, anchor)) {
      setting.anchor = static_cast<std::time_t>(anchor);
    } else {
      setting.warnings.push_back(
          fmt::format("TARVELON_TIME_ANCHOR '{}' is no number of Unix seconds; the start of the program is used",
                      anchorText));
    }
  }
  return setting;
}

void gf_initTimeScale() {
  std::call_once(g_timeScaleOnce, [] {
    const TimeScaleSetting setting =
        lf_timeScaleSetting(std::getenv("TARVELON_TIME_SCALE"), std::getenv("TARVELON_TIME_ANCHOR"), g_processStart);
    for (const std::string& warning : setting.warnings) gf_logWarning(warning);
    // With a factor of 1 the clock is left alone, so an anchor without a scale has no effect.
    if (setting.factor != 1.0) gf_setClockScale(setting.factor, setting.anchor);
  });
}

double gf_timeScale() {
  gf_initTimeScale();
  return gf_clockScale();
}

void gf_sleepScaled(std::chrono::nanoseconds d) {
  gf_initTimeScale();
  // The deadline is read from gf_steadyNow, so the scale has to be set up before this line.
  gf_sleepUntil(gf_steadyNow() + d);
}

}  // namespace qor
