#include "off_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr long double kDay = 86400;

struct Interval {
  long double upDays;
  long double offDays;
};

// A series whose checks, after each interval, found the clock's uncorrected
// offset to be systemRate * up + delta * off (s/day), read with Gaussian
// noise `noise`; checks.dat copied clocks.dat's time off at each.
struct Series {
  Series(const std::vector<Interval>& intervals, long double systemRate, long double delta,
         double noise, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<double> error(0, noise);
    history.hasSeries = true;
    history.offTime = OffTimeTotals{true, 0, 0};
    series.points.push_back(FitPoint{0, 0});
    series.checkOf.push_back(kSeriesStart);
    series.counted.push_back(true);
    long double up = 0, off = 0;
    for (const Interval& interval : intervals) {
      up += interval.upDays, off += interval.offDays;
      CheckRecord check;
      check.offTime = OffTimeTotals{true, off * kDay, 0};
      history.checks.push_back(check);
      series.points.push_back(
          FitPoint{(up + off) * kDay, systemRate * up + delta * off + error(random)});
      series.checkOf.push_back(history.checks.size() - 1);
      series.counted.push_back(true);
    }
  }
  CheckHistory history;
  SeriesPoints series;
};

// Months whose share of time off varies, as weekends and holidays make it.
const std::vector<Interval> kVaryingShare = {{8, 22}, {12, 18}, {6, 25}, {10, 21},
                                             {15, 14}, {7, 23}, {11, 19}, {9, 22}};

TEST(OffRate, ChecksWithAVaryingShareOfTimeOffTellTheRatesApart) {
  for (const long double delta : {0.4L, -0.3L, 0.15L}) {
    const Series made(kVaryingShare, -5, delta, 0.25);
    const OffRateFit fit = fitOffRate(made.history, made.series);
    ASSERT_TRUE(fit.usable) << "delta " << static_cast<double>(delta) << ": " << fit.why;
    EXPECT_NEAR(static_cast<double>(fit.delta), static_cast<double>(delta),
                static_cast<double>(fit.margin))
        << "delta " << static_cast<double>(delta);
    EXPECT_LT(fit.margin, kOffRateWidest);
    EXPECT_NEAR(static_cast<double>(fit.systemRate), -5, 0.1);
  }
}

TEST(OffRate, AShareThatNeverVariesLeavesTheDayRateAlone) {
  // Every month a third up: any split of the sum fits as well.
  const Series made(std::vector<Interval>(8, Interval{10, 20}), -5, 0.4, 0.25);
  const OffRateFit fit = fitOffRate(made.history, made.series);
  EXPECT_FALSE(fit.usable);
  EXPECT_FALSE(fit.why.empty());
}

TEST(OffRate, TooFewChecksOrNoneWithTheTimeOff) {
  const Series two({{8, 22}, {12, 18}}, -5, 0.4, 0.25);
  EXPECT_FALSE(fitOffRate(two.history, two.series).usable);

  Series older(kVaryingShare, -5, 0.4, 0.25);
  older.history.offTime.known = false;
  for (CheckRecord& check : older.history.checks) check.offTime.known = false;
  const OffRateFit fit = fitOffRate(older.history, older.series);
  EXPECT_FALSE(fit.usable);
  EXPECT_EQ(fit.why, "fewer than three checks count the time off");
}

TEST(OffRate, AReadingFarOffIsSetAside) {
  Series made(kVaryingShare, -5, 0.4, 0.05);
  made.series.points[4].offset += 30;
  const OffRateFit fit = fitOffRate(made.history, made.series);
  ASSERT_TRUE(fit.usable) << fit.why << " " << static_cast<double>(fit.delta) << " ± "
                          << static_cast<double>(fit.margin) << " from " << fit.used;
  EXPECT_NEAR(static_cast<double>(fit.delta), 0.4, 0.05);
  EXPECT_EQ(fit.used, made.series.points.size() - 1);
}

// The extra: what a boot's correction over the time off made beyond the
// series' account at the system clock's rate and the day's rate of the RTC.
TEST(OffRate, EachBootAddsItsTimeOffAndTheExtraItsCorrectionMade) {
  ClocksState clocks;
  clocks.systemRate = -5;
  addOffTime(clocks, 0.5L * kDay, 2.3L, 2.0L);
  EXPECT_DOUBLE_EQ(static_cast<double>(clocks.offTimeSeconds), 43200);
  EXPECT_NEAR(static_cast<double>(clocks.offTimeExtra), (2.3 - 2.0 + 5) * 0.5, 1e-12);
  addOffTime(clocks, -10, 2.3L, 2.0L);  // a clock set back: no time off
  addOffTime(clocks, 100, NAN, 2.0L);
  EXPECT_DOUBLE_EQ(static_cast<double>(clocks.offTimeSeconds), 43200);
}

}  // namespace
