#ifndef SKEWFIX_SKEWFIX_H_
#define SKEWFIX_SKEWFIX_H_

#include <istream>
#include <ostream>

#include "clock.h"
#include "run_outcome.h"
#include "state_file.h"
#include "status.h"

// Normal: correct the clock for the drift since the last correction.
// Settings: ask for a new rate and make no correction.
enum class Mode { kNormal, kSettings };

// Whether a run that finds nothing to correct still replaces time.dat. The
// boot's run and a run by hand do, once a boot or so, and its lines 5 and 6
// then say what the run found. The timer's runs, every quarter of an hour,
// write only what changes the state: on the SD cards and flash this program
// is for, 96 needless replacements a day would wear them out.
enum class Record { kEveryRun, kChangesOnly };

extern const char kBanner[];
inline constexpr char kFinished[] = "\nFinished\n";

// One run from the clock reading to "Finished". The clock is moved only once
// the new state is safely written beside the old, and the new state replaces
// the old only once the clock has moved, so an error at any point leaves the
// clock and the state as they were (see carryOut in transaction.h). The
// returned error is one line for the user. A normal run while network time
// keeps the clock steps nothing and counts the drift afresh from now.
// `outcome` says what a finished run did.
Status runSkewfix(Mode mode, Clock& clock, StateStore& state, std::istream& in,
                  std::ostream& out, RunOutcome& outcome, Record record = Record::kEveryRun);

inline Status runSkewfix(Mode mode, Clock& clock, StateStore& state, std::istream& in,
                         std::ostream& out) {
  RunOutcome outcome;
  return runSkewfix(mode, clock, state, in, out, outcome);
}

#endif  // SKEWFIX_SKEWFIX_H_
