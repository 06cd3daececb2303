// Error texts: system messages through FormatMessageW, the runtime's ANSI texts through the code page.
#include <algorithm>
#include <climits>
#include <cwctype>

#include "platform/error_text.h"
#include "platform/text_codec.h"
#include "platform/win32_headers.h"

namespace platform {

namespace {

std::string lf_utf8(std::wstring_view wide) {
  std::u32string codePoints;
  codec::decodeWide(wide, codePoints, false);
  std::string out;
  for (const char32_t cp : codePoints) codec::encodeUtf8(cp, out);
  return out;
}

// The system's text for a Win32 error, without the line break and full stop it ends with; empty when it has none.
std::string lf_systemMessage(DWORD code) {
  LPWSTR buffer = nullptr;
  constexpr DWORD kFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length = FormatMessageW(kFlags, nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring_view text(buffer, buffer != nullptr ? length : 0);
  while (!text.empty() && (std::iswspace(text.back()) != 0 || text.back() == L'.')) text.remove_suffix(1);
  std::string out = lf_utf8(text);
  if (buffer != nullptr) LocalFree(buffer);
  return out;
}

}  // namespace

std::string runtimeTextToUtf8(std::string_view text) {
  if (codec::isUtf8(text)) return std::string(text);
  if (text.size() <= static_cast<std::size_t>(INT_MAX)) {
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    if (size > 0 && MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), size) == size)
      return lf_utf8(wide);
  }
  // Never lost: each invalid byte shows as U+FFFD.
  return lf_utf8(codec::wideFromUtf8Lenient(text));
}

std::string errorMessage(const std::error_code& ec) {
  // The runtime keeps Win32 errors in the system category and formats them in the ANSI code page.
  if (ec.category() == std::system_category()) {
    std::string text = lf_systemMessage(static_cast<DWORD>(ec.value()));
    if (!text.empty()) return text;
  }
  return runtimeTextToUtf8(ec.message());
}

}  // namespace platform
