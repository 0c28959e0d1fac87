/*
 * Checks the arithmetic behind a correction. correctedTime turns the time since the last
 * adjustment and a rate in seconds per day into a new whole-second time, and driftMadeUpTo turns
 * the adjustment back into the moment up to which drift is settled. Day counts, readable durations
 * and the limits on a rate follow. The tables compare differences from the current time, and
 * results that do not fit 64 bits must come back as false.
 */
#include "correction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "real_number.h"

namespace {

constexpr Seconds kNow = 1765000000;  // December 2025
constexpr Seconds kDay = 86400;
constexpr Seconds kMost = std::numeric_limits<Seconds>::max();
constexpr Seconds kLeast = std::numeric_limits<Seconds>::min();

// Rates as the program reads them, typed or from time.dat.
long double typed(const char* text) {
  long double rate = 0;
  // A rate that cannot be read fails here instead of passing on as zero.
  EXPECT_GT(scanReal(text, rate), 0u) << text;
  return rate;
}

// Drift is rate * elapsed / 86400, and an exact half goes down on both sides of zero: 0.5 gives 0,
// 1.5 gives 1 and -0.5 gives -1.
TEST(CorrectedTime, RoundsTheDriftWithTheHalfwayPointJustAboveOneHalf) {
  static const struct {
    Seconds now;
    Seconds lastAdjusted;
    const char* rate;
    Seconds adjustment;
  } cases[] = {
      {kNow, kNow - kDay, "2.0", 2},
      {kNow, kNow - kDay, "-2.0", -2},
      {kNow, kNow - kDay, "0.5", 0},    // drift 0.5
      {kNow, kNow - kDay, "1.5", 1},    // drift 1.5
      {kNow, kNow - kDay, "-0.5", -1},  // drift -0.5
      {kNow, kNow - kDay, "-0.499", 0},
      {kNow, kNow - kDay, "0.501", 1},
      {kNow, kNow, "50", 0},
      {kNow, kNow + kDay, "2.0", -2},  // clock set back by hand: runs the other way
      {kNow, kNow - 2 * kDay, "0.25", 0},
      {kNow, kNow - kDay / 2, "3", 1},
      {kNow, kNow - 365 * kDay, "17.3", 6314},   // drift 6314.5
      {4102444800, 4102444800 - kDay, "10", 10},  // year 2100
      {kNow, kNow - 10 * 365 * kDay, "86400", 10 * 365 * kDay},
  };
  for (const auto& c : cases) {
    Seconds newTime = 0;
    ASSERT_TRUE(correctedTime(c.now, c.lastAdjusted, typed(c.rate), newTime)) << c.rate;
    EXPECT_EQ(newTime - c.now, c.adjustment)
        << "rate " << c.rate << " over " << c.now - c.lastAdjusted << " s";
  }
}

TEST(CorrectedTime, RefusesResultsBeyondSixtyFourBits) {
  // A marker that the refused calls must leave untouched.
  Seconds newTime = 7;
  // Here the elapsed time alone, kNow - kLeast, is already beyond 64 bits.
  EXPECT_FALSE(correctedTime(kNow, kLeast, 86400.0L, newTime));
  // The elapsed time fits, but 100 days at 86400 s/day add 8640000 s where only 10 s are left. The
  // next line is its mirror image.
  EXPECT_FALSE(correctedTime(kMost - 10, kMost - 10 - 100 * kDay, 86400.0L, newTime));
  EXPECT_FALSE(correctedTime(kLeast + 10, kLeast + 10 + 100 * kDay, 86400.0L, newTime));
  EXPECT_EQ(newTime, 7);
}

// The result is now + adjustment + adjustment * 86400 / rate, the last term rounded to whole
// seconds. After one day at 1.5 s/day the adjustment is 1 and accounts for 57600 s; the other
// 28800 s, worth 0.5 s, stay due for the next run.
TEST(DriftMadeUpTo, AddsTheTimeWhoseDriftTheAdjustmentMadeUp) {
  static const struct {
    Seconds adjustment;
    const char* rate;
    Seconds madeUpSince;  // madeUpTo - lastAdjusted
  } cases[] = {
      {2, "2.0", 2 + kDay},  // a whole day at a whole rate: the corrected time
      {0, "0.3", 0},         // nothing made up: the reference stays
      {1, "1.3", 1 + 66462},  // 86400 / 1.3 = 66461.54
      {-1, "-0.7", -1 + 123429},  // 123428.57
      {-3, "2.0", -3 - 129600},   // elapsed was negative
      {1, "57600", 1 + 2},        // 1.5, a half: away from zero
      {-1, "57600", -1 - 2},
  };
  for (const auto& c : cases) {
    Seconds madeUpTo = 0;
    ASSERT_TRUE(driftMadeUpTo(kNow, c.adjustment, typed(c.rate), madeUpTo)) << c.rate;
    EXPECT_EQ(madeUpTo - kNow, c.madeUpSince) << c.adjustment << " s at rate " << c.rate;
  }
  Seconds madeUpTo = 0;
  // Now plus 5 still fits; the 216000 s that 5 s stand for at 2 s/day do not.
  EXPECT_FALSE(driftMadeUpTo(kMost - 10, 5, 2.0L, madeUpTo));
}

TEST(DaysBetween, CountsDaysOf86400Seconds) {
  EXPECT_EQ(daysBetween(kNow, kNow), 0.0);
  EXPECT_EQ(daysBetween(kNow - kDay, kNow + 2), 1.0 + 2.0 / 86400);
  EXPECT_EQ(daysBetween(0, kNow), static_cast<double>(kNow / 86400.0L));
  EXPECT_EQ(daysBetween(kNow, kNow - 3 * kDay), -3.0);
}

// The unit is chosen before rounding, so one second short of two days reads 48 hours. Halves go
// up. INT64_MAX is 106751991167300.65 days, and adding half a day before dividing would overflow.
TEST(ReadableDuration, PicksSecondsHoursOrDays) {
  static const struct {
    Seconds seconds;
    const char* text;
  } cases[] = {
      {0, "0 seconds"},
      {1, "1 second"},
      {4312, "4312 seconds"},
      {7199, "7199 seconds"},
      {7200, "2 hours"},
      {3 * 3600 + 1799, "3 hours"},
      {3 * 3600 + 1800, "4 hours"},
      {2 * kDay - 1, "48 hours"},
      {2 * kDay, "2 days"},
      {1388 * kDay + 43199, "1388 days"},  // a dead CMOS battery, 3.8 years
      {1388 * kDay + 43200, "1389 days"},
      {INT64_MAX, "106751991167301 days"},
  };
  for (const auto& c : cases) EXPECT_EQ(readableDuration(c.seconds), c.text) << c.seconds;
}

TEST(Rates, TooSmallIsStrictlyInsideTheDoubleNearestToOneTenThousandth) {
  static const struct {
    const char* rate;
    bool tooSmall;
  } cases[] = {
      {"0.0001", true}, {"-0.0001", true}, {"5e-5", true},  {"0", true},
      {"-0", true},     {"0.01", false},   {"-0.01", false}, {"+5", false},
      {"1e-3", false},
      // Usable as typed, but stored as 0.000100 or -0.000100.
      {"0.00010001", true}, {"-0.0001004", true}, {"0.0001004999", true},
      // Stored as 0.000101, usable.
      {"0.00010051", false}, {"-0.000101", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isTooSmallRate(typed(c.rate)), c.tooSmall) << c.rate;
    // For these finite, small rates the two answers are opposites; the next test has rates that
    // are neither usable nor too small.
    EXPECT_EQ(isUsableRate(typed(c.rate)), !c.tooSmall) << c.rate;
  }
  // Not even the bound itself, which would be stored as 0.000100.
  EXPECT_FALSE(isUsableRate(static_cast<long double>(0.0001)));
  EXPECT_FALSE(isUsableRate(-static_cast<long double>(0.0001)));
}

TEST(Rates, UnusableBeyondADayPerDayOrNotFinite) {
  EXPECT_TRUE(isUsableRate(86400.0L));
  EXPECT_TRUE(isUsableRate(-86400.0L));
  for (const char* rate : {"86400.001", "-86401", "1e300", "1e5000", "INF", "-INF", "NAN"}) {
    EXPECT_FALSE(isUsableRate(typed(rate))) << rate;
    EXPECT_FALSE(isTooSmallRate(typed(rate))) << rate;
  }
}

}  // namespace
