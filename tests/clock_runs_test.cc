#include "clock_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "correction.h"
#include "fake_machine.h"
#include "keeping_report.h"
#include "journal.h"
#include "temperature_curve.h"
#include "two_clocks.h"

namespace {

constexpr long double kStart = 1765000000.7L;

// A machine whose system clock and RTC both lose `rate` s/day, set right and
// given that rate by a settings run at kStart, then off for `offFor` seconds
// and booted: the kernel set the system clock from the RTC.
struct BootedMachine : FakeMachine {
  BootedMachine(long double rate, long double offFor) : FakeMachine(kStart) {
    clock.naturalRate = rate;
    clock.rtc = FakeRtc{kStart, [rate](long double) { return rate; }};
    std::istringstream typed(std::to_string(static_cast<double>(rate)) + "\n");
    EXPECT_TRUE(correct(Mode::kSettings, Motion::kStep, typed).status.ok());
    clock.powerOff();
    clock.pass(offFor);
    clock.boot();
  }

  RunReport correct(Mode mode, Motion motion, std::istream& in) {
    std::ostringstream out;
    return correctClocks(machine, mode, motion, in, out);
  }
  RunReport correct(Motion motion, Occasion occasion = Occasion::kRunning) {
    std::istringstream none;
    std::ostringstream out;
    return correctClocks(machine, Mode::kNormal, motion, none, out, occasion);
  }
  RunReport checkAgainstTrueTime() {
    CheckOptions options;
    options.offsetGiven = true;
    options.offset = clock.trueTime - clock.time;
    std::istringstream none;
    std::ostringstream out;
    return checkClocks(machine, options, none, out);
  }
  long double error() const { return clock.time - clock.trueTime; }

};

// A kernel frequency that is not in force as clocks.dat records it keeps
// nothing: the system clock then drifts, the RTC must not be set from it as if
// it did not, and the timer's runs must not correct a drift the frequency made
// up. After half a day of timer runs and a reboot, the clock is right.
TEST(ClockRuns, AFrequencyNotRecordedOrNotSetKeepsNoClock) {
  struct Case {
    const char* name;
    std::function<void(BootedMachine&)> fault;
    bool keptWhileUp;  // the timer's runs correct the drift as they did before the frequency
  } cases[] = {
      // A full disk that takes time.dat but not clocks.dat: the frequency is
      // put back, as clocks.dat would not show it skewfix's.
      {"clocks.dat cannot be written", [](BootedMachine& m) { m.clocks.failStage = true; }, true},
      // It drifts while up, as the run says, and the next boot corrects it.
      {"the kernel refuses the frequency", [](BootedMachine& m) { m.clock.refuseSlews = true; },
       false},
  };
  for (const Case& c : cases) {
    BootedMachine machine(10.0L, kSecondsPerDay);
    c.fault(machine);
    ASSERT_TRUE(machine.correct(Motion::kStep).status.ok()) << c.name;
    EXPECT_EQ(machine.clock.frequency, 0) << c.name;
    for (int run = 0; run < 4 * 12; ++run) {
      machine.clock.pass(900);
      machine.correct(Motion::kSlew);
    }
    if (c.keptWhileUp) {
      EXPECT_NEAR(static_cast<double>(machine.error()), 0.0, 1.0) << c.name;
    }
    machine.clock.powerOff();
    machine.clock.pass(60);
    machine.clock.boot();
    machine.correct(Motion::kStep);
    EXPECT_NEAR(static_cast<double>(machine.error()), 0.0, 1.0) << c.name;
  }
}

// A check right after a boot, while the boot's fraction of a second is still
// being slewed out, sets the clock right; the rest of that slew must not
// move it off again.
TEST(ClockRuns, ACheckRightAfterABootIsNotUndoneByTheBootsSlew) {
  BootedMachine machine(1.0L, 3600);
  ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
  ASSERT_NE(machine.clock.pendingSlew, 0);
  machine.clock.pass(60);
  const RunReport checked = machine.checkAgainstTrueTime();
  ASSERT_TRUE(checked.status.ok()) << checked.status.message();
  EXPECT_NEAR(static_cast<double>(machine.error()), 0.0, 0.001);
  machine.clock.pass(2000);
  EXPECT_NEAR(static_cast<double>(machine.error()), 0.0, 0.01);
}

// A check that cannot be recorded is taken back whole: the boot's slew with it.
TEST(ClockRuns, ACheckTakenBackKeepsTheBootsSlew) {
  BootedMachine machine(1.0L, 3600);
  ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
  const long double slew = machine.clock.pendingSlew;
  ASSERT_NE(slew, 0);
  machine.checks.failCommit = true;
  EXPECT_FALSE(machine.checkAgainstTrueTime().status.ok());
  EXPECT_NEAR(static_cast<double>(machine.clock.pendingSlew), static_cast<double>(slew), 1e-6);
}

}  // namespace

namespace {

// A time.dat without a usable rate is the correction's to refuse, even in a
// boot whose correction is made: keeping has no rate to keep the clocks by.
TEST(ClockRuns, ATimeDatWithoutAUsableRateFailsInABootAlreadyCorrected) {
  BootedMachine machine(2.0L, 3600);
  ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
  machine.state.stored = std::to_string(static_cast<long long>(machine.clock.time)) +
                         "\r\n0.000000\r\n";
  const RunReport run = machine.correct(Motion::kSlew);
  EXPECT_FALSE(run.status.ok());
  EXPECT_NE(run.status.message().find("no drift rate was given"), std::string::npos)
      << run.status.message();
}

// clocks.dat lost in the middle of a boot: the kernel's frequency is still
// the one skewfix sets, and is not taken for another program's.
TEST(ClockRuns, TheFrequencySkewfixSetIsItsOwnAfterClocksDatIsLost) {
  BootedMachine machine(2.0L, 3600);
  ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
  machine.clocks.stored.reset();
  const RunReport run = machine.correct(Motion::kSlew);
  ASSERT_TRUE(run.status.ok());
  EXPECT_FALSE(run.kept.frequencyElsewhere);
  EXPECT_EQ(machine.clock.frequency, kernelFrequencyFor(2.0L));
}

// The timer's runs leave the RTC until its predicted error reaches half a
// second; the run as the system goes down makes it right, so that the next
// boot starts from a right RTC and the kernel's half second alone.
TEST(ClockRuns, TheRunBeforeShutdownMakesTheRtcRight) {
  BootedMachine machine(2.0L, 3600);
  ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
  machine.clock.pass(1000);      // the boot's fraction slewed out
  machine.clock.pass(4 * 3600);  // 0.33 s of the RTC's drift
  const RunReport timer = machine.correct(Motion::kSlew);
  ASSERT_TRUE(timer.status.ok() && timer.keeping.ok());
  EXPECT_FALSE(timer.kept.rtcWritten);
  EXPECT_LT(machine.clock.rtc->reading - machine.clock.trueTime, -0.25L);

  const RunReport shutdown = machine.correct(Motion::kSlew, Occasion::kShutdown);
  ASSERT_TRUE(shutdown.status.ok() && shutdown.keeping.ok()) << shutdown.keeping.message();
  EXPECT_TRUE(shutdown.kept.rtcWritten);
  EXPECT_NEAR(static_cast<double>(machine.clock.rtc->reading - machine.clock.trueTime), 0, 0.005);

  machine.clock.powerOff();
  machine.clock.pass(3600);
  machine.clock.boot();
  ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
  EXPECT_LE(std::fabs(machine.error()), 0.5L + 0.005L);
}

// The write before a shutdown comes a second or two after the run's start,
// which time.dat's line 1 holds: the lag timed after it must not count the
// RTC's drift over those seconds a second time. At 20 s/day, that put the
// clock 0.7 ms further off after the next boot.
TEST(ClockRuns, TheBootAfterAWriteCountsTheRtcsDriftOnce) {
  for (const long double rate : {20.0L, -20.0L}) {
    BootedMachine machine(rate, 3600);
    ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
    machine.clock.pass(2000);
    const RunReport shutdown = machine.correct(Motion::kSlew, Occasion::kShutdown);
    ASSERT_TRUE(shutdown.status.ok() && shutdown.keeping.ok()) << shutdown.keeping.message();
    ASSERT_TRUE(shutdown.kept.rtcWritten);
    const long double goingDown = machine.error();  // what the write sets the RTC from

    // Off for less drift than a whole second: the boot steps no clock.
    machine.clock.powerOff();
    machine.clock.pass(1800);
    machine.clock.boot();
    ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
    machine.clock.pass(1100);
    EXPECT_LE(std::fabs(machine.error() - goingDown), 2e-5L) << "rate " << static_cast<double>(rate);
  }
}

// The boot's correction moves the RTC by whole seconds; the system clock is
// also moved by the rest of a second of drift, so that only the kernel's half
// second (hctosys) is left to slew out after READY, whatever the drift.
TEST(ClockRuns, TheBootLeavesOnlyTheKernelsHalfSecond) {
  static const struct {
    long double rate;  // s/day, both clocks
    long double offFor;
  } cases[] = {
      {-1, 15 * 3600},  // a night off: the RTC gains 0.625 s
      {2, 15 * 3600},
      {-24, 3 * 3600 + 1800},
      {17.3L, 86400 + 7000},  // 18.70 s lost: whole seconds alone leave up to 1.2 s
      {0.9L, 11 * 3600},      // 0.41 s: no whole second to correct
      {-0.9L, 11 * 3600},
  };
  for (const auto& c : cases) {
    BootedMachine machine(c.rate, c.offFor);
    const RunReport boot = machine.correct(Motion::kStep);
    ASSERT_TRUE(boot.status.ok()) << boot.status.message();
    EXPECT_LE(std::fabs(machine.error()), 0.5L + 1e-3L)
        << "rate " << static_cast<double>(c.rate) << ", off " << static_cast<double>(c.offFor);
    // The RTC keeps its phase: the rest of its drift stays in time.dat's line 1.
    machine.clock.pass(1000);
    EXPECT_LE(std::fabs(machine.error()), 2e-3L) << "after the slew, rate " << static_cast<double>(c.rate);
  }
}

// What a boot tells: with no whole second to correct, it still steps the
// system clock by the RTC's drift under a second and slews the kernel's half
// second out, and its entry says so rather than "nothing to correct". And
// time.dat's lines 5 and 6 say what the boot corrected (1.5 s over 0.75
// days: 1 s), not the rewrite that set the RTC after it in the same run.
TEST(ClockRuns, TheBootSaysWhatItDid) {
  BootedMachine quiet(0.9L, 11 * 3600);  // 0.41 s of drift
  const RunReport boot = quiet.correct(Motion::kStep);
  ASSERT_TRUE(boot.status.ok()) << boot.status.message();
  ASSERT_EQ(boot.outcome.kind, RunKind::kNothingToCorrect);
  EXPECT_NEAR(static_cast<double>(boot.outcome.systemClockRest), 0.4125, 2e-3);
  ASSERT_NE(boot.kept.phaseSlewed, 0);
  const std::string said = runEntry(boot.outcome, boot.kept).message;
  EXPECT_EQ(said.rfind("no whole second to correct: stepped the system clock alone by +0.41", 0), 0u)
      << said;
  EXPECT_NE(said.find("; slewing the boot's "), std::string::npos) << said;

  BootedMachine corrected(2.0L, 0.75L * kSecondsPerDay);
  const RunReport second = corrected.correct(Motion::kStep);
  ASSERT_TRUE(second.status.ok()) << second.status.message();
  ASSERT_EQ(second.outcome.adjustment, 1);
  ASSERT_TRUE(second.kept.rtcWritten);  // the 0.5 s carried is due at once
  const std::string& text = *corrected.state.stored;
  EXPECT_NE(text.find("\r\nDays since last adjustment: 0.75"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nThe adjustment made was: 1"), std::string::npos) << text;
}

// The boot's correction steps the RTC by whole seconds, half a second after
// one of its ticks as the kernel's clock counts it. That clock runs at the
// system's own rate until the kernel's frequency is set, 24 s/day here
// against the RTC's 1: the write set the RTC's seconds 0.13 ms late, which
// every boot added to the clock's error.
TEST(ClockRuns, TheBootStepsTheRtcOnTheCorrectedClock) {
  BootedMachine machine(-24.0L, 60);
  machine.clock.rtc->crystalRate = [](long double) { return -1.0L; };
  ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
  for (int run = 0; run < 96; ++run) {  // a day up measures the RTC's rate
    machine.clock.pass(900);
    ASSERT_TRUE(machine.correct(Motion::kSlew).keeping.ok());
  }
  for (int night = 0; night < 3; ++night) {
    const RunReport shutdown = machine.correct(Motion::kSlew, Occasion::kShutdown);
    ASSERT_TRUE(shutdown.status.ok() && shutdown.keeping.ok()) << shutdown.keeping.message();
    const long double goingDown = machine.error();
    machine.clock.powerOff();
    machine.clock.pass(15 * 3600);  // the RTC gains 0.625 s: the boot steps it
    machine.clock.boot();
    const RunReport boot = machine.correct(Motion::kStep);
    ASSERT_TRUE(boot.status.ok() && boot.keeping.ok()) << boot.keeping.message();
    ASSERT_EQ(boot.outcome.adjustment, -1);
    ASSERT_NEAR(static_cast<double>(boot.kept.rtcRate), -1, 1e-4);
    machine.clock.pass(1100);
    EXPECT_LE(std::fabs(machine.error() - goingDown), 2e-5L) << "night " << night;
  }
}

// The frequency the boot sets before its correction is the keeping run's to
// record: a correction that fails and is taken back leaves it as it was.
TEST(ClockRuns, AFailedBootCorrectionLeavesTheFrequencyAsItWas) {
  BootedMachine machine(10.0L, kSecondsPerDay);
  const long double before = machine.error();
  machine.state.failCommit = true;
  EXPECT_FALSE(machine.correct(Motion::kStep).status.ok());
  EXPECT_EQ(machine.clock.frequency, 0);
  EXPECT_NEAR(static_cast<double>(machine.error() - before), 0, 0.01);
}

// After READY the boot goes on while the RTC is stepped and timed: a time
// daemon starting then sets its own frequency (chronyd, from its drift file).
// The frequency the boot's correction set is then no longer skewfix's to put
// back, and the keeping run leaves the daemon's alone; with network time too.
TEST(ClockRuns, AFrequencySetAfterReadyIsLeftToItsProgram) {
  constexpr long kDaemons = 123456;
  for (const bool synchronised : {false, true}) {
    BootedMachine machine(10.0L, kSecondsPerDay);
    bool started = false;  // the daemon sets its frequency once, as it starts
    machine.machine.ready = [&machine, &started, synchronised] {
      if (std::exchange(started, true)) return;
      machine.clock.frequency = kDaemons;
      machine.clock.synchronised = synchronised;
    };
    const RunReport boot = machine.correct(Motion::kStep);
    ASSERT_TRUE(boot.status.ok() && boot.keeping.ok()) << boot.keeping.message();
    EXPECT_EQ(machine.clock.frequency, kDaemons) << "synchronised: " << synchronised;
    EXPECT_EQ(boot.kept.frequencyElsewhere, !synchronised);
    EXPECT_FALSE(boot.kept.rtcWritten);
  }
}

// A frequency that no run has recorded would make up drift that the next run
// corrects again, where the boot's run ends before its keeping run records
// one (here it cannot read time.dat then): the boot's is put back after its
// step of the RTC.
TEST(ClockRuns, AFrequencyTheBootSetButNoRunRecordedIsPutBack) {
  BootedMachine machine(10.0L, kSecondsPerDay);
  machine.machine.ready = [&machine] { machine.state.failRead = true; };
  EXPECT_FALSE(machine.correct(Motion::kStep).keeping.ok());
  machine.machine.ready = nullptr;
  machine.state.failRead = false;
  EXPECT_EQ(machine.clock.frequency, 0);

  machine.clock.pass(4 * 3600);  // 1.7 s of drift since the correction
  const RunReport timer = machine.correct(Motion::kSlew);
  ASSERT_TRUE(timer.status.ok() && timer.keeping.ok()) << timer.keeping.message();
  machine.clock.pass(3600);  // the correction slewed in
  // Right but for the boot's half second, which no keeping run slewed out.
  EXPECT_NEAR(static_cast<double>(machine.error()), 0, 0.5);
}

// A PC's CMOS under an AMD CPU keeps the phase of its seconds through a
// write: the write sets whole seconds only. The lag it leaves is measured
// and counted, and the next boot's slew sets the system clock right, not to
// the RTC's phase.
TEST(ClockRuns, AnRtcThatKeepsItsPhaseThroughAWriteIsCountedAsItIs) {
  for (const long double rate : {2.0L, -2.0L})
  for (int tenths = 0; tenths < 10; ++tenths) {
    BootedMachine machine(rate, 3600);
    machine.clock.rtc->keepsPhaseOnWrite = true;
    ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
    machine.clock.pass(7 * 3600);  // 0.58 s of drift: the RTC is due
    const RunReport timer = machine.correct(Motion::kSlew);
    ASSERT_TRUE(timer.status.ok() && timer.keeping.ok()) << timer.keeping.message();
    ASSERT_TRUE(timer.kept.rtcWritten);
    const long double rtcBehind = machine.clock.trueTime - machine.clock.rtc->reading;
    EXPECT_GT(std::fabs(rtcBehind), 0.3L) << "the fake wrote the phase, rate " << static_cast<double>(rate);
    EXPECT_TRUE(timer.kept.rtcKeptPhase);
    EXPECT_NEAR(static_cast<double>(timer.kept.rtcLag), static_cast<double>(rtcBehind), 0.003);

    // Going down, no write can do better than whole seconds.
    const RunReport shutdown = machine.correct(Motion::kSlew, Occasion::kShutdown);
    ASSERT_TRUE(shutdown.status.ok() && shutdown.keeping.ok());
    EXPECT_FALSE(shutdown.kept.rtcWritten);

    machine.clock.powerOff();
    machine.clock.pass(3600 + tenths / 10.0L);
    machine.clock.boot();
    ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
    // The boot's step takes the lag in: the kernel's half second is left.
    EXPECT_LE(std::fabs(machine.error()), 0.5L + 2e-3L) << "rate " << static_cast<double>(rate)
                                                        << ", boot " << tenths << " tenths later";
    machine.clock.pass(2100);  // a second at most, slewed at 500 ppm
    EXPECT_LE(std::fabs(machine.error()), 3e-3L) << "rate " << static_cast<double>(rate)
                                                 << ", boot " << tenths << " tenths later";
  }
}

// Such an RTC can be set in whole seconds only, whatever its lag: it is kept
// within half a second and written once a second of drift, not at every run.
TEST(ClockRuns, AnRtcThatKeepsItsPhaseIsWrittenOnceASecondOfDrift) {
  for (const long double rate : {2.0L, -2.0L}) {
    BootedMachine machine(rate, 3600);
    machine.clock.rtc->keepsPhaseOnWrite = true;
    ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
    long double worst = 0;
    for (int run = 0; run < 96 * 3; ++run) {
      machine.clock.pass(900);
      const RunReport timer = machine.correct(Motion::kSlew);
      ASSERT_TRUE(timer.status.ok() && timer.keeping.ok()) << timer.keeping.message();
      if (run >= 96) {
        worst = std::max(worst, std::fabs(machine.clock.trueTime - machine.clock.rtc->reading));
      }
    }
    EXPECT_LE(worst, 0.5L + 0.03L) << "rate " << static_cast<double>(rate);
    // 2 s a day is a second in 12 h: some 6 writes in three days.
    EXPECT_LE(machine.clock.rtcWrites, 8) << "rate " << static_cast<double>(rate);
  }
}

// Going down, time.dat's rate becomes the RTC's mean over the last day,
// which bridges a night or a week off through the day's temperatures rather
// than the rate at the hour the machine goes down (3 s/day here, which left
// the clock a second off after a day). Without a write (an RTC that keeps its
// phase is not written at 10 ms), line 1 moves so that the error the RTC
// already has stays as predicted.
TEST(ClockRuns, TheRunBeforeShutdownRecordsTheDaysMeanRate) {
  constexpr long double kPi = 3.14159265358979323846L;
  for (const bool keepsPhase : {false, true}) {
    // The system clock gains 3 s/day, so the RTC's rate is not the
    // relative one: 5 s/day apart on the day's mean.
    BootedMachine machine(-3.0L, 3600);
    machine.clock.rtc->keepsPhaseOnWrite = keepsPhase;
    // 2 s/day, ±1 s/day through each day; 3 s/day at the end of the day up.
    machine.clock.rtc->crystalRate = [](long double at) {
      return 2 + std::sin(2 * kPi * ((at - kStart) / 86400 + 0.25L));
    };
    ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
    for (int run = 0; run < 96 * 2; ++run) {
      machine.clock.pass(900);
      const RunReport timer = machine.correct(Motion::kSlew);
      ASSERT_TRUE(timer.status.ok() && timer.keeping.ok()) << timer.keeping.message();
    }
    const RunReport shutdown = machine.correct(Motion::kSlew, Occasion::kShutdown);
    ASSERT_TRUE(shutdown.status.ok() && shutdown.keeping.ok()) << shutdown.keeping.message();
    if (keepsPhase) {
      EXPECT_FALSE(shutdown.kept.rtcWritten);
    }
    EXPECT_NEAR(static_cast<double>(shutdown.kept.rtcRate), 2, 0.15) << "keeps its phase: " << keepsPhase;

    // Off for a day, through its temperatures; the boot's slew counts the
    // rest of the drift at the rate the boot's correction used.
    machine.clock.powerOff();
    machine.clock.pass(86400);
    machine.clock.boot();
    ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
    machine.clock.pass(2100);
    EXPECT_LE(std::fabs(machine.error()), keepsPhase ? 0.02L : 5e-3L) << "keeps its phase: " << keepsPhase;
  }
}

}  // namespace

namespace {

// A check moves the system clock, which the kernel's frequency keeps, and
// the RTC was written from that clock: it is as far off. The check's move
// must reach the RTC in the same run, or a power cut before the next write
// (no shutdown run) boots the clock as far off as before the check, with
// nothing to correct. Seen: checked 5 s, then a power cut: 4.33 s behind.
TEST(ClockRuns, ACheckReachesTheRtcBeforeAPowerCut) {
  BootedMachine machine(2.0L, 60);
  // Both crystals lose 7 s/day where 2 was typed: a day later both clocks
  // are 5 s behind, the RTC rewritten from the system clock on the way.
  machine.clock.naturalRate = 7;
  machine.clock.rtc->crystalRate = [](long double) { return 7.0L; };
  ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
  for (int run = 0; run < 96; ++run) {
    machine.clock.pass(900);
    ASSERT_TRUE(machine.correct(Motion::kSlew).keeping.ok());
  }
  ASSERT_LT(machine.error(), -4.5L);
  const RunReport checked = machine.checkAgainstTrueTime();
  ASSERT_TRUE(checked.status.ok() && checked.keeping.ok()) << checked.keeping.message();
  EXPECT_NEAR(static_cast<double>(machine.error()), 0, 0.01);
  EXPECT_NEAR(static_cast<double>(machine.clock.rtc->reading - machine.clock.trueTime), 0, 0.01);

  machine.clock.powerOff();  // no shutdown run
  machine.clock.pass(3600);
  machine.clock.boot();
  ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
  // The RTC's drift over the hour off (0.3 s), which the rate the check
  // learned predicts, and the kernel's half second.
  EXPECT_LE(std::fabs(machine.error()), 0.5L + 0.05L);
}

}  // namespace

namespace {

// A settings run records a rate and moves no clock: it leaves the kernel as
// it found it, frequency included. It set the frequency, so that trying
// skewfix with a state directory of one's own changed the machine's clock,
// and a second directory in the same boot warned of "another program" at
// every run. The keeping run after it sets the frequency to the rate typed.
TEST(ClockRuns, ASettingsRunLeavesTheKernelAsItFoundIt) {
  BootedMachine machine(2.0L, 60);
  EXPECT_EQ(machine.clock.frequency, 0);
  ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
  machine.clock.pass(2000);  // the boot's fraction slewed out
  ASSERT_EQ(machine.clock.frequency, kernelFrequencyFor(2.0L));

  std::istringstream typed("3.5\n");
  const auto kernelState = [&machine] {
    const FakeClock& c = machine.clock;
    return std::make_tuple(c.frequency, c.pendingSlew, c.kernelSteps.size(), c.time, c.rtcWrites,
                           c.synchronised);
  };
  const auto before = kernelState();
  ASSERT_TRUE(machine.correct(Mode::kSettings, Motion::kStep, typed).status.ok());
  EXPECT_TRUE(kernelState() == before);

  machine.clock.pass(900);
  const RunReport timer = machine.correct(Motion::kSlew);
  ASSERT_TRUE(timer.status.ok() && timer.keeping.ok()) << timer.keeping.message();
  EXPECT_FALSE(timer.kept.frequencyElsewhere);
  EXPECT_EQ(machine.clock.frequency, kernelFrequencyFor(3.5L));
}

// Between a settings run, which leaves the kernel alone, and the first
// keeping run, which sets the frequency, the clock drifts at its own rate:
// that run slews the drift since the settings run out, once. Left alone it
// stayed in the clock until the next boot (0.2 s after 15 minutes here).
TEST(ClockRuns, TheFirstKeepingRunAfterASettingsRunMakesUpTheDriftSinceIt) {
  FakeClock clock(kStart);
  clock.naturalRate = 20;
  clock.rtc = FakeRtc{kStart, [](long double) { return 20.0L; }};
  NoTrim trim;
  MemoryState state, checks, clocks;
  MemoryTimeFloor floor;
  Machine machine{clock, clock, trim, state, checks, clocks, floor, nullptr};
  std::istringstream typed("20\n"), none;
  std::ostringstream out;
  ASSERT_TRUE(correctClocks(machine, Mode::kSettings, Motion::kStep, typed, out).status.ok());
  EXPECT_EQ(clock.frequency, 0);
  for (int run = 0; run < 4; ++run) {
    clock.pass(900);
    const RunReport timer = correctClocks(machine, Mode::kNormal, Motion::kSlew, none, out);
    ASSERT_TRUE(timer.status.ok() && timer.keeping.ok()) << timer.keeping.message();
    EXPECT_EQ(timer.kept.settingsDriftSlewed != 0, run == 0) << "run " << run;
  }
  EXPECT_NEAR(static_cast<double>(clock.time - clock.trueTime), 0, 0.002);
}

}  // namespace

namespace {

// `skewfix adjust` run twice, a mistyped 25 and then 2.5: the checks made
// before the first stay in checks.dat, closed and no longer counted, and the
// run says that a new series begins. They were deleted without a word.
TEST(ClockRuns, ASettingsRunKeepsTheEarlierChecksAndSaysANewSeriesBegins) {
  BootedMachine machine(2.0L, 60);
  ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
  machine.clock.pass(86400);
  ASSERT_TRUE(machine.checkAgainstTrueTime().status.ok());
  const std::string checkLine = machine.checks.stored->substr(machine.checks.stored->find("check at="));

  std::istringstream mistyped("25\n");
  const RunReport first = machine.correct(Mode::kSettings, Motion::kStep, mistyped);
  ASSERT_TRUE(first.status.ok());
  EXPECT_EQ(first.outcome.closedChecks, 1u);
  EXPECT_NE(outcomeEntry(first.outcome).message.find("a new series of checks begins: the check before stays in checks.dat"),
            std::string::npos)
      << outcomeEntry(first.outcome).message;
  std::istringstream retyped("2.5\n");
  const RunReport second = machine.correct(Mode::kSettings, Motion::kStep, retyped);
  ASSERT_TRUE(second.status.ok());
  EXPECT_EQ(second.outcome.closedChecks, 0u);
  EXPECT_EQ(outcomeEntry(second.outcome).message, "settings: rate 2.500000 s/day, counting from now");
  EXPECT_NE(machine.checks.stored->find(checkLine), std::string::npos) << *machine.checks.stored;
}

// Each chip ticks on in step after a write, whether its next second begins
// half a second after the write (a PC's CMOS; the PCF8523, PCF85063 and
// PCF2123, whose drivers stop it while writing) or a full second after
// (DS1307): the first write waits as its datasheet says, and a chip no table
// knows is set right from its second write on, by the lag the first left.
// No chip but a CMOS is taken for one that keeps its phase.
TEST(ClockRuns, EachChipIsWrittenSoThatItTicksOnInStep) {
  static const struct {
    const char* name;
    double restartsAfter;  // seconds after a write
    int wrongWrites;       // writes that leave it out of step
  } chips[] = {
      {"rtc_cmos 00:05", 0.5, 0},
      {"rtc-pcf8523 1-0068", 0.5, 0},
      {"rtc-pcf85063 1-0051", 0.5, 0},
      {"rtc-ds1307 1-0068", 1.0, 0},
      {"rtc-example 1-0032", 0.5, 1},  // a chip no table knows
  };
  for (const auto& chip : chips) {
    SCOPED_TRACE(chip.name);
    BootedMachine booted(1.0L, 3600);
    FakeClock& clock = booted.clock;
    clock.rtc->name = chip.name;
    clock.rtc->writeDelay = chip.restartsAfter;
    // The machine as the product wires it: the RTC's name from sysfs.
    Machine machine{clock,         clock,         clock, booted.state, booted.checks,
                    booted.clocks, booted.floor, nullptr};
    std::istringstream none;
    std::ostringstream out;
    ASSERT_TRUE(correctClocks(machine, Mode::kNormal, Motion::kStep, none, out).status.ok());
    int keptPhase = 0;
    long double worst = 0;
    for (int run = 0; run < 96 * 3; ++run) {
      clock.pass(900);
      const RunReport timer = correctClocks(machine, Mode::kNormal, Motion::kSlew, none, out);
      ASSERT_TRUE(timer.status.ok() && timer.keeping.ok()) << timer.keeping.message();
      keptPhase += timer.kept.rtcKeptPhase;
      if (clock.rtcWrites > 1 + chip.wrongWrites) {
        worst = std::max(worst, std::fabs(clock.trueTime - clock.rtc->reading));
      }
    }
    EXPECT_EQ(keptPhase, 0);
    // The RTC loses a second in a day: a write per half second of drift.
    EXPECT_LE(clock.rtcWrites, 1 + 6 + 2 * chip.wrongWrites);
    EXPECT_LE(worst, 0.5L + 0.03L);
    const RunReport shutdown =
        correctClocks(machine, Mode::kNormal, Motion::kSlew, none, out, Occasion::kShutdown);
    ASSERT_TRUE(shutdown.status.ok() && shutdown.keeping.ok()) << shutdown.keeping.message();
    EXPECT_NEAR(static_cast<double>(clock.trueTime - clock.rtc->reading), 0, 0.012);
  }
}

// A write held up past a second (a busy machine) leaves the RTC that far
// behind: clocks.dat records what its own reader takes, and the next run
// writes the RTC right.
TEST(ClockRuns, AWriteHeldUpPastASecondIsRecordedReadablyAndWrittenAgain) {
  BootedMachine machine(2.0L, 3600);
  ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
  machine.clock.pass(7 * 3600);  // 0.58 s of drift: the RTC is due
  machine.clock.writeHeldUp = 1.004;
  const RunReport held = machine.correct(Motion::kSlew);
  ASSERT_TRUE(held.status.ok() && held.keeping.ok()) << held.keeping.message();
  ASSERT_TRUE(held.kept.rtcWritten);
  ClocksState read;
  ASSERT_TRUE(machine.clocks.stored.has_value());
  EXPECT_TRUE(readClocks(*machine.clocks.stored, read).ok()) << *machine.clocks.stored;
  EXPECT_GE(read.rtcLag, 0.9L);

  machine.clock.pass(900);
  const RunReport next = machine.correct(Motion::kSlew);
  ASSERT_TRUE(next.status.ok() && next.keeping.ok()) << next.keeping.message();
  EXPECT_TRUE(next.kept.rtcWritten);
  EXPECT_TRUE(next.kept.clocksProblem.empty()) << next.kept.clocksProblem;
  EXPECT_NEAR(static_cast<double>(machine.clock.trueTime - machine.clock.rtc->reading), 0, 0.01);
}

}  // namespace

namespace {

// A machine that cools to the room overnight and warms within the hour
// after each boot, its RTC's crystal a tuning fork (0.05 ppm/°C² about
// 22 °C) and an ACPI zone beside the CPU's sensor reading it 3 °C high: its
// runs record the zone's readings on every sample, the write's too, and
// learn from four days' warm-ups the rate the nights have. Without sensors,
// clocks.dat is as before.
TEST(ClockRuns, TheSamplesRecordTheBoardsTemperature) {
  constexpr long double kRoom = 16, kWarm = 40;
  long double bootedAt = kStart;
  bool on = false;
  const auto crystal = [&](long double at) {
    return on ? kWarm - (kWarm - kRoom) * std::exp(-(at - bootedAt) / 1800) : kRoom;
  };
  const auto rateAt = [](long double celsius) {
    return (3 + 0.05L * (celsius - 22) * (celsius - 22)) * 0.0864L;
  };
  BootedMachine machine(1.0L, 3600);
  FakeThermometer thermometer;
  thermometer.readings = [&] {
    return std::vector<TemperatureReading>{
        {"hwmon:coretemp:temp1", "hwmon1/temp1_input", "coretemp", SensorKind::kCpu, 60},
        {"thermal:acpitz", "thermal_zone0", "acpitz", SensorKind::kBoard,
         std::round((crystal(machine.clock.trueTime) + 3) * 1000) / 1000}};
  };
  machine.machine.thermometer = &thermometer;
  machine.clock.rtc->crystalRate = [&](long double at) { return 1 + rateAt(crystal(at)); };
  for (int day = 0; day < 4; ++day) {
    on = true;
    bootedAt = machine.clock.trueTime;
    ASSERT_TRUE(machine.correct(Motion::kStep).status.ok());
    for (int run = 0; run < 40; ++run) {
      machine.clock.pass(900);
      ASSERT_TRUE(machine.correct(Motion::kSlew).keeping.ok());
    }
    ASSERT_TRUE(machine.correct(Motion::kSlew, Occasion::kShutdown).keeping.ok());
    on = false;
    machine.clock.powerOff();
    machine.clock.pass(14 * 3600);
    machine.clock.boot();
  }
  ClocksState clocks;
  ASSERT_TRUE(readClocks(*machine.clocks.stored, clocks).ok());
  EXPECT_EQ(clocks.sensorName, "thermal:acpitz");
  std::size_t written = 0;
  for (const ClockSample& sample : clocks.samples) {
    EXPECT_TRUE(sample.hasTemperature);
    written += sample.afterOwnWrite;
  }
  EXPECT_GT(written, 0u);
  EXPECT_NEAR(*firstTemperatureOfBoot(clocks.samples, clocks.samples.back().bootId), kRoom + 3, 0.5);
  const TemperatureCurve curve = estimateTemperatureCurve(clocks.samples);
  const RatePrediction night = predictRelativeRate(curve, kRoom + 3);
  ASSERT_TRUE(night.known);
  EXPECT_NEAR(night.rate, rateAt(kRoom), night.margin);
  // Four days tell it well enough for the shutdown to bridge the night by
  // it, and to a fifth of what the day's rate is off by.
  EXPECT_LE(night.margin, kWidestRoomPrediction);
  EXPECT_LT(std::fabs(night.rate - rateAt(kRoom)), (rateAt(kWarm) - rateAt(kRoom)) / 5);

  BootedMachine without(1.0L, 3600);
  FakeThermometer none;
  without.machine.thermometer = &none;
  ASSERT_TRUE(without.correct(Motion::kStep).status.ok());
  without.clock.pass(900);
  ASSERT_TRUE(without.correct(Motion::kSlew).keeping.ok());
  EXPECT_EQ(without.clocks.stored->find("temp"), std::string::npos);
  EXPECT_EQ(without.clocks.stored->find("sensor"), std::string::npos);
}

}  // namespace
