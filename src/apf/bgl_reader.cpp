// BGL airport records: section test, word loads, airport, helipad and parking-list readers.
#include "apf/bgl_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "apf/airport_link.h"
#include "apf/airport_scan.h"
#include "foundation/log.h"
#include "foundation/textfile.h"
#include "refdata/airports_list.h"
#include "shell/run_state.h"
#include "traffic/engine/parking.h"

namespace qor {

namespace fs = std::filesystem;

// Finds the airport records of a BGL scenery file and turns their helipads and parking positions
// into stands. lf_processBGLfile opens the file, lf_processBglStream wraps it in a BglWords,
// lf_processBglWords picks the airport sections, and lf_walkRecords steps from record to record
// and passes decoded idents to lf_readAirportRecord. Offsets and sizes in the file are bytes while
// positions in the code are word indexes, hence the divisions by four. The walks share one
// BglWords whose window moves with the reads, so words are fetched by index and no pointer into
// the buffer is kept.
std::atomic<std::size_t> g_bglWindowBytes{g_bglWindowBytesDefault};

namespace {

constexpr std::uint32_t kHeaderBytes = 0x38;
constexpr std::size_t kHeaderWords = 14;
constexpr std::size_t kSectionEntryWords = 5;
constexpr std::uint64_t kSectionEntryBytes = 20;
constexpr std::uint32_t kAirportSection = 3;
constexpr std::uint32_t kWideSubsections = 0x10000;
constexpr std::uint32_t kNarrowSubsectionTest = 0x40000;
constexpr std::uint16_t kAirportRecord = 0x56;
constexpr std::uint16_t kNotDecodedAirport = 0x113;
constexpr std::uint16_t kHelipad = 0x26;
constexpr std::uint16_t kParkingList = 0xE7;
// Bounds each walk separately: the count starts anew for every section and for every airport
// record.
constexpr int kMaxLoopSteps = 9000;
constexpr std::size_t kAirportFirstSubrecord = 17;
constexpr std::size_t kAirportIdentWord = 10;
constexpr std::size_t kAirportElevationWord = 5;
constexpr std::size_t kParkingEntryWords = 14;
// 180 / 2^29 degrees, counted southwards from the north pole: 0 is 90 north, 2^28 the equator,
// 2^29 the south pole.
constexpr double kLatUnit = 3.3527612686157227e-7;
// 360 / (3 * 2^28) degrees, counted eastwards from 180 west: 402653184 is longitude 0.
constexpr double kLonUnit = 4.470348358154297e-7;
constexpr double kFeetPerMetre = 3.2808399;
constexpr std::int32_t kMaxElevationFt = 16000;
constexpr double kOriginTolerance = 0.0001;
// Far below one latitude step (about 3.4e-7), so two helipads match only when their stored
// coordinates are the same.
constexpr double kSameHelipad = 1e-8;
constexpr double kMinRadiusMetres = 1.0;
constexpr double kMaxRadiusMetres = 200.0;
// Narrower is a broken record.
constexpr double kMinHelipadWidthMetres = 1.0;
// Bit n stands for parking type n: types 1 to 11, 14 and 15 are taken, while 0, 12 and 13 are
// skipped.
constexpr std::uint32_t kUsedParkingTypes = 0xCFFE;
// Types 1 to 7 and 14. The cargo type 5 is among them, so a cargo stand is a ramp stand too.
constexpr std::uint32_t kRampParkingTypes = 0x40FE;
constexpr std::uint32_t kCargoParkingType = 5;
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr int kIdentBase = 38;
constexpr std::size_t kMaxIdentDigits = 10;
constexpr std::string_view kDuplicateSuffixes = "abcdefghij";
constexpr std::string_view kWarnPrefix = "===> ";
constexpr std::string_view kDash = "\u2014";

// Name index -> prefix of the stand id; 12..37 are the letters A..Z, the rest has none.
constexpr std::array<std::string_view, 11> kParkingNamePrefixes = {"",   "r",  "p",   "np",  "ep", "sep",
                                                                   "sp", "swp", "wp", "nwp", "g"};
constexpr std::uint32_t kFirstLetterName = 12;
constexpr std::uint32_t kLastLetterName = 37;

// The one exit for a bad index, so whole and windowed loads fail with the same exception.
[[noreturn]] void lf_beyondFile() { throw std::out_of_range("invalid vector subscript"); }

std::uint32_t lf_littleEndian(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// Words from raw bytes; a final partial word gets zero bytes.
void lf_bytesToWords(const unsigned char* bytes, std::size_t byteCount, std::uint32_t* words) {
  const std::size_t whole = byteCount / 4;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(words, bytes, whole * 4);
  } else {
    for (std::size_t i = 0; i < whole; ++i) words[i] = lf_littleEndian(bytes + 4 * i);
  }
  // The target must have room for this extra word: 10 bytes fill two words and leave two bytes for
  // a third.
  if (byteCount % 4 != 0) {
    std::array<unsigned char, 4> last{};
    std::memcpy(last.data(), bytes + 4 * whole, byteCount % 4);
    words[whole] = lf_littleEndian(last.data());
  }
}

double lf_latitude(std::uint32_t v) { return 90.0 - v * kLatUnit; }
double lf_longitude(std::uint32_t v) { return v * kLonUnit - 180.0; }

// The raw words can hold values far outside the globe, hence the range test. A position within
// 0.0001 degrees of 0,0 on both axes counts as unset.
bool lf_badPosition(double lat, double lon) {
  return lat < -90.0 || lat > 90.0 || lon < -180.0 || lon > 180.0 ||
         (std::fabs(lat) < kOriginTolerance && std::fabs(lon) < kOriginTolerance);
}

std::string lf_positionText(double lat, double lon) { return fmt::format("{:.6f},{:.6f}", lat, lon); }

// Index 11 lies between the table and the letters and gets no prefix, as does anything above 37;
// 12 gives "A" and 37 gives "Z".
std::string_view lf_parkingPrefix(std::uint32_t nameIndex) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (nameIndex < kParkingNamePrefixes.size()) return kParkingNamePrefixes[nameIndex];
  if (nameIndex >= kFirstLetterName && nameIndex <= kLastLetterName) return kLetters.substr(nameIndex - kFirstLetterName, 1);
  return {};
}

bool lf_bitSet(std::uint32_t mask, std::uint32_t bit) { return ((mask >> bit) & 1u) != 0; }

// The subrecords of one airport record; a parking list is the last one read.
void lf_walkSubrecords(std::size_t position, BglWords& words, std::size_t sizeWords, ApfInfo& info,
                       std::uint32_t& helipadNumber, const fs::path& path) {
  // Ids and helipad positions are collected per airport record, so duplicates are judged within
  // one record.
  std::set<std::string> standIds;
  std::vector<LatLon> helipads;
  const std::size_t end = position + sizeWords;
  int steps = 0;
  // Starts behind the record's fixed part, which takes 17 words, and moves by each subrecord's own
  // size.
  for (std::size_t p = position + kAirportFirstSubrecord; p < end;) {
    if (steps >= kMaxLoopSteps) {
      gf_logWarning(fmt::format("Error: Maximum loop iterations reached (1) {} possible corrupt SIA or malformed input",
                                kDash));
      return;
    }
    // The size in the record may reach past the file's end; stopping here keeps the stands found
    // so far, whereas a load there would throw.
    if (p >= words.size()) {
      gf_logLineFlush(fmt::format("   Error: o3={} exceeded data buffer size ({}), aborting.", p, words.size()));
      return;
    }
    const std::uint16_t id = words.idAt(p);
    if (id == kHelipad) {
      lf_readHelipad(p, words, info, helipads, helipadNumber);
    } else if (id == kParkingList) {
      // Ending the walk here means that helipads stored behind the parking list are not read.
      lf_readParkingList(p, words, info, standIds, path);
      return;
    }
    // A size below one word would not move the walk.
    const std::uint32_t size = words.sizeAt(p);
    if (size / 4 == 0) {
      const std::string text = fmt::format("   Warning: decodeSizeAtBoundary returned {} at o3 = {}", size, p);
      if (id == kHelipad)
        gf_logWarning(text);
      else
        gf_logLineFlush(text);
      return;
    }
    p += size / 4;
    ++steps;
  }
}

// One section's record walk; it runs on past the section's own records until one of its ends.
void lf_walkRecords(std::size_t position, BglWords& words, const fs::path& path, const fs::path& scanRoot) {
  for (int steps = 0;; ++steps) {
    // The usual end of a walk, since nothing here tests for the end of the section.
    if (position >= words.size()) return;
    if (steps >= kMaxLoopSteps) {
      gf_logWarning(fmt::format(
          "Error: Maximum loop iterations reached (2) {} possible corrupt BGL or malformed input.", kDash));
      return;
    }
    const std::uint16_t id = words.idAt(position);
    // Such a record is reported outside MSFS 2020 and then stepped over like any other.
    if (id == kNotDecodedAirport && !g_isMsfs2020.load()) lf_notRecognisedAirport(path, scanRoot);
    if (id == kAirportRecord) {
      const std::uint32_t size = words.sizeAt(position);
      if (size / 4 == 0) {
        gf_logWarning(fmt::format("   Warning: decodeSizeAtBoundary returned {} at o2 = {}", size, position));
        return;
      }
      // A record cut off before its ident by the file's end is passed over instead of throwing.
      if (position + kAirportIdentWord < words.size()) {
        bool ok = false;
        const std::string ident = lf_decodeBglIcao(words[position + kAirportIdentWord], ok);
        if (ok) lf_readAirportRecord(position, words, size / 4, IcaoCode(ident), path, scanRoot);
      }
    }
    // A size below one word would not move the walk.
    const std::size_t stepWords = words.sizeAt(position) / 4;
    if (stepWords == 0) return;
    // The size was asked for again through words after the airport was read, because that work may
    // have moved the window.
    position += stepWords;
  }
}

}  // namespace

// Members are initialised in the order of their declaration, total_ before buffer_, so the size is
// taken before the vector is moved away. With base_ at 0, a miss in operator[] means an index
// beyond the file.
BglWords::BglWords(std::vector<std::uint32_t> whole) : total_(whole.size()), buffer_(std::move(whole)) {}

// Reads nothing yet; the first access loads the window. Sizes round up to whole words, so 10 bytes
// count as 3. The minimum of two words keeps the buffer from being empty after a load, even for a
// window setting of 0.
BglWords::BglWords(std::istream& in, std::uint64_t fileBytes, std::size_t windowBytes)
    : in_(&in),
      fileBytes_(fileBytes),
      total_(static_cast<std::size_t>((fileBytes + 3) / 4)),
      windowWords_(std::max<std::size_t>(windowBytes / 4, 2)) {}

float BglWords::floatAt(std::size_t i) { return std::bit_cast<float>((*this)[i]); }

// Called when the word is not in memory. An index below base_ wraps to a huge number in operator[]
// and lands here too, so the window can move backwards. The new window begins at i, which makes
// the wanted word buffer_[0].
std::uint32_t BglWords::loadFor(std::size_t i) {
  if (i >= total_ || in_ == nullptr) lf_beyondFile();
  loadWindow(i, windowWords_);
  return buffer_[0];
}

// Saves repeated loads while the subrecords of one record are read. It has no effect on a file
// loaded whole or on a start beyond the file.
void BglWords::hold(std::size_t begin, std::size_t end) {
  if (in_ == nullptr || begin >= total_) return;
  end = std::min(end, total_);
  if (begin >= base_ && end <= base_ + buffer_.size()) return;
  // A record larger than the window enlarges the buffer for this load; the next miss goes back to
  // the normal size.
  loadWindow(begin, std::max(end - begin, windowWords_));
}

// Needs begin below total_, which both callers check, since the subtractions are unsigned.
void BglWords::loadWindow(std::size_t begin, std::size_t count) {
  count = std::min(count, total_ - begin);
  const std::uint64_t firstByte = static_cast<std::uint64_t>(begin) * 4;
  // Cut to the bytes that exist: in a 10-byte file three words ask for 12 bytes but 10 are read.
  const std::size_t byteCount = static_cast<std::size_t>(std::min<std::uint64_t>(count * 4, fileBytes_ - firstByte));
  // Read straight into the words; the zero bytes of a partial last word stay.
  buffer_.assign(count, 0);
  // An earlier read may have left the stream in an end or fail state, in which a seek or read
  // would not work.
  in_->clear();
  in_->seekg(static_cast<std::streamoff>(firstByte));
  in_->read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(byteCount));
  // A short read would leave zeros that look like file content, so it counts as an error.
  if (static_cast<std::size_t>(in_->gcount()) != byteCount) throw std::runtime_error("BGL file read failed");
  if constexpr (std::endian::native != std::endian::little) {
    for (std::uint32_t& word : buffer_) word = lf_littleEndian(reinterpret_cast<const unsigned char*>(&word));
  }
  base_ = begin;
}

void lf_readBglWords(std::istream& in, std::vector<std::uint32_t>& words) {
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  words.assign((bytes.size() + 3) / 4, 0);
  lf_bytesToWords(bytes.data(), bytes.size(), words.data());
}

bool lf_bglHasAirports(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return in && lf_bglHasAirports(in);
}

// Reads a few single words instead of the whole file, so that files without airports cost little.
// A read that fails counts as no match.
bool lf_bglHasAirports(std::istream& in) {
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  // Also catches a failed tellg (-1), and keeps the subtraction of the header size below from
  // wrapping.
  if (end < static_cast<std::streamoff>(kHeaderBytes) + 1) return false;
  const auto size = static_cast<std::uint64_t>(end);
  const auto readWord = [&in](std::uint64_t offset) -> std::optional<std::uint32_t> {
    std::array<unsigned char, 4> bytes{};
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), 4);
    if (in.gcount() != 4) return std::nullopt;
    return lf_littleEndian(bytes.data());
  };
  const std::uint32_t count = readWord(20).value_or(0);
  // Tested by division so that a huge count cannot overflow: a file of 96 bytes has room for (96 -
  // 56) / 20 = 2 entries.
  if (count < 1 || count > (size - kHeaderBytes) / kSectionEntryBytes) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = kHeaderBytes + kSectionEntryBytes * i;
    if (entry + 4 > size) return false;
    if (readWord(entry) == kAirportSection) return true;
  }
  return false;
}

// Repeats the header checks instead of relying on lf_bglHasAirports, as it can be called on its
// own. An unfit header ends the work without an exception.
void lf_processBglWords(BglWords& words, const fs::path& path, const fs::path& scanRoot) {
  if (words.size() <= 1 || words[1] != kHeaderBytes || words.size() <= kHeaderWords) return;
  const std::uint32_t count = words[5];
  // Widened to 64 bits, since five times a large 32-bit count would wrap and pass the test.
  if (count < 1 || kHeaderWords + kSectionEntryWords * static_cast<std::uint64_t>(count) > words.size()) return;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = kHeaderWords + kSectionEntryWords * i;
    if (entry + kSectionEntryWords > words.size() || words[entry] != kAirportSection) continue;
    // Comes down to one bit: an entry with 0x10000 set gives 0x50000 and is skipped, any other
    // gives 0x40000 and passes.
    if (((words[entry + 1] & kWideSubsections) | kNarrowSubsectionTest) != kNarrowSubsectionTest) continue;
    // The entry's fourth word is the byte offset of the section's table, and the table's third
    // word is the byte offset of the first record. From there the walk finds its way by record
    // sizes.
    const std::size_t table = words[entry + 3] / 4;
    if (table + 2 >= words.size()) continue;
    lf_walkRecords(words[table + 2] / 4, words, path, scanRoot);
  }
}

void lf_processBglStream(std::istream& in, const fs::path& path, const fs::path& scanRoot, BglLoad load) {
  if (load == BglLoad::Whole) {
    std::vector<std::uint32_t> whole;
    lf_readBglWords(in, whole);
    BglWords words(std::move(whole));
    lf_processBglWords(words, path, scanRoot);
    return;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  // A stream that cannot tell its size is treated as having no records.
  if (end < 0) return;
  BglWords words(in, static_cast<std::uint64_t>(end), g_bglWindowBytes.load());
  lf_processBglWords(words, path, scanRoot);
}

void lf_processBGLfile(const fs::path& path, const fs::path& scanRoot, BglLoad load) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    lf_processBglStream(in, path, scanRoot, load);
  } catch (const std::exception& e) {
    gf_logWarning(
        fmt::format("Exception in lf_processBGLfile (std::ex): {} {} {}", gf_pathToUtf8(path), kDash, gf_errorText(e)));
    // Thrown on after logging, so the caller still learns that the file failed.
    throw;
  } catch (...) {
    gf_logWarning(fmt::format("Exception in lf_processBGLfile: {}", gf_pathToUtf8(path)));
    throw;
  }
}

// Unpacks base-38 digits above the low five bits, last character first. Example: 28806368 >> 5 =
// 900199, whose remainders 17, 15, 15, 16 read from the end give "EDDF".
std::string lf_decodeBglIcao(std::uint32_t packed, bool& ok) {
  static constexpr std::string_view kCharacters = " ?0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // A u32 shifted by 5 bits has at most 6 base-38 digits; they are filled in from the end.
  std::array<char, kMaxIdentDigits> digits{};
  std::size_t count = 0;
  bool valid = true;
  for (std::uint32_t rest = packed >> 5; rest != 0 && count < digits.size(); rest /= kIdentBase) {
    const std::uint32_t digit = rest % kIdentBase;
    // Digits 0 and 1 are the blank and the question mark, which no usable ident holds. Decoding
    // goes on, so the text is returned even when ok is false.
    if (digit < 2) valid = false;
    digits[digits.size() - ++count] = kCharacters[digit];
  }
  std::string text(digits.data() + digits.size() - count, count);
  // The lookup runs just for valid digits, so a broken ident adds no line to the scan log.
  ok = valid && lf_checkScanIcao(text).has_value();
  return text;
}

std::optional<IcaoCode> lf_checkScanIcao(std::string_view text) {
  if (text.size() != 4) return std::nullopt;  // three characters: no airport, nothing to say
  IcaoCode code;
  try {
    code = IcaoCode(text);
  } catch (const std::invalid_argument&) {
    // A malformed code is dropped in silence; a well-formed but unsupported one leaves a log line.
    return std::nullopt;
  }
  if (gf_isSupportedAirport(code)) return code;
  gf_addScanLogLine(fmt::format("{} is not an airport supported by RealTraffic ", code));
  return std::nullopt;
}

// Decides between the archive's file and a generated one. Without a link a file is generated from
// this record; with a link that happens only under MSFS 2020, and only if the scenery has more
// stands.
void lf_readAirportRecord(std::size_t position, BglWords& words, std::size_t sizeWords, const IcaoCode& icao,
                          const fs::path& path, const fs::path& scanRoot) {
  // Held until the function returns, so that linking, counting and generating run under one lock
  // for this airport.
  const auto codeLock = gf_lockAirportCode(icao);
  ApfInfo info;
  info.icao = icao;
  std::int32_t archived = 0;
  const bool linked = lf_linkToArchive(info, archived, path, scanRoot);
  // Outside MSFS 2020 a link settles the matter; there the record is still read to compare stand
  // counts.
  if (linked && !g_isMsfs2020.load()) return;

  // Loads the record in one piece before its fields are read one by one.
  words.hold(position, position + sizeWords);
  info.altitude = lf_bglAltitudeFt(position, words);
  info.airport_name.clear();
  // Goes on to lf_generateApf after the walk, holding the next free helipad number.
  std::uint32_t helipadNumber = 1;
  lf_walkSubrecords(position, words, sizeWords, info, helipadNumber, path);

  const auto n = static_cast<std::int64_t>(info.stands.size());
  // Needs strictly more stands: 55 against 40 archived ones generates a file, 40 against 40 keeps
  // the link. One publisher is exempt from the comparison.
  const bool more = n > archived && info.publisher != g_simaddonPublisher;
  if (more) gf_addScanLogLine(fmt::format("{}{} has {} parkpos while archived one has {}", kWarnPrefix, icao, n, archived));
  if (!linked || more) lf_generateApf(info, helipadNumber);
}

// Rounds after converting: 3000000 mm is 9842.52 ft and gives 9843. 6000000 mm would be 19685 ft,
// above the limit, and gives 0.
std::int32_t lf_bglAltitudeFt(std::size_t position, BglWords& words) {
  // Signed: an airport below sea level has a negative elevation.
  const auto millimetres = static_cast<std::int32_t>(words[position + kAirportElevationWord]);
  const double feet = std::round(millimetres * kFeetPerMetre / 1000.0);
  return feet > kMaxElevationFt || feet < g_lowestAirportFt ? 0 : static_cast<std::int32_t>(feet);
}

// Adds one stand, or logs why the helipad is skipped. The position is tested first because the
// later messages quote it.
void lf_readHelipad(std::size_t position, BglWords& words, ApfInfo& info, std::vector<LatLon>& helipads,
                    std::uint32_t& helipadNumber) {
  const double lon = lf_longitude(words[position + 3]);
  const double lat = lf_latitude(words[position + 4]);
  const float widthMetres = words.floatAt(position + 7);
  if (lf_badPosition(lat, lon)) {
    gf_addScanLogLine("lat/lon helipad incorrect (skipped): " + lf_positionText(lat, lon));
    return;
  }
  // Written as a negated condition so that a width that is not a number is rejected as well.
  if (!(std::isfinite(widthMetres) && widthMetres > kMinHelipadWidthMetres)) {
    gf_addScanLogLine(fmt::format("width helipad incorrect (skipped): {:.1F} m at {}", widthMetres,
                                  lf_positionText(lat, lon)));
    return;
  }
  const bool taken = std::any_of(helipads.begin(), helipads.end(), [lat, lon](const LatLon& h) {
    return std::fabs(h.lat - lat) < kSameHelipad && std::fabs(h.lon - lon) < kSameHelipad;
  });
  if (taken) {
    gf_addScanLogLine("double helipad " + info.airport_name + " (skipped) " + lf_positionText(lat, lon));
    return;
  }
  helipads.push_back({lat, lon});
  // The radius is half the width, so a pad 20 m wide gets 10 m; the heading is 0 and the last
  // argument marks a helipad.
  info.stands.emplace_back(fmt::format("helipad{}", helipadNumber), std::vector<StandOption>{}, lat, lon, 0.0,
                           widthMetres * 0.5, 0, 0, 1);
  // Counted after a pad is accepted, so skipped pads leave no gaps in the names.
  ++helipadNumber;
}

// Walks entries of varying length and adds those with a plausible radius, a used type, a valid
// position and a free id. An entry beyond the file's end throws from BglWords.
void lf_readParkingList(std::size_t position, BglWords& words, ApfInfo& info, std::set<std::string>& standIds,
                        const fs::path& path) {
  // The low half of this word belongs to the subrecord's size; the high half is the number of
  // entries.
  const std::uint32_t count = words[position + 1] >> 16;
  std::size_t entry = position + 2;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t head = words[entry];
    // Worked out before any test so that each skip can move on. The top byte counts extra words:
    // head 0x0200C80C has two, so the next entry is 16 words further.
    const std::size_t next = entry + kParkingEntryWords + (head >> 24);
    const float radiusMetres = words.floatAt(entry + 1);
    // The negated form also drops a radius that is not a number.
    if (!(radiusMetres > kMinRadiusMetres && radiusMetres < kMaxRadiusMetres)) {
      gf_addScanLogLine(fmt::format("Skipped position with radius {:.1F} m in {}", radiusMetres, gf_pathToUtf8(path)));
      entry = next;
      continue;
    }
    const std::uint32_t type = (head >> 8) & 0xFu;
    // Name in the low 6 bits, number in bits 12 to 23: 0x0200C80C has name 12 and number 12, which
    // gives "A12".
    const std::string id = fmt::format("{}{}", lf_parkingPrefix(head & 0x3Fu), (head >> 12) & 0xFFFu);
    if (!lf_bitSet(kUsedParkingTypes, type)) {
      entry = next;
      continue;
    }
    const float headingDeg = words.floatAt(entry + 2);
    const double lon = lf_longitude(words[entry + 7]);
    const double lat = lf_latitude(words[entry + 8]);
    if (lf_badPosition(lat, lon)) {
      gf_addScanLogLine(fmt::format("LatLon {} invalid (skipped)", lf_positionText(lat, lon)));
      entry = next;
      continue;
    }
    // Done last because it reserves the id: an entry rejected above must not use up a name that a
    // later stand could have.
    const std::optional<std::string> unique = lf_makeUniqueStandId(id, standIds, path);
    if (unique) {
      // A heading that is no number is taken as none.
      const bool noHeading = headingDeg == 0.0F || !std::isfinite(headingDeg);
      // Zero and unusable headings are stored as a full turn, 2 pi, instead of 0.
      const double headingRad = noHeading ? 2.0 * std::numbers::pi : headingDeg * kDegreesToRadians;
      info.stands.emplace_back(*unique, std::vector<StandOption>{}, lat, lon, headingRad, radiusMetres,
                               type == kCargoParkingType ? 1 : 0, lf_bitSet(kRampParkingTypes, type) ? 1 : 0, 0);
    }
    entry = next;
  }
}

// Returns the id itself, or the id with the first free letter: "A12", then "A12a", up to "A12j".
// The returned name is already entered in standIds.
std::optional<std::string> lf_makeUniqueStandId(const std::string& id, std::set<std::string>& standIds,
                                                const fs::path& path) {
  if (standIds.insert(id).second) return id;
  for (const char suffix : kDuplicateSuffixes) {
    std::string candidate = id + suffix;
    if (standIds.insert(candidate).second) return candidate;
  }
  gf_addScanLogLine(fmt::format("{}Warning: more than 10 duplicate IDs {} in {}", kWarnPrefix, id, gf_pathToUtf8(path)));
  // The base name and ten suffixes allow eleven stands with one id; the twelfth gets no id, and
  // the caller leaves it out.
  return std::nullopt;
}

}  // namespace qor
