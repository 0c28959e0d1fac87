#ifndef SKEWFIX_BOOT_WITHOUT_RTC_H_
#define SKEWFIX_BOOT_WITHOUT_RTC_H_

#include "clock_runs.h"
#include "run_outcome.h"
#include "status.h"
#include "time_floor.h"

// The boot of a machine whose RTC kept no time while it was off.
//
// Without an RTC the clock starts where the kernel or systemd put it, and
// how long the machine was off is unknown: there is no drift to correct
// across it. The run sets the clock forward to the time floor (or to
// time.dat's line 1, the later) when it is behind it, and counts the drift
// afresh from there; the time stays unknown until a check. RunKind::kTimeUnknown.
Status startWithoutHardwareClock(Machine& machine, RunOutcome& outcome);

// Saves the time floor when it is due: going down, or kTimeFloorInterval
// after it was last saved.
Status keepTimeFloor(TimeFloor& floor, SystemClockKernel& kernel, bool goingDown);

#endif  // SKEWFIX_BOOT_WITHOUT_RTC_H_
