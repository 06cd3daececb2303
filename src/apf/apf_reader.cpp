// The airport-file reader: the park airport's file, its learned file (merged or, handmade, replacing the
// stand list), the settings both may override, and what the window and the log show of them.
#include "apf/apf_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "apf/apf_resolver.h"
#include "apf/quality_factors.h"
#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/param_upgrade.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "foundation/xmlutil.h"
#include "platform/user_api.h"
#include "refdata/airports_list.h"
#include "refdata/dbase.h"
#include "refdata/flight_record.h"
#include "shell/controls.h"
#include "shell/main_window.h"
#include "shell/status_line.h"
#include "traffic/links/udp_reader.h"

namespace qor {

namespace fs = std::filesystem;

// Loads the park airport's stands and settings and publishes them to the rest of the program. Both
// public entries pass through lf_guardedRead to lf_readApfDoc, which parses the text, checks its
// meta data and altitude, and appends the stands to g_stands. The learned file then merges into
// that list or replaces it; without one, the airport's own hints set the search options. Last, the
// stands are numbered and linked, and window, log and traffic reader get the results.
// g_parkAirport must be set beforehand. Failures return as text, except UserErrorException, which
// reaches the caller.
constinit std::atomic<bool> g_apfRead{false};
// Cleared at the start of each document and set when the learned file carries a "handmade"
// parameter, so it tells which of the two files the stands came from.
constinit std::atomic<bool> g_apfHandmade{false};
std::atomic<std::int32_t> g_rtTrafficWeek{0};

namespace {

constexpr std::string_view kReadApf = "gf_readApf";
constexpr std::string_view kReadLearned = "lf_readLearned";
// A name that starts like this is opened as a local path; any other is downloaded first.
constexpr std::string_view kLocalPrefix = "airports";
constexpr FixedName kParkAirportFile{"park_airport.xml"};
constexpr int kNoAltitudeCode = 65;
constexpr int kBadStandIdCode = 93;
constexpr int kDuplicateStandIdCode = 94;
constexpr std::size_t kReservedStandIds = 512;
constexpr std::string_view kIdTrimCharacters = " \t\r\n";
// Enough of a refused value to recognise it in the log.
constexpr std::size_t kQuotedValueChars = 40;
// From a learned file below this version the merge takes radius and cargo changes but no options.
constexpr VersionData kOldestLearnedVersion{11, 10, 0};
// In degrees. A manual stand with both coordinates this close to zero counts as having none.
constexpr double kManualPositionEpsilon = 0.0001;
// Quality factors that say how the static parking should search without a learned file.
constexpr std::int32_t kFewRealOptions = 2;
constexpr std::int32_t kManyRealOptions = 45;
constexpr std::int32_t kWidestMaxFit = 47;

struct PercentageByStands {
  std::int32_t stands;
  std::int32_t percentage;
};
// Airports with very few stands in the supported list are filled more.
constexpr PercentageByStands kParkingPercentages[] = {{1, 100}, {2, 50}};
// Used for airports outside the table above, and when a learned file does not set a percentage.
constexpr std::int32_t kDefaultParkingPercentage = 30;

struct OptIdentity {
  std::string csPart1;
  std::string csPart2;
  AircraftKey key;
};

// Holds a view and a node handle, not copies: the path string and the parsed document must outlive
// it.
struct LearnedStandContext {
  std::string id;
  pugi::xml_node parkpos;
  bool older = false;
  std::string_view path;  // the learned file, for the log
};

// The merge's lines, written as one block when the merge ends: a learned file may repeat many options of
// the airport file, and one flush per warning would cost more than the whole merge.
class MergeLog {
 public:
  MergeLog() = default;
  // A copy would write the same lines a second time when it is destroyed.
  MergeLog(const MergeLog&) = delete;
  MergeLog& operator=(const MergeLog&) = delete;
  // Writing here covers a merge that ends by an exception too. Nothing may escape: an exception
  // leaving a destructor ends the program.
  ~MergeLog() {
    if (lines_.empty()) return;
    try {
      LogBlock block;
      for (const std::string& text : lines_) block.line(text);
      block.flush();
    } catch (const std::exception&) {
      // The log is the only place these lines could go.
    }
  }
  void line(std::string text) { lines_.push_back(std::move(text)); }
  void warning(std::string_view text) { lines_.push_back(fmt::format("==> {}", text)); }

 private:
  std::vector<std::string> lines_;
};

void lf_repaintAirportBand() {
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_airportBandRect, TRUE);
}

// Once the document has a "root" element, the name is looked up there and nowhere else. A missing
// element comes back as an empty node, which callers test.
pugi::xml_node lf_topOrRoot(const pugi::xml_node& doc, const char* name) {
  const pugi::xml_node root = doc.child("root");
  return root ? root.child(name) : doc.child(name);
}

std::string lf_codesText(const AircraftKey& key) {
  FlightRecord record;
  record.key = key;
  return record.codesText();
}

double lf_finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

AircraftKey lf_readOptCodes(const pugi::xml_node& opt) {
  AircraftKey key;
  key.airlineIdx = gf_internAirlineCode(opt.attribute("airl").as_string());
  key.modelIdx = gf_internModelCode(opt.attribute("type").as_string());
  return key;
}

// Splits the call sign at its first colon: "DLH:4AB" gives "DLH" and "4AB", while a text without a
// colon goes whole into the first part. A registration that the lookup knows decides the aircraft
// key; the airline and type attributes serve only when it is missing or unknown.
OptIdentity lf_readOptIdentity(const pugi::xml_node& opt) {
  OptIdentity identity;
  const std::string_view cs = opt.attribute("cs").as_string();
  const std::size_t colon = cs.find(':');
  identity.csPart1 = std::string(cs.substr(0, colon));
  if (colon != std::string_view::npos) identity.csPart2 = std::string(cs.substr(colon + 1));
  const std::string reg = opt.attribute("reg").as_string();
  const std::optional<AircraftKey> known = reg.empty() ? std::nullopt : gf_lookupRegistration(reg);
  identity.key = known ? *known : lf_readOptCodes(opt);
  return identity;
}

// Appends one stand to g_stands, or logs the reason and appends nothing. There is no return value,
// so a caller that needs to know compares the list's size before and after. All checks come before
// the append, so no half-read stand gets in. archived is copied into each option: 1 for a file's
// stand list, 0 for manual stands of the learned file.
void lf_readParkpos(const pugi::xml_node& parkpos, std::string id, std::uint32_t archived) {
  const double latitude = parkpos.attribute("latitude").as_double(0.0);
  const double longitude = parkpos.attribute("longitude").as_double(0.0);
  if ((latitude == 0.0 && longitude == 0.0) || !gf_validStandPosition(latitude, longitude)) {
    gf_logWarning(fmt::format("stand {} has no valid lat/lon", id));
    return;
  }
  const double radiusMetres = parkpos.attribute("radius").as_double(0.0);
  if (!gf_readableStandRadius(radiusMetres)) {
    gf_logWarning(fmt::format("stand {} has no valid radius", id));
    return;
  }
  // "nan" or "inf" is no heading: the default, as for one that is missing.
  const double headingDeg = lf_finiteOrZero(parkpos.attribute("heading").as_double(0.0));
  const auto flag = [&parkpos](const char* name) -> std::uint8_t {
    return parkpos.attribute(name).as_bool(false) ? 1 : 0;
  };

  std::vector<StandOption> options;
  const auto opts = parkpos.children("opt");
  options.reserve(static_cast<std::size_t>(std::distance(opts.begin(), opts.end())));
  std::uint32_t nr = 1;
  for (const pugi::xml_node opt : opts) {
    const std::string_view hhText = opt.attribute("hh").as_string();
    const unsigned day = opt.attribute("day").as_uint(0);
    // An option without hours or with a day outside 1 to 7 is dropped silently and uses up no
    // number: if the second of three is dropped, the others get 1 and 2.
    if (hhText.empty() || day < 1 || day > 7) continue;
    OptIdentity identity = lf_readOptIdentity(opt);
    StandOption option;
    option.key = identity.key;
    option.reg = opt.attribute("reg").as_string();
    option.csPart1 = std::move(identity.csPart1);
    option.csPart2 = std::move(identity.csPart2);
    option.hh = gf_hours2bitset(hhText);
    option.nr = nr++;
    option.day = day;
    option.archived = archived;
    // The file marks soft options, the program marks real ones, so the flag is turned round; a
    // missing attribute means real.
    option.real = opt.attribute("soft").as_bool(false) ? 0 : 1;
    option.cpl = opt.attribute("cpl").as_bool(false) ? 1 : 0;
    options.push_back(std::move(option));
  }
  options.shrink_to_fit();
  // The factor turns degrees into radians: a heading of 90 is stored as about 1.5708.
  g_stands.emplace_back(std::move(id), std::move(options), latitude, longitude, headingDeg * 0.017453292519943295,
                        radiusMetres, flag("cargo"), flag("ramp"), flag("heli"));
}

// Every stand of the file's stand list, in file order; ids must be present, non-blank and unique.
void lf_readParkpositions(const pugi::xml_node& doc) {
  const pugi::xml_node list = lf_topOrRoot(doc, "parkpositions");
  if (!list) return;
  std::unordered_set<std::string> seen;
  seen.reserve(kReservedStandIds);
  std::size_t n = 0;
  for (const pugi::xml_node parkpos : list.children("parkpos")) {
    // Counts the elements, including those lf_readParkpos later refuses, so the number in a
    // message is the position in the file.
    ++n;
    const pugi::xml_attribute idAttribute = parkpos.attribute("id");
    if (!idAttribute)
      throw UserErrorException(kBadStandIdCode, fmt::format("Parking position #{} has no '{}' attribute.", n, "id"));
    const std::string_view raw = idAttribute.as_string();
    const std::size_t first = raw.find_first_not_of(kIdTrimCharacters);
    if (first == std::string_view::npos)
      throw UserErrorException(kBadStandIdCode, fmt::format("Stand #{} has empty '{}' attribute.", n, "id"));
    // Trimmed before the duplicate test, so " A12" and "A12" are the same stand. The last
    // character searched for must exist, as a first one was found.
    std::string id(raw.substr(first, raw.find_last_not_of(kIdTrimCharacters) - first + 1));
    // An id counts as seen even when its stand is then refused for position or radius, so a second
    // element with it still throws.
    if (!seen.insert(id).second)
      throw UserErrorException(kDuplicateStandIdCode, fmt::format("Stand '{}' appears more than once.", id));
    lf_readParkpos(parkpos, std::move(id), 1);
  }
}

// ---- the learned file ----

bool lf_shareHalfHour(const HalfHourSet& a, const HalfHourSet& b) { return (a & b).any(); }

// Overlapping hours are enough, equal ones are not needed: options covering half hours 16 to 20
// and 19 to 22 share 19 and 20 and are duplicates if day, kind, registration and codes agree. The
// call sign is not compared.
bool lf_isDuplicate(const StandOption& a, const StandOption& b) {
  return a.day == b.day && a.real == b.real && a.reg == b.reg && a.key.airlineIdx == b.key.airlineIdx &&
         a.key.operatorIdx == b.key.operatorIdx && a.key.modelIdx == b.key.modelIdx && lf_shareHalfHour(a.hh, b.hh);
}

bool lf_mergeLearnedStand(const LearnedStandContext& context, Stand& stand, MergeLog& log) {
  if (stand.id != context.id) return false;
  const pugi::xml_node& parkpos = context.parkpos;
  // A learned radius counts only with its change flag. An invalid one is logged and the airport
  // file's radius stays.
  if (parkpos.attribute("radius_change").as_bool(false)) {
    const double radiusMetres = parkpos.attribute("radius").as_double(0.0);
    if (gf_validStandRadius(radiusMetres)) {
      // The attribute is in metres, the stand's field in nautical miles.
      stand.radius = radiusMetres * g_nmPerMetre;
      stand.radiusChange = 1;
    } else {
      log.warning(fmt::format("learned stand {} has no valid radius in {}", stand.id, context.path));
    }
  }
  if (parkpos.attribute("cargo_change").as_bool(false)) {
    stand.cargo = parkpos.attribute("cargo").as_bool(false) ? 1 : 0;
    stand.cargoChange = 1;
  }
  // Radius and cargo changes above are kept from an older file; its options are not.
  if (context.older) return true;

  // Learned options continue the stand's numbering: after a last option with number 7 the next
  // gets 8. Empty and duplicate ones are skipped before the increment, so no gap arises.
  std::uint32_t next = stand.options.empty() ? 1 : stand.options.back().nr + 1;
  for (const pugi::xml_node opt : parkpos.children("opt")) {
    OptIdentity identity = lf_readOptIdentity(opt);
    const HalfHourSet hh = gf_hours2bitset(opt.attribute("hh").as_string());
    // Without a half hour the option could never overlap another, so the duplicate test would let
    // it through each time.
    if (hh.none()) {
      log.warning("empty bit set");
      continue;
    }
    StandOption option;
    option.key = identity.key;
    option.reg = opt.attribute("reg").as_string();
    option.csPart1 = std::move(identity.csPart1);
    option.csPart2 = std::move(identity.csPart2);
    option.hh = hh;
    option.nr = next;
    option.day = static_cast<std::uint32_t>(opt.attribute("day").as_int(0));
    option.real = opt.attribute("soft").as_bool(false) ? 0 : 1;
    option.cpl = opt.attribute("cpl").as_bool(false) ? 1 : 0;
    // Compares with options added by this loop too, so a repeat within the learned file is also
    // caught.
    const bool duplicate = std::any_of(stand.options.begin(), stand.options.end(),
                                       [&option](const StandOption& o) { return lf_isDuplicate(o, option); });
    if (duplicate) {
      log.warning(fmt::format("learned {}: day:{} {} {} cs:{} reg:{} already in airport file", stand.id,
                                static_cast<std::int32_t>(option.day), gf_bitsetToList(hh).value_or(""),
                                lf_codesText(option.key), option.csPart1, option.reg));
      continue;
    }
    stand.options.push_back(std::move(option));
    ++next;
  }
  return true;
}

void lf_logSetting(std::string_view key, const auto& value) { gf_logIndented(fmt::format("{:24}: {}", key, value)); }

// False when the file does not set it.
bool lf_applyBoolSetting(const pugi::xml_node& doc, CheckBoxParam& record) {
  const std::optional<bool> value = gf_readBoolParam(doc, record.key());
  if (!value) return false;
  record.setValue(*value);
  record.showCheck();
  lf_logSetting(record.key(), *value ? "true" : "false");
  return true;
}

// The learned file's values of the eight settings, in the order the program always applied them.
void lf_applyLearnedSettings(const pugi::xml_node& doc) {
  if (const auto value = gf_readIntParam(doc, MAX_LIVE_SEL.key())) {
    // The file's number is brought into the setting's own limits before the list selects it, and
    // the log shows the clamped value.
    MAX_LIVE_SEL.setValue(MAX_LIVE_SEL.clamp(*value));
    MAX_LIVE_SEL.selectValue();
    lf_logSetting(MAX_LIVE_SEL.key(), MAX_LIVE_SEL.value());
  }
  const std::optional<std::int32_t> range = gf_readIntParam(doc, RANGE.key());
  if (range) {
    // The file's value first: a radius beyond the simulator's reach logs its cap right after it.
    lf_logSetting(RANGE.key(), *range);
    gf_setRange(*range);
    // The list for choosing a radius by hand is usable only while the automatic radius is off.
    RANGE.setEnabled(!AUTO_RANGE.value());
  }
  if (lf_applyBoolSetting(doc, AUTO_RANGE)) {
    gf_toggleAutoRadius();
    // Cleared, the toggle goes back to the radius last chosen by hand in this process; the airport's own wins.
    if (range && !AUTO_RANGE.value()) gf_setRange(*range);
  }
  if (const auto value = gf_readIntParam(doc, parking_percentage.key())) {
    parking_percentage.setValue(parking_percentage.clamp(*value));
    lf_logSetting(parking_percentage.key(), parking_percentage.value());
  } else {
    // A missing percentage is reset to the default, whereas the other settings here keep their
    // value when the file lacks them.
    parking_percentage.setValue(kDefaultParkingPercentage);
  }
  parking_percentage.selectValue();
  lf_applyBoolSetting(doc, WEEK);
  lf_applyBoolSetting(doc, PARK_SOFT);
  if (const auto value = gf_readIntParam(doc, MAX_FIT.key())) {
    MAX_FIT.setValue(MAX_FIT.clamp(*value));
    gf_selectMaxFit();
    gf_logIndented(fmt::format("{:24}: {} (max number of half hours, is {:.1F} hrs decimal)", MAX_FIT.key(),
                               MAX_FIT.value(), MAX_FIT_FL.value()));
  }
  // "Now" renews the static parking, which a first load only forbids; enabling it is the controls' part.
  if (lf_applyBoolSetting(doc, INITIAL_LOAD_ONLY) && INITIAL_LOAD_ONLY.value()) g_nowButton.setEnabled(false);
}

// Raw format adds no indentation or line breaks, so the element's text does not grow when it is
// saved again.
std::string lf_elementText(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

// unheld: the parkpos elements whose stand the airport file lacks, for the save to write back as they are.
void lf_mergeLearnedStands(const pugi::xml_node& doc, const fs::path& learned, bool older,
                           std::vector<std::string>& unheld) {
  const pugi::xml_node list = lf_topOrRoot(doc, "parkpositions");
  if (!list) return;
  const std::string path = gf_pathToUtf8(learned);
  // Ids are unique in the stand list; the first stand of an id is the one a learned parkpos changes.
  std::unordered_map<std::string, std::size_t> byId;
  byId.reserve(g_stands.size() * 2);
  // Indexes are kept instead of pointers because manual stands are appended below, and growth may
  // move the stands in memory.
  for (std::size_t i = 0; i < g_stands.size(); ++i) byId.emplace(g_stands[i].id, i);
  MergeLog log;
  for (const pugi::xml_node parkpos : list.children("parkpos")) {
    const std::string id = parkpos.attribute("id").as_string();
    const auto known = byId.find(id);
    // Without the manual flag an element describes changes to a stand of the airport file. If that
    // stand is missing, the element is kept as text in unheld, unless the learned file is older.
    if (!parkpos.attribute("manual").as_bool(false)) {
      if (known != byId.end())
        lf_mergeLearnedStand(LearnedStandContext{id, parkpos, older, path}, g_stands[known->second], log);
      else
        log.line(fmt::format("learned stand {} in {} not found?", id, path));
      // An older file's options are dropped with every stand's.
      if (known == byId.end() && !older) unheld.push_back(lf_elementText(parkpos));
      continue;
    }
    // A manual stand never overwrites one with the same id, whether that came from the airport
    // file or from an earlier manual element.
    if (known != byId.end()) {
      log.warning(fmt::format("manually created standid {} already exists in {}", id, path));
      continue;
    }
    const double latitude = parkpos.attribute("latitude").as_double(0.0);
    const double longitude = parkpos.attribute("longitude").as_double(0.0);
    const double radius = parkpos.attribute("radius").as_double(0.0);
    // Stricter than lf_readParkpos, which refuses exactly zero: 0.00005 and 0.00003 are refused
    // here, while latitude 0 with longitude 8.5 passes, since both must be near zero.
    if ((std::fabs(latitude) <= kManualPositionEpsilon && std::fabs(longitude) <= kManualPositionEpsilon) ||
        !gf_validStandPosition(latitude, longitude) || !gf_validStandRadius(radius)) {
      log.warning(fmt::format("manually created standid {} misses correct attributes in {}", id, path));
      continue;
    }
    const std::size_t before = g_stands.size();
    lf_readParkpos(parkpos, id, 0);
    // An unchanged size means lf_readParkpos refused the stand. Going on would mark some other
    // stand as manual.
    if (g_stands.size() == before) continue;
    g_stands.back().manual = 1;
    // The old size is the index of the stand just appended; recording it lets a later element with
    // the same id be found.
    byId.emplace(id, before);
  }
}

LearnedReadOutcome lf_readLearnedText(const fs::path& learned, std::string_view text, ParkApfInfo& info) {
  pugi::xml_document doc;
  const pugi::xml_parse_result loaded = doc.load_buffer(text.data(), text.size());
  if (!loaded) {
    // The broken file is set aside before the warning that tells of it. Stands and settings are
    // still those of the airport file when this returns.
    gf_save1GenerationOf(learned);
    gf_logWarning(fmt::format("{} found, but could not be loaded, saved as *.0.xml: {}", gf_pathToUtf8(learned),
                              loaded.description()));
    return LearnedReadOutcome::Unloadable;
  }
  gf_logLineFlush(fmt::format("Read from learned airport file: '{}'", gf_pathToUtf8(learned)));
  const std::optional<MetaInfo> meta = gf_readMeta(doc, true);
  // Leaves before any setting or stand is touched.
  if (!meta) return LearnedReadOutcome::NoMeta;

  const bool older = VersionData(meta->version) < kOldestLearnedVersion;
  if (older)
    gf_logLine(
        "\nThis learned file was created with and older TRVN version than 11.10.0,\n"
        "All flights will be cleared, except for a handmade file\n");
  const std::string name = gf_readStringParam(doc, "airport_name").value_or("");
  // A different name is only a warning; the learned file is used all the same.
  if (name != info.airport_name)
    gf_setStatus(fmt::format("Warning: learned file airport name: '{}' differs from archived file airport name: '{}'",
                             name, info.airport_name),
                 true);
  // Applied before the stands, so the settings stay even if reading the stands then throws.
  lf_applyLearnedSettings(doc);

  // The parameter's presence decides, not its value. The version does not matter here: a handmade
  // file is read in full even when it is older.
  if (const auto handmade = gf_readStringParam(doc, "handmade")) {
    g_apfHandmade.store(true);
    // The airport file's stands are already in the list. The duplicate test of
    // lf_readParkpositions sees one call only, so without the clearing both sets would stand side
    // by side.
    gf_clearStands();
    lf_readParkpositions(doc);
    lf_logSetting("handmade", *handmade);
    return LearnedReadOutcome::Read;
  }
  g_apfHandmade.store(false);
  lf_mergeLearnedStands(doc, learned, older, info.unheldLearnedStands);
  return LearnedReadOutcome::Read;
}

// Problems of the learned file never fail the airport: they are logged and what was read stays.
void lf_readLearned(const fs::path& learned, std::string_view text, ParkApfInfo& info) {
  try {
    info.learned = lf_readLearnedText(learned, text, info);
  } catch (const std::exception& e) {
    gf_logLine(fmt::format("{}: {}", kReadLearned, gf_errorText(e)));
    info.learned = LearnedReadOutcome::Stopped;
  }
}

// ---- without a learned file: the airport's own hints ----

void lf_applyQualityFactorHints() {
  const QualityFactors factors = g_qualityFactors;
  // Three outcomes: real 2 with soft 5 switches soft parking and week on, real 50 switches both
  // off, and real 10 leaves the user's choice. The pair -1 and -1, for a file without factors,
  // also changes nothing, because soft must be above 0.
  std::optional<bool> softAndWeek;
  if (factors.real <= kFewRealOptions && factors.soft > 0)
    softAndWeek = true;
  else if (factors.real > kManyRealOptions)
    softAndWeek = false;
  if (!softAndWeek) return;
  for (CheckBoxParam* box : {&PARK_SOFT, &WEEK}) {
    box->setValue(*softAndWeek);
    box->showCheck();
  }
  if (*softAndWeek) {
    // The widest search, in the index the search uses and the hours the list shows.
    MAX_FIT.setValue(kWidestMaxFit);
    gf_selectMaxFit();
  }
}

// An airport listed with 1 stand gets 100 percent, one with 2 gets 50, and one with 3 or not
// listed gets the default of 30. The count comes from the supported list, not from the stands just
// read.
void lf_applyParkingPercentage() {
  std::int32_t percentage = kDefaultParkingPercentage;
  const auto entry = std::find_if(g_supportedAirports.begin(), g_supportedAirports.end(),
                                  [](const SupportedAirport& a) { return a.icao == g_parkAirport.icao; });
  if (entry != g_supportedAirports.end())
    for (const PercentageByStands& row : kParkingPercentages)
      if (entry->stands == row.stands) percentage = row.percentage;
  parking_percentage.setValue(percentage);
  gf_logIndented(fmt::format("{:24}: {}%", parking_percentage.key(), percentage));
  parking_percentage.selectValue();
  parking_percentage.enable();
}

void lf_showParkAirportFile(const ParkApfInfo& info) {
  // Made before the lock is taken, so displayMutex is held just for the two assignments.
  const std::string qualityText = gf_qualityFactorText();
  {
    std::lock_guard lock(g_mainWindow.displayMutex);
    g_mainWindow.parkAirportInfo = info.publisher;
    g_mainWindow.qualityFactorText = qualityText;
  }
  g_mainWindow.handmadeFlag.store(g_apfHandmade.load());
  lf_repaintAirportBand();
}

std::optional<std::string> lf_readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The learned file on disk; one that exists but cannot be read loads as nothing and is set aside like a
// broken one.
std::optional<std::string> lf_learnedTextOnDisk(const fs::path& learned) {
  std::error_code ec;
  const bool exists = fs::exists(learned, ec);
  // An error while looking is not taken for absence: the throw passes lf_readApfDoc, and
  // lf_guardedRead turns it into the error text of the whole read.
  if (ec) throw fs::filesystem_error("exists", learned, ec);
  if (!exists) return std::nullopt;
  return lf_readWholeFile(learned).value_or(std::string());
}

// The file's "altitude" in feet: its leading whole number, so "364 ft" reads as 364. Without one, or outside an
// airport's elevations, the airport is refused with the reason: every position below it would otherwise pass
// for ground traffic.
std::int32_t lf_readAltitudeFt(const pugi::xml_node& doc) {
  const std::optional<std::string> text = gf_readStringParam(doc, "altitude");
  if (!text) throw UserErrorException(kNoAltitudeCode, fmt::format("Parameter {} not found", "altitude"));
  std::string_view number = *text;
  // A blank text finds no character and gives npos; the minimum then removes the whole text, which
  // ends as "is no number" below.
  number.remove_prefix(std::min(number.size(), number.find_first_not_of(kIdTrimCharacters)));
  // from_chars accepts a minus but no plus sign.
  if (number.starts_with('+')) number.remove_prefix(1);
  std::int64_t feet = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), feet);
  const std::string_view quoted = gf_utf8Head(*text, kQuotedValueChars);
  if (end == number.data())
    throw UserErrorException(kNoAltitudeCode, fmt::format("Parameter {} '{}' is no number", "altitude", quoted));
  // A number too large for 64 bits has digits, so it passes the test above and is caught here by
  // its error code.
  if (ec != std::errc() || feet < g_lowestAirportFt || feet > g_highestAirportFt)
    throw UserErrorException(kNoAltitudeCode,
                             fmt::format("Parameter {} '{}' is not an airport elevation ({}..{} ft)", "altitude",
                                         quoted, g_lowestAirportFt, g_highestAirportFt));
  return static_cast<std::int32_t>(feet);
}

// An empty result means the read may go on; the callers here treat any text as the error to
// return.
std::string lf_checkApfName(const std::string& apfName) {
  if (apfName.empty()) return fmt::format("{}: xml is empty", kReadApf);
  if (g_parkAirport.icao.empty()) return fmt::format("{}: no park airport set", kReadApf);
  return {};
}

// file: where the text came from, for the message when it does not parse.
std::string lf_readApfDoc(const std::string& apfName, const fs::path& file, std::string_view text, ParkApfInfo& info,
                          const LearnedTextSource& learnedText) {
  info.apfName = apfName;
  // Must not survive from the previous airport, as this one may have no learned file to set it.
  g_apfHandmade.store(false);

  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size()))
    return fmt::format("{}: could not load file: {}", apfName, gf_pathToUtf8(file));
  if (!gf_readMeta(doc, false)) return fmt::format("{}: refused to load", apfName);

  g_rtTrafficWeek = gf_readIntParam(doc, "RT_traffic_week").value_or(0);
  info.publisher = gf_readStringParam(doc, "publisher").value_or("");
  info.altitude = lf_readAltitudeFt(doc);
  g_parkAirport.altitude = static_cast<float>(info.altitude);
  info.airport_name = gf_readStringParam(doc, "airport_name").value_or("");

  lf_readParkpositions(doc);
  const auto qfReal = gf_readIntParam(doc, "Qf_real");
  const auto qfSoft = gf_readIntParam(doc, "Qf_soft");
  // Both or neither: with one value missing, the -1 pair set by lf_guardedRead stays.
  if (qfReal && qfSoft) g_qualityFactors = {*qfReal, *qfSoft};
  // Has to come before the learned file and the hints, which overwrite the settings for this
  // airport.
  gf_rememberParamsBeforeAirportOverride();

  const fs::path learned = gf_learnedPathFor(apfName, info.publisher);
  // No value means there is no learned file, which selects the hints below; an empty text means
  // one exists and is handled as broken.
  const std::optional<std::string> learnedFile = learned.empty() ? std::nullopt : learnedText(learned);
  info.learned = LearnedReadOutcome::Absent;
  if (learnedFile) {
    lf_readLearned(learned, *learnedFile, info);
    // Replaces the factors from the airport file, as the learned file may have changed the
    // options. This runs even when the learned file could not be used.
    g_qualityFactors = gf_calcQualityFactors();
    if (g_apfHandmade.load()) gf_logLine("A handmade airport file overruled the archived file!");
  } else {
    gf_logLineFlush("learned does not exist");
    lf_applyQualityFactorHints();
    lf_applyParkingPercentage();
  }

  g_mainWindow.standCount.store(g_stands.size());
  lf_repaintAirportBand();
  // Waits until merging or replacing is over, so that manual stands and learned options are
  // included.
  gf_numberAndLinkStands(g_stands);

  gf_logLine(fmt::format("Airport file read from '{}' for {}",
                         g_apfHandmade.load() ? gf_pathToUtf8(learned) : apfName, info.airport_name));
  lf_showParkAirportFile(info);
  gf_logIndented(fmt::format("{:24}: {}", "publisher", info.publisher));
  gf_logIndented(fmt::format("{:24}: {} ft", "altitude", info.altitude));
  gf_logIndented(fmt::format("{:24}: {}", "num_parkpos", g_stands.size()));
  gf_logIndented(fmt::format("{:24}: {}", "quality factor", gf_qualityFactorText()));
  gf_logIndented(fmt::format("{:24}: {}", "RT traffic week", g_rtTrafficWeek.load()));

  // An empty stand list is no early exit: the airport is published as read, and only the returned
  // text reports the lack.
  info.standsRead = !g_stands.empty();
  g_apfRead.exchange(true);
  g_flushStaticButton.enable();
  g_trafficReader.referenceElevationFt.store(static_cast<double>(g_parkAirport.altitude));
  lf_repaintAirportBand();
  return info.standsRead ? "" : "no stands found";
}

std::string lf_readApfFile(const std::string& apfName, ParkApfInfo& info) {
  if (std::string error = lf_checkApfName(apfName); !error.empty()) return error;
  // Set here as well as in lf_readApfDoc, so the name is known even if the download or the opening
  // fails.
  info.apfName = apfName;
  fs::path file = gf_utf8ToPath(apfName);
  if (!apfName.starts_with(kLocalPrefix)) {
    // Each download uses the same local file name, replacing the previous airport's file.
    file = g_pathAirports / kParkAirportFile;
    if (std::string error = gf_downloadApf(apfName, file); !error.empty()) return error;
  }
  const std::optional<std::string> text = lf_readWholeFile(file);
  if (!text) return fmt::format("{}: could not load file: {}", apfName, gf_pathToUtf8(file));
  return lf_readApfDoc(apfName, file, *text, info, &lf_learnedTextOnDisk);
}

// Runs a read and turns its exceptions into the returned error text, so both public entries report
// failures alike.
template <class Read>
std::string lf_guardedRead(Read read) {
  // A file without factors must not show the previous airport's.
  g_qualityFactors = {-1, -1};
  try {
    return read();
  } catch (const UserErrorException&) {
    // Passed on unchanged, so the caller still gets its code and message; the handler must stay
    // ahead of the general one.
    throw;
  } catch (const std::exception& e) {
    return fmt::format("{}: {}", kReadApf, gf_errorText(e));
  }
}

}  // namespace

std::string gf_readApf(const std::string& apfName, ParkApfInfo& info) {
  return lf_guardedRead([&] { return lf_readApfFile(apfName, info); });
}

// For text the caller already holds: nothing is downloaded, and the learned file's text comes from
// the caller's function instead of the disk. The name still serves to find the learned path and
// appears in messages.
std::string gf_readApfText(const std::string& apfName, std::string_view apfText, ParkApfInfo& info,
                           const LearnedTextSource& learnedText) {
  return lf_guardedRead([&] {
    if (std::string error = lf_checkApfName(apfName); !error.empty()) return error;
    return lf_readApfDoc(apfName, gf_utf8ToPath(apfName), apfText, info, learnedText);
  });
}

}  // namespace qor
