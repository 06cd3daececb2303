// Tests of charset detection, the line readers and writers, and the text conversions.
#include "foundation/textfile.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "foundation/log.h"
#include "foundation/xmlutil.h"
#include "platform/file_replace.h"
#include "shell/main_window.h"
#include "support/file_size_limit.h"
#include "support/test_support.h"

namespace qor {
namespace {

using Lines = std::vector<std::string>;

// Takes the window's mutex for the copy, since the text may be written from another thread. The
// returned string is built before the lock is released.
std::string statusText() {
  std::lock_guard lock(g_mainWindow.statusMutex);
  return g_mainWindow.statusText;
}

// Counts matches that do not overlap, as each search resumes behind the last hit. The text
// searched for must not be empty, or the position would stop advancing.
std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++count;
  return count;
}

class TextFileTest : public test::TempDirTest {
 protected:
  // The window object outlives a single test, so both texts are cleared first; an empty status
  // line then proves that this test caused no message.
  void SetUp() override {
    test::TempDirTest::SetUp();
    std::lock_guard lock(g_mainWindow.statusMutex);
    g_mainWindow.errorText.clear();
    g_mainWindow.statusText.clear();
  }
};

// --- Detection and reading, file by file ---

struct CharsetCase {
  const char* name;
  std::string bytes;
  Charset charset;
  // Expected in UTF-8, whatever the charset of the bytes.
  Lines lines;
  // Set where the content looks like UTF-16 but has no mark: reading then succeeds with no lines
  // and leaves one warning in the log.
  bool noMarkWarning = false;
};

// Leaves one byte free in the 4096-byte detection window, so the next character starts inside it
// and continues beyond. Both fillers must be defined above the table, because globals of one
// source file are initialised in order of definition.
const std::string kAs4095(4095, 'a');
const std::string kAs4096(4096, 'a');

// Texts with zero bytes are given an explicit length, as a plain literal would end at the first
// zero. Some literals are split in two because a hex escape would otherwise swallow a following
// letter such as "a" as one more digit. Note the last row: a bad byte behind the window goes
// undetected, and the reader then passes it on unchanged instead of converting it.
const CharsetCase kCharsetCases[] = {
    {"utf8_with_bom", "\xEF\xBB\xBFh\xC3\xA9\nx", Charset::UTF8_with_BOM, {"h\xC3\xA9", "x"}},
    {"utf8_doubled_bom", "\xEF\xBB\xBF\xEF\xBB\xBF" "a\n", Charset::UTF8_with_BOM, {"a"}},
    {"utf8_without_bom", "a\n\xE2\x82\xAC\n\n", Charset::UTF8_without_BOM, {"a", "\xE2\x82\xAC", ""}},
    {"one_ascii_byte", "A", Charset::UTF8_without_BOM, {"A"}},
    {"empty", "", Charset::UTF8_without_BOM, {}},
    {"crlf_loses_cr", "a\r\nb\r\n", Charset::UTF8_without_BOM, {"a", "b"}},
    {"lone_cr_stays", "a\rb\r\nc", Charset::UTF8_without_BOM, {"a\rb", "c"}},
    {"utf16_le_bom_crlf", std::string("\xFF\xFE" "a\0\r\0\n\0b\0\xE9\0", 12), Charset::Unicode, {"a", "b\xC3\xA9"}},
    {"utf16_be_bom_surrogate_pair", std::string("\xFE\xFF\0a\xD8\x3D\xDE\x00\0\r\0\n", 12), Charset::Unicode_big_endian,
     {"a\xF0\x9F\x98\x80"}},
    {"utf16_odd_length", std::string("\xFF\xFE" "A\0B", 5), Charset::Unicode, {}},
    {"zero_second_byte_is_unicode", std::string("A\0", 2), Charset::Unicode, {}, true},
    {"zero_first_byte_is_big_endian", std::string("\0A", 2), Charset::Unicode_big_endian, {}, true},
    {"utf16_without_bom", std::string("a\0b\0\n\0", 6), Charset::Unicode, {}, true},
    {"ansi_e9", "caf\xE9\r\n", Charset::ANSI, {"caf\xC3\xA9"}},
    {"ansi_euro_and_undefined_byte", "\x80 \x81", Charset::ANSI, {"\xE2\x82\xAC \xC2\x81"}},
    {"utf8_surrogate_is_ansi", "\xED\xA0\x80", Charset::ANSI, {"\xC3\xAD\xC2\xA0\xE2\x82\xAC"}},
    {"overlong_e0_is_ansi", "\xE0\x80\x80", Charset::ANSI, {"\xC3\xA0\xE2\x82\xAC\xE2\x82\xAC"}},
    {"short_file_cut_sequence_is_ansi", "ab\xC3", Charset::ANSI, {"ab\xC3\x83"}},
    {"sequence_ending_at_file_end", "ab\xC3\xA9", Charset::UTF8_without_BOM, {"ab\xC3\xA9"}},
    // Window edge: byte 4096 starts a character whose rest lies beyond the window.
    {"two_byte_char_across_window", kAs4095 + "\xC3\xA9z", Charset::UTF8_without_BOM, {kAs4095 + "\xC3\xA9z"}},
    {"three_byte_char_across_window", kAs4095 + "\xE2\x82\xAC", Charset::UTF8_without_BOM, {kAs4095 + "\xE2\x82\xAC"}},
    {"four_byte_char_across_window", kAs4095 + "\xF0\x9F\x98\x80", Charset::UTF8_without_BOM,
     {kAs4095 + "\xF0\x9F\x98\x80"}},
    {"bad_continuation_beyond_window", kAs4095 + "\xC3" "A", Charset::ANSI, {kAs4095 + "\xC3\x83" "A"}},
    {"char_cut_by_file_end_beyond_window", kAs4095 + "\xE2\x82", Charset::ANSI, {kAs4095 + "\xC3\xA2\xE2\x80\x9A"}},
    {"invalid_byte_after_window_not_examined", kAs4096 + "\xFF", Charset::UTF8_without_BOM, {kAs4096 + "\xFF"}},
};

// GoogleTest finds this overload by argument type and prints the case name where it would
// otherwise dump the raw bytes of the struct.
void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

class CharsetTest : public TextFileTest, public ::testing::WithParamInterface<CharsetCase> {};

// Runs detection and reading in sequence, as the detected charset is the reader's input. The
// reader must return true even where it gives no lines, as for the empty file or an odd number of
// UTF-16 bytes.
TEST_P(CharsetTest, DetectsAndReadsAsUtf8Lines) {
  const CharsetCase& c = GetParam();
  gf_openLog();
  const auto path = dir() / "aircraft.cfg";
  test::writeFile(path, c.bytes);

  const Charset charset = gf_detectCharset(path);
  // Names are compared in place of enum values so that a failure prints something readable.
  EXPECT_EQ(gf_charsetName(static_cast<int>(charset)), gf_charsetName(static_cast<int>(c.charset)));

  // Old content that must vanish: this reader replaces the lines and does not append.
  Lines lines{"stale"};
  EXPECT_TRUE(gf_readTextLines(charset, path, lines));
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(statusText(), "");

  const std::string warning = "==> UTF-16 file without byte-order mark ignored: " + gf_pathToUtf8(path);
  // Counted, not just searched for: detection and reading both run on the file, yet the warning
  // may appear once at most.
  EXPECT_EQ(countOf(test::logText(), warning), c.noMarkWarning ? 1u : 0u);
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, CharsetTest, ::testing::ValuesIn(kCharsetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Passing none_found on to the reader counts as an error: it returns false, empties the lines and
// puts a message on the status line. An unopenable file read under a real charset stays silent
// instead, as the tests further down show.
TEST_F(TextFileTest, MissingFileIsNoneFoundAndReadingItFailsOnTheStatusLine) {
  const auto path = dir() / "missing.cfg";
  ASSERT_EQ(gf_detectCharset(path), Charset::none_found);

  Lines lines{"stale"};
  EXPECT_FALSE(gf_readTextLines(Charset::none_found, path, lines));
  EXPECT_TRUE(lines.empty());
  const std::string p = gf_pathToUtf8(path);
  EXPECT_EQ(statusText(), "Read failed for '" + p + "': file " + p + " has unknown charset: none_found");
}

// A folder opens as no file, as it does on Windows: its size by seeking is no length.
struct UnopenableCase {
  const char* name;
  // True puts a folder at the path; false leaves nothing there.
  bool folder;
};

void PrintTo(const UnopenableCase& c, std::ostream* os) { *os << c.name; }

class UnopenableTest : public TextFileTest, public ::testing::WithParamInterface<UnopenableCase> {
 protected:
  std::filesystem::path makePath() const {
    const auto path = dir() / "codes.cfg";
    // Creating the inner folder creates the outer one with it, so the path names a folder that has
    // content.
    if (GetParam().folder) std::filesystem::create_directories(path / "inner");
    return path;
  }
};

TEST_P(UnopenableTest, DetectsNoneFound) { EXPECT_EQ(gf_detectCharset(makePath()), Charset::none_found); }

// A file that cannot be opened is reported by the return value alone, for each charset tried here.
// A caller that wants the user to know must write the message itself.
TEST_P(UnopenableTest, ReadsFalseWithoutMessage) {
  const auto path = makePath();
  for (const Charset charset : {Charset::ANSI, Charset::Unicode, Charset::UTF8_with_BOM, Charset::UTF8_without_BOM}) {
    Lines lines{"stale"};
    EXPECT_FALSE(gf_readTextLines(charset, path, lines)) << gf_charsetName(static_cast<int>(charset));
    EXPECT_TRUE(lines.empty());
  }
  EXPECT_EQ(statusText(), "");
}

TEST_P(UnopenableTest, LineFileIsOpenFailed) {
  LineFile file{makePath(), {"stale"}};
  const auto result = file.read(16);
  // The result holds either an error code as text or a pointer to the lines. The ASSERT guards the
  // std::get below, which throws if the other kind is held.
  ASSERT_TRUE(std::holds_alternative<std::string_view>(result));
  EXPECT_EQ(std::get<std::string_view>(result), "open_failed");
  // A failed read must not leave the lines of an earlier one behind.
  EXPECT_TRUE(file.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, UnopenableTest,
                         ::testing::Values(UnopenableCase{"Missing", false}, UnopenableCase{"Folder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextFileTest, UnpairedSurrogateFailsOnTheStatusLine) {
  const auto path = dir() / "bad16.txt";
  // After the mark come "a", the high surrogate D800 and "b". A high surrogate needs a low one
  // behind it, so the text has no valid conversion. Detection still says Unicode, because the mark
  // is enough for it.
  test::writeFile(path, std::string("\xFF\xFE" "a\0\0\xD8" "b\0", 8));
  ASSERT_EQ(gf_detectCharset(path), Charset::Unicode);

  Lines lines;
  // The converter's exception is caught inside the reader and becomes false plus a status line
  // carrying its text.
  EXPECT_FALSE(gf_readTextLines(Charset::Unicode, path, lines));
  EXPECT_EQ(statusText(), "Read failed for '" + gf_pathToUtf8(path) + "': wide_to_utf8: invalid UTF-16");
}

// The argument says big-endian while the file starts with the little-endian mark. If the argument
// decided, the bytes 4F 00 would be read as U+4F00 and not as "O".
TEST_F(TextFileTest, ByteOrderComesFromTheFileMarkNotTheArgument) {
  const auto path = dir() / "le.txt";
  test::writeFile(path, std::string("\xFF\xFE" "O\0K\0", 6));
  Lines lines;
  EXPECT_TRUE(gf_readTextLines(Charset::Unicode_big_endian, path, lines));
  EXPECT_EQ(lines, Lines{"OK"});
}

TEST_F(TextFileTest, ReadingTwiceReplacesTheLines) {
  const auto path = dir() / "a.txt";
  test::writeFile(path, "one\ntwo\n");
  Lines lines;
  ASSERT_TRUE(gf_readTextLines(Charset::UTF8_without_BOM, path, lines));
  test::writeFile(path, "three\n");
  ASSERT_TRUE(gf_readTextLines(Charset::UTF8_without_BOM, path, lines));
  EXPECT_EQ(lines, Lines{"three"});
}

// --- Conversions ---

TEST(TextConversionTest, WideToUtf8) {
  struct Case {
    const char* name;
    std::wstring wide;
    std::string utf8;
  } const cases[] = {
      {"empty", L"", ""},
      {"ascii", L"abc", "abc"},
      {"latin", L"\u00E9", "\xC3\xA9"},
      {"bmp", L"\u20AC", "\xE2\x82\xAC"},
      {"astral", L"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(wide_to_utf8(c.wide), c.utf8) << c.name;

  // Each is put at the end of the text: D800 is a high surrogate with nothing behind it, DFFF a
  // low one with nothing before it.
  std::vector<wchar_t> bads = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF)};
  // Beyond U+10FFFF needs a 32-bit wchar_t; a 16-bit one cannot hold it.
  if constexpr (sizeof(wchar_t) == 4) bads.push_back(static_cast<wchar_t>(0x110000));
  for (const wchar_t bad : bads) {
    const std::wstring text = std::wstring(L"a") + bad;
    try {
      wide_to_utf8(text);
      // Reached only if the call returned, so a conversion that silently accepts the text fails
      // the test.
      ADD_FAILURE() << "no exception for " << static_cast<unsigned>(bad);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "wide_to_utf8: invalid UTF-16");
    }
  }
}

// The bytes are read as Windows-1252: 0x80 is the euro sign and 0x93 and 0x94 are curly quotes,
// where Latin-1 would give control characters. The last row shows that an undefined byte does not
// disturb the conversion of its neighbours.
TEST(TextConversionTest, AnsiToUtf8GivesValidUtf8) {
  struct Case {
    const char* name;
    std::string ansi;
    std::string utf8;
  } const cases[] = {
      {"empty", "", ""},
      {"ascii", "Boeing 737", "Boeing 737"},
      {"e_acute", "\xE9", "\xC3\xA9"},
      {"euro", "\x80", "\xE2\x82\xAC"},
      {"quotes", "\x93x\x94", "\xE2\x80\x9Cx\xE2\x80\x9D"},
      {"y_diaeresis", "\xFF", "\xC3\xBF"},
      // The five undefined bytes fail the strict step and pass the lenient one as C1 controls.
      {"undefined_bytes", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"undefined_among_defined", "\xE9\x81", "\xC3\xA9\xC2\x81"},
  };
  for (const auto& c : cases) EXPECT_EQ(gf_ansiToUtf8(c.ansi), c.utf8) << c.name;
}

// The flag picks the byte order and the bytes carry no mark: AC 20 in little-endian and 20 AC in
// big-endian are both U+20AC. The two failing calls hold a low surrogate on its own and a high one
// followed by "A".
TEST(TextConversionTest, Utf16BytesToUtf8) {
  EXPECT_EQ(gf_utf16BytesToUtf8(std::string("A\0\xAC\x20", 4), false), "A\xE2\x82\xAC");
  EXPECT_EQ(gf_utf16BytesToUtf8(std::string("\0A\x20\xAC", 4), true), "A\xE2\x82\xAC");
  EXPECT_THROW(gf_utf16BytesToUtf8(std::string("\x00\xDC", 2), false), std::runtime_error);
  EXPECT_THROW(gf_utf16BytesToUtf8(std::string("\xD8\x00\0A", 4), true), std::runtime_error);
}

TEST(TextConversionTest, PathsRoundTripAsUtf8) {
  const std::string text = "input/caf\xC3\xA9/aircraft.cfg";
  const auto path = gf_utf8ToPath(text);
  EXPECT_EQ(gf_pathToUtf8(path), text);
  EXPECT_EQ(path.filename(), gf_utf8ToPath("aircraft.cfg"));
}

// Ties the numeric values 0 to 5 to the names, so inserting or reordering enum values shows here.
// -1 and 6 lie just outside that range on either side.
TEST(TextConversionTest, CharsetNames) {
  const char* const names[] = {"ANSI", "Unicode", "Unicode_big_endian", "UTF8_with_BOM", "UTF8_without_BOM",
                               "none_found"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(gf_charsetName(i), names[i]);
  for (const int bad : {-1, 6}) {
    try {
      gf_charsetName(bad);
      ADD_FAILURE() << "no exception for " << bad;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
  }
}

// --- Line splitting and plain line files ---

TEST(SplitLinesTest, SplittingRule) {
  struct Case {
    const char* name;
    std::string text;
    Lines lines;
  } const cases[] = {
      {"two_lines", "a\nb", {"a", "b"}},
      {"trailing_lf", "a\n", {"a"}},
      {"empty_line_kept", "a\n\n", {"a", ""}},
      {"empty", "", {}},
      {"bom_only", "\xEF\xBB\xBF", {}},
      {"bom_skipped_once", "\xEF\xBB\xBF\xEF\xBB\xBFx", {"\xEF\xBB\xBFx"}},
      {"cr_at_end", "a\r", {"a"}},
      {"only_one_cr_removed", "a\r\r\nb", {"a\r", "b"}},
      {"leading_empty_lines", "\n\r\nx", {"", "", "x"}},
  };
  for (const auto& c : cases) {
    // gf_splitLines() appends, unlike gf_readTextLines(). The existing entry must survive in front
    // of the new lines.
    Lines lines{"kept"};
    gf_splitLines(c.text, lines);
    Lines expected{"kept"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines, expected) << c.name;
  }
}

// Reading starts at the stream's current position, so a caller may take a header line first;
// "skip" must not appear again.
TEST(SplitLinesTest, StreamReaderAppendsRestOfStream) {
  std::istringstream in("skip\nx\r\ny");
  std::string first;
  std::getline(in, first);
  Lines lines{"old"};
  gf_readStreamLines(in, lines);
  EXPECT_EQ(lines, (Lines{"old", "x", "y"}));
}

TEST(SplitLinesTest, EmptyOrBadStreamAppendsNothing) {
  std::istringstream empty("");
  Lines lines;
  gf_readStreamLines(empty, lines);
  EXPECT_TRUE(lines.empty());
  // The empty stream must come back in a good state, so a caller that tests it afterwards does not
  // mistake "no lines" for a failure.
  EXPECT_TRUE(empty.good());

  std::istringstream bad("text");
  // A stream that has already failed gives no lines, although its buffer still holds text.
  bad.setstate(std::ios::failbit);
  gf_readStreamLines(bad, lines);
  EXPECT_TRUE(lines.empty());
}

// Input without a mark or with an odd number of bytes gives no lines and no exception, so the
// caller cannot tell it from a file that holds just the mark.
TEST(SplitLinesTest, Utf16StreamNeedsMarkAndEvenLength) {
  struct Case {
    const char* name;
    std::string bytes;
    Lines lines;
  } const cases[] = {
      {"little_endian", std::string("\xFF\xFE" "a\0\n\0b\0", 8), {"a", "b"}},
      {"big_endian", std::string("\xFE\xFF\0a", 4), {"a"}},
      {"mark_only", "\xFF\xFE", {}},
      {"no_mark", std::string("a\0b\0", 4), {}},
      {"odd_length", std::string("\xFE\xFF\0a\0", 5), {}},
      {"one_byte", "\xFF", {}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.bytes);
    Lines lines;
    gf_readUtf16Lines(in, lines);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

// No charset conversion takes place: the byte E9 stays as it is. The mark at the start and the
// carriage returns are still removed, as the lines go by the same splitting rule.
TEST_F(TextFileTest, LineFileReadsBytesUnchanged) {
  LineFile file{dir() / "codes.txt", {}};
  test::writeFile(file.path, "\xEF\xBB\xBF" "D-ABCD\r\ncaf\xE9\n");

  const auto result = file.read(1024);
  ASSERT_TRUE(std::holds_alternative<const Lines*>(result));
  // The result points at the object's own vector. It is valid as long as the LineFile lives, and
  // its content changes with the next read.
  EXPECT_EQ(std::get<const Lines*>(result), &file.lines);
  EXPECT_EQ(file.lines, (Lines{"D-ABCD", "caf\xE9"}));
  // The argument is a capacity to reserve in advance, not a limit on the lines read.
  EXPECT_GE(file.lines.capacity(), 1024u);

  test::writeFile(file.path, "X\n");
  // With 0 nothing needs reserving, and the second read must replace the first one's lines.
  file.read(0);
  EXPECT_EQ(file.lines, Lines{"X"});
}

// An empty list still creates the file, and existing content is truncated, not overwritten in
// part. gf_writeLines() ends each line with a line feed, the last one too; gf_writeTextFile() adds
// one only when its last argument is true.
TEST_F(TextFileTest, Writers) {
  const auto path = dir() / "out.txt";
  EXPECT_TRUE(gf_writeLines({}, path));
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(test::readFile(path), "");

  test::writeFile(path, "longer old content");
  EXPECT_TRUE(gf_writeLines({"a", "", "b"}, path));
  EXPECT_EQ(test::readFile(path), "a\n\nb\n");

  EXPECT_TRUE(gf_writeTextFile("text", path, false));
  EXPECT_EQ(test::readFile(path), "text");
  EXPECT_TRUE(gf_writeTextFile("text", path, true));
  EXPECT_EQ(test::readFile(path), "text\n");

  // The writers do not create a missing folder; they return false.
  const auto unopenable = dir() / "no_such_folder" / "out.txt";
  EXPECT_FALSE(gf_writeLines({"a"}, unopenable));
  EXPECT_FALSE(gf_writeTextFile("a", unopenable, true));
}

// A full disk: the writers say so, and a file rewritten through a temporary one keeps its old bytes.
TEST_F(TextFileTest, FullDiskKeepsTheOldFile) {
  if (test::onWindows()) GTEST_SKIP() << "Windows has no per-process file-size limit to fill the disk with";
  constexpr std::uint64_t kRoom = 4096;
  // Four times the limit, 16384 bytes, so that the write runs into the limit for certain.
  const std::string large(4 * kRoom, 'w');
  // Smaller than a stream's buffer and beyond the limit: the write fails only when the close flushes it.
  const std::string small(kRoom + 100, 's');
  pugi::xml_document doc;
  doc.append_child("root").text().set(small.c_str());
  struct Row {
    const char* name;
    std::function<bool(const std::filesystem::path&)> write;  // the writer into a file of its own
    std::function<bool(std::ostream&)> fill;                  // the same writer for a replacement
  };
  using Path = std::filesystem::path;
  const Row rows[] = {
      {"TextFile", [&](const Path& p) { return gf_writeTextFile(large, p, true); },
       [&](std::ostream& out) { return gf_writeTextFile(large, out, true); }},
      {"TextFileFailingOnlyOnClosing", [&](const Path& p) { return gf_writeTextFile(small, p, false); },
       [&](std::ostream& out) { return gf_writeTextFile(small, out, false); }},
      {"Lines", [&](const Path& p) { return gf_writeLines({"first", large}, p); },
       [&](std::ostream& out) { return gf_writeLines({"first", large}, out); }},
      {"Xml", [&](const Path& p) { return gf_saveXml(doc, p); },
       [&](std::ostream& out) { return gf_saveXml(doc, out); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto direct = dir() / (std::string(row.name) + ".direct");
    const auto replaced = dir() / (std::string(row.name) + ".txt");
    test::writeFile(replaced, "old bytes");
    // Both start as true, so the false expected below can only come from the calls.
    bool wrote = true;
    bool replacedWhole = true;
    {
      // The limit lasts to the end of this block. The checks that follow and the second save must
      // run without it.
      const test::FileSizeLimit fullDisk(kRoom);
      wrote = row.write(direct);
      // The new content goes into a temporary file first, so a failing fill leaves the target
      // untouched and the temporary is removed again.
      replacedWhole = gf_replaceFile(replaced, row.fill);
    }
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(replacedWhole);
    EXPECT_EQ(test::readFile(replaced), "old bytes");
    EXPECT_FALSE(std::filesystem::exists(replaced.string() + ".tmp"));

    // The same call succeeds once the limit is gone, which shows that the limit caused the failure
    // and that nothing left over blocks a later save.
    ASSERT_TRUE(gf_replaceFile(replaced, row.fill)) << "with room on the disk";
    // Proves that the content really exceeds the limit; a smaller text would have passed under it
    // and tested nothing.
    EXPECT_GT(std::filesystem::file_size(replaced), kRoom);
    EXPECT_FALSE(std::filesystem::exists(replaced.string() + ".tmp"));
  }
}

// A power cut cannot be shown: the temporary file, whole, reaches the disk while the old file is still in place.
TEST_F(TextFileTest, ASaveIsFlushedBeforeItsRename) {
  const auto target = dir() / "parameters.xml";
  test::writeFile(target, "old bytes");
  // Must exist before the save, as it records the flushes made while it lives.
  const test::FlushRecorder recorder;
  ASSERT_TRUE(gf_replaceFile(target, [](std::ostream& out) { return gf_writeTextFile("new bytes", out, false); }));
  // An ASSERT, because the lines below index the first flush.
  ASSERT_EQ(recorder.flushes().size(), 1U);
  EXPECT_EQ(recorder.flushes()[0].path, dir() / "parameters.xml.tmp");
  // "new bytes" is nine bytes long, so the whole text was in the file when it was flushed.
  EXPECT_EQ(recorder.flushes()[0].flushedBytes, 9);
  // The target still had its old content at the moment of the flush, which proves the order: flush
  // first, rename second.
  EXPECT_EQ(recorder.flushes()[0].replaced, "old bytes");
  EXPECT_EQ(test::readFile(target), "new bytes");
}

// A virus scanner or an indexer holds a file just written for a moment; the next save waits for it.
TEST_F(TextFileTest, ASaveLandsWhenAnotherProcessLetsGoOfTheFile) {
  const auto target = dir() / "parameters.xml";
  test::writeFile(target, "old bytes");
  test::HeldFile holder(target);
  ASSERT_TRUE(holder.held()) << "opening the file as another process would";
  // Lets go after 300 milliseconds while this thread is inside gf_replaceFile(), which therefore
  // has to retry and not give up at the first refusal. The holder is declared before the thread,
  // so it outlives it.
  std::jthread letGo([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.release();
  });
  EXPECT_TRUE(gf_replaceFile(target, [](std::ostream& out) { return gf_writeTextFile("new bytes", out, false); }));
  // Joined before the file is read: where holding does not block the save, the replacement may
  // finish before the release.
  letGo.join();
  EXPECT_EQ(test::readFile(target), "new bytes");
  EXPECT_FALSE(std::filesystem::exists(dir() / "parameters.xml.tmp"));
}

// A link planted at the temporary's name goes as a link: the save never writes through it, and the saved file is
// no link afterwards.
TEST_F(TextFileTest, ASaveNeverWritesThroughALinkAtItsTemporary) {
  namespace fs = std::filesystem;
  const fs::path outside = dir() / "elsewhere" / "hosts";
  test::writeFile(outside, "not the program's");
  const fs::path target = dir() / "LiveriesScanned.xml";
  test::writeFile(target, "old list");
  std::string why;
  // Appending with += extends the file name itself, whereas / would add a component. It works on a
  // copy, so target stays unchanged.
  if (!test::makeFileLink(fs::path(target) += ".tmp", outside, why)) {
    // Being unable to make a link is accepted on Windows alone; elsewhere it fails the test, so
    // that it cannot be skipped unnoticed.
    ASSERT_TRUE(test::onWindows()) << why;
    GTEST_SKIP() << "no file link can be made here: " << why;
  }
  ASSERT_TRUE(gf_replaceFile(target, [](std::ostream& out) { return gf_writeTextFile("new list", out, false); }));
  EXPECT_EQ(test::readFile(outside), "not the program's");
  EXPECT_EQ(test::readFile(target), "new list");
  std::error_code ec;
  EXPECT_FALSE(platform::isLink(target, ec)) << ec.message();
  // Uses symlink_status, which does not follow links, so a link left at that name would be found
  // even if its target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(target) += ".tmp")));
}

// A sync client or scanner that opens the finished temporary as soon as it is closed, sharing reading and renaming
// but not writing, costs no save: the temporary is never opened again for writing. Only Windows models sharing.
TEST_F(TextFileTest, ASaveSurvivesAReaderOfItsTemporary) {
  const auto target = dir() / "LiveriesScanned.xml";
  test::writeFile(target, "old list");
  // Declared outside the block so that the file stays held until the save is over, not just during
  // the callback.
  std::optional<test::HeldFile> reader;
  {
    const test::SaveWatch watch([&](SaveMoment moment, const std::filesystem::path& temporary) {
      // Opens the temporary at the moment the save has closed it, the earliest point at which
      // another program could get hold of it complete.
      if (moment == SaveMoment::TemporaryClosed) reader.emplace(temporary, test::HeldFile::Sharing::ReadDelete);
    });
    EXPECT_TRUE(gf_replaceFile(target, [](std::ostream& out) { return gf_writeTextFile("new list", out, false); }));
  }
  // Guards the access below: if the callback never ran, the optional is empty and the test would
  // have shown nothing.
  ASSERT_TRUE(reader.has_value()) << "the save never closed its temporary";
  EXPECT_TRUE(reader->held()) << "the reader never held the temporary";
  // Released before the target is read, since after the rename the held file is the target itself.
  reader.reset();
  EXPECT_EQ(test::readFile(target), "new list");
}

// Only the one temporary a killed save leaves goes; nothing else of that folder.
TEST_F(TextFileTest, LeftoverTemporaryOfASave) {
  namespace fs = std::filesystem;
  struct Row {
    const char* name;
    std::vector<std::string> files;    // written before
    std::vector<std::string> folders;  // made before
    std::vector<std::string> left;     // there afterwards, every other name gone
  };
  // The near misses are the point here: a longer ending, a missing ".xml", another airport and a
  // further extension must all stay, so the name has to match as a whole.
  const Row rows[] = {
      {"LeftBesideItsFile", {"EDDF.xml", "EDDF.xml.tmp"}, {}, {"EDDF.xml"}},
      {"LeftAlone", {"EDDF.xml.tmp"}, {}, {}},
      {"OtherNamesStay", {"EDDF.xml.tmp2", "EDDF.tmp", "EDDM.xml.tmp", "eddf.xml.tmp.xml"}, {},
       {"EDDF.xml.tmp2", "EDDF.tmp", "EDDM.xml.tmp", "eddf.xml.tmp.xml"}},
      {"AFolderOfThatNameStays", {}, {"EDDF.xml.tmp"}, {"EDDF.xml.tmp"}},
      {"NothingLeft", {"EDDF.xml"}, {}, {"EDDF.xml"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_openLog();
    const fs::path folder = dir() / row.name;
    fs::create_directories(folder);
    for (const std::string& name : row.files) test::writeFile(folder / name, "saved bytes");
    for (const std::string& name : row.folders) fs::create_directories(folder / name / "inside");
    // Takes the path of the saved file, not that of the temporary, and derives the temporary's
    // name by adding ".tmp". The saved file itself need not exist, as the row LeftAlone shows.
    gf_removeLeftoverTemporary(folder / "EDDF.xml");
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    // Directory order is unspecified, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = row.left;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    // No warning may be logged in any row, not even when a folder stands at the name or there is
    // nothing to remove.
    EXPECT_EQ(test::logText().find("==>"), std::string::npos);
  }
}

}  // namespace
}  // namespace qor
