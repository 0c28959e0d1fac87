#ifndef SKEWFIX_TRANSACTION_H_
#define SKEWFIX_TRANSACTION_H_

#include <string>
#include <vector>

#include "clock.h"
#include "state_file.h"
#include "status.h"

// A run's change of the state and the clocks, made all or nothing: the run
// describes it, carryOut makes it.

// One move of the clocks, forward when positive: a correction of whole
// seconds for a clock drifting at `rate` seconds a day, stepped or slewed as
// the clock moves (Clock::correct), or a step to the nanosecond
// (Clock::stepExact).
struct ClockChange {
  static ClockChange correction(Seconds seconds, long double rate) {
    return {false, seconds, rate, 0};
  }
  static ClockChange exactStep(long double seconds) { return {true, 0, 0, seconds}; }

  bool exact = false;
  Seconds whole = 0;        // a correction's seconds
  long double rate = 0;     // and the clock's drift, which decides how a slew is split
  long double seconds = 0;  // an exact step's seconds
};

// The files a run replaces, as its failures name them.
enum class StateFiles { kTimeDat, kTimeDatAndChecksDat };

struct RunChange {
  std::string state;  // the new time.dat; checks.dat as the store was told
  std::vector<ClockChange> moves;
  StateFiles files = StateFiles::kTimeDat;
};

// Stages the new state beside the old (the store holds the signals that
// would end the run from here on), makes the moves in order, then commits.
// Should a move or the commit fail, the moves made are undone, the latest
// first, before the staged state is discarded; the store lets those signals
// through once it ends, after the run has told the error. The error is one
// line: what failed, and what was left as it was or how far the clock is off
// the recorded state.
Status carryOut(Clock& clock, StateStore& store, const RunChange& change);

// The end of a failure's line when nothing was changed:
// "; the clock and time.dat were left as they were".
std::string nothingChanged(StateFiles files);

#endif  // SKEWFIX_TRANSACTION_H_
