// The traffic datagram: one aircraft position as comma-separated fields, read into a feed record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log.h"
#include "foundation/util.h"
#include "traffic/engine/aircraft.h"

namespace qor {

// The fields read go up to 28; a datagram with fewer is not read at all.
inline constexpr std::size_t g_trafficFieldCount = 29;
// A feed position is due this many ticks (30 s) after it arrived.
inline constexpr std::uint32_t g_feedDelayTicks = 3000;

// A log line quotes at most this many characters of a datagram, or of one of its fields, escaped: any host may
// send 16 KB datagrams of any bytes when the readers listen on every address.
inline constexpr std::size_t g_datagramQuoteChars = 200;
inline std::string gf_datagramQuote(std::string_view text) { return gf_logQuote(text, g_datagramQuoteChars); }

// The park airport as the Traffic Reader sees it: its position and the supported-airports list's elevation.
struct ParkSnapshot {
  LatLon position;
  double listElevationFt = 0.0;
};

// Everything the reading of a datagram depends on besides its bytes.
struct DatagramContext {
  LatLon centre;  // of the range filter
  double rangeNm = 0.0;
  std::optional<ParkSnapshot> park;
  std::optional<double> referenceElevationFt;  // the park airport's file elevation, once known
  bool airborneOnly = false;                   // AIRBORNE_ONLY
  std::uint32_t tick = 0;                      // the engine tick at arrival
};

enum class DatagramOutcome {
  Queued,   // the record is to be queued
  Dropped,  // filtered: no record, no log line
  Short,    // fewer than g_trafficFieldCount fields: not read
  Error,    // a broken field: no record, the error text is logged
};

struct DatagramReading {
  DatagramOutcome outcome = DatagramOutcome::Dropped;
  FeedRecord record;  // complete when Queued
  std::string error;
  // Field 14 whenever it was read, whatever came after: the latest datagram time.
  std::optional<double> timestamp;
  // Field 9 when the datagram came as far as the callsign collection and it is a callsign worth collecting.
  std::string_view seenCallsign;
};

// The views between commas, into fields (emptied first; its capacity stays).
void gf_splitDatagram(std::string_view datagram, std::vector<std::string_view>& fields);

// Reads the split fields of one datagram (the whole text only for an error message). Apart from interning
// the model code it changes nothing.
DatagramReading gf_readTrafficDatagram(std::span<const std::string_view> fields, std::string_view datagram,
                                       const DatagramContext& context);

// True for a type that is no aircraft, and for a type longer than 4 characters.
bool gf_isNonAircraftType(std::string_view type);
// False for an empty or "null" type, a non-aircraft type and the emitter categories of non-aircraft.
bool gf_isWantedAircraft(std::string_view type, std::string_view category);

}  // namespace qor
