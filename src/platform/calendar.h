// The UTC calendar fields of a time_t, from the C library of the system.
#pragma once

#include <ctime>

namespace platform {

// False when the C library cannot express the time (a year beyond its range).
bool utcCalendar(std::time_t t, std::tm& out);

}  // namespace platform
