#ifndef SKEWFIX_RESUME_CORRECTION_H_
#define SKEWFIX_RESUME_CORRECTION_H_

#include <string>

#include "clock.h"
#include "state_file.h"

// The system clock after a sleep. On resume the kernel adds the sleep the RTC
// measured, in the RTC's whole seconds, to the system clock (timekeeping_resume
// in kernel/time/timekeeping.c, rtc_resume in drivers/rtc/class.c) and drops
// the slew pending: the clock comes back with the RTC's drift over the sleep
// and up to a second of truncation. The first run after the resume (the
// resume unit's, or the timer's) corrects it as a boot does: against the RTC
// and the error time.dat predicts for it, to the RTC edge's millisecond.

// The seconds the kernel's sleep count must grow by to be a sleep: it moves at
// nothing else, and its reading is good to microseconds.
inline constexpr long double kLeastSleep = 1e-3L;

struct ResumeCorrection {
  bool slept = false;      // the machine slept since the system clock was last corrected
  bool corrected = false;  // and the run stepped the system clock
  bool owed = false;       // it could not be corrected: the RTC is not set from it
  long double sleptSeconds = 0;  // how long, as the kernel counted
  long double step = 0;          // seconds the system clock was stepped by
  std::string problem;           // why it was not corrected
};

// The step that sets the system clock right at the RTC edge `sample` after a
// sleep of `slept` seconds, the RTC predicted by time.dat (`lineOne`,
// `rtcRate`) and the lag its last write left, with the slew `pendingSlew`
// (µs) still to come. False, and the step anyway, when it is more than a
// sleep can leave (the RTC's drift over it, the kernel's truncation and the
// up to 2 s by which it lets the clocks' offset wander from one sleep to the
// next): someone moved a clock.
bool resumeStep(const EdgeSample& sample, Micros pendingSlew, Seconds lineOne, long double rtcRate,
                long double rtcLag, long double slept, long double& step);

// Corrects the system clock when the machine slept since a run last corrected
// it in this boot, and records the sleep as made up in clocks.dat. Leaves
// everything alone when it did not sleep, under network time, without a
// usable time.dat or clocks.dat or without an RTC. The caller holds the
// state's lock.
ResumeCorrection correctAfterResume(SystemClockKernel& kernel, HardwareClock& hardwareClock,
                                    StateStore& state, StateStore& clocks);

// The journal's line for a correction after a sleep, or for why there was none.
std::string resumeText(const ResumeCorrection& resume);

#endif  // SKEWFIX_RESUME_CORRECTION_H_
