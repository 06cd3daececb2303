// The settings upgrade after a version change, and the return of the settings an airport file overrode.
#pragma once

#include <cstdint>

namespace qor {

// The values in force before a park airport's file applied its overrides.
struct ParamsBeforeAirportOverride {
  std::int32_t maxLiveSel = 0;
  std::int32_t maxFit = 0;
  std::int32_t range = 0;
  std::int32_t parkingPercentage = 0;
  bool autoRange = false;
  bool initialLoadOnly = false;
  bool parkSoft = false;
  bool week = false;
  // Nothing to put back until an airport file's overrides were first recorded.
  bool filled = false;
};

extern ParamsBeforeAirportOverride g_paramsBeforeAirportOverride;

// The full load, then the reaction to a new file or a version change. Throws filesystem errors
// ("exists", "remove_all") when the "new_version" folder cannot be tested or removed.
void gf_upgradeParameters();

// Records the current values of the eight overridable settings; the airport-file reader calls it
// before it applies a park airport's overrides.
void gf_rememberParamsBeforeAirportOverride();

// Puts back every recorded value that differs from the setting now, saves it and updates its control.
void gf_restoreOverriddenParameters();

}  // namespace qor
