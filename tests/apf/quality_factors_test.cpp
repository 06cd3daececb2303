// Quality factors of a stand list and their text.
#include "apf/quality_factors.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qor {
namespace {

// Both ends of the run are included: 10 to 13 sets four half hours. The number 0 marks an option
// as out of use, which one row of the score table relies on.
StandOption lf_option(std::uint32_t day, int fromHalfHour, int toHalfHour, bool real, std::uint32_t nr = 1) {
  StandOption option;
  option.day = day;
  for (int h = fromHalfHour; h <= toHalfHour; ++h) option.hh.set(static_cast<std::size_t>(h));
  option.real = real ? 1 : 0;
  option.nr = nr;
  return option;
}

Stand lf_stand(std::vector<StandOption> options) { return Stand("A1", std::move(options), 50.0, 8.0, 0.0, 35.0, 0, 0, 0); }

// Day numbers cycle through 1 to 7 and each option covers all 48 half hours, so a large count
// fills the whole week.
std::vector<StandOption> lf_manyOptions(int count) {
  std::vector<StandOption> options;
  for (int i = 0; i < count; ++i) options.push_back(lf_option(static_cast<std::uint32_t>(i % 7 + 1), 0, 47, true));
  return options;
}

struct FactorRow {
  const char* name;
  std::vector<Stand> stands;
  QualityFactors expected;
};

// The first factor is for real options, the second for soft ones. -1 means that there are no
// options at all, while options that are all out of use give 0. The totals worked out beside the
// rows are divided by 160: 10128 / 160 = 63.3, shown as 63. With a second, empty stand half of
// that is 31.65, which rounds to 32.
TEST(QualityFactors, ScoresOfTheStandList) {
  const FactorRow rows[] = {
      {"no stands", {}, {-1, -1}},
      {"stands without options", {lf_stand({}), lf_stand({})}, {-1, -1}},
      {"options all out of use", {lf_stand({lf_option(3, 10, 13, true, 0), lf_option(3, 10, 13, false, 0)})}, {0, 0}},
      // 20 + 10000 + 100 + 8 = 10128 -> 63.3
      {"one real option", {lf_stand({lf_option(3, 10, 13, true)})}, {63, 0}},
      {"second stand without options halves it", {lf_stand({lf_option(3, 10, 13, true)}), lf_stand({})}, {32, 0}},
      {"one soft option", {lf_stand({lf_option(3, 10, 13, false)})}, {0, 63}},
      // 4000 + 10000 + 700 + 1200 = 15900 -> 99.4
      {"300 options on seven days", {lf_stand(lf_manyOptions(300))}, {99, 0}},
      // Two days count once each; a day outside 1..7 counts no day: 40 + 10000 + 100 + 4 -> 63.2
      {"day outside the week", {lf_stand({lf_option(1, 5, 5, true), lf_option(9, 6, 6, true)})}, {63, 0}},
  };
  for (const FactorRow& r : rows) EXPECT_EQ(gf_calcQualityFactors(r.stands), r.expected) << r.name;
}

TEST(QualityFactors, WithoutArgumentsUsesTheStandList) {
  g_stands = {lf_stand({lf_option(3, 10, 13, true)})};
  EXPECT_EQ(gf_calcQualityFactors(), (QualityFactors{63, 0}));
  // An emptied list must give the same -1 pair as a list that was never filled.
  gf_clearStands();
  EXPECT_EQ(gf_calcQualityFactors(), (QualityFactors{-1, -1}));
}

struct TextRow {
  QualityFactors factors;
  const char* text;
};

// Numbers below 10 are padded to two places, so 5 and 0 give " 5/ 0". At exactly 45 the soft
// factor is already left out, and -1 gives two blanks, which keeps the width.
TEST(QualityFactors, Text) {
  // The soft factor is shown only below a real factor of 45.
  const TextRow rows[] = {{{44, 10}, "44/10"}, {{5, 0}, " 5/ 0"}, {{62, 10}, "62"},
                          {{80, 3}, "80"},     {{45, 1}, "45"},    {{-1, -1}, "  "}};
  for (const TextRow& r : rows) EXPECT_EQ(gf_qualityFactorText(r.factors), r.text) << r.text;
  g_qualityFactors = {44, 10};
  EXPECT_EQ(gf_qualityFactorText(), "44/10");
  // The factors are global, so they are put back for later tests.
  g_qualityFactors = {};
}

}  // namespace
}  // namespace qor
