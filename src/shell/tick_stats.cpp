// The tick-statistics hook of the engine benchmark.
#include "shell/tick_stats.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/textfile.h"
#include "platform/kernel_api.h"
#include "platform/path_text.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "traffic/engine/aircraft.h"
#include "traffic/engine/engine.h"
#include "traffic/links/sim_client.h"

namespace qor {

namespace {

using std::chrono::nanoseconds;
constexpr nanoseconds kBucketWidth = std::chrono::microseconds(1);

bool lf_readNumber(std::string_view text, std::uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

double lf_us(nanoseconds d) { return static_cast<double>(d.count()) / 1000.0; }
double lf_ms(nanoseconds d) { return lf_us(d) / 1000.0; }

TickCounters lf_countersNow() {
  return TickCounters{gf_droppedTicks(), g_droppedPositionTicks.load(), g_skippedFrameFlushes.load()};
}

std::uint64_t lf_peakRssKb() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return counters.PeakWorkingSetSize / 1024;
}

// The worker's alone: set at the start of each run's main loop, read at its close-down.
struct Hook {
  bool enabled = false;
  bool recording = false;
  std::filesystem::path file;
  TickStatsFrom from;
  TickCounters atStart;
  TickHistogram histogram;
};

Hook g_hook;

// Shared by the worker, which asks, and SimClient, which handles the answers.
constexpr std::size_t kAskedKept = 256;
constexpr std::size_t kLagsKept = 1u << 20;
struct InRangeRequests {
  std::atomic<bool> enabled{false};
  std::atomic<bool> recording{false};
  std::mutex mutex;
  std::deque<std::chrono::steady_clock::time_point> asked;  // not yet answered, oldest first
  std::vector<nanoseconds> lags;
};

InRangeRequests g_inRange;

void lf_resetInRange(bool enabled) {
  std::lock_guard lock(g_inRange.mutex);
  g_inRange.enabled.store(enabled);
  g_inRange.recording.store(false);
  g_inRange.asked.clear();
  g_inRange.lags.clear();
}

InRangeLag lf_inRangeLag() {
  std::lock_guard lock(g_inRange.mutex);
  std::vector<nanoseconds> lags = g_inRange.lags;
  InRangeLag lag;
  lag.answers = lags.size();
  if (lags.empty()) return lag;
  std::sort(lags.begin(), lags.end());
  const auto at = [&](double q) {
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(lags.size())));
    return lags[std::max<std::size_t>(rank, 1) - 1];
  };
  lag.p50 = at(0.5);
  lag.p99 = at(0.99);
  lag.max = lags.back();
  return lag;
}

}  // namespace

void TickHistogram::add(nanoseconds duration) {
  const auto bucket = static_cast<std::size_t>(std::max<std::int64_t>(0, duration / kBucketWidth));
  ++buckets_[std::min(bucket, kBuckets)];
  ++count_;
  max_ = std::max(max_, duration);
}

void TickHistogram::clear() {
  buckets_.fill(0);
  count_ = 0;
  max_ = nanoseconds(0);
}

nanoseconds TickHistogram::quantile(double q) const {
  if (count_ == 0) return nanoseconds(0);
  const auto rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count_))));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    seen += buckets_[i];
    if (seen >= rank) return std::min(max_, kBucketWidth * static_cast<std::int64_t>(i + 1));
  }
  return max_;
}

std::optional<TickStatsFrom> gf_parseTickStatsFrom(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  TickStatsFrom from;
  if (!lf_readNumber(text.substr(0, comma), from.live) || !lf_readNumber(text.substr(comma + 1), from.statics))
    return std::nullopt;
  return from;
}

std::string gf_tickFiguresText(const TickFigures& f) {
  const TickHistogram empty;
  const TickHistogram& h = f.histogram != nullptr ? *f.histogram : empty;
  return fmt::format(
      "{{\"from_live\": {}, \"from_statics\": {}, \"ticks\": {}, \"p50_us\": {:.1f}, \"p99_us\": {:.1f}, "
      "\"max_us\": {:.1f}, \"dropped_ticks\": {}, \"position_drops\": {}, \"skipped_flushes\": {}, "
      "\"feed_queue_peak\": {}, \"peak_rss_kb\": {}, \"inrange_answers\": {}, \"inrange_lag_p50_ms\": {:.1f}, "
      "\"inrange_lag_p99_ms\": {:.1f}, \"inrange_lag_max_ms\": {:.1f}}}",
      f.from.live, f.from.statics, h.count(), lf_us(h.quantile(0.5)), lf_us(h.quantile(0.99)), lf_us(h.max()),
      f.counters.droppedTicks, f.counters.positionDrops, f.counters.skippedFlushes, f.feedQueuePeak, f.peakRssKb,
      f.inRange.answers, lf_ms(f.inRange.p50), lf_ms(f.inRange.p99), lf_ms(f.inRange.max));
}

bool gf_tickStatsEnabled() { return g_hook.enabled; }

void gf_tickStatsBeginRun() {
  g_hook.file = platform::environmentPath("TARVELON_TICK_STATS");
  g_hook.enabled = !g_hook.file.empty();
  g_hook.recording = false;
  g_hook.histogram.clear();
  lf_resetInRange(g_hook.enabled);
  if (!g_hook.enabled) return;
  g_hook.from = TickStatsFrom{};
  if (const char* from = std::getenv("TARVELON_TICK_STATS_FROM")) {
    if (const auto parsed = gf_parseTickStatsFrom(from))
      g_hook.from = *parsed;
    else
      gf_logWarning(fmt::format("TARVELON_TICK_STATS_FROM '{}' is not LIVE,STATICS; 500,300 used", from));
  }
}

void gf_tickStatsRecord(nanoseconds duration) {
  if (!g_hook.enabled) return;
  if (!g_hook.recording) {
    const std::uint64_t live = g_mainWindow.liveCount.load() + g_mainWindow.parkedLiveCount.load();
    if (live < g_hook.from.live || g_mainWindow.staticCount.load() < g_hook.from.statics) return;
    g_hook.recording = true;
    g_inRange.recording.store(true);
    g_hook.atStart = lf_countersNow();
    g_feedQueuePeak.store(0);
    gf_logLine(fmt::format("Tick statistics from {} live and {} static aircraft", live,
                           g_mainWindow.staticCount.load()));
  }
  g_hook.histogram.add(duration);
}

void gf_tickStatsWrite() {
  if (!g_hook.enabled) return;
  TickFigures figures{g_hook.from, &g_hook.histogram, {}, 0, lf_peakRssKb(), {}};
  if (g_hook.recording) {
    const TickCounters now = lf_countersNow();
    figures.counters = TickCounters{now.droppedTicks - g_hook.atStart.droppedTicks,
                                    now.positionDrops - g_hook.atStart.positionDrops,
                                    now.skippedFlushes - g_hook.atStart.skippedFlushes};
    figures.feedQueuePeak = g_feedQueuePeak.load();
    figures.inRange = lf_inRangeLag();
  }
  if (!gf_writeTextFile(gf_tickFiguresText(figures), g_hook.file, true))
    gf_logWarning(fmt::format("Tick statistics: cannot write {}", gf_pathToUtf8(g_hook.file)));
}

void gf_tickStatsInRangeAsked() {
  if (!g_inRange.enabled.load()) return;
  std::lock_guard lock(g_inRange.mutex);
  if (g_inRange.asked.size() >= kAskedKept) g_inRange.asked.pop_front();
  g_inRange.asked.push_back(std::chrono::steady_clock::now());
}

void gf_tickStatsInRangeAnswered() {
  if (!g_inRange.enabled.load()) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(g_inRange.mutex);
  if (g_inRange.asked.empty()) return;
  const nanoseconds lag = now - g_inRange.asked.front();
  g_inRange.asked.pop_front();
  if (g_inRange.recording.load() && g_inRange.lags.size() < kLagsKept) g_inRange.lags.push_back(lag);
}

}  // namespace qor
