#ifndef SKEWFIX_RELATIVE_RATE_H_
#define SKEWFIX_RELATIVE_RATE_H_

#include <cstddef>
#include <vector>

#include "clocks_file.h"

// The RTC's rate against the natural system clock (r_rel), from the RTC edge
// samples clocks.dat keeps.
//
// For each sample, d = rtc - naturalSeconds(raw, tick). Within a level, d
// falls by r_rel / 86400 per natural second. A level is a run of samples in
// one boot under one tick and one trim, begun afresh by a sleep (the resume
// sets the system clock from the RTC again), by the first sample after
// skewfix wrote the RTC and by a level shift; its offset is its own, the rate
// is shared. A trim changed between two samples moves the rate by what the
// trim does (see trimRate).

// The most natural seconds one level must span before its rate counts.
inline constexpr long double kShortestRateSpan = 600;

struct RelativeRate {
  bool known = false;       // some level holds two samples at least kShortestRateSpan apart
  long double rate = 0;     // r_rel, s/day, positive when the RTC loses more than the
                            // natural system clock; 0 until known
  long double margin = 0;   // half-width of its 95 % interval, s/day
  long double dayRate = 0;  // its mean over the last day of samples, s/day: what
                            // bridges an off time through the day's temperatures
  long trimPpb = 0;         // the trim in force at the latest sample, which `rate` is for
  long double span = 0;     // natural seconds covered by the levels of two samples or more
  std::size_t samples = 0;  // samples in those levels
  std::vector<LevelShift> shifts;  // jumps found, oldest first; none of them fitted
};

// Whether a sample can be placed at all: its clocks are numbers and its tick
// is one. A damaged or hand-edited line can hold anything.
bool isReadableSample(const ClockSample& sample);

// Refits from all the samples, oldest first: the same samples give the same
// result, in time proportional to their number. Samples with a value that is
// not a number are passed over.
RelativeRate estimateRelativeRate(const std::vector<ClockSample>& samples);

#endif  // SKEWFIX_RELATIVE_RATE_H_
