// The Traffic Reader's processing of one received datagram, as its receive loop hands it on: read, filtered,
// queued or logged. Each input runs twice: far from any park airport, and at one with AIRBORNE_ONLY set.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/params.h"
#include "fuzz_support.h"
#include "shell/run_state.h"
#include "traffic/engine/aircraft.h"
#include "traffic/links/udp_reader.h"

namespace {

constexpr qor::LatLon kFrankfurt{50.0379, 8.5622};
constexpr double kFrankfurtElevationFt = 364.0;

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

  clearIntake();
  reader.clearSeenCallsigns();
  reader.resetShortLog();
  reader.latestTimestamp.store(0.0);
  return 0;
}
