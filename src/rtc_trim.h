#ifndef SKEWFIX_RTC_TRIM_H_
#define SKEWFIX_RTC_TRIM_H_

#include <string>
#include <string_view>

#include "clock.h"

// The RTC chip's own rate correction ("trim"): /sys/class/rtc/rtcN/offset,
// or RTC_PARAM_CORRECTION, in parts per billion. The sign is the kernel's
// (Documentation/ABI/testing/sysfs-class-rtc: "A positive value makes a day
// pass more slowly, longer, and a negative value makes a day pass more
// quickly"): a positive trim slows the RTC down, so an RTC that loses time
// wants a lower one.
using Ppb = long;

// What a chip's trim register can hold. The kernel does not say: the table
// in rtc_trim.cc has it from each driver's set_offset. Its values are
// whole multiples of the step (per sign, as some chips step differently
// either way) from fewestSteps to mostSteps, where every step is one the
// chip takes exactly. A few drivers hand the value to a chip whose own sign
// is the opposite of the kernel's: a positive trim speeds it up.
struct TrimChip {
  const char* driver;  // the first word of /sys/class/rtc/rtcN/name
  double stepBelowZero;  // ppb per step of a negative trim
  double stepAboveZero;  // ppb per step of a positive trim
  int fewestSteps;       // negative
  int mostSteps;
  bool speedsUpWhenPositive;
};

// The chip behind `name` (the text of /sys/class/rtc/rtcN/name, or its first
// word), or nullptr when its steps are not known.
const TrimChip* trimChipOf(std::string_view name);

// What a trim of `ppb`, as the driver of the RTC named `name` takes it, does
// to the RTC: ppb in the kernel's sense (positive: a longer day). `ppb`
// itself where the chip is not known.
Ppb trimEffect(std::string_view name, Ppb ppb);

// The trim closest to `ppb` that the chip holds, and whether `ppb` lay
// beyond its range (then the end of the range).
Ppb nearestTrim(const TrimChip& chip, long double ppb, bool& clamped);

// A trim is changed at most this often: each change needs weeks of samples
// to measure the rate it leaves.
inline constexpr Seconds kTrimInterval = 30 * 86400;

struct TrimPlan {
  enum Outcome {
    kSet,           // set `ppb`
    kBelowOneStep,  // the trim that cancels the rate is the one in force
    kNotDue,        // set less than kTrimInterval ago
    kUnknownChip,   // the driver is not in the table
    kNoRate,        // the rate is not one a clock drifts at
  } outcome = kNoRate;
  Ppb current = 0;       // the trim in force
  Ppb ppb = 0;           // the trim that cancels the rate as far as the chip allows
  bool clamped = false;  // the chip's range cannot cancel all of the rate
  Seconds sinceSet = 0;  // kNotDue: how long ago it was set
};

// Decides the trim for an RTC whose driver is `driverName`, whose trim in
// force is `currentPpb`, and whose rate, measured with that trim in force,
// is `rtcRate` s/day (positive when it loses time). `lastSetAt` is when
// skewfix last set it (0: never; a time after `now`, which another clock
// move can leave, counts as long ago). The trim planned is the one whose
// effect is the current one's plus the correction of the measured rate, in
// the chip's sign, rounded to its step and clamped to its range.
TrimPlan planTrim(std::string_view driverName, Ppb currentPpb, long double rtcRate,
                  Seconds lastSetAt, Seconds now);

// One line for the journal and --status: what the plan does and why.
std::string trimPlanText(const TrimPlan& plan, std::string_view driverName);

#endif  // SKEWFIX_RTC_TRIM_H_
