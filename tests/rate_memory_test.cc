#include "rate_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

namespace {

constexpr long double kDay = 86400.0L;
constexpr long double kPi = 3.14159265358979323846L;

// The checks every `every` days over `days` of a clock whose rate (s/day) at
// day t is rate(t), each read with an error of σ 0.25 s, and the offset's
// integral summed day by day's tenth.
std::vector<FitPoint> checksOf(const std::function<long double(long double)>& rate,
                               long double every, long double days, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> reading(0, 0.25);
  std::vector<FitPoint> points{FitPoint{0, 0}};
  long double offset = 0;
  const long double step = 0.1L;
  for (long double t = 0, next = every; t + step <= days + 1e-9L; t += step) {
    offset += rate(t + step / 2) * step;
    if (t + step >= next - 1e-9L) {
      points.push_back(FitPoint{(t + step) * kDay, offset + reading(random)});
      next += every;
    }
  }
  return points;
}

// How far each check from the `from`th on is from where the checks before it
// put it, RMS: what the clock is off at each check when corrected at the
// rate fitted at the one before.
long double predictionRms(const std::vector<FitPoint>& points, std::size_t from, bool following) {
  long double squares = 0;
  std::size_t count = 0;
  for (std::size_t k = from; k < points.size(); ++k) {
    const std::vector<FitPoint> before(points.begin(), points.begin() + static_cast<long>(k));
    const DriftFit fit = following ? fitFollowingRate(before) : fitDrift(before);
    const long double error = points[k].offset - fittedOffset(fit, points[k].ownTime);
    squares += error * error;
    ++count;
  }
  return std::sqrt(squares / count);
}

struct Moving {
  std::string name;
  std::function<long double(long double)> rate;
  long double every;
};

TEST(RateMemory, ARateThatMovesIsFollowedWhereAllTheChecksWouldAverageIt) {
  const Moving cases[] = {
      // A crystal ageing 1.5 s/day in a year.
      {"ageing, weekly", [](long double t) { return 2 + 1.5L * t / 365; }, 7},
      {"ageing, fortnightly", [](long double t) { return 2 + 1.5L * t / 365; }, 14},
      // A rate that changed once, as a machine moved to another room.
      {"a new room, weekly", [](long double t) { return t < 200 ? 2.0L : 2.8L; }, 7},
      // The nights' rate over the seasons, ±0.6 s/day.
      {"seasons, weekly",
       [](long double t) { return -1 + 0.6L * std::cos(2 * kPi * (t - 60) / 365); }, 7},
  };
  for (const Moving& moving : cases) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      const std::vector<FitPoint> points = checksOf(moving.rate, moving.every, 365, seed);
      SCOPED_TRACE(moving.name + ", seed " + std::to_string(seed));
      // Over the second half of the year, once the checks can judge.
      const std::size_t from = points.size() / 2;
      EXPECT_LT(predictionRms(points, from, true), 0.6L * predictionRms(points, from, false));
      const DriftFit following = fitFollowingRate(points);
      ASSERT_TRUE(following.usable) << following.why;
      EXPECT_LT(following.memory, kRemembersAll);
      // Its margin is the wider for the checks it forgot.
      EXPECT_GT(following.rateMargin, fitDrift(points).rateMargin);
    }
  }
}

TEST(RateMemory, ASteadyRateKeepsEveryCheck) {
  int forgot = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    for (const long double every : {7.0L, 30.0L}) {
      std::vector<FitPoint> points = checksOf([](long double) { return -3.2L; }, every, 365, seed);
      // A blunder among them is set aside, not taken for a moving rate.
      if (seed % 4 == 0) points[points.size() / 2].offset += 3;
      const DriftFit following = fitFollowingRate(points);
      ASSERT_TRUE(following.usable);
      forgot += following.memory < kRemembersAll;
      EXPECT_NEAR(static_cast<double>(following.rate), -3.2,
                  1.5 * static_cast<double>(following.rateMargin));
    }
  }
  // Chance alone may favour a shorter memory now and then, not often.
  EXPECT_LE(forgot, 4) << "of 80 series";
  // And where it does, the checks cost little: predicted about as well.
  for (unsigned seed = 1; seed <= 5; ++seed) {
    const std::vector<FitPoint> points = checksOf([](long double) { return -3.2L; }, 7, 365, seed);
    const std::size_t from = points.size() / 2;
    EXPECT_LT(predictionRms(points, from, true), 1.1L * predictionRms(points, from, false));
  }
}

TEST(RateMemory, TooFewChecksToJudgeAMemoryKeepThemAll) {
  const std::vector<FitPoint> points =
      checksOf([](long double t) { return t < 100 ? 0.0L : 20.0L; }, 30, 180, 1);
  ASSERT_LT(points.size(), 1 + kFewestPredictions + 2u);
  const DriftFit following = fitFollowingRate(points);
  ASSERT_TRUE(following.usable);
  EXPECT_EQ(following.memory, kRemembersAll);
  EXPECT_EQ(following.rate, fitDrift(points).rate);
}

TEST(RateMemory, AShortMemoryWeighsTheLatestChecks) {
  // Two rates, 1 s/day for 200 days and 3 s/day for 100 more, exactly.
  std::vector<FitPoint> points;
  for (int day = 0; day <= 300; day += 10) {
    const long double offset = day <= 200 ? day : 200 + 3.0L * (day - 200);
    points.push_back(FitPoint{day * kDay, offset});
  }
  const DriftFit all = fitDrift(points);
  const DriftFit month = fitDrift(points, {}, 30 * kDay);
  // Older checks still weigh a little: a memory is not a window.
  EXPECT_GT(std::fabs(all.rate - 3), 1);
  EXPECT_NEAR(static_cast<double>(month.rate), 3.0, 0.35);
  // The line passes near the latest check, not the years' mean.
  EXPECT_NEAR(static_cast<double>(fittedOffset(month, 300 * kDay)), 500, 6);
  EXPECT_GT(std::fabs(fittedOffset(all, 300 * kDay) - 500), 20);
  // The checks since the rate moved are not blunders to a fit that forgets.
  for (std::size_t i = 21; i < points.size(); ++i) EXPECT_FALSE(month.setAside[i]) << i;
}

}  // namespace
