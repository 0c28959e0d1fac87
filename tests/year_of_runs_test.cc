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

}  // namespace
