/*
 * Checks the choice of an RTC's frequency trim in the order the code makes it: the chip is looked
 * up from the RTC's name, a wanted offset is rounded to a step that chip has, and a plan turns a
 * measured rate into a new trim or a reason to keep the old one. The last tests cover the sign
 * with which a trim acts and the sentence that reports a plan. The functions take what they need
 * as arguments, the time included, so no RTC is touched.
 */
#include "rtc_trim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The whole first word has to match: rtc-rv3028x is refused although it begins with a known name,
// while a name with no device or newline after it is still found.
TEST(TrimChipOf, ReadsTheDriverFromTheRtcsName) {
  // /sys/class/rtc/rtc0/name as 6.x kernels write it: the driver, then the device.
  static const struct {
    const char* name;
    const char* driver;  // nullptr: no trim known
  } cases[] = {
      {"rtc-pcf85063 1-0051\n", "rtc-pcf85063"},
      {"rtc-rv3028 0-0052\n", "rtc-rv3028"},
      {"rtc-ds1307 1-0068\n", "rtc-ds1307"},
      {"armada38x-rtc f10a3800.rtc\n", "armada38x-rtc"},
      {"rtc-pcf8523", "rtc-pcf8523"},
      {"rtc_cmos 00:05\n", nullptr},
      {"rtc-pcf8563 0-0051\n", nullptr},
      {"rtc-rv3028x 0-0052\n", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const TrimChip* chip = trimChipOf(c.name);
    if (c.driver == nullptr) {
      EXPECT_EQ(chip, nullptr) << c.name;
    } else {
      ASSERT_NE(chip, nullptr) << c.name;
      EXPECT_STREQ(chip->driver, c.driver);
    }
  }
}

// With steps of 4069 ppb, 2034 is 0.4999 of a step and goes to 0, while 2035 is 0.5001 and goes to
// 4069. The range is not symmetric: this chip reaches 64 steps down (-260416) but 63 up (256347),
// so 64 * 4069 is clamped. For rtc-ds1307 the step depends on the sign: -3000 is 1.47 steps of
// 2034 and gives -2034, 3000 is 0.74 of 4068 and gives 4068.
TEST(NearestTrim, RoundsToTheChipsStepAndClampsToItsRange) {
  static const struct {
    const char* driver;
    long double ppb;
    Ppb nearest;
    bool clamped;
  } cases[] = {
      {"rtc-pcf85063", 0, 0, false},
      {"rtc-pcf85063", 2034, 0, false},  // just under half a step
      {"rtc-pcf85063", 2035, 4069, false},
      {"rtc-pcf85063", -2035, -4069, false},
      {"rtc-pcf85063", 63 * 4069, 256347, false},
      {"rtc-pcf85063", 64 * 4069, 256347, true},
      {"rtc-pcf85063", -1e6L, -260416, true},
      // What the driver reads back for its register's ends.
      {"rtc-rv3028", -244141, -244141, false},
      {"rtc-rv3028", 243187, 243187, false},
      {"rtc-rv3028", 250000, 243187, true},
      {"rtc-rv3032", 7391, 7391, false},
      {"rtc-rv3032", -8000, -7629, true},
      // Steps of 2.034 ppm below zero and 4.068 ppm above.
      {"rtc-ds1307", -3000, -2034, false},
      {"rtc-ds1307", 3000, 4068, false},
      {"rtc-ds1307", -63054, -63054, false},
      {"rtc-ds1307", 200000, 126108, true},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of what is expected, so a call that leaves the flag unwritten fails
    // in either case.
    bool clamped = !c.clamped;
    // The lookup is dereferenced unchecked, so a row here may name only a driver that trimChipOf
    // knows.
    EXPECT_EQ(nearestTrim(*trimChipOf(c.driver), c.ppb, clamped), c.nearest) << c.driver << " " << c.ppb;
    EXPECT_EQ(clamped, c.clamped) << c.driver << " " << c.ppb;
  }
}

constexpr Seconds kNow = 1780000000;
constexpr Seconds kDay = 86400;

TEST(PlanTrim, CancelsTheMeasuredRateAtMostEveryThirtyDays) {
  static const struct {
    const char* what;
    const char* driver;
    Ppb current;
    long double rate;  // s/day, positive when the RTC loses, with `current` in force
    // Zero stands for never set. A time after kNow must not hold the trim back, or a clock once
    // set far ahead would block changes until that date came round.
    Seconds lastSetAt;
    TrimPlan::Outcome outcome;
    // Where nothing is to be set, this is the current trim.
    Ppb ppb;
    bool clamped;
  } cases[] = {
      // 1 s/day slow is 11574 ppb: a lower trim speeds the RTC up.
      {"loses, never trimmed", "rtc-pcf85063 1-0051\n", 0, 1.0, 0, TrimPlan::kSet, -12207, false},
      {"gains", "rtc-pcf85063 1-0051\n", 0, -0.5, 0, TrimPlan::kSet, 4069, false},
      // The M41T00 behind rtc-ds1307 speeds up for a positive offset: one that
      // gains 0.5 s/day (5787 ppb) is slowed by a negative one, one that loses
      // 2 s/day (23148 ppb) sped up by a positive one.
      {"M41T gains", "rtc-ds1307 1-0068\n", 0, -0.5, 0, TrimPlan::kSet, -6102, false},
      {"M41T loses", "rtc-ds1307 1-0068\n", 0, 2.0, 0, TrimPlan::kSet, 24408, false},
      {"M41T trimmed, still loses", "rtc-ds1307", 24408, 0.2, 0, TrimPlan::kSet, 28476, false},
      // The rate measured under a trim already has it: the plan adds to it.
      {"trimmed, still loses", "rtc-pcf85063", -4069, 0.2, 0, TrimPlan::kSet, -8138, false},
      {"trimmed, now gains a little", "rtc-pcf85063", -4069, -0.1, 0, TrimPlan::kBelowOneStep,
       -4069, false},
      {"less than half a step", "rtc-pcf85063", 0, 0.15, 0, TrimPlan::kBelowOneStep, 0, false},
      {"just over half a step", "rtc-pcf85063", 0, 0.18, 0, TrimPlan::kSet, -4069, false},
      {"set 29 days ago", "rtc-pcf85063", 0, 1.0, kNow - 29 * kDay, TrimPlan::kNotDue, 0, false},
      {"set 30 days ago", "rtc-pcf85063", 0, 1.0, kNow - 30 * kDay, TrimPlan::kSet, -12207, false},
      {"set in the future (the clock went back)", "rtc-pcf85063", 0, 1.0, kNow + kDay,
       TrimPlan::kSet, -12207, false},
      {"beyond the range", "rtc-rv3032 1-0051", 0, 1.0, 0, TrimPlan::kSet, -7629, true},
      {"at the end of the range", "rtc-rv3032", -7629, 0.3, 0, TrimPlan::kBelowOneStep, -7629,
       true},
      {"unknown chip", "rtc_cmos 00:05\n", 0, 1.0, 0, TrimPlan::kUnknownChip, 0, false},
      {"no drift is that fast", "rtc-pcf85063", 0, 50, 0, TrimPlan::kNoRate, 0, false},
      {"no rate", "rtc-pcf85063", 0, std::numeric_limits<long double>::quiet_NaN(), 0,
       TrimPlan::kNoRate, 0, false},
  };
  for (const auto& c : cases) {
    const TrimPlan plan = planTrim(c.driver, c.current, c.rate, c.lastSetAt, kNow);
    EXPECT_EQ(plan.outcome, c.outcome) << c.what;
    EXPECT_EQ(plan.ppb, c.ppb) << c.what;
    EXPECT_EQ(plan.clamped, c.clamped) << c.what;
    EXPECT_EQ(plan.current, c.current) << c.what;
  }
}

// A positive result means that the RTC is slowed. For rtc-ds1307 the sign is turned, and an
// unknown driver keeps the kernel's sign.
TEST(TrimEffect, IsTheKernelsSignButWhereTheChipHasTheOpposite) {
  EXPECT_EQ(trimEffect("rtc-pcf85063 1-0051\n", -4069), -4069);
  EXPECT_EQ(trimEffect("rtc-ds1307 1-0068\n", 4068), -4068);
  EXPECT_EQ(trimEffect("rtc-ds1307", -2034), 2034);
  EXPECT_EQ(trimEffect("rtc-unknown 1-0068", 100), 100);
}

TEST(TrimPlanText, SaysWhatWasDoneAndWhy) {
  static const struct {
    // Filled by position: outcome, current trim, new trim, clamped, and seconds since the last
    // set. Reordering the fields of TrimPlan would change what these rows mean. The kNotDue row
    // gives 29 days and a half, printed as 29.5.
    TrimPlan plan;
    const char* driver;
    const char* text;
  } cases[] = {
      {{TrimPlan::kSet, 0, -12207, false, 0}, "rtc-pcf85063 1-0051\n",
       "RTC trim set from 0 ppb to -12207 ppb"},
      {{TrimPlan::kSet, 0, -7629, true, 0}, "rtc-rv3032",
       "RTC trim set from 0 ppb to -7629 ppb, the end of the chip's range"},
      {{TrimPlan::kBelowOneStep, -4069, -4069, false, 0}, "rtc-pcf85063",
       "RTC trim kept at -4069 ppb: the rate is less than the chip's step"},
      {{TrimPlan::kNotDue, 4068, 4068, false, 29 * kDay + kDay / 2}, "rtc-ds1307",
       "RTC trim kept at 4068 ppb: set 29.5 days ago, and changed at most every 30 days"},
      {{TrimPlan::kUnknownChip, 0, 0, false, 0}, "rtc_cmos 00:05\n",
       "RTC trim not set: the steps of the rtc_cmos driver's chip are not known"},
  };
  // The name goes in as the kernel writes it; the text keeps the driver and drops the device and
  // the newline.
  for (const auto& c : cases) EXPECT_EQ(trimPlanText(c.plan, c.driver), c.text);
}

}  // namespace
