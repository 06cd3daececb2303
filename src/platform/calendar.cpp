// The UTC calendar fields through the reentrant gmtime_r.
#include "platform/calendar.h"

namespace platform {

bool utcCalendar(std::time_t t, std::tm& out) { return gmtime_r(&t, &out) != nullptr; }

}  // namespace platform
