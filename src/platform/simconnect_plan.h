// The flight plan path that the test SimConnect library hands the simulator stand-in: under wine, what the
// simulator's own Windows file calls would open.
#pragma once

#include <string>

namespace platform {

// What the client's own Windows file calls made of a flight plan's path: a Unix client tries nothing.
struct StandInPlanPath {
  std::string text;
  bool unopened = false;
};

// Windows only, in the test library and its tests, never in the program: under wine the Unix name of the file that
// the narrow path opens, else the path marked unopened; outside wine the path as it is.
StandInPlanPath standInPlanPath(const char* text);

}  // namespace platform
