// Reading one AI package aircraft.cfg into liveries: key lines, the file's model, its sections, their rules.
#include "livery/aircraft_cfg.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "livery/folder_listing.h"
#include "livery/livery_tables.h"
#include "livery/scan_reports.h"
#include "platform/folder_entries.h"
#include "platform/name_case.h"
#include "refdata/dbase.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

// Key lines are read by hand, not by a regular expression: the library's engine recurses once per
// character and a long line would overflow the stack of a scan task.

// "\s" of the C locale.
constexpr bool lf_isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// The characters "." does not match.
constexpr bool lf_isLineBreak(char c) { return c == '\n' || c == '\r'; }
constexpr bool lf_isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
constexpr char lf_lowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII case folded on both sides.
bool lf_equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lf_lowerChar(a[i]) != lf_lowerChar(b[i])) return false;
  return true;
}

bool lf_startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  return text.size() >= at && text.size() - at >= word.size() && lf_equalsNoCase(text.substr(at, word.size()), word);
}

std::size_t lf_skipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && lf_isBlank(text[at])) ++at;
  return at;
}

std::string lf_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lf_toUpperChar(c);
  return out;
}

bool lf_contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Report entries name paths in the narrow form; log lines in UTF-8.
std::string lf_narrow(const fs::path& path) { return gf_pathToUtf8(path); }

constexpr std::string_view kTitleKey = "title";
constexpr std::string_view kTextureKey = "texture";
constexpr std::string_view kParkingTypesKey = "atc_parking_types";
constexpr std::string_view kAtcIdKey = "atc_id";
constexpr std::string_view kIcaoAirlineKey = "icao_airline";
constexpr std::string_view kTypeDesignatorKey = "icao_type_designator";
constexpr std::string_view kBaseContainerKey = "base_container";

constexpr std::string_view kAtcIdMark = "atc_id=";
constexpr std::string_view kParkingTypesMark = "atc_parking_types";
constexpr std::string_view kIcaoAirlineMark = "icao_airline";

constexpr std::string_view kPrivateAirline = "PVT";
constexpr std::string_view kRefusedAirline = "RFO";
constexpr std::int32_t kMaxFltsimNumber = 10000;
constexpr std::string_view kMaxFltsimNumberText = "10000";
constexpr std::size_t kMaxRegistrationLength = 12;
constexpr std::size_t kMinAtcIdLength = 5;
constexpr std::size_t kFileLineReserve = 4096;
constexpr std::size_t kSectionLineReserve = 48;

struct BaseContainerModel {
  std::string_view folder;
  std::string_view model;
};

constexpr std::array<BaseContainerModel, 30> kBaseContainerModels{{
    {"Asobo_FlightDesignCT", "FDCT"},
    {"Asobo_Longitude", "C700"},
    {"Asobo_VL3", "VL3"},
    {"Asobo_Savage_Cub", "SAVG"},
    {"Asobo_Savage_ShockUltra", "SAVG"},
    {"Asobo_XCub", "CC19"},
    {"Asobo_Pitts", "PTS2"},
    {"Asobo_SR22", "SR22"},
    {"Asobo_Icon", "A5"},
    {"Asobo_TBM930", "TBM9"},
    {"Asobo_KingAir350", "B350"},
    {"Asobo_E330", "E300"},
    {"Asobo_DV20", "DV20"},
    {"Asobo_DR400", "DR40"},
    {"Asobo_DA62", "DA62"},
    {"Asobo_DA40_TDI", "DA40"},
    {"Asobo_DA40_NG", "DA40"},
    {"Asobo_Cap10C", "CP10"},
    {"Asobo_CJ4", "C25C"},
    {"Asobo_C152", "C152"},
    {"Asobo_C152_Aerobat", "C152"},
    {"Asobo_C172sp_AS1000", "C172"},
    {"Asobo_C172sp_classic", "C172"},
    {"Asobo_Bonanza_G36", "BE36"},
    {"Asobo_Baron_G58", "B58T"},
    {"Asobo_B747_8i", "B748"},
    {"Asobo_B787_10", "B78X"},
    {"Asobo_208B_GRAND_CARAVAN_EX", "C208"},
    {"Asobo_A320_NEO", "A20N"},
    {"FlyByWire_A320_NEO", "A20N"},
}};

// Files below these paths carry no model of their own and are passed over without a report.
constexpr std::array<std::string_view, 2> kModelFreePackages{"pmdg-aircraft-7", "fnx-aircraft-3"};
// Titles of add-on aircraft that an AI package must not use.
constexpr std::array<std::string_view, 2> kAddonTitles{"FenixA320", "PMDG 737"};
// IVAO folders whose titles name the model with a "W" for winglets.
constexpr std::array<std::string_view, 5> kWingletFolders{"IVAO_B738WLfa", "IVAO_B739WLfa", "IVAO_A320wCFM",
                                                         "IVAO_A320wIAE", "IVAO_A319fIAEw"};
// The package folders of the IVAO path: .../<package>/SimObjects/Airplanes/IVAO_<model>/aircraft.cfg.
constexpr std::array<std::string_view, 2> kIvaoPackages{"IVAO_MTL", "ivao_x-csl"};

template <std::size_t N>
bool lf_containsAny(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [text](std::string_view word) { return lf_contains(text, word); });
}

// Trailing empty lines and comment lines do not belong to a section.
void lf_dropTrailingComments(SectionLines& lines) {
  while (!lines.empty() && (lines.back().empty() || (lines.back().size() >= 2 && lines.back().starts_with("//")))) {
    lines.pop_back();
  }
}

// Splits at every comma, keeping blanks and empty pieces.
std::vector<std::string_view> lf_splitAtCommas(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

// The registration of an atc_id value: one usable piece, or empty for several; nullopt when unusable.
std::optional<std::string> lf_registrationOf(std::string_view value) {
  if (value.empty()) return std::nullopt;
  const auto pieces = lf_splitAtCommas(value);
  for (const std::string_view piece : pieces) {
    if (piece.empty() || piece == " " || piece.size() > kMaxRegistrationLength || lf_contains(piece, "*")) {
      return std::nullopt;
    }
  }
  return pieces.size() == 1 ? std::string(pieces.front()) : std::string();
}

bool lf_isDontUseTitle(std::string_view title) {
  return std::find(g_dontUseTitles.begin(), g_dontUseTitles.end(), title) != g_dontUseTitles.end();
}

// The path of a component boundary (either separator) before `end`, or npos.
std::size_t lf_lastSeparator(std::string_view text, std::size_t end) {
  for (std::size_t i = end; i-- > 0;)
    if (text[i] == '/' || text[i] == '\\') return i;
  return std::string_view::npos;
}

// The word after "IVAO_" of a path .+<sep><package><sep>SimObjects<sep>Airplanes<sep>IVAO_(\w+)<sep>aircraft.cfg,
// every name without case.
std::optional<std::string_view> lf_ivaoModelWord(std::string_view text) {
  const std::size_t fileSep = lf_lastSeparator(text, text.size());
  if (fileSep == std::string_view::npos) return std::nullopt;
  const std::string_view fileName = text.substr(fileSep + 1);
  // "aircraft.cfg" with its "." matching any character but a line break.
  if (fileName.size() != 12 || !lf_startsWithNoCase(fileName, 0, "aircraft") || lf_isLineBreak(fileName[8]) ||
      !lf_startsWithNoCase(fileName, 9, "cfg")) {
    return std::nullopt;
  }
  const std::size_t modelSep = lf_lastSeparator(text, fileSep);
  if (modelSep == std::string_view::npos) return std::nullopt;
  const std::string_view modelFolder = text.substr(modelSep + 1, fileSep - modelSep - 1);
  if (modelFolder.size() < 6 || !lf_startsWithNoCase(modelFolder, 0, "ivao_")) return std::nullopt;
  const std::string_view word = modelFolder.substr(5);
  if (!std::all_of(word.begin(), word.end(), lf_isWordChar)) return std::nullopt;

  constexpr std::array<std::string_view, 2> kMiddle{"airplanes", "simobjects"};
  std::size_t end = modelSep;
  for (const std::string_view name : kMiddle) {
    const std::size_t sep = lf_lastSeparator(text, end);
    if (sep == std::string_view::npos || !lf_equalsNoCase(text.substr(sep + 1, end - sep - 1), name)) {
      return std::nullopt;
    }
    end = sep;
  }
  const std::size_t packageSep = lf_lastSeparator(text, end);
  // At least one character before the package's separator.
  if (packageSep == std::string_view::npos || packageSep == 0) return std::nullopt;
  const std::string_view package = text.substr(packageSep + 1, end - packageSep - 1);
  const bool known = std::any_of(kIvaoPackages.begin(), kIvaoPackages.end(),
                                 [package](std::string_view name) { return lf_equalsNoCase(package, name); });
  if (!known || std::any_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(packageSep), lf_isLineBreak)) {
    return std::nullopt;
  }
  return word;
}

// The airline code of an IVAO title: model, "W" with winglets, blanks, three word characters, anything.
std::optional<std::string> lf_ivaoAirlineInTitle(std::string_view title, std::string_view model, bool winglet) {
  if (!lf_startsWithNoCase(title, 0, model)) return std::nullopt;
  std::size_t at = model.size();
  if (winglet) {
    if (at >= title.size() || lf_lowerChar(title[at]) != 'w') return std::nullopt;
    ++at;
  }
  at = lf_skipBlanks(title, at);
  if (title.size() - at < 3 || !std::all_of(title.begin() + static_cast<std::ptrdiff_t>(at),
                                            title.begin() + static_cast<std::ptrdiff_t>(at + 3), lf_isWordChar)) {
    return std::nullopt;
  }
  if (std::any_of(title.begin() + static_cast<std::ptrdiff_t>(at + 3), title.end(), lf_isLineBreak)) return std::nullopt;
  return std::string(title.substr(at, 3));
}

// The folder "texture.<texture>" of the aircraft folder, with the name compared without case as the
// simulator's file system does. A texture that would name another folder is refused.
bool lf_textureFolderExists(const fs::path& folder, std::string_view texture) {
  if (texture.find_first_of("/\\") != std::string_view::npos || lf_contains(texture, "..")) return false;
  const std::string name = fmt::format("texture.{}", texture);
  std::error_code ec;
  const fs::file_status status = fs::status(folder / gf_utf8ToPath(name), ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    throw fs::filesystem_error("status", folder / gf_utf8ToPath(name), ec);
  }
  if (fs::is_directory(status)) return true;
  const std::vector<platform::FolderEntry> entries = gf_sortedFolderEntries(folder, ec);
  return std::any_of(entries.begin(), entries.end(), [&name](const platform::FolderEntry& entry) {
    return entry.isFolder() && platform::sameNameNoCase(gf_pathToUtf8(entry.path.filename()), name);
  });
}

}  // namespace

const std::unordered_map<std::string_view, std::string_view> g_baseContainerModels = [] {
  std::unordered_map<std::string_view, std::string_view> map;
  for (const BaseContainerModel& row : kBaseContainerModels) map.emplace(row.folder, row.model);
  return map;
}();

// ---- key readers ----

std::string_view lf_unquote(std::string_view value) {
  const std::size_t first = value.find('"');
  if (first == std::string_view::npos) return value;
  const std::size_t second = value.find('"', first + 1);
  if (second == std::string_view::npos) return {};
  return value.substr(first + 1, second - first - 1);
}

namespace {
// The value of a key line as written, quotes kept; nullopt when the whole line is no such key line.
std::optional<std::string_view> lf_writtenValue(std::string_view line, std::string_view key) {
  std::size_t at = lf_skipBlanks(line, 0);
  if (!lf_startsWithNoCase(line, at, key)) return std::nullopt;
  at = lf_skipBlanks(line, at + key.size());
  if (at >= line.size() || line[at] != '=') return std::nullopt;
  at = lf_skipBlanks(line, at + 1);
  std::size_t end = line.size();
  while (end > at && lf_isBlank(line[end - 1])) --end;
  // The value must hold a non-blank character and no line break between its ends.
  if (end == at) return std::nullopt;
  const std::string_view value = line.substr(at, end - at);
  if (std::any_of(value.begin(), value.end(), lf_isLineBreak)) return std::nullopt;
  return value;
}
}  // namespace

std::optional<std::string_view> lf_keyValue(std::string_view line, std::string_view key) {
  const auto written = lf_writtenValue(line, key);
  if (!written) return std::nullopt;
  return lf_unquote(*written);
}

namespace {
bool lf_readNonEmpty(std::string_view line, std::string_view key, std::string& out) {
  const auto value = lf_keyValue(line, key);
  if (!value || value->empty()) return false;
  out.assign(*value);
  return true;
}
}  // namespace

bool lf_readTitle(std::string_view line, std::string& title) { return lf_readNonEmpty(line, kTitleKey, title); }

bool lf_readTexture(std::string_view line, std::string& texture) {
  return lf_readNonEmpty(line, kTextureKey, texture);
}

bool lf_readParkingTypes(std::string_view line, std::string& parkingTypes) {
  return lf_readNonEmpty(line, kParkingTypesKey, parkingTypes);
}

bool lf_readAtcId(std::string_view line, std::string& atcId) {
  const auto value = lf_keyValue(line, kAtcIdKey);
  if (!value || value->size() < kMinAtcIdLength) return false;
  atcId.assign(*value);
  return true;
}

bool lf_readAtcIdBeforeComment(std::string_view line, std::string& atcId) {
  const auto written = lf_writtenValue(line, kAtcIdKey);
  if (!written) return false;
  const std::string_view value = lf_unquote(*written);
  if (value.size() < kMinAtcIdLength) return false;
  // A ";" starts a comment only outside double quotes.
  const bool quoted = written->find('"') != std::string_view::npos;
  atcId.assign(quoted ? value : value.substr(0, value.find(';')));
  return true;
}

bool lf_readIcaoAirline(std::string_view line, std::string& airline) {
  const auto value = lf_keyValue(line, kIcaoAirlineKey);
  if (!value) return false;
  airline = (value->empty() || *value == "ZZZZ") ? std::string(g_genericAirlineCode) : lf_upper(*value);
  return true;
}

std::string lf_readTypeDesignator(std::string_view line) {
  const auto value = lf_keyValue(line, kTypeDesignatorKey);
  if (!value || value->empty()) return {};
  return lf_upper(value->substr(0, 4));
}

std::string lf_readBaseContainer(std::string_view line) {
  const auto value = lf_keyValue(line, kBaseContainerKey);
  if (!value || value->size() < 4) return {};
  const auto it = g_baseContainerModels.find(value->substr(3));
  if (it == g_baseContainerModels.end()) return {};
  return lf_upper(it->second);
}

bool lf_hasAtcIdKey(std::string_view line) { return lf_contains(line, kAtcIdMark); }
bool lf_hasParkingTypesKey(std::string_view line) { return lf_contains(line, kParkingTypesMark); }
bool lf_hasIcaoAirlineKey(std::string_view line) { return lf_contains(line, kIcaoAirlineMark); }

// ---- aircraft model ----

void lf_reportModelCode(std::string_view model, const fs::path& file) {
  g_invalidAircraftCodes.append(fmt::format("{:16} in {}", model, lf_narrow(file)));
}

std::string lf_checkModel(const std::string& model, const fs::path& file) {
  if (gf_isIcaoModel(model)) return model;
  if (auto fix = gf_findModelFix(model)) {
    lf_addFixLine(fmt::format("Model fix: {} found in {} changed into {}", model, lf_narrow(file), *fix));
    return std::move(*fix);
  }
  lf_reportModelCode(model, file);
  return {};
}

std::string lf_modelOfAircraftCfg(const fs::path& file, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (std::string model = lf_readTypeDesignator(line); !model.empty()) return lf_checkModel(model, file);
  }
  return lf_modelFromBaseContainer(file, lines);
}

std::string lf_modelFromBaseContainer(const fs::path& file, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (std::string model = lf_readBaseContainer(line); !model.empty()) return lf_checkModel(model, file);
  }
  const std::string text = lf_narrow(file);
  if (lf_containsAny(text, kModelFreePackages)) return {};
  lf_addInvalidCfgLine("Line icao_type_designator= is missing in [General] section of " + text);
  return {};
}

std::string lf_modelOfIvaoFile(const fs::path& file) {
  const std::string text = lf_narrow(file);
  const auto word = lf_ivaoModelWord(text);
  if (!word) {
    lf_reportModelCode("  ", file);
    return {};
  }
  return lf_checkModel(std::string(word->substr(0, 4)), file);
}

// ---- section headers ----

std::string lf_fltSimNumber(std::string_view line) {
  if (line.size() >= 2 && line.starts_with("//")) return {};
  if (line.find('[') == std::string_view::npos) return {};
  const std::size_t open = lf_skipBlanks(line, 0);
  if (lf_startsWithNoCase(line, open, g_fltsimHeadLower)) {
    const std::size_t digits = open + g_fltsimHeadLower.size();
    std::size_t end = digits;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end > digits && end < line.size() && line[end] == ']' && lf_skipBlanks(line, end + 1) == line.size()) {
      return std::string(line.substr(digits, end - digits));
    }
  }
  if (lf_contains(line, g_fltsimHeadLower) || lf_contains(line, g_fltsimHeadUpper)) {
    return std::string(kMaxFltsimNumberText);
  }
  return {};
}

bool lf_checkFltSimNumbers(const std::vector<std::string>& lines, const fs::path& file) {
  bool anyNumber = false;
  bool aboveMax = false;
  for (const std::string& line : lines) {
    const std::string number = lf_fltSimNumber(line);
    if (number.empty()) continue;
    anyNumber = true;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) {
      gf_logWarning(fmt::format("fltsim num {} incorrect", line));
      return false;
    }
    if (static_cast<std::uint32_t>(value) > static_cast<std::uint32_t>(kMaxFltsimNumber)) aboveMax = true;
  }
  if (!anyNumber) {
    g_noFltsimFiles.append(lf_narrow(file));
    return true;
  }
  if (aboveMax) {
    lf_addInvalidCfgLine(fmt::format("{} contains a [fltsim.x] section with a number < 0 or > {}", lf_narrow(file),
                                     kMaxFltsimNumberText));
    return false;
  }
  return true;
}

// ---- sections ----

void lf_reportAirlineCode(std::string_view code, const fs::path& file, std::string_view header) {
  g_invalidAirlineCodes.append(fmt::format("{:12} in {} {}", code, lf_narrow(file), header));
}

void lf_reportIncompleteSection(std::string text) { g_incompleteSections.append(std::move(text)); }

LiveryData lf_makeLivery(std::uint16_t lfolder, const AircraftKey& key, const std::string& title,
                         const std::string& registration) {
  if (!g_seenTitles.insertIfNew(title)) return {};
  LiveryData livery;
  livery.title = title;
  livery.regcode = registration;
  livery.key = key;
  livery.lfolder = static_cast<std::int16_t>(lfolder);
  return livery;
}

std::list<LiveryData> lf_procesFltSimSection(int lfolder, SectionLines& lines, const std::string& model,
                                             const fs::path& file, const fs::path& folder) {
  try {
    std::list<LiveryData> result;
    lf_dropTrailingComments(lines);
    if (lines.empty()) return result;
    const std::string header(lines.front());
    const std::string folderText = lf_narrow(folder);

    std::string title;
    std::string airline;
    std::string parkingTypes;
    std::string registration;
    std::string scratch;
    bool usable = true;

    // Each line goes to the first rule that takes it; a rule that finds a key twice abandons the section.
    for (const std::string_view line : lines) {
      if (title.empty()) {
        if (lf_readTitle(line, title)) {
          title = gf_trim(title);
          if (lf_containsAny(title, kAddonTitles)) {
            usable = false;
            break;
          }
          continue;
        }
      } else if (lf_readTitle(line, scratch)) {
        lf_reportIncompleteSection(fmt::format("{} {} has more than one title key", folderText, header));
        usable = false;
        break;
      }

      if (airline.empty()) {
        if (lf_readIcaoAirline(line, airline)) {
          gf_trimListInPlace(airline);
          if (airline.size() == 4 && (airline[3] == 'X' || airline[3] == 'C')) airline.resize(3);
          if (gf_isIcaoAirline(airline)) continue;
          if (airline == kRefusedAirline) {
            usable = false;
            break;
          }
          // A later icao_airline line may still give a valid code.
          lf_reportAirlineCode(airline, file, header);
          airline.clear();
          continue;
        }
      } else if (lf_hasIcaoAirlineKey(line)) {
        lf_reportIncompleteSection(fmt::format("{} {} has more than one icao_airline key", folderText, header));
        usable = false;
        break;
      }

      if (parkingTypes.empty()) {
        if (lf_readParkingTypes(line, parkingTypes)) {
          gf_trimListInPlace(parkingTypes);
          parkingTypes = lf_upper(parkingTypes);
          continue;
        }
      } else if (lf_hasParkingTypesKey(line)) {
        lf_reportIncompleteSection(fmt::format("{} {} has more than one atc_parking_types key", folderText, header));
        usable = false;
        break;
      }

      if (registration.empty()) {
        if (lf_readAtcIdBeforeComment(line, scratch)) {
          if (auto piece = lf_registrationOf(scratch)) {
            registration = std::move(*piece);
          } else {
            lf_reportIncompleteSection(fmt::format("invalid atc_id={} in: {}", scratch, title));
            registration.clear();
          }
          continue;
        }
      } else if (lf_hasAtcIdKey(line)) {
        lf_reportIncompleteSection(fmt::format("{}, {}, has more than one atc_id key", folderText, header));
        usable = false;
        break;
      }
    }

    if (airline.empty()) {
      lf_reportIncompleteSection(
          fmt::format("{} {} icao_airline is missing, or it has invalid info ", lf_narrow(file), header));
    }
    if (!usable) return result;
    if (title.empty()) {
      lf_reportIncompleteSection(fmt::format("{} {} misses title", folderText, header));
      return result;
    }
    if (lf_contains(title, "Fictional")) return result;
    if (title.ends_with("-STUB") || lf_contains(title, "Generic")) airline = g_genericAirlineCode;
    if (lf_isDontUseTitle(title)) return result;
    if (airline == g_genericAirlineCode) registration.clear();

    // A registration the database knows with an airline decides the whole key.
    std::optional<AircraftKey> registrationKey;
    const auto lookUp = [&] {
      if (registration.empty()) return;
      const auto key = gf_lookupRegistration(registration);
      if (key && key->airlineIdx != 0) registrationKey = key;
    };
    lookUp();

    if (airline.empty() && !registrationKey) {
      const bool heavy = gf_sizeClassOfModelCode(model) == SizeClass::Heavy;
      if (!registration.empty()) {
        if (heavy) {
          lf_reportIncompleteSection(
              fmt::format("'{}' '{}' has no airline and regcode not in dbase", folderText, header));
          return result;
        }
        airline = kPrivateAirline;
      } else {
        if (heavy) {
          lf_reportIncompleteSection(fmt::format("'{}' '{}' has no airline and no regcode info", folderText, header));
          return result;
        }
        airline = kPrivateAirline;
        if (auto shortRegistration = gf_findShortRegistrationIn(title)) {
          registration = std::move(*shortRegistration);
          lookUp();
        }
      }
    }

    AircraftKey key;
    if (registrationKey) {
      key = *registrationKey;
    } else {
      key.airlineIdx = gf_internAirlineCode(airline);
      key.modelIdx = gf_internModelCode(model);
      key.cargo = (lf_contains(parkingTypes, "CARGO") && !lf_contains(parkingTypes, "GATE")) ? 1 : 0;
    }
    LiveryData livery = lf_makeLivery(static_cast<std::uint16_t>(lfolder), key, title, registration);
    if (lf_liveryIncomplete(livery)) {
      lf_reportIncompleteSection(fmt::format("{} {} title '{}' already exists", folderText, header, title));
      return result;
    }
    result.push_back(std::move(livery));
    return result;
  } catch (const std::exception& e) {
    gf_logLine(fmt::format("Exception in lf_procesFltSimSection: {}, file: {}", gf_errorText(e), lf_narrow(file)));
    throw;
  }
}

LiveryData lf_procesIvaoSection(int lfolder, SectionLines& lines, const std::string& model, const fs::path& file,
                                const fs::path& folder) {
  lf_dropTrailingComments(lines);
  if (lines.empty()) return {};
  const std::string header(lines.front());
  const std::string folderText = lf_narrow(folder);
  const bool winglet = lf_containsAny(folderText, kWingletFolders);

  std::string title;
  std::string parkingTypes;
  std::string registration;
  std::string texture;
  std::string scratch;

  for (const std::string_view line : lines) {
    if (title.empty()) {
      if (lf_readTitle(line, scratch)) {
        title = gf_trim(scratch);
        if (title != scratch) gf_logLine(fmt::format("removed spaces around title '{}' --> '{}'", scratch, title));
        continue;
      }
    } else if (lf_readTitle(line, scratch)) {
      lf_reportIncompleteSection(fmt::format("{} {} has more than one title key", folderText, header));
      return {};
    }

    if (parkingTypes.empty()) {
      if (lf_readParkingTypes(line, parkingTypes)) {
        gf_trimListInPlace(parkingTypes);
        parkingTypes = lf_upper(parkingTypes);
        continue;
      }
    } else if (lf_hasParkingTypesKey(line)) {
      lf_reportIncompleteSection(fmt::format("{} {} has more than one atc_parking_types key", folderText, header));
      return {};
    }

    if (registration.empty()) {
      if (lf_readAtcId(line, scratch)) {
        // No cut at ";" in IVAO sections.
        if (auto piece = lf_registrationOf(scratch)) {
          registration = std::move(*piece);
        } else {
          lf_reportIncompleteSection(fmt::format("invalid atc_id={} in {}", scratch, title));
          registration.clear();
        }
        continue;
      }
    } else if (lf_hasAtcIdKey(line)) {
      lf_reportIncompleteSection(fmt::format("{}, {}, has more than one atc_id key", folderText, header));
      return {};
    }

    if (texture.empty()) (void)lf_readTexture(line, texture);
  }

  if (!lf_textureFolderExists(folder, texture)) {
    const fs::path missing = folder / gf_utf8ToPath(fmt::format("texture.{}", texture));
    lf_reportIncompleteSection(fmt::format("{} {} does not exist", lf_narrow(missing), header));
    return {};
  }
  if (title.empty()) {
    lf_reportIncompleteSection(fmt::format("{} {} misses title", folderText, header));
    return {};
  }
  if (lf_isDontUseTitle(title)) return {};

  LiveryData livery;
  if (const auto code = lf_ivaoAirlineInTitle(title, model, winglet)) {
    if (!gf_isIcaoAirline(*code)) {
      lf_reportAirlineCode(*code, file, header);
      return {};
    }
    if (*code == g_genericAirlineCode) registration.clear();
    AircraftKey key;
    key.airlineIdx = gf_internAirlineCode(*code);
    key.modelIdx = gf_internModelCode(model);
    livery = lf_makeLivery(static_cast<std::uint16_t>(lfolder), key, title, registration);
  } else if (registration.empty()) {
    lf_reportIncompleteSection(
        fmt::format("{} {} misses airlinecode in title: {}, and no regcode", folderText, header, title));
    return {};
  } else if (const auto key = gf_lookupRegistration(registration)) {
    livery = lf_makeLivery(static_cast<std::uint16_t>(lfolder), *key, title, registration);
  } else {
    lf_reportIncompleteSection(fmt::format("{} {} misses airlinecode in title: {}, and regcode unknown {}", folderText,
                                           header, title, registration));
    return {};
  }
  if (lf_liveryIncomplete(livery)) {
    lf_reportIncompleteSection(fmt::format("{} {} title already exists: {}", folderText, header, title));
  }
  return livery;
}

namespace {

// Cuts the file into sections: a numbered header opens one; another header ends it (an ordinary file
// knows a header by a "[" among the first six characters, an IVAO file by a "[" anywhere).
template <typename ParseSection>
void lf_splitSections(const std::vector<std::string>& lines, bool ivao, ParseSection&& parse) {
  SectionLines section;
  section.reserve(kSectionLineReserve);
  bool inSection = false;
  for (const std::string& line : lines) {
    if (!lf_fltSimNumber(line).empty()) {
      if (!section.empty()) parse(section);
      section.clear();
      section.push_back(line);
      inSection = true;
      continue;
    }
    const bool otherHeader = ivao ? lf_contains(line, "[")
                                  : (!line.empty() && std::string_view(line).substr(0, 6).find('[') !=
                                                          std::string_view::npos);
    if (otherHeader) {
      if (inSection && !section.empty()) parse(section);
      section.clear();
      inSection = false;
      continue;
    }
    if (inSection) section.push_back(line);
  }
  if (!section.empty()) parse(section);
}

}  // namespace

std::list<LiveryData> lf_searchFltSimSections(int lfolder, const std::vector<std::string>& lines,
                                              const std::string& model, const fs::path& file,
                                              const fs::path& folder) {
  std::list<LiveryData> result;
  lf_splitSections(lines, false, [&](SectionLines& section) {
    result.splice(result.end(), lf_procesFltSimSection(lfolder, section, model, file, folder));
  });
  return result;
}

std::list<LiveryData> lf_searchIvaoSections(int lfolder, const std::vector<std::string>& lines,
                                            const std::string& model, const fs::path& file,
                                            const fs::path& folder) {
  std::list<LiveryData> result;
  lf_splitSections(lines, true, [&](SectionLines& section) {
    LiveryData livery = lf_procesIvaoSection(lfolder, section, model, file, folder);
    if (!lf_liveryIncomplete(livery)) result.push_back(std::move(livery));
  });
  return result;
}

// ---- one file ----

namespace {

constexpr std::string_view kFileReader = "lf_searchLiveriesinFile";
constexpr std::string_view kIvaoReader = "lf_searchLiveriesinIVAOFile";

// The file's lines in UTF-8 with valid section numbers; false (logged) when there is nothing to scan.
bool lf_cfgLines(std::string_view bytes, const fs::path& file, std::vector<std::string>& lines) {
  lines.reserve(kFileLineReserve);
  if (!gf_textLinesOf(gf_detectCharsetOf(bytes), bytes, file, lines)) {
    gf_logLine(fmt::format("! Failed reading {}", gf_pathToUtf8(file)));
    return false;
  }
  return lf_checkFltSimNumbers(lines, file);
}

// The whole file; false (logged) when it does not open.
bool lf_readCfgBytes(const fs::path& file, std::string& bytes, bool warnOnNoEncoding) {
  std::error_code ec;
  std::ifstream in;
  if (!fs::is_directory(file, ec)) in.open(file, std::ios::binary);
  if (!in.is_open()) {
    const std::string text = fmt::format("! No text encoding detected for {}", gf_pathToUtf8(file));
    warnOnNoEncoding ? gf_logWarning(text) : gf_logLine(text);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::list<LiveryData> lf_ordinaryLiveries(int lfolder, std::string_view bytes, const fs::path& file) {
  std::vector<std::string> lines;
  if (!lf_cfgLines(bytes, file, lines)) return {};
  const std::string model = lf_modelOfAircraftCfg(file, lines);
  if (model.empty()) return {};
  return lf_searchFltSimSections(lfolder, lines, model, file, file.parent_path());
}

std::list<LiveryData> lf_ivaoLiveries(int lfolder, std::string_view bytes, const std::string& model,
                                      const fs::path& file) {
  std::vector<std::string> lines;
  if (!lf_cfgLines(bytes, file, lines)) return {};
  return lf_searchIvaoSections(lfolder, lines, model, file, file.parent_path());
}

// One file's reading; an exception is logged with the reader's name and passed on.
template <typename Read>
std::list<LiveryData> lf_loggingExceptions(std::string_view reader, const fs::path& file, Read read) {
  try {
    return read();
  } catch (const std::exception& e) {
    gf_logLine(fmt::format("! Exception in {} {}: {}", reader, gf_pathToUtf8(file), gf_errorText(e)));
    throw;
  } catch (...) {
    gf_logLine(fmt::format("! Unknown exception in {} {}", reader, gf_pathToUtf8(file)));
    throw;
  }
}

}  // namespace

std::list<LiveryData> lf_searchLiveriesinFile(int lfolder, const fs::path& file) {
  return lf_loggingExceptions(kFileReader, file, [&]() -> std::list<LiveryData> {
    std::error_code ec;
    std::string bytes;
    if (!fs::exists(file, ec) || !lf_readCfgBytes(file, bytes, false)) return {};
    return lf_ordinaryLiveries(lfolder, bytes, file);
  });
}

std::list<LiveryData> lf_searchLiveriesinCfgText(int lfolder, std::string_view bytes, const fs::path& file) {
  return lf_loggingExceptions(kFileReader, file, [&] { return lf_ordinaryLiveries(lfolder, bytes, file); });
}

std::list<LiveryData> lf_searchLiveriesinIVAOFile(int lfolder, const fs::path& file) {
  return lf_loggingExceptions(kIvaoReader, file, [&]() -> std::list<LiveryData> {
    // The model comes from the folder names: a file outside an IVAO model folder is not even read.
    const std::string model = lf_modelOfIvaoFile(file);
    std::string bytes;
    if (model.empty() || !lf_readCfgBytes(file, bytes, true)) return {};
    return lf_ivaoLiveries(lfolder, bytes, model, file);
  });
}

std::list<LiveryData> lf_searchLiveriesinIvaoCfgText(int lfolder, std::string_view bytes, const fs::path& file) {
  return lf_loggingExceptions(kIvaoReader, file, [&]() -> std::list<LiveryData> {
    const std::string model = lf_modelOfIvaoFile(file);
    if (model.empty()) return {};
    return lf_ivaoLiveries(lfolder, bytes, model, file);
  });
}

}  // namespace qor
