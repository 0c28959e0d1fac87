#ifndef SKEWFIX_COLD_START_RATE_H_
#define SKEWFIX_COLD_START_RATE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "clocks_file.h"

// The RTC's rate against the natural system clock (r_rel, as relative_rate.h
// measures it) when the machine starts cold, without a sensor: the rate at
// the room's temperature the machine cooled to while it was off, which is
// what bridges the next time off better than any rate of the warm hours.
//
// A case that warms after a boot approaches its working temperature
// exponentially, T(t) = T_warm - ΔT u with u = e^(-t/τ), t the seconds since
// the machine came on. On a tuning fork's parabola, r_rel(T) = a + k (T - T0)²
// (positive: the RTC loses), so with x = T_warm - T0
//
//   r(t) = (a + k x²) - 2 k x ΔT u + k ΔT² u² = c0 + c1 u + c2 u²,
//
// and at the start, u = 1, the RTC runs at c0 + c1 + c2 = a + k (T_cold - T0)².
// c2 = k ΔT² is the case's and the same for every warm-up from the cold, as
// is τ; c0 and c1 are each warm-up's own (the room varies), and so is a slow
// drift of the room while it is up, c3 t. Between two samples of a level d =
// rtc - naturalSeconds falls by the integral of r, so each sample's d is fitted
// as its level's own offset less
//
//   [c0 t + c1 τ (1 - u) + c2 τ/2 (1 - u²) + c3 t²/2] / 86400,
//
// the exact mean of u over each interval rather than its value at a sample
// (samples come every quarter of an hour, τ is about twenty minutes). By
// least squares, c2 pooled over the warm-ups kept, the latest weighing most,
// each warm-up's own terms eliminated from it; τ by a search over its range,
// the one that fits best. A case that does not warm leaves c1 and c2 near 0
// and the rate at the start near the warm one, within a margin that says so.
//
// A warm-up begins at a boot (t counted from power on) and at a resume after
// a sleep (from the first sample after it), when the machine was off or
// asleep long enough to cool, and only where its first quarter of an hour is
// kept. Levels are as relative_rate.h forms them: a write of skewfix's, a
// tick, a trim or a level shift starts a new offset within the warm-up, whose
// t runs on.

struct ColdStartRate {
  bool known = false;
  long double rate = 0;    // r_rel at the latest cold start, s/day, under the latest sample's trim
  long double margin = 0;  // half-width of its 95 % interval, s/day
  long double warmRate = 0;  // r_rel it warmed toward (c0 at the start), s/day
  long double at = 0;      // the system clock's reading at that start's first sample
  std::string bootId;      // the boot it is in
  bool warms = false;      // the samples show the case warm after a start
  long double timeConstant = 0;  // τ, seconds, where it warms
  std::size_t warmUps = 0;       // warm-ups fitted
  std::size_t samples = 0;       // samples in them
};

// Fits from all the samples, oldest first; the same samples give the same
// result. Unknown where no warm-up from the cold is kept with enough samples.
ColdStartRate estimateColdStartRate(const std::vector<ClockSample>& samples);

// Whether `cold` bridges the time off in place of the rate over the day,
// `dayRate`: told within the sensor's gate (kWidestRoomPrediction), and
// apart from the day's rate by more than its margin. A start no different
// from the day would only add its own noise to the night: a steady
// crystal's nights are bridged best at the day's rate, which far more
// samples measure.
bool bridgesTheNight(const ColdStartRate& cold, long double dayRate);

// The latest cold start that bridges a time off is at most this old (seconds
// before the latest sample): the room of a start days before says little of
// tonight's.
inline constexpr long double kOldestColdStart = 86400.0L;

#endif  // SKEWFIX_COLD_START_RATE_H_
