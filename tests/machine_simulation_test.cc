#include "machine_simulation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A month up with both rates right, then a reboot.
MachineRecord monthUpThenReboot() {
  MachineSetup setup;
  setup.rtcRate = 2;
  setup.systemRate = -5;
  setup.duty = Duty::kUpThenReboot;
  setup.days = 30;
  setup.handRate = "-5";
  return simulateMachine(setup);
}

// The kernel's frequency keeps the system clock while the RTC drifts at its
// own rate, which the runs measure and make up: the reboot finds the RTC
// right but for the boot's half second, slewed out after the boot's run.
// One rate for both clocks left the clock 224 s off here.
TEST(MachineSimulation, AMonthUpThenARebootFindsTheRtcRight) {
  const MachineRecord record = monthUpThenReboot();
  EXPECT_EQ(record.failedRuns, 0) << record.firstFailure;
  EXPECT_EQ(record.boots, 1);
  EXPECT_GT(record.timerRuns, 2800);
  EXPECT_LE(std::fabs(record.afterLastBoot), 0.5);
  EXPECT_LE(record.worstSettling, 0.5);
}

// With the rates known, the frequency keeps the clock from the settings run
// on: within 50 ms at every moment but the first 1000 s after a boot.
TEST(MachineSimulation, WithTheRatesKnownTheClockStaysWithin50Ms) {
  const MachineRecord record = monthUpThenReboot();
  EXPECT_LE(record.worstSettled, 0.05) << "on day " << record.worstSettledDay;
}

}  // namespace
