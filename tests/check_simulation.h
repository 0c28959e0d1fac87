#ifndef SKEWFIX_TESTS_CHECK_SIMULATION_H_
#define SKEWFIX_TESTS_CHECK_SIMULATION_H_

#include <functional>
#include <optional>
#include <string>

#include "calibration.h"
#include "check_history.h"
#include "fakes.h"

// A machine whose clock loses `trueRate` seconds per 86400 s of its own
// running time (gains, when negative), run by the program's own correction
// and check runs with time.dat and checks.dat in memory.
class SimulatedMachine {
 public:
  SimulatedMachine(long double start, long double trueRate)
      : clock(start), trueTime(start), trueRate_(trueRate) {}
  SimulatedMachine(const SimulatedMachine&) = delete;
  SimulatedMachine& operator=(const SimulatedMachine&) = delete;

  // The clock starts to drift at another rate (a new battery, another room).
  void driftAt(long double trueRate) { trueRate_ = trueRate; }

  // `seconds` of true time pass.
  void pass(long double seconds) {
    trueTime += seconds;
    clock.time += seconds * 86400.0L / (86400.0L + trueRate_);
  }

  // skewfix adjust, typing `rate`; the normal run at a boot; a check whose
  // observation is off by `observationError` seconds. True when the run
  // finished; `output` gets what it printed.
  bool settings(const std::string& rate);
  bool boot();
  bool check(long double observationError, const RateEstimator& estimate = fitSeries,
             bool stepByFit = true);

  // A check at the console: `person` is asked for each line of input, given
  // all the check has printed so far, and answers a line or nothing (the
  // input ends). It may let time pass first (pass()), as a person does.
  using Person = std::function<std::optional<std::string>(const std::string& shown)>;
  bool checkTyped(const Person& person, const RateEstimator& estimate = fitSeries,
                  bool stepByFit = true);

  long double error() const { return clock.time - trueTime; }  // clock minus true time
  long double storedRate() const;  // time.dat's rate

  FakeClock clock;
  MemoryState state;
  MemoryState checks;
  StateWithChecks store{state, checks};
  long double trueTime;
  std::string output;

 private:
  long double trueRate_;
};

#endif  // SKEWFIX_TESTS_CHECK_SIMULATION_H_
