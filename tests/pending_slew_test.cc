// A slew the kernel has still to apply (left by the timer's --slew run) must
// outlast every step the program makes, since Linux drops it on a step: the
// correction it carries is recorded as made.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "check_simulation.h"
#include "fakes.h"
#include "skewfix.h"

namespace {

constexpr Seconds kNow = 1765000000;
constexpr Seconds kDay = 86400;

std::string stateOneDayOld(const std::string& rate) {
  return std::to_string(kNow - kDay) + "\r\n" + rate +
         "\r\nThe above two numbers represent time at last adjustment and\r\n"
         "the rate used for adjustment.\r\nDays since last adjustment: 1.0\r\n"
         "The adjustment made was: 0";
}

enum class Fault { kNone, kHardwareClock, kCommit };

TEST(PendingSlew, OutlastsTheStepsOfACorrectionAndOfItsUndo) {
  static const struct {
    const char* what;
    bool slews;  // the timer's run (--slew) rather than a hand run
    const char* rate;
    Fault fault;
    long double pending;  // seconds of slew pending before the run
    long double moved;    // how far the run steps the clock
    long double pendingAfter;
  } cases[] = {
      {"a hand run", false, "2.000000", Fault::kNone, 0.3L, 2, 0.3L},
      {"a hand run, gaining", false, "-5.000000", Fault::kNone, -0.7L, -5, -0.7L},
      {"a hand run whose RTC fails", false, "2.000000", Fault::kHardwareClock, 0.3L, 0, 0.3L},
      {"a hand run whose state is not replaced", false, "2.000000", Fault::kCommit, -0.4L, 0,
       -0.4L},
      // Beyond 43.2 s a day --slew steps what it cannot slew within the
      // timer's interval, and replaces the pending slew by the rest.
      {"--slew beyond 43.2 s/day", true, "120.000000", Fault::kNone, 0.25L, 119.8L, 0.45L},
      {"--slew beyond 43.2 s/day whose RTC fails", true, "120.000000", Fault::kHardwareClock,
       0.25L, 0, 0.25L},
      {"--slew whose RTC fails", true, "10.000000", Fault::kHardwareClock, 0.25L, 0, 0.25L},
  };
  for (const auto& c : cases) {
    FakeClock clock(kNow + 0.25L);
    clock.slews = c.slews;
    clock.pendingSlew = c.pending;
    clock.failHardwareClock = c.fault == Fault::kHardwareClock;
    MemoryState state;
    state.stored = stateOneDayOld(c.rate);
    state.failCommit = c.fault == Fault::kCommit;
    std::istringstream in;
    std::ostringstream out;

    EXPECT_EQ(runSkewfix(Mode::kNormal, clock, state, in, out).ok(), c.fault == Fault::kNone)
        << c.what;
    EXPECT_EQ(clock.time, kNow + 0.25L + c.moved) << c.what;
    EXPECT_EQ(clock.pendingSlew, c.pendingAfter) << c.what;
  }
}

// Beyond 43.2 s a day a slewed correction is part step, part slew. Should
// the state not be replaced, its undo takes back exactly that: the slew that
// was pending before it is pending again and the step is reversed, so the
// clock and its pending slew are as they were before the run, not merely
// bound for the same total by another split of step and slew.
TEST(PendingSlew, IsAsBeforeWhenASlewedCorrectionBeyondTheKernelsPaceIsUndone) {
  FakeClock clock(kNow + 0.25L);
  clock.slews = true;
  clock.pendingSlew = 0.25L;
  MemoryState state;
  state.stored = stateOneDayOld("120.000000");
  state.failCommit = true;
  std::istringstream in;
  std::ostringstream out;
  EXPECT_FALSE(runSkewfix(Mode::kNormal, clock, state, in, out).ok());
  EXPECT_EQ(clock.pendingSlew, 0.25L);
  EXPECT_NEAR(static_cast<double>(clock.time - (kNow + 0.25L)), 0, 1e-9);
  EXPECT_EQ(clock.kernelSteps.size(), 2u);  // there and back
}

TEST(PendingSlew, OutlastsTheStepOfACheckAndOfItsUndo) {
  for (const Fault fault : {Fault::kNone, Fault::kHardwareClock, Fault::kCommit}) {
    SimulatedMachine machine(kNow, 2.0L);
    ASSERT_TRUE(machine.settings("2"));
    machine.pass(kDay);
    ASSERT_TRUE(machine.boot());
    machine.pass(3 * 3600);
    machine.clock.pendingSlew = -0.6L;
    machine.clock.failHardwareClock = fault == Fault::kHardwareClock;
    machine.state.failCommit = fault == Fault::kCommit;
    const long double before = machine.clock.time;

    EXPECT_EQ(machine.check(0.5L), fault == Fault::kNone) << machine.output;
    const long double step = fault == Fault::kNone ? machine.clock.exactSteps.back() : 0;
    EXPECT_NEAR(static_cast<double>(machine.clock.time - before - step), 0, 1e-9);
    EXPECT_EQ(machine.clock.pendingSlew, -0.6L) << static_cast<int>(fault);
  }
}

// Should the kernel refuse to take the slew back after a step, the remainder
// is stepped too: the clock lands where the slew would have taken it.
TEST(PendingSlew, IsSteppedWhenTheKernelRefusesToSlewAgain) {
  FakeClock clock(kNow + 0.25L);
  clock.pendingSlew = 0.3L;
  clock.refuseSlews = true;
  ClockMove done;
  ASSERT_TRUE(clock.stepExact(2, done).ok());
  EXPECT_EQ(clock.pendingSlew, 0);
  EXPECT_NEAR(static_cast<double>(clock.time - (kNow + 0.25L)), 2.3, 1e-9);
}

// Beyond 43.2 s a day a slewed correction steps first; should the kernel then
// refuse the slew, the step is taken back, and should it refuse that too, the
// line says the system clock was left stepped.
TEST(PendingSlew, ARefusedSlewTakesItsStepBackOrSaysItCouldNot) {
  const std::string slewRefused =
      "cannot slew the system clock by 0.450000 s: Operation not permitted; slewing the clock "
      "needs root (CAP_SYS_TIME): run skewfix as root, for example with sudo";
  const std::string stepBackRefused =
      ", and moving the system clock back failed: cannot step the system clock by -119.550000 "
      "s: Operation not permitted; stepping the clock needs root (CAP_SYS_TIME): run skewfix as "
      "root, for example with sudo";
  const struct {
    bool stepBackRefused;
    std::string message;
    long double moved;
  } cases[] = {
      {false, slewRefused, 0},
      {true, slewRefused + stepBackRefused, 119.55L},
  };
  for (const auto& c : cases) {
    FakeClock clock(kNow + 0.25L);
    clock.slews = true;
    clock.refuseSlews = true;
    clock.refuseKernelStepsFrom = c.stepBackRefused ? 1 : SIZE_MAX;
    ClockMove done;
    EXPECT_EQ(clock.correct(120, 120.0L, done).message(), c.message);
    EXPECT_NEAR(static_cast<double>(clock.time - (kNow + 0.25L) - c.moved), 0, 1e-9) << c.message;
  }
}

}  // namespace
