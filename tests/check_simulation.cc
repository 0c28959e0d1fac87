#include "check_simulation.h"

#include <sstream>

#include "skewfix.h"

bool SimulatedMachine::settings(const std::string& rate) {
  std::istringstream in(rate + "\n");
  std::ostringstream out;
  const bool finished = runSkewfix(Mode::kSettings, clock, store, in, out).ok();
  output = out.str();
  return finished;
}

bool SimulatedMachine::boot() {
  std::istringstream in;
  std::ostringstream out;
  const bool finished = runSkewfix(Mode::kNormal, clock, store, in, out).ok();
  output = out.str();
  return finished;
}

bool SimulatedMachine::check(long double observationError, const RateEstimator& estimate,
                             bool stepByFit) {
  CheckOptions options;
  options.offsetGiven = true;
  options.offset = trueTime - clock.time + observationError;
  options.estimate = estimate;
  options.stepByFit = stepByFit;
  std::istringstream in;
  std::ostringstream out;
  RunOutcome outcome;
  const Status status = runCheck(options, clock, store, in, out, outcome);
  output = status.ok() ? out.str() : status.message();
  return status.ok();
}

long double SimulatedMachine::storedRate() const {
  Seconds lastAdjusted = 0;
  long double rate = 0;
  if (state.stored) loadState(*state.stored, lastAdjusted, rate);
  return rate;
}
