#include "two_clocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(TwoClocks, KernelFrequencyOfARateAndBack) {
  static const struct {
    long double rate;
    long frequency;
  } cases[] = {
      {0, 0},
      {1, 758519},                 // 11.574 ppm: 1e6 * 65536 / 86400 = 758518.5..., rounded up
      {-1, -758519},
      {43.2L, 32768000},           // 500 ppm, the kernel's most
      {50, 32768000},              // beyond it: held to it
      {-86400, -32768000},
      {0.0000005L, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kernelFrequencyFor(c.rate), c.frequency) << "rate " << static_cast<double>(c.rate);
  }
  EXPECT_EQ(kernelFrequencyFor(std::numeric_limits<long double>::quiet_NaN()), 0);
  EXPECT_EQ(kernelFrequencyFor(std::numeric_limits<long double>::infinity()), kMostKernelFrequency);
  // Back to a rate within half a unit of the frequency (0.00066 s/day).
  for (const long double rate : {2.5L, -7.125L, 0.3L}) {
    EXPECT_NEAR(static_cast<double>(rateOfKernelFrequency(kernelFrequencyFor(rate))),
                static_cast<double>(rate), 0.00066) << static_cast<double>(rate);
  }
  EXPECT_DOUBLE_EQ(static_cast<double>(rateOfKernelFrequency(kMostKernelFrequency)), 43.2);
}

TEST(TwoClocks, RatesOfTheTwoClocksAndTheTrim) {
  // Each clock loses its rate in a day of its own, as time.dat's correction
  // counts it (the rate times the clock's own seconds elapsed) and the kernel
  // frequency cancels it: in a true day it counts 86400^2 / (86400 + rate).
  // r_rel is what the RTC loses in a natural day. Two clocks at one rate
  // have none between them.
  static const struct {
    long double system, rtc;
  } cases[] = {{-24, -1}, {-5, 2}, {3, 3}, {400, -20}, {0, 7}, {-43, 20}};
  for (const auto& c : cases) {
    const long double rtcCount = 86400.0L * 86400 / (86400 + c.rtc);
    const long double naturalCount = 86400.0L * 86400 / (86400 + c.system);
    const long double relative = 86400 * (1 - rtcCount / naturalCount);
    EXPECT_NEAR(static_cast<double>(rtcRateOf(c.system, relative)), static_cast<double>(c.rtc), 1e-9)
        << static_cast<double>(c.system) << " " << static_cast<double>(c.rtc);
  }
  // +1000 ppb makes the RTC's day longer: it loses 86.4 ms a day more.
  EXPECT_DOUBLE_EQ(static_cast<double>(trimRate(1000)), 0.0864);
  EXPECT_DOUBLE_EQ(static_cast<double>(trimRate(-2000)), -0.1728);
}

TEST(TwoClocks, ANewRateKeepsTheErrorTheRtcHasAlready) {
  constexpr long double kNow = 1765000000;
  static const struct {
    const char* what;
    long double since, from, to;
    bool found;
    Seconds lineOne;  // when found
  } cases[] = {
      {"the same rate", 3600, 2, 2, true, 1765000000 - 3600},
      {"half the rate: twice the span", 3600, 1, 2, true, 1765000000 - 1800},
      {"a rate that gains", 3600, -3, -1, true, 1765000000 - 10800},
      {"no error yet", 0, 2, 5, true, 1765000000},
      {"the error and the new rate of opposite signs", 3600, 2, -1, false, 0},
      {"a new rate of 0 with an error", 3600, 2, 0, false, 0},
  };
  for (const auto& c : cases) {
    Seconds moved = -1;
    const Seconds lineOne = static_cast<Seconds>(std::floor(kNow - c.since));
    EXPECT_EQ(lineOneForRate(kNow, lineOne, c.from, c.to, moved), c.found) << c.what;
    if (!c.found) continue;
    EXPECT_EQ(moved, c.lineOne) << c.what;
    EXPECT_NEAR(static_cast<double>(rtcErrorAt(kNow, moved, c.to)),
                static_cast<double>(rtcErrorAt(kNow, lineOne, c.from)), 1e-4) << c.what;
  }
}

TEST(TwoClocks, NaturalSecondsScaleTheRawClockByTheTick) {
  EXPECT_DOUBLE_EQ(static_cast<double>(naturalSeconds(1000, 10000)), 1000);
  // A tick of 10001 µs: the system clock runs 100 ppm fast against the raw one.
  EXPECT_DOUBLE_EQ(static_cast<double>(naturalSeconds(1000, 10001)), 1000.1);
  EXPECT_DOUBLE_EQ(static_cast<double>(naturalSeconds(86400, 9990)), 86313.6);
}

TEST(TwoClocks, TheRtcsPredictedErrorAndWhenToWriteIt) {
  const Seconds lineOne = 1765000000;
  static const struct {
    long double moment;
    long double rate;
    long double error;
    bool write;
    bool writeBeforeShutdown;  // the RTC alone keeps the time from then on
  } cases[] = {
      {1765000000, 5, 0, false, false},
      {1765000000 + 8640, 5, 0.5L, true, true},     // a tenth of a day at 5 s/day
      {1765000000 + 8639, 5, 0.49994L, false, true},
      {1765000000 + 86400, -2, -2, true, true},     // gains: ahead of true time
      {1765000000 - 86400, 2, -2, true, true},      // a moment before line 1
      {1765000000 + 43200, 0.9L, 0.45L, false, true},
      {1765000000 + 173, 5, 0.010012L, false, true},
      {1765000000 + 172, 5, 0.009954L, false, false},
      {1765000000 + 433, -2, -0.010023L, false, true},
  };
  for (const auto& c : cases) {
    const long double error = rtcErrorAt(c.moment, lineOne, c.rate);
    EXPECT_NEAR(static_cast<double>(error), static_cast<double>(c.error), 1e-5)
        << "at +" << static_cast<double>(c.moment - lineOne) << " rate " << static_cast<double>(c.rate);
    EXPECT_EQ(rtcNeedsWriting(error), c.write) << static_cast<double>(error);
    EXPECT_EQ(rtcNeedsWriting(error, true), c.writeBeforeShutdown) << static_cast<double>(error);
  }
}

TEST(TwoClocks, TheSystemClocksErrorAgainstAnEdge) {
  const Seconds lineOne = 1765000000;
  static const struct {
    Seconds rtc;
    long double system;
    long double rtcRate;
    long double error;
    bool slewable;
  } cases[] = {
      // Just after a boot: hctosys set the RTC's second + 0.5 s.
      {1765000100, 1765000100.5L, 0, 0.5L, true},
      // The RTC 1 s behind (a day at 1 s/day): true time at its edge is a second on.
      {1765086400, 1765086401.25L, 1, 0.25L, true},
      {1765086400, 1765086400.0L, 1, -1, true},
      {1765000100, 1765000098.9L, 0, -1.1L, false},  // someone moved a clock
      {1765000100, 1765003700.0L, 0, 3600, false},
  };
  for (const auto& c : cases) {
    EdgeSample sample;
    sample.rtc = c.rtc;
    sample.system = c.system;
    const long double error = systemClockError(sample, lineOne, c.rtcRate);
    EXPECT_NEAR(static_cast<double>(error), static_cast<double>(c.error), 1e-6)
        << "rtc " << c.rtc << " system " << static_cast<double>(c.system);
    EXPECT_EQ(isSlewableError(error), c.slewable) << static_cast<double>(error);
  }
}

}  // namespace
