#include "calibration.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <sstream>

#include "answer_line.h"
#include "check_simulation.h"
#include "real_number.h"
#include "status_report.h"
#include "status_run.h"

namespace {

constexpr long double kStart = 1765000000.37L;
constexpr long double kDay = 86400.0L;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The machine after a settings run on a clock that is right, typing `rate`.
struct Started {
  Started(long double trueRate, const std::string& typedRate, long double start = kStart)
      : machine(start, trueRate) {
    EXPECT_TRUE(machine.settings(typedRate));
  }
  // `days` of daily boots.
  void bootDaily(int days) {
    for (int day = 0; day < days; ++day) {
      machine.pass(kDay);
      ASSERT_TRUE(machine.boot());
    }
  }
  // `checks` checks, each after `days` of daily boots, readings off by `error`.
  void checkEvery(int days, int checks, long double error) {
    for (int check = 0; check < checks; ++check) {
      bootDaily(days);
      ASSERT_TRUE(machine.check(error)) << machine.output;
    }
  }
  SimulatedMachine machine;
};

TEST(Check, ExactObservationsBetweenDailyCorrectionsGiveTheTrueRate) {
  for (const long double trueRate : {3.0L, -5.2L, 17.3L, 0.3L}) {
    Started setup(trueRate, "1");
    for (const int days : {5, 7, 3, 12}) {
      setup.bootDaily(days);
      setup.machine.pass(3 * 3600.25L);  // a check some hours after the boot
      ASSERT_TRUE(setup.machine.check(0)) << setup.machine.output;
      // Six decimals, and the settings run's line 1 dropping the clock's
      // fraction of a second (0.37 s of own time at the start).
      EXPECT_NEAR(static_cast<double>(setup.machine.storedRate()), static_cast<double>(trueRate),
                  1e-6 + 1e-6 * std::fabs(static_cast<double>(trueRate)))
          << "true rate " << double(trueRate) << "\n" << setup.machine.output;
      // Set right within a fraction of a millisecond, not to the second.
      EXPECT_NEAR(static_cast<double>(setup.machine.error()), 0, 1e-4);
    }
    EXPECT_TRUE(contains(setup.machine.output, "Checks in the series        : 4,"))
        << setup.machine.output;
    // From then on the daily runs keep it within the whole-second steps.
    setup.bootDaily(60);
    EXPECT_LT(std::fabs(setup.machine.error()), 0.51L);
  }
}

TEST(Check, TheReportSplitsTheOffsetIntoDueDriftAndWhatTheRateMissed) {
  Started setup(3.0L, "2", 1765000000);
  setup.machine.pass(3 * kDay);  // no boot: the drift is all still due
  ASSERT_TRUE(setup.machine.check(0));
  const std::string& report = setup.machine.output;
  // 3 days at a true 3 s/day: 9 s behind, of which 6 s the next run would have made up.
  EXPECT_TRUE(contains(report, "Offset found                : +9.000 s: the clock was 9.000 s behind"))
      << report;
  EXPECT_TRUE(contains(report, "drift due since last run  : +6.000 s")) << report;
  EXPECT_TRUE(contains(report, "not explained by the rate : +3.000 s")) << report;
  EXPECT_TRUE(contains(report, "Since the previous check    : 3.00 days")) << report;
  EXPECT_TRUE(contains(report, "Rate before                 : 2.000000 s/day (23.148 ppm)"));
  EXPECT_TRUE(contains(report, "Rate after                  : 3.000000 ± ")) << report;
  EXPECT_TRUE(contains(report, "(34.722 ± ")) << report;
}

TEST(Check, AReadingFarFromTheChecksIsUnconfirmedUntilTheNextOneShowsItASlip) {
  Started setup(2.0L, "1");
  for (const long double error : {0.1L, -0.2L, 0.15L, -0.1L, 0.05L}) {
    setup.bootDaily(6);
    ASSERT_TRUE(setup.machine.check(error));
  }
  const long double rate = setup.machine.storedRate();
  // 3 s off: the clock is moved by the reading, which does not touch the rate.
  setup.bootDaily(6);
  ASSERT_TRUE(setup.machine.check(-3.0L));
  EXPECT_NEAR(static_cast<double>(setup.machine.error()), -3.0, 1e-3);
  EXPECT_EQ(setup.machine.storedRate(), rate);
  EXPECT_TRUE(contains(setup.machine.output, "Reading                     : unconfirmed"))
      << setup.machine.output;
  EXPECT_TRUE(contains(setup.machine.output, "the offset found, unconfirmed"))
      << setup.machine.output;
  // The next check agrees with the ones before: the clock is set right by the
  // fit, the slip stays out of it, and no level shift is seen.
  setup.bootDaily(6);
  ASSERT_TRUE(setup.machine.check(0.1L));
  EXPECT_LT(std::fabs(setup.machine.error()), 0.3L);
  EXPECT_NEAR(static_cast<double>(setup.machine.storedRate()), 2.0, 0.02);
  EXPECT_TRUE(contains(setup.machine.output, "so it was a slip")) << setup.machine.output;
  EXPECT_FALSE(contains(setup.machine.output, "Level shift")) << setup.machine.output;
}

// A 12-hour slip taken within hours of the settings run moves the clock back
// before the series began; the series recorded that move, so the next check,
// which decides the slip, is not refused as a clock set back.
TEST(Check, ASlipThatMovedTheClockBackBeforeTheSeriesBeganIsDecidedByTheNextCheck) {
  Started setup(2.0L, "2");
  setup.machine.pass(kDay / 24);
  ASSERT_TRUE(setup.machine.check(-kDay / 2)) << setup.machine.output;
  ASSERT_NEAR(static_cast<double>(setup.machine.error()), -kDay / 2, 1);
  setup.machine.pass(kDay / 12);
  ASSERT_TRUE(setup.machine.check(0)) << setup.machine.output;
  EXPECT_LT(std::fabs(setup.machine.error()), 0.01L);
  EXPECT_TRUE(contains(setup.machine.output, "so it was a slip")) << setup.machine.output;
  // Counted on the clock as the slip left it, not from its reading before.
  EXPECT_TRUE(contains(setup.machine.output, "Since the previous check    : 120.0 min\n"))
      << setup.machine.output;
}

// The clock moved by other means after three good checks, then every reading
// right: the first reading after the move is taken as it is, the second
// confirms it as a level shift, and the rate never moves.
TEST(Check, AClockMovedByOtherMeansIsFollowedAndLeavesTheRateAlone) {
  for (const long double move : {-300.0L, -5.0L, 5.0L, 300.0L}) {
    SCOPED_TRACE(static_cast<double>(move));
    Started setup(2.0L, "2.5");
    setup.checkEvery(5, 3, 0);
    setup.bootDaily(2);
    setup.machine.clock.time += move;
    setup.bootDaily(3);
    ASSERT_TRUE(setup.machine.check(0)) << setup.machine.output;
    EXPECT_LT(std::fabs(setup.machine.error()), 1e-3L) << setup.machine.output;
    EXPECT_TRUE(contains(setup.machine.output, "unconfirmed")) << setup.machine.output;
    EXPECT_NEAR(static_cast<double>(setup.machine.storedRate()), 2.0, 0.05);
    setup.bootDaily(5);
    ASSERT_TRUE(setup.machine.check(0));
    char moved[80];
    std::snprintf(moved, sizeof moved, "the clock was moved by about %+.0f s by other means",
                  static_cast<double>(move));
    EXPECT_TRUE(contains(setup.machine.output, moved)) << setup.machine.output;
    for (int check = 0; check < 5; ++check) {
      EXPECT_LT(std::fabs(setup.machine.error()), 1e-3L) << setup.machine.output;
      EXPECT_NEAR(static_cast<double>(setup.machine.storedRate()), 2.0, 1e-4);
      setup.bootDaily(5);
      ASSERT_TRUE(setup.machine.check(0));
    }
  }
}

TEST(Check, AClockMovedBeforeTheFirstCheckIsFoundOutByTheChecksAfterIt) {
  // Moved back 150 s two days into the series: the first check takes it for
  // 30 s/day of drift, as it must; the readings after it outvote that.
  Started setup(2.0L, "2");
  setup.bootDaily(2);
  setup.machine.clock.time -= 150;
  setup.checkEvery(3, 1, 0);
  std::string shift;
  for (int check = 0; check < 6; ++check) {
    setup.bootDaily(5);
    ASSERT_TRUE(setup.machine.check(0));
    if (contains(setup.machine.output, "Level shift")) shift = setup.machine.output;
  }
  EXPECT_NEAR(static_cast<double>(setup.machine.storedRate()), 2.0, 0.05) << setup.machine.output;
  EXPECT_LT(std::fabs(setup.machine.error()), 0.5L);
  EXPECT_TRUE(contains(*setup.machine.checks.stored, "reading=restart")) << *setup.machine.checks.stored;
  // The move the report names is the one made, back, as --status says too.
  EXPECT_TRUE(contains(shift, "the clock was moved by about -150 s by other means")) << shift;
  const std::string status =
      formatStatus(gatherStatus(setup.machine.clock, setup.machine.store, "time.dat", {}));
  EXPECT_TRUE(contains(status, "the clock moved by about -150 s by other means")) << status;
}

TEST(Check, NoCheckStoresARateBeyondWhatAClockDriftsNorASilentClamp) {
  // Four hours after the start a reading 4.5 s off, allowed for a clock set
  // by hand, would fit 66 s/day.
  Started fast(40.0L, "40");
  fast.machine.pass(4.1L * 3600);
  ASSERT_TRUE(fast.machine.check(4.5L));
  EXPECT_EQ(fast.machine.storedRate(), 43.2L);
  EXPECT_TRUE(contains(fast.machine.output, "Rate capped                 : the checks gave 6"))
      << fast.machine.output;

  Started perfect(0.0L, "1");
  perfect.bootDaily(3);
  ASSERT_TRUE(perfect.machine.check(0));
  EXPECT_EQ(perfect.machine.storedRate(), 0.000101L);
  EXPECT_TRUE(contains(perfect.machine.output, "Rate clamped                : the checks gave "
                                               "0.000000 s/day, too small for time.dat; stored "
                                               "as the smallest it holds, 0.000101 s/day"))
      << perfect.machine.output;
}

TEST(Check, AClockThatReadsBeforeTheSeriesOrTheLastCorrectionIsRefused) {
  // Set back before the series began; before line 1 with a correction due.
  // 0.5 days before line 1 at 2 s/day is a correction of -1 s.
  for (const auto& [days, back] : {std::pair(1, 2 * kDay), std::pair(5, 0.9L * kDay)}) {
    Started setup(2.0L, "2");
    setup.bootDaily(days);
    setup.machine.pass(0.4L * kDay);
    setup.machine.clock.time -= back;
    const auto before = std::make_pair(*setup.machine.state.stored, *setup.machine.checks.stored);
    EXPECT_FALSE(setup.machine.check(1));
    EXPECT_TRUE(contains(setup.machine.output, "so it has been set back or the hardware clock "
                                               "lost its time"))
        << setup.machine.output;
    EXPECT_EQ(before, std::make_pair(*setup.machine.state.stored, *setup.machine.checks.stored));
    EXPECT_TRUE(setup.machine.clock.exactSteps.empty());
  }
}

TEST(Check, TheFirstChecksMoveTheClockByTheReadingLaterOnesByTheFit) {
  Started setup(2.0L, "2");
  setup.checkEvery(5, 2, 0.2L);
  // Three points with the start: the reading is trusted as it is.
  EXPECT_NEAR(static_cast<double>(setup.machine.error()), 0.2, 1e-4);
  EXPECT_TRUE(contains(setup.machine.output, "s, the offset found")) << setup.machine.output;
  setup.bootDaily(5);
  ASSERT_TRUE(setup.machine.check(0.2L));
  EXPECT_TRUE(contains(setup.machine.output, "the offset the series' fit gives now"))
      << setup.machine.output;
}

TEST(Check, ASettingsRunBeginsANewSeriesInWhichOldChecksNoLongerCount) {
  Started setup(3.0L, "1");
  setup.checkEvery(7, 3, 0);
  // A new battery: the clock now gains a second a day. Set right, a wrong rate typed.
  SimulatedMachine& machine = setup.machine;
  machine.driftAt(-1.0L);
  machine.clock.time = machine.trueTime + 0.2L;
  ASSERT_TRUE(machine.settings("-3"));
  for (int day = 0; day < 9; ++day) {
    machine.pass(kDay);
    ASSERT_TRUE(machine.boot());
  }
  ASSERT_TRUE(machine.check(0));
  EXPECT_TRUE(contains(machine.output, "Checks in the series        : 1,")) << machine.output;
  // From the new start alone, taken as right though 0.2 s off.
  EXPECT_NEAR(static_cast<double>(machine.storedRate()), -1.0, 0.03);
}

TEST(Check, ACheckMinutesAfterTheStartSetsTheClockButKeepsTheRate) {
  Started setup(3.0L, "2");
  setup.machine.pass(600);
  ASSERT_TRUE(setup.machine.check(1.25L));
  EXPECT_EQ(setup.machine.storedRate(), 2.0L);
  EXPECT_TRUE(contains(setup.machine.output, "2.000000 s/day (23.148 ppm), kept: the checks span only 0.2 h"))
      << setup.machine.output;
  EXPECT_NEAR(static_cast<double>(setup.machine.error()), 1.25, 1e-6);
  ASSERT_EQ(setup.machine.clock.exactSteps.size(), 1u);
}

TEST(Check, RefusesWithoutARateOrWithDamagedChecksAndChangesNothing) {
  SimulatedMachine bare(kStart, 1.0L);
  EXPECT_FALSE(bare.check(0));
  EXPECT_TRUE(contains(bare.output, "run skewfix adjust first")) << bare.output;
  EXPECT_FALSE(bare.state.stored || bare.checks.stored);

  Started setup(1.0L, "1");
  setup.machine.pass(kDay);
  setup.machine.checks.stored = *setup.machine.checks.stored + "check at=oops\n";
  const auto before = std::make_pair(*setup.machine.state.stored, *setup.machine.checks.stored);
  EXPECT_FALSE(setup.machine.check(0));
  EXPECT_TRUE(contains(setup.machine.output, "checks.dat line 3 is damaged")) << setup.machine.output;
  EXPECT_EQ(before, std::make_pair(*setup.machine.state.stored, *setup.machine.checks.stored));
  EXPECT_TRUE(setup.machine.clock.exactSteps.empty());

  setup.machine.state.busy = true;
  EXPECT_FALSE(setup.machine.check(0));
  EXPECT_TRUE(contains(setup.machine.output, "another skewfix run"));
}

TEST(Check, WhenTimeDatCannotBeReplacedTheClockAndChecksDatAreStepedBack) {
  Started setup(2.0L, "1");
  setup.bootDaily(5);
  ASSERT_TRUE(setup.machine.check(0.2L));
  setup.bootDaily(5);
  setup.machine.state.failCommit = true;  // checks.dat lands, time.dat does not
  const long double before = setup.machine.clock.time;
  const std::string checksBefore = *setup.machine.checks.stored;
  EXPECT_FALSE(setup.machine.check(0.3L));
  EXPECT_TRUE(contains(setup.machine.output, "the clock's move was taken back")) << setup.machine.output;
  EXPECT_EQ(setup.machine.clock.time, before);
  EXPECT_EQ(setup.machine.clock.exactSteps.size(), 2u);
  EXPECT_EQ(setup.machine.clock.undos, 1u);  // there and back
  EXPECT_EQ(*setup.machine.checks.stored, checksBefore);

  setup.machine.state.failCommit = false;
  setup.bootDaily(5);
  ASSERT_TRUE(setup.machine.check(0));
  EXPECT_TRUE(contains(setup.machine.output, "Checks in the series        : 2,"))
      << setup.machine.output;
}

// A check that fails once the reading is taken leaves time.dat and checks.dat
// as they were and says so in one line, with the clock as it was or stepped
// back, or says how far off it is when it could not be.
TEST(Check, AFailureAfterTheReadingSaysWhatWasLeftAsItWas) {
  enum class Fault { kStage, kStep, kCommit, kCommitAndStepBack };
  static const struct {
    Fault fault;
    const char* message;  // "@" stands for the step, in seconds
  } cases[] = {
      {Fault::kStage,
       "cannot write time.dat.new: No space left on device; the clock, time.dat and checks.dat "
       "were left as they were"},
      {Fault::kStep,
       "cannot step the system clock: Operation not permitted; time.dat and checks.dat were "
       "left as they were"},
      {Fault::kCommit,
       "cannot replace time.dat: Input/output error; the clock's move was taken back and time.dat "
       "and checks.dat left as they were"},
      {Fault::kCommitAndStepBack,
       "cannot replace time.dat: Input/output error, and stepping the clock back failed too "
       "(cannot step the system clock by -@ s: Operation not permitted): the clock is @ s off "
       "the recorded state"},
  };
  for (const auto& c : cases) {
    Started setup(2.0L, "1");
    setup.bootDaily(5);
    FakeClock& clock = setup.machine.clock;
    const std::size_t movesBefore = clock.steps.size() + clock.exactSteps.size();
    clock.refuseFromStep = c.fault == Fault::kStep                ? movesBefore
                           : c.fault == Fault::kCommitAndStepBack ? movesBefore + 1
                                                                  : SIZE_MAX;
    setup.machine.state.failStage = c.fault == Fault::kStage;
    setup.machine.state.failCommit =
        c.fault == Fault::kCommit || c.fault == Fault::kCommitAndStepBack;
    const auto files = std::make_pair(*setup.machine.state.stored, *setup.machine.checks.stored);
    const long double before = clock.time;

    EXPECT_FALSE(setup.machine.check(0.3L));
    std::string message = c.message;
    const long double off = c.fault == Fault::kCommitAndStepBack ? clock.exactSteps.at(0) : 0;
    for (std::size_t at; (at = message.find('@')) != std::string::npos;) {
      message.replace(at, 1, formatFixed6(off));
    }
    EXPECT_EQ(setup.machine.output, message);
    EXPECT_NEAR(static_cast<double>(clock.time - before - off), 0, 1e-9) << message;
    EXPECT_EQ(files, std::make_pair(*setup.machine.state.stored, *setup.machine.checks.stored));
    EXPECT_FALSE(setup.machine.state.staged || setup.machine.checks.staged) << message;
  }
}

class Dialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { SetUp(); }  // a test that changed the zone leaves UTC
  Status run(long double clockTime, const std::string& input, const std::string& rate = "1") {
    machine_ = std::make_unique<SimulatedMachine>(clockTime - 5 * kDay, 0.0L);
    EXPECT_TRUE(machine_->settings(rate));
    machine_->clock.time = clockTime;
    return answer(input);
  }
  // The check on machine_ as it stands.
  Status answer(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    outcome_ = RunOutcome();
    const Status status =
        runCheck(CheckOptions(), machine_->clock, machine_->store, in, out, outcome_);
    output_ = out.str();
    return status;
  }
  std::unique_ptr<SimulatedMachine> machine_;
  std::string output_;
  RunOutcome outcome_;
};

TEST_F(Dialogue, AsksAgainUntilATimeIsTypedAndStepsByItsDifference) {
  // 2025-12-06 05:46:40.4 UTC.
  ASSERT_TRUE(run(1765000000.4L, "soon\n25:00\n2025-12-08 05:46:40\n05:46:43\n").ok());
  EXPECT_TRUE(contains(output_, "The clock shows 2025-12-06 05:46:40 UTC")) << output_;
  EXPECT_TRUE(contains(output_, "\nType the time as HH:MM:SS or HH:MM")) << output_;
  EXPECT_TRUE(contains(output_, "\nNo such time of day: hours go to 23")) << output_;
  EXPECT_TRUE(contains(output_, "more than a day")) << output_;
  ASSERT_EQ(machine_->clock.exactSteps.size(), 1u);
  EXPECT_NEAR(static_cast<double>(machine_->clock.exactSteps[0]), 2.6, 1e-9);
  // What the journal is told.
  EXPECT_EQ(outcome_.kind, RunKind::kChecked);
  EXPECT_NEAR(static_cast<double>(outcome_.offset), 2.6, 1e-9);
  EXPECT_NEAR(static_cast<double>(outcome_.step), 2.6, 1e-9);
  EXPECT_EQ(outcome_.rateBefore, 1.0L);
}

TEST_F(Dialogue, TakesTheNearestMomentAcrossMidnight) {
  // 2025-12-06 23:59:58.5 UTC; the reference already shows the next day.
  ASSERT_TRUE(run(1765065598.5L, "0:00:01\n").ok()) << output_;
  ASSERT_EQ(machine_->clock.exactSteps.size(), 1u);
  EXPECT_NEAR(static_cast<double>(machine_->clock.exactSteps[0]), 2.5, 1e-9);
}

TEST_F(Dialogue, RefusesAnOverlongLineAndAsksAgain) {
  // 2025-12-06 05:46:40.4 UTC.
  ASSERT_TRUE(run(1765000000.4L, std::string(5000, ' ') + "05:46:43\n05:46:43\n").ok()) << output_;
  EXPECT_TRUE(contains(output_, "\nThat line was longer than 4096 characters, so none of it was "
                                "taken.\nType the correct local time"))
      << output_;
  ASSERT_EQ(machine_->clock.exactSteps.size(), 1u);
  EXPECT_NEAR(static_cast<double>(machine_->clock.exactSteps[0]), 2.6, 1e-9);

  // A mebibyte without a line end ends the input, as </dev/zero does.
  const Status status = run(1765000000.4L, std::string(kMostLineRead, '\0') + "\n05:46:43\n");
  EXPECT_TRUE(contains(status.message(), "no time was typed")) << status.message();
  EXPECT_TRUE(machine_->clock.exactSteps.empty());
}

// Summer time ends: 02:30 happens twice. The check takes the one nearer the
// clock and says so; a time the clocks skipped is refused.
TEST_F(Dialogue, SaysWhichOfARepeatedHourItTookAndRefusesASkippedOne) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 2026-10-25 02:31:00.4 CET (01:31:00.4 UTC).
  ASSERT_TRUE(run(1792891860.4L, "02:30\n").ok()) << output_;
  EXPECT_TRUE(contains(output_, "\n02:30:00 happens twice on 2026-10-25, as the clocks go back an "
                                "hour: taken as 02:30:00 CET (01:30:00 UTC)"))
      << output_;
  ASSERT_EQ(machine_->clock.exactSteps.size(), 1u);
  EXPECT_NEAR(static_cast<double>(machine_->clock.exactSteps[0]), -60.4, 1e-9);

  // 2026-03-29 03:05:00.4 CEST: a reference still on winter time shows 02:05.
  const Status status = run(1774746300.4L, "02:05\n");
  EXPECT_TRUE(contains(output_, "\nThat local time does not exist: on 2026-03-29 the clocks go "
                                "forward an hour (CET to CEST) and skip it.\n"))
      << output_;
  EXPECT_TRUE(contains(status.message(), "no time was typed")) << status.message();
  EXPECT_TRUE(machine_->clock.exactSteps.empty());
}

TEST_F(Dialogue, AnImplausibleTimeIsShownWithWhatItWouldMeanAndConfirmedFirst) {
  // 17:46:43 typed for 05:46:43: the nearest such moment is 12 h back, a
  // drift of -8640 s/day over the 5 days of the series.
  const std::string question =
      "The checks so far put the clock 5.0 s behind the true time; you typed a time 43197.4 s "
      "behind the clock, "
      "which would mean a drift of -8639.5 s/day since the series began. Is that reading "
      "right? [y/N] ";
  EXPECT_FALSE(run(1765000000.4L, "17:46:43\n").ok());
  EXPECT_TRUE(contains(output_, question)) << output_;
  EXPECT_TRUE(machine_->clock.exactSteps.empty());
  EXPECT_FALSE(contains(*machine_->checks.stored, "check "));

  // No, and the right time typed again: that one is plausible and counts.
  ASSERT_TRUE(run(1765000000.4L, "17:46:43\nno\n05:46:43\n").ok()) << output_;
  EXPECT_TRUE(contains(output_, question + "\nThe clock shows")) << output_;
  ASSERT_EQ(machine_->clock.exactSteps.size(), 1u);
  EXPECT_NEAR(static_cast<double>(machine_->clock.exactSteps[0]), 2.6, 1e-9);
  EXPECT_EQ(outcome_.reading, Reading::kAgreed);

  // Confirmed by mistake: the clock follows the person, but the rate is not
  // touched and the next boot steps nothing of it.
  ASSERT_TRUE(run(1765000000.4L, "17:46:43\n y \n").ok()) << output_;
  EXPECT_NEAR(static_cast<double>(machine_->clock.exactSteps.at(0)), -43197.4, 1e-6);
  EXPECT_EQ(machine_->storedRate(), 1.0L);
  EXPECT_EQ(outcome_.reading, Reading::kUnconfirmed);
  EXPECT_TRUE(contains(output_, "Implausible reading         : offset -43197.400 s, which would "
                                "mean a drift of -8639.5 s/day"))
      << output_;
  machine_->pass(kDay);
  ASSERT_TRUE(machine_->boot());
  EXPECT_TRUE(machine_->clock.steps.empty() || std::abs(machine_->clock.steps[0]) <= 1);

  // Predicted ahead: each distance says what it is measured from.
  EXPECT_FALSE(run(1765000000.4L, "17:46:43\n", "-1").ok());
  EXPECT_TRUE(contains(output_, "The checks so far put the clock 5.0 s ahead of the true time; "
                                "you typed a time 43197.4 s behind the clock, "))
      << output_;
}

TEST_F(Dialogue, AReadingFarFromTheChecksIsConfirmedBeforeTheClockFollowsIt) {
  machine_ = std::make_unique<SimulatedMachine>(kStart, 2.0L);
  ASSERT_TRUE(machine_->settings("2"));
  for (int day = 1; day <= 15; ++day) {
    machine_->pass(kDay);
    ASSERT_TRUE(machine_->boot());
    if (day % 5 == 0) {
      ASSERT_TRUE(machine_->check(0));
    }
  }
  machine_->clock.time -= 300;  // moved by other means
  // The true time, typed to the second.
  const long double typed = std::floor(machine_->trueTime) + 1;
  const std::time_t whole = static_cast<std::time_t>(typed);
  char line[32];
  std::strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S\n", std::gmtime(&whole));
  const long double offset = typed - machine_->clock.time;
  const std::string before = *machine_->checks.stored;

  EXPECT_FALSE(answer(line).ok());
  EXPECT_TRUE(contains(output_, "The checks so far put the clock 0.0 s behind the true time; "
                                "you typed a time 30"))
      << output_;
  EXPECT_TRUE(contains(output_, " s ahead of the clock, which would mean a drift of ")) << output_;
  EXPECT_TRUE(contains(output_, " s/day since the series began. Is that reading right? [y/N] "))
      << output_;
  EXPECT_EQ(*machine_->checks.stored, before);
  const std::size_t steps = machine_->clock.exactSteps.size();

  // An answer too long to take is no, and says why.
  EXPECT_FALSE(answer(std::string(line) + std::string(5000, 'y') + "\n").ok());
  EXPECT_TRUE(contains(output_, "[y/N] \nThat line was longer than 4096 characters, so none of "
                                "it was taken.\n"))
      << output_;
  EXPECT_EQ(*machine_->checks.stored, before);

  // An empty answer is no: the time is asked for again.
  ASSERT_TRUE(answer(std::string(line) + "\n" + line + "y\n").ok()) << output_;
  ASSERT_EQ(machine_->clock.exactSteps.size(), steps + 1);
  EXPECT_NEAR(static_cast<double>(machine_->clock.exactSteps.back()), static_cast<double>(offset),
              1e-9);
  EXPECT_EQ(outcome_.reading, Reading::kUnconfirmed);
}

TEST_F(Dialogue, EndOfInputChangesNothing) {
  const Status status = run(1765000000.4L, "soon\n");
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(contains(status.message(), "no time was typed")) << status.message();
  EXPECT_TRUE(machine_->clock.exactSteps.empty());
}

}  // namespace
