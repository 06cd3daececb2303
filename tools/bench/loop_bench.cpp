// The idle main loop on the real clock: how late its ticks start against the 10 ms grid, and how many run.
// Usage: loop_bench [seconds]  (60 by default)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/timeutil.h"
#include "shell/lifecycle.h"

namespace {

// Runs the tick grid with a callback that does nothing but note how late it was called, then
// prints percentiles of that lateness. main sets the end time and hands idleTick to
// gf_runTickGrid; these globals carry the state between calls. The callback's false return ends
// the run.
qor::SteadyTime g_first;
qor::SteadyTime g_end;
std::vector<double> g_latenessMs;

bool idleTick() {
  const qor::SteadyTime now = qor::gf_steadyNow();
  // The first tick is the origin of the grid, so its own lateness is always 0.
  if (g_latenessMs.empty()) g_first = now;
  if (now >= g_end) return false;
  // The number of ticks noted so far gives the due time: with three noted, a call 31.2 ms after
  // the first is 1.2 ms late.
  const auto due = g_first + std::chrono::milliseconds(10) * static_cast<std::int64_t>(g_latenessMs.size());
  g_latenessMs.push_back(std::chrono::duration<double, std::milli>(now - due).count());
  return true;
}

// Expects ascending values and rounds the position down: 6,000 values at 0.99 give index 5,939.
double percentile(std::vector<double> sorted, double p) {
  if (sorted.empty()) return 0.0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[at];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  // Written as a negation so that NaN is refused too; text that is no number becomes 0 in atof and
  // ends here as well.
  if (!(seconds > 0.0)) {
    std::fprintf(stderr, "usage: loop_bench [seconds]\n");
    return 2;
  }
  // Room for 100 ticks a second and a few more, 6,016 for a minute, so that growing the vector
  // does not disturb the timing.
  g_latenessMs.reserve(static_cast<std::size_t>(seconds * 100.0) + 16);
  g_end = qor::gf_steadyNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::duration<double>(seconds));
  qor::gf_runTickGrid(&idleTick);
  std::vector<double> sorted = g_latenessMs;
  std::sort(sorted.begin(), sorted.end());
  std::printf("run %.1f s: %zu ticks (expected %.0f), dropped %llu\n", seconds, sorted.size(), seconds * 100.0,
              static_cast<unsigned long long>(qor::gf_droppedTicks()));
  std::printf("lateness ms: p50 %.3f  p99 %.3f  max %.3f\n", percentile(sorted, 0.50), percentile(sorted, 0.99),
              sorted.empty() ? 0.0 : sorted.back());
  return 0;
}
