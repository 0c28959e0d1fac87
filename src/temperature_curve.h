#ifndef SKEWFIX_TEMPERATURE_CURVE_H_
#define SKEWFIX_TEMPERATURE_CURVE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "clocks_file.h"

// The RTC's rate against the natural system clock (r_rel, as relative_rate.h
// measures it) as a function of temperature, learned from the samples that
// carry one while the machine is up.
//
// A 32 kHz tuning-fork crystal's frequency falls away from its turnover
// point as a parabola, -k (T - T0)² with k about 0.034 ppm/°C² and T0 about
// 25 °C, so its clock loses the more the farther it is from T0:
//
//   r_rel(T) = rate + curvature (T - turnover)²
//
// Datasheets' k and T0 can be off by half or twice, and a board's sensor
// reads the crystal plus an offset of its own, so both are fitted per
// machine: by least squares over the rates between consecutive samples of a
// level (the slope of d = rtc - naturalSeconds(raw, tick)) against the
// interval's mean temperature. A prior keeps k and T0 near the datasheet's
// where the temperatures span too narrow a range to tell them: the warm-up
// after each boot is what spans it.

struct TemperatureCurve {
  bool known = false;         // enough intervals with temperatures to fit
  long double rate = 0;       // s/day at the turnover, trim of the latest sample included
  long double curvature = 0;  // s/day per °C²; a tuning fork's is positive
  long double turnover = 0;   // °C, on the sensor's scale
  long double coldest = 0;    // the range of the intervals' temperatures, °C
  long double warmest = 0;
  std::size_t samples = 0;    // samples in the intervals fitted
  // The fit's covariance of (rate, curvature, turnover), for the margins.
  long double covariance[3][3] = {};
};

// Fits from all the samples, oldest first; the same samples give the same
// curve. Unknown without temperatures.
TemperatureCurve estimateTemperatureCurve(const std::vector<ClockSample>& samples);

struct RatePrediction {
  bool known = false;
  long double rate = 0;    // r_rel, s/day, positive when the RTC loses more
  long double margin = 0;  // half-width of its 95 % interval, s/day
};

// What `curve` predicts r_rel to be at `celsius` on its sensor's scale.
RatePrediction predictRelativeRate(const TemperatureCurve& curve, long double celsius);

// The temperature of the first sample of boot `bootId`, taken before the
// machine warmed: the room it cooled to while it was off. None when that
// sample has none or is no longer kept.
std::optional<long double> firstTemperatureOfBoot(const std::vector<ClockSample>& samples,
                                                  const std::string& bootId);

// The widest 95 % interval of the RTC's rate at the room's temperature that
// bridges a time off, s/day: a curve known no better bridges it by the day's.
inline constexpr long double kWidestRoomPrediction = 0.3L;

// The datasheets' tuning fork, which the prior keeps the fit near.
inline constexpr long double kTypicalCurvaturePpm = 0.034;  // ppm/°C²
inline constexpr long double kTypicalTurnover = 25;         // °C

#endif  // SKEWFIX_TEMPERATURE_CURVE_H_
