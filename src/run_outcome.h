#ifndef SKEWFIX_RUN_OUTCOME_H_
#define SKEWFIX_RUN_OUTCOME_H_

#include <cstddef>

#include "check_history.h"
#include "clock.h"

// What a finished run did, for the journal line that reports it.
enum class RunKind {
  kNone,              // the run did not finish
  kCorrected,         // the clocks were stepped by `adjustment`
  kNothingToCorrect,  // less than the halfway point to a whole second: carried
  kSettings,          // a rate was recorded, counting from now; no correction
  kNetworkTime,       // network time keeps the clock: nothing stepped, counting from now
  kChecked,           // a check against a reference clock moved the clocks by `step`
  kTimeUnknown,       // a boot without an RTC: set forward by `adjustment` to the time
                      // saved, the time off unknown; the drift counted afresh from now
  kRtcAwaited,        // a boot whose RTC is not there yet: left to the first run that has it
};

struct RunOutcome {
  RunKind kind = RunKind::kNone;
  Seconds adjustment = 0;     // seconds the clocks were stepped by, forward when positive
  long double rate = 0.0L;    // seconds per day, positive when the clock loses time
  double days = 0.0;          // since the previous correction
  double carried = 0.0;       // seconds of drift left to the next run, as the step rounded it
  bool withoutHardwareClock = false;  // the step was made on the system clock alone
  bool slewed = false;                // the system clock was slewed, not stepped (--slew)
  // The boot's step of the system clock alone, beyond `adjustment`: the RTC's
  // drift under a whole second and the lag its last write left.
  long double systemClockRest = 0.0L;
  // A check moved the system clock alone: the kernel's frequency keeps it,
  // and the RTC is set from it by the keeping run when due.
  bool hardwareClockLeftAlone = false;
  bool rateOfSystemClock = false;     // `rate` is the system clock's, not time.dat's (the RTC's)
  // A settings run: the checks of the series it closed, kept in checks.dat
  // and no longer counted.
  std::size_t closedChecks = 0;

  // A check: the offset read against the reference (true time minus the
  // clock), what the clocks were moved by, and the rate before it.
  long double offset = 0.0L;
  long double step = 0.0L;
  long double rateBefore = 0.0L;
  Reading reading = Reading::kAgreed;  // what the check made of its reading
  long double clockMovedBy = 0.0L;     // a level shift: how far others had moved the clock
  bool slipSetAside = false;           // the unconfirmed reading before proved a slip
  bool rateCapped = false;             // the fit was beyond what a clock drifts
  bool rateClamped = false;            // the fit was too small to store
};

#endif  // SKEWFIX_RUN_OUTCOME_H_
