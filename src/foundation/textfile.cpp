// Charset detection, line readers and writers, and the UTF-16/ANSI to UTF-8 conversions.
#include "foundation/textfile.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/util.h"
#include "platform/file_replace.h"
#include "platform/mutex.h"
#include "platform/new_file.h"
#include "platform/text_codec.h"
#include "shell/status_line.h"

namespace qor {

namespace {

constexpr std::array<std::string_view, 6> kCharsetNames = {
    "ANSI", "Unicode", "Unicode_big_endian", "UTF8_with_BOM", "UTF8_without_BOM", "none_found",
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::size_t kDetectWindow = 4096;
// A sequence starting inside the window may need up to three more bytes to be judged.
constexpr std::size_t kDetectRead = kDetectWindow + 3;
constexpr std::size_t kAnsiLineReserve = 2048;
constexpr std::size_t kMaxUtf8PerUnit = sizeof(wchar_t) == 2 ? 3 : 4;

// A folder opens for reading here but not on Windows, and its size by seeking is no length: it counts as
// a file that does not open.
std::ifstream lf_openBinary(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {};
  return std::ifstream(path, std::ios::binary);
}

// The remainder of the stream from its current position, in one read when the stream can seek.
bool lf_readRest(std::istream& in, std::string& bytes) {
  bytes.clear();
  if (!in.good()) return false;
  const std::streampos start = in.tellg();
  if (start != std::streampos(-1) && in.seekg(0, std::ios::end)) {
    const std::streamoff size = in.tellg() - start;
    in.seekg(start);
    if (size <= 0) {
      in.clear();
      return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return !bytes.empty();
  }
  in.clear();
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !bytes.empty();
}

bool lf_hasUtf16Mark(std::string_view bytes) {
  return bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

// Byte-order-marked UTF-16 bytes to lines; anything else gives none.
void lf_utf16Lines(std::string_view bytes, std::vector<std::string>& lines) {
  if (!lf_hasUtf16Mark(bytes) || bytes.size() % 2 != 0) return;
  const bool bigEndian = bytes[0] == '\xFE';
  gf_splitLines(gf_utf16BytesToUtf8(bytes.substr(2), bigEndian), lines);
}

// A full disk may show only when the last bytes are flushed on closing.
template <typename Fill>
bool lf_writeFile(const std::filesystem::path& path, const Fill& fill) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  fill(out);
  out.close();
  return !out.fail();
}

// A stream into a C stream, whose buffer serves both.
class FileOutBuffer : public std::streambuf {
 public:
  explicit FileOutBuffer(std::FILE* file) : file_(file) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(traits_type::to_char_type(c), file_) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    return static_cast<std::streamsize>(std::fwrite(bytes, 1, static_cast<std::size_t>(count), file_));
  }

 private:
  std::FILE* file_;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct SaveObserverSlot {
  platform::Mutex mutex;
  SaveObserver observer;
};

SaveObserverSlot& lf_saveObserverSlot() {
  static SaveObserverSlot slot;
  return slot;
}

void lf_tellSaveObserver(SaveMoment moment, const std::filesystem::path& temporary) {
  SaveObserverSlot& slot = lf_saveObserverSlot();
  SaveObserver observer;
  {
    std::lock_guard lock(slot.mutex);
    observer = slot.observer;
  }
  if (observer) observer(moment, temporary);
}

// Where gf_replaceFile writes the new file before its rename.
std::filesystem::path lf_temporaryOf(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += u8".tmp";
  return temporary;
}

}  // namespace

std::string wide_to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::runtime_error("wide_to_utf8: invalid UTF-16");
  const int length = static_cast<int>(text.size());
  // One pass into a buffer of the largest possible size saves the size query on the common short texts.
  int capacity = 0;
  if (text.size() <= static_cast<std::size_t>(INT_MAX) / kMaxUtf8PerUnit) {
    capacity = length * static_cast<int>(kMaxUtf8PerUnit);
  } else {
    capacity = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (capacity <= 0) throw std::runtime_error("wide_to_utf8: invalid UTF-16");
  }
  std::string out(static_cast<std::size_t>(capacity), '\0');
  const int written =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), capacity, nullptr, nullptr);
  if (written <= 0) throw std::runtime_error("wide_to_utf8: invalid UTF-16");
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string gf_pathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path gf_utf8ToPath(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool gf_isUtf8(std::string_view text) { return codec::isUtf8(text); }

bool gf_isTextPath(const std::filesystem::path& path) {
  try {
    return gf_isUtf8(gf_pathToUtf8(path));
  } catch (const std::exception&) {
    return false;
  }
}

std::string gf_ansiToUtf8(std::string_view text) {
  // ASCII reads the same in both; most lines of a cfg file are ASCII.
  if (gf_isAscii(text)) return std::string(text);
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  // Windows-1252 gives at most one unit per byte.
  std::wstring wide(text.size(), L'\0');
  int count = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), length);
  if (count == 0) count = MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), length);
  if (count == 0) return {};
  wide.resize(static_cast<std::size_t>(count));
  return wide_to_utf8(wide);
}

std::string gf_utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = bigEndian ? static_cast<char16_t>((first << 8) | second) : static_cast<char16_t>((second << 8) | first);
  }
  std::u32string codePoints;
  if (!codec::decodeUtf16(units, codePoints, true)) throw std::runtime_error("wide_to_utf8: invalid UTF-16");
  std::string out;
  out.reserve(codePoints.size());
  for (const char32_t cp : codePoints) codec::encodeUtf8(cp, out);
  return out;
}

std::string_view gf_charsetName(int charset) {
  if (charset < 0 || static_cast<std::size_t>(charset) >= kCharsetNames.size())
    throw std::out_of_range("invalid map<K, T> key");
  return kCharsetNames[static_cast<std::size_t>(charset)];
}

Charset gf_detectCharset(const std::filesystem::path& path) {
  std::ifstream in = lf_openBinary(path);
  if (!in.is_open()) return Charset::none_found;
  std::array<char, kDetectRead> buffer{};
  in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  return gf_detectCharsetOf(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
}

Charset gf_detectCharsetOf(std::string_view bytes) {
  bytes = bytes.substr(0, kDetectRead);
  const std::size_t n = bytes.size();
  if (n >= 3 && bytes.substr(0, 3) == kUtf8Bom) return Charset::UTF8_with_BOM;
  if (n >= 2) {
    if (bytes[0] == '\xFF' && bytes[1] == '\xFE') return Charset::Unicode;
    if (bytes[0] == '\xFE' && bytes[1] == '\xFF') return Charset::Unicode_big_endian;
    if (bytes[1] == '\0' && (n < 4 || bytes[3] == '\0')) return Charset::Unicode;
    if (bytes[0] == '\0' && (n < 4 || bytes[2] == '\0')) return Charset::Unicode_big_endian;
  }

  // A sequence reaching past the window is judged by the bytes that follow it; only the
  // file's own end can cut it.
  const std::size_t window = std::min(n, kDetectWindow);
  std::size_t pos = 0;
  while (pos < window) {
    const std::size_t len = codec::utf8SequenceLength(bytes, pos);
    if (len == 0) return Charset::ANSI;
    pos += len;
  }
  return Charset::UTF8_without_BOM;
}

bool gf_readTextLines(Charset charset, const std::filesystem::path& path, std::vector<std::string>& lines) {
  lines.clear();
  std::string bytes;
  // A charset that is none is refused by the reading below, with its message, before any open.
  if (charset >= Charset::ANSI && charset < Charset::none_found) {
    std::ifstream in = lf_openBinary(path);
    if (!in.is_open()) return false;
    lf_readRest(in, bytes);
  }
  return gf_textLinesOf(charset, bytes, path, lines);
}

bool gf_textLinesOf(Charset charset, std::string_view bytes, const std::filesystem::path& path,
                    std::vector<std::string>& lines) {
  lines.clear();
  try {
    switch (charset) {
      case Charset::Unicode:
      case Charset::Unicode_big_endian:
        if (!lf_hasUtf16Mark(bytes)) {
          gf_logWarning(fmt::format("UTF-16 file without byte-order mark ignored: {}", gf_pathToUtf8(path)));
          return true;
        }
        lf_utf16Lines(bytes, lines);
        return true;
      case Charset::UTF8_with_BOM:
        gf_splitLines(bytes, lines);
        if (!lines.empty() && lines.front().starts_with(kUtf8Bom)) lines.front().erase(0, kUtf8Bom.size());
        return true;
      case Charset::UTF8_without_BOM:
        gf_splitLines(bytes, lines);
        return true;
      case Charset::ANSI:
        if (lines.capacity() < kAnsiLineReserve) lines.reserve(kAnsiLineReserve);
        gf_splitLines(bytes, lines);
        // Converted in place: ASCII lines, nearly all of a cfg file, stay as they are.
        for (auto& line : lines) {
          if (!gf_isAscii(line)) line = gf_ansiToUtf8(line);
        }
        return true;
      default:
        throw std::runtime_error(fmt::format("file {} has unknown charset: {}", gf_pathToUtf8(path),
                                             gf_charsetName(static_cast<int>(charset))));
    }
  } catch (const std::exception& e) {
    gf_setStatus(fmt::format("Read failed for '{}': {}", gf_pathToUtf8(path), gf_errorText(e)), true);
    return false;
  }
}

void gf_readStreamLines(std::istream& in, std::vector<std::string>& lines) {
  std::string bytes;
  if (lf_readRest(in, bytes)) gf_splitLines(bytes, lines);
}

void gf_splitLines(std::string_view text, std::vector<std::string>& lines) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  if (text.empty()) return;
  lines.reserve(lines.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
}

void gf_readUtf16Lines(std::istream& in, std::vector<std::string>& lines) {
  std::string bytes;
  if (lf_readRest(in, bytes)) lf_utf16Lines(bytes, lines);
}

std::variant<const std::vector<std::string>*, std::string_view> LineFile::read(std::size_t reserve) {
  lines.clear();
  std::ifstream in = lf_openBinary(path);
  if (!in.is_open()) return std::string_view("open_failed");
  if (lines.capacity() < reserve) lines.reserve(reserve);
  gf_readStreamLines(in, lines);
  return &lines;
}

bool gf_writeTextFile(std::string_view text, const std::filesystem::path& path, bool newline) {
  return lf_writeFile(path, [&](std::ostream& out) { gf_writeTextFile(text, out, newline); });
}

bool gf_writeLines(const std::vector<std::string>& lines, const std::filesystem::path& path) {
  return lf_writeFile(path, [&](std::ostream& out) { gf_writeLines(lines, out); });
}

bool gf_writeTextFile(std::string_view text, std::ostream& out, bool newline) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (newline) out.put('\n');
  return out.good();
}

bool gf_writeLines(const std::vector<std::string>& lines, std::ostream& out) {
  for (const auto& line : lines) {
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.put('\n');
  }
  return out.good();
}

bool gf_replaceFile(const std::filesystem::path& path, const std::function<bool(std::ostream& out)>& write) {
  const std::filesystem::path temporary = lf_temporaryOf(path);
  std::error_code ec;
  // What stands at the name goes unfollowed, a link as a link, and the file is made there anew: a save never
  // writes through a link planted in its place.
  std::filesystem::remove(temporary, ec);
  std::unique_ptr<std::FILE, FileCloser> file(platform::createNewFile(temporary, true));
  if (!file) return false;
  bool whole = false;
  {
    FileOutBuffer buffer(file.get());
    std::ostream out(&buffer);
    whole = write(out) && out.good();
  }
  // Renamed before its bytes are on the disk, the new name may hold nothing after a power cut.
  if (whole) platform::flushToDisk(file.get(), temporary, ec);
  whole = std::fclose(file.release()) == 0 && whole && !ec;
  if (whole) lf_tellSaveObserver(SaveMoment::TemporaryClosed, temporary);
  if (whole) platform::renameOver(temporary, path, ec);
  if (whole && !ec) return true;
  std::filesystem::remove(temporary, ec);
  return false;
}

void gf_removeLeftoverTemporary(const std::filesystem::path& path) {
  const std::filesystem::path temporary = lf_temporaryOf(path);
  std::error_code ec;
  // A folder or a link of that name is nothing a save wrote.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(temporary, ec))) return;
  lf_tellSaveObserver(SaveMoment::LeftoverFound, temporary);
  if (!std::filesystem::remove(temporary, ec) && ec)
    gf_logWarning(
        fmt::format("Warning: could not remove {}, errorcode: {}", gf_pathToUtf8(temporary), gf_errorText(ec)));
}

void gf_setSaveObserver(SaveObserver observer) {
  SaveObserverSlot& slot = lf_saveObserverSlot();
  std::lock_guard lock(slot.mutex);
  slot.observer = std::move(observer);
}

}  // namespace qor
