/*
 * Divides a correction between an immediate step and a kernel slew, in whole microseconds.
 */
#include "slew.h"

#include <cmath>

bool planSlew(Micros pending, Seconds delta, long double rate, SlewPlan& plan) {
  constexpr Micros kMicrosPerSecond = 1000000;
  Micros total = 0;
  if (__builtin_mul_overflow(delta, kMicrosPerSecond, &total) ||
      __builtin_add_overflow(total, pending, &total)) {
    return false;
  }
  // Negated so that a NaN rate also takes this branch and steps nothing.
  if (!(std::fabs(rate) > kSlewablePerDay)) {
    plan = {0, total};
    return true;
  }

  const Micros slewable =
      static_cast<Micros>(kSlewRate * static_cast<long double>(kSlewHorizon * kMicrosPerSecond));
  // 900 s at 500 ppm gives 450000, so a total of 2000000 slews 450000 and steps 1550000.
  const Micros slew = total > slewable ? slewable : total < -slewable ? -slewable : total;
  plan = {total - slew, slew};
  return true;
}
