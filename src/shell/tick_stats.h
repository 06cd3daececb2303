// Tick durations of a run under load, for the engine benchmark: a hook that does nothing unless
// TARVELON_TICK_STATS names the file that receives the figures at close-down.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

// 1 µs buckets up to 20 ms, one bucket for everything longer, and the exact longest.
class TickHistogram {
 public:
  static constexpr std::size_t kBuckets = 20000;

  void add(std::chrono::nanoseconds duration);
  void clear();
  std::uint64_t count() const { return count_; }
  std::chrono::nanoseconds max() const { return max_; }
  // The upper edge of the bucket that holds the q-quantile (0 < q <= 1), never above max(); max() when that
  // tick lies beyond the last bucket; 0 without ticks.
  std::chrono::nanoseconds quantile(double q) const;

 private:
  std::array<std::uint64_t, kBuckets + 1> buckets_{};
  std::uint64_t count_ = 0;
  std::chrono::nanoseconds max_{0};
};

// Live and static aircraft counts; recording starts when both first reach TARVELON_TICK_STATS_FROM.
struct TickStatsFrom {
  std::uint64_t live = 500;
  std::uint64_t statics = 300;
};
// "LIVE,STATICS" (two whole numbers); null when the text is not of that form.
std::optional<TickStatsFrom> gf_parseTickStatsFrom(std::string_view text);

// Counters of the run the figures report over the recorded ticks alone.
struct TickCounters {
  std::uint64_t droppedTicks = 0;    // by the main loop's grid
  std::uint64_t positionDrops = 0;   // ticks whose positions the try-lock skipped
  std::uint64_t skippedFlushes = 0;  // frame flushes that found the lock busy
};

// How late the answers to the engine's in-range request were handled: from the request to its answer's last record.
struct InRangeLag {
  std::uint64_t answers = 0;
  std::chrono::nanoseconds p50{0};
  std::chrono::nanoseconds p99{0};
  std::chrono::nanoseconds max{0};
};

struct TickFigures {
  TickStatsFrom from;
  TickHistogram* histogram = nullptr;
  TickCounters counters;
  std::uint64_t feedQueuePeak = 0;
  std::uint64_t peakRssKb = 0;  // 0 = unknown
  InRangeLag inRange;
};
// One JSON object, keys in a fixed order, durations in microseconds.
std::string gf_tickFiguresText(const TickFigures& figures);

// ---- the worker's hook ----
// Whether TARVELON_TICK_STATS is set; read once per process.
bool gf_tickStatsEnabled();
// The start of a run's main loop: nothing recorded until the counts reach the threshold again.
void gf_tickStatsBeginRun();
// One running tick's duration; the counts are those the window shows (refreshed once a simulator second).
void gf_tickStatsRecord(std::chrono::nanoseconds duration);
// Close-down: the figures of this run go to the file (nothing when not set).
void gf_tickStatsWrite();
// The engine is about to ask for the objects in range; SimClient has handled the last record of an answer. The
// simulator answers in the order it was asked. Any thread; nothing unless the hook is on.
void gf_tickStatsInRangeAsked();
void gf_tickStatsInRangeAnswered();

// Times one tick from its construction to its end; costs one branch when the hook is off.
class TickStatsTimer {
 public:
  TickStatsTimer() {
    if (gf_tickStatsEnabled()) start_ = std::chrono::steady_clock::now();
  }
  ~TickStatsTimer() {
    if (start_) gf_tickStatsRecord(std::chrono::steady_clock::now() - *start_);
  }
  TickStatsTimer(const TickStatsTimer&) = delete;
  TickStatsTimer& operator=(const TickStatsTimer&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> start_;
};

}  // namespace qor
