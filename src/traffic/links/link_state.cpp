// State of the RealTraffic links read by other subsystems.
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/udp_reader.h"

namespace qor {

constinit TrafficReader g_trafficReader;
constinit std::atomic<bool> g_rtProfessional{false};

}  // namespace qor
