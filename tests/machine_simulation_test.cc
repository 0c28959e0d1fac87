#include "machine_simulation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// RTC +2 s/day, system clock -5 s/day, and the system clock's rate typed.
MachineRecord withRatesKnown(Duty duty, double days) {
  MachineSetup setup;
  setup.rtcRate = 2;
  setup.systemRate = -5;
  setup.duty = duty;
  setup.days = days;
  setup.handRate = "-5";
  return simulateMachine(setup);
}

// A month up with both rates right, then a reboot.
MachineRecord monthUpThenReboot() { return withRatesKnown(Duty::kUpThenReboot, 30); }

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

// A steady crystal off every night: its nights are bridged at the day's
// rate, which thousands of samples measure. The start's rate, run back from
// a warm-up that shows nothing but noise, had left up to 61 ms in 60 days.
TEST(MachineSimulation, ASteadyCrystalsNightsKeepTheDaysRate) {
  struct Rates {
    double rtc, system;
    const char* typed;
  };
  for (const Rates& rates : {Rates{2, -5, "-5"}, Rates{3, 3, "3"}}) {
    MachineSetup setup;
    setup.rtcRate = rates.rtc;
    setup.systemRate = rates.system;
    setup.handRate = rates.typed;
    setup.crystalEffects = false;
    setup.duty = Duty::kWorkdays;
    setup.days = 60;
    const MachineRecord record = simulateMachine(setup);
    EXPECT_EQ(record.failedRuns, 0) << record.firstFailure;
    EXPECT_LE(record.worstSettled, 0.02) << "RTC " << setup.rtcRate << " s/day, on day "
                                         << record.worstSettledDay;
  }
}

// The RTC's rate swings with the room's temperature through each day; a week
// off is bridged by its mean over the last day, not by its rate at the hour
// the machine went down (a cool morning here), which left it 0.65 s off.
TEST(MachineSimulation, AWeekOffIsBridgedByTheDaysMeanRate) {
  const MachineRecord record = withRatesKnown(Duty::kWeekOnWeekOff, 21);
  EXPECT_EQ(record.failedRuns, 0) << record.firstFailure;
  EXPECT_EQ(record.boots, 1);
  EXPECT_LE(record.worstSettled, 0.2) << "on day " << record.worstSettledDay;
}

// A laptop sleeps through nights and weekends and is never rebooted. Each
// resume brings the system clock back at the RTC's whole seconds, with the
// RTC's drift over the sleep: 1.5.1 kept it, took each resume for a foreign
// jump of the RTC, and copied the clock into the RTC, 62 s off after a month.
// Steady crystals: asleep, nothing measures the RTC against the night's
// temperature.
TEST(MachineSimulation, ALaptopThatSleepsIsCorrectedAtEachResume) {
  MachineSetup setup;
  setup.rtcRate = 2;
  setup.systemRate = -5;
  setup.handRate = "-5";
  setup.crystalEffects = false;
  setup.duty = Duty::kLaptop;
  setup.days = 30;
  const MachineRecord record = simulateMachine(setup);
  EXPECT_EQ(record.failedRuns, 0) << record.firstFailure;
  EXPECT_EQ(record.boots, 0);
  EXPECT_GE(record.resumes, 20);
  EXPECT_LE(record.rms, 0.1);
  EXPECT_LE(record.worstSettled, 0.6) << "on day " << record.worstSettledDay;
  EXPECT_EQ(record.warnings, 0);
}

}  // namespace

// A desktop whose RTC sits in a case 15 °C above the room while it is up:
// the nights are bridged at the room's temperature, which the first reading
// after each boot gives, on the curve the warm-ups teach, or without a
// sensor the warm-up itself, run back to its cold start. The day's rate,
// measured warm, loses a third of a second more each night in January.
TEST(MachineSimulation, TheNightsAreBridgedAtTheRoomsTemperature) {
  MachineSetup setup;
  setup.rtcRate = 2;
  setup.systemRate = -5;
  setup.duty = Duty::kWorkdays;
  setup.days = 42;
  setup.handRate = "-5";
  setup.caseWarming = true;
  setup.boardSensor = true;
  const MachineRecord sensed = simulateMachine(setup);
  EXPECT_EQ(sensed.failedRuns, 0) << sensed.firstFailure;
  setup.boardSensor = false;
  const MachineRecord unsensed = simulateMachine(setup);
  EXPECT_LE(sensed.worstSettled, 2.0) << "on day " << sensed.worstSettledDay;
  // Without a sensor the warm-up after each boot tells the rate at the room
  // it started from (1.3 s RMS with the sensor, 1.6 s without; bridged at the
  // day's rate instead, 8.1 s and 13.6 s at worst).
  EXPECT_LE(unsensed.worstSettled, 3.0) << "on day " << unsensed.worstSettledDay;
  EXPECT_LT(unsensed.rms, 2.5);
  EXPECT_LT(sensed.rms, unsensed.rms) << "without a sensor " << unsensed.rms;
  // A processor's sensor, which its own load heats, does not tell the room.
  setup.boardSensor = true;
  setup.sensorChip = "coretemp";
  EXPECT_NEAR(simulateMachine(setup).rms, unsensed.rms, 1e-9);
}
