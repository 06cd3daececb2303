// Tests of the spherical geodesy and of the random choice.
#include "foundation/geo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/params.h"

namespace qor {
namespace {

constexpr double kPi = std::numbers::pi;
// One nautical mile is 1852 m, and 1852 / 0.3048 = 6076.11549 ft. It is needed because
// gf_destination takes feet while gf_distanceNm returns nautical miles.
constexpr double kFeetPerNm = 6076.11549;

// ---- distance ----

TEST(Geo, DistanceOfEqualPositionsIsZero) {
  // Compared exactly: equal positions may not leave a rounding residue, not even at a pole.
  EXPECT_EQ(gf_distanceNm({51.47, -0.46}, {51.47, -0.46}), 0.0);
  EXPECT_EQ(gf_distanceNm({-90.0, 0.0}, {-90.0, 0.0}), 0.0);
}

TEST(Geo, OneDegreeOfLatitudeIsSixtyNm) {
  EXPECT_NEAR(gf_distanceNm({0.0, 0.0}, {1.0, 0.0}), 60.0, 1e-9);
  EXPECT_NEAR(gf_distanceNm({45.0, 10.0}, {44.0, 10.0}), 60.0, 1e-9);
  EXPECT_NEAR(gf_distanceNm({0.0, 0.0}, {0.0, 1.0}), 60.0, 1e-9);  // along the equator as well
  // The longitudes differ by 359 degrees as plain numbers, but the short way over the date line is
  // 1 degree, thus 60 nm.
  EXPECT_NEAR(gf_distanceNm({0.0, 179.5}, {0.0, -179.5}), 60.0, 1e-9);
}

TEST(Geo, DistanceIsSymmetric) {
  const LatLon a{51.4775, -0.4614};
  const LatLon b{40.6413, -73.7781};
  // EXPECT_DOUBLE_EQ allows a few units in the last place, as swapping the positions may change
  // the rounding.
  EXPECT_DOUBLE_EQ(gf_distanceNm(a, b), gf_distanceNm(b, a));
  EXPECT_NEAR(gf_distanceNm(a, b), 2988.96, 0.01);  // spherical law of cosines, computed apart
}

TEST(Geo, AntipodesGiveHalfTheCircumferenceWithoutNaN) {
  // At 60 nm for each degree, 180 * 60 = 10800. Opposite points are the critical case, because the
  // inverse sine of a term that rounds above 1 would be NaN.
  const double half = 10800.0;  // 180 degrees of arc
  const struct {
    const char* name;
    LatLon a;
    LatLon b;
  } rows[] = {
      {"Equator", {0.0, 0.0}, {0.0, 180.0}},
      {"Poles", {90.0, 0.0}, {-90.0, 0.0}},
      {"Oblique", {33.3, -120.7}, {-33.3, 59.3}},
      {"NearAntipode", {33.3, -120.7}, {-33.3 + 1e-12, 59.3 - 1e-12}},
      // Here the haversine term rounds to one ulp above 1.
      {"RoundsBeyondOne", {11.620689719854511, -5.1993062212691257}, {-11.620689719854511, 174.80069377873087}},
  };
  for (const auto& row : rows) {
    const double d = gf_distanceNm(row.a, row.b);
    EXPECT_FALSE(std::isnan(d)) << row.name;
    EXPECT_NEAR(d, half, 1e-6) << row.name;
  }
}

// ---- course ----

TEST(Geo, CoursesOfTheFourDirections) {
  // Courses are radians clockwise from north, so west is 3/2 pi and not -1/2 pi.
  const struct {
    const char* name;
    LatLon to;
    double expected;
  } rows[] = {
      {"North", {1.0, 0.0}, 0.0},
      {"East", {0.0, 1.0}, kPi / 2},
      {"South", {-1.0, 0.0}, kPi},
      {"West", {0.0, -1.0}, 3 * kPi / 2},
  };
  for (const auto& row : rows) EXPECT_NEAR(gf_courseRad({0.0, 0.0}, row.to), row.expected, 1e-12) << row.name;
}

TEST(Geo, CourseStaysBelowTwoPi) {
  // A destination a hair west of due north gives a tiny negative angle that rounds to 2 pi.
  const double c = gf_courseRad({0.0, 0.0}, {10.0, -1e-300});
  EXPECT_GE(c, 0.0);
  // The upper bound is exclusive. Adding 2 pi to a tiny negative angle gives exactly 2 pi in a
  // double, which has to come out as 0 or stay below.
  EXPECT_LT(c, g_twoPi);
  // -0.0 compares equal to 0.0, so only the sign bit shows that a negative zero got through.
  EXPECT_FALSE(std::signbit(gf_courseRad({0.0, 0.0}, {10.0, -0.0})));
  // Equal positions have no direction; the result is defined as 0.
  EXPECT_EQ(gf_courseRad({5.0, 5.0}, {5.0, 5.0}), 0.0);
  // 7.5 is exact in binary, so the loop hits both ends, -180 and 180: 360 / 7.5 + 1 = 49 courses.
  for (double lon = -180.0; lon <= 180.0; lon += 7.5) {
    const double course = gf_courseRad({12.0, 34.0}, {-20.0, lon});
    EXPECT_GE(course, 0.0) << lon;
    EXPECT_LT(course, g_twoPi) << lon;
  }
}

TEST(Geo, CourseAcrossTheDateLineIsEast) {
  // The raw longitude difference of -359 degrees has to act as +1, or the course would point west.
  EXPECT_NEAR(gf_courseRad({0.0, 179.5}, {0.0, -179.5}), kPi / 2, 1e-12);
}

// ---- destination ----

TEST(Geo, DestinationAcrossTheDateLineWraps) {
  // 0.2 degrees along the equator are 12 nm. 179.9 + 0.2 = 180.1 lies beyond the date line and
  // becomes -179.9.
  const LatLon d = gf_destination({0.0, 179.9}, kPi / 2, 0.2 * 60.0 * kFeetPerNm);
  EXPECT_NEAR(d.lat, 0.0, 1e-9);
  EXPECT_NEAR(d.lon, -179.9, 1e-9);
}

TEST(Geo, DestinationLongitudeStaysInRange) {
  for (double course = 0.0; course < g_twoPi; course += 0.3) {
    // 3000 nm are 50 degrees of arc. From latitude 60 the northern courses therefore pass over the
    // pole: due north 60 + 50 = 110, which is latitude 70 on the other side.
    const LatLon d = gf_destination({60.0, 170.0}, course, 3000.0 * kFeetPerNm);
    EXPECT_GE(d.lon, -180.0) << course;
    EXPECT_LE(d.lon, 180.0) << course;
    EXPECT_GE(d.lat, -90.0) << course;
    EXPECT_LE(d.lat, 90.0) << course;
  }
}

TEST(Geo, DestinationOverAPoleHasNoNaN) {
  // Half the circumference from the north pole: the asin argument lands on -1 or a hair beyond.
  const LatLon d = gf_destination({90.0, 0.0}, 0.0, 10800.0 * kFeetPerNm);
  EXPECT_FALSE(std::isnan(d.lat));
  EXPECT_FALSE(std::isnan(d.lon));
  // The tolerance is wide because the inverse sine is steep near -1: an error of 1.1e-16 in its
  // argument already moves the latitude by about 8.5e-7 degrees. The longitude means nothing at a
  // pole, so it is only checked for NaN.
  EXPECT_NEAR(d.lat, -90.0, 1e-6);
  const LatLon e = gf_destination({89.9999999, 10.0}, 1.0, 10800.0 * kFeetPerNm);
  EXPECT_FALSE(std::isnan(e.lat));
  EXPECT_FALSE(std::isnan(e.lon));
  // Due north exactly onto the pole: the asin argument rounds to one ulp above 1.
  const LatLon f = gf_destination({86.80802450831645, 0.0}, 0.0, 1163688.703723127);
  EXPECT_FALSE(std::isnan(f.lat));
  EXPECT_NEAR(f.lat, 90.0, 1e-6);
}

TEST(Geo, DestinationThenDistanceAndCourseRoundTrip) {
  const LatLon start{47.46, 8.55};
  const struct {
    double course;
    double nm;
  } rows[] = {{0.3, 12.0}, {2.0, 250.0}, {4.0, 1000.0}, {5.9, 3.5}};
  for (const auto& row : rows) {
    const LatLon end = gf_destination(start, row.course, row.nm * kFeetPerNm);
    // Feet go in and nautical miles come back, so this also ties the two units together. The
    // distances stay far below half the circumference, where the course back to the end point is
    // unique.
    EXPECT_NEAR(gf_distanceNm(start, end), row.nm, 1e-6) << row.course;
    EXPECT_NEAR(gf_courseRad(start, end), row.course, 1e-9) << row.course;
  }
  // With no distance the course must not matter.
  const LatLon same = gf_destination(start, 1.0, 0.0);
  EXPECT_NEAR(same.lat, start.lat, 1e-12);
  EXPECT_NEAR(same.lon, start.lon, 1e-12);
}

// ---- random choice ----

// Sets RANDOM for one test and puts the previous value back.
class RandomSetting : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = RANDOM.value(); }
  void TearDown() override { RANDOM.setValue(saved_); }

 private:
  bool saved_ = true;
};

TEST_F(RandomSetting, OffGivesIndexZeroAndKeepsTheOrder) {
  RANDOM.setValue(false);
  // For n = 0 the result is 0 too, which is no valid index into an empty list, so a caller has to
  // check for that itself.
  for (std::size_t n : {0u, 1u, 2u, 1000u}) EXPECT_EQ(gf_randomIndex(n), 0u) << n;
  std::vector<std::uint16_t> list{1, 2, 3, 4, 5, 6, 7, 8};
  const auto before = list;
  gf_shuffle(list);
  EXPECT_EQ(list, before);
}

TEST_F(RandomSetting, SmallInputsDoNotDraw) {
  RANDOM.setValue(true);
  // A copy of the generator's state. Comparing it at the end shows a single draw, even one whose
  // result was thrown away.
  const std::mt19937 before = gf_rng();
  EXPECT_EQ(gf_randomIndex(1), 0u);
  EXPECT_EQ(gf_randomIndex(0), 0u);
  std::vector<std::uint16_t> one{42};
  gf_shuffle(one);
  EXPECT_EQ(one, std::vector<std::uint16_t>{42});
  std::vector<std::uint16_t> none;
  gf_shuffle(none);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(before == gf_rng());
}

TEST_F(RandomSetting, OnEveryIndexAppearsAndStaysInRange) {
  RANDOM.setValue(true);
  constexpr std::size_t n = 7;
  std::set<std::size_t> seen;
  // With even odds, the chance that one of the 7 indexes is missed in 2000 draws is below 1 in
  // 10^130.
  for (int i = 0; i < 2000; ++i) {
    const std::size_t index = gf_randomIndex(n);
    ASSERT_LT(index, n);
    seen.insert(index);
  }
  EXPECT_EQ(seen.size(), n);
}

TEST_F(RandomSetting, OnShuffleKeepsTheEntriesAndChangesTheOrder) {
  RANDOM.setValue(true);
  std::vector<std::uint16_t> sorted(20);
  for (std::uint16_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  bool changed = false;
  // One shuffle may by chance return the old order, so one changed order in ten rounds is enough.
  // Sorting each result back shows that no entry was lost or doubled.
  for (int round = 0; round < 10; ++round) {
    auto list = sorted;
    gf_shuffle(list);
    auto back = list;
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, sorted);
    changed = changed || list != sorted;
  }
  EXPECT_TRUE(changed);
}

TEST(RandomVariation, IsOneOfTheTwoExtremes) {
  bool up = false;
  bool down = false;
  for (int i = 0; i < 200; ++i) {
    const double v = gf_randomVariation(100.0, 10.0);
    // The percentage gives the two ends, 100 + 10 and 100 - 10, and nothing in between.
    ASSERT_TRUE(v == 110.0 || v == 90.0) << v;
    up = up || v == 110.0;
    down = down || v == 90.0;
  }
  EXPECT_TRUE(up);
  EXPECT_TRUE(down);
}

TEST(RandomVariation, NoPercentGivesTheValue) {
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(gf_randomVariation(100.0, 0.0), 100.0);
    // A negative percentage counts as none; it does not swap the two extremes.
    EXPECT_EQ(gf_randomVariation(100.0, -5.0), 100.0);
  }
}

TEST(RandomVariation, IgnoresTheRandomSetting) {
  // Saved and put back by hand, as this suite does not use the RandomSetting fixture.
  const bool saved = RANDOM.value();
  RANDOM.setValue(false);
  std::set<double> seen;
  for (int i = 0; i < 200; ++i) seen.insert(gf_randomVariation(50.0, 20.0));
  RANDOM.setValue(saved);
  // 20 percent of 50 is 10, so exactly 40 and 60 appear, although RANDOM is off.
  EXPECT_EQ(seen, (std::set<double>{40.0, 60.0}));
}

TEST(RandomGenerator, ThreadsDrawDifferentSequences) {
  // Both threads live at once, so a shared or identically seeded generator would show.
  constexpr int kDraws = 4;
  std::vector<std::uint32_t> first(kDraws);
  std::vector<std::uint32_t> second(kDraws);
  std::thread a([&] {
    for (auto& v : first) v = gf_rng()();
  });
  std::thread b([&] {
    for (auto& v : second) v = gf_rng()();
  });
  // Each thread fills its own list and both are read only after the joins, so no lock is needed.
  // Four equal 32-bit draws by chance would be 1 in 2^128.
  a.join();
  b.join();
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace qor
