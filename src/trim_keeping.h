#ifndef SKEWFIX_TRIM_KEEPING_H_
#define SKEWFIX_TRIM_KEEPING_H_

#include <string>

#include "clock.h"
#include "clocks_file.h"
#include "relative_rate.h"
#include "rtc_trim.h"
#include "rtc_trim_device.h"
#include "trim_check.h"

// The RTC's trim, as a keeping run sets, checks and puts it back (see
// planTrim and checkTrim), all recorded in clocks.dat.

struct TrimOutcome {
  bool supported = false;  // the RTC has a trim the run could read
  TrimPlan plan;           // what the run made of it
  bool set = false;        // it set a new trim
  bool putBack = false;    // it put an earlier one back: the wrong way, or turned off
  bool checked = false;    // it saw what the last trim did
  TrimCheck check;
  Ppb ppb = 0;             // the trim in force after a change
  std::string text;        // what it changed or saw, and why; empty when nothing
  std::string problem;     // a trim it could not set, why: a warning, not a failure

  bool changed() const { return set || putBack; }
  bool wrongWay() const { return putBack && check.outcome == TrimCheck::kWrongWay; }
};

// The trim in force as the samples record it: its effect (see trimEffect),
// 0 where the RTC has none.
Ppb trimInForce(RtcTrim& trim);

// Keeps the RTC's trim at `now`: with `no-trim` puts back the trim found
// before skewfix's first; checks the last trim once enough samples are taken
// under it, putting it back and trimming that chip no more when it moved the
// rate the wrong way; otherwise sets the trim that cancels `rtcRate`, the
// RTC's rate measured under the trim in force, when planTrim says so. Returns
// the RTC's rate under the trim it leaves in force (`rtcRate` when unchanged).
long double keepTrim(RtcTrim& trim, ClocksState& clocks, long double rtcRate, Seconds now,
                     const RelativeRate& relative, TrimOutcome& outcome);

#endif  // SKEWFIX_TRIM_KEEPING_H_
