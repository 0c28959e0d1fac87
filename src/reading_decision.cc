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

}  // namespace

ReadingDecision decideReading(const SeriesPoints& series, const FitPoint& point,
                              long double rate) {
  ReadingDecision decision;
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
    // A slope from fewer than four points may itself hold a move (one made
    // before the first check looks like drift): then any plausible drift
    // between the two readings confirms the move, and the fit's robust start
    // sets the old points aside once the new level outvotes them.
    moved.hasBand = fit.usable && fit.used >= 4;
    if (moved.hasBand) {
      moved.band = std::max(kNarrowestBand, fit.tQuantile * std::sqrt(2 * fit.variance));
      moved.slopeMargin = fit.rateMargin / kSecondsPerDay;
    }
    const long double fromOld = std::fabs(point.offset - decision.predicted);
    const long double fromMoved = std::fabs(point.offset - moved.at(point.ownTime));
    if (agreesWithOld && fromOld <= fromMoved) {
      decision.slipSetAside = true;
      return decision;
    }
    if (moved.agrees(point)) {
      decision.reading = Reading::kShift;
      decision.shift = pending.offset - old.at(pending.ownTime);
      decision.implausible = false;
      return decision;
    }
    decision.slipSetAside = true;
  }
  if (!agreesWithOld) decision.reading = Reading::kUnconfirmed;
  return decision;
}
