#include "machine_simulation.h"

#include <gtest/gtest.h>

namespace {

// A month up keeps the system clock by the kernel's frequency while the RTC
// drifts at its own rate, which the runs measure and make up: the reboot
// finds the RTC within the boot's half second, slewed out after the boot's
// run. One rate for both clocks left it 210 s off here.
TEST(MachineSimulation, AMonthUpThenARebootFindsTheRtcRight) {
  MachineSetup setup;
  setup.rtcRate = 2;
  setup.systemRate = -5;
  setup.duty = Duty::kUpThenReboot;
  setup.days = 30;
  setup.handRate = "-5";
  const MachineRecord record = simulateMachine(setup);
  EXPECT_EQ(record.failedRuns, 0) << record.firstFailure;
  EXPECT_EQ(record.boots, 1);
  EXPECT_GT(record.timerRuns, 2800);
  EXPECT_LE(std::abs(record.afterLastBoot), 0.5);
  EXPECT_LE(record.worstSettling, 0.5);
  EXPECT_LE(record.worstSettled, 0.05) << "on day " << record.worstSettledDay;
}

}  // namespace
