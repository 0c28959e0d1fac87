#ifndef SKEWFIX_TWO_CLOCKS_H_
#define SKEWFIX_TWO_CLOCKS_H_

#include "clock.h"

// The arithmetic of the two clocks: the system clock, kept by the kernel from
// a counter of its own, and the hardware clock (RTC), kept by its crystal.
// Rates are seconds per day, positive when that clock loses time:
//   r_sys  the system clock's own (natural) rate, before skewfix's frequency;
//   r_rel  the RTC's rate minus the natural system clock's;
//   r_rtc  the RTC's rate, the one time.dat keeps (line 2): r_sys + r_rel,
//          to first order.

// The kernel's frequency correction, timex.freq (ppm scaled by 2^16, positive
// to run faster), that makes up a system clock losing `rate` s/day:
// round(rate / 86400 * 1e6 * 65536), held to the kernel's ±500 ppm; 0 for a
// rate that is not a number.
inline constexpr long kMostKernelFrequency = 500L << 16;
long kernelFrequencyFor(long double rate);

// The rate, s/day, that the kernel frequency `frequency` makes up.
long double rateOfKernelFrequency(long frequency);

// r_rtc from r_sys and r_rel: (r_sys + r_rel) / (1 - r_rel / 86400), as
// r_rel is counted in the natural system clock's days and each of the others
// in a day of that clock's own.
long double rtcRateOf(long double systemRate, long double relativeRate);

// The seconds per day an RTC offset (trim) of `ppb` parts per billion makes
// the RTC lose: the kernel's positive offset makes its day pass more slowly.
long double trimRate(long ppb);

// The natural system clock's seconds for CLOCK_MONOTONIC_RAW reading `raw`
// under timex.tick `tick` (µs): raw * tick * USER_HZ / 1e6, USER_HZ being 100.
// The tick is a rate error of the machine's that skewfix never sets; its
// own frequency, slews and steps do not touch these seconds.
long double naturalSeconds(long double raw, long tick);

// Seconds the RTC is behind the true time at clock reading `moment`, its
// drift having been made up to time.dat's line 1 `lineOne` and drifting at
// `rtcRate` s/day since: rtcRate * (moment - lineOne) / 86400.
long double rtcErrorAt(long double moment, Seconds lineOne, long double rtcRate);

// The line 1 from which `toRate` predicts the RTC's error at clock reading
// `now` that `fromRate` predicts from `lineOne`, to the second, in `moved`:
// for a new rate that must not change the error the RTC has already. False
// when there is none: the error and `toRate` of opposite signs, or `toRate` 0
// with an error.
bool lineOneForRate(long double now, Seconds lineOne, long double fromRate, long double toRate,
                    Seconds& moved);

// How far the RTC is behind the system clock (seconds, negative when ahead)
// at the edge `edge`, the system clock counted with the slew `pendingSlew`
// (µs) still to come: what a write from the system clock moves it by. Timed
// right after such a write, the lag the write left: near 0 where the write
// set the phase of the RTC's seconds; a PC's CMOS under an AMD or Hygon CPU
// keeps its phase (Linux does not reset its divider there), and lags by up to
// a second.
long double rtcBehindSystemClock(const EdgeSample& edge, Micros pendingSlew);

// A lag this large says the RTC kept its phase through the write.
inline constexpr long double kPhaseKeptLag = 0.05L;

// Whether the RTC should be written from the system clock: its predicted
// error has reached half a second either way. Before the machine goes down
// (`beforeShutdown`) it is written once the error reaches 10 ms, since the
// RTC alone keeps the time until the next boot loads it.
bool rtcNeedsWriting(long double rtcError, bool beforeShutdown = false);

// The system clock's error (seconds ahead of true time, negative behind) at
// the RTC edge `sample`, true time being the RTC's reading plus its predicted
// error: sample.system - (sample.rtc + rtcErrorAt(sample.rtc, ...)).
long double systemClockError(const EdgeSample& sample, Seconds lineOne, long double rtcRate);

// Whether a system clock error is the sub-second one a boot leaves (the RTC's
// whole seconds, hctosys's half second), to be slewed out: at most 1 s. A
// larger one means someone moved a clock: leave it alone.
bool isSlewableError(long double systemError);

#endif  // SKEWFIX_TWO_CLOCKS_H_
