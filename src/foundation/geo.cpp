// Spherical geodesy in nautical miles and the per-thread random choice.
#include "foundation/geo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "foundation/params.h"

namespace qor {

// Computes distances, courses and destinations on a sphere, and supplies the random choices.
// Positions come in as degrees and are turned to radians inside; distances come out in nautical
// miles, but gf_destination takes feet. The distance is the haversine form, half the central angle
// times the diameter: from 0/0 to 0/1 the half angle is 0.5 degrees, which gives 60. The random
// helpers all draw from gf_rng, so threads share no generator state and need no lock.
double gf_distanceNm(const LatLon& a, const LatLon& b) {
  const double phiA = a.lat * g_deg2rad;
  const double phiB = b.lat * g_deg2rad;
  const double sinHalfPhi = std::sin((phiB - phiA) / 2.0);
  const double sinHalfLambda = std::sin((b.lon - a.lon) * g_deg2rad / 2.0);
  // Rounding can push h just outside [0, 1] near the antipode; sqrt(1 - h) would then be NaN.
  const double h = std::clamp(sinHalfPhi * sinHalfPhi + std::cos(phiB) * std::cos(phiA) * sinHalfLambda * sinHalfLambda,
                              0.0, 1.0);
  return std::atan2(std::sqrt(h), std::sqrt(1.0 - h)) * g_earthDiameterNm;
}

double gf_courseRad(const LatLon& from, const LatLon& to) {
  const double phi1 = from.lat * g_deg2rad;
  const double phi2 = to.lat * g_deg2rad;
  const double dLambda = (to.lon - from.lon) * g_deg2rad;
  double theta = std::atan2(std::sin(dLambda) * std::cos(phi2),
                            std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda));
  // atan2 gives (-pi, pi], so western courses arrive negative: due west on the equator is -pi/2
  // and becomes 3 pi/2.
  if (theta < 0.0) theta += g_twoPi;
  // A tiny negative angle plus 2 pi rounds to 2 pi itself, which is north again; -0 is north too.
  if (!(theta > 0.0) || theta >= g_twoPi) return 0.0;
  return theta;
}

LatLon gf_destination(const LatLon& start, double courseRad, double distanceFt) {
  // The distance as an angle at the centre of the sphere.
  const double delta = distanceFt * g_footInRadians;
  const double phi1 = start.lat * g_deg2rad;
  // Rounding near a pole can push the sum past 1, for which asin would return NaN.
  const double sinArg = std::clamp(std::cos(courseRad) * std::sin(delta) * std::cos(phi1) + std::cos(delta) * std::sin(phi1),
                                   -1.0, 1.0);
  const double phi2 = std::asin(sinArg);
  const double dLambda = std::atan2(std::sin(courseRad) * std::sin(delta) * std::cos(phi1),
                                    std::cos(delta) - std::sin(phi2) * std::sin(phi1));
  // Brings the longitude back into -180 to 180 degrees: 179.9 plus 0.2 becomes -179.9.
  const double lambda2 = std::remainder(start.lon * g_deg2rad + dLambda, g_twoPi);
  return LatLon{phi2 * g_rad2deg, lambda2 * g_rad2deg};
}

namespace {

std::mt19937 lf_makeRng() {
  std::random_device device;
  const auto ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  const auto threadHash = std::hash<std::thread::id>{}(std::this_thread::get_id());
  // Clock and thread hash are mixed in, so the seed does not rest on random_device alone.
  std::seed_seq seed{static_cast<std::uint32_t>(device()), static_cast<std::uint32_t>(ns),
                     static_cast<std::uint32_t>(ns >> 32), static_cast<std::uint32_t>(threadHash)};
  return std::mt19937(seed);
}

}  // namespace

std::mt19937& gf_rng() {
  thread_local std::mt19937 rng = lf_makeRng();
  return rng;
}

std::size_t gf_randomIndex(std::size_t n) {
  // The n < 2 test also keeps n - 1 from wrapping round when n is 0.
  if (!RANDOM.value() || n < 2) return 0;
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(gf_rng());
}

void gf_shuffle(std::vector<std::uint16_t>& list) {
  if (!RANDOM.value() || list.size() < 2) return;
  std::shuffle(list.begin(), list.end(), gf_rng());
}

double gf_randomVariation(double value, double percent) {
  // Drawn before percent is looked at, so each call advances the generator by one number. The
  // lowest bit picks the sign: 200 with 5 percent gives 210 or 190, nothing in between.
  const std::uint32_t bits = gf_rng()();
  const double delta = percent > 0.0 ? value * percent / 100.0 : 0.0;
  return (bits & 1u) == 0 ? value + delta : value - delta;
}

}  // namespace qor
