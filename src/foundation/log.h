// Log.txt: the one log of the process, its writers and the file-generation helpers.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace qor {

// Keeps three older logs, truncates and opens "Log.txt" in the working folder and writes the header.
// Throws std::runtime_error "Failed to write file Log.txt" when it cannot be opened.
void gf_openLog();
// Flushes and closes the log; later writes are dropped. Runs by itself at process end.
void gf_closeLog();
bool gf_logIsOpen();

void gf_logLine(std::string_view text);
void gf_logWarning(std::string_view text);   // "==> " prefix, flushed
void gf_logIndented(std::string_view text);  // ten blanks, a continuation line
void gf_logLineFlush(std::string_view text);
// What the log holds goes to the file now: after a line that reports an error through another writer.
void gf_flushLog();
void gf_logUnlessStopping(const std::string& text);

// A framed block of lines written under the log mutex without interleaving; use instead of the writers.
class LogBlock {
 public:
  LogBlock();
  ~LogBlock();
  LogBlock(const LogBlock&) = delete;
  LogBlock& operator=(const LogBlock&) = delete;

  bool isOpen() const;
  void line(std::string_view text);
  void flush();

 private:
  std::unique_lock<std::mutex> lock_;
};

// "name.ext" -> "name0.ext" (and "00", "000"); the mark goes before the last '.' of the whole path.
bool gf_saveUpto3GenerationsOf(const std::filesystem::path& path);
bool gf_save1GenerationOf(const std::filesystem::path& path);

// An error as the log and the status line show it, in UTF-8: the runtime writes its messages in the ANSI code page on
// Windows, which the log would keep only as U+FFFD.
std::string gf_errorText(const std::error_code& ec);
std::string gf_errorText(const std::exception& e);

// Valid UTF-8 as is; each invalid byte becomes U+FFFD. The log holds only valid UTF-8.
std::string gf_sanitizeUtf8(std::string_view text);
// At most maxChars characters from the start of the text, never a part of one; an invalid byte counts as one
// character, as the log shows it as one.
std::string_view gf_utf8Head(std::string_view text, std::size_t maxChars);

// A C0 control, DEL or a C1 control (U+0080..U+009F) anywhere in the text: what the log writes escaped.
bool gf_holdsControl(std::string_view text);

// Outside text (a datagram, another program's answer) as a log line quotes it: the gf_utf8Head of maxChars
// characters, with each byte of a control character or of invalid UTF-8 written \xNN and a backslash \\.
// Such a quote can neither break its line nor leave the log invalid UTF-8, and the bytes can be read back.
inline constexpr std::size_t g_logQuoteChars = 200;
std::string gf_logQuote(std::string_view text, std::size_t maxChars = g_logQuoteChars);

// The lines one source writes about bad input from outside: at most linesPerPeriod in a period of program time
// (gf_steadyNow). The lines held back past them are counted, for the source to tell once the period is over.
// Not thread-safe: one thread, or one lock, per limit.
class LogLimit {
 public:
  LogLimit(std::uint32_t linesPerPeriod, std::chrono::steady_clock::duration period)
      : linesPerPeriod_(linesPerPeriod), period_(period) {}

  // True when the line may be written now; otherwise it is counted as held back.
  bool admit();
  // The lines held back in periods that are over (all of them with currentToo) and not yet taken.
  std::uint64_t takeHeld(bool currentToo = false);

 private:
  void closeEndedPeriod(std::chrono::steady_clock::time_point now);

  std::uint32_t linesPerPeriod_;
  std::chrono::steady_clock::duration period_;
  bool open_ = false;
  std::chrono::steady_clock::time_point start_{};
  std::uint32_t lines_ = 0;
  std::uint64_t held_ = 0;  // in the open period
  std::uint64_t due_ = 0;   // of periods that are over
};

}  // namespace qor
