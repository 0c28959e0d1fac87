#ifndef SKEWFIX_TRIM_CHECK_H_
#define SKEWFIX_TRIM_CHECK_H_

#include <vector>

#include "clock.h"
#include "clocks_file.h"

// Whether a trim did what it was set for, from the RTC's rate against the
// natural system clock measured under it alone. The table of chips says how
// each driver takes a trim; the chip itself is the judge: one whose rate
// moves the other way is put back and trimmed no more.

// The natural seconds of samples under the trim (within levels, see
// relative_rate.h) that decide: half a day, so that a day's temperatures
// move the rate less than the smallest step does.
inline constexpr long double kTrimCheckSpan = 12 * 3600;

struct TrimCheck {
  enum Outcome {
    kWaiting,     // too few samples under the trim yet
    kAsExpected,  // the rate moved the way the trim should move it, or too little to tell
    kWrongWay,    // it moved the other way by half the expected move or more
  } outcome = kWaiting;
  long double expected = 0;  // s/day the trim should have moved the relative rate
  long double moved = 0;     // and what it did: the rate measured minus `rateBefore`
  long double span = 0;      // natural seconds of samples under the trim
};

// Checks the trim set at `setAt`, which samples record as `effectPpb` (see
// trimEffect), against `rateBefore`, the relative rate (s/day, positive when
// the RTC loses) measured under the trim before it, whose effect was
// `effectBeforePpb`.
TrimCheck checkTrim(const std::vector<ClockSample>& samples, Seconds setAt, long effectPpb,
                    long effectBeforePpb, long double rateBefore);

#endif  // SKEWFIX_TRIM_CHECK_H_
