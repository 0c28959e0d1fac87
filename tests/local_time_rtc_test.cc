// An RTC on local time, shared with another system, across the changes of
// summer time.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "clock_runs.h"
#include "fake_machine.h"
#include "test_support.h"

namespace {

constexpr long double kSpringChange = 1774746000;  // 2026-03-29 01:00 UTC: CET to CEST
constexpr long double kAutumnChange = 1792890000;  // 2026-10-25 01:00 UTC: CEST to CET
constexpr long double kHour = 3600;

class LocalTimeRtc : public ::testing::Test {
 protected:
  CentralEuropeanTime zone_;
};

// A machine whose RTC keeps local time and loses 0.2 s/day, its system clock
// 3 s/day, set up with both clocks right at `start` and the system clock's
// rate typed.
struct DualBoot : FakeMachine {
  explicit DualBoot(long double start) : FakeMachine(start) {
    clock.naturalRate = 3;
    clock.rtc = FakeRtc{};
    clock.rtc->localTime = true;
    clock.rtc->reading = start + FakeClock::localOffsetAt(start);
    clock.rtc->crystalRate = [](long double) { return 0.2L; };
    std::istringstream typed("3\n");
    std::ostringstream out;
    EXPECT_TRUE(correctClocks(machine, Mode::kSettings, Motion::kStep, typed, out).status.ok());
  }

  // The service's runs: the boot's, then the timer's every 15 minutes until
  // true time `until`. Counts the jumps of the RTC the runs report.
  void runUntil(long double until, Motion first = Motion::kSlew) {
    for (Motion motion = first; clock.trueTime < until; motion = Motion::kSlew) {
      std::istringstream none;
      std::ostringstream out;
      const RunReport report = correctClocks(machine, Mode::kNormal, motion, none, out);
      EXPECT_TRUE(report.status.ok()) << report.status.message();
      EXPECT_TRUE(report.keeping.ok()) << report.keeping.message();
      jumps += static_cast<int>(report.kept.newShifts.size());
      zoneMoves += report.kept.rtcZoneMoved != 0;
      clock.pass(900);
    }
  }
  // Off from now to `on`, the other system running in between: after a
  // change of summer time it moves the RTC by the change, as Windows does.
  void offUntil(long double on, bool otherSystemFollowsZone) {
    const long offset = FakeClock::localOffsetAt(clock.trueTime);
    clock.powerOff();
    clock.pass(on - clock.trueTime);
    if (otherSystemFollowsZone) {
      clock.rtc->reading += FakeClock::localOffsetAt(clock.trueTime) - offset;
    }
    clock.boot();
  }
  long double error() const { return clock.time - clock.trueTime; }
  // How far the time the RTC shows is from local time now.
  long double rtcOffLocalTime() const {
    return clock.rtc->reading - (clock.trueTime + FakeClock::localOffsetAt(clock.trueTime));
  }

  int jumps = 0;
  int zoneMoves = 0;
};

// Up across a change of summer time, the RTC is moved by it at the next
// run, once, as hwclock would, and no run takes it for a jump: a power cut
// after it then boots on the right time. 1.5.1 left it on the old offset,
// reported a jump of the hour, and the boot after the power cut was an hour
// off.
TEST_F(LocalTimeRtc, UpAcrossAChangeTheRtcFollowsTheZone) {
  for (const long double change : {kSpringChange, kAutumnChange}) {
    DualBoot machine(change - 5 * kHour);
    machine.runUntil(change + 3 * kHour);
    EXPECT_EQ(machine.jumps, 0) << static_cast<double>(change);
    EXPECT_EQ(machine.zoneMoves, 1) << static_cast<double>(change);
    EXPECT_LT(std::fabs(machine.rtcOffLocalTime()), 0.5) << static_cast<double>(change);

    machine.offUntil(change + 4 * kHour, false);  // a power cut, the other system not run
    machine.runUntil(change + 6 * kHour, Motion::kStep);
    EXPECT_LT(std::fabs(machine.error()), 0.5) << static_cast<double>(change);
    EXPECT_EQ(machine.jumps, 0) << static_cast<double>(change);
  }
}

// Off across a change that the other system made on the RTC, it boots on
// the right time and no run takes the move for a jump, drift or a zone
// change of its own to make: in autumn too, booted within the hour that
// comes twice, whose local times read either way.
TEST_F(LocalTimeRtc, OffAcrossAChangeTheOtherSystemMadeIsNoJump) {
  for (const long double change : {kSpringChange, kAutumnChange}) {
    DualBoot machine(change - 30 * kHour);
    machine.runUntil(change - 20 * kHour);
    machine.offUntil(change + 0.25L * kHour, true);
    machine.runUntil(change + 8 * kHour, Motion::kStep);
    EXPECT_LT(std::fabs(machine.error()), 0.5) << static_cast<double>(change);
    EXPECT_LT(std::fabs(machine.rtcOffLocalTime()), 0.5) << static_cast<double>(change);
    EXPECT_EQ(machine.jumps, 0) << static_cast<double>(change);
    EXPECT_EQ(machine.zoneMoves, 0) << static_cast<double>(change);
  }
}

}  // namespace
