#ifndef SKEWFIX_DRIFT_FIT_H_
#define SKEWFIX_DRIFT_FIT_H_

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

// The estimate of a clock's drift rate from the offsets it would have had
// without any correction (see check_history.h): a straight line fitted to
// offset against the clock's own running time, whose slope is the rate. The
// clock moved by other means (a person, another program) shifts the line:
// each level (FitPoint::level, counted from 0 without gaps) has an intercept
// of its own, and all share the slope.

struct FitPoint {
  long double ownTime;  // seconds of the clock's own running time since the series began
  long double offset;   // seconds the uncorrected clock is behind the true time
  int level = 0;             // a move of the clock by other means begins the next level
};

// How long the fit remembers, in own seconds: each point weighs
// e^(-(latest - ownTime) / memory), the latest 1, so that a rate that moves
// (a crystal ageing, the seasons) is followed rather than averaged over the
// years. kRemembersAll weighs every point alike.
inline constexpr long double kRemembersAll = std::numeric_limits<long double>::infinity();

// Shortest own running time the points must span before a rate is fitted.
inline constexpr long double kShortestSeries = 4 * 3600.0L;

struct DriftFit {
  // False when the points cannot support a rate; `why` then says why in a
  // phrase, such as "the checks span only 0.2 h; a rate needs at least 4 h".
  bool usable = false;
  std::string why;

  long double rate = 0;        // seconds per day, positive when the clock loses time
  long double rateMargin = 0;  // half-width of its 95 % interval, seconds per day

  // One per point: set aside as a blunder, and the point's offset minus the line.
  std::vector<bool> setAside;
  std::vector<long double> residuals;

  long double memory = kRemembersAll;  // as fitted with

  // What the prediction of an offset needs.
  struct Level {
    std::size_t used = 0;       // points fitted in it
    long double weight = 0;     // their weights' sum: `used` when all are remembered
    long double meanTime = 0;   // their weighted mean own time
    long double intercept = 0;  // fitted offset at own time 0, seconds
  };
  std::vector<Level> levels;    // by FitPoint::level
  std::size_t used = 0;         // points fitted
  long double spread = 0;       // weighted sum of squared own-time deviations from their level's mean
  long double variance = 0;     // per-point noise variance, prior included
  long double tQuantile = 0;    // Student t at 97.5 % for the degrees of freedom
};

// Fits the line robustly: a Theil-Sen start, points further from it than
// max(4 robust standard deviations, 1 s) set aside, then least squares on the
// rest, which gives long spans the weight they deserve. The noise is estimated
// from the residuals together with a prior of 0.4 s worth two observations, so
// that a few points that happen to agree do not claim certainty. Points whose
// `counted` is false (when given) are left out of the fit but get residuals.
// With a `memory`, the least squares weigh the points by their age, and the
// noise's degrees of freedom are the weights' effective number of points.
DriftFit fitDrift(const std::vector<FitPoint>& points, const std::vector<bool>& counted = {},
                  long double memory = kRemembersAll);

// The fitted offset at `ownTime` on `level` (the last level by default), the
// half-width of its 95 % interval, and that of a new reading's (the line's
// uncertainty and the reading's own noise together).
inline constexpr int kLastLevel = -1;
long double fittedOffset(const DriftFit& fit, long double ownTime, int level = kLastLevel);
long double fittedOffsetMargin(const DriftFit& fit, long double ownTime, int level = kLastLevel);
long double readingMargin(const DriftFit& fit, long double ownTime, int level = kLastLevel);

// How far the clock was moved by other means where `level` (1 or more)
// begins: the level before's fitted offset minus this one's, the same at
// every moment, as the levels share their slope.
long double clockMovedAt(const DriftFit& fit, int level);

// Student's t at 97.5 % for `degrees` degrees of freedom (at least 1).
long double studentT975(int degrees);

#endif  // SKEWFIX_DRIFT_FIT_H_
