#include "trim_check.h"

#include <cmath>

#include "correction.h"
#include "two_clocks.h"

namespace {

// Sums for a slope fitted within each level, each about its own means
// (taken from its first sample, which keeps the sums small).
struct LevelSums {
  long double n = 0, x = 0, y = 0, xx = 0, xy = 0;
  long double first = 0, last = 0, firstD = 0;

  void add(long double natural, long double offset) {
    if (n == 0) {
      first = natural;
      firstD = offset;
    }
    last = natural;
    const long double at = natural - first;
    const long double d = offset - firstD;
    n += 1;
    x += at;
    y += d;
    xx += at * at;
    xy += at * d;
  }
  long double sxx() const { return n > 0 ? xx - x * x / n : 0; }
  long double sxy() const { return n > 0 ? xy - x * y / n : 0; }
};

}  // namespace

TrimCheck checkTrim(const std::vector<ClockSample>& samples, Seconds setAt, long effectPpb,
                    long effectBeforePpb, long double rateBefore) {
  TrimCheck check;
  check.expected = trimRate(effectPpb) - trimRate(effectBeforePpb);
  long double sxx = 0;
  long double sxy = 0;
  LevelSums level;
  const ClockSample* previous = nullptr;
  const auto close = [&] {
    sxx += level.sxx();
    sxy += level.sxy();
    check.span += level.last - level.first;
    level = LevelSums();
  };
  for (const ClockSample& sample : samples) {
    if (sample.system < static_cast<long double>(setAt) || sample.trimPpb != effectPpb ||
        !std::isfinite(sample.raw) || sample.tick <= 0) {
      continue;
    }
    // Measured from the RTC's own write on, in one boot, as the rate's levels are.
    if (previous != nullptr && (sample.afterOwnWrite || sample.bootId != previous->bootId ||
                                sample.tick != previous->tick)) {
      close();
    }
    const long double natural = naturalSeconds(sample.raw, sample.tick);
    level.add(natural, static_cast<long double>(sample.rtc) - natural);
    previous = &sample;
  }
  close();
  if (check.span < kTrimCheckSpan || !(sxx > 0)) return check;
  // d = rtc - natural falls by the relative rate per day.
  check.moved = -sxy / sxx * kSecondsPerDay - rateBefore;
  const bool wrongWay = check.moved * check.expected < 0 &&
                        std::fabs(check.moved) >= std::fabs(check.expected) / 2;
  check.outcome = wrongWay ? TrimCheck::kWrongWay : TrimCheck::kAsExpected;
  return check;
}
