#include "drift_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "correction.h"
#include "median_slope.h"

namespace {

constexpr long double kPriorNoise = 0.4L;   // seconds, the typical error of one reading
constexpr long double kPriorWeight = 2.0L;  // worth this many residual degrees of freedom
constexpr long double kLeastBlunder = 1.0L;  // seconds: nearer points are never set aside

long double median(std::vector<long double> values) {
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const long double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const long double lower = *std::max_element(values.begin(), values.begin() + middle);
  return (lower + upper) / 2;
}

// Theil-Sen: the median of the slopes between all pairs, and the median
// intercept under it. Marks the points far from that line.
void setBlundersAside(const std::vector<FitPoint>& points, std::vector<bool>& setAside) {
  const long double slope = medianPairSlope(points);
  if (std::isnan(slope)) return;  // no two points at different times
  std::vector<long double> intercepts;
  for (const FitPoint& point : points) intercepts.push_back(point.offset - slope * point.ownTime);
  const long double intercept = median(std::move(intercepts));
  std::vector<long double> distances;
  for (const FitPoint& point : points) {
    distances.push_back(std::fabs(point.offset - intercept - slope * point.ownTime));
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

DriftFit fitDrift(const std::vector<FitPoint>& points) {
  DriftFit fit;
  fit.setAside.assign(points.size(), false);
  fit.residuals.assign(points.size(), 0.0L);
  // Fewer than four points cannot outvote a blunder among them.
  if (points.size() >= 4) setBlundersAside(points, fit.setAside);

  long double first = 0, last = 0, sumTime = 0, sumOffset = 0;
  bool any = false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (fit.setAside[i]) continue;
    first = any ? std::min(first, points[i].ownTime) : points[i].ownTime;
    last = any ? std::max(last, points[i].ownTime) : points[i].ownTime;
    any = true;
    ++fit.used;
    sumTime += points[i].ownTime;
    sumOffset += points[i].offset;
  }
  if (fit.used < 2 || last - first < kShortestSeries) {
    char why[120];
    std::snprintf(why, sizeof why, "the checks span only %.1f h of the clock's running time; "
                  "a rate needs at least %.0f h", static_cast<double>((last - first) / 3600),
                  static_cast<double>(kShortestSeries / 3600));
    fit.why = why;
    return fit;
  }

  fit.meanTime = sumTime / fit.used;
  const long double meanOffset = sumOffset / fit.used;
  long double product = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (fit.setAside[i]) continue;
    const long double deviation = points[i].ownTime - fit.meanTime;
    fit.spread += deviation * deviation;
    product += deviation * (points[i].offset - meanOffset);
  }
  const long double slope = product / fit.spread;
  fit.intercept = meanOffset - slope * fit.meanTime;
  long double squares = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    fit.residuals[i] = points[i].offset - (fit.intercept + slope * points[i].ownTime);
    if (!fit.setAside[i]) squares += fit.residuals[i] * fit.residuals[i];
  }
  const long double degrees = kPriorWeight + static_cast<long double>(fit.used) - 2;
  fit.variance = (kPriorWeight * kPriorNoise * kPriorNoise + squares) / degrees;
  fit.tQuantile = studentT975(static_cast<int>(degrees));
  fit.rate = slope * kSecondsPerDay;
  fit.rateMargin = fit.tQuantile * std::sqrt(fit.variance / fit.spread) * kSecondsPerDay;
  fit.usable = true;
  return fit;
}

long double fittedOffset(const DriftFit& fit, long double ownTime) {
  return fit.intercept + fit.rate / kSecondsPerDay * ownTime;
}

long double fittedOffsetMargin(const DriftFit& fit, long double ownTime) {
  const long double deviation = ownTime - fit.meanTime;
  return fit.tQuantile *
         std::sqrt(fit.variance * (1.0L / fit.used + deviation * deviation / fit.spread));
}
