// Strict and lenient conversions between UTF-8, Windows-1252 and wide text of either width.
#include "platform/text_codec.h"

#include <array>

namespace {

// Windows-1252 bytes 80..9F; 0 marks the five undefined bytes.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

namespace codec {

// Surrogates D800..DFFF are excluded along with values above 10FFFF, so U+D7FF and U+E000 pass
// while U+D800 and U+110000 fail.
bool isScalarValue(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

std::size_t utf8SequenceLength(std::string_view bytes, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(bytes[pos]);
  if (b0 <= 0x7F) return 1;
  std::size_t len = 0;
  // The bounds apply to the second byte alone and narrow for four lead bytes. After E0 it must be
  // at least A0, so the overlong E0 80 80 is refused; after F4 it must be at most 8F, so F4 90 80
  // 80, which would be U+110000, is refused.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (pos + len > bytes.size()) return 0;
  const auto b1 = static_cast<unsigned char>(bytes[pos + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    const auto b = static_cast<unsigned char>(bytes[pos + i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

bool decodeUtf8(std::string_view bytes, std::u32string& out, bool strict) {
  // Each byte yields at most one code point, so this is enough room. Decoding appends, and a
  // strict failure leaves what was decoded so far in out.
  out.reserve(out.size() + bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t len = utf8SequenceLength(bytes, pos);
    if (len == 0) {
      if (strict) return false;
      out.push_back(kReplacement);
      // Only one byte is skipped, so a valid sequence right after a bad byte is still found. The
      // cut sequence E2 82 at the end of the text gives two replacement characters, one for each
      // byte.
      ++pos;
      continue;
    }
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    // The lead byte keeps its payload bits and each further byte adds six. E2 82 AC starts as 2,
    // becomes 0x82, then 0x20AC.
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(bytes[pos + i]) & 0x3F);
    out.push_back(cp);
    pos += len;
  }
  return true;
}

bool decodeUtf16(std::u16string_view units, std::u32string& out, bool strict) {
  out.reserve(out.size() + units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // The high half carries the upper ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A low half without a high one before it, or a high half not followed by a low one, lands
      // here. Only that unit is replaced, and the next is read afresh.
      if (strict) return false;
      out.push_back(kReplacement);
    } else {
      out.push_back(u);
    }
  }
  return true;
}

bool decodeWide(std::wstring_view units, std::u32string& out, bool strict) {
  if constexpr (sizeof(wchar_t) == 2) {
    std::u16string tmp(units.begin(), units.end());
    return decodeUtf16(tmp, out, strict);
  } else {
    out.reserve(out.size() + units.size());
    for (const wchar_t w : units) {
      const auto cp = static_cast<char32_t>(w);
      if (!isScalarValue(cp)) {
        if (strict) return false;
        out.push_back(kReplacement);
      } else {
        out.push_back(cp);
      }
    }
    return true;
  }
}

bool decodeCp1252(std::string_view bytes, std::u32string& out, bool strict) {
  out.reserve(out.size() + bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b <= 0x9F) {
      const char16_t mapped = kCp1252High[b - 0x80];
      if (mapped == 0) {
        if (strict) return false;
        out.push_back(b);
      } else {
        out.push_back(mapped);
      }
    } else {
      out.push_back(b);
    }
  }
  return true;
}

void encodeUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void encodeWide(char32_t cp, std::wstring& out) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      // The inverse of decodeUtf16: 0x1F600 leaves 0xF600, whose upper bits 0x3D and lower ten
      // bits 0x200 make D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(cp));
}

// Bytes below 80 and from A0 up equal their code points; the rest is searched in the table, where
// the index gives the byte: U+20AC is at index 0 and becomes 80. On false, out is unchanged.
bool encodeCp1252(char32_t cp, std::string& out) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
  for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
    if (kCp1252High[i] != 0 && kCp1252High[i] == cp) {
      out.push_back(static_cast<char>(0x80 + i));
      return true;
    }
  }
  return false;
}

std::wstring wideFromUtf8Lenient(std::string_view bytes) {
  std::u32string points;
  decodeUtf8(bytes, points, false);
  std::wstring out;
  // The lenient decoder yields only scalar values, which is what encodeWide requires.
  for (char32_t cp : points) encodeWide(cp, out);
  return out;
}

bool isUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = utf8SequenceLength(bytes, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

}  // namespace codec
