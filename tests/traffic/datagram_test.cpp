// The traffic datagram read as a table of named rows: field errors, filters, ground rules and derived values.
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/geo.h"
#include "traffic/links/traffic_datagram.h"
#include "traffic_fixture.h"

namespace qor {
namespace {

using test::FieldChanges;
// The context uses the same centre as the feed fixture, so a default datagram lies within range
// and a row has to move the position to leave it.
constexpr LatLon kCentre = test::kFeedCentre;
// Feet in one nautical mile; gf_destination is given its distance in feet.
constexpr double kNmInFeet = 6076.11549;
constexpr std::uint32_t kTick = 1234;

// Sets the centre, range and tick and leaves the park, the reference elevation and the
// airborne-only switch at their defaults. A row that needs one of these sets it through its
// context function.
DatagramContext baseContext() {
  DatagramContext c;
  c.centre = kCentre;
  c.rangeNm = 40.0;
  c.tick = kTick;
  return c;
}

// The bearing is in radians: a quarter of a full turn is 90 degrees, due east.
LatLon eastOfCentre(double nm) { return gf_destination(kCentre, g_twoPi / 4.0, nm * kNmInFeet); }

using Changes = FieldChanges;

// The position fields of a point east of the centre.
Changes at(double nm) {
  // Six decimals of a degree are about 0.1 m, far finer than the 0.1 nm (185 m) by which the range
  // rows miss their limit.
  const LatLon p = eastOfCentre(nm);
  return {{2, fmt::format("{:.6f}", p.lat)}, {3, fmt::format("{:.6f}", p.lon)}};
}

// Takes the left side by value, so joining the shared constant kGround with a position leaves the
// constant as it was.
Changes operator+(Changes a, const Changes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A ground position: altitude 0, taxi speed, no airspeed.
const Changes kGround = {{4, "0"}, {5, "0"}, {8, "15.0"}, {20, "-1"}};

// One case of the table. The changes are pairs of field index and text laid over the default
// datagram, so a row names just what differs from a valid one. Members left out at the end keep
// their defaults: no error text, no context change, no check and the full number of fields.
struct Row {
  const char* name;
  Changes changes;
  DatagramOutcome outcome;
  // May hold the placeholder <datagram>, which the test replaces with the text really read.
  std::string error = {};                                   // Error rows
  std::function<void(DatagramContext&)> context = nullptr;  // changes to the base context
  std::function<void(const FeedRecord&)> check = nullptr;   // Queued rows
  // A smaller number cuts the datagram after that many fields, which is how the short rows are
  // made.
  std::size_t keepFields = g_trafficFieldCount;
};

// GoogleTest finds this function by argument-dependent lookup and prints the row's name in place
// of its raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Keeps the joined text next to the fields, because the fields are views into that text: changing
// or dropping the text would leave them dangling.
struct Read {
  std::string text;
  std::vector<std::string_view> fields;
  DatagramReading reading;
};

// Runs one row through the whole path: default fields with the changes, cut, join, split and read.
// It does not look at the expected outcome, so the tests further down can call it for the reading
// alone.
Read readRow(const Row& row) {
  std::vector<std::string> f = test::feedFields(row.changes);
  // The cut comes after the changes, so a change may name a field that is then cut away.
  f.resize(row.keepFields);
  Read r;
  r.text = test::joinFields(f);
  DatagramContext context = baseContext();
  // An empty std::function must not be called, so rows without a context change skip this.
  if (row.context) row.context(context);
  gf_splitDatagram(r.text, r.fields);
  // The full text goes in next to the fields because an error message can quote it, as the one for
  // a NaN altitude does.
  r.reading = gf_readTrafficDatagram(r.fields, r.text, context);
  return r;
}

// Places the park relative to the feed centre. With the park at 0 nm, a position made by at(4.9)
// is also 4.9 nm from the park.
void parkAt(DatagramContext& c, double nmEast, double listElevationFt) {
  c.park = ParkSnapshot{eastOfCentre(nmEast), listElevationFt};
}

class TrafficDatagram : public ::testing::TestWithParam<Row> {};

// Checks the outcome first, then the error text of error rows, then the record if the row brings a
// check. The outcomes are compared as int so that a failure prints numbers, and the reading's own
// error is added to explain an unexpected one.
TEST_P(TrafficDatagram, ReadsAsTheRowSays) {
  const Row& row = GetParam();
  const Read r = readRow(row);
  ASSERT_EQ(static_cast<int>(r.reading.outcome), static_cast<int>(row.outcome)) << r.reading.error;
  if (row.outcome == DatagramOutcome::Error) {
    std::string expected = row.error;
    // 10 is the length of the placeholder. The real text is put in here because it does not exist
    // until the row has been read.
    if (const auto pos = expected.find("<datagram>"); pos != std::string::npos) expected.replace(pos, 10, r.text);
    EXPECT_EQ(r.reading.error, expected);
  }
  if (row.check) row.check(r.reading.record);
}

// Checks of a queued record.
auto expectCallsign(std::string callsign) {
  // The callsign is captured by value, since the lambda outlives this function's parameter.
  return [callsign](const FeedRecord& rec) { EXPECT_EQ(rec.flight.callsign, callsign); };
}
// A ground record has altitude 0 whatever the feed sent: the rows using this check start from 3000
// ft, 12000 ft and 0 ft. Roll must be absent, not zero.
auto expectGround() {
  return [](const FeedRecord& rec) {
    EXPECT_EQ(rec.pos.alt, 0.0);
    EXPECT_EQ(rec.pos.airborne, 0);
    EXPECT_FALSE(rec.pos.roll.has_value());
  };
}
auto expectAirborneAt(double altFt) {
  // The altitude must come through unchanged, with no rounding and no correction by the reference
  // elevation.
  return [altFt](const FeedRecord& rec) {
    EXPECT_EQ(rec.pos.alt, altFt);
    EXPECT_EQ(rec.pos.airborne, 1);
  };
}
void setReference(DatagramContext& c, double feet) { c.referenceElevationFt = feet; }
void airborneOnly(DatagramContext& c) { c.airborneOnly = true; }
// The park stands at the feed centre, so its distance plays no part for a position near there and
// the listed elevation of 1500 ft is what counts.
void airborneOnlyAtPark1500(DatagramContext& c) {
  c.airborneOnly = true;
  parkAt(c, 0.0, 1500.0);
}

// Shared by the route code rows and the byte test below, which expect the same message.
const std::string kFixedCodeError = "FixedCode: invalid string (length/charset)";

// Limits are tested in pairs just inside and just outside: 39.9 and 40.1 nm for the 40 nm range,
// 4.9 and 5.1 nm for the distance from the park, hexid 10000 and 10001. The row name becomes the
// last part of the test name, so it must be unique and hold only letters, digits and underscores,
// or GoogleTest refuses it.
INSTANTIATE_TEST_SUITE_P(
    Rows, TrafficDatagram,
    ::testing::
        Values(
            Row{"valid",
                {},
                DatagramOutcome::Queued,
                {},
                nullptr,
                [](const FeedRecord& rec) {
                  EXPECT_EQ(rec.hexid, 20001u);
                  EXPECT_EQ(rec.timestamp, 1700000000.25);
                  // The position falls due 3000 ticks after the tick of the context, here 1234 +
                  // 3000 = 4234.
                  EXPECT_EQ(rec.pos.dueTick, kTick + 3000);
                  EXPECT_EQ(rec.pos.alt, 3364.0);
                  EXPECT_EQ(rec.pos.gs, 220.0);
                  EXPECT_EQ(rec.pos.track, 250.0);
                  EXPECT_EQ(rec.pos.vs, -700.0);
                  EXPECT_EQ(rec.pos.tas, 220.0);
                  EXPECT_EQ(rec.pos.stationary, 0);
                  EXPECT_EQ(rec.pos.headingFromFeed, 1);
                  // The heading is stored in radians, 250 degrees being about 4.363, while the
                  // track above stays in degrees.
                  EXPECT_DOUBLE_EQ(*rec.pos.heading, 250.0 * 3.141592653589793 / 180.0);
                  EXPECT_FALSE(rec.pos.roll.has_value());
                  EXPECT_EQ(rec.flight.registration, "D-AAAX");
                  EXPECT_EQ(rec.flight.origin.text(), "MUC");
                  EXPECT_EQ(rec.flight.destination.text(), "LHR");
                  // The record holds an index into the table of model codes, so the text has to be
                  // looked up to compare it.
                  EXPECT_EQ(g_modelCodes.text(rec.flight.key.modelIdx), "B738");
                  // Reading leaves the airline index at 0 although a callsign is present.
                  EXPECT_EQ(rec.flight.key.airlineIdx, 0);
                }},
            // Positions.
            Row{"lalo_near_zero_is_invalid",
                {{2, "0.00005"}, {3, "-0.00009"}},
                DatagramOutcome::Error,
                "invalid lalo: 0.000050,-0.000090"},
            Row{"lat_zero_lon_0_0002_is_fine",
                {{2, "0.0"}, {3, "0.0002"}},
                DatagramOutcome::Queued,
                {},
                [](DatagramContext& c) {
                  // With the centre at 0/0 the point is in range, so the row tests the coordinate
                  // check alone: a latitude of 0 is accepted as long as the longitude is not close
                  // to 0 too.
                  c.centre = {0.0, 0.0};
                }},
            Row{"lat_95_is_invalid", {{2, "95.0"}}, DatagramOutcome::Error, "invalid lalo: 95.000000,8.562200"},
            Row{"inside_range", at(39.9), DatagramOutcome::Queued},
            Row{"beyond_range_by_0_1_nm", at(40.1), DatagramOutcome::Dropped},
            // Field errors, NaN and infinity among them.
            Row{"timestamp_letters", {{14, "abc"}}, DatagramOutcome::Error, "timestamp:abc"},
            Row{"timestamp_nan", {{14, "nan"}}, DatagramOutcome::Error, "timestamp:nan"},
            Row{"lat_nan", {{2, "nan"}}, DatagramOutcome::Error, "lat:nan"},
            Row{"lat_minus_nan", {{2, "-nan"}}, DatagramOutcome::Error, "lat:-nan"},
            Row{"lon_inf", {{3, "inf"}}, DatagramOutcome::Error, "lon:inf"},
            Row{"lon_out_of_double_range", {{3, "1e999"}}, DatagramOutcome::Error, "lon:1e999"},
            Row{"gs_infinity", {{8, "Infinity"}}, DatagramOutcome::Error, "gs:Infinity"},
            Row{"altitude_nan", {{4, "NAN"}}, DatagramOutcome::Error, "altitude NAN incorrect, from: <datagram>"},
            Row{"heading_inf", {{25, "inf"}}, DatagramOutcome::Error, "trueheading:inf"},
            Row{"vs_nan", {{5, "nan"}}, DatagramOutcome::Error, "vs:nan"},
            Row{"roll_nan", {{23, "nan"}}, DatagramOutcome::Error, "roll:nan"},
            Row{"tas_inf", {{20, "inf"}}, DatagramOutcome::Error, "TAS incorrectinf"},
            Row{"track_nan", {{7, "nan"}}, DatagramOutcome::Error, "track incorrect nan"},
            Row{"heading_above_360", {{25, "400.5"}}, DatagramOutcome::Error, "trueheading: 400.50"},
            Row{"number_prefix_is_read", {{8, "220kt"}, {4, "3364ft"}}, DatagramOutcome::Queued},
            // Hexids.
            Row{"hexid_10000_is_static", {{1, "10000"}}, DatagramOutcome::Dropped},
            Row{"hexid_10001_passes", {{1, "10001"}}, DatagramOutcome::Queued},
            Row{"hexid_4A3B_reads_4", {{1, "4A3B"}}, DatagramOutcome::Dropped},
            Row{"hexid_letters", {{1, "ABCDEF"}}, DatagramOutcome::Error, "hexid incorrectABCDEF"},
            Row{"hexid_above_32_bits", {{1, "4294967296"}}, DatagramOutcome::Error, "hexid incorrect4294967296"},
            // Types and categories.
            Row{"category_A3_type_B738", {{28, "A3"}}, DatagramOutcome::Queued},
            Row{"category_C2", {{28, "C2"}}, DatagramOutcome::Dropped},
            Row{"type_BALL", {{10, "BALL"}}, DatagramOutcome::Dropped},
            Row{"type_of_five_characters", {{10, "B738X"}}, DatagramOutcome::Dropped},
            Row{"type_null", {{10, "null"}}, DatagramOutcome::Dropped},
            // Ground rules.
            Row{"near_reference_slow_is_ground",
                {{4, "3000"}, {8, "100"}},
                DatagramOutcome::Queued,
                {},
                [](DatagramContext& c) {
                  // 3000 ft is 30 ft above this reference, and at 100 kt that makes it a ground
                  // position. The next row keeps the height, raises the speed to 130 kt and stays
                  // airborne.
                  setReference(c, 2970.0);
                  // A ground position without a park nearby is dropped, so the park is needed for
                  // this row to be queued at all.
                  parkAt(c, 0.0, 2970.0);
                },
                expectGround()},
            Row{"near_reference_fast_stays_airborne",
                {{4, "3000"}, {8, "130"}},
                DatagramOutcome::Queued,
                {},
                [](DatagramContext& c) { setReference(c, 2970.0); },
                expectAirborneAt(3000.0)},
            Row{"unknown_reference_is_minus_1000",
                {{4, "50"}, {8, "40"}},
                DatagramOutcome::Queued,
                {},
                nullptr,
                expectAirborneAt(50.0)},
            Row{"any_altitude_at_30_kt_is_ground",
                {{4, "12000"}, {8, "30"}},
                DatagramOutcome::Queued,
                {},
                [](DatagramContext& c) { parkAt(c, 1.0, 364.0); },
                expectGround()},
            Row{"ground_4_9_nm_from_park",
                kGround + at(4.9),
                DatagramOutcome::Queued,
                {},
                [](DatagramContext& c) { parkAt(c, 0.0, 364.0); },
                expectGround()},
            Row{"ground_5_1_nm_from_park",
                kGround + at(5.1),
                DatagramOutcome::Dropped,
                {},
                [](DatagramContext& c) { parkAt(c, 0.0, 364.0); }},
            Row{"ground_without_park", kGround, DatagramOutcome::Dropped},
            // AIRBORNE_ONLY.
            Row{"airborne_only_no_park_250", {{4, "250"}}, DatagramOutcome::Dropped, {}, airborneOnly},
            Row{"airborne_only_no_park_310", {{4, "310"}}, DatagramOutcome::Queued, {}, airborneOnly},
            Row{"airborne_only_park_1500_ground", kGround, DatagramOutcome::Dropped, {}, airborneOnlyAtPark1500},
            Row{"airborne_only_park_1500_at_1700", {{4, "1700"}}, DatagramOutcome::Dropped, {}, airborneOnlyAtPark1500},
            Row{"airborne_only_park_1500_at_1900",
                {{4, "1900"}},
                DatagramOutcome::Queued,
                {},
                airborneOnlyAtPark1500,
                expectAirborneAt(1900.0)},
            // Heading, track, roll and airspeed.
            Row{"heading_0_with_empty_track",
                {{25, "0"}, {7, ""}},
                DatagramOutcome::Queued,
                {},
                nullptr,
                [](const FeedRecord& rec) {
                  // Heading 0 is stored as a full turn, 2 pi, not as 0.
                  EXPECT_EQ(*rec.pos.heading, g_twoPi);
                  // With the track field empty the track is 360 degrees, north like the heading
                  // and again not 0.
                  EXPECT_EQ(rec.pos.track, 360.0);
                }},
            Row{"negative_heading_is_none",
                {{25, "-1"}},
                DatagramOutcome::Queued,
                {},
                nullptr,
                [](const FeedRecord& rec) {
                  // A negative heading means none was given and the record is still queued,
                  // whereas 400.5 is an error.
                  EXPECT_FALSE(rec.pos.heading.has_value());
                  EXPECT_EQ(rec.pos.headingFromFeed, 0);
                }},
            Row{"other_source_heading_not_read",
                {{17, "mlat"}, {25, "west"}},
                DatagramOutcome::Queued,
                {},
                nullptr,
                [](const FeedRecord& rec) { EXPECT_FALSE(rec.pos.heading.has_value()); }},
            Row{"roll_is_reversed",
                {{23, "12.5"}},
                DatagramOutcome::Queued,
                {},
                nullptr,
                [](const FeedRecord& rec) { EXPECT_DOUBLE_EQ(*rec.pos.roll, -12.5 * 3.141592653589793 / 180.0); }},
            Row{"tas_not_given_at_12000",
                {{4, "12000"}, {20, "-1"}},
                DatagramOutcome::Queued,
                {},
                nullptr,
                [](const FeedRecord& rec) { EXPECT_EQ(rec.pos.tas, 350.0); }},
            // Callsigns and registrations.
            Row{"at_sign_with_registration", {{9, "@12AB"}}, DatagramOutcome::Queued, {}, nullptr, expectCallsign("")},
            Row{"at_sign_without_registration", {{9, "@12AB"}, {11, "null"}}, DatagramOutcome::Dropped},
            Row{"callsign_ERARMTR1", {{9, "ERARMTR1"}}, DatagramOutcome::Dropped},
            Row{"control_callsign_without_registration",
                {{9, std::string("TR\0" "1", 4)}, {11, "null"}},
                DatagramOutcome::Dropped},
            Row{"control_registration_without_callsign", {{9, "null"}, {11, "D-A\rAX"}}, DatagramOutcome::Dropped},
            Row{"control_registration_and_callsign",
                {{9, "TR\x1B" "1"}, {11, "D-A\x7F" "AX"}},
                DatagramOutcome::Dropped},
            Row{"callsign_cut_at_its_end_with_registration",
                {{9, "SDX86\xC2"}},
                DatagramOutcome::Queued,
                {},
                nullptr,
                expectCallsign("")},
            Row{"registration_of_13", {{11, "D-ABCDEFGHIJK"}}, DatagramOutcome::Dropped},
            // Route codes.
            Row{"origin_two_letters", {{12, "FR"}}, DatagramOutcome::Error, kFixedCodeError},
            Row{"destination_non_ascii",
                {{13,
                  "M\xc3\x9c"
                  "C"}},
                DatagramOutcome::Error,
                kFixedCodeError},
            Row{"destination_lower_case",
                {{13, "lhr"}},
                DatagramOutcome::Queued,
                {},
                nullptr,
                [](const FeedRecord& rec) { EXPECT_EQ(rec.flight.destination.text(), "LHR"); }},
            Row{"route_null",
                {{12, "null"}, {13, "null"}},
                DatagramOutcome::Queued,
                {},
                nullptr,
                [](const FeedRecord& rec) {
                  // The word null leaves both codes empty without an error, unlike a code of two
                  // letters.
                  EXPECT_TRUE(rec.flight.origin.empty() && rec.flight.destination.empty());
                }},
            // Short datagrams are not read at all.
            Row{"short_1_field", {}, DatagramOutcome::Short, {}, nullptr, nullptr, 1},
            Row{"short_10_fields", {}, DatagramOutcome::Short, {}, nullptr, nullptr, 10},
            Row{"short_15_fields", {}, DatagramOutcome::Short, {}, nullptr, nullptr, 15},
            Row{"short_28_fields", {}, DatagramOutcome::Short, {}, nullptr, nullptr, 28}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A text field holding a control character, a byte below 0x20, DEL or a C1 control (a NUL would cut the
// simulator's ATC ID), or bytes that are not UTF-8 (a lone continuation byte, a cut sequence, an overlong form, a
// surrogate, a code point above U+10FFFF): the callsign or the registration is emptied, a type or a route code
// reads as unknown. The blank, '~' and the no-break space next to them stay. The character takes the place of as
// many bytes of the field, so that a type keeps its length.
class TrafficDatagramTextBytes : public ::testing::TestWithParam<std::tuple<std::size_t, std::string_view>> {};

// The test's own rule for its samples, kept apart from the code under test. A single byte is
// unknown below 0x20, at DEL and from 0x80 up, where it cannot stand alone in UTF-8. Of the longer
// samples, those starting with C2 and going on with A0 or more pass: C2 A0 stays, C2 85 is a
// control, and E0 82 85 fails on its first byte. This is no general UTF-8 check, and the text must
// not be empty.
bool isUnknownText(std::string_view ch) {
  // Plain char may be signed, and then 0x80 would compare as a negative number.
  const auto lead = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) return lead < 0x20 || lead == 0x7F || lead >= 0x80;
  return lead != 0xC2 || static_cast<unsigned char>(ch[1]) < 0xA0;
}

// Puts the sample into the middle of one field and works out the outcome from the field and the
// kind of sample. Each case then checks the field it changed, and the route cases also check that
// the other route code is untouched.
TEST_P(TrafficDatagramTextBytes, ControlOrNotUtf8IsUnknownNeighbourStays) {
  const auto [field, ch] = GetParam();
  std::string text = test::feedFields()[field];
  // With DEL in the type B738, the 3 is overwritten and the text still has four bytes, so the drop
  // is not due to a type that is too long.
  text.replace(text.size() / 2, ch.size(), ch);
  const Read r = readRow(Row{"", {{field, text}}, DatagramOutcome::Queued});
  const bool unknown = isUnknownText(ch);
  // An unknown type drops the datagram. A route code with a readable but wrong character, such as
  // M~C, is an error, while one with an unreadable character counts as not given and the record is
  // queued. Callsign and registration lead to a queued record either way, because the other of the
  // two is still there.
  const DatagramOutcome outcome = field == 10 && unknown  ? DatagramOutcome::Dropped
                                  : field >= 12 && !unknown ? DatagramOutcome::Error
                                                            : DatagramOutcome::Queued;
  ASSERT_EQ(static_cast<int>(r.reading.outcome), static_cast<int>(outcome)) << r.reading.error;
  if (outcome == DatagramOutcome::Error) {
    EXPECT_EQ(r.reading.error, kFixedCodeError);
  }
  // The record is looked at for queued datagrams alone.
  if (outcome != DatagramOutcome::Queued) return;
  const FlightRecord& flight = r.reading.record.flight;
  // An unreadable byte empties the whole field, not just its own place; a blank or '~' leaves the
  // field as sent.
  const std::string kept = unknown ? "" : text;
  switch (field) {
    case 9:
      EXPECT_EQ(flight.callsign, kept);
      // The callsign offered for collecting is emptied too, so a broken one is not collected.
      EXPECT_EQ(r.reading.seenCallsign, kept);
      break;
    case 10:
      // Unknown types were dropped and have returned above, so the type here must be kept letter
      // for letter.
      EXPECT_EQ(g_modelCodes.text(flight.key.modelIdx), text);
      break;
    case 11:
      EXPECT_EQ(flight.registration, kept);
      break;
    case 12:
      EXPECT_TRUE(flight.origin.empty());
      EXPECT_EQ(flight.destination.text(), "LHR");
      break;
    case 13:
      EXPECT_EQ(flight.origin.text(), "MUC");
      EXPECT_TRUE(flight.destination.empty());
      break;
  }
}

// Combines 5 fields with 17 samples into 85 tests. The NUL sample needs its length spelled out,
// because a string_view made from a plain literal would end before it and be empty.
INSTANTIATE_TEST_SUITE_P(Fields, TrafficDatagramTextBytes,
                         ::testing::Combine(::testing::Values(9, 10, 11, 12, 13),
                                            ::testing::Values(std::string_view("\0", 1), "\r", "\x1B", "\x7F", "\x1F",
                                                              "\xC2\x80", "\xC2\x85", "\xC2\x9F", " ", "~",
                                                              "\xC2\xA0", "\x80", "\x9F", "\xC2", "\xE0\x82\x85",
                                                              "\xED\xA0\x80", "\xF4\x90\x80\x80")),
                         [](const ::testing::TestParamInfo<std::tuple<std::size_t, std::string_view>>& info) {
                           // The bytes go into the name as hex digits, since raw ones are not
                           // allowed in a test name: field 9 with C2 85 becomes field_9_byte_C285.
                           std::string name = fmt::format("field_{}_byte_", std::get<0>(info.param));
                           for (const char c : std::get<1>(info.param))
                             name += fmt::format("{:02X}", static_cast<unsigned char>(c));
                           return name;
                         });

// The datagram time counts even when the datagram is dropped or broken after it was read.
TEST(TrafficDatagramTime, ReadBeforeTheFilters) {
  // At 41 nm the position is beyond the 40 nm range, yet the time has already been read. The row
  // names and outcomes in these calls serve as labels, since readRow does not check them.
  EXPECT_EQ(readRow(Row{"beyond_range", at(41.0), DatagramOutcome::Dropped}).reading.timestamp, 1700000000.25);
  EXPECT_EQ(readRow(Row{"lat_letters", {{2, "north"}}, DatagramOutcome::Error}).reading.timestamp, 1700000000.25);
  // Here the time itself cannot be read, so none is reported.
  EXPECT_FALSE(readRow(Row{"time_letters", {{14, "x"}}, DatagramOutcome::Error}).reading.timestamp.has_value());
  // Fifteen fields would still include field 14, the time, but a short datagram is rejected before
  // any field is read.
  EXPECT_FALSE(readRow(Row{"short", {}, DatagramOutcome::Short, {}, nullptr, nullptr, 15}).reading.timestamp);
}

// Callsigns worth collecting: seen from the registration check on, whether the record is queued or not.
TEST(TrafficDatagramCallsigns, SeenAfterTheRegistrationCheck) {
  EXPECT_EQ(readRow(Row{"queued", {}, DatagramOutcome::Queued}).reading.seenCallsign, "TRV1");
  // The type is checked after the callsign has been noted, so the drop does not lose it.
  EXPECT_EQ(readRow(Row{"type_dropped", {{10, "BALL"}}, DatagramOutcome::Dropped}).reading.seenCallsign, "TRV1");
  // The range is checked before the callsign, so a datagram that is too far away reports none.
  EXPECT_EQ(readRow(Row{"range_dropped", at(41.0), DatagramOutcome::Dropped}).reading.seenCallsign, "");
  // A callsign starting with '@' is emptied while the registration keeps the record alive.
  EXPECT_EQ(readRow(Row{"at_sign", {{9, "@1"}}, DatagramOutcome::Queued}).reading.seenCallsign, "");
  EXPECT_EQ(readRow(Row{"null", {{9, "null"}}, DatagramOutcome::Queued}).reading.seenCallsign, "");
}

TEST(TrafficDatagramSplit, KeepsEmptyFieldsAndTheLastOne) {
  std::vector<std::string_view> fields;
  // Three commas make four fields: the empty one between the commas and the one after the last
  // comma both count, so field indexes do not shift.
  gf_splitDatagram("a,,b,", fields);
  EXPECT_EQ(fields, (std::vector<std::string_view>{"a", "", "b", ""}));
  // The vector still holds four fields from the first call, so this also shows that a split
  // replaces the old content. An empty text gives one empty field, not none.
  gf_splitDatagram("", fields);
  EXPECT_EQ(fields, (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace qor
