#include "off_rate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>

#include "correction.h"
#include "drift_fit.h"

void addOffTime(ClocksState& clocks, long double seconds, long double rateUsed,
                long double modelRate) {
  if (!(seconds > 0) || !std::isfinite(rateUsed) || !std::isfinite(modelRate)) return;
  clocks.offTimeSeconds += seconds;
  clocks.offTimeExtra += (rateUsed - modelRate - clocks.systemRate) * seconds / kSecondsPerDay;
}

namespace {

// The noise a check's reading is taken to have where the prior needs one, s.
constexpr long double kPriorNoise = 0.4L;
// Outliers: further from the fit than this many robust deviations, and a second.
constexpr long double kBlunderDeviations = 4;
constexpr long double kLeastBlunder = 1;

struct OffPoint {
  long double up;   // days
  long double off;  // days
  long double offset;
  int level;
};

struct Solved {
  bool ok = false;
  long double system = 0, delta = 0;
  long double covarianceDelta = 0;  // per unit noise variance
  long double squares = 0;          // of the residuals
  std::size_t used = 0;
  std::size_t levels = 0;
  std::vector<long double> residuals;
};

// Least squares for the two rates with an intercept per level, the delta
// held toward 0 by its prior.
Solved solve(const std::vector<OffPoint>& points, const std::vector<bool>& keep) {
  struct Mean {
    long double up = 0, off = 0, offset = 0;
    std::size_t count = 0;
  };
  std::map<int, Mean> means;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!keep[i]) continue;
    Mean& mean = means[points[i].level];
    mean.up += points[i].up, mean.off += points[i].off, mean.offset += points[i].offset;
    ++mean.count;
  }
  for (auto& [level, mean] : means) {
    mean.up /= mean.count, mean.off /= mean.count, mean.offset /= mean.count;
  }
  long double uu = 0, uo = 0, oo = 0, uz = 0, oz = 0;
  Solved solved;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!keep[i]) continue;
    const Mean& mean = means[points[i].level];
    const long double u = points[i].up - mean.up, o = points[i].off - mean.off;
    const long double z = points[i].offset - mean.offset;
    uu += u * u, uo += u * o, oo += o * o, uz += u * z, oz += o * z;
    ++solved.used;
  }
  solved.levels = means.size();
  oo += kPriorNoise * kPriorNoise / (kOffRatePrior * kOffRatePrior);
  const long double determinant = uu * oo - uo * uo;
  if (!(uu > 0) || !(determinant > 0)) return solved;
  solved.system = (oo * uz - uo * oz) / determinant;
  solved.delta = (uu * oz - uo * uz) / determinant;
  solved.covarianceDelta = uu / determinant;
  solved.residuals.assign(points.size(), 0);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Mean& mean = means[points[i].level];
    const long double fitted = mean.offset + solved.system * (points[i].up - mean.up) +
                               solved.delta * (points[i].off - mean.off);
    solved.residuals[i] = points[i].offset - fitted;
    if (keep[i]) solved.squares += solved.residuals[i] * solved.residuals[i];
  }
  solved.ok = std::isfinite(solved.system) && std::isfinite(solved.delta);
  return solved;
}

long double median(std::vector<long double> values) {
  if (values.empty()) return 0;
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  return values[middle];
}

}  // namespace

OffRateFit fitOffRate(const CheckHistory& history, const SeriesPoints& series) {
  OffRateFit fit;
  std::vector<OffPoint> points;
  bool haveBase = false;
  OffTimeTotals base;
  for (std::size_t p = 0; p < series.points.size(); ++p) {
    if (!series.counted[p] || series.checkOf[p] == kSummarised) continue;
    const OffTimeTotals& totals = series.checkOf[p] == kSeriesStart
                                      ? history.offTime
                                      : history.checks[series.checkOf[p]].offTime;
    if (!totals.known) continue;
    if (!haveBase) base = totals, haveBase = true;
    const long double off = (totals.seconds - base.seconds) / kSecondsPerDay;
    const long double own = series.points[p].ownTime / kSecondsPerDay;
    points.push_back({own - off, off, series.points[p].offset + totals.extra - base.extra,
                      series.points[p].level});
  }
  if (points.size() < 3) {
    fit.why = "fewer than three checks count the time off";
    return fit;
  }
  // Then what the two rates leave far off, one at a time, the furthest first.
  // The checks' own robust line marks the readings far from it first.
  std::vector<FitPoint> line;
  for (const OffPoint& point : points) {
    line.push_back(FitPoint{(point.up + point.off) * kSecondsPerDay, point.offset, point.level});
  }
  const DriftFit start = fitDrift(line);
  std::vector<bool> keep(points.size(), true);
  for (std::size_t i = 0; i < start.setAside.size() && i < keep.size(); ++i) keep[i] = !start.setAside[i];
  Solved solved = solve(points, keep);
  for (std::size_t removed = 0; solved.ok && 4 * (removed + 1) <= points.size(); ++removed) {
    std::vector<long double> deviations;
    std::size_t furthest = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (!keep[i]) continue;
      deviations.push_back(std::fabs(solved.residuals[i]));
      if (!keep[furthest] || std::fabs(solved.residuals[i]) > std::fabs(solved.residuals[furthest])) {
        furthest = i;
      }
    }
    const long double bound =
        std::fmax(kBlunderDeviations * 1.4826L * median(deviations), kLeastBlunder);
    if (std::fabs(solved.residuals[furthest]) <= bound) break;
    keep[furthest] = false;
    solved = solve(points, keep);
  }
  if (!solved.ok) {
    fit.why = "the checks do not span time up";
    return fit;
  }
  const long double free = static_cast<long double>(solved.used) - 2 -
                           static_cast<long double>(solved.levels);
  if (free < 1) {
    fit.why = "the checks leave no degree of freedom for the time off";
    return fit;
  }
  // The noise from the residuals, with the prior worth two readings.
  const long double variance =
      (solved.squares + 2 * kPriorNoise * kPriorNoise) / (free + 2);
  fit.delta = solved.delta;
  fit.systemRate = solved.system;
  fit.margin = studentT975(static_cast<int>(free) + 2) *
               std::sqrt(variance * solved.covarianceDelta);
  fit.used = solved.used;
  // Where the share of time off hardly varies, the two rates trade against
  // each other: the delta is used only once the checks pin it down.
  fit.usable = fit.margin <= kOffRateWidest && fit.margin < std::fabs(fit.delta);
  if (!fit.usable) fit.why = "the checks cannot tell the time off from the time up yet";
  return fit;
}
