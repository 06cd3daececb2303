// The program's handlers behind the window's command frame: buttons, check boxes, lists and Enter in an edit.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "shell/window_proc.h"

namespace qor {

std::span<const CommandRow> gf_buttonRows();
std::span<const CommandRow> gf_checkBoxRows();
std::span<const ComboRow> gf_comboRows();
std::span<const EnterRow> gf_enterRows();

// Block and unblock, shared by Enter in the callsign field and the Block and Unblock buttons (edit_fields.cpp).
// Unblock: nothing while BLOCK_CALLSIGN is empty; else emptied, saved, shown, Unblock disabled, the status line
// says so and the block request clears itself.
void lf_unblockCallsign();
// BLOCK_CALLSIGN := callsign, saved and shown, Unblock enabled and the block request set; no status text.
void lf_blockSelectedCallsign(const std::string& callsign);
// The UTF-8 text of a control of the main window; empty on any failure (logged).
std::string lf_getTextFromId(std::uint16_t controlId);
// A destination entered on the UI thread reaches the park-airport list here: the worker calls it every tick.
void gf_serveDestinationRequest();

}  // namespace qor
