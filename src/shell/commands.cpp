// The handlers of the window's buttons, check boxes and lists. They run on the UI thread and leave the engine's
// records to the worker: what needs them goes over as a request.
#include "shell/commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gsl/narrow>

#include "apf/apf_reader.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "livery/livery_index.h"
#include "shell/app_main.h"
#include "shell/controls.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/status_line.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/user_removals.h"

namespace qor {

namespace {

// Turns clicks and list selections of the main window into changed parameters, status texts and
// requests to other threads. Three tables pair control ids with handlers, and gf_buttonRows,
// gf_checkBoxRows and gf_comboRows hand them out as spans over function-local statics, so a caller
// may keep them. The check boxes share one handler, which flips, saves and reports before it calls
// the row's own follow-up. The numeric lists take their value through lf_choiceAt, by index and
// within bounds. Requests are left as atomic flags or gf_request calls, and no handler here waits
// for their result.
constexpr std::int32_t kScanRestartSeconds = 2;
// The text of INITIAL_LOAD_ONLY in kCheckBoxes repeats this number as "20"; change both together.
constexpr std::int32_t kRenewalMinutes = 20;

// The null check matters: InvalidateRect with a null window would invalidate every window on the
// desktop.
void lf_repaintControlsBand(HWND window) {
  if (window != nullptr) InvalidateRect(window, &g_controlsBandRect, TRUE);
}

// ---- buttons ----

bool lf_unblockButton(HWND) {
  // lf_unblockCallsign does nothing without a blocked callsign and says nothing either, so that
  // case gets its text here.
  if (BLOCK_CALLSIGN.value().empty()) {
    gf_setStatus("Nothing to block or unblock...", false);
  } else {
    lf_unblockCallsign();
  }
  // Runs after both branches: Block is on offer again only if a callsign is selected in the list.
  g_blockButton.setEnabled(!CALLSIGN_2_OBJECTID.value().empty());
  return true;
}

bool lf_csOidButton(HWND) {
  g_csOidRequest.store(true);
  g_blockButton.setEnabled(false);
  return true;
}

bool lf_blockButton(HWND) {
  // The callsign is handed over before gf_clearCallsignSelection runs, so the block gets the one
  // the user selected.
  lf_blockSelectedCallsign(CALLSIGN_2_OBJECTID.value());
  gf_clearCallsignSelection();
  g_blockButton.setEnabled(false);
  return true;
}

// The button and the destination field are disabled along with the request and stay so when this
// handler returns, so a second click cannot repeat it meanwhile.
bool lf_rereadButton(HWND) {
  g_rereadRequest.store(true);
  g_rereadButton.setEnabled(false);
  DESTINATION.setEnabled(false);
  return true;
}

bool lf_flushStaticButton(HWND) {
  gf_setStatus("All static parked aircraft will be removed ...", false);
  g_flushStaticRequest.store(true);
  g_flushStaticButton.setEnabled(false);
  return true;
}

bool lf_tbloZipButton(HWND window) {
  // With an error code current_path does not throw; on failure it returns an empty path and the
  // rest is used as a relative one.
  std::error_code ec;
  if (gf_shellOpen(std::filesystem::current_path(ec) / g_pathTblo / g_pathTbloZip.path())) return true;
  MessageBoxW(window, L"Could not open File Explorer at tblo.zip.", L"TRVN", MB_ICONEXCLAMATION);
  return false;
}

bool lf_nowButton(HWND window) {
  // Until g_apfRead is set a click has no effect, yet it counts as handled.
  if (!g_apfRead.load()) return true;
  // With Initial Load Only there is no renewal to bring forward, so the countdown is left as it
  // is.
  if (INITIAL_LOAD_ONLY.value()) {
    gf_clearStatus();
    return true;
  }
  lf_announceStaticParkingUpdate();
  // The countdown and the minutes held for the window start again from the same 20, and the
  // repaint comes after both so that it draws the new number.
  g_staticRenewalCountdown.store(kRenewalMinutes);
  g_mainWindow.renewalMinutes.store(kRenewalMinutes);
  lf_repaintControlsBand(window);
  return true;
}

// ---- check boxes ----

// What a box does with the status line: nothing, clear it, or show a text (not logged).
struct BoxStatus {
  enum Kind { None, Clear, Show } kind = None;
  // Both members are views and own nothing: what they point to must live as long as the constexpr
  // table, as literals do.
  std::string_view text;
  std::string_view arg;  // fills the text's "{}"
};
constexpr BoxStatus kKeep{};
constexpr BoxStatus kClear{BoxStatus::Clear, {}, {}};
// An empty arg means the text is shown as it stands, without formatting.
constexpr BoxStatus lf_show(std::string_view text, std::string_view arg = {}) {
  return {BoxStatus::Show, text, arg};
}

void lf_applyStatus(const BoxStatus& status) {
  switch (status.kind) {
    case BoxStatus::None:
      return;
    case BoxStatus::Clear:
      gf_clearStatus();
      return;
    case BoxStatus::Show:
      // The text comes from a table row and not from a literal at the call, so fmt needs runtime
      // here. "{}'s window will remain visible" with "Tarvelon" becomes "Tarvelon's window will
      // remain visible".
      gf_setStatus(status.arg.empty() ? std::string(status.text) : fmt::format(fmt::runtime(status.text), status.arg),
                   false);
      return;
  }
}

// A scan is ticked: before RealTraffic connected the run restarts and scans at once, after it the next start
// scans.
void lf_scanTicked(std::string_view what, void (*beforeRestart)()) {
  // lf_checkBoxCommand has already saved the tick, so nothing more than the notice is needed for
  // the next start to find it.
  if (!g_waitingForRealTraffic.load()) {
    gf_setStatus(fmt::format("Your {} will be scanned at the next start of {}", what, "Tarvelon"), false);
    return;
  }
  // The reset is requested before the stop, so it is in place when the run begins to close down.
  if (beforeRestart != nullptr) beforeRestart();
  gf_setStatus(fmt::format("Your {} will be scanned", what), true);
  // NewSettings is the one restart reason for which the close-down leaves the scan boxes on; with
  // the others it would switch off the scan just ticked.
  gf_requestStop(ExitReason::NewSettings, kScanRestartSeconds);
}

// Clearing the box only frees the package list again; it does not call back a restart that was
// already requested.
void lf_scanLiveries(HWND, bool value) {
  AI_PACKAGE_SELECTOR.setEnabled(!value);
  if (value) lf_scanTicked("liveries", &gf_requestLiveryIndexReset);
}

void lf_scanAirports(HWND, bool value) {
  if (value) lf_scanTicked("airports", nullptr);
}

void lf_ligAutomatic(HWND, bool value) { AI_PACKAGE_SELECTOR.setEnabled(value); }

// Both conditions must hold: clearing the box does not enable Now while g_controlsReady is still
// false.
void lf_initialLoadOnly(HWND, bool value) { g_nowButton.setEnabled(!value && g_controlsReady.load()); }

void lf_alwaysOnTop(HWND window, bool value) {
  // The two flags make Windows ignore the four zeros, so only the stacking order changes and the
  // window keeps its place and size.
  SetWindowPos(window, value ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// The request carries no value; the parameter already holds the new one, because the follow-up
// runs after setValue.
void lf_autoRange(HWND, bool) { gf_requestAutoRadiusToggle(); }

void lf_navLightsWhileParked(HWND, bool) { gf_requestParkedNavLights(); }

// followUp may be null. Rows whose follow-up writes its own status text, such as the two scans,
// use kKeep for the set case.
struct CheckBoxRow {
  CheckBoxParam* box;
  BoxStatus whenSet;
  BoxStatus whenCleared;
  void (*followUp)(HWND window, bool value);
  bool repaint;
};

// The position of a row becomes the template argument of its handler, so rows may be added or
// moved without touching other code.
constexpr std::array kCheckBoxes{
    CheckBoxRow{&LIG_AUTOMATIC, kClear, lf_show("The liveries defined by your lfolder parameters will be scanned"),
                &lf_ligAutomatic, false},
    CheckBoxRow{&LIG_PRIORITIZE,
                lf_show("Liveries, for airl+model, in lower lfolders that are already available will be skipped"),
                kClear, nullptr, false},
    CheckBoxRow{&COLLISION_LIVE_PARKED_GND, kClear,
                lf_show("Be aware, live aircraft may collide with (run through) static parked on the ground"), nullptr,
                false},
    CheckBoxRow{&COLLISION_USER_GND, kClear,
                lf_show("Be aware, user aircraft may collide with (run through) live aircraft and static parked on "
                        "the ground"),
                nullptr, false},
    CheckBoxRow{&COLLISION_USER_AIR, kClear,
                lf_show("Be aware, user aircraft may collide with (run through) live aircraft in the air"), nullptr,
                false},
    CheckBoxRow{&INITIAL_LOAD_ONLY,
                lf_show("Initial Load Only: static parked aircraft are generated once, no renewal every {} minutes",
                        "20"),
                kClear, &lf_initialLoadOnly, true},
    CheckBoxRow{&ALWAYS_ON_TOP, lf_show("{}'s window will remain visible", "Tarvelon"), kClear, &lf_alwaysOnTop, true},
    CheckBoxRow{&GUID_CHANGES, kClear,
                lf_show("Be aware, no more livery updates: you miss correct data for Learn, LittleNavMap, etc!"),
                nullptr, true},
    CheckBoxRow{&VANDREL, lf_show("Note: This mode is for Vandrel Quarlo users only, please re-start {}", "Tarvelon"),
                kClear, nullptr, false},
    CheckBoxRow{&AUTO_RANGE, kKeep, kKeep, &lf_autoRange, false},
    CheckBoxRow{&SCAN_LIVERIES, kKeep, kClear, &lf_scanLiveries, true},
    CheckBoxRow{&SCAN_AIRPORTS, kKeep, kClear, &lf_scanAirports, true},
    CheckBoxRow{&NAV_LIGHTS_WHILE_PARKED, kKeep, kKeep, &lf_navLightsWhileParked, true},
    CheckBoxRow{&OBJECTID_LIST,
                lf_show("Every minute info about all active live aircraft is written to the file {}",
                        g_pathObjectIdList.text()),
                kClear, nullptr, false},
    CheckBoxRow{&AIRBORNE_ONLY, lf_show("Be aware, airborne live traffic only!  (greater than 300 ft above ground ...)"),
                kClear, nullptr, true},
    CheckBoxRow{&PARK_SOFT, kKeep, kKeep, nullptr, false},
    CheckBoxRow{&WEEK, kKeep, kKeep, nullptr, false},
    CheckBoxRow{&STRAIGHT_PBS_ONLY, kKeep, kKeep, nullptr, false},
    CheckBoxRow{&LIGHT_AIRCRAFT, kKeep, kKeep, nullptr, false},
    CheckBoxRow{&HELICOPTERS, kKeep, kKeep, nullptr, false},
    CheckBoxRow{&HIGH_PERF_AIRCRAFT, kKeep, kKeep, nullptr, false},
};

// A click flips the mark; the new value is saved at once.
template <std::size_t I>
bool lf_checkBoxCommand(HWND window) {
  const CheckBoxRow& row = kCheckBoxes[I];
  const int id = row.box->controlId();
  // The handler flips the mark itself, so it relies on boxes that Windows does not flip on a
  // click; an automatic check box would be turned back here.
  const bool value = IsDlgButtonChecked(window, id) != BST_CHECKED;
  CheckDlgButton(window, id, value ? BST_CHECKED : BST_UNCHECKED);
  row.box->setValue(value);
  row.box->save();
  // The row's text goes first, so that a text from the follow-up replaces it and not the other way
  // round. The repaint comes last and draws what the follow-up changed.
  lf_applyStatus(value ? row.whenSet : row.whenCleared);
  if (row.followUp != nullptr) row.followUp(window, value);
  if (row.repaint) lf_repaintControlsBand(window);
  return true;
}

// Makes one function per table row: a handler is a plain function pointer that receives only the
// window, so the row index has to be compiled in.
template <std::size_t... I>
std::array<CommandRow, sizeof...(I)> lf_checkBoxCommands(std::index_sequence<I...>) {
  return {{CommandRow{kCheckBoxes[I].box->controlId(), &lf_checkBoxCommand<I>}...}};
}

// ---- lists ----

// The choice at the selected index, not the text; both clamped.
template <typename T>
T lf_choiceAt(const NumComboParam<T>& list, const ComboSelection& selection) {
  // With five choices an index of -1 gives the first and 7 gives the last. The list must hold at
  // least one choice, or the upper bound would be -1, below the lower one, which std::clamp does
  // not allow.
  const std::span<const T> choices = list.choices();
  const auto index = std::clamp<std::ptrdiff_t>(selection.index, 0, std::ssize(choices) - 1);
  return list.clamp(choices[static_cast<std::size_t>(index)]);
}

// Stores the selected choice and saves it; returns the value before.
std::int32_t lf_storeChoice(IntComboParam& list, const ComboSelection& selection) {
  const std::int32_t before = list.value();
  list.setValue(lf_choiceAt(list, selection));
  list.save();
  return before;
}

void lf_simChoice(HWND, const ComboSelection& selection) {
  // Choosing the current simulator again must not set off gf_switchSimulatorVersion.
  if (selection.text == SIM_CHOICE.value()) return;
  SIM_CHOICE.setValue(selection.text);
  SIM_CHOICE.save();
  SIM_CHOICE.selectValue();
  gf_switchSimulatorVersion();
}

void lf_packageSelector(HWND, const ComboSelection& selection) {
  if (selection.text == AI_PACKAGE_SELECTOR.value()) return;
  AI_PACKAGE_SELECTOR.setValue(selection.text);
  AI_PACKAGE_SELECTOR.save();
  gf_setStatus("If you want to make this choice effective, you must start a Scan for liveries", true);
}

// Unlike the other text lists this choice is not saved; it holds for the running program only.
void lf_callsignChoice(HWND window, const ComboSelection& selection) {
  if (selection.text == CALLSIGN_2_OBJECTID.value()) return;
  CALLSIGN_2_OBJECTID.setValue(selection.text);
  // The answer on show belongs to the callsign selected before, so it is emptied before the new
  // one is awaited.
  gf_setDisplayText(&MainWindow::csOidAnswer, std::string(), &g_controlsBandRect);
  lf_repaintControlsBand(window);
  g_csOidAwaiting.store(true);
  // Unblock is enabled while a callsign is blocked, so Block is offered only when none is.
  g_blockButton.setEnabled(IsWindowEnabled(g_unblockButton.hwnd()) == FALSE);
}

void lf_matchingDepth(HWND, const ComboSelection& selection) {
  const std::int32_t before = lf_storeChoice(MATCHING_DEPTH, selection);
  // Compares the stored value, after clamping, with the one before: going from 3 to 5 sets the
  // flag, while 5 to 3 or the same choice again does not.
  if (MATCHING_DEPTH.value() > before) g_matchingDepthRaised.store(true);
}

// The list is a template argument, so that each instance is a plain function that fits the action
// of a ListRow.
template <IntComboParam& list>
void lf_storeAndSave(HWND, const ComboSelection& selection) {
  lf_storeChoice(list, selection);
}

void lf_range(HWND, const ComboSelection& selection) {
  lf_storeChoice(RANGE, selection);
  // The engine gets the stored value, which has been clamped, and not the raw selection.
  gf_setRange(RANGE.value());
}

void lf_maxFit(HWND, const ComboSelection& selection) {
  const float hours = lf_choiceAt(MAX_FIT_FL, selection);
  MAX_FIT_FL.setValue(hours);
  // Turns hours into a count of half hours that starts at zero: 0.5 gives 0, 1.0 gives 1 and 2.5
  // gives 4. Rounding comes first because gsl::narrow throws when a value does not convert
  // exactly.
  const std::int32_t fit = gsl::narrow<std::int32_t>(std::round(2.0 * hours)) - 1;
  MAX_FIT.setValue(MAX_FIT.clamp(fit));
  // Only the derived MAX_FIT is saved here; MAX_FIT_FL is just set.
  MAX_FIT.save();
}

// The engine removes the surplus of active live aircraft at its next tick.
void lf_maxLive(HWND, const ComboSelection& selection) {
  lf_storeChoice(MAX_LIVE_SEL, selection);
  // The request follows every choice, a higher limit included, and comes after the store so that
  // the new limit is already in place.
  gf_requestMaxLiveLowered();
}

struct ListRow {
  const ParamControl* list;
  void (*action)(HWND window, const ComboSelection& selection);
};

// In the order the lists are asked for a selection.
constexpr std::array kLists{
    ListRow{&SIM_CHOICE, &lf_simChoice},
    ListRow{&AI_PACKAGE_SELECTOR, &lf_packageSelector},
    ListRow{&CALLSIGN_2_OBJECTID, &lf_callsignChoice},
    ListRow{&MATCHING_DEPTH, &lf_matchingDepth},
    ListRow{&MAX_PARK_SEL, &lf_storeAndSave<MAX_PARK_SEL>},
    ListRow{&parking_percentage, &lf_storeAndSave<parking_percentage>},
    ListRow{&RANGE, &lf_range},
    ListRow{&AIRP_RANGE, &lf_storeAndSave<AIRP_RANGE>},
    ListRow{&AR_ABOVE_HEIGHT, &lf_storeAndSave<AR_ABOVE_HEIGHT>},
    ListRow{&AIRP_HEIGHT, &lf_storeAndSave<AIRP_HEIGHT>},
    ListRow{&MAX_FIT_FL, &lf_maxFit},
    ListRow{&MAX_LIVE_SEL, &lf_maxLive},
};

}  // namespace

std::span<const CommandRow> gf_buttonRows() {
  // Built at the first call and kept, since the returned span points into it.
  static const std::array rows{
      CommandRow{g_unblockButton.controlId(), &lf_unblockButton},
      CommandRow{g_csOidButton.controlId(), &lf_csOidButton},
      CommandRow{g_blockButton.controlId(), &lf_blockButton},
      CommandRow{g_rereadButton.controlId(), &lf_rereadButton},
      CommandRow{g_flushStaticButton.controlId(), &lf_flushStaticButton},
      CommandRow{g_tbloZipButton.controlId(), &lf_tbloZipButton},
      CommandRow{g_nowButton.controlId(), &lf_nowButton},
  };
  return rows;
}

std::span<const CommandRow> gf_checkBoxRows() {
  static const auto rows = lf_checkBoxCommands(std::make_index_sequence<kCheckBoxes.size()>{});
  return rows;
}

std::span<const ComboRow> gf_comboRows() {
  static const auto rows = [] {
    // The table starts out empty and is filled in the order of kLists, which is the order in which
    // the lists are asked. The control ids are read here, at the first call.
    std::array<ComboRow, kLists.size()> table{};
    std::ranges::transform(kLists, table.begin(),
                           [](const ListRow& row) { return ComboRow{row.list->controlId(), row.action}; });
    return table;
  }();
  return rows;
}

}  // namespace qor
