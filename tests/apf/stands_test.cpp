// Half-hour texts and the overlap links between stands.
#include "apf/stands.h"

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "support/test_support.h"

namespace qor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

HalfHourSet lf_bits(std::initializer_list<int> hours) {
  HalfHourSet set;
  for (int h : hours) set.set(static_cast<std::size_t>(h));
  return set;
}

// Both ends are included, so lf_run(0, 47) is the whole day. A start above the end gives an empty
// set.
HalfHourSet lf_run(int from, int to) {
  HalfHourSet set;
  for (int h = from; h <= to; ++h) set.set(static_cast<std::size_t>(h));
  return set;
}

// The parser reports bad text through the log, so these tests need an open log and a temporary
// folder around it.
class HalfHourTextTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    gf_openLog();
  }
};

struct HoursRow {
  const char* name;
  const char* text;
  HalfHourSet expected;
  const char* warning;  // empty: no warning at all
};

// A run is taken whole or not at all: 4:48 gives nothing, although 4 is a valid hour. A list keeps
// its good parts: 0,47,48 gives 0 and 47 with a warning for 48. Reading stops at a letter after
// digits, so 5a is 5 without a warning, while a sign in front makes the part invalid. Empty text
// is a valid empty set.
TEST_F(HalfHourTextTest, ParsesRunsAndListsAndWarnsOnBadTokens) {
  const HoursRow rows[] = {
      {"single hour", "5", lf_bits({5}), ""},
      {"run of one", "12:12", lf_bits({12}), ""},
      {"whole day", "0:47", lf_run(0, 47), ""},
      {"list with blanks", " 7 , 9 ", lf_bits({7, 9}), ""},
      {"empty text", "", HalfHourSet(), ""},
      {"descending run", "3:1", HalfHourSet(), "==> gf_hours2bitset descending range not allowed (3:1 in 3:1)"},
      {"two colons", "1:2:3", HalfHourSet(), "==> gf_hours2bitset more than one colon char in: 1:2:3"},
      {"run without start", ":5", HalfHourSet(), "==> gf_hours2bitset invalid hour '' in :5"},
      {"run with bad end", "4:48", HalfHourSet(), "==> gf_hours2bitset invalid hour '48' in 4:48"},
      {"list beyond the day", "0,47,48", lf_bits({0, 47}), "==> gf_hours2bitset invalid hour '48' in 0,47,48"},
      {"empty list part", "3,,5", lf_bits({3, 5}), "==> gf_hours2bitset invalid hour '' in 3,,5"},
      {"negative", "-1", HalfHourSet(), "==> gf_hours2bitset invalid hour '-1' in -1"},
      {"letter after digits", "5a", lf_bits({5}), ""},
      {"overflowing number", "99999999999", HalfHourSet(),
       "==> gf_hours2bitset invalid hour '99999999999' in 99999999999"},
      {"plus sign", "+5", HalfHourSet(), "==> gf_hours2bitset invalid hour '+5' in +5"},
  };
  for (const HoursRow& r : rows) {
    // Opens the log anew for each row. Otherwise the rows that expect no warning would find those
    // of the rows before them.
    gf_openLog();
    EXPECT_EQ(gf_hours2bitset(r.text), r.expected) << r.name;
    const std::string log = test::logText();
    if (std::string(r.warning).empty())
      EXPECT_THAT(log, Not(HasSubstr("==>"))) << r.name;
    else
      EXPECT_THAT(log, HasSubstr(std::string(r.warning) + "\n")) << r.name;
  }
}

TEST_F(HalfHourTextTest, ListWithTwoBadPartsWarnsForEach) {
  EXPECT_EQ(gf_hours2bitset("x,2,50"), lf_bits({2}));
  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("invalid hour 'x' in x,2,50"));
  EXPECT_THAT(log, HasSubstr("invalid hour '50' in x,2,50"));
}

struct TextFormRow {
  const char* name;
  HalfHourSet set;
  std::optional<std::string> range;
  std::optional<std::string> list;
};

// The range form exists only for an unbroken run: 4,5,6 gives "4:6" and a single hour gives just
// its number, but 4,6 has a gap and gives no range.
TEST(HalfHourTexts, RangeAndListForms) {
  const TextFormRow rows[] = {
      {"run", lf_bits({4, 5, 6}), "4:6", "4,5,6"},
      {"single", lf_bits({9}), "9", "9"},
      {"gap", lf_bits({4, 6}), std::nullopt, "4,6"},
      {"empty", HalfHourSet(), std::nullopt, std::nullopt},
      {"whole day", lf_run(0, 47), "0:47", std::nullopt},
      {"list of three", lf_bits({3, 4, 7}), std::nullopt, "3,4,7"},
  };
  for (const TextFormRow& r : rows) {
    EXPECT_EQ(gf_bitsetToRange(r.set), r.range) << r.name;
    // A row without a list text skips this check and does not demand an empty result. The empty
    // set is therefore checked by itself after the loop, and nothing is said about the list form
    // of a whole day.
    if (r.list) {
      EXPECT_EQ(gf_bitsetToList(r.set), r.list) << r.name;
    }
  }
  EXPECT_EQ(gf_bitsetToList(HalfHourSet()), std::nullopt);
}

// ---- adjacency ----

Stand lf_stand(double lat, double lon, double radiusNm) {
  // Takes the radius in nautical miles, the unit of the overlap rule, and passes metres to the
  // constructor: 0.02 nm is 37.04 m.
  return Stand("S", {}, lat, lon, 0.0, radiusNm * 1852.0, 0, 0, 0);
}

// The pair rule over every ordered pair, as the invariant states it.
std::vector<std::vector<std::uint32_t>> lf_allPairs(const std::vector<Stand>& stands) {
  // A slow reference result that needs only positions and radii, so it can be worked out before
  // the stands are numbered. Entry a holds the links of stand a.
  std::vector<std::vector<std::uint32_t>> out(stands.size());
  for (std::size_t a = 0; a < stands.size(); ++a)
    for (std::size_t b = 0; b < stands.size(); ++b) {
      if (a == b) continue;
      const double d = gf_distanceNm(LatLon{stands[a].latitude, stands[a].longitude},
                                     LatLon{stands[b].latitude, stands[b].longitude});
      // Stands are numbered from 1, hence b + 1. Since b runs upwards, each list is in ascending
      // order, and the comparison with the linked stands expects that same order.
      if (stands[a].radius + stands[b].radius > 1.1 * d) out[a].push_back(static_cast<std::uint32_t>(b + 1));
    }
  return out;
}

struct AdjacencyRow {
  const char* name;
  double apartNm;
  bool adjacent;
};

// Two radii of 0.02 add up to 0.04. At 0.036 nm the limit is 1.1 * 0.036 = 0.0396, so the stands
// overlap; at 0.037 nm it is 0.0407 and they do not. The link must show on both stands or on
// neither.
TEST(StandAdjacency, OverlapRuleAtTheBoundary) {
  const AdjacencyRow rows[] = {
      {"0.036 nm apart overlap (0.04 > 0.0396)", 0.036, true},
      {"0.037 nm apart do not", 0.037, false},
  };
  for (const AdjacencyRow& r : rows) {
    // Along a meridian one nautical mile is one minute of latitude.
    std::vector<Stand> stands{lf_stand(50.0, 8.0, 0.02), lf_stand(50.0 + r.apartNm / 60.0, 8.0, 0.02)};
    gf_numberAndLinkStands(stands);
    EXPECT_EQ(stands[0].sid, 1u) << r.name;
    EXPECT_EQ(stands[1].sid, 2u) << r.name;
    EXPECT_EQ(stands[0].adjacent, r.adjacent ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{}) << r.name;
    EXPECT_EQ(stands[1].adjacent, r.adjacent ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{}) << r.name;
  }
}

// The fixed seed makes the random field repeatable from run to run. Offsets of up to 0.004 degrees
// of latitude are about 0.24 nm, dense enough for radii of up to 0.04 nm to overlap often. The
// huge stand would be missed by a search that looks only as far as ordinary radii reach.
TEST(StandAdjacency, SweepEqualsAllPairsAndLeavesOutTheStandItself) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> offset(-0.004, 0.004);
  std::uniform_real_distribution<double> radius(0.005, 0.04);
  std::vector<Stand> stands;
  for (int i = 0; i < 300; ++i) stands.push_back(lf_stand(50.03 + offset(rng), 8.56 + offset(rng), radius(rng)));
  // Two at the same place and a huge one that reaches across the field.
  stands.push_back(lf_stand(50.03, 8.56, 0.02));
  stands.push_back(lf_stand(50.03, 8.56, 0.02));
  stands.push_back(lf_stand(50.031, 8.561, 0.3));
  const auto expected = lf_allPairs(stands);
  gf_numberAndLinkStands(stands);
  std::size_t links = 0;
  // Lists are compared by index, so numbering must leave the stands in the order in which they
  // were passed.
  for (std::size_t i = 0; i < stands.size(); ++i) {
    EXPECT_EQ(stands[i].adjacent, expected[i]) << "stand " << i + 1;
    // Two stands at the same place are at distance 0, as a stand is to itself, so the stand has to
    // be left out by its number and not by its distance.
    EXPECT_THAT(stands[i].adjacent, Not(::testing::Contains(stands[i].sid)));
    links += stands[i].adjacent.size();
  }
  EXPECT_GT(links, 300u);  // the fixture really has overlaps to find
}

// Before the erase the second stand has number 2 and a link to 1. It then becomes number 1 itself,
// so a link left over from the first numbering would point at the stand that holds it.
TEST(StandAdjacency, RenumberingReplacesOldLinks) {
  std::vector<Stand> stands{lf_stand(50.0, 8.0, 0.02), lf_stand(50.0, 8.0, 0.02)};
  gf_numberAndLinkStands(stands);
  stands.erase(stands.begin());
  gf_numberAndLinkStands(stands);
  EXPECT_EQ(stands[0].sid, 1u);
  EXPECT_TRUE(stands[0].adjacent.empty());
}

// The list is emptied without giving its memory back, so refilling it to the same size needs no
// new allocation.
TEST(StandList, ClearKeepsCapacity) {
  g_stands.assign(10, lf_stand(1.0, 1.0, 0.01));
  const std::size_t capacity = g_stands.capacity();
  gf_clearStands();
  EXPECT_TRUE(g_stands.empty());
  EXPECT_EQ(g_stands.capacity(), capacity);
}

}  // namespace
}  // namespace qor
