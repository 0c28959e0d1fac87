#include "reading_decision.h"

#include <algorithm>
#include <cmath>

#include "correction.h"

namespace {

// Seconds a hand-set clock and a reading may be off besides the drift: the
// series start is taken to be right, and is only as right as a person set it.
constexpr long double kReadingAllowance = 5.0L;
// A reading further than this from the prediction, or ten of its margins, is
// implausible rather than merely unconfirmed.
constexpr long double kFarFromPrediction = 60.0L;
constexpr long double kNarrowestBand = 1.0L;

// A line to compare a reading with: through `offset` at `ownTime`, with the
// fitted slope (or the rate in use), and how far a reading may lie from it.
struct Line {
  long double ownTime = 0;
  long double offset = 0;
  long double slope = 0;  // seconds per second of own time
  bool hasBand = false;
  long double band = 0;   // at `ownTime`; grows with the slope's margin
  long double slopeMargin = 0;

  long double at(long double time) const { return offset + slope * (time - ownTime); }
  // Within the band, or without one, within what any clock could drift.
  bool agrees(const FitPoint& point) const {
    const long double elapsed = std::fabs(point.ownTime - ownTime);
    const long double limit =
        hasBand ? band + slopeMargin * elapsed
                : kReadingAllowance + kFastestDrift / kSecondsPerDay * elapsed;
    return std::fabs(point.offset - at(point.ownTime)) <= limit;
  }
};

// Whether three readings lie on a line of a slope a clock can have, each
// within the narrowest band of it.
bool onOneLine(const FitPoint& first, const FitPoint& second, const FitPoint& third) {
  const FitPoint points[] = {first, second, third};
  long double meanTime = 0, meanOffset = 0;
  for (const FitPoint& point : points) meanTime += point.ownTime / 3, meanOffset += point.offset / 3;
  long double spread = 0, product = 0;
  for (const FitPoint& point : points) {
    spread += (point.ownTime - meanTime) * (point.ownTime - meanTime);
    product += (point.ownTime - meanTime) * (point.offset - meanOffset);
  }
  if (spread <= 0) return false;
  const long double slope = product / spread;
  if (std::fabs(slope) * kSecondsPerDay > kFastestDrift) return false;
  for (const FitPoint& point : points) {
    const long double residual = point.offset - meanOffset - slope * (point.ownTime - meanTime);
    if (std::fabs(residual) > kNarrowestBand) return false;
  }
  return true;
}

// Whether the line refitted with the unconfirmed reading and `point` on the
// level the clock is on holds both within the narrowest band: the line
// before was off (a reading that agreed early, when the band was wide, was a
// blunder), not the clock moved.
bool holdsBoth(const SeriesPoints& series, const FitPoint& point) {
  std::vector<FitPoint> points;
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    if (series.counted[i]) points.push_back(series.points[i]);
  }
  FitPoint pending = series.points[series.pending];
  pending.level = series.level;
  FitPoint now = point;
  now.level = series.level;
  points.push_back(pending);
  points.push_back(now);
  const DriftFit fit = fitDrift(points);
  const std::size_t last = points.size() - 1;
  return fit.usable && !fit.setAside[last] && !fit.setAside[last - 1] &&
         std::fabs(fit.residuals[last]) <= kNarrowestBand &&
         std::fabs(fit.residuals[last - 1]) <= kNarrowestBand;
}

}  // namespace

ReadingDecision decideReading(const SeriesPoints& series, const FitPoint& point,
                              long double rate) {
  ReadingDecision decision;
  // Judged against the whole series' line, even where the rate is fitted
  // with a memory (rate_memory.h): where the rate moved its band is the
  // wider, and a right reading taken for a move of the clock costs a level.
  const DriftFit fit = fitDrift(series.points, series.counted);

  // The line the checks so far give at this moment.
  Line old;
  if (fit.usable) {
    old.ownTime = point.ownTime;
    old.offset = fittedOffset(fit, point.ownTime, series.level);
    old.slope = fit.rate / kSecondsPerDay;
    old.hasBand = true;
    old.band = std::max(kNarrowestBand, readingMargin(fit, point.ownTime, series.level));
  } else {
    // The last counted point and the rate in use.
    std::size_t last = 0;
    for (std::size_t i = 0; i < series.points.size(); ++i) {
      if (series.counted[i]) last = i;
    }
    old.ownTime = series.points[last].ownTime;
    old.offset = series.points[last].offset;
    old.slope = rate / kSecondsPerDay;
  }
  decision.predicted = old.at(point.ownTime);
  decision.hasBand = old.hasBand;
  decision.band = old.band;

  // The rate the reading would mean since its level began.
  const FitPoint* levelStart = nullptr;
  for (std::size_t i = 0; i < series.points.size() && levelStart == nullptr; ++i) {
    if (series.counted[i] && series.points[i].level == series.level) {
      levelStart = &series.points[i];
    }
  }
  if (levelStart != nullptr) {
    const long double elapsed = point.ownTime - levelStart->ownTime;
    const long double jump = point.offset - levelStart->offset;
    decision.impliedRate = elapsed > 0 ? jump / elapsed * kSecondsPerDay : 0;
    decision.implausible = std::fabs(jump) > kReadingAllowance + kFastestDrift *
                                                                   std::fabs(elapsed) /
                                                                   kSecondsPerDay;
  }
  if (fit.usable) {
    const long double far =
        std::max(kFarFromPrediction, 10 * fittedOffsetMargin(fit, point.ownTime, series.level));
    decision.implausible |= std::fabs(point.offset - decision.predicted) > far;
  }

  const bool agreesWithOld = old.agrees(point) && !decision.implausible;
  if (series.pending != kNoPending) {
    // The unconfirmed reading's level, with the same slope.
    const FitPoint& pending = series.points[series.pending];
    Line moved = old;
    moved.ownTime = pending.ownTime;
    moved.offset = pending.offset;
    if (fit.usable) {
      moved.band = std::max(kNarrowestBand, fit.tQuantile * std::sqrt(2 * fit.variance));
      moved.slopeMargin = fit.rateMargin / kSecondsPerDay;
    }
    const long double fromOld = std::fabs(point.offset - decision.predicted);
    const long double fromMoved = std::fabs(point.offset - moved.at(point.ownTime));
    if (agreesWithOld && fromOld <= fromMoved) {
      decision.slipSetAside = true;
      return decision;
    }
    if (moved.agrees(point) && holdsBoth(series, point)) {
      decision.reading = Reading::kConfirms;
      decision.implausible = false;
      return decision;
    }
    if (moved.agrees(point)) {
      decision.reading = Reading::kShift;
      decision.shift = pending.offset - old.at(pending.ownTime);
      decision.implausible = false;
      return decision;
    }
    // Three readings in a row on a line of their own, a slip set aside
    // before the unconfirmed one: the line before was wrong (a move made
    // before the first check looks like drift), and they begin a level.
    if (series.slip != kNoPending && onOneLine(series.points[series.slip], pending, point)) {
      decision.reading = Reading::kRestart;
      decision.shift = series.points[series.slip].offset - old.at(series.points[series.slip].ownTime);
      decision.implausible = false;
      return decision;
    }
    decision.slipSetAside = true;
  }
  if (!agreesWithOld) decision.reading = Reading::kUnconfirmed;
  return decision;
}
