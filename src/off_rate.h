#ifndef SKEWFIX_OFF_RATE_H_
#define SKEWFIX_OFF_RATE_H_

#include <string>
#include <vector>

#include "check_history.h"
#include "clocks_file.h"

// The RTC's rate while the machine is off. Nothing measures the RTC then: a
// machine off at night has a crystal at the room's temperature, not the warm
// case's of any hour it is up, so the rate over the day before a shutdown is
// not the night's. The checks see the sum: between two checks the clock's
// error grew by the system clock's rate over the time up plus the RTC's rate
// while off over the time off, each less what the corrections made of it.
// With the time off counted separately (clocks.dat's `off-time`, copied into
// checks.dat at each check), a fit to the checks tells the two apart: weekends
// and holidays vary the share of time off from one check to the next.
//
// Rates are s/day, positive when the clock loses time. The model: while off,
// the RTC loses delta s/day more than the shutdown run's model of it
// predicted (its rate at the room's temperature, or over the day before; see
// offTimeRate in clock_keeping.cc).
//
// A boot's correction made up `rateUsed` (time.dat's line 2) over the
// `seconds` off; the checks' account of the system clock (checks.dat's
// series) takes every second since the previous check as corrected at the
// system clock's rate clocks.systemRate. `extra` is the difference that
// account misses, beyond what the model's rate `modelRate` predicts, so that
// the checks' offsets plus the extra since the series began are
//   systemRate * up / 86400 + delta * off / 86400, plus each level's own.
void addOffTime(ClocksState& clocks, long double seconds, long double rateUsed,
                long double modelRate);

struct OffRateFit {
  bool usable = false;
  std::string why;           // when not usable, in a phrase
  long double delta = 0;     // s/day the RTC loses while off beyond its day's rate
  long double margin = 0;    // 95 % half-width, s/day
  long double systemRate = 0;  // the system clock's rate the same fit gives, s/day
  std::size_t used = 0;      // points fitted
};

// The points of a series that carry the time off, and the fit of the two
// rates to them. The delta has a prior of 0 ± kOffRatePrior (a few ppm, what
// a case's warmth does to a tuning fork), so that checks whose share of time
// off hardly varies leave it near 0, where the rate over the day bridges the
// nights as before, rather than split a sum they cannot split.
inline constexpr long double kOffRatePrior = 1.0L;
// The widest 95 % interval of a delta that is used, s/day (a tenth of a
// second a day: 1.2 ppm); and it must exclude 0.
inline constexpr long double kOffRateWidest = 0.1L;
OffRateFit fitOffRate(const CheckHistory& history, const SeriesPoints& series);

#endif  // SKEWFIX_OFF_RATE_H_
