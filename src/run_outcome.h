#ifndef SKEWFIX_RUN_OUTCOME_H_
#define SKEWFIX_RUN_OUTCOME_H_

#include "clock.h"

// What a finished run did, for the journal line that reports it.
enum class RunKind {
  kNone,              // the run did not finish
  kCorrected,         // the clocks were stepped by `adjustment`
  kNothingToCorrect,  // less than the halfway point to a whole second: carried
  kSettings,          // a rate was recorded, counting from now; no correction
  kNetworkTime,       // network time keeps the clock: nothing stepped, counting from now
};

struct RunOutcome {
  RunKind kind = RunKind::kNone;
  Seconds adjustment = 0;     // seconds the clocks were stepped by, forward when positive
  long double rate = 0.0L;    // seconds per day, positive when the clock loses time
  double days = 0.0;          // since the previous correction
  double carried = 0.0;       // seconds of drift left to the next run, as the step rounded it
  bool withoutHardwareClock = false;  // the step was made on the system clock alone
};

#endif  // SKEWFIX_RUN_OUTCOME_H_
