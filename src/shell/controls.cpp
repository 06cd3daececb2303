// Settings shown in their controls, the injection radius and the max-fit hours.
#include "shell/controls.h"

#include <array>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "foundation/log.h"
#include "shell/app_main.h"
#include "shell/main_window.h"
#include "platform/user_api.h"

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

// The control's text; a list also selects the equal entry, since a drop-down list shows only its selection.
template <typename Record>
void lf_showText(const Record& record, const std::string& text) {
  std::wstring wide;
  try {
    wide = utf8_to_wide(text);
  } catch (const std::exception& e) {
    gf_logLine(fmt::format("utf8_to_wide failed for '{}': {}", text, e.what()));
    return;
  }
  const HWND control = GetDlgItem(g_wndProcHwnd.load(), record.controlId());
  if (control == nullptr) {
    gf_logLine(fmt::format("GetDlgItem failed for ID {}", record.controlId()));
    return;
  }
  SetWindowTextW(control, wide.c_str());
  InvalidateRect(g_wndProcHwnd.load(), &g_controlsBandRect, TRUE);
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
  // The engine's radius follows the clamped value: a negative or huge radius from an airport file
  // would otherwise wrap the metres.
  const std::int32_t clamped = RANGE.clamp(nm);
  RANGE.setValue(clamped);
  RANGE.selectValue();
  const std::uint32_t meters = static_cast<std::uint32_t>(clamped) * kMetersPerNm;
  g_rangeNm.store(static_cast<double>(clamped));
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

}  // namespace qor
