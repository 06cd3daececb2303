// Sleeps that keep to a fraction of a millisecond without spinning.
#pragma once

#include <chrono>

namespace platform {

// Returns once at least the duration has passed on the steady clock, asleep in the meantime; at once for zero
// or less. Windows' own sleeps take whole milliseconds, and the threads library cuts shorter ones to none.
void sleepPrecisely(std::chrono::nanoseconds duration);

}  // namespace platform
