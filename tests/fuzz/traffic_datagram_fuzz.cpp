// The Traffic Reader's processing of one received datagram, as its receive loop hands it on: read, filtered,
// queued or logged. Each input runs twice: far from any park airport, and at one with AIRBORNE_ONLY set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/params.h"
#include "foundation/textfile.h"
#include "fuzz_support.h"
#include "refdata/code_tables.h"
#include "shell/run_state.h"
#include "traffic/engine/aircraft.h"
#include "traffic/links/udp_reader.h"

namespace {

constexpr qor::LatLon kFrankfurt{50.0379, 8.5622};
constexpr double kFrankfurtElevationFt = 364.0;

// A byte below 0x20, DEL, a C1 control (C2 80..C2 9F), which a terminal obeys too, or bytes that are not UTF-8.
bool unfitText(std::string_view text) {
  if (!qor::gf_isUtf8(text)) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

// No text of a queued or collected record may carry a control byte or broken UTF-8 on to the simulator, a saved
// file or the log.
void checkTexts(const qor::TrafficReader& reader) {
  std::lock_guard lock(qor::g_trafficRunningMutex);
  for (const qor::FeedRecord& rec : qor::g_feedQueue)
    if (unfitText(rec.flight.callsign) || unfitText(rec.flight.registration) ||
        unfitText(qor::g_modelCodes.text(rec.flight.key.modelIdx)))
      std::abort();
  for (const std::string& callsign : reader.seenCallsigns())
    if (unfitText(callsign)) std::abort();
}

void clearIntake() {
  std::lock_guard lock(qor::g_trafficRunningMutex);
  qor::g_feedQueue.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::work();
  // The receive loop passes on no empty datagram, drops one that fills its buffer and ends the others with a
  // 0 byte.
  if (size == 0 || size >= qor::g_readerBufferBytes) return 0;
  const std::string received(fuzz::text(data, size));
  qor::TrafficReader& reader = qor::g_trafficReader;
  {
    std::lock_guard lock(qor::g_trafficRunningMutex);
    qor::g_trafficRunning = true;
  }
  qor::g_rangeNm.store(60.0);
  reader.setCentre(kFrankfurt);
  reader.collect.store(true);

  reader.setParkAirport(std::nullopt);
  reader.clearReferenceElevation();
  qor::AIRBORNE_ONLY.setValue(false);
  reader.process(received);

  reader.setParkAirport(qor::ParkSnapshot{kFrankfurt, kFrankfurtElevationFt});
  reader.setReferenceElevation(kFrankfurtElevationFt);
  qor::AIRBORNE_ONLY.setValue(true);
  reader.process(received);
  checkTexts(reader);

  clearIntake();
  reader.clearSeenCallsigns();
  reader.resetShortLog();
  reader.latestTimestamp.store(0.0);
  return 0;
}
