#include "resume_correction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "clock_runs.h"
#include "fake_machine.h"

namespace {

constexpr long double kStart = 1765000000.3L;
constexpr long double kHour = 3600;
// Right: the RTC edge's millisecond and what an hour's samples leave unknown
// of the RTC's rate, over the sleep.
constexpr double kRight = 0.02;

// A laptop whose system clock and RTC both lose `rate` s/day, set right and
// given that rate at kStart, up an hour under the timer's runs.
struct Laptop : FakeMachine {
  explicit Laptop(long double rate) : FakeMachine(kStart) {
    clock.naturalRate = rate;
    clock.rtc = FakeRtc{kStart, [rate](long double) { return rate; }};
    clock.edgeLatency = 0.001;
    std::istringstream typed(std::to_string(static_cast<double>(rate)) + "\n");
    std::ostringstream out;
    EXPECT_TRUE(correctClocks(machine, Mode::kSettings, Motion::kStep, typed, out).status.ok());
    awake(kHour);
  }

  // The timer's run, as skewfix-resume.service makes it too.
  RunReport run() {
    std::istringstream none;
    std::ostringstream out;
    return correctClocks(machine, Mode::kNormal, Motion::kSlew, none, out);
  }
  void awake(long double seconds) {
    for (long double left = seconds; left > 0; left -= 900) {
      clock.pass(std::fmin(left, 900.0L));
      EXPECT_TRUE(run().status.ok());
    }
  }
  void sleep(long double seconds) {
    clock.suspend();
    clock.pass(seconds);
    clock.resume();
    clock.pass(3);
  }
  long double error() const { return clock.time - clock.trueTime; }
  long double rtcError() const { return clock.rtc->reading - clock.trueTime; }

};

// The kernel brings the system clock back from a sleep by the RTC's whole
// seconds: with the RTC's drift over the sleep (13 s for 16 h at 20 s/day)
// and up to a second of truncation. The first run after it sets it right to
// the RTC edge's millisecond, takes the sleep for no jump of the RTC, and
// sets the RTC from the corrected clock alone, night after night. 1.5.1 left
// the clock off and copied it into the RTC.
TEST(ResumeCorrection, EachSleepIsCorrectedByTheFirstRunAfterIt) {
  struct Case {
    long double rate;
    long double sleep;
  } cases[] = {{20, 16 * kHour}, {-30, 16 * kHour}, {2, 64 * kHour}, {20, 5 * 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(static_cast<double>(c.rate)) + ", asleep " +
                 std::to_string(static_cast<double>(c.sleep)) + " s");
    Laptop laptop(c.rate);
    for (int night = 0; night < 3; ++night) {
      laptop.sleep(c.sleep);
      const RunReport report = laptop.run();
      EXPECT_TRUE(report.status.ok() && report.keeping.ok()) << report.keeping.message();
      EXPECT_TRUE(report.kept.resume.corrected);
      // The sleep as the RTC measured it.
      EXPECT_NEAR(static_cast<double>(report.kept.resume.sleptSeconds),
                  static_cast<double>(c.sleep * (1 - c.rate / 86400)), 1.5);
      EXPECT_NEAR(static_cast<double>(laptop.error()), 0, kRight) << "night " << night;
      EXPECT_TRUE(report.kept.newShifts.empty()) << "a sleep taken for a jump of the RTC";
      laptop.awake(8 * kHour);
      EXPECT_NEAR(static_cast<double>(laptop.error()), 0, kRight) << "night " << night;
      EXPECT_NEAR(static_cast<double>(laptop.rtcError()), 0, 0.55) << "night " << night;
    }
  }
}

// A run that cannot correct the system clock after a sleep (its step
// refused) leaves the RTC alone, however far its predicted error, fails, and
// the next run makes the correction.
TEST(ResumeCorrection, TheRtcIsNotSetFromAClockNotCorrectedForTheSleep) {
  Laptop laptop(20);
  laptop.sleep(16 * kHour);
  const int writes = laptop.clock.rtcWrites;
  laptop.clock.refuseKernelStepsFrom = laptop.clock.kernelSteps.size();
  const RunReport refused = laptop.run();
  EXPECT_TRUE(refused.kept.resume.owed);
  EXPECT_TRUE(refused.kept.failed());
  EXPECT_EQ(laptop.clock.rtcWrites, writes);
  EXPECT_GT(std::fabs(laptop.error()), 10);

  laptop.clock.refuseKernelStepsFrom = SIZE_MAX;
  laptop.clock.pass(900);
  const RunReport next = laptop.run();
  EXPECT_TRUE(next.kept.resume.corrected);
  EXPECT_NEAR(static_cast<double>(laptop.error()), 0, kRight);
  EXPECT_NEAR(static_cast<double>(laptop.rtcError()), 0, 0.55);
}

// A system clock someone set while the machine slept is further from the
// RTC's time than a sleep leaves: it is left as it is, with a warning, and
// not corrected again at the next run.
TEST(ResumeCorrection, AClockSetByHandDuringTheSleepIsLeftAlone) {
  Laptop laptop(20);
  laptop.sleep(16 * kHour);
  laptop.clock.time += kHour;
  const long double before = laptop.error();
  const RunReport report = laptop.run();
  EXPECT_TRUE(report.kept.resume.slept);
  EXPECT_FALSE(report.kept.resume.corrected);
  EXPECT_FALSE(report.kept.resume.owed);
  EXPECT_NE(report.kept.resume.problem.find("more than a sleep leaves"), std::string::npos)
      << report.kept.resume.problem;
  EXPECT_NEAR(static_cast<double>(laptop.error()), static_cast<double>(before), 0.01);
  laptop.clock.pass(900);
  EXPECT_FALSE(laptop.run().kept.resume.slept);
}

// A check right after a resume, before any run, its offset measured on the
// clock as the resume left it: it corrects the sleep first, so what it
// learns is the clock's own drift (none here), not the 13 s the resume left.
TEST(ResumeCorrection, ACheckLearnsNoSleepAsDrift) {
  Laptop laptop(20);
  laptop.sleep(16 * kHour);
  CheckOptions options;
  options.offsetGiven = true;
  options.offset = laptop.clock.trueTime - laptop.clock.time;
  std::istringstream none;
  std::ostringstream out;
  const RunReport report = checkClocks(laptop.machine, options, none, out);
  ASSERT_TRUE(report.status.ok()) << report.status.message();
  EXPECT_TRUE(report.kept.resume.corrected);
  EXPECT_NEAR(static_cast<double>(laptop.error()), 0, kRight);
  EXPECT_NEAR(static_cast<double>(report.kept.systemRate), 20, 0.5);
}

// What a machine that never slept reads: nothing to correct.
TEST(ResumeCorrection, NoSleepNoCorrection) {
  Laptop laptop(20);
  const RunReport report = laptop.run();
  EXPECT_FALSE(report.kept.resume.slept);
  EXPECT_FALSE(report.kept.resume.corrected);
}

}  // namespace
