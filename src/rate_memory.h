#ifndef SKEWFIX_RATE_MEMORY_H_
#define SKEWFIX_RATE_MEMORY_H_

#include <vector>

#include "drift_fit.h"

// A clock's rate is not fixed for ever: a crystal ages, most in its first
// months, and a machine off at night sees its RTC at the room's temperature,
// which follows the seasons. A straight line through years of checks gives
// their mean rate, not today's. The fit forgets old checks (see fitDrift's
// memory) only as far as the checks themselves justify: each memory is
// judged by how well it would have predicted every check from the checks
// before it, and one shorter than all of them is taken only where it
// predicted clearly better. A rate that does not move keeps every check.

// The memories tried, in days of the clock's running time, besides all.
inline constexpr long double kMemoriesTried[] = {720, 360, 180, 90, 45};
// The fewest checks predicted before a memory is judged at all.
inline constexpr int kFewestPredictions = 6;
// How much smaller a shorter memory's squared prediction errors must be.
inline constexpr long double kClearlyBetter = 0.8L;

// fitDrift at the memory the points justify (kRemembersAll until they do).
DriftFit fitFollowingRate(const std::vector<FitPoint>& points,
                          const std::vector<bool>& counted = {});

#endif  // SKEWFIX_RATE_MEMORY_H_
