// Quality factors: how much learned stand use the park airport's stand list holds, 0..100.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apf/stands.h"

namespace qor {

// {real, soft}, each 0..100; both -1 when the stands hold no option at all.
struct QualityFactors {
  std::int32_t real = 0;
  std::int32_t soft = 0;
  bool operator==(const QualityFactors&) const = default;
};

// The park airport's factors. Start-up worker only.
extern QualityFactors g_qualityFactors;

QualityFactors gf_calcQualityFactors(const std::vector<Stand>& stands);
// Of g_stands.
QualityFactors gf_calcQualityFactors();
// The text of g_qualityFactors for the log and the window: "62/10", "80", or two blanks.
std::string gf_qualityFactorText();
std::string gf_qualityFactorText(const QualityFactors& factors);

}  // namespace qor
