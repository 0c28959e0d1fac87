#include "drift_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "correction.h"
#include "median_slope.h"

namespace {

constexpr long double kPriorNoise = 0.4L;   // seconds, the typical error of one reading
constexpr long double kPriorWeight = 2.0L;  // worth this many residual degrees of freedom
constexpr long double kLeastBlunder = 1.0L;  // seconds: nearer points are never set aside
// A fit that forgets sets aside blunders only among the points this many
// memories old or younger; older ones weigh under 5 %.
constexpr long double kBlundersWithinMemories = 3.0L;

long double median(std::vector<long double> values) {
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const long double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const long double lower = *std::max_element(values.begin(), values.begin() + middle);
  return (lower + upper) / 2;
}

// Theil-Sen within levels: the median of the pair slopes, and each level's
// median intercept under it. Marks the points far from their level's line.
void setBlundersAside(const std::vector<FitPoint>& points, std::size_t levels,
                      std::vector<bool>& setAside) {
  const long double slope = medianPairSlope(points);
  if (std::isnan(slope)) return;  // no two points of a level at different times
  std::vector<std::vector<long double>> intercepts(levels);
  for (const FitPoint& point : points) {
    intercepts[point.level].push_back(point.offset - slope * point.ownTime);
  }
  std::vector<long double> levelIntercept(levels, 0.0L);
  for (std::size_t level = 0; level < levels; ++level) {
    if (!intercepts[level].empty()) levelIntercept[level] = median(std::move(intercepts[level]));
  }
  std::vector<long double> distances;
  for (const FitPoint& point : points) {
    distances.push_back(
        std::fabs(point.offset - levelIntercept[point.level] - slope * point.ownTime));
  }
  const long double robustDeviation = 1.4826L * median(distances);
  const long double limit = std::max(4 * robustDeviation, kLeastBlunder);
  for (std::size_t i = 0; i < points.size(); ++i) setAside[i] = distances[i] > limit;
}

}  // namespace

long double studentT975(int degrees) {
  static const long double kTable[] = {
      12.706L, 4.303L, 3.182L, 2.776L, 2.571L, 2.447L, 2.365L, 2.306L, 2.262L, 2.228L,
      2.201L,  2.179L, 2.160L, 2.145L, 2.131L, 2.120L, 2.110L, 2.101L, 2.093L, 2.086L,
      2.080L,  2.074L, 2.069L, 2.064L, 2.060L, 2.056L, 2.052L, 2.048L, 2.045L, 2.042L};
  if (degrees < 1) degrees = 1;
  if (degrees <= 30) return kTable[degrees - 1];
  // Cornish-Fisher expansion about the normal quantile; within 0.001 here.
  const long double z = 1.959964L;
  const long double n = degrees;
  return z + (z * z * z + z) / (4 * n) +
         (5 * std::pow(z, 5.0L) + 16 * z * z * z + 3 * z) / (96 * n * n);
}

DriftFit fitDrift(const std::vector<FitPoint>& points, const std::vector<bool>& counted,
                  long double memory) {
  DriftFit fit;
  fit.memory = memory;
  fit.setAside.assign(points.size(), false);
  fit.residuals.assign(points.size(), 0.0L);
  std::size_t levels = 0;
  std::vector<bool> fitted(points.size(), true);
  bool allFitted = true;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // A level below 0 is not one a series holds: such a point is not fitted.
    fitted[i] = (i >= counted.size() || counted[i]) && points[i].level >= 0;
    allFitted &= fitted[i];
    if (fitted[i]) levels = std::max(levels, static_cast<std::size_t>(points[i].level) + 1);
  }
  // A fit that forgets looks for blunders among the points it weighs at all:
  // against a line through older ones, a rate that has moved since would
  // make blunders of the latest.
  long double latest = -std::numeric_limits<long double>::infinity();
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (fitted[i]) latest = std::max(latest, points[i].ownTime);
  }
  std::vector<bool> judged = fitted;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (latest - points[i].ownTime > kBlundersWithinMemories * memory) judged[i] = false;
    allFitted &= judged[i];
  }
  // The points judged, copied only when some are not: a long series of
  // checks is mostly one level of points that all count.
  std::vector<FitPoint> someOfThem;
  std::vector<std::size_t> countedIndex;
  for (std::size_t i = 0; i < points.size() && !allFitted; ++i) {
    if (judged[i]) someOfThem.push_back(points[i]), countedIndex.push_back(i);
  }
  const std::vector<FitPoint>& countedPoints = allFitted ? points : someOfThem;
  const auto indexOf = [&](std::size_t k) { return allFitted ? k : countedIndex[k]; };
  fit.levels.resize(levels);
  // Fewer than four points cannot outvote a blunder among them.
  if (countedPoints.size() >= 4) {
    std::vector<bool> aside(countedPoints.size(), false);
    setBlundersAside(countedPoints, levels, aside);
    // The clock is on the last level: predictions need it, so it keeps its
    // points rather than lose them all.
    bool lastKept = false;
    for (std::size_t k = 0; k < aside.size(); ++k) {
      lastKept |= countedPoints[k].level + 1 == static_cast<int>(levels) && !aside[k];
    }
    for (std::size_t k = 0; k < aside.size() && !lastKept; ++k) {
      if (countedPoints[k].level + 1 == static_cast<int>(levels)) aside[k] = false;
    }
    for (std::size_t k = 0; k < aside.size(); ++k) {
      fit.setAside[indexOf(k)] = aside[k];
      fitted[indexOf(k)] = !aside[k];
    }
  }

  // Each level's weighted mean; the slope from the deviations about them, pooled.
  std::vector<long double> weights(points.size(), 0.0L);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (fitted[i]) weights[i] = std::isinf(memory) ? 1 : std::exp(-(latest - points[i].ownTime) / memory);
  }
  std::vector<long double> first(levels), last(levels), sumOffset(levels, 0.0L);
  long double sumWeights = 0, sumSquaredWeights = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!fitted[i]) continue;
    DriftFit::Level& level = fit.levels[points[i].level];
    const long double time = points[i].ownTime;
    first[points[i].level] = level.used == 0 ? time : std::min(first[points[i].level], time);
    last[points[i].level] = level.used == 0 ? time : std::max(last[points[i].level], time);
    ++level.used;
    ++fit.used;
    level.weight += weights[i];
    level.meanTime += weights[i] * time;
    sumOffset[points[i].level] += weights[i] * points[i].offset;
    sumWeights += weights[i];
    sumSquaredWeights += weights[i] * weights[i];
  }
  long double longest = 0;
  for (std::size_t level = 0; level < levels; ++level) {
    if (fit.levels[level].used == 0) continue;
    fit.levels[level].meanTime /= fit.levels[level].weight;
    sumOffset[level] /= fit.levels[level].weight;
    longest = std::max(longest, last[level] - first[level]);
  }
  if (fit.used < 2 || longest < kShortestSeries) {
    char why[120];
    std::snprintf(why, sizeof why, "the checks span only %.1f h of the clock's running time; "
                  "a rate needs at least %.0f h", static_cast<double>(longest / 3600),
                  static_cast<double>(kShortestSeries / 3600));
    fit.why = why;
    return fit;
  }

  long double product = 0;
  std::size_t levelsUsed = 0;
  for (const DriftFit::Level& level : fit.levels) levelsUsed += level.used > 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!fitted[i]) continue;
    const int level = points[i].level;
    const long double deviation = points[i].ownTime - fit.levels[level].meanTime;
    fit.spread += weights[i] * deviation * deviation;
    product += weights[i] * deviation * (points[i].offset - sumOffset[level]);
  }
  const long double slope = product / fit.spread;
  for (std::size_t level = 0; level < levels; ++level) {
    fit.levels[level].intercept = sumOffset[level] - slope * fit.levels[level].meanTime;
  }
  fit.rate = slope * kSecondsPerDay;
  long double squares = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    fit.residuals[i] = points[i].offset - fittedOffset(fit, points[i].ownTime, points[i].level);
    if (fitted[i]) squares += weights[i] * fit.residuals[i] * fit.residuals[i];
  }
  // The weights' effective number of points (all of them when all weigh 1),
  // less one degree of freedom for the slope and one for each level's intercept.
  const bool forgets = !std::isinf(memory);
  const long double effective =
      forgets ? sumWeights * sumWeights / sumSquaredWeights : static_cast<long double>(fit.used);
  const long double degrees = std::max(
      1.0L, kPriorWeight + effective - 1 - static_cast<long double>(levelsUsed));
  if (forgets) squares *= effective / sumWeights;
  fit.variance = (kPriorWeight * kPriorNoise * kPriorNoise + squares) / degrees;
  fit.tQuantile = studentT975(static_cast<int>(degrees));
  fit.rateMargin = fit.tQuantile * std::sqrt(fit.variance / fit.spread) * kSecondsPerDay;
  fit.usable = true;
  return fit;
}

namespace {

const DriftFit::Level& levelOf(const DriftFit& fit, int level) {
  static const DriftFit::Level kNone;
  // A point beyond the levels fitted (an unconfirmed reading's) is measured
  // against the last.
  if (level == kLastLevel || static_cast<std::size_t>(level) >= fit.levels.size()) {
    level = static_cast<int>(fit.levels.size()) - 1;
  }
  return level >= 0 ? fit.levels[level] : kNone;
}

// The variance of the fitted line at `ownTime` on `level`, in units of the
// per-point noise variance.
long double lineVarianceFactor(const DriftFit& fit, long double ownTime, int level) {
  const DriftFit::Level& at = levelOf(fit, level);
  const long double deviation = ownTime - at.meanTime;
  return (at.used == 0 ? 1.0L : 1.0L / at.weight) +
         deviation * deviation / fit.spread;
}

}  // namespace

long double fittedOffset(const DriftFit& fit, long double ownTime, int level) {
  return levelOf(fit, level).intercept + fit.rate / kSecondsPerDay * ownTime;
}

long double fittedOffsetMargin(const DriftFit& fit, long double ownTime, int level) {
  return fit.tQuantile * std::sqrt(fit.variance * lineVarianceFactor(fit, ownTime, level));
}

long double clockMovedAt(const DriftFit& fit, int level) {
  return levelOf(fit, level - 1).intercept - levelOf(fit, level).intercept;
}

long double readingMargin(const DriftFit& fit, long double ownTime, int level) {
  return fit.tQuantile * std::sqrt(fit.variance * (1 + lineVarianceFactor(fit, ownTime, level)));
}
