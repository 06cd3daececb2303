// Log.txt: the one log of the process, its writers and the file-generation helpers.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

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

// Valid UTF-8 as is; each invalid byte becomes U+FFFD. The log holds only valid UTF-8.
std::string gf_sanitizeUtf8(std::string_view text);

}  // namespace qor
