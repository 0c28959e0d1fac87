#ifndef SKEWFIX_CALIBRATION_H_
#define SKEWFIX_CALIBRATION_H_

#include <functional>
#include <istream>
#include <ostream>
#include <vector>

#include "run_outcome.h"
#include "check_history.h"
#include "clock.h"
#include "drift_fit.h"
#include "status.h"

// A check (skewfix --calibrate): the clock is compared with a reference, set
// right, and the rate re-estimated from every check of the series.

// What a rate estimator may go on at a check.
struct CheckFacts {
  const std::vector<FitPoint>& points;  // the points of the series that count, this check last
  long double rate;                     // the rate in use, seconds per day
  long double unexplained;              // seconds of the offset the rate did not explain
  long double sincePrevious;            // clock seconds since the previous check or series start
};

// A new rate, or `usable` false and `why` to keep the one in use.
using RateEstimator = std::function<DriftFit(const CheckFacts&)>;

// skewfix's own: fitDrift over those points, at the memory they justify (see
// rate_memory.h).
DriftFit fitSeries(const CheckFacts& facts);

struct CheckOptions {
  // The offset measured by other means (true time minus the clock, seconds),
  // or, without it, the correct time typed at the console.
  bool offsetGiven = false;
  long double offset = 0;
  RateEstimator estimate = fitSeries;
  // Move the clock by the fitted offset rather than by the reading once the
  // fit rests on four points or more: it is then surer than one reading, and
  // a reading set aside as a blunder does not end up on the clock.
  bool stepByFit = true;
  // clocks.dat's account of the time off so far, recorded with the check.
  OffTimeTotals offTime;
};

// One check, from the lock to the report: reads time.dat and checks.dat,
// takes the observation, decides what it is (see reading_decision.h), moves
// the clock by the offset found, and commits both files, all or nothing (see
// carryOut in transaction.h). A typed reading the checks do not confirm is
// asked about first. The returned error is one line for the user; nothing has
// changed then.
Status runCheck(const CheckOptions& options, Clock& clock, StateWithChecks& store,
                std::istream& in, std::ostream& out, RunOutcome& outcome);

#endif  // SKEWFIX_CALIBRATION_H_
