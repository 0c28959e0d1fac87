#include "temperature_curve.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "correction.h"
#include "relative_rate.h"
#include "two_clocks.h"

namespace {

using Vector = std::array<long double, 3>;
using Matrix = std::array<Vector, 3>;

constexpr long double kSecondsPerDayPerPpm = 0.0864L;
constexpr long double kZ95 = 1.959964L;

// The prior: half or twice the datasheet's k is two standard deviations
// either way, and a turnover point within ±10 °C of its 25 °C.
constexpr long double kCurvatureDeviation = kTypicalCurvaturePpm / 2;
constexpr long double kTurnoverDeviation = 5;
// The rate at the turnover is for the data alone to say.
constexpr long double kRateDeviation = 1e4;

// An edge is timed to about a millisecond; a board's sensor reads with
// noise of about half a degree.
constexpr long double kEdgeNoise = 1e-3L;
constexpr long double kSensorNoise = 0.5L;

// Temperatures that spread less than this (their standard deviation, the
// sensor's noise taken out) tell the rate there and nothing of the curve's
// shape, which that noise alone would flatten.
constexpr long double kNarrowestSpread = 2;

// Intervals fitted must hold at least this many natural seconds in all.
constexpr long double kShortestSpan = 600;
// An interval whose rate lies this many robust deviations from the curve is
// a jump of the RTC (a shift, a write by another program), not a rate.
constexpr long double kOutlierDeviations = 6;

struct Interval {
  long double celsius = 0;   // the mean of its two samples' temperatures
  long double change = 0;    // how far the temperature moved in it
  long double rate = 0;      // ppm, positive when the RTC lost, without the trim in force
  long double seconds = 0;   // natural seconds
  bool used = true;
};

bool isReadable(const ClockSample& sample) {
  return isReadableSample(sample) && sample.hasTemperature && std::isfinite(sample.temperature);
}

// As relative_rate.cc forms levels: one boot, one tick, one trim, no sleep
// and no write of skewfix's between.
bool sameLevel(const ClockSample& sample, const ClockSample& previous, long double dt) {
  return !sample.afterOwnWrite && sample.bootId == previous.bootId &&
         sample.slept == previous.slept && sample.tick == previous.tick &&
         sample.trimPpb == previous.trimPpb && dt > 0;
}

// Where a level's temperature approaches a steady one, as a case warms after
// a boot, it does so exponentially: fast at first, so an interval's mean
// temperature lies beyond the mean of its two readings. The approach's factor
// per interval, q, is the ratio of each change to the one before, fitted over
// the level's clear changes (beyond the sensor's noise) as one; the mean lies a
// share 1/(1 - q) - 1/ln(1/q) of the way (a half for a slow change).
void placeWithinApproach(std::vector<Interval>& intervals, std::size_t first, std::size_t end) {
  constexpr long double kClearChange = 2;  // °C, four times the sensor's noise
  long double products = 0, squares = 0;
  for (std::size_t i = first + 1; i < end; ++i) {
    const long double earlier = intervals[i - 1].change;
    if (std::fabs(earlier) < kClearChange) continue;
    products += intervals[i].change * earlier;
    squares += earlier * earlier;
  }
  if (!(squares > 0)) return;
  const long double q = products / squares;
  if (!(q > 0.05L && q < 0.95L)) return;
  const long double share = 1 / (1 - q) - 1 / std::log(1 / q);
  for (std::size_t i = first; i < end; ++i) intervals[i].celsius += (share - 0.5L) * intervals[i].change;
}

std::vector<Interval> intervalsOf(const std::vector<ClockSample>& samples, std::size_t& used) {
  std::vector<Interval> intervals;
  std::size_t levelStart = 0;
  const auto endLevel = [&] {
    placeWithinApproach(intervals, levelStart, intervals.size());
    levelStart = intervals.size();
  };
  used = 0;
  const ClockSample* previous = nullptr;
  bool previousCounted = false;
  for (const ClockSample& sample : samples) {
    if (!isReadable(sample)) {
      previous = nullptr;
      endLevel();
      continue;
    }
    if (previous != nullptr) {
      const long double natural = naturalSeconds(sample.raw, sample.tick);
      const long double before = naturalSeconds(previous->raw, previous->tick);
      const long double dt = natural - before;
      if (sameLevel(sample, *previous, dt)) {
        const long double d = static_cast<long double>(sample.rtc) - natural;
        const long double dBefore = static_cast<long double>(previous->rtc) - before;
        Interval interval;
        interval.celsius = (sample.temperature + previous->temperature) / 2;
        interval.change = sample.temperature - previous->temperature;
        interval.rate = -(d - dBefore) / dt * 1e6L - trimRate(sample.trimPpb) / kSecondsPerDayPerPpm;
        interval.seconds = dt;
        intervals.push_back(interval);
        used += previousCounted ? 1 : 2;
        previousCounted = true;
      } else {
        previousCounted = false;
        endLevel();
      }
    }
    previous = &sample;
  }
  endLevel();
  return intervals;
}

// The curve a + k (T - T0)², in ppm, and its gradient in (a, k, T0).
long double curveAt(const Vector& p, long double celsius) {
  const long double x = celsius - p[2];
  return p[0] + p[1] * x * x;
}
Vector gradientAt(const Vector& p, long double celsius) {
  const long double x = celsius - p[2];
  return {1, x * x, -2 * p[1] * x};
}

bool invert(const Matrix& m, Matrix& inverse) {
  const long double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                          m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                          m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!(std::fabs(det) > 0) || !std::isfinite(det)) return false;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      inverse[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
    }
  }
  return true;
}

constexpr Vector kPrior = {0, kTypicalCurvaturePpm, kTypicalTurnover};
constexpr Vector kPriorPrecision = {1 / (kRateDeviation * kRateDeviation),
                                    1 / (kCurvatureDeviation * kCurvatureDeviation),
                                    1 / (kTurnoverDeviation * kTurnoverDeviation)};

// Each interval's variance, ppm²: the edges' timing over its length, and
// the uncertainty of the temperature it stands for (the sensor's noise, and
// where in its change the crystal was) through the curve's slope there.
std::vector<long double> variancesOf(const std::vector<Interval>& intervals, const Vector& p,
                                     long double scale) {
  std::vector<long double> variances;
  variances.reserve(intervals.size());
  for (const Interval& interval : intervals) {
    const long double timing = std::sqrt(2.0L) * kEdgeNoise / interval.seconds * 1e6L;
    const long double slope = 2 * p[1] * (interval.celsius - p[2]);
    const long double spread =
        interval.change * interval.change / 12 + kSensorNoise * kSensorNoise / 2;
    variances.push_back(scale * (timing * timing + slope * slope * spread));
  }
  return variances;
}

// The prior and the data's squared misfit, each weighed by its variance.
long double misfit(const std::vector<Interval>& intervals, const std::vector<long double>& variances,
                   const Vector& p) {
  long double sum = 0;
  for (int j = 0; j < 3; ++j) sum += (p[j] - kPrior[j]) * (p[j] - kPrior[j]) * kPriorPrecision[j];
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    if (!intervals[i].used) continue;
    const long double r = intervals[i].rate - curveAt(p, intervals[i].celsius);
    sum += r * r / variances[i];
  }
  return sum;
}

// The most probable curve under the prior (Gauss-Newton, steps halved until
// they improve it), from `p`; and its normal matrix, whose inverse is the
// covariance.
Vector fit(const std::vector<Interval>& intervals, const std::vector<long double>& variances,
           Vector p, Matrix& normal) {
  for (int iteration = 0; iteration < 50; ++iteration) {
    Matrix h{};
    Vector g{};
    for (int j = 0; j < 3; ++j) {
      h[j][j] = kPriorPrecision[j];
      g[j] = (kPrior[j] - p[j]) * kPriorPrecision[j];
    }
    for (std::size_t i = 0; i < intervals.size(); ++i) {
      if (!intervals[i].used) continue;
      const Vector grad = gradientAt(p, intervals[i].celsius);
      const long double r = intervals[i].rate - curveAt(p, intervals[i].celsius);
      for (int j = 0; j < 3; ++j) {
        g[j] += grad[j] * r / variances[i];
        for (int l = 0; l < 3; ++l) h[j][l] += grad[j] * grad[l] / variances[i];
      }
    }
    normal = h;
    Matrix inverse{};
    if (!invert(h, inverse)) break;
    Vector step{};
    for (int j = 0; j < 3; ++j) {
      for (int l = 0; l < 3; ++l) step[j] += inverse[j][l] * g[l];
    }
    const long double before = misfit(intervals, variances, p);
    long double factor = 1;
    Vector next = p;
    for (int halving = 0; halving < 30; ++halving, factor /= 2) {
      for (int j = 0; j < 3; ++j) next[j] = p[j] + factor * step[j];
      if (misfit(intervals, variances, next) <= before) break;
    }
    const bool settled = std::fabs(next[1] - p[1]) < 1e-7L && std::fabs(next[2] - p[2]) < 1e-5L &&
                         std::fabs(next[0] - p[0]) < 1e-6L;
    p = next;
    if (settled) break;
  }
  return p;
}

long double median(std::vector<long double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

TemperatureCurve estimateTemperatureCurve(const std::vector<ClockSample>& samples) {
  TemperatureCurve curve;
  std::vector<Interval> intervals = intervalsOf(samples, curve.samples);
  long double span = 0;
  for (const Interval& interval : intervals) span += interval.seconds;
  if (intervals.size() < 3 || span < kShortestSpan) return curve;

  // From the datasheet's curve through the data's median rate; then weighed
  // by the slope found, with the jumps set aside, and the noise scaled to what
  // the data show where they scatter more than the edges' timing says.
  std::vector<long double> rates;
  for (const Interval& interval : intervals) rates.push_back(interval.rate);
  Vector p = kPrior;
  p[0] = median(rates);
  Matrix normal{};
  std::vector<long double> variances = variancesOf(intervals, p, 1);
  p = fit(intervals, variances, p, normal);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<long double> deviations;
    variances = variancesOf(intervals, p, 1);
    for (std::size_t i = 0; i < intervals.size(); ++i) {
      deviations.push_back(std::fabs(intervals[i].rate - curveAt(p, intervals[i].celsius)) /
                           std::sqrt(variances[i]));
    }
    const long double spread = std::max(1.4826L * median(deviations), 1.0L);
    std::size_t kept = 0;
    long double chi = 0;
    for (std::size_t i = 0; i < intervals.size(); ++i) {
      intervals[i].used = deviations[i] <= kOutlierDeviations * spread;
      if (!intervals[i].used) continue;
      ++kept;
      chi += deviations[i] * deviations[i];
    }
    const long double scale = kept > 3 ? std::max(1.0L, chi / static_cast<long double>(kept - 3)) : 1;
    variances = variancesOf(intervals, p, scale);
    p = fit(intervals, variances, p, normal);
  }

  Matrix covariance{};
  if (!invert(normal, covariance)) return curve;
  long double count = 0, sum = 0, squares = 0;
  for (const Interval& interval : intervals) {
    if (!interval.used) continue;
    count += 1;
    sum += interval.celsius;
    squares += interval.celsius * interval.celsius;
  }
  if (count == 0) return curve;
  const long double spread = squares / count - (sum / count) * (sum / count);
  if (spread - kSensorNoise * kSensorNoise / 2 < kNarrowestSpread * kNarrowestSpread) {
    // The datasheet's shape through the mean rate at the mean temperature,
    // with the shape's uncertainty as the prior has it.
    long double weights = 0, rate = 0, celsius = 0;
    for (std::size_t i = 0; i < intervals.size(); ++i) {
      if (!intervals[i].used) continue;
      weights += 1 / variances[i];
      rate += intervals[i].rate / variances[i];
      celsius += intervals[i].celsius / variances[i];
    }
    rate /= weights;
    celsius /= weights;
    const long double x = celsius - kPrior[2];
    p = {rate - kPrior[1] * x * x, kPrior[1], kPrior[2]};
    const Vector g = {1, -x * x, 2 * kPrior[1] * x};  // a's dependence on (rate, k, T0)
    const Vector variance = {1 / weights, 1 / kPriorPrecision[1], 1 / kPriorPrecision[2]};
    covariance = Matrix{};
    for (int j = 0; j < 3; ++j) covariance[0][0] += g[j] * g[j] * variance[j];
    covariance[0][1] = covariance[1][0] = g[1] * variance[1];
    covariance[0][2] = covariance[2][0] = g[2] * variance[2];
    covariance[1][1] = variance[1];
    covariance[2][2] = variance[2];
  }
  bool first = true;
  for (const Interval& interval : intervals) {
    if (!interval.used) continue;
    curve.coldest = first ? interval.celsius : std::min(curve.coldest, interval.celsius);
    curve.warmest = first ? interval.celsius : std::max(curve.warmest, interval.celsius);
    first = false;
  }
  // The curve in s/day, under the trim of the latest sample.
  long trimPpb = 0;
  for (const ClockSample& sample : samples) trimPpb = sample.trimPpb;
  const Vector unit = {kSecondsPerDayPerPpm, kSecondsPerDayPerPpm, 1};
  curve.known = true;
  curve.rate = p[0] * unit[0] + trimRate(trimPpb);
  curve.curvature = p[1] * unit[1];
  curve.turnover = p[2];
  for (int j = 0; j < 3; ++j) {
    for (int l = 0; l < 3; ++l) curve.covariance[j][l] = covariance[j][l] * unit[j] * unit[l];
  }
  return curve;
}

RatePrediction predictRelativeRate(const TemperatureCurve& curve, long double celsius) {
  RatePrediction prediction;
  if (!curve.known || !std::isfinite(celsius)) return prediction;
  const Vector p = {curve.rate, curve.curvature, curve.turnover};
  const Vector grad = gradientAt(p, celsius);
  long double variance = 0;
  for (int j = 0; j < 3; ++j) {
    for (int l = 0; l < 3; ++l) variance += grad[j] * curve.covariance[j][l] * grad[l];
  }
  prediction.known = true;
  prediction.rate = curveAt(p, celsius);
  prediction.margin = kZ95 * std::sqrt(std::max(variance, 0.0L));
  return prediction;
}

std::optional<long double> firstTemperatureOfBoot(const std::vector<ClockSample>& samples,
                                                  const std::string& bootId) {
  // Taken within the boot's first quarter of an hour: a sample kept from
  // later in a long boot, whose first have made room, is no longer the room's.
  constexpr long double kBootSample = 900;
  for (const ClockSample& sample : samples) {
    if (sample.bootId != bootId) continue;
    if (!sample.hasTemperature || !(sample.raw <= kBootSample)) return std::nullopt;
    return sample.temperature;
  }
  return std::nullopt;
}
