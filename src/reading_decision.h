#ifndef SKEWFIX_READING_DECISION_H_
#define SKEWFIX_READING_DECISION_H_

#include "check_history.h"
#include "drift_fit.h"

// What a check makes of its reading, from the series before it alone.
//
// The clock's uncorrected offset follows a straight line whose level shifts
// when the clock is moved by other means, and a reading may be a slip. A
// reading outside the band the checks so far predict (their 95 % interval for
// a new reading, at least 1 s), or an implausible one, is unconfirmed: it does
// not count toward the rate. The next check decides: agreeing with it, the
// clock was moved (a level shift); agreeing with the line before, it was a slip.

// The most a clock's rate can be: 500 ppm.
inline constexpr long double kFastestDrift = 43.2L;

struct ReadingDecision {
  Reading reading = Reading::kAgreed;
  bool slipSetAside = false;    // the unconfirmed reading before this one was a slip
  long double shift = 0;        // a level shift: the offset's jump, the clock moved by -shift

  // What the checks so far predict for the uncorrected offset now, and how
  // far from it a reading may lie; without a fit, `predicted` comes from the
  // rate in use and there is no band.
  long double predicted = 0;
  bool hasBand = false;
  long double band = 0;

  // Beyond what a clock can drift since its level began, or far beyond the
  // prediction: the rate the reading would mean since then.
  bool implausible = false;
  long double impliedRate = 0;
};

// `point` is this check's place and uncorrected offset (see placeCheck);
// `rate` the rate in use, seconds per day.
ReadingDecision decideReading(const SeriesPoints& series, const FitPoint& point, long double rate);

#endif  // SKEWFIX_READING_DECISION_H_
