// The traffic datagram: field checks, filters and the derived values of one feed record.
#include "traffic/links/traffic_datagram.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/geo.h"
#include "foundation/textfile.h"
#include "refdata/code_tables.h"

namespace qor {

namespace {

// Field numbers of the datagram.
enum Field : std::size_t {
  kHexid = 1,
  kLat = 2,
  kLon = 3,
  kAlt = 4,
  kVs = 5,
  kTrack = 7,
  kGs = 8,
  kCallsign = 9,
  kType = 10,
  kRegistration = 11,
  kOrigin = 12,
  kDestination = 13,
  kTimestamp = 14,
  kSource = 17,
  kTas = 20,
  kRoll = 23,
  kHeading = 25,
  kCategory = 28,
};

constexpr std::string_view kNull = "null";
constexpr std::string_view kAdsbSource = "adsb_icao";
constexpr std::size_t kMaxRegistrationLength = 12;
constexpr std::uint32_t kMaxStaticHexid = 10000;  // numbers up to it belong to static parked aircraft
constexpr double kParkGroundRangeNm = 5.0;
constexpr double kGroundCheckCeilingFt = 14000.0;
constexpr double kUnknownReferenceFt = -1000.0;
constexpr double kAirborneOnlyMarginFt = 300.0;
constexpr double kSlowAsGroundKt = 35.0;
constexpr double kNotGiven = -1.0;
constexpr double kPi = 3.141592653589793;

constexpr std::array<std::string_view, 10> kNonAircraftTypes = {"BALL", "EMER", "GLID", "GRND", "GND",
                                                                "PARA", "SERV", "SHIP", "VENT", "TWR"};
constexpr std::array<std::string_view, 5> kNonAircraftCategories = {"B1", "B2", "B4", "C1", "C2"};
constexpr std::array<std::string_view, 3> kDroppedCallsigns = {"ERARMTR1", "AIRPORT1", "00000000"};

// A height above the reference and the largest ground speed at which it still counts as on the ground.
struct GroundBand {
  double heightFt;
  double gsKt;
};
constexpr std::array<GroundBand, 3> kGroundBands = {{{42.0, 120.0}, {84.0, 80.0}, {108.0, 43.0}}};

// True airspeed by altitude when the feed gives none: the first row whose limit is not below the altitude.
struct TasBand {
  double altitudeFt;
  double tasKt;
};
constexpr std::array<TasBand, 4> kTasBands = {{{2000.0, 180.0}, {5000.0, 220.0}, {10000.0, 250.0}, {20000.0, 350.0}}};
constexpr double kTasAbove = 430.0;

template <typename List>
bool lf_contains(const List& list, std::string_view text) {
  for (const std::string_view entry : list)
    if (entry == text) return true;
  return false;
}

// The longest prefix that reads as a number; no prefix, NaN or infinity is the error "<name>:<field>"
// (a NaN latitude would pass every range test).
std::optional<double> lf_number(std::string_view text) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

double lf_numberOr(std::string_view text, std::string_view name) {
  if (const auto value = lf_number(text)) return *value;
  throw std::runtime_error(fmt::format("{}:{}", name, gf_datagramQuote(text)));
}

double lf_numberOrText(std::string_view text, std::string_view errorPrefix) {
  if (const auto value = lf_number(text)) return *value;
  throw std::runtime_error(fmt::format("{}{}", errorPrefix, gf_datagramQuote(text)));
}

std::string lf_laloText(double lat, double lon) { return fmt::format("{:.6f},{:.6f}", lat, lon); }

// A text field holding a control character reads as "null": a NUL would cut the simulator's ATC ID, so that it
// no longer knows its own object, and CR, ESC or a C1 control would act on the log or a terminal. So does one that
// is not UTF-8: the ATC ID and the object list are UTF-8 text, and a reader of either may refuse the whole.
bool lf_isUnknown(std::string_view text) { return text == kNull || gf_holdsControl(text) || !gf_isUtf8(text); }

IataCode lf_routeCode(std::string_view text) { return lf_isUnknown(text) ? IataCode() : IataCode(text); }

std::string lf_textOrEmpty(std::string_view text) { return lf_isUnknown(text) ? std::string() : std::string(text); }

// The altitude after the ground rules; false when AIRBORNE_ONLY drops the position.
bool lf_checkAltitude(std::span<const std::string_view> f, std::string_view datagram, const DatagramContext& context,
                      StreamPos& pos) {
  const auto parsed = lf_number(f[kAlt]);
  if (!parsed)
    throw std::runtime_error(
        fmt::format("altitude {} incorrect, from: {}", gf_datagramQuote(f[kAlt]), gf_datagramQuote(datagram)));
  double alt = *parsed;
  if (alt > 0.0 && alt < kGroundCheckCeilingFt) {
    const double d = alt - context.referenceElevationFt.value_or(kUnknownReferenceFt);
    if (d <= 0.0) alt = 0.0;
    for (const GroundBand& band : kGroundBands)
      if (d <= band.heightFt && pos.gs <= band.gsKt) alt = 0.0;
  }
  if (alt > 0.0 && pos.gs <= kSlowAsGroundKt) alt = 0.0;
  if (alt <= 0.0) alt = 0.0;
  pos.alt = alt;
  if (!context.airborneOnly) return true;
  // A ground position never passes: near an elevated park airport it would sit more than the margin above 0.
  if (alt <= 0.0) return false;
  const double e = context.park ? context.park->listElevationFt : 0.0;
  return std::abs(alt - e) > kAirborneOnlyMarginFt;
}

double lf_tasFor(double altFt) {
  for (const TasBand& band : kTasBands)
    if (altFt <= band.altitudeFt) return band.tasKt;
  return kTasAbove;
}

// Steps 3 to 23 of the reading; throws on a broken field, returns false on a filtered datagram.
bool lf_read(std::span<const std::string_view> f, std::string_view datagram, const DatagramContext& context,
             DatagramReading& out) {
  FeedRecord& rec = out.record;
  StreamPos& pos = rec.pos;
  pos.lat = lf_numberOr(f[kLat], "lat");
  pos.lon = lf_numberOr(f[kLon], "lon");
  if (pos.lat < -90.0 || pos.lat > 90.0 || pos.lon < -180.0 || pos.lon > 180.0 ||
      (std::abs(pos.lat) <= 0.0001 && std::abs(pos.lon) <= 0.0001))
    throw std::runtime_error("invalid lalo: " + lf_laloText(pos.lat, pos.lon));
  const LatLon position{pos.lat, pos.lon};
  if (gf_distanceNm(context.centre, position) > context.rangeNm) return false;

  if (f[kRegistration].size() > kMaxRegistrationLength) return false;
  rec.flight.registration = lf_textOrEmpty(f[kRegistration]);

  const std::string_view callsignField = f[kCallsign];
  if (!callsignField.empty() && !lf_isUnknown(callsignField) && callsignField.find('@') == std::string_view::npos)
    out.seenCallsign = callsignField;

  const std::string_view type = lf_isUnknown(f[kType]) ? kNull : f[kType];
  if (!gf_isWantedAircraft(type, f[kCategory])) return false;
  rec.flight.key.modelIdx = gf_internModelCode(type);

  if (f[kSource] == kAdsbSource) {
    const double h = lf_numberOr(f[kHeading], "trueheading");
    if (h > 360.0) throw std::runtime_error(fmt::format("trueheading: {:.2f}", h));
    if (h >= 0.0) {
      pos.heading = h == 0.0 ? g_twoPi : h * kPi / 180.0;
      pos.headingFromFeed = 1;
    }
  }

  std::uint32_t hexid = 0;
  const std::string_view hexidField = f[kHexid];
  const auto [end, ec] = std::from_chars(hexidField.data(), hexidField.data() + hexidField.size(), hexid);
  if (ec != std::errc()) throw std::runtime_error(fmt::format("hexid incorrect{}", gf_datagramQuote(hexidField)));
  if (hexid <= kMaxStaticHexid) return false;
  rec.hexid = hexid;

  pos.gs = lf_numberOr(f[kGs], "gs");
  if (!lf_checkAltitude(f, datagram, context, pos)) return false;
  pos.airborne = pos.alt > 0.0 ? 1 : 0;

  rec.flight.callsign = lf_textOrEmpty(callsignField);
  if (rec.flight.callsign.find('@') != std::string::npos)
    rec.flight.callsign.clear();
  else if (lf_contains(kDroppedCallsigns, rec.flight.callsign))
    return false;
  if (rec.flight.registration.empty() && rec.flight.callsign.empty()) return false;

  if (pos.airborne == 0 && (!context.park || gf_distanceNm(context.park->position, position) > kParkGroundRangeNm))
    return false;

  pos.track = f[kTrack].empty() ? 0.0 : lf_numberOrText(f[kTrack], "track incorrect ");
  if (pos.track == 0.0 && pos.heading) pos.track = *pos.heading * 180.0 / kPi;
  pos.vs = lf_numberOr(f[kVs], "vs");
  rec.flight.origin = lf_routeCode(f[kOrigin]);
  rec.flight.destination = lf_routeCode(f[kDestination]);
  if (pos.airborne != 0) {
    const double r = lf_numberOr(f[kRoll], "roll");
    if (r != kNotGiven && r != 0.0) pos.roll = -r * kPi / 180.0;
  }
  pos.tas = lf_numberOrText(f[kTas], "TAS incorrect");
  if (pos.tas == kNotGiven) pos.tas = lf_tasFor(pos.alt);
  pos.stationary = 0;
  pos.dueTick = context.tick + g_feedDelayTicks;
  return true;
}

}  // namespace

void gf_splitDatagram(std::string_view datagram, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = datagram.find(',', start);
    if (comma == std::string_view::npos) break;
    fields.push_back(datagram.substr(start, comma - start));
    start = comma + 1;
  }
  fields.push_back(datagram.substr(start));
}

bool gf_isNonAircraftType(std::string_view type) { return type.size() > 4 || lf_contains(kNonAircraftTypes, type); }

bool gf_isWantedAircraft(std::string_view type, std::string_view category) {
  if (type.empty() || type == kNull) return false;
  if (lf_contains(kNonAircraftCategories, category)) return false;
  return !gf_isNonAircraftType(type);
}

DatagramReading gf_readTrafficDatagram(std::span<const std::string_view> fields, std::string_view datagram,
                                       const DatagramContext& context) {
  DatagramReading out;
  if (fields.size() < g_trafficFieldCount) {
    out.outcome = DatagramOutcome::Short;
    return out;
  }
  try {
    const auto timestamp = lf_number(fields[kTimestamp]);
    if (!timestamp) throw std::runtime_error(fmt::format("timestamp:{}", gf_datagramQuote(fields[kTimestamp])));
    out.timestamp = *timestamp;
    out.record.timestamp = *timestamp;
    out.outcome = lf_read(fields, datagram, context, out) ? DatagramOutcome::Queued : DatagramOutcome::Dropped;
  } catch (const std::exception& e) {
    out.outcome = DatagramOutcome::Error;
    out.error = gf_errorText(e);
  }
  return out;
}

}  // namespace qor
