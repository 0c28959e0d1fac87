#include "two_clocks.h"

#include <cmath>

#include "correction.h"

namespace {

constexpr long double kFrequencyScale = 1e6L * 65536;  // timex.freq per unit of rate / 86400
constexpr long kUserHz = 100;                          // sysconf(_SC_CLK_TCK) on Linux

}  // namespace

long kernelFrequencyFor(long double rate) {
  if (std::isnan(rate)) return 0;
  const long double frequency = std::roundl(rate / kSecondsPerDay * kFrequencyScale);
  if (frequency >= kMostKernelFrequency) return kMostKernelFrequency;
  if (frequency <= -kMostKernelFrequency) return -kMostKernelFrequency;
  return static_cast<long>(frequency);
}

long double rateOfKernelFrequency(long frequency) {
  return static_cast<long double>(frequency) / kFrequencyScale * kSecondsPerDay;
}

long double rtcRateOf(long double systemRate, long double relativeRate) {
  // Each clock's rate is counted in a day of its own, as the correction
  // applies it: a natural second is 1 + r_sys/86400 true seconds, an RTC
  // second 1 + r_rtc/86400, and d falls by r_rel/86400 per natural second,
  // so r_rtc - r_sys = r_rel (1 + r_rtc/86400). Adding the rates is right to
  // first order only, r_rtc r_rel / 86400 off: 0.6 ms/day for an RTC 7 s/day
  // slow beside a right system clock.
  return (systemRate + relativeRate) / (1 - relativeRate / kSecondsPerDay);
}

long double trimRate(long ppb) { return static_cast<long double>(ppb) * 1e-9L * kSecondsPerDay; }

long double naturalSeconds(long double raw, long tick) {
  return raw * static_cast<long double>(tick * kUserHz) / 1e6L;
}

long double rtcErrorAt(long double moment, Seconds lineOne, long double rtcRate) {
  return rtcRate * (moment - static_cast<long double>(lineOne)) / kSecondsPerDay;
}

long double rtcBehindSystemClock(const EdgeSample& edge, Micros pendingSlew) {
  return edge.system + static_cast<long double>(pendingSlew) / 1e6L -
         static_cast<long double>(edge.rtc);
}

bool lineOneForRate(long double now, Seconds lineOne, long double fromRate, long double toRate,
                    Seconds& moved) {
  const long double since = now - static_cast<long double>(lineOne);
  const long double span = toRate == fromRate ? since : since * fromRate / toRate;
  if (!std::isfinite(span) || span < 0 || span > now) return false;
  moved = std::min(static_cast<Seconds>(std::llround(now - span)), static_cast<Seconds>(std::floor(now)));
  return true;
}

bool rtcNeedsWriting(long double rtcError, bool beforeShutdown) {
  return std::fabs(rtcError) >= (beforeShutdown ? 0.01L : 0.5L);
}

long double systemClockError(const EdgeSample& sample, Seconds lineOne, long double rtcRate) {
  const long double rtc = static_cast<long double>(sample.rtc);
  return sample.system - (rtc + rtcErrorAt(rtc, lineOne, rtcRate));
}

bool isSlewableError(long double systemError) { return std::fabs(systemError) <= 1.0L; }
