// The UDP readers of RealTraffic's traffic and QNH datagrams.
#pragma once

#include <atomic>

namespace qor {

class TrafficReader {
 public:
  // Seconds since 1970 of the last datagram whose time could be read; 0 until then and after a reset.
  std::atomic<double> latestTimestamp{0.0};
};

extern TrafficReader g_trafficReader;

}  // namespace qor
