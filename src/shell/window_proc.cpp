// The main window's procedure, its 43 child controls and their start-up state.
#include "shell/window_proc.h"

#include <array>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "apf/tblo.h"
#include "foundation/log.h"
#include "foundation/textfile.h"
#include "foundation/timeutil.h"
#include "livery/livery_tables.h"
#include "platform/gdi_api.h"
#include "shell/app_main.h"
#include "shell/commands.h"
#include "shell/controls.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/startup.h"
#include "shell/status_line.h"

namespace qor {

// Builds the main window's child controls from one table, gives them their start-up state and
// routes the window's messages. WM_CREATE walks kControls to create the windows; lf_initControls
// later walks the same table to fill lists and set the enabling, so creation has to come first.
// WM_COMMAND and Enter in an edit field find their handler by control id in g_commandTables.
// Closing only asks for the end: EndRun, posted later, saves the window position and quits the
// message loop. Atomics carry the requests and the run state shared between threads.
std::atomic<std::int32_t> g_simGeneration{1};
std::atomic<bool> g_controlsReady{false};

std::atomic<bool> g_blockRequest{false};
std::atomic<bool> g_csOidRequest{false};
std::atomic<bool> g_csOidAwaiting{false};
std::atomic<bool> g_rereadRequest{false};
std::atomic<bool> g_flushStaticRequest{false};
std::atomic<bool> g_matchingDepthRaised{false};
std::atomic<bool> g_staticUpdateRunning{false};

namespace {

void lf_repaintControlsBand() {
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_controlsBandRect, TRUE);
}

void lf_enableStaticParkingLists(bool enabled) {
  for (const ParamControl* control : std::initializer_list<const ParamControl*>{
           &MAX_PARK_SEL, &MAX_LIVE_SEL, &parking_percentage, &WEEK, &PARK_SOFT, &MAX_FIT_FL}) {
    control->setEnabled(enabled);
  }
  // While INITIAL_LOAD_ONLY is set, the Now button keeps its state, whether the other controls are
  // being disabled or enabled.
  if (!INITIAL_LOAD_ONLY.value()) g_nowButton.setEnabled(enabled);
  g_controlsReady.store(true);
  g_flushStaticButton.setEnabled(enabled);
  g_rereadButton.setEnabled(enabled);
}

}  // namespace

void gf_disableStaticParkingControls() {
  g_staticUpdateRunning.store(true);
  lf_enableStaticParkingLists(false);
  lf_repaintControlsBand();
}

void gf_enableStaticParkingControls() {
  // Lowered before any control comes back, so a handler that runs as soon as its control is
  // enabled already finds the flag false.
  g_staticUpdateRunning.store(false);
  g_mainWindow.renewalMinutes.store(20);
  lf_repaintControlsBand();
  lf_enableStaticParkingLists(true);
  lf_repaintControlsBand();
}

namespace {

// The spans do not own their rows: the arrays behind them must live as long as they are in this
// variable. It is a plain variable without a lock, which is why gf_swapCommandTables belongs to
// the UI thread.
CommandTables g_commandTables{gf_buttonRows(), gf_checkBoxRows(), gf_comboRows(), gf_enterRows()};

constexpr COLORREF kEditBackground = RGB(153, 204, 255);
constexpr std::int32_t kParkingPercentageAtStart = 30;

// Lists stand 5 px above their row, check boxes 2 px below it.
constexpr int kListRowOffset = -5;
// For a record whose row is 200, a list is created at y 195, a check box at 202, and a button or
// an edit field at 200 itself.
constexpr int kCheckBoxRowOffset = 2;
constexpr int kCheckBoxSize = 12;
constexpr int kButtonHeight = 20;
constexpr int kEditHeight = 16;

// CBS_DROPDOWNLIST allows no typing, so a selection is one of the list's own items.
constexpr DWORD kListStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST;
// BS_CHECKBOX, unlike BS_AUTOCHECKBOX, does not change its mark on a click: the program has to set
// the mark itself.
constexpr DWORD kCheckBoxStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_CHECKBOX;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP;

// A control draws in the bold system font until it is given the window's font.
HWND lf_createChild(const wchar_t* cls, const wchar_t* text, DWORD style, const ParamControl& control, HWND parent,
                    const CREATESTRUCTW& create, int x, int y, int width, int height) {
  // For a child window the menu argument carries the control id. WM_COMMAND reports that id in its
  // low word, and GetDlgItem and CheckDlgButton find the control by it.
  const HWND child = CreateWindowExW(0, cls, text, style, x, y, width, height, parent,
                                     reinterpret_cast<HMENU>(static_cast<std::intptr_t>(control.controlId())),
                                     create.hInstance, nullptr);
  // The control only borrows the font. It stays owned by g_mainWindow and is deleted once, in
  // WM_NCDESTROY, so no control may delete it. FALSE asks for no immediate redraw.
  if (child != nullptr && g_mainWindow.font != nullptr)
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(g_mainWindow.font), FALSE);
  return child;
}

int lf_row(const ParamControl& control) { return static_cast<int>(control.row()); }

void lf_createList(ParamControl& list, HWND parent, const CREATESTRUCTW& create, int x, int width, int height) {
  // A failed creation stores a null window in the record; the remaining controls are still
  // created.
  list.setHwnd(lf_createChild(L"ComboBox", L"", kListStyle, list, parent, create, x, lf_row(list) + kListRowOffset,
                              width, height));
}

// Common body of the three edit procedures. The first row with the field's id handles Enter; the
// status line is cleared before that, so a text the handler sets stays visible.
LRESULT lf_editSubclassProc(const ParamControl& edit, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR && wParam == VK_RETURN) {
    gf_clearStatus();
    for (const EnterRow& row : g_commandTables.enterKeys) {
      if (row.controlId != edit.controlId()) continue;
      row.handler();
      break;
    }
    // Reached without a matching row too. Passed on, the character would make a single-line edit
    // field beep.
    return 0;  // the Enter is consumed
  }
  // The previous procedure may be a handle rather than a plain function address, so it must be
  // called through CallWindowProcW and not directly.
  return CallWindowProcW(edit.previousWndProc(), window, message, wParam, lParam);
}

enum class ControlKind { List, CheckBox, PushButton, Edit };

// What lf_initControls does with a control's enabling at every start-up.
enum class StartEnabling {
  Untouched,
  Enabled,
  Disabled,
  WhileAutoRange,
  UnlessAutoRange,
  WhileLigAutomatic,
  WhileBlockCallsign,
  DisabledUnlessInitialLoadOnly,
  UnlessLiveriesProcessed,
  WhileTbloReady,
};

// One control's fixed data. The control pointer is set for every kind; button and box point at the
// same record under its derived type, so that creation reaches the caption or the mark without a
// cast. There is no y here: it comes from the record through lf_row.
struct ControlRow {
  ControlKind kind;
  ParamControl* control;
  ButtonParam* button;   // push buttons only: the caption
  CheckBoxParam* box;    // check boxes only: the mark
  int x;
  int width;
  int height;            // lists: the opened list's height
  WNDPROC subclass;      // edit fields only
  StartEnabling enabling;
  // Null for the other kinds, and for a list that gets no items at start-up, as
  // CALLSIGN_2_OBJECTID.
  void (*fill)();        // lists filled at start-up
};

// The four builders fill the fields a kind does not use with null, so a table row names only what
// matters for its kind. Being constexpr, they let kControls be built at compile time, independent
// of the order in which globals are initialised.
constexpr ControlRow lf_list(ParamControl& list, int x, int width, int height, StartEnabling enabling,
                             void (*fill)()) {
  return {ControlKind::List, &list, nullptr, nullptr, x, width, height, nullptr, enabling, fill};
}
// A row that names no enabling is a check box that gets enabled at every start-up; the exceptions
// spell theirs out.
constexpr ControlRow lf_checkBox(CheckBoxParam& box, int x, StartEnabling enabling = StartEnabling::Enabled) {
  return {ControlKind::CheckBox, &box, nullptr, &box, x, kCheckBoxSize, kCheckBoxSize, nullptr, enabling, nullptr};
}
constexpr ControlRow lf_button(ButtonParam& button, int x, int width, StartEnabling enabling) {
  return {ControlKind::PushButton, &button, &button, nullptr, x, width, kButtonHeight, nullptr, enabling, nullptr};
}
constexpr ControlRow lf_edit(ParamControl& edit, int x, int width, WNDPROC subclass, StartEnabling enabling) {
  return {ControlKind::Edit, &edit, nullptr, nullptr, x, width, kEditHeight, subclass, enabling, nullptr};
}

// The list is a template argument, so each list gets a plain function of its own. That fits the
// fill pointer, which has no room for a captured list.
template <auto& list>
void lf_fill() {
  list.fillComboBox();
}

void lf_fillParkingPercentage() {
  // Every run starts at 30, whatever was chosen before.
  parking_percentage.setValue(kParkingPercentageAtStart);
  parking_percentage.fillComboBox();
}

void lf_fillMaxFit() {
  // The items come first, because a combo box can only select an item it already holds.
  MAX_FIT_FL.fillComboBox();
  gf_selectMaxFit();
}

using enum StartEnabling;

// Creation order is the tab order.
constexpr std::array<ControlRow, 43> kControls{{
    lf_list(SIM_CHOICE, 5, 105, 80, Enabled, &lf_fill<SIM_CHOICE>),
    lf_edit(ALL_INSTALL_PATH, 111, 1200, &lf_installPathEditProc, Untouched),
    lf_checkBox(SCAN_LIVERIES, 5),
    lf_checkBox(LIG_AUTOMATIC, 217),
    lf_list(AI_PACKAGE_SELECTOR, 323, 175, 300, WhileLigAutomatic, &lf_fill<AI_PACKAGE_SELECTOR>),
    lf_checkBox(LIG_PRIORITIZE, 536),
    lf_checkBox(ALWAYS_ON_TOP, 748),
    lf_checkBox(SCAN_AIRPORTS, 5),
    lf_button(g_tbloZipButton, 217, 80, WhileTbloReady),
    lf_checkBox(OBJECTID_LIST, 652),
    lf_checkBox(NAV_LIGHTS_WHILE_PARKED, 748),
    lf_list(MATCHING_DEPTH, 217, 40, 120, Enabled, &lf_fill<MATCHING_DEPTH>),
    lf_checkBox(LIGHT_AIRCRAFT, 323, UnlessLiveriesProcessed),
    lf_checkBox(HELICOPTERS, 430, UnlessLiveriesProcessed),
    lf_checkBox(HIGH_PERF_AIRCRAFT, 536, UnlessLiveriesProcessed),
    lf_checkBox(VANDREL, 652, Untouched),
    lf_checkBox(GUID_CHANGES, 748),
    lf_list(RANGE, 217, 50, 200, UnlessAutoRange, &lf_fill<RANGE>),
    lf_checkBox(AUTO_RANGE, 323),
    lf_list(AR_ABOVE_HEIGHT, 455, 70, 230, WhileAutoRange, &lf_fill<AR_ABOVE_HEIGHT>),
    lf_checkBox(AIRBORNE_ONLY, 572),
    lf_checkBox(COLLISION_USER_GND, 217),
    lf_checkBox(COLLISION_USER_AIR, 323),
    lf_checkBox(COLLISION_LIVE_PARKED_GND, 430),
    lf_edit(BLOCK_CALLSIGN, 107, 100, &lf_blockCallsignEditProc, Enabled),
    lf_button(g_unblockButton, 223, 60, WhileBlockCallsign),
    lf_button(g_csOidButton, 305, 60, Disabled),
    lf_list(CALLSIGN_2_OBJECTID, 375, 100, 300, Disabled, nullptr),
    lf_button(g_blockButton, 576, 60, Disabled),
    lf_button(g_nowButton, 111, 45, DisabledUnlessInitialLoadOnly),
    lf_list(MAX_PARK_SEL, 323, 55, 144, Enabled, &lf_fill<MAX_PARK_SEL>),
    lf_list(MAX_LIVE_SEL, 536, 55, 144, Enabled, &lf_fill<MAX_LIVE_SEL>),
    lf_edit(DESTINATION, 217, 50, &lf_destinationEditProc, Disabled),
    lf_list(AIRP_RANGE, 353, 45, 144, Enabled, &lf_fill<AIRP_RANGE>),
    lf_list(AIRP_HEIGHT, 566, 70, 230, Enabled, &lf_fill<AIRP_HEIGHT>),
    lf_checkBox(STRAIGHT_PBS_ONLY, 652),
    lf_checkBox(INITIAL_LOAD_ONLY, 5),
    lf_checkBox(WEEK, 71),
    lf_checkBox(PARK_SOFT, 151),
    lf_list(parking_percentage, 323, 50, 200, Disabled, &lf_fillParkingPercentage),
    lf_list(MAX_FIT_FL, 566, 60, 300, Disabled, &lf_fillMaxFit),
    lf_button(g_rereadButton, 758, 90, Disabled),
    lf_button(g_flushStaticButton, 758, 90, Disabled),
}};

// The enabling a control gets at start-up; empty when it is left as it is.
std::optional<bool> lf_startEnabled(StartEnabling enabling) {
  // The settings are read at the time of the call, so a restart judges them anew instead of
  // repeating the first result.
  switch (enabling) {
    case Untouched:
      return std::nullopt;
    case Enabled:
      return true;
    case Disabled:
      return false;
    // This case and the next are opposites: with AUTO_RANGE set, AR_ABOVE_HEIGHT is enabled and
    // RANGE is disabled; without it, the other way round.
    case WhileAutoRange:
      return AUTO_RANGE.value();
    case UnlessAutoRange:
      return !AUTO_RANGE.value();
    case WhileLigAutomatic:
      return LIG_AUTOMATIC.value();
    case WhileBlockCallsign:
      // Unblock is offered only when the stored callsign has text.
      return !BLOCK_CALLSIGN.value().empty();
    case DisabledUnlessInitialLoadOnly:
      // With the box set, Now keeps the state the last run left it in.
      if (INITIAL_LOAD_ONLY.value()) return std::nullopt;
      return false;
    case UnlessLiveriesProcessed:
      // The livery summary that greys a class without liveries runs once per process, not again on a restart.
      if (g_liveriesProcessed.load()) return std::nullopt;
      return true;
    case WhileTbloReady:
      // The reminder stays while the zip waits to be mailed, and it points at this button.
      return g_tbloReady.load() != 0;
  }
  // Reached only by a value outside the enumerators; the control is then left as it is.
  return std::nullopt;
}

void lf_paint(HWND hwnd) {
  PAINTSTRUCT paint{};
  // BeginPaint also marks the update region as painted. Without the pair of calls Windows would
  // keep sending WM_PAINT, so EndPaint runs even when there is no device context to draw on.
  const HDC dc = BeginPaint(hwnd, &paint);
  if (dc != nullptr) lf_paintWindow(dc);
  EndPaint(hwnd, &paint);
  gf_windowPainted(hwnd);
}

// The window is not destroyed here: the worker sees the flags, closes the run down and posts EndRun.
void lf_onClose() {
  gf_setStatus(fmt::format("Close window button clicked, closing {} ...", "Tarvelon"), false);
  gf_requestClose();
}

// A status line the window had to cut shows its whole text on a click.
void lf_onClick(HWND hwnd, LPARAM lParam) {
  // These macros keep the sign of the coordinates, which LOWORD and HIWORD would lose.
  const int x = GET_X_LPARAM(lParam);
  const int y = GET_Y_LPARAM(lParam);
  const RECT& line = g_statusLineRect;
  // Right and bottom lie outside the rectangle, as Windows defines it: with left 0 and right 100,
  // x 99 is a hit and x 100 is not.
  if (x < line.left || x >= line.right || y < line.top || y >= line.bottom) return;
  const std::string whole = gf_statusLineCutText();
  if (whole.empty()) return;
  // MessageBoxW runs a message loop of its own, so lf_wndProc can be entered again while the box
  // is open; the text shown is a local copy. An exception is caught here because it must not leave
  // the window procedure into Windows' own code.
  try {
    MessageBoxW(hwnd, utf8_to_wide(whole).c_str(), L"TRVN", MB_OK | MB_ICONINFORMATION);
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("{} exception {}", "lf_onClick", gf_errorText(e)));
  }
}

void lf_startRun(HWND hwnd) {
  // The previous worker posted this StartRun as its last act, so the join is short.
  if (g_startUpThread.joinable()) g_startUpThread.join();
  try {
    g_startUpThread = std::jthread(&lf_startUpTRVN);
  } catch (const std::system_error& e) {
    // Without a worker nothing would ever end the run: end the program instead.
    gf_logWarning(fmt::format("The start-up thread could not be started: {}", gf_errorText(e)));
    // Posted rather than called, so that this end takes the same EndRun path as one that a worker
    // asks for.
    PostMessageW(hwnd, EndRun, 0, 0);
  }
}

void lf_saveWindowPosition(HWND hwnd) {
  WINDOWPLACEMENT placement{};
  // GetWindowPlacement requires the length to be set before the call.
  placement.length = sizeof(placement);
  POINT topLeft{};
  // GetWindowRect would give a minimised window's place off the screen and a maximised one's
  // corner, neither of which is a useful place for the next start.
  if (GetWindowPlacement(hwnd, &placement) &&
      (placement.showCmd == SW_SHOWMINIMIZED || placement.showCmd == SW_SHOWMAXIMIZED)) {
    // Minimised or maximised: the place it returns to.
    topLeft = {placement.rcNormalPosition.left, placement.rcNormalPosition.top};
  } else {
    RECT rect{};
    // Without a rectangle the position saved earlier stays in force.
    if (!GetWindowRect(hwnd, &rect)) return;
    topLeft = {rect.left, rect.top};
  }
  IntParam& x = g_mainWindow.mainWindowX;
  IntParam& y = g_mainWindow.mainWindowY;
  // Read before setValue replaces them, because lf_fitOnMonitor needs the old position along with
  // the new one.
  const std::int32_t previousX = x.value();
  const std::int32_t previousY = y.value();
  // The value is clamped before it is stored, so what gets saved lies within the parameter's own
  // limits.
  x.setValue(x.clamp(static_cast<std::int32_t>(topLeft.x)));
  x.save();
  y.setValue(y.clamp(static_cast<std::int32_t>(topLeft.y)));
  y.save();
  lf_fitOnMonitor(previousX, previousY);
}

// The window must still exist here, since its position is read from it. PostQuitMessage comes last
// and does not stop anything at once: the message loop ends with g_exitCode when it gets to the
// quit message.
void lf_endRun(HWND hwnd) {
  lf_saveWindowPosition(hwnd);
  gf_logLine(gf_utcTimeText(gf_systemNow()));
  gf_writeWindowPngNow();
  PostQuitMessage(g_exitCode);
}

// Windows ends the process once WM_ENDSESSION returns: the close button's close-down runs to its end first,
// within the few seconds a session end waits for a program before it offers to end it.
constexpr auto kSessionEndLimit = std::chrono::seconds(5);

void lf_endSession(HWND hwnd) {
  ShutdownBlockReasonCreate(hwnd, L"Tarvelon is saving its data");
  gf_requestClose();
  MSG endRun{};
  // While this handler runs, the message loop cannot dispatch EndRun, so the message is waited for
  // here and its work is done by a direct call. If the five seconds pass first, lf_endRun is
  // skipped, and with it the saving of the position; the log is flushed in both cases.
  if (platform::waitForPostedMessage(hwnd, EndRun, kSessionEndLimit, &endRun)) lf_endRun(hwnd);
  // The process may end before the message loop does: what the log holds goes to the disk now.
  {
    LogBlock log;
    if (log.isOpen()) log.flush();
  }
  // Lifted last, so that Windows can show the reason during the whole wait and the flush.
  ShutdownBlockReasonDestroy(hwnd);
}

// The first row of the table whose control id matches.
template <typename Row>
const Row* lf_findRow(std::span<const Row> rows, std::uint16_t controlId) {
  for (const Row& row : rows)
    if (row.controlId == controlId) return &row;
  return nullptr;
}

bool lf_handleCommandRow(std::span<const CommandRow> rows, HWND window, std::uint16_t controlId) {
  const CommandRow* row = lf_findRow(rows, controlId);
  // False means either an unknown id or a handler that declined the command. In both cases
  // lf_HandleWMCOMMAND goes on to the next table.
  return row != nullptr && row->handler(window);
}

bool lf_handleButtons(HWND window, std::uint16_t controlId) {
  return lf_handleCommandRow(g_commandTables.buttons, window, controlId);
}

bool lf_handleCheckBoxes(HWND window, std::uint16_t controlId) {
  return lf_handleCommandRow(g_commandTables.checkBoxes, window, controlId);
}

bool lf_handleComboBoxes(HWND window, WPARAM wParam) {
  for (const ComboRow& row : g_commandTables.comboBoxes) {
    const std::optional<ComboSelection> selection = lf_getComboSelection(window, row.controlId, wParam);
    // The helper compares both the id and the notification, so another list's row and a mere
    // opening of this list are passed over alike.
    if (!selection) continue;
    row.handler(window, *selection);
    return true;
  }
  return false;
}

}  // namespace

// A window procedure has no parameter for its own data, so each field needs a function that names
// its record. lf_createEditField installs it through the table's subclass entry.
LRESULT lf_installPathEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return lf_editSubclassProc(ALL_INSTALL_PATH, window, message, wParam, lParam);
}

LRESULT lf_blockCallsignEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return lf_editSubclassProc(BLOCK_CALLSIGN, window, message, wParam, lParam);
}

LRESULT lf_destinationEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return lf_editSubclassProc(DESTINATION, window, message, wParam, lParam);
}

void lf_createPushButton(ButtonParam& button, HWND parent, const CREATESTRUCTW& create, int x, int width) {
  const std::wstring caption = utf8_to_wide(button.key());
  button.setHwnd(
      lf_createChild(L"button", caption.c_str(), kButtonStyle, button, parent, create, x, lf_row(button), width,
                     kButtonHeight));
  // The button stays grey until lf_initControls or a later event enables it.
  button.setEnabled(false);
}

void lf_createCheckBox(CheckBoxParam& box, HWND parent, const CREATESTRUCTW& create, int x) {
  box.setHwnd(lf_createChild(L"button", L"", kCheckBoxStyle, box, parent, create, x, lf_row(box) + kCheckBoxRowOffset,
                             kCheckBoxSize, kCheckBoxSize));
  // CheckDlgButton looks the child up by id in the parent, so the box must have been created
  // before. The mark is set from the stored value.
  CheckDlgButton(parent, box.controlId(), box.value() ? BST_CHECKED : BST_UNCHECKED);
  box.enable();
}

void lf_createEditField(ParamControl& edit, HWND parent, const CREATESTRUCTW& create, int x, int width,
                        WNDPROC subclass) {
  const HWND field = lf_createChild(L"Edit", L"", kEditStyle, edit, parent, create, x, lf_row(edit), width, kEditHeight);
  edit.setHwnd(field);
  if (field != nullptr) {
    // The call returns the procedure it replaces. It has to be kept, since lf_editSubclassProc
    // hands it every message except Enter; a field that could not be created has none to keep.
    const LONG_PTR previous = SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclass));
    edit.setPreviousWndProc(reinterpret_cast<WNDPROC>(previous));
  }
  // lf_initControls leaves ALL_INSTALL_PATH untouched, so this state outlasts the start-up for
  // that field.
  edit.setEnabled(false);
}

void lf_createControls(HWND parent, const CREATESTRUCTW& create) {
  // Needed before the loop, because lf_createChild passes the font on only at creation. An
  // existing font is kept.
  if (g_mainWindow.font == nullptr) g_mainWindow.font = platform::createMessageFont();
  for (const ControlRow& row : kControls) {
    switch (row.kind) {
      case ControlKind::List:
        lf_createList(*row.control, parent, create, row.x, row.width, row.height);
        break;
      case ControlKind::CheckBox:
        lf_createCheckBox(*row.box, parent, create, row.x);
        break;
      case ControlKind::PushButton:
        lf_createPushButton(*row.button, parent, create, row.x, row.width);
        break;
      case ControlKind::Edit:
        lf_createEditField(*row.control, parent, create, row.x, row.width, row.subclass);
        break;
    }
  }
  if (parent != nullptr) InvalidateRect(parent, &g_controlsBandRect, TRUE);
}

void lf_initControls() {
  // The text must match exactly: any other choice, an empty one included, counts as generation 2.
  g_isMsfs2020.store(SIM_CHOICE.value() == "MSFS 2020");
  g_simGeneration.store(g_isMsfs2020.load() ? 1 : 2);
  for (const ControlRow& row : kControls) {
    // Disabled lists are filled too, so parking_percentage and MAX_FIT_FL already have their items
    // when gf_enableStaticParkingControls enables them.
    if (row.fill != nullptr) row.fill();
    if (const std::optional<bool> enabled = lf_startEnabled(row.enabling)) row.control->setEnabled(*enabled);
  }
  g_controlsReady.store(true);
}

std::optional<ComboSelection> lf_getComboSelection(HWND parent, std::uint16_t controlId, WPARAM wParam) {
  // The low word holds the control id and the high word the notification. CBN_SELCHANGE is 1, so
  // for a list with id 1005 (0x3ED) wParam is 0x103ED.
  if (LOWORD(wParam) != controlId || HIWORD(wParam) != CBN_SELCHANGE) return std::nullopt;
  const HWND list = GetDlgItem(parent, controlId);
  if (list == nullptr) return std::nullopt;
  const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
  if (index == CB_ERR) return std::nullopt;
  constexpr LRESULT kMaxItemLength = 255;
  const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  // CB_GETLBTEXT is not told the size of the buffer, so the length is checked beforehand. An item
  // of 255 characters and its closing null just fill the 256 places; a longer one counts as no
  // selection.
  if (length == CB_ERR || length > kMaxItemLength) return std::nullopt;
  std::array<wchar_t, kMaxItemLength + 1> buffer{};
  if (SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data())) ==
      CB_ERR)
    return std::nullopt;
  return ComboSelection{static_cast<int>(index), wide_to_utf8(buffer.data())};
}

CommandTables gf_swapCommandTables(CommandTables tables) {
  const CommandTables previous = g_commandTables;
  g_commandTables = tables;
  return previous;
}

bool lf_HandleWMCOMMAND(WPARAM wParam) {
  const HWND window = g_wndProcHwnd.load();
  const std::uint16_t controlId = LOWORD(wParam);
  try {
    // The first table that takes the command ends the search. Buttons and check boxes are matched
    // by id alone, lists by their notification as well.
    if (lf_handleButtons(window, controlId) || lf_handleCheckBoxes(window, controlId) ||
        lf_handleComboBoxes(window, wParam))
      return true;
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("{} exception {}", "lf_HandleWMCOMMAND", gf_errorText(e)));
  } catch (...) {
    gf_logWarning(fmt::format("{} exception {}", "lf_HandleWMCOMMAND", "Unknown exception"));
  }
  // Reached when nothing took the command or a handler threw; a command that was taken returns
  // above without this repaint.
  if (window != nullptr) InvalidateRect(window, &g_controlsBandRect, TRUE);
  return false;
}

LRESULT lf_wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Stored at every message, so the handlers have the window even during WM_CREATE, before
  // CreateWindowExW has returned it to its caller.
  g_wndProcHwnd.store(hwnd);
  switch (message) {
    case WM_CREATE:
      lf_createControls(hwnd, *reinterpret_cast<const CREATESTRUCTW*>(lParam));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      // The controls are gone by now, and the paint selects the font only for its own memory context.
      if (g_mainWindow.font != nullptr) DeleteObject(g_mainWindow.font);
      // With null here, lf_createControls makes a new font for a later window instead of using the
      // deleted one.
      g_mainWindow.font = nullptr;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_PAINT:
      lf_paint(hwnd);
      return 0;
    case WM_CLOSE:
      lf_onClose();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;  // the data is saved on WM_ENDSESSION
    case WM_ENDSESSION:
      // FALSE means that the end of the session was called off; the program then carries on.
      if (wParam != FALSE) lf_endSession(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers the whole client area
    case WM_LBUTTONUP:
      lf_onClick(hwnd, lParam);
      return 0;
    case WM_COMMAND:
      if (lf_HandleWMCOMMAND(wParam)) return 0;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_CTLCOLOREDIT:
    // A disabled edit field asks for its colours with the static message, so both messages must be
    // answered alike to keep the background when the enabling changes.
    case WM_CTLCOLORSTATIC: {
      const auto dc = reinterpret_cast<HDC>(wParam);
      SetBkMode(dc, OPAQUE);
      SetBkColor(dc, kEditBackground);
      // The brush fills the whole field; the DC brush would fill it in its default white.
      gf_mainWindowGdiObjects();
      // Windows does not delete a brush returned here, so the same one can serve every field and
      // every repaint.
      return reinterpret_cast<LRESULT>(g_mainWindow.brushes[LightBlueBrush]);
    }
    case StartRun:
      lf_startRun(hwnd);
      return 0;
    case EndRun:
      lf_endRun(hwnd);
      return 0;
    case StatusChanged:
      // Only the status line's rectangle is redrawn, and FALSE asks for no erasing first.
      InvalidateRect(hwnd, &g_statusLineRect, FALSE);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace qor
