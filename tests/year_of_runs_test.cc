#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "drift_simulation.h"

namespace {

const char* const kRates[] = {"0.3", "0.6", "1.3", "2.0", "-0.7", "-5.2", "17.3", "120"};

// Right after every correction the clock is within 0.501 s of true time, plus
// half a second's worth of drift for every whole-second reference time that
// was recorded: the carried moment is rounded each time.
TEST(YearOfRuns, KeepsTheClockWithinHalfASecondAfterEveryRun) {
  for (const Schedule& schedule : standardSchedules()) {
    for (const std::string rate : kRates) {
      const SimulatedYear year = simulateYear(rate, schedule, false);
      EXPECT_TRUE(year.allRunsFinished) << rate << ", " << schedule.name;
      ASSERT_GT(year.runs.size(), 50u) << schedule.name;
      const double perRounding = 0.5 * std::fabs(std::stod(rate)) / 86400;
      int outside = 0;
      for (const SimulatedRun& run : year.runs) {
        const double bound = 0.501 + perRounding * run.roundings;
        if (std::fabs(run.errorAfter) > bound && outside++ < 3) {
          ADD_FAILURE() << "rate " << rate << ", " << schedule.name << ", day " << run.day
                        << ": clock off by " << run.errorAfter << " s, more than " << bound;
        }
      }
    }
  }
}

// What carrying the drift over buys: without it, a small rate on frequent
// boots is never corrected at all.
TEST(YearOfRuns, WithoutTheCarryASmallDriftIsNeverCorrected) {
  const Schedule threeADay = standardSchedules()[1];
  const SimulatedYear plain = simulateYear("0.3", threeADay, true);
  EXPECT_LT(plain.runs.back().errorAfter, -100.0);
  const SimulatedYear carried = simulateYear("0.3", threeADay, false);
  EXPECT_LT(std::fabs(carried.runs.back().errorAfter), 0.51);
}

// A machine that stays up a month with the timer: at every moment within
// half a second plus the drift between two runs, and a clock that gains time
// is stepped back only when the kernel cannot slew as fast as it drifts.
TEST(MonthUp, TheTimerKeepsTheClockRightAtEveryMoment) {
  static const struct {
    const char* rate;
    bool mayStepBack;
  } cases[] = {{"0.3", false}, {"2.0", false}, {"-5.2", false}, {"-40", false},
               {"17.3", false}, {"43.3", false}, {"120", false}, {"-43.3", true}, {"-60", true}};
  for (const auto& c : cases) {
    const SimulatedUptime month = simulateUptime(c.rate, 30, 15 * 60, 10);
    EXPECT_TRUE(month.allRunsFinished) << c.rate;
    EXPECT_GT(month.runs, 2700) << c.rate;
    const double bound = 0.501 + std::fabs(std::stod(c.rate)) * month.longestInterval / 86400;
    EXPECT_LE(month.worstError, bound) << c.rate;
    if (c.mayStepBack) {
      EXPECT_GT(month.worstJumpBack, 0.0) << c.rate;
    } else {
      EXPECT_EQ(month.worstJumpBack, 0.0) << c.rate;
    }
  }
}

// A correction that lay idle in the kernel would leave the error growing; one
// applied twice would overshoot. A week without the timer shows how much the
// month's figure owes to it.
TEST(MonthUp, WithoutTheTimerTheDriftAddsUp) {
  const SimulatedUptime month = simulateUptime("17.3", 30, 60 * 86400, 10);
  EXPECT_EQ(month.runs, 0);
  EXPECT_NEAR(month.worstError, 17.3 * 30, 0.5);
}

}  // namespace
