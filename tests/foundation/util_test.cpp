// Tests of the shared value types and the small text helpers.
#include "foundation/util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/log.h"
#include "shell/run_state.h"
#include "support/test_support.h"

namespace qor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kFixedCodeError = "FixedCode: invalid string (length/charset)";

// ---- FixedCode ----

struct BadCodeRow {
  const char* name;
  std::string_view text;
};

void PrintTo(const BadCodeRow& row, std::ostream* os) { *os << row.name; }

class FixedCodeRejects : public ::testing::TestWithParam<BadCodeRow> {};

TEST_P(FixedCodeRejects, ThrowsInvalidArgumentWithTheFixedText) {
  try {
    IcaoCode code(GetParam().text);
    FAIL() << "accepted " << code.text();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), kFixedCodeError);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, FixedCodeRejects,
                         ::testing::Values(BadCodeRow{"TooShort", "EGL"}, BadCodeRow{"TooLong", "EGLLX"},
                                           BadCodeRow{"Hyphen", "EG-L"}, BadCodeRow{"Empty", ""},
                                           BadCodeRow{"Blank", "EG L"}, BadCodeRow{"EmbeddedNul", {"EG\0L", 4}},
                                           BadCodeRow{"NonAscii", "EG\xc3\x9c"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FixedCode, LowerCaseIsTurnedUpper) {
  const IcaoCode code("egll");
  EXPECT_EQ(code.text(), "EGLL");
  EXPECT_EQ(code, IcaoCode("EGLL"));
  EXPECT_EQ(IcaoCode("k1g4").text(), "K1G4");
  EXPECT_FALSE(code.empty());
}

TEST(FixedCode, EmptyCodePrintsBlanksAndHashesLikeBlanks) {
  const IcaoCode none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.text(), "    ");
  EXPECT_EQ(fmt::format("[{}]", none), "[    ]");
  // FNV-1a 64 of four blanks and of "EGLL".
  EXPECT_EQ(none.hash(), 0x3833f57439ba7db5ull);
  EXPECT_EQ(IcaoCode("EGLL").hash(), 0x93d38d6cd94ce7a5ull);
  EXPECT_EQ(std::hash<IcaoCode>{}(none), static_cast<std::size_t>(0x3833f57439ba7db5ull));
  EXPECT_NE(none, IcaoCode("EGLL"));
}

TEST(FixedCode, ThreeCharacterCodes) {
  EXPECT_EQ(IataCode("lhr").text(), "LHR");
  EXPECT_EQ(IataCode().text(), "   ");
  EXPECT_EQ(IataCode().hash(), 0xc3b0d217ceb2bed7ull);
  EXPECT_EQ(IataCode("LHR").hash(), 0x255cc019b8de6d11ull);
  EXPECT_THROW(IataCode("EGLL"), std::invalid_argument);
  EXPECT_THROW(IataCode("LH"), std::invalid_argument);
}

TEST(FixedCode, WorksAsAHashSetKey) {
  std::unordered_set<IcaoCode> codes{IcaoCode("EGLL"), IcaoCode("egll"), IcaoCode("KJFK"), IcaoCode()};
  EXPECT_EQ(codes.size(), 3u);
  EXPECT_TRUE(codes.contains(IcaoCode()));
}

// ---- VersionData ----

struct VersionRow {
  const char* name;
  std::string text;
  VersionData expected;
  const char* logged;  // the text after "VersionData exception: ", or nullptr for none
};

void PrintTo(const VersionRow& row, std::ostream* os) { *os << row.name; }

class VersionDataParse : public test::TempDirTest, public ::testing::WithParamInterface<VersionRow> {};

TEST_P(VersionDataParse, GivesTheValueAndLogsFailures) {
  gf_openLog();
  const auto& row = GetParam();
  const VersionData v(row.text);
  EXPECT_EQ(v, row.expected) << v.text();
  const std::string log = test::logText();
  if (row.logged != nullptr)
    EXPECT_THAT(log, HasSubstr(std::string("VersionData exception: ") + row.logged));
  else
    EXPECT_THAT(log, Not(HasSubstr("VersionData exception")));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VersionDataParse,
    ::testing::Values(
        VersionRow{"Plain", "11.14.0", {11, 14, 0}, nullptr},
        VersionRow{"LeadingZeros", "011.002.0003", {11, 2, 3}, nullptr},
        VersionRow{"Largest", "2147483647.0.1", {2147483647, 0, 1}, nullptr},
        VersionRow{"TwoGroups", "11.14", {}, "invalid version format"},
        VersionRow{"LeadingBlank", " 11.14.0", {}, "invalid version format"},
        VersionRow{"TrailingNewline", "11.14.0\n", {}, "invalid version format"},
        VersionRow{"Empty", "", {}, "invalid version format"},
        VersionRow{"Negative", "-1.2.3", {}, "invalid version format"},
        VersionRow{"ElevenDigits", "12345678901.1.1", {}, "parse error in version string"},
        VersionRow{"PatchTooLarge", "1.1.2147483648", {}, "parse error in version string"},
        VersionRow{"ElevenDigitsOfLeadingZeros", "00000000011.0.7", {11, 0, 7}, nullptr},
        VersionRow{"EmptyMiddleGroup", "1..3", {}, "invalid version format"},
        VersionRow{"TrailingDot", "1.2.3.", {}, "invalid version format"},
        VersionRow{"FourGroups", "1.2.3.4", {}, "invalid version format"},
        // Long digit runs once overflowed the stack of a recursive matcher.
        VersionRow{"HugeMajor", std::string(200000, '7') + ".1.1", {}, "parse error in version string"},
        VersionRow{"HugeLeadingZeros", std::string(200000, '0') + "5.1.1", {5, 1, 1}, nullptr},
        VersionRow{"HugeDigitsWithoutDots", std::string(200000, '7'), {}, "invalid version format"},
        VersionRow{"DeeplyNestedJson",
                   R"({"minor": 4, "major": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
                   {0, 4, 0}, nullptr},
        VersionRow{"JsonObject", R"({"major": 11, "minor": 10, "patch": 0})", {11, 10, 0}, nullptr},
        VersionRow{"JsonAroundBlanks", " \t{\"major\":1,\"minor\":2,\"patch\":3}\n", {1, 2, 3}, nullptr},
        VersionRow{"JsonMajorOnly", R"({"major": 11})", {11, 0, 0}, nullptr},
        VersionRow{"JsonFractionalMajor", R"({"major": 1.5, "minor": 2})", {0, 2, 0}, nullptr},
        VersionRow{"JsonTextMember", R"({"major": "11", "minor": 3})", {0, 3, 0}, nullptr},
        VersionRow{"JsonNegative", R"({"major": -2})", {-2, 0, 0}, nullptr},
        VersionRow{"JsonHugeUnsigned", R"({"major": 18446744073709551615})", {}, "parse error in version string"},
        VersionRow{"JsonBeyondInt32", R"({"minor": 2147483648})", {}, "parse error in version string"},
        VersionRow{"JsonBroken", R"({"major": 11,)", {}, "[json.exception.parse_error"},
        VersionRow{"JsonArray", "[11, 14, 0]", {}, "invalid version format"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionData, OrdersNumericallyBySignedFields) {
  EXPECT_LT(VersionData("11.9.5"), VersionData("11.10.0"));
  EXPECT_EQ(VersionData("11.14.0"), VersionData("11.14.0"));
  EXPECT_EQ(VersionData("11.14.0"), g_programVersion);
  EXPECT_LT(VersionData(), VersionData(0, 0, 1));
  EXPECT_LT(VersionData(-1, 99, 99), VersionData());
  EXPECT_LT(VersionData(1, 2, 3), VersionData(1, 3, 0));
}

TEST(VersionData, PrintsThreeFields) {
  EXPECT_EQ(VersionData(11, 14, 0).text(), "11.14.0");
  EXPECT_EQ(fmt::format("v{}", VersionData(-1, 2, 3)), "v-1.2.3");
}

// ---- UserErrorException ----

TEST(UserErrorException, CodeLeadsTheTextExceptFor99) {
  const UserErrorException e61(61, "Missing root");
  EXPECT_STREQ(e61.what(), "61: Missing root");
  const UserErrorException e99(99, "Message alone");
  EXPECT_STREQ(e99.what(), "Message alone");
  const std::runtime_error& base = e61;
  EXPECT_STREQ(base.what(), "61: Missing root");
}

// ---- trimming and splitting ----

TEST(TextHelpers, Trim) {
  EXPECT_EQ(gf_trim(" \t \t "), "");
  EXPECT_EQ(gf_trim(""), "");
  EXPECT_EQ(gf_trim("\r\n a  b \t"), "a  b");
  EXPECT_EQ(gf_trim("x"), "x");
  EXPECT_EQ(gf_trim("\va\v"), "\va\v");  // only blank, tab, LF and CR are trimmed
}

struct TrimListRow {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const TrimListRow& row, std::ostream* os) { *os << row.name; }

class TrimListInPlace : public ::testing::TestWithParam<TrimListRow> {};

TEST_P(TrimListInPlace, TrimsEachPieceAndKeepsCommas) {
  std::string text = GetParam().in;
  gf_trimListInPlace(text);
  EXPECT_EQ(text, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TrimListInPlace,
    ::testing::Values(TrimListRow{"NoBlanks", "A,,B,", "A,,B,"}, TrimListRow{"BlankAfterComma", "A, B", "A,B"},
                      TrimListRow{"EmptyPiecesKept", " A , , B ,", "A,,B,"},
                      TrimListRow{"InnerBlanksKept", " Air Lines ,x", "Air Lines,x"},
                      TrimListRow{"OnlyBlanks", "  ", ""}, TrimListRow{"TabAndCr", "A\t,\rB\r\n", "A,B"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextHelpers, SplitComma) {
  EXPECT_EQ(gf_splitComma(" ,b"), (std::vector<std::string>{"", "b"}));
  EXPECT_EQ(gf_splitComma(","), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(gf_splitComma(""), std::vector<std::string>{});
  EXPECT_EQ(gf_splitComma("a, b c ,"), (std::vector<std::string>{"a", "b c", ""}));
  EXPECT_EQ(gf_splitComma("  "), (std::vector<std::string>{""}));
}

TEST(TextHelpers, SplitCommaSorted) {
  EXPECT_EQ(gf_splitCommaSorted("b,a,b"), (std::list<std::string>{"a", "b"}));
  EXPECT_EQ(gf_splitCommaSorted(""), std::list<std::string>{});
  EXPECT_EQ(gf_splitCommaSorted("b, ,a,,B"), (std::list<std::string>{"", "B", "a", "b"}));
  // Byte order: a high byte sorts after ASCII.
  EXPECT_EQ(gf_splitCommaSorted("\xc3\xa9,z"), (std::list<std::string>{"z", "\xc3\xa9"}));
}

TEST(TextHelpers, UpperEquals) {
  EXPECT_TRUE(gf_upperEquals(".XML", ".xml"));
  EXPECT_TRUE(gf_upperEquals(".XML", ".XmL"));
  EXPECT_FALSE(gf_upperEquals(".XML", ".xm"));
  EXPECT_FALSE(gf_upperEquals(".XML", ".xmlx"));
  EXPECT_FALSE(gf_upperEquals(".TXT", ".xml"));
  EXPECT_EQ(lf_toUpperChar('q'), 'Q');
  EXPECT_EQ(lf_toUpperChar('\xe9'), '\xe9');
}

// ---- banner lines ----

struct BannerRow {
  const char* name;
  std::uint64_t widthA;
  std::uint64_t widthB;
  bool leading;
  bool trailing;
  const char* title;
  std::string expected;
};

void PrintTo(const BannerRow& row, std::ostream* os) { *os << row.name; }

class BannerLine : public ::testing::TestWithParam<BannerRow> {};

TEST_P(BannerLine, Builds) {
  const auto& r = GetParam();
  EXPECT_EQ(gf_bannerLine(r.widthA, r.widthB, r.leading, r.trailing, r.title), r.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BannerLine,
    ::testing::Values(
        BannerRow{"StarsOnly", 80, 0, false, true, "", std::string(80, '*') + "\n"},
        BannerRow{"Titled", 10, 70, false, false, "parameters",
                  std::string(39, '*') + " parameters " + std::string(39, '*')},
        BannerRow{"TitleTooLong", 3, 0, false, false, "parameters", "parameters"},
        BannerRow{"OddWidthRoundsUp", 79, 0, true, false, "", "\n" + std::string(80, '*')},
        BannerRow{"BothNewlines", 90, 0, true, true, "Liveries",
                  "\n" + std::string(44, '*') + " Liveries " + std::string(44, '*') + "\n"},
        BannerRow{"WidthJustAboveTitle", 4, 0, false, false, "a", "* a *"},
        BannerRow{"WidthEqualTitlePlusTwo", 3, 0, false, false, "ab", "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- counts and numbers ----

TEST(TextHelpers, PluralS) {
  EXPECT_EQ(gf_pluralS(std::int64_t{1}), "");
  EXPECT_EQ(gf_pluralS(std::int64_t{-2}), "");
  EXPECT_EQ(gf_pluralS(std::int64_t{0}), "s");
  EXPECT_EQ(gf_pluralS(std::int64_t{2}), "s");
  EXPECT_EQ(gf_pluralS(std::int32_t{1}), "");
  EXPECT_EQ(gf_pluralS(std::int32_t{-2}), "");
  EXPECT_EQ(gf_pluralS(std::int32_t{0}), "s");
  EXPECT_EQ(gf_pluralS(std::int32_t{2}), "s");
  EXPECT_EQ(gf_pluralS(std::uint64_t{1}), "");
  EXPECT_EQ(gf_pluralS(std::uint64_t{0}), "s");
  EXPECT_EQ(gf_pluralS(std::uint64_t{0xffffffffffffffffull}), "s");
}

struct PercentRow {
  const char* name;
  std::int64_t part;
  std::int64_t whole;
  std::int32_t expected;
};

void PrintTo(const PercentRow& row, std::ostream* os) { *os << row.name; }

class Percentage : public ::testing::TestWithParam<PercentRow> {};

TEST_P(Percentage, Rounds) {
  EXPECT_EQ(gf_percentage(GetParam().part, GetParam().whole), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, Percentage,
                         ::testing::Values(PercentRow{"OneThird", 1, 3, 33}, PercentRow{"HalfRoundsUp", 1, 8, 13},
                                           PercentRow{"TwoThirds", 2, 3, 67}, PercentRow{"Whole", 7, 7, 100},
                                           PercentRow{"ZeroWhole", 5, 0, 0}, PercentRow{"NegativeWhole", 5, -3, 0},
                                           PercentRow{"NegativeHalfAwayFromZero", -1, 8, -13},
                                           PercentRow{"Huge", std::int64_t{1} << 60, 1, INT32_MAX}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextHelpers, NumberText) {
  EXPECT_EQ(gf_numberText(3.0f), "3");
  EXPECT_EQ(gf_numberText(2.3f), "2.3");
  EXPECT_EQ(gf_numberText(0.5f), "0.5");
  EXPECT_EQ(gf_numberText(12.04f), "12.0");
  EXPECT_EQ(gf_numberText(-4.0f), "-4");
  EXPECT_EQ(gf_numberText(1e7f), "10000000");
}

TEST(TextHelpers, WinsockErrorText) {
  EXPECT_EQ(gf_winsockErrorText(10054), "10054 Connection reset by peer");
  EXPECT_EQ(gf_winsockErrorText(10004), "10004 Interrupted system call");
  EXPECT_EQ(gf_winsockErrorText(11004), "11004 No host data of that type was found");
  EXPECT_EQ(gf_winsockErrorText(10058), "10058 Can't send numLines socket shutdown");
  EXPECT_EQ(gf_winsockErrorText(12345), "12345 Unknown errror code");
  EXPECT_EQ(gf_winsockErrorText(0), "0 Unknown errror code");
  EXPECT_EQ(gf_winsockErrorText(-1), "-1 Unknown errror code");
}

TEST(TextHelpers, ObjectIdTextFollowsTheSimulatorGeneration) {
  const bool saved = g_isMsfs2020.load();
  g_isMsfs2020.store(true);
  EXPECT_EQ(gf_objectIdText(255), "255");
  EXPECT_EQ(gf_objectIdText(0xffffffffu), "4294967295");
  g_isMsfs2020.store(false);
  EXPECT_EQ(gf_objectIdText(255), "ff");
  EXPECT_EQ(gf_objectIdText(0xABCDEFu), "abcdef");
  g_isMsfs2020.store(saved);
}

}  // namespace
}  // namespace qor
