// The UDP readers of RealTraffic's traffic and QNH datagrams.
#pragma once

#include <atomic>
#include <limits>

namespace qor {

class TrafficReader {
 public:
  // Seconds since 1970 of the last datagram whose time could be read; 0 until then and after a reset.
  std::atomic<double> latestTimestamp{0.0};
  // Feet; the park airport's elevation once its file was read, NaN while none is known.
  std::atomic<double> referenceElevationFt{std::numeric_limits<double>::quiet_NaN()};
};

extern TrafficReader g_trafficReader;

}  // namespace qor
