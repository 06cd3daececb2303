// The user aircraft's identity: its title for the display, and its model turned into a type designator for the
// half wing span that the collision checks keep clear.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace qor {

// Nautical miles; NaN until the model answer was handled in this run.
extern std::atomic<double> g_userHalfSpan;
// The title as shown, at most 48 characters; SimClient's alone, emptied between runs.
extern std::string g_userTitle;
inline constexpr std::size_t g_userTitleMaxChars = 48;

// The answer to the title request: the text as the record holds it (any bytes).
void lf_onUserTitle(std::string_view title);
// The answer to the model request. An error that is not a user error becomes user error 73.
void lf_onUserModel(std::string_view model);

// The half span in nautical miles of a model text, 0.0 when unknown. The reference data's lookup unless replaced;
// null puts it back. Returns the previous one.
using ModelSpanLookup = double (*)(std::string_view model);
ModelSpanLookup gf_setModelSpanLookup(ModelSpanLookup lookup);

// Title and half span as at the start of a run.
void gf_resetUserIdentity();

}  // namespace qor
