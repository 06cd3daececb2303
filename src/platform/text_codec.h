// Code-page conversions under their Win32 names, plus the code-point codecs behind them.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

#ifdef _WIN32
#include "platform/win32_headers.h"
#else
inline constexpr UINT CP_ACP = 0;  // the ANSI code page: Windows-1252 here
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// Length -1 means NUL-terminated (the terminator is converted and counted).
// A zero output size asks for the needed size. Returns 0 on failure, with
// ERROR_NO_UNICODE_TRANSLATION, ERROR_INSUFFICIENT_BUFFER or ERROR_INVALID_PARAMETER.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int outSize,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);

#endif  // _WIN32

namespace codec {

inline constexpr char32_t kReplacement = 0xFFFD;

// Strict decoders return false on the first invalid sequence; lenient ones put U+FFFD in its place.
bool decodeUtf8(std::string_view bytes, std::u32string& out, bool strict);
bool decodeUtf16(std::u16string_view units, std::u32string& out, bool strict);
bool decodeWide(std::wstring_view units, std::u32string& out, bool strict);
// Windows-1252; its five undefined bytes fail strictly and map to the C1 code point leniently.
bool decodeCp1252(std::string_view bytes, std::u32string& out, bool strict);

// Code points must be valid scalar values (no surrogates, at most U+10FFFF).
void encodeUtf8(char32_t cp, std::string& out);
void encodeWide(char32_t cp, std::wstring& out);
bool encodeCp1252(char32_t cp, std::string& out);

bool isScalarValue(char32_t cp);

// Text from outside (the system, the display): invalid sequences become U+FFFD.
std::wstring wideFromUtf8Lenient(std::string_view bytes);

// The byte-level UTF-8 check: length of the valid sequence at bytes[pos], 0 when invalid or cut.
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t pos);
// True when every byte belongs to a valid UTF-8 sequence.
bool isUtf8(std::string_view bytes);

}  // namespace codec
