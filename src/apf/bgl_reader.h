// The airport records of BGL scenery files: the cheap section test, the word loads and the record walks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apf/apf_writer.h"
#include "foundation/util.h"

namespace qor {

// A scan task reads its file through a window of this many bytes (plus the airport record in hand).
// Only tests and benchmarks change it.
inline constexpr std::size_t g_bglWindowBytesDefault = 1 << 20;
extern std::atomic<std::size_t> g_bglWindowBytes;

// A BGL file as little-endian 32-bit words (a final partial word filled with zero bytes), either loaded
// whole or read through a window that moves to whichever word is asked for. Both give the same words and
// the same bounds: a word beyond the file throws std::out_of_range "invalid vector subscript".
class BglWords {
 public:
  explicit BglWords(std::vector<std::uint32_t> whole);
  // A window onto an open file of fileBytes bytes; the stream must outlive this object.
  BglWords(std::istream& in, std::uint64_t fileBytes, std::size_t windowBytes);

  std::size_t size() const { return total_; }
  std::uint32_t operator[](std::size_t i) {
    if (i - base_ < buffer_.size()) return buffer_[i - base_];
    return loadFor(i);
  }
  // The u16 id and the u32 byte size of the record or subrecord at word i.
  std::uint16_t idAt(std::size_t i) { return static_cast<std::uint16_t>((*this)[i] & 0xFFFFu); }
  std::uint32_t sizeAt(std::size_t i) { return ((*this)[i] >> 16) | (((*this)[i + 1] & 0xFFFFu) << 16); }
  float floatAt(std::size_t i);
  // Brings words [begin, end) (cut at the file's end) into memory at once: the airport record in hand.
  void hold(std::size_t begin, std::size_t end);
  // Words held in memory now.
  std::size_t heldWords() const { return buffer_.size(); }

 private:
  std::uint32_t loadFor(std::size_t i);
  void loadWindow(std::size_t begin, std::size_t count);

  std::istream* in_ = nullptr;
  std::uint64_t fileBytes_ = 0;
  std::size_t total_ = 0;
  std::size_t base_ = 0;
  std::size_t windowWords_ = 0;
  std::vector<std::uint32_t> buffer_;
};

// The whole stream as words.
void lf_readBglWords(std::istream& in, std::vector<std::uint32_t>& words);

// Whether the file's section table names an airport section; decides whether the file gets a task.
bool lf_bglHasAirports(const std::filesystem::path& path);
// The same test on an open file (a seekable stream), which is left anywhere.
bool lf_bglHasAirports(std::istream& in);

// How a task reads its file: through the window (the program), or whole (the reference the window is
// tested against).
enum class BglLoad { Window, Whole };

// The body of one scan task: every airport record of the file is linked or generated. scanRoot is the
// folder the scan walks; a BGLpath written for the file begins with its name. An exception is logged as a
// warning and thrown on.
void lf_processBGLfile(const std::filesystem::path& path, const std::filesystem::path& scanRoot,
                       BglLoad load = BglLoad::Window);
// The same on the file's bytes in a seekable stream (lf_processBGLfile opens the file and calls this); path
// names the file in the log and in what the scan writes. Exceptions pass unlogged.
void lf_processBglStream(std::istream& in, const std::filesystem::path& path, const std::filesystem::path& scanRoot,
                         BglLoad load = BglLoad::Window);
// The record walk over words already opened (the whole-file and the window load give the same result).
void lf_processBglWords(BglWords& words, const std::filesystem::path& path, const std::filesystem::path& scanRoot);

// The decoded ident; ok only for a four-character code that RealTraffic supports.
std::string lf_decodeBglIcao(std::uint32_t packed, bool& ok);
std::optional<IcaoCode> lf_checkScanIcao(std::string_view text);

void lf_readAirportRecord(std::size_t position, BglWords& words, std::size_t sizeWords, const IcaoCode& icao,
                          const std::filesystem::path& path, const std::filesystem::path& scanRoot);
// Whole feet; 0 for an elevation no airport has.
std::int32_t lf_bglAltitudeFt(std::size_t position, BglWords& words);
void lf_readHelipad(std::size_t position, BglWords& words, ApfInfo& info, std::vector<LatLon>& helipads,
                    std::uint32_t& helipadNumber);
void lf_readParkingList(std::size_t position, BglWords& words, ApfInfo& info, std::set<std::string>& standIds,
                        const std::filesystem::path& path);
std::optional<std::string> lf_makeUniqueStandId(const std::string& id, std::set<std::string>& standIds,
                                                const std::filesystem::path& path);

}  // namespace qor
