#include "drift_fit.h"
#include "median_slope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

constexpr long double kDay = 86400.0L;

// Offsets of a clock losing `rate` s/day, at the given days, with `noise`
// added point by point.
std::vector<FitPoint> line(long double rate, const std::vector<long double>& days,
                           const std::vector<long double>& noise = {}) {
  std::vector<FitPoint> points;
  for (std::size_t i = 0; i < days.size(); ++i) {
    points.push_back(FitPoint{days[i] * kDay, rate * days[i] + (i < noise.size() ? noise[i] : 0)});
  }
  return points;
}

TEST(DriftFit, ExactOffsetsGiveTheExactRateWithAnHonestMarginFromThePrior) {
  for (const long double rate : {0.3L, -5.2L, 17.3L}) {
    const DriftFit fit = fitDrift(line(rate, {0, 3, 10.5, 24, 31}));
    ASSERT_TRUE(fit.usable) << fit.why;
    EXPECT_NEAR(static_cast<double>(fit.rate), static_cast<double>(rate), 1e-9);
    // Five points that agree exactly still leave the reading error unknown.
    EXPECT_GT(fit.rateMargin, 0.01L);
    EXPECT_LT(fit.rateMargin, 0.2L);
    for (const bool aside : fit.setAside) EXPECT_FALSE(aside);
  }
}

TEST(DriftFit, TwoPointsFitWithTheWidestMargin) {
  const DriftFit two = fitDrift(line(2.0L, {0, 3}));
  const DriftFit five = fitDrift(line(2.0L, {0, 1, 2, 3, 3}));
  ASSERT_TRUE(two.usable && five.usable);
  EXPECT_NEAR(static_cast<double>(two.rate), 2.0, 1e-9);
  EXPECT_GT(two.rateMargin, five.rateMargin);
}

TEST(DriftFit, ABlunderIsSetAsideAndDoesNotMoveTheRate) {
  for (const long double blunder : {3.0L, -3.0L, 40.0L}) {
    std::vector<long double> noise = {0, 0.1L, -0.2L, 0.15L, 0, -0.1L, 0.2L};
    noise[4] = blunder;
    const DriftFit fit = fitDrift(line(1.3L, {0, 4, 11, 17, 25, 30, 41}, noise));
    ASSERT_TRUE(fit.usable);
    for (std::size_t i = 0; i < noise.size(); ++i) {
      EXPECT_EQ(fit.setAside[i], i == 4) << "point " << i << ", blunder " << double(blunder);
    }
    EXPECT_NEAR(static_cast<double>(fit.rate), 1.3, 0.02);
    EXPECT_NEAR(static_cast<double>(fit.residuals[4]), static_cast<double>(blunder), 0.3);
  }
}

TEST(DriftFit, ReadingErrorsBelowASecondAreNeverSetAside) {
  const DriftFit fit = fitDrift(line(2.0L, {0, 5, 10, 15, 20, 25}, {0, 0, 0, 0.9L, 0, 0}));
  for (const bool aside : fit.setAside) EXPECT_FALSE(aside);
}

TEST(DriftFit, ASeriesShorterThanFourHoursGivesNoRate) {
  for (const auto& days : {std::vector<long double>{0}, {0, 0.1L}, {0, 0.05L, 0.16L}}) {
    const DriftFit fit = fitDrift(line(2.0L, days));
    EXPECT_FALSE(fit.usable);
    EXPECT_NE(fit.why.find("at least 4 h"), std::string::npos) << fit.why;
  }
  EXPECT_TRUE(fitDrift(line(2.0L, {0, 0.17L})).usable);
}

TEST(DriftFit, The95PercentIntervalHoldsTheTrueRateAboutThatOften) {
  // Readings off by a Gaussian 0.25 s, checks 3 to 14 days apart over 180
  // days, one in twenty a blunder of 3 s either way.
  std::mt19937_64 random(7);
  std::normal_distribution<double> reading(0, 0.25);
  std::uniform_real_distribution<double> gap(3, 14);
  int held = 0;
  const int series = 400;
  for (int run = 0; run < series; ++run) {
    std::vector<long double> days = {0};
    std::vector<long double> noise = {0};
    while (days.back() < 180) {
      days.push_back(days.back() + gap(random));
      noise.push_back(reading(random) + (random() % 20 == 0 ? (random() % 2 ? 3 : -3) : 0));
    }
    const DriftFit fit = fitDrift(line(2.0L, days, noise));
    if (std::fabs(fit.rate - 2.0L) <= fit.rateMargin) ++held;
  }
  EXPECT_GE(held, series * 90 / 100);
  EXPECT_LE(held, series * 99 / 100);
}

TEST(DriftFit, LevelsShareTheSlopeEachWithItsOwnIntercept) {
  // Moved by 300 s after day 10 and by -40 s after day 20; left out: a
  // reading not counted, and a pair across levels that alone would give a
  // slope far off.
  std::vector<FitPoint> points = line(1.5L, {0, 4, 10, 14, 17, 20, 26, 30, 33},
                                      {0, 0.1L, -0.1L, 0.05L, 0, 0.1L, -0.05L, 0, 500});
  std::vector<bool> counted(points.size(), true);
  counted.back() = false;
  for (std::size_t i = 3; i < points.size(); ++i) points[i].offset += 300, points[i].level = 1;
  for (std::size_t i = 6; i < points.size(); ++i) points[i].offset -= 40, points[i].level = 2;
  const DriftFit fit = fitDrift(points, counted);
  ASSERT_TRUE(fit.usable) << fit.why;
  EXPECT_NEAR(static_cast<double>(fit.rate), 1.5, 0.02);
  ASSERT_EQ(fit.levels.size(), 3u);
  EXPECT_EQ(fit.used, 8u);
  for (const bool aside : fit.setAside) EXPECT_FALSE(aside);
  EXPECT_NEAR(static_cast<double>(fittedOffset(fit, 40 * kDay, 1)), 360, 0.5);
  EXPECT_NEAR(static_cast<double>(fittedOffset(fit, 40 * kDay)), 320, 0.5);
  // The level of three points is surer than that of two.
  EXPECT_LT(fittedOffsetMargin(fit, 15 * kDay, 1), fittedOffsetMargin(fit, 15 * kDay, 2));
  EXPECT_GT(readingMargin(fit, 30 * kDay), fittedOffsetMargin(fit, 30 * kDay));
  EXPECT_NEAR(static_cast<double>(fit.residuals.back()), 500, 1);
  // Pairs across levels do not count toward the median slope.
  EXPECT_NEAR(static_cast<double>(medianPairSlope(std::vector<FitPoint>(points.begin(), points.end() - 1)) * kDay),
              1.5, 0.05);
  // Each level a single point: no slope can be seen within any.
  EXPECT_FALSE(fitDrift({FitPoint{0, 0, 0}, FitPoint{kDay, 9, 1}}).usable);
}

TEST(DriftFit, StudentQuantiles) {
  EXPECT_NEAR(static_cast<double>(studentT975(1)), 12.706, 1e-3);
  EXPECT_NEAR(static_cast<double>(studentT975(10)), 2.228, 1e-3);
  EXPECT_NEAR(static_cast<double>(studentT975(40)), 2.021, 1e-3);
  EXPECT_NEAR(static_cast<double>(studentT975(120)), 1.980, 1e-3);
}

TEST(DriftFit, PredictedOffsetIsSurestInsideTheSeries) {
  const DriftFit fit = fitDrift(line(2.0L, {0, 10, 20, 30}, {0.2L, -0.2L, 0.1L, -0.1L}));
  EXPECT_LT(fittedOffsetMargin(fit, 15 * kDay), fittedOffsetMargin(fit, 120 * kDay));
  EXPECT_NEAR(static_cast<double>(fittedOffset(fit, 40 * kDay)), 80.0, 0.5);
}

}  // namespace
