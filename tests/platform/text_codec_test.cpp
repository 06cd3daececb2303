// Code-page conversions: strict and lenient, both directions, the size query.
#include <string>

#include <gtest/gtest.h>

#include "platform/text_codec.h"
#include "support/test_support.h"

namespace {

std::wstring toWide(const std::string& bytes, UINT codePage, DWORD flags, bool* ok) {
  const int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  *ok = n > 0;
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  EXPECT_EQ(n, MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n));
  return out;
}

std::string toBytes(const std::wstring& wide, UINT codePage, DWORD flags, bool* ok) {
  const int n = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  *ok = n > 0;
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

struct DecodeRow {
  const char* name;
  UINT codePage;
  DWORD flags;
  std::string bytes;
  bool ok;
  std::wstring wide;
};

template <std::size_t N>
void checkDecoding(const DecodeRow (&rows)[N]) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bool ok = false;
    const std::wstring wide = toWide(row.bytes, row.codePage, row.flags, &ok);
    EXPECT_EQ(ok, row.ok);
    if (row.ok) {
      EXPECT_EQ(wide, row.wide);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
  }
}

TEST(MultiByteToWideChar, DecodesTable) {
  const DecodeRow rows[] = {
      {"utf8 ascii", CP_UTF8, MB_ERR_INVALID_CHARS, "abc", true, L"abc"},
      {"utf8 two byte", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3\xA9", true, L"\u00E9"},
      {"utf8 four byte", CP_UTF8, MB_ERR_INVALID_CHARS, "\xF0\x9F\x98\x80", true, L"\U0001F600"},
      {"utf8 C3 28 strict", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3\x28", false, L""},
      {"utf8 overlong strict", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", false, L""},
      {"utf8 surrogate strict", CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", false, L""},
      {"utf8 above 10FFFF strict", CP_UTF8, MB_ERR_INVALID_CHARS, "\xF4\x90\x80\x80", false, L""},
      {"utf8 cut strict", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xE2\x82", false, L""},
      {"utf8 C3 28 lenient", CP_UTF8, 0, "\xC3\x28", true, L"\uFFFD("},
      {"cp1252 e9", CP_ACP, MB_ERR_INVALID_CHARS, "caf\xE9", true, L"caf\u00E9"},
      {"cp1252 euro", CP_ACP, MB_ERR_INVALID_CHARS, "\x80", true, L"\u20AC"},
      {"cp1252 undefined lenient", CP_ACP, 0, "\x8D", true, L"\u008D"},
  };
  checkDecoding(rows);
}

// Windows decides these by its own code page table, which maps some of the five undefined bytes to C1 controls.
TEST(MultiByteToWideChar, UndefinedCp1252BytesFailStrictly) {
  if (qor::test::onWindows()) GTEST_SKIP() << "the system's code page table decides the undefined bytes";
  const DecodeRow rows[] = {
      {"cp1252 undefined 81 strict", CP_ACP, MB_ERR_INVALID_CHARS, "\x81", false, L""},
      {"cp1252 undefined 9D strict", CP_ACP, MB_ERR_INVALID_CHARS, "\x9D", false, L""},
  };
  checkDecoding(rows);
}

TEST(WideCharToMultiByte, RejectsInvalidScalarsStrictly) {
  bool ok = false;
  EXPECT_EQ(toBytes(L"\u00E9", CP_UTF8, WC_ERR_INVALID_CHARS, &ok), "\xC3\xA9");
  EXPECT_TRUE(ok);
  const std::wstring loneSurrogate(1, static_cast<wchar_t>(0xD800));
  toBytes(loneSurrogate, CP_UTF8, WC_ERR_INVALID_CHARS, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(toBytes(loneSurrogate, CP_UTF8, 0, &ok), "\xEF\xBF\xBD");
  // Beyond U+10FFFF needs a 32-bit wchar_t; a 16-bit one cannot hold it.
  if constexpr (sizeof(wchar_t) == 4) {
    const std::wstring tooLarge(1, static_cast<wchar_t>(0x110000));
    toBytes(tooLarge, CP_UTF8, WC_ERR_INVALID_CHARS, &ok);
    EXPECT_FALSE(ok);
  }
}

TEST(WideCharToMultiByte, Cp1252UsesDefaultCharForUnmappable) {
  BOOL used = FALSE;
  const std::wstring text = L"\u20AC\u4E2D";
  char out[8] = {};
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), 2, out, sizeof out, nullptr, &used);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(std::string(out, 2), "\x80?");
  EXPECT_TRUE(used);
}

TEST(MultiByteToWideChar, SmallBufferAndBadArgumentsFail) {
  wchar_t out[2];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // -1: the terminator is converted and counted.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
}

}  // namespace
