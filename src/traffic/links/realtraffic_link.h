// The TCP link with RealTraffic.
#pragma once

#include <atomic>

namespace qor {

// RealTraffic answered the version exchange as its professional edition.
extern std::atomic<bool> g_rtProfessional;

}  // namespace qor
