// The status and error line shared by all threads.
#pragma once

#include <string>
#include <string_view>

namespace qor {

// Ignored entirely while an error text is shown.
void gf_setStatus(const std::string& text, bool log);
void gf_clearStatus();
// Replaces the status text; stays, hiding later status texts, until a restart clears it.
void gf_setError(std::string_view text);
// One simulator second of a running flight: advances the status clock and ages the status text.
void gf_ageStatusLine();

}  // namespace qor
