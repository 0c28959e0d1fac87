#ifndef SKEWFIX_MEDIAN_SLOPE_H_
#define SKEWFIX_MEDIAN_SLOPE_H_

#include <vector>

#include "drift_fit.h"

// The median of the slopes (offset_j - offset_i) / (ownTime_j - ownTime_i)
// over the pairs of points of the same level with different own times, the
// mean of the two middle ones for an even count: the Theil-Sen slope. Exact
// (each middle slope is one pair's quotient), in O(n log n) expected time and
// O(n) memory, so a series of many thousand checks fits in milliseconds.
// Not a number (NaN) when there is no such pair.
long double medianPairSlope(const std::vector<FitPoint>& points);

#endif  // SKEWFIX_MEDIAN_SLOPE_H_
