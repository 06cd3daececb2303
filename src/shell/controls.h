// Settings shown in their controls, the injection radius and the max-fit hours.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/params.h"
#include "platform/win_types.h"

namespace qor {

// The main window as the window procedure last saw it; control lookups by id go through it.
extern std::atomic<HWND> g_wndProcHwnd;

// The value as text in the record's control (a list also selects its equal entry); logs
// "GetDlgItem failed for ID {}" when the control does not exist. Never throws.
void gf_showIntParameter(const IntComboParam& record);
void gf_showStringParameter(const StringEditParam& record);

// RANGE := nm clamped to its limits (not saved) and its entry selected. The engine's radius is nm as passed,
// raised to RANGE's minimum and capped, with a log line, where the in-range request with its margin reaches the
// simulator's largest radius of 200,000 m; returns its metres.
std::uint32_t gf_setRange(std::int32_t nm);
// The hours of a MAX_FIT index.
float gf_maxFitHours(std::int32_t index);
// MAX_FIT_FL := the hours of MAX_FIT (not saved) and its equal entry selected; 11 h is no entry and
// leaves the selection as it is.
void gf_selectMaxFit();

// What the automatic radius looks at.
struct AutoRadiusInputs {
  bool onGround = false;
  double altitudeFt = 0.0;
  // Nautical miles from the user aircraft to the first park airport; 10000 when the list is empty.
  double firstParkAirportNm = 10000.0;
};
using AutoRadiusInputsProvider = AutoRadiusInputs (*)();
// Until the park-airport code installs its own, the inputs are those of a run's start: airborne, no park
// airport (40 nm). Null puts that one back; returns the previous provider.
AutoRadiusInputsProvider gf_setAutoRadiusInputs(AutoRadiusInputsProvider provider);

// AUTO_RANGE set: remember RANGE as the manual radius and apply the automatic one; cleared: back to the
// manual radius (40 until AUTO_RANGE was first set) and clear the status line. The RANGE list is usable
// exactly while AUTO_RANGE is clear, the AR_ABOVE_HEIGHT list exactly while it is set.
void gf_toggleAutoRadius();
// The same from the AUTO_RANGE box on the UI thread, which leaves lf_autoRadius to the worker: it reads the
// park-airport list. The worker serves the request at its next simulator second.
void gf_requestAutoRadiusToggle();
void gf_serveAutoRadiusRequest();
// The radius for the user aircraft's situation, applied with gf_setRange; returns it.
std::int32_t lf_autoRadius();

}  // namespace qor
