// Quality factors of a stand list: weighted scores of its real and soft options.
#include "apf/quality_factors.h"

#include <algorithm>
#include <bitset>
#include <cmath>

#include <fmt/format.h>

namespace qor {

QualityFactors g_qualityFactors;

namespace {

struct RadiusWeight {
  double upToNm;
  double weight;
};
// Kept as the program always weighed; every real stand falls into the first row.
constexpr RadiusWeight kRadiusWeights[] = {{7.0, 0.3}, {10.0, 1.5}};
constexpr double kLargeStandWeight = 1.0;
constexpr double kScoreToFactor = 0.00625;  // a score of 16000 is 100
constexpr double kOptionScore = 20.0;
constexpr double kMaxOptionsScore = 4000.0;
constexpr double kGroupScore = 10000.0;
constexpr double kDayScore = 100.0;
constexpr double kHalfHourScore = 2.0;
constexpr double kMaxHalfHours = 600.0;
constexpr std::int32_t kMaxFactor = 100;
constexpr std::int32_t kShowSoftBelow = 45;

double lf_weight(const Stand& stand) {
  for (const RadiusWeight& row : kRadiusWeights)
    if (stand.radius <= row.upToNm) return row.weight;
  return kLargeStandWeight;
}

struct GroupScore {
  double options = 0.0;
  std::bitset<8> days;
  double halfHours = 0.0;
  double score() const {
    if (options == 0.0) return 0.0;
    return std::min(kOptionScore * options, kMaxOptionsScore) + kGroupScore + kDayScore * static_cast<double>(days.count()) +
           kHalfHourScore * std::min(halfHours, kMaxHalfHours);
  }
};

std::int32_t lf_factor(double sum, double totalWeight) {
  const double value = std::round(sum / totalWeight * kScoreToFactor);
  return static_cast<std::int32_t>(std::clamp(value, 0.0, static_cast<double>(kMaxFactor)));
}

}  // namespace

QualityFactors gf_calcQualityFactors(const std::vector<Stand>& stands) {
  const bool anyOption = std::any_of(stands.begin(), stands.end(), [](const Stand& s) { return !s.options.empty(); });
  if (!anyOption) return {-1, -1};
  double totalWeight = 0.0;
  double realSum = 0.0;
  double softSum = 0.0;
  for (const Stand& stand : stands) {
    const double weight = lf_weight(stand);
    totalWeight += weight;
    GroupScore real;
    GroupScore soft;
    for (const StandOption& option : stand.options) {
      if (option.nr == 0) continue;
      GroupScore& group = option.real != 0 ? real : soft;
      group.options += 1.0;
      if (option.day >= 1 && option.day <= 7) group.days.set(option.day);
      group.halfHours += static_cast<double>(option.hh.count());
    }
    realSum += real.score() * weight;
    softSum += soft.score() * weight;
  }
  return {lf_factor(realSum, totalWeight), lf_factor(softSum, totalWeight)};
}

QualityFactors gf_calcQualityFactors() { return gf_calcQualityFactors(g_stands); }

std::string gf_qualityFactorText(const QualityFactors& factors) {
  if (factors.real < 0 && factors.soft < 0) return "  ";
  if (factors.real < kShowSoftBelow) return fmt::format("{:2}/{:2}", factors.real, factors.soft);
  return fmt::format("{:2}", factors.real);
}

std::string gf_qualityFactorText() { return gf_qualityFactorText(g_qualityFactors); }

}  // namespace qor
