// Error texts of the system and the C++ runtime as UTF-8, the one encoding of the log and the status line.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The error's message in UTF-8. Windows: a system error's message from the system in UTF-16 (the runtime's own is in
// the ANSI code page); here the runtime's message.
std::string errorMessage(const std::error_code& ec);

// A narrow text from the C++ runtime (an exception's what(), a message) as UTF-8. Windows: already valid UTF-8 stays
// (the runtime writes paths so), else it is read in the ANSI code page; here an invalid byte becomes U+FFFD.
std::string runtimeTextToUtf8(std::string_view text);

}  // namespace platform
