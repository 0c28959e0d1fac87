#include "slew.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr Micros kSecond = 1000000;
constexpr Micros kHorizonSlew = 450000;  // what 500 ppm slews in the timer's 15 minutes

TEST(PlanSlew, SlewsWhatTheKernelCanKeepUpWithAndStepsOnlyTheExcess) {
  static const struct {
    Micros pending;
    Seconds delta;
    long double rate;
    Micros step;
    Micros slew;
  } cases[] = {
      {0, 2, 2.0L, 0, 2 * kSecond},
      {0, -2, -5.2L, 0, -2 * kSecond},
      // An earlier slew still under way is part of the new one: neither
      // applied twice nor dropped.
      {300000, 1, 17.3L, 0, 1300000},
      {-700000, -1, -5.2L, 0, -1700000},
      {700000, -1, 2.0L, 0, -300000},
      // A backlog (a long suspend, a stopped timer) at a rate the kernel keeps
      // up with is slewed whole: a gaining clock is never stepped back.
      {0, -600, -5.2L, 0, -600 * kSecond},
      {0, 50, 10.0L, 0, 50 * kSecond},
      {0, -2, -43.2L, 0, -2 * kSecond},
      // Beyond 43.2 s a day the kernel falls behind: what it cannot slew
      // before the next run is stepped, back for a gaining clock.
      {0, 2, 120.0L, 2 * kSecond - kHorizonSlew, kHorizonSlew},
      {400000, 1, 120.0L, 1400000 - kHorizonSlew, kHorizonSlew},
      {0, -2, -60.0L, -2 * kSecond + kHorizonSlew, -kHorizonSlew},
      {0, 0, 120.0L, 0, 0},
      {-200000, 0, -60.0L, 0, -200000},
  };
  for (const auto& c : cases) {
    SlewPlan plan;
    ASSERT_TRUE(planSlew(c.pending, c.delta, c.rate, plan));
    EXPECT_EQ(plan.step, c.step) << c.pending << " us pending, " << c.delta << " s at "
                                 << static_cast<double>(c.rate);
    EXPECT_EQ(plan.slew, c.slew) << c.pending << " us pending, " << c.delta << " s at "
                                 << static_cast<double>(c.rate);
    EXPECT_EQ(plan.step + plan.slew, c.pending + c.delta * kSecond);
  }
}

TEST(PlanSlew, RefusesACorrectionBeyondTheRangeOfMicroseconds) {
  SlewPlan plan;
  EXPECT_FALSE(planSlew(0, INT64_MAX / kSecond + 1, 2.0L, plan));
  EXPECT_FALSE(planSlew(-1, INT64_MIN / kSecond - 1, -2.0L, plan));
  EXPECT_TRUE(planSlew(0, INT64_MAX / kSecond, 2.0L, plan));
}

}  // namespace
