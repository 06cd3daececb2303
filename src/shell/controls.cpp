// Settings shown in their controls, the injection radius and the max-fit hours.
#include "shell/controls.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/geo.h"
#include "shell/app_main.h"
#include "shell/main_window.h"
#include "shell/status_line.h"
#include "platform/user_api.h"
#include "traffic/links/sim_ids.h"

namespace qor {

constinit std::atomic<HWND> g_wndProcHwnd{nullptr};

namespace {

constexpr std::uint32_t kMetersPerNm = 1852;

struct MaxFitStep {
  std::int32_t fromIndex;
  float hours;
};

// From the largest index down; an index below every step gives kMaxFitFloorHours.
constexpr std::array<MaxFitStep, 20> kMaxFitSteps{{
    {44, 24.0f}, {38, 21.0f}, {32, 18.0f}, {26, 15.0f}, {22, 12.0f}, {20, 11.0f}, {18, 10.0f},
    {16, 9.0f},  {14, 8.0f},  {12, 7.0f},  {10, 6.0f},  {9, 5.0f},   {8, 4.5f},   {7, 4.0f},
    {6, 3.5f},   {5, 3.0f},   {4, 2.5f},   {3, 2.0f},   {2, 1.5f},   {1, 1.0f},
}};
constexpr float kMaxFitFloorHours = 0.5f;

constexpr std::int32_t kOnGroundRadiusNm = 10;
constexpr std::int32_t kHighAltitudeRadiusNm = 100;
constexpr std::int32_t kFarRadiusNm = 40;
constexpr double kNearParkAirportNm = 7.0;
constexpr double kFarParkAirportNm = 37.0;

struct DistanceRadius {
  std::int32_t fromRoundedNm;
  std::int32_t radiusNm;
};
// Between the near and the far park-airport distance: the rounded distance picks the radius.
constexpr std::array<DistanceRadius, 9> kDistanceRadii{{
    {33, 35}, {28, 30}, {23, 25}, {19, 20}, {17, 18}, {15, 16}, {13, 14}, {11, 12}, {9, 10},
}};
constexpr std::int32_t kNearestRadiusNm = 8;

AutoRadiusInputs lf_runStartInputs() { return AutoRadiusInputs{}; }

std::atomic<AutoRadiusInputsProvider> g_autoRadiusInputs{&lf_runStartInputs};
// The radius chosen by hand before AUTO_RANGE was last set; for the whole process.
std::atomic<std::int32_t> g_manualRadiusNm{RANGE.defaultValue()};

std::int32_t lf_radiusFor(const AutoRadiusInputs& in) {
  if (in.onGround) return kOnGroundRadiusNm;
  if (in.altitudeFt > AR_ABOVE_HEIGHT.value()) return kHighAltitudeRadiusNm;
  if (in.altitudeFt > AIRP_HEIGHT.value()) return kFarRadiusNm;
  const double d = in.firstParkAirportNm;
  if (d <= kNearParkAirportNm) return kOnGroundRadiusNm;
  if (d >= kFarParkAirportNm) return kFarRadiusNm;
  const auto rounded = static_cast<std::int32_t>(std::lround(d));
  for (const DistanceRadius& row : kDistanceRadii)
    if (rounded >= row.fromRoundedNm) return row.radiusNm;
  return kNearestRadiusNm;
}

// The control's text; a list also selects the equal entry, since a drop-down list shows only its selection.
template <typename Record>
void lf_showText(const Record& record, const std::string& text) {
  std::wstring wide;
  try {
    wide = utf8_to_wide(text);
  } catch (const std::exception& e) {
    gf_logLine(fmt::format("utf8_to_wide failed for '{}': {}", text, gf_errorText(e)));
    return;
  }
  const HWND window = g_wndProcHwnd.load();
  const HWND control = GetDlgItem(window, record.controlId());
  if (control == nullptr) {
    gf_logLine(fmt::format("GetDlgItem failed for ID {}", record.controlId()));
    return;
  }
  SetWindowTextW(control, wide.c_str());
  InvalidateRect(window, &g_controlsBandRect, TRUE);
}

}  // namespace

void gf_showIntParameter(const IntComboParam& record) {
  lf_showText(record, std::to_string(record.value()));
  record.selectValue();
}

void gf_showStringParameter(const StringEditParam& record) {
  lf_showText(record, record.value());
  if (const auto* list = dynamic_cast<const StringComboParam*>(&record)) list->selectValue();
}

std::uint32_t gf_setRange(std::int32_t nm) {
  RANGE.setValue(RANGE.clamp(nm));
  RANGE.selectValue();
  // The engine takes the radius as passed, beyond the list's choices, but never below the list's minimum nor
  // beyond the simulator's in-range radius less its margin: the engine's culling and the feed's range then stay
  // within what the simulator reports.
  const std::int32_t engineNm = std::max(nm, RANGE.minimum());
  const std::uint64_t askedMeters = std::uint64_t{static_cast<std::uint32_t>(engineNm)} * kMetersPerNm;
  std::uint32_t meters = g_maxRangeMeters;
  double radiusNm = static_cast<double>(meters) / kMetersPerNm;
  if (askedMeters <= meters) {
    meters = static_cast<std::uint32_t>(askedMeters);
    radiusNm = engineNm;
  } else {
    gf_logLine(fmt::format("RANGE {} nm capped to {} m ({:.1f} nm), the simulator's largest in-range radius less "
                           "its margin",
                           nm, meters, radiusNm));
  }
  g_rangeNm.store(radiusNm);
  g_rangeMeters.store(meters);
  return meters;
}

float gf_maxFitHours(std::int32_t index) {
  for (const MaxFitStep& step : kMaxFitSteps)
    if (index >= step.fromIndex) return step.hours;
  return kMaxFitFloorHours;
}

void gf_selectMaxFit() {
  MAX_FIT_FL.setValue(gf_maxFitHours(MAX_FIT.value()));
  MAX_FIT_FL.selectValue();
}

AutoRadiusInputsProvider gf_setAutoRadiusInputs(AutoRadiusInputsProvider provider) {
  return g_autoRadiusInputs.exchange(provider != nullptr ? provider : &lf_runStartInputs);
}

std::int32_t lf_autoRadius() {
  const std::int32_t radiusNm = lf_radiusFor(g_autoRadiusInputs.load()());
  gf_setRange(radiusNm);
  return radiusNm;
}

namespace {

std::atomic<bool> g_autoRadiusRequest{false};

// The toggle's part in the window and the remembered radius; true when the automatic radius is due.
bool lf_toggleAutoRadiusWindow() {
  const bool automatic = AUTO_RANGE.value();
  if (automatic) {
    g_manualRadiusNm.store(RANGE.value());
  } else {
    gf_setRange(g_manualRadiusNm.load());
    gf_clearStatus();
  }
  RANGE.setEnabled(!automatic);
  AR_ABOVE_HEIGHT.setEnabled(automatic);
  return automatic;
}

}  // namespace

void gf_toggleAutoRadius() {
  if (lf_toggleAutoRadiusWindow()) lf_autoRadius();
}

void gf_requestAutoRadiusToggle() {
  if (lf_toggleAutoRadiusWindow()) g_autoRadiusRequest.store(true);
}

void gf_serveAutoRadiusRequest() {
  if (g_autoRadiusRequest.exchange(false) && AUTO_RANGE.value()) lf_autoRadius();
}

}  // namespace qor
