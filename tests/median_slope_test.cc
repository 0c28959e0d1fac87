/*
 * Checks medianPairSlope in two ways: against medians worked out by hand, and against a plain
 * reference that lists and sorts every slope. Small tables cover odd and even counts, equal times,
 * outliers and separate levels, while seeded random sets compare the two on hundreds of points.
 * Results are compared for exact equality, so both sides must round alike, down to the mean of the
 * two middle slopes. Sets without a usable pair are tested apart, because NaN never equals itself.
 */
#include "median_slope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// The median the plain way: every slope listed and sorted.
long double bruteForceMedian(const std::vector<FitPoint>& points) {
  std::vector<long double> slopes;
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      // Points may come in any order of time: a negative run goes with a negated offset
      // difference, so the slope is the same either way round.
      const long double run = points[j].ownTime - points[i].ownTime;
      if (points[i].level == points[j].level && run != 0) {
        slopes.push_back((points[j].offset - points[i].offset) / run);
      }
    }
  }
  if (slopes.empty()) return std::nanl("");
  std::sort(slopes.begin(), slopes.end());
  const std::size_t middle = slopes.size() / 2;
  // An even count takes the mean of the two middle slopes: the case with ties in time leaves
  // -0.25, 0, 0.25 and 0.5, hence 0.125.
  return slopes.size() % 2 == 1 ? slopes[middle] : (slopes[middle - 1] + slopes[middle]) / 2;
}

std::string describe(const std::vector<FitPoint>& points) {
  std::string text;
  for (const FitPoint& point : points) {
    text += "(" + std::to_string(static_cast<double>(point.ownTime)) + ", " +
            std::to_string(static_cast<double>(point.offset)) + ", " + std::to_string(point.level) + ") ";
  }
  return text;
}

TEST(MedianPairSlope, SmallCasesMatchEverySlopeSorted) {
  const struct {
    const char* what;
    std::vector<FitPoint> points;
    long double median;
  } cases[] = {
      {"two points", {{0, 0}, {10, 5}}, 0.5L},
      {"three points, odd count", {{0, 0}, {10, 5}, {20, 20}}, 1.0L},
      {"four points, even count", {{0, 0}, {1, 1}, {2, 4}, {3, 9}}, 3.0L},
      {"ties in time are left out", {{0, 0}, {0, 4}, {8, 2}, {8, 4}}, 0.125L},
      {"a straight line: every slope equal", {{0, 0}, {2, 1}, {4, 2}, {6, 3}, {8, 4}}, 0.5L},
      {"the middle in a run of equal slopes",
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {5, 100}}, 1.0L},
      {"the upper middle slope begins a run of equal ones", {{0, 0}, {1, 1}, {2, 2}, {3, 0}}, 0.5L},
      {"an outlier does not move it", {{0, 0}, {1, 2}, {2, 4}, {3, 600}, {4, 8}, {5, 10}}, 2.0L},
      {"pairs across levels do not count",
       {{0, 0, 0}, {10, 10, 0}, {20, 20, 0}, {30, 0, 1}, {40, -50, 1}, {50, -100, 1}}, -2.0L},
      {"one pair in each level, the mean of their slopes",
       {{0, 0, 0}, {10, 10, 0}, {0, 0, 1}, {10, 30, 1}}, 2.0L},
      {"negative levels and times", {{-5, 1, -3}, {-1, 3, -3}, {7, 9, 4}}, 0.5L},
  };
  for (const auto& test : cases) {
    // The typed median guards against a mistake shared by the function and the reference.
    EXPECT_EQ(medianPairSlope(test.points), test.median) << test.what;
    EXPECT_EQ(medianPairSlope(test.points), bruteForceMedian(test.points)) << test.what;
  }
}

TEST(MedianPairSlope, NoPairAtDifferentTimesInOneLevelGivesNotANumber) {
  const std::vector<FitPoint> cases[] = {
      {}, {{5, 1}}, {{5, 1}, {5, 2}, {5, 3}}, {{0, 0, 0}, {10, 3, 1}, {20, 4, 2}}};
  for (const auto& points : cases) EXPECT_TRUE(std::isnan(medianPairSlope(points))) << describe(points);
}

// Hundreds of points give tens of thousands of slopes, more than are ever
// listed at once, so these go through the sampled rounds.
TEST(MedianPairSlope, RandomSetsMatchEverySlopeSorted) {
  std::mt19937_64 random(11);
  std::normal_distribution<long double> noise(0, 0.25L);
  std::uniform_real_distribution<long double> time(0, 180 * 86400.0L);
  for (int set = 0; set < 12; ++set) {
    const int count = 200 + set * 25;
    std::vector<FitPoint> points;
    for (int i = 0; i < count; ++i) {
      const long double at = time(random);
      // About one point in twenty lies 3 s off the line of 2 s a day, as an outlier.
      const long double blunder = random() % 20 == 0 ? 3.0L : 0.0L;
      // Every third set keeps all its points on one level; the others deal them over three, so
      // most of their pairs must be left out.
      points.push_back(FitPoint{at, 2.0L * at / 86400 + noise(random) + blunder, set % 3 == 0 ? 0 : i % 3});
    }
    EXPECT_EQ(medianPairSlope(points), bruteForceMedian(points)) << "set " << set;
  }
}

// Points on a small grid of whole numbers: many equal times and many equal
// slopes, the middle ones in long runs.
TEST(MedianPairSlope, RandomSetsWithManyTiesMatchEverySlopeSorted) {
  std::mt19937_64 random(12);
  for (int set = 0; set < 12; ++set) {
    const int count = 150 + set * 30;
    const int times = 3 + set * 2;
    std::vector<FitPoint> points;
    for (int i = 0; i < count; ++i) {
      const long double at = static_cast<long double>(random() % times);
      // Slopes are 0.5 + k / run with k from -2 to 2, so every pair with equal random parts gives
      // exactly 0.5.
      points.push_back(FitPoint{at, at / 2 + static_cast<long double>(random() % 3), 0});
    }
    EXPECT_EQ(medianPairSlope(points), bruteForceMedian(points)) << "set " << set;
  }
}

}  // namespace
