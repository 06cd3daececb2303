// The main window's procedure, its 43 child controls and their start-up state.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "foundation/params.h"
#include "platform/user_api.h"

namespace qor {

// 1 while the 2020 generation is chosen, else 2; set by lf_initControls at every start-up.
extern std::atomic<std::int32_t> g_simGeneration;
// The controls got their start-up state once; gates the Now button's enabling.
extern std::atomic<bool> g_controlsReady;
// A static-parking calculation or renewal runs; its controls are disabled meanwhile.
extern std::atomic<bool> g_staticUpdateRunning;

// Requests of the window's controls; the worker's main loop takes them.
extern std::atomic<bool> g_blockRequest;         // remove the active live aircraft of BLOCK_CALLSIGN
extern std::atomic<bool> g_csOidRequest;         // cs->oid: was pressed
extern std::atomic<bool> g_csOidAwaiting;        // the object id of the selected callsign is due
extern std::atomic<bool> g_rereadRequest;        // Re-read was pressed
extern std::atomic<bool> g_flushStaticRequest;   // Flush static was pressed
extern std::atomic<bool> g_matchingDepthRaised;  // match the aircraft without livery again

// The static-parking controls, disabled while a calculation or renewal runs (g_staticUpdateRunning).
void gf_disableStaticParkingControls();
void gf_enableStaticParkingControls();

LRESULT lf_wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void lf_createControls(HWND parent, const CREATESTRUCTW& create);
// One control each; y comes from the record's row. The edit keeps the procedure it replaces in its record.
void lf_createPushButton(ButtonParam& button, HWND parent, const CREATESTRUCTW& create, int x, int width);
void lf_createCheckBox(CheckBoxParam& box, HWND parent, const CREATESTRUCTW& create, int x);
void lf_createEditField(ParamControl& edit, HWND parent, const CREATESTRUCTW& create, int x, int width,
                        WNDPROC subclass);
// The start-up state of every control; runs on the start-up worker at the beginning of every run.
void lf_initControls();

// The subclass procedures of the three edit fields: Enter clears the status line and goes to the field's
// Enter handler; everything else to the field's previous procedure.
LRESULT lf_installPathEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT lf_blockCallsignEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT lf_destinationEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A list's new selection.
struct ComboSelection {
  int index = -1;
  std::string text;
};
// Only for a CBN_SELCHANGE of the control id in wParam; empty without a selection or its text.
std::optional<ComboSelection> lf_getComboSelection(HWND parent, std::uint16_t controlId, WPARAM wParam);

// The handler tables of WM_COMMAND and of Enter in an edit field, each matched by control id. A button or
// check-box handler returns whether it took the command; a list's selection is always taken.
struct CommandRow {
  std::uint16_t controlId;
  bool (*handler)(HWND window);
};
struct ComboRow {
  std::uint16_t controlId;
  void (*handler)(HWND window, const ComboSelection& selection);
};
struct EnterRow {
  std::uint16_t controlId;
  void (*handler)();
};
struct CommandTables {
  std::span<const CommandRow> buttons;
  std::span<const CommandRow> checkBoxes;
  std::span<const ComboRow> comboBoxes;
  std::span<const EnterRow> enterKeys;
};
// Puts other tables in place (tests) and returns those that were; UI thread only.
CommandTables gf_swapCommandTables(CommandTables tables);

// Dispatches a WM_COMMAND: buttons, then check boxes, then lists. False when no handler took it or one threw
// (logged); the caller then uses DefWindowProcW.
bool lf_HandleWMCOMMAND(WPARAM wParam);

}  // namespace qor
