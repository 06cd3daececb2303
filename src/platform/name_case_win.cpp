// File names compared without case through the system's own upper-case table, as NTFS compares them.
#include <climits>
#include <string>

#include "platform/name_case.h"
#include "platform/win32_headers.h"

namespace platform {

namespace {

bool lf_wide(std::string_view text, std::wstring& out) {
  if (text.empty()) return true;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size <= 0) return false;
  out.resize(static_cast<std::size_t>(size));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), size) == size;
}

}  // namespace

bool sameNameNoCase(std::string_view a, std::string_view b) {
  std::wstring x;
  std::wstring y;
  if (!lf_wide(a, x) || !lf_wide(b, y)) return false;
  if (x.size() > static_cast<std::size_t>(INT_MAX) || y.size() > static_cast<std::size_t>(INT_MAX)) return false;
  return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace platform
