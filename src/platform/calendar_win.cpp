// The UTC calendar fields through the CRT's gmtime_s, which takes times from 1970 to 3000.
#include "platform/calendar.h"

namespace platform {

bool utcCalendar(std::time_t t, std::tm& out) { return gmtime_s(&out, &t) == 0; }

}  // namespace platform
