// Log.txt: header, generations, line forms, concurrency and valid UTF-8.
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/timeutil.h"
#include "shell/run_state.h"
#include "support/test_support.h"

namespace {

using qor::test::readFile;
using qor::test::writeFile;

class LogTest : public qor::test::TempDirTest {
 protected:
  // The line feed at the end of the text does not give an extra empty entry, while empty lines in
  // between are kept. In a log, entry 0 is the header.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

std::time_t fixedClock() { return 1736172189; }  // Mon Jan 06 14:03:09 2025 UTC

TEST_F(LogTest, WritesBeforeOpenLeaveNoTrace) {
  // Without an open log a line is dropped silently: no file is made and nothing is kept for later.
  qor::gf_logLine("lost");
  qor::gf_logWarning("lost");
  EXPECT_FALSE(std::filesystem::exists("Log.txt"));
}

TEST_F(LogTest, FreshFolderGetsHeaderAndNoOlderCopies) {
  qor::gf_setSystemClock(&fixedClock);
  qor::gf_openLog();
  // nullptr brings the real clock back. Left in place, the fixed time would reach the tests that
  // follow.
  qor::gf_setSystemClock(nullptr);
  EXPECT_EQ(qor::test::logText(), "Mon Jan 06 14:03:09 2025 (utc) Tarvelon version 11.14.0 for MSFS 2020/2024\n");
  EXPECT_FALSE(std::filesystem::exists("Log0.txt"));
}

TEST_F(LogTest, FourRunsKeepThreeGenerations) {
  for (int run = 1; run <= 4; ++run) {
    // Each opening moves the older logs on by one name, so after four runs the first one has
    // reached Log000.txt.
    qor::gf_openLog();
    qor::gf_logLine("run " + std::to_string(run));
    qor::gf_closeLog();
  }
  const auto runOf = [](const char* name) { return lines(readFile(name)).at(1); };
  EXPECT_EQ(runOf("Log.txt"), "run 4");
  EXPECT_EQ(runOf("Log0.txt"), "run 3");
  EXPECT_EQ(runOf("Log00.txt"), "run 2");
  EXPECT_EQ(runOf("Log000.txt"), "run 1");
}

TEST_F(LogTest, LineForms) {
  qor::gf_openLog();
  qor::gf_logLine("plain");
  qor::gf_logWarning("warned");
  qor::gf_logIndented("continued");
  qor::gf_logLineFlush("");
  // C3 announces a two-byte character, but 28, the bracket, cannot continue it. Only the C3
  // becomes the replacement character EF BF BD; the bracket stays.
  qor::gf_logLine("bad \xC3\x28 byte");
  {
    // The braces end the block before the log is read back.
    qor::LogBlock block;
    ASSERT_TRUE(block.isOpen());
    block.line("block a");
    block.line("block b");
  }
  const std::string text = qor::test::logText();
  // The header holds the current time, so it is cut off before comparing.
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "plain\n==> warned\n          continued\n\nbad \xEF\xBF\xBD( byte\nblock a\nblock b\n");
  // Line ends are a bare line feed on Windows as well.
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// Whatever a caller puts in a line, no control character reaches the file raw to act on a terminal or a reader:
// only the line feeds callers put in and tabs stay. A C1 control is written as its two bytes, as a quote writes it;
// the no-break space after the C1 range stays.
TEST_F(LogTest, ControlBytesAreWrittenEscaped) {
  qor::gf_openLog();
  // The length 14 is given because the text holds a NUL, at which a plain literal would end. The
  // literals are split before "e" and "f" because these are hex digits and would be taken into the
  // escape before them.
  const std::string raw = std::string("a\0b\r\x1B[2J\x7F\x1F\tc\nd", 14) + "\xC2\x85" "e\xC2\x80\xC2\x9F" "f\xC2\xA0";
  qor::gf_logLine(raw);
  qor::gf_logWarning(raw);
  qor::gf_logIndented(raw);
  // The broken C3 must not swallow the carriage return after it: the first becomes the replacement
  // character, the second is escaped by itself.
  qor::gf_logLine("bad \xC3\r byte");
  {
    qor::LogBlock block;
    block.line(raw);
  }
  const std::string escaped = "a\\x00b\\x0D\\x1B[2J\\x7F\\x1F\tc\nd\\xC2\\x85e\\xC2\\x80\\xC2\\x9Ff\xC2\xA0";
  const std::string text = qor::test::logText();
  EXPECT_EQ(text.substr(text.find('\n') + 1), escaped + "\n==> " + escaped + "\n          " + escaped +
                                                  "\nbad \xEF\xBF\xBD\\x0D byte\n" + escaped + "\n");
}

TEST_F(LogTest, UnlessStoppingIsSilentAfterAStop) {
  qor::gf_openLog();
  qor::gf_logUnlessStopping("before");
  // Each flag is set alone to show that either one silences the call. Both are global, so they are
  // cleared again for later tests.
  qor::g_windowClosed = true;
  qor::gf_logUnlessStopping("closed");
  qor::g_windowClosed = false;
  qor::g_stopRequested = true;
  qor::gf_logUnlessStopping("stopped");
  qor::g_stopRequested = false;
  const auto all = lines(qor::test::logText());
  EXPECT_EQ(std::vector<std::string>(all.begin() + 1, all.end()), std::vector<std::string>{"before"});
}

TEST_F(LogTest, ThreadsNeverInterleaveLines) {
  qor::gf_openLog();
  constexpr int kThreads = 8, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string text = "thread " + std::to_string(t) + std::string(40, static_cast<char>('a' + t));
      // The plain and the indented form alternate, so the two are mixed between threads as well.
      for (int i = 0; i < kLines; ++i) (i % 2 ? qor::gf_logLine(text) : qor::gf_logIndented(text));
    });
  }
  for (auto& th : threads) th.join();
  const auto all = lines(qor::test::logText());
  // The header and 8 * 2000 lines, 16001 in all: none lost and none split.
  ASSERT_EQ(all.size(), 1u + kThreads * kLines);
  for (std::size_t i = 1; i < all.size(); ++i) {
    std::string line = all[i];
    if (line.rfind("          ", 0) == 0) line = line.substr(10);
    // "thread " is 7 characters, the number 1 and the letters 40, so 48. The number stays one
    // digit as long as there are at most ten threads.
    ASSERT_EQ(line.size(), 48u) << line;
    // The digit at index 7 names the writer; the rest of the line must then be that thread's own
    // letter.
    const int t = line[7] - '0';
    ASSERT_EQ(line, "thread " + std::to_string(t) + std::string(40, static_cast<char>('a' + t)));
  }
}

TEST_F(LogTest, OpenFailureThrowsAndLeavesTheLogClosed) {
  // A folder of that name keeps the file from being opened.
  std::filesystem::create_directory("Log.txt");
  try {
    qor::gf_openLog();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to write file Log.txt");
  }
  EXPECT_FALSE(qor::gf_logIsOpen());
  // Logging after a failed opening must not throw; the line is dropped.
  qor::gf_logLine("dropped");
}

TEST_F(LogTest, GenerationHelpers) {
  writeFile("Log.txt", "current");
  // Generations that do not exist yet are skipped and do not count as a failure.
  EXPECT_TRUE(qor::gf_saveUpto3GenerationsOf("Log.txt"));
  EXPECT_EQ(readFile("Log0.txt"), "current");
  EXPECT_FALSE(std::filesystem::exists("Log00.txt"));
  EXPECT_FALSE(std::filesystem::exists("Log000.txt"));

  writeFile("Log.txt", "3");
  writeFile("Log0.txt", "2");
  writeFile("Log00.txt", "1");
  writeFile("Log000.txt", "0");
  // The oldest copy has to be made first: Log00 to Log000, Log0 to Log00, then Log to Log0. In the
  // reverse order the newest text would overwrite all of them. The former Log000 with "0" is lost,
  // and Log.txt itself stays, as it is copied and not moved.
  EXPECT_TRUE(qor::gf_saveUpto3GenerationsOf("Log.txt"));
  EXPECT_EQ(readFile("Log.txt"), "3");
  EXPECT_EQ(readFile("Log0.txt"), "3");
  EXPECT_EQ(readFile("Log00.txt"), "2");
  EXPECT_EQ(readFile("Log000.txt"), "1");

  writeFile("learned/EGLL.xml", "x");
  // The mark 0 goes before the dot, so EGLL.xml becomes EGLL0.xml.
  EXPECT_TRUE(qor::gf_save1GenerationOf("learned/EGLL.xml"));
  EXPECT_EQ(readFile("learned/EGLL0.xml"), "x");

  // Only the folder name carries a dot: the mark goes there.
  writeFile("v1.2/file", "y");
  // The copy goes into another folder here, v1.2 becoming v10.2, so that folder is made first.
  std::filesystem::create_directory("v10.2");
  EXPECT_TRUE(qor::gf_save1GenerationOf("v1.2/file"));
  EXPECT_EQ(readFile("v10.2/file"), "y");
}

TEST_F(LogTest, GenerationHelpersWarnWithoutDot) {
  qor::gf_openLog();
  // Without a dot there is no place for the mark, so nothing is copied and the warning names the
  // helper that refused.
  EXPECT_FALSE(qor::gf_saveUpto3GenerationsOf("README"));
  EXPECT_FALSE(qor::gf_save1GenerationOf("README"));
  const auto all = lines(qor::test::logText());
  EXPECT_EQ(std::vector<std::string>(all.begin() + 1, all.end()),
            (std::vector<std::string>{"==> gf_saveUpto3GenerationsOf: no dot in filename: README",
                                      "==> gf_save1GenerationOf: no dot in filename: README"}));
}

TEST_F(LogTest, FailedCopyStepIsReportedAndLaterStepsStillRun) {
  writeFile("Log.txt", "now");
  writeFile("Log0.txt", "before");
  std::filesystem::create_directory("Log000.txt");  // Log00 -> Log000 cannot be copied over a folder
  writeFile("Log00.txt", "older");
  EXPECT_FALSE(qor::gf_saveUpto3GenerationsOf("Log.txt"));
  // "older" could not move on and is now overwritten by "before". The failed step costs that
  // generation, but the newer ones are still saved.
  EXPECT_EQ(readFile("Log00.txt"), "before");
  EXPECT_EQ(readFile("Log0.txt"), "now");
}

struct HeadRow {
  const char* name;
  std::string text;
  std::size_t maxChars;
  std::string head;
};

// Characters, not bytes, and never a part of one; an invalid byte is one character, as the log shows it.
TEST(Utf8HeadTest, CutsBetweenCharacters) {
  // In the row cut at the end, E2 82 is an unfinished three-byte character. Each of its bytes
  // counts as one, so a limit of 3 keeps "ab" and E2 alone.
  const HeadRow rows[] = {
      {"shorter_whole", "abc", 5, "abc"},
      {"ascii_cut", "abcdef", 3, "abc"},
      {"two_byte_at_the_cut", "ab\xC3\xA9\xC3\xBC", 3, "ab\xC3\xA9"},
      {"four_byte_at_the_cut", "a\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E", 2, "a\xF0\x9D\x84\x9E"},
      {"invalid_byte_counts_one", "\xFF\xFE" "abc", 3, "\xFF\xFE" "a"},
      {"sequence_cut_at_the_end", "ab\xE2\x82", 3, "ab\xE2"},
      {"none", "abc", 0, ""},
  };
  for (const HeadRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(qor::gf_utf8Head(row.text, row.maxChars), row.head);
  }
}

struct QuoteRow {
  const char* name;
  std::string text;
  std::size_t maxChars;
  std::string quote;
};

// Outside text in a log line: whatever its bytes, one line of valid UTF-8 from which the bytes can be read back.
TEST(LogQuoteTest, EscapesControlsInvalidBytesAndBackslashes) {
  // The default limit is 200 characters of the text: 150 x and 50 of the 100 line feeds. Escaping
  // comes after the cut, so the quote is 150 + 50 * 4 = 350 characters long.
  std::string fiftyEscapedLineFeeds;
  for (int i = 0; i < 50; ++i) fiftyEscapedLineFeeds += "\\x0A";
  // Unlike in a plain log line, tabs and line feeds are escaped here and invalid bytes keep their
  // value. Backslashes are doubled so that a text that really contains \x0A differs from an
  // escaped line feed.
  const QuoteRow rows[] = {
      {"plain_as_is", "TFC,1,B738 D-AAAX", 200, "TFC,1,B738 D-AAAX"},
      {"line_breaks", "a\nb\r\nc", 200, "a\\x0Ab\\x0D\\x0Ac"},
      {"nul_tab_escape_del", std::string("a\0b\t\x1B\x7F", 6), 200, "a\\x00b\\x09\\x1B\\x7F"},
      {"c1_next_line", "a\xC2\x85" "b", 200, "a\\xC2\\x85b"},
      {"no_break_space_kept", "a\xC2\xA0" "b", 200, "a\xC2\xA0" "b"},
      {"multibyte_kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", 200, "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"},
      {"invalid_bytes", "a\xFF\xC3(", 200, "a\\xFF\\xC3("},
      {"sequence_cut_at_the_end", "ab\xE2\x82", 200, "ab\\xE2\\x82"},
      {"backslash_doubled", "C:\\x0A", 200, "C:\\\\x0A"},
      {"cut_counts_the_text_not_the_escapes", "\n\n\nabc", 4, "\\x0A\\x0A\\x0Aa"},
      {"invalid_byte_is_one_character_at_the_cut", "\xFF\xFE" "abc", 3, "\\xFF\\xFE" "a"},
      {"default_cut_200", std::string(150, 'x') + std::string(100, '\n'), qor::g_logQuoteChars,
       std::string(150, 'x') + fiftyEscapedLineFeeds},
  };
  for (const QuoteRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(qor::gf_logQuote(row.text, row.maxChars), row.quote);
  }
}

}  // namespace
