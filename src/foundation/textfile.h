// Text files of any Windows encoding read as UTF-8 lines; plain line files; the UTF-16/UTF-8 conversions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace qor {

enum class Charset : int {
  ANSI = 0,
  Unicode = 1,
  Unicode_big_endian = 2,
  UTF8_with_BOM = 3,
  UTF8_without_BOM = 4,
  none_found = 5,
};

// Throws std::runtime_error "wide_to_utf8: invalid UTF-16" on an unpaired surrogate.
std::string wide_to_utf8(std::wstring_view text);
std::string gf_pathToUtf8(const std::filesystem::path& path);
std::filesystem::path gf_utf8ToPath(std::string_view text);
// True when the bytes are valid UTF-8.
bool gf_isUtf8(std::string_view text);
// False when the path is not Unicode text: an unpaired surrogate on Windows, bytes that are not UTF-8 here.
bool gf_isTextPath(const std::filesystem::path& path);
// Windows-1252 to UTF-8: strictly, else leniently, else empty.
std::string gf_ansiToUtf8(std::string_view text);
// UTF-16 code units given as bytes; throws like wide_to_utf8.
std::string gf_utf16BytesToUtf8(std::string_view bytes, bool bigEndian);

// Throws std::out_of_range "invalid map<K, T> key" for a value outside the table.
std::string_view gf_charsetName(int charset);
Charset gf_detectCharset(const std::filesystem::path& path);
// The same from a file's bytes in memory (its first 4099 bytes are looked at); never none_found.
Charset gf_detectCharsetOf(std::string_view bytes);
// Never throws; false when the file cannot be opened or a conversion failed (shown on the status line).
bool gf_readTextLines(Charset charset, const std::filesystem::path& path, std::vector<std::string>& lines);
// The same from the file's bytes in memory; the path only names the file in messages.
bool gf_textLinesOf(Charset charset, std::string_view bytes, const std::filesystem::path& path,
                    std::vector<std::string>& lines);

void gf_readStreamLines(std::istream& in, std::vector<std::string>& lines);
void gf_splitLines(std::string_view text, std::vector<std::string>& lines);
void gf_readUtf16Lines(std::istream& in, std::vector<std::string>& lines);

// A file read whole as plain byte lines.
struct LineFile {
  std::filesystem::path path;
  std::vector<std::string> lines;

  // The lines, or the error text "open_failed".
  std::variant<const std::vector<std::string>*, std::string_view> read(std::size_t reserve);
};

// Create or truncate the file; false when it cannot be opened or a write or the close failed.
bool gf_writeTextFile(std::string_view text, const std::filesystem::path& path, bool newline);
bool gf_writeLines(const std::vector<std::string>& lines, const std::filesystem::path& path);
// The same into a stream; false when a write failed.
bool gf_writeTextFile(std::string_view text, std::ostream& out, bool newline);
bool gf_writeLines(const std::vector<std::string>& lines, std::ostream& out);
// A file the program rewrites is written whole or not at all: `write` fills "<path>.tmp" beside it, made anew
// (whatever stood at that name goes first, a link without what it leads to), which reaches the disk and is then
// renamed over the file only when `write` and every write succeeded. Else the temporary file is removed, the old
// file stays as it was, and the result is false.
bool gf_replaceFile(const std::filesystem::path& path, const std::function<bool(std::ostream& out)>& write);
// Removes the temporary file that gf_replaceFile left beside the file when the process was killed before the
// rename. Nothing else goes: no other name, and no folder or link of that name. A failed removal is logged.
void gf_removeLeftoverTemporary(const std::filesystem::path& path);

// Tests only: the moments at which another thread or process may meet a save's temporary on the disk.
enum class SaveMoment {
  TemporaryClosed,  // gf_replaceFile: written whole, flushed and closed, not yet renamed
  LeftoverFound,    // gf_removeLeftoverTemporary: found, not yet removed
};
using SaveObserver = std::function<void(SaveMoment moment, const std::filesystem::path& temporary)>;
// Tests only: called on the saving thread at each such moment; empty for none.
void gf_setSaveObserver(SaveObserver observer);

}  // namespace qor
