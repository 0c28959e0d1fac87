#ifndef SKEWFIX_SLEW_H_
#define SKEWFIX_SLEW_H_

#include <cstdint>

#include "clock.h"

// How a correction is made on a running system, where the clock should move
// smoothly: the kernel slews the system clock (adjtime) at its fixed rate,
// 500 ppm, so 1 s takes 2000 s and a day's slew is at most 43.2 s.

inline constexpr long double kSlewRate = 0.0005;                 // seconds per second
inline constexpr long double kSlewablePerDay = kSlewRate * 86400;  // 43.2 s

// The time from one timer run to the next, as shipped in skewfix.timer. Only
// a clock drifting beyond 43.2 s a day is stepped, by what the kernel cannot
// slew within this time.
inline constexpr Seconds kSlewHorizon = 15 * 60;

struct SlewPlan {
  Micros step = 0;  // moved at once
  Micros slew = 0;  // left to the kernel: the whole pending slew, replacing any earlier one
};

// Splits a correction of `delta` seconds, on a clock whose kernel still has
// `pending` microseconds of an earlier slew to apply, for a clock drifting at
// `rate` seconds per day (positive when it loses time). The earlier slew is
// part of the new one, so no correction is made twice or lost. As long as the
// kernel can keep up with the drift (|rate| <= 43.2 s/day) nothing is
// stepped, so a clock that gains time never jumps back; beyond that, what
// cannot be slewed within kSlewHorizon is stepped. False when the total does
// not fit in Micros (a correction of more than 290,000 years).
bool planSlew(Micros pending, Seconds delta, long double rate, SlewPlan& plan);

#endif  // SKEWFIX_SLEW_H_
