#ifndef SKEWFIX_CORRECTION_H_
#define SKEWFIX_CORRECTION_H_

#include <string>

#include "clock.h"

// The clock's own seconds in a day, the unit of a rate.
inline constexpr long double kSecondsPerDay = 86400.0L;

// The drift arithmetic. A rate is in seconds per day, positive when the clock
// loses time (the correction moves it forward), negative when it gains. A day
// is 86400 s of the clock's own running time, the only time it can measure.
// All real arithmetic is in long double (x87 extended precision), in the
// order written here, so results are the same to the last bit on every run.

// The time the clock should show instead of `now`, given the last correction
// at `lastAdjusted`: now + floor(drift + 0.499), the drift rounded to whole
// seconds with the halfway point a thousandth of a second above one half.
// False when the result does not fit in Seconds.
bool correctedTime(Seconds now, Seconds lastAdjusted, long double rate, Seconds& newTime);

// The moment up to which the drift since `lastAdjusted` is made up once the
// clock has been moved by `adjustment`, on the moved clock:
// lastAdjusted + adjustment + round(adjustment * 86400 / rate). Recording it
// instead of the corrected time carries the part of the drift that the whole
// seconds left out over to the next run. False when it does not fit.
bool driftMadeUpTo(Seconds lastAdjusted, Seconds adjustment, long double rate,
                   Seconds& madeUpTo);

// Days from `since` to `until`, for people reading the state file.
double daysBetween(Seconds since, Seconds until);

// The rate as time.dat keeps it: rounded to six decimals and read back.
long double storedRate(long double rate);

// A span of time as a person reads it: whole seconds below two hours, whole
// hours below two days, whole days beyond ("1 second", "5 hours", "1388
// days"), rounded to the nearest. `seconds` is not negative.
std::string readableDuration(Seconds seconds);

// "the clock reads 5 hours before `what`, so it has been set back or the
// hardware clock lost its time": why a run refuses a clock that went back.
std::string clockSetBack(Seconds behind, const std::string& what);
inline constexpr char kLastCorrection[] = "the last correction recorded in time.dat";

// Why a correction at `now` of the drift since `lastAdjusted` is refused, or
// "" when it is not: the clock may read a little before the recorded time,
// by the part of a second's drift carried to the next run, but then the
// correction is zero. Any further back, the clock was set back or the
// hardware clock lost its time (a flat CMOS battery): correcting "the other
// way" would step it further from the right time and record that as drift.
std::string setBackRefusal(Seconds now, Seconds lastAdjusted, Seconds adjustment);

// The drift, in seconds, from `madeUpTo` to `now` at `rate`: what a correction
// left to the next run (negative when its rounding went past the drift).
double carriedDrift(Seconds madeUpTo, Seconds now, long double rate);

// True for rates too small to act on: strictly between minus and plus the
// double nearest to 0.0001, or so once stored. A typed 0.0001 lies below that
// double, so it is too small, as the dialogue's "greater than plus 0.0001"
// says; 0.00010001 is stored as 0.000100, which every later run would refuse.
bool isTooSmallRate(long double rate);

// True for rates the correction can work with: finite, not too small, and no
// more than 86400 s a day (a clock that loses a whole day a day has stopped).
bool isUsableRate(long double rate);

#endif  // SKEWFIX_CORRECTION_H_
