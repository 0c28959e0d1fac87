/*
 * Computes how far to move a drifting clock, what part of the drift that move makes up, and
 * whether the rate and the clock's reading allow it. correctedTime gives the new whole second; the
 * adjustment that results goes into driftMadeUpTo and setBackRefusal. Every function works from
 * its arguments alone and keeps no state.
 */
#include "correction.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "real_number.h"

namespace {

// Seconds fit in [-2^63, 2^63); long double holds every integer in that range.
bool toSeconds(long double value, Seconds& seconds) {
  constexpr long double kLimit = 9223372036854775808.0L;  // 2^63
  // Tested before the cast, since converting a value out of range is undefined.
  if (!(value >= -kLimit && value < kLimit)) return false;  // NaN fails too
  seconds = static_cast<Seconds>(value);  // truncates toward zero
  return true;
}

}  // namespace

bool correctedTime(Seconds now, Seconds lastAdjusted, long double rate, Seconds& newTime) {
  // Subtracted as long double, where Seconds far apart cannot overflow.
  const long double elapsed =
      static_cast<long double>(now) - static_cast<long double>(lastAdjusted);
  const long double drift = elapsed * rate / kSecondsPerDay;
  // 0.499 as a double, widened: the constant the correction has always used.
  const long double sum = (drift + static_cast<long double>(0.499)) + static_cast<long double>(now);
  // `now` is added before the cut to whole seconds so that, for a positive time, truncation acts
  // as floor: a drift of -0.6 gives now - 0.101, hence now - 1.
  return toSeconds(sum, newTime);
}

bool driftMadeUpTo(Seconds lastAdjusted, Seconds adjustment, long double rate,
                   Seconds& madeUpTo) {
  // At 2 s/day, 64800 s of drift is 1.5 s, corrected by 1; that second covers 43200 s, and the
  // other 21600 s stay for the next run. A zero rate yields infinity or NaN, which toSeconds
  // refuses.
  const long double coveredTime =
      std::roundl(static_cast<long double>(adjustment) * kSecondsPerDay / rate);
  return toSeconds(static_cast<long double>(lastAdjusted) +
                       static_cast<long double>(adjustment) + coveredTime,
                   madeUpTo);
}

double daysBetween(Seconds since, Seconds until) {
  const long double seconds =
      static_cast<long double>(until) - static_cast<long double>(since);
  return static_cast<double>(seconds / 86400.0f);
}

std::string readableDuration(Seconds seconds) {
  static const struct {
    Seconds size;
    const char* name;
  } units[] = {{86400, "day"}, {3600, "hour"}, {1, "second"}};
  for (const auto& unit : units) {
    if (unit.size > 1 && seconds < 2 * unit.size) continue;
    // Half a unit rounds up: 19800 s is 5 hours and 1800 s, so "6 hours". For seconds the
    // remainder is 0 and the threshold 1, so nothing is added.
    const Seconds count = seconds / unit.size + (seconds % unit.size >= (unit.size + 1) / 2 ? 1 : 0);
    return std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s");
  }
  return "";  // not reached: the last unit takes any span
}

long double storedRate(long double rate) {
  long double stored = rate;
  scanReal(formatFixed6(rate), stored);
  return stored;
}

double carriedDrift(Seconds madeUpTo, Seconds now, long double rate) {
  const long double seconds =
      static_cast<long double>(now) - static_cast<long double>(madeUpTo);
  return static_cast<double>(seconds * rate / kSecondsPerDay);
}

bool isTooSmallRate(long double rate) {
  const long double bound = static_cast<long double>(0.0001);
  const auto inside = [bound](long double value) { return value < bound && value > -bound; };
  return inside(rate) || inside(storedRate(rate));
}

bool isUsableRate(long double rate) {
  // The finite test goes first, keeping infinity and NaN out of the round trip through text in
  // storedRate.
  return std::isfinite(rate) && std::fabs(rate) <= kSecondsPerDay && !isTooSmallRate(rate);
}

std::string clockSetBack(Seconds behind, const std::string& what) {
  return "the clock reads " + readableDuration(behind) + " before " + what +
         ", so it has been set back or the hardware clock lost its time";
}

std::string setBackRefusal(Seconds now, Seconds lastAdjusted, Seconds adjustment) {
  if (now >= lastAdjusted || adjustment == 0) return "";
  Seconds behind = 0;
  // Here `now` is the earlier time, so the difference can only overflow upward, and the largest
  // value stands in for it.
  if (__builtin_sub_overflow(lastAdjusted, now, &behind)) behind = INT64_MAX;
  return clockSetBack(behind, kLastCorrection);
}
