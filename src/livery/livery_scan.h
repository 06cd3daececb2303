// The livery scan: which AI package folders to scan, the walk for aircraft.cfg files and the parallel tasks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "livery/livery_data.h"
#include "shell/run_state.h"

namespace qor {

// How long a scan waits for its oldest pending task before it reports the time-out (and then waits on).
// Shared by the livery and the airport scan; only tests shorten it.
extern std::chrono::milliseconds g_scanTaskWait;
inline constexpr std::string_view g_scanTaskTimeoutText = "Future wait timed out after 10 seconds";

// The tasks of one scan walk, oldest first, shared by the livery and the airport scan. A task holds one
// of the g_workerCount slots from before its start until it ends, however it ends. A task that missed its
// wait is still waited for by collectAll (and by the destructor), so none outlives its walk.
template <typename Result>
class ScanTaskList {
 public:
  ScanTaskList() = default;
  ScanTaskList(const ScanTaskList&) = delete;
  ScanTaskList& operator=(const ScanTaskList&) = delete;
  ~ScanTaskList() {
    for (auto& future : pending_)
      if (future.valid()) future.wait();
    for (auto& future : late_)
      if (future.valid()) future.wait();
  }

  // Waits for a free slot, then runs body on a thread of its own. Throws when the thread cannot start.
  template <typename Body>
  void start(Body body) {
    gf_waitForScanSlot();
    // Counted before the start, so the throttle never lets one more run than allowed.
    g_runningScanTasks.fetch_add(1);
    try {
      pending_.push_back(std::async(std::launch::async, [body = std::move(body)]() mutable -> Result {
        const SlotRelease release;
        return body();
      }));
    } catch (...) {
      gf_scanTaskEnded();
      throw;
    }
  }

  std::size_t size() const { return pending_.size(); }
  bool overLimit() const {
    return pending_.size() > static_cast<std::size_t>(std::max<std::int32_t>(g_workerCount.load(), 1));
  }

  // Waits at most g_scanTaskWait for the oldest task. take(result) gets its result; fail(error text,
  // number of tasks in the list before the oldest left it) reports a time-out or the task's exception.
  template <typename Take, typename Fail>
  void collectOldest(Take&& take, Fail&& fail) {
    const std::size_t count = pending_.size();
    std::future<Result> future = std::move(pending_.front());
    pending_.pop_front();
    if (future.wait_for(g_scanTaskWait) != std::future_status::ready) {
      fail(std::string(g_scanTaskTimeoutText), count);
      late_.push_back(std::move(future));
      return;
    }
    takeResult(future, take, fail, count);
  }

  // Every task, oldest first, each waited for as collectOldest does; then the ones that missed their wait,
  // waited for to their end (their results and exceptions still count).
  template <typename Take, typename Fail>
  void collectAll(Take&& take, Fail&& fail) {
    while (!pending_.empty()) collectOldest(take, fail);
    for (auto& future : late_) {
      future.wait();
      takeResult(future, take, fail, late_.size());
    }
    late_.clear();
  }

 private:
  struct SlotRelease {
    SlotRelease() = default;
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    ~SlotRelease() { gf_scanTaskEnded(); }
  };

  template <typename Take, typename Fail>
  static void takeResult(std::future<Result>& future, Take& take, Fail& fail, std::size_t count) {
    try {
      if constexpr (std::is_void_v<Result>) {
        future.get();
        take();
      } else {
        take(future.get());
      }
    } catch (const std::exception& e) {
      fail(std::string(gf_errorText(e)), count);
    } catch (...) {
      fail(std::string("unknown exception"), count);
    }
  }

  std::deque<std::future<Result>> pending_;
  std::vector<std::future<Result>> late_;
};

// The whole scan; throws UserErrorException 43, 48, 53, 143, 243, 54 (LiveriesScanned.xml not saved: the
// scan does not count as done), std::runtime_error for a selector value that is no choice, and the file
// system's errors.
void gf_scanLiveries();

// Appends the non-empty lfolder0..9 paths; throws 243 for one that names nothing or is not UTF-8 text.
void lf_manualLiveryFolders(std::vector<std::filesystem::path>& folders);
// Appends the packages of the selector's choice, in its order, then the user's own folder.
void lf_automaticLiveryFolders(const std::filesystem::path& community, std::vector<std::filesystem::path>& folders);
// True when liveries were found and written, or when a stop was seen; false when none were found. A failed
// save of the list throws and leaves the scan lists to the next scan, which empties them first.
bool lf_scanAllLiveryFolders(const std::vector<std::filesystem::path>& folders);
// Appends the liveries of every aircraft.cfg below the folder to g_scannedLiveries.
void lf_scanLiveryFolder(int lfolder, const std::filesystem::path& folder);

}  // namespace qor
