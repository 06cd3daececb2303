// Great-circle geodesy on a sphere where one minute of arc is one nautical mile, and random choice.
#pragma once

#include <cmath>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/util.h"

namespace qor {

inline constexpr double g_deg2rad = 0.017453292519943295;
inline constexpr double g_rad2deg = 57.29577951308232;
inline constexpr double g_twoPi = 6.283185307179586;
inline constexpr double g_earthDiameterNm = 6875.493541569878;
inline constexpr double g_footInRadians = 4.787404208238998e-8;

// An angle or a difference of angles into (-pi, pi].
inline double gf_normalizedRad(double angle) {
  const double r = std::remainder(angle, g_twoPi);
  return r <= -g_twoPi / 2.0 ? r + g_twoPi : r;
}

double gf_distanceNm(const LatLon& a, const LatLon& b);
double gf_courseRad(const LatLon& from, const LatLon& to);  // [0, 2 pi)
LatLon gf_destination(const LatLon& start, double courseRad, double distanceFt);

// The calling thread's generator, seeded on the thread's first use.
std::mt19937& gf_rng();
std::size_t gf_randomIndex(std::size_t n);  // 0 without drawing while RANDOM is off or n < 2
void gf_shuffle(std::vector<std::uint16_t>& list);
double gf_randomVariation(double value, double percent);

}  // namespace qor
