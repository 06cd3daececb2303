// MultiByteToWideChar and WideCharToMultiByte over the codecs: UTF-8 and Windows-1252 as the ANSI code page.
#include <cstring>
#include <string>

#include "platform/text_codec.h"

namespace {

int lf_fail(DWORD code) {
  SetLastError(code);
  return 0;
}

template <typename Out, typename Unit>
int lf_deliver(const std::basic_string<Unit>& result, Out* out, int outSize) {
  if (result.size() > static_cast<std::size_t>(INT32_MAX)) return lf_fail(ERROR_INVALID_PARAMETER);
  const int needed = static_cast<int>(result.size());
  if (outSize == 0) return needed;
  if (outSize < needed) return lf_fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, result.data(), result.size() * sizeof(Unit));
  return needed;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outSize) {
  if (text == nullptr || length == 0 || length < -1 || outSize < 0 || (outSize > 0 && out == nullptr))
    return lf_fail(ERROR_INVALID_PARAMETER);
  const std::string_view bytes(text, length == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(length));
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  std::u32string cps;
  bool ok = false;
  if (codePage == CP_UTF8) {
    ok = codec::decodeUtf8(bytes, cps, strict);
  } else if (codePage == CP_ACP || codePage == 1252) {
    ok = codec::decodeCp1252(bytes, cps, strict);
  } else {
    return lf_fail(ERROR_INVALID_PARAMETER);
  }
  if (!ok) return lf_fail(ERROR_NO_UNICODE_TRANSLATION);
  std::wstring wide;
  wide.reserve(cps.size());
  for (const char32_t cp : cps) codec::encodeWide(cp, wide);
  return lf_deliver(wide, out, outSize);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int outSize,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
  if (text == nullptr || length == 0 || length < -1 || outSize < 0 || (outSize > 0 && out == nullptr))
    return lf_fail(ERROR_INVALID_PARAMETER);
  const std::wstring_view units(text, length == -1 ? std::wcslen(text) + 1 : static_cast<std::size_t>(length));
  const bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
  std::u32string cps;
  if (!codec::decodeWide(units, cps, strict)) return lf_fail(ERROR_NO_UNICODE_TRANSLATION);
  std::string bytes;
  bytes.reserve(cps.size());
  if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE;
  if (codePage == CP_UTF8) {
    for (const char32_t cp : cps) codec::encodeUtf8(cp, bytes);
  } else if (codePage == CP_ACP || codePage == 1252) {
    for (const char32_t cp : cps) {
      if (!codec::encodeCp1252(cp, bytes)) {
        bytes.push_back(defaultChar != nullptr ? *defaultChar : '?');
        if (usedDefaultChar != nullptr) *usedDefaultChar = TRUE;
      }
    }
  } else {
    return lf_fail(ERROR_INVALID_PARAMETER);
  }
  return lf_deliver(bytes, out, outSize);
}
