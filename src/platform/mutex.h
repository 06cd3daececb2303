// A mutex that can be constant-initialised, for globals and constinit records.
#pragma once

#ifdef _WIN32
#include "platform/win32_headers.h"
#else
#include <mutex>
#endif

namespace platform {

#ifdef _WIN32
// The threads library of the cross compiler has no constexpr std::mutex; a slim reader/writer lock is one
// pointer set to zero. Meets Lockable, so lock_guard, unique_lock and scoped_lock take it.
class Mutex {
 public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
  bool try_lock() noexcept { return TryAcquireSRWLockExclusive(&lock_) != FALSE; }
  void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
using Mutex = std::mutex;
#endif

}  // namespace platform
