/*
 * Runs runSkewfix from end to end on a fake clock and a time.dat held in memory, and compares the
 * console text, the stored state and the clock's moves. A run makes sure that it is alone, prints
 * the banner, reads the state, asks for a rate if it needs one, stages the new text, moves the
 * clock and then commits the text. The failure tests break one of these steps at a time and check
 * that clock and state still agree, or that the message says by how much they do not. What links
 * the runs is the first two numbers of the state: the reference time and the rate.
 */
#include "skewfix.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fakes.h"

namespace {

constexpr Seconds kNow = 1765000000;
constexpr Seconds kDay = 86400;

// Prompts are compared character for character, blanks at the end included.
const std::string kQuestion = "How many seconds per day adjustment do you need?    ";
const std::string kRefusalOfZero =
    "\n\nThe value 0.000000 is too small to worry about.\n"
    "How many seconds per day adjustment do you need?\n"
    "It needs to greater than plus 0.0001 or less than minus 0.0001.\n"
    "Use a minus sign (-) if your clock has been gaining time:    ";
const std::string kFinishedText = "\nFinished\n";

// Gives the six lines of time.dat, separated by CR LF and with no line end after the last. The
// comparisons are exact, so a change to the layout has to be made here too.
std::string stateText(const std::string& lastAdjusted, const std::string& rate,
                      const std::string& days, const std::string& adjustment) {
  return lastAdjusted + "\r\n" + rate +
         "\r\n"
         "The above two numbers represent time at last adjustment and\r\n"
         "the rate used for adjustment.\r\n"
         "Days since last adjustment: " +
         days + "\r\nThe adjustment made was: " + adjustment;
}

class RunTest : public ::testing::Test {
 protected:
  // Replaces output_ on each call but keeps clock_ and state_, so a second run in the same test
  // starts from what the first one left.
  Status run(Mode mode, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    Status status = runSkewfix(mode, clock_, state_, in, out);
    output_ = out.str();
    return status;
  }

  FakeClock clock_{kNow + 0.25L};
  MemoryState state_;
  std::string output_;
};

TEST(Banner, IsABoxSeventyNineCharactersWideEndingInAnEmptyLine) {
  std::istringstream lines(kBanner);
  std::string line;
  std::getline(lines, line);
  // This line has 18 + 14 + 7 + 16 + 1 = 56 characters; with its line end, the second line starts
  // at 57, the offset used at the end of the test.
  EXPECT_EQ(line, std::string(18, ' ') + std::string(14, '*') + "SKEWFIX" +
                      std::string(16, '*') + " ");
  for (int number = 2; number <= 13; ++number) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.size(), 79u) << "line " << number << ": " << line;
    EXPECT_EQ(line.front(), '*') << line;
    EXPECT_EQ(line.back(), '*') << line;
  }
  // getline gives one empty line and then fails, so the banner must end in two line ends, no more
  // and no fewer.
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(std::getline(lines, line));
  EXPECT_EQ(std::string(kBanner).substr(57, 79),
            "* This is a program designed to adjust the clock.                             *");
}

TEST_F(RunTest, FirstRunAsksForTheRateAndLeavesTheClockAlone) {
  ASSERT_TRUE(run(Mode::kNormal, "2\n").ok());
  EXPECT_EQ(output_, kBanner + kQuestion + kFinishedText);
  EXPECT_EQ(state_.stored, stateText("1765000000", "2.000000", "0.000000", "0"));
  EXPECT_TRUE(clock_.steps.empty());
}

TEST_F(RunTest, SettingsRunReplacesTheRateAndMakesNoCorrection) {
  state_.stored = stateText("1764900000", "5.000000", "1.000000", "5");
  ASSERT_TRUE(run(Mode::kSettings, "-1.5\n").ok());
  EXPECT_EQ(output_, kBanner + kQuestion + kFinishedText);
  // The days are still counted from the old reference, 100000 s / 86400 = 1.157407, although the
  // run corrects nothing.
  EXPECT_EQ(state_.stored, stateText("1765000000", "-1.500000", "1.157407", "0"));
  EXPECT_TRUE(clock_.steps.empty());
}

TEST_F(RunTest, NormalRunStepsTheClockByTheDriftSinceTheLastCorrection) {
  static const struct {
    Seconds now;
    Seconds lastAdjusted;
    const char* rate;
    Seconds step;
    // The % marks where the two fixed lines of the state go; the loop puts them in. The days
    // include the step: 86402 / 86400 = 1.000023 for 2 s forward.
    const char* expectedState;
  } cases[] = {
      {kNow, kNow - kDay, "2.000000", 2,
       "1765000002\r\n2.000000\r\n%\r\nDays since last adjustment: 1.000023\r\n"
       "The adjustment made was: 2"},
      {kNow, kNow - kDay, "-2.000000", -2,
       "1764999998\r\n-2.000000\r\n%\r\nDays since last adjustment: 0.999977\r\n"
       "The adjustment made was: -2"},
      // Too little drift to act on: the reference time stays so none is lost.
      {kNow, kNow - kDay, "0.300000", 0,
       "1764913600\r\n0.300000\r\n%\r\nDays since last adjustment: 1.000000\r\n"
       "The adjustment made was: 0"},
      // 1.3 s applied as 1 s: the reference moves on by the 66462 s that 1 s covers.
      {kNow, kNow - kDay, "1.300000", 1,
       "1764980063\r\n1.300000\r\n%\r\nDays since last adjustment: 1.000012\r\n"
       "The adjustment made was: 1"},
      {4102444800, 4102444800 - kDay, "10.000000", 10,
       "4102444810\r\n10.000000\r\n%\r\nDays since last adjustment: 1.000116\r\n"
       "The adjustment made was: 10"},
  };
  for (const auto& c : cases) {
    // The 0.75 s must be cut off, not rounded: the first row records 1765000002, which is kNow
    // plus the step, not a second more.
    FakeClock clock(c.now + 0.75L);
    MemoryState state;
    // Only the two numbers are needed from the old state; whatever follows them is replaced.
    state.stored = std::to_string(c.lastAdjusted) + "\r\n" + c.rate + "\r\nold text";
    std::istringstream in;
    std::ostringstream out;
    ASSERT_TRUE(runSkewfix(Mode::kNormal, clock, state, in, out).ok()) << c.rate;

    EXPECT_EQ(out.str(), kBanner + kFinishedText) << c.rate;
    std::string expected = c.expectedState;
    expected.replace(expected.find('%'), 1,
                     "The above two numbers represent time at last adjustment and\r\n"
                     "the rate used for adjustment.");
    EXPECT_EQ(state.stored, expected) << c.rate;
    // With nothing to correct, the clock must not be touched at all; a step of 0 would show up
    // here.
    EXPECT_EQ(clock.steps, c.step == 0 ? std::vector<Seconds>{} : std::vector<Seconds>{c.step})
        << c.rate;
    EXPECT_EQ(clock.time, c.now + 0.75L + c.step) << "the fraction of a second is kept";
  }
}

// The timer's runs write only what changes the state; the boot's and a hand
// run replace time.dat every time, so that its lines 5 and 6 are the last run's.
TEST(RecordChangesOnly, ARunWithNothingToCorrectLeavesTimeDatUntouched) {
  // Counts the calls to stage, since a run that writes the same text again could not be told from
  // one that writes nothing by the text alone.
  struct CountingState : MemoryState {
    Status stage(const std::string& text) override {
      ++stages;
      return MemoryState::stage(text);
    }
    int stages = 0;
  };
  static const struct {
    const char* name;
    Record record;
    const char* rate;
    bool synchronised;
    const char* input;
    bool written;
    RunKind kind;
  } cases[] = {
      {"nothing to correct", Record::kChangesOnly, "0.300000", false, "", false,
       RunKind::kNothingToCorrect},
      {"nothing to correct, every run", Record::kEveryRun, "0.300000", false, "", true,
       RunKind::kNothingToCorrect},
      {"a correction", Record::kChangesOnly, "2.000000", false, "", true, RunKind::kCorrected},
      // The rate typed for an unusable one must be kept, step or no step.
      {"a new rate, nothing to correct", Record::kChangesOnly, "0.000050", false, "0.3\n", true,
       RunKind::kNothingToCorrect},
      // Counting afresh from now is a change, or the next run would correct a
      // drift that network time has already made up.
      {"network time", Record::kChangesOnly, "0.300000", true, "", true, RunKind::kNetworkTime},
  };
  for (const auto& c : cases) {
    FakeClock clock(kNow + 0.25L);
    clock.synchronised = c.synchronised;
    CountingState state;
    state.stored = std::to_string(kNow - kDay) + "\r\n" + c.rate + "\r\nold text";
    // "old text" is nothing a run would write, so any write changes the state, even one that keeps
    // both the reference time and the rate.
    const std::string before = *state.stored;
    std::istringstream in(c.input);
    std::ostringstream out;
    RunOutcome outcome;
    ASSERT_TRUE(runSkewfix(Mode::kNormal, clock, state, in, out, outcome, c.record).ok()) << c.name;
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(state.stages, c.written ? 1 : 0) << c.name;
    EXPECT_EQ(*state.stored != before, c.written) << c.name;
    EXPECT_EQ(out.str().substr(out.str().size() - kFinishedText.size()), kFinishedText) << c.name;
  }
}

TEST_F(RunTest, AStoredRateTooSmallIsAskedForAndUsedForThisCorrection) {
  state_.stored = stateText(std::to_string(kNow - kDay), "0.000050", "1.000000", "0");
  ASSERT_TRUE(run(Mode::kNormal, "86.4\n").ok());
  EXPECT_EQ(output_, std::string(kBanner) +
                         "\n\nThe value 0.000050 is too small to worry about.\n"
                         "How many seconds per day adjustment do you need?\n"
                         "It needs to greater than plus 0.0001 or less than minus 0.0001.\n"
                         "Use a minus sign (-) if your clock has been gaining time:    " +
                         kFinishedText);
  EXPECT_EQ(clock_.steps, std::vector<Seconds>{86});
  // 0.4 s of drift, 400 s worth at this rate, is carried over.
  EXPECT_EQ(state_.stored,
            stateText(std::to_string(kNow - 400 + 86), "86.400000", "1.000995", "86"));
}

TEST_F(RunTest, ARateGivenInAnswerIsUsedUnroundedForThisCorrection) {
  // Over 1000 days, 0.5005006 s a day is 500.5006 s, a step of 500 s; the
  // 0.500501 that is stored would have made it 501 s.
  state_.stored = stateText(std::to_string(kNow - 1000 * kDay), "0.000000", "1.000000", "0");
  ASSERT_TRUE(run(Mode::kNormal, "0.5005006\n").ok());
  EXPECT_EQ(clock_.steps, std::vector<Seconds>{500});
  // Skips the first line and takes the eight characters of the rate: six decimals are stored,
  // though the correction used all seven that were typed.
  EXPECT_EQ(state_.stored->substr(state_.stored->find('\n') + 1, 8), "0.500501");
}

// A first number of 0 cannot serve as a reference, so no drift is worked out from it and the run
// only records the present time. The days are still counted from 0: 1765000000 / 86400 =
// 20428.240741.
TEST_F(RunTest, FirstNumberZeroMeansNoPreviousCorrectionAndShowsTheBannerTwice) {
  state_.stored = stateText("0", "2.000000", "1.000000", "1");
  ASSERT_TRUE(run(Mode::kNormal).ok());
  EXPECT_EQ(output_, kBanner + std::string(kBanner) + kFinishedText);
  EXPECT_EQ(state_.stored, stateText("1765000000", "2.000000", "20428.240741", "0"));
  EXPECT_TRUE(clock_.steps.empty());

  // The missing rate reads as 0, which is why the refusal quotes 0.000000 instead of the plain
  // question being asked.
  state_.stored = "0";  // and no rate: asked for before the second banner
  ASSERT_TRUE(run(Mode::kNormal, "3\n").ok());
  EXPECT_EQ(output_, kBanner + kRefusalOfZero + kBanner + kFinishedText);
  EXPECT_EQ(state_.stored, stateText("1765000000", "3.000000", "20428.240741", "0"));
}

TEST_F(RunTest, EndOfInputChangesNothing) {
  ASSERT_FALSE(run(Mode::kNormal).ok());  // first run, nobody to answer
  EXPECT_FALSE(state_.stored);
  EXPECT_FALSE(state_.staged);

  state_.stored = stateText(std::to_string(kNow - kDay), "2.000000", "1.000000", "0");
  const std::string before = *state_.stored;
  // An answer that is too small is refused and asked for again; the input then ends, which must
  // count as no answer and not as consent to the rate just refused.
  const Status status = run(Mode::kSettings, "0.00001\n");
  EXPECT_EQ(status.message(),
            "no drift rate was given before the input ended; nothing was changed. Run 'skewfix "
            "adjust' at a console and type the clock's drift in seconds per day");
  EXPECT_EQ(state_.stored, before);
  EXPECT_TRUE(clock_.steps.empty());
  EXPECT_EQ(output_.find(kFinishedText), std::string::npos);
}

// The clock reads `behind` seconds before the recorded correction: within the
// part of a second's drift a run carries over, the correction is zero and the
// run is a normal one; beyond it, the clock was set back or lost its time.
TEST(SetBackClock, IsLeftForTheUserOnceTheCorrectionWouldNotBeZero) {
  // The edges are not at half a second on both sides: +0.50093 s and -0.49896 s still round to 0,
  // +0.50104 s and -0.49907 s do not. Adding 0.499 and rounding down gives just these results, and
  // the 500.5006 s that becomes 500 s in the test of unrounded rates as well.
  static const struct {
    const char* rate;
    Seconds behind;
    const char* refusedAs;  // nullptr: a normal run with no step
  } cases[] = {
      {"10.000000", 1, nullptr},
      {"10.000000", 4311, nullptr},  // -0.49896 s of drift
      {"10.000000", 4312, "4312 seconds"},
      {"-10.000000", 4328, nullptr},  // +0.50093 s
      {"-10.000000", 4329, "4329 seconds"},
      {"86400.000000", 1, "1 second"},
      {"0.000200", 2000 * kDay, nullptr},  // 0.4 s at the smallest rates
      {"10.000000", 1388 * kDay, "1388 days"},  // a flat CMOS battery
      {"-20.000000", 5 * 3600, "5 hours"},
  };
  for (const auto& c : cases) {
    // Puts the recorded correction ahead of the clock, so the elapsed time is negative and the
    // drift has the opposite sign to the rate.
    const Seconds lastAdjusted = kNow + c.behind;
    FakeClock clock(kNow + 0.25L);
    MemoryState state;
    state.stored = stateText(std::to_string(lastAdjusted), c.rate, "1.000000", "0");
    const std::string before = *state.stored;
    std::istringstream in;
    std::ostringstream out;
    const Status status = runSkewfix(Mode::kNormal, clock, state, in, out);
    EXPECT_TRUE(clock.steps.empty()) << c.rate << " " << c.behind;
    if (c.refusedAs == nullptr) {
      EXPECT_TRUE(status.ok()) << status.message();
      // The reference must stay in the future: moving it back to now would drop the drift that the
      // run carries over.
      EXPECT_EQ(state.stored->substr(0, state.stored->find('\r')), std::to_string(lastAdjusted))
          << c.rate << " " << c.behind;
      continue;
    }
    EXPECT_EQ(status.message(),
              std::string("the clock reads ") + c.refusedAs +
                  " before the last correction recorded in time.dat, so it has been set back or "
                  "the hardware clock lost its time; the clock and time.dat were left as they "
                  "were: set the clock right, then run 'skewfix adjust'")
        << c.rate << " " << c.behind;
    EXPECT_EQ(state.stored, before);
    EXPECT_FALSE(state.staged);
    EXPECT_EQ(out.str(), kBanner);
  }
}

// Starts each test with a day gone by at 2 s/day, so a run that meets no obstacle would step the
// clock by 2 s. The days in before_ are written as "1.0", a form no run writes, so even a rewrite
// with the same numbers would be noticed.
class FailedRunTest : public RunTest {
 protected:
  void SetUp() override { state_.stored = before_; }
  const std::string before_ = stateText(std::to_string(kNow - kDay), "2.000000", "1.0", "0");
};

TEST_F(FailedRunTest, ARefusedStepLeavesTheStateAsItWas) {
  // Gives the first step to refuse, counted from 0: here the correction itself, while 1 lets it
  // pass and refuses the move back.
  clock_.refuseFromStep = 0;
  const Status status = run(Mode::kNormal);
  EXPECT_EQ(status.message(),
            "cannot step the system clock by 2 s: Operation not permitted; time.dat was left as "
            "it was");
  EXPECT_EQ(state_.stored, before_);
  // The new text was staged before the step was tried and has to be dropped again, or it would
  // record a correction that was never made.
  EXPECT_FALSE(state_.staged);
  EXPECT_EQ(clock_.time, kNow + 0.25L);
  EXPECT_EQ(output_, kBanner);
}

TEST_F(FailedRunTest, AStateThatCannotBeReadEndsTheRunBeforeAnyQuestion) {
  state_.failRead = true;
  for (const Mode mode : {Mode::kNormal, Mode::kSettings}) {
    // An answer is ready in the input, so the banner alone in the output shows that the question
    // was not reached. A settings run must stop as well, although it would replace the rate
    // anyway.
    EXPECT_EQ(run(mode, "2\n").message(),
              "cannot read time.dat: Permission denied; nothing was changed: let skewfix read "
              "it, or move it away to start afresh with 'skewfix adjust'");
    EXPECT_EQ(output_, kBanner);
    EXPECT_EQ(state_.stored, before_);
    EXPECT_FALSE(state_.staged);
    EXPECT_TRUE(clock_.steps.empty());
  }
}

TEST_F(FailedRunTest, AStateThatCannotBeWrittenLeavesTheClockAlone) {
  state_.failStage = true;
  EXPECT_EQ(run(Mode::kNormal).message(),
            "cannot write time.dat.new: No space left on device; the clock and time.dat were "
            "left as they were");
  EXPECT_EQ(state_.stored, before_);
  // Staging comes before the step for this reason: a full disk is found out while the clock is
  // still where it was.
  EXPECT_TRUE(clock_.steps.empty());
}

TEST_F(FailedRunTest, AStateThatCannotBeReplacedStepsTheClockBack) {
  state_.failCommit = true;
  EXPECT_EQ(run(Mode::kNormal).message(),
            "cannot replace time.dat: Input/output error; the clock's move was taken back and "
            "time.dat left as it was");
  EXPECT_EQ(state_.stored, before_);
  EXPECT_FALSE(state_.staged);
  // The move back is counted in undos and not in steps, so the correction alone is listed although
  // the time is again what it was.
  EXPECT_EQ(clock_.steps, std::vector<Seconds>{2});
  EXPECT_EQ(clock_.undos, 1u);
  EXPECT_EQ(clock_.time, kNow + 0.25L);

  clock_.steps.clear();
  clock_.undos = 0;
  clock_.refuseFromStep = 1;  // and the step back fails too
  EXPECT_EQ(run(Mode::kNormal).message(),
            "cannot replace time.dat: Input/output error, and stepping the clock back failed too "
            "(cannot step the system clock by -2 s: Operation not permitted): the clock is 2 s "
            "off the recorded state");
}

// A hardware clock that takes a correction but not the move back.
class HardwareClockFailingBack : public FakeClock {
 public:
  using FakeClock::FakeClock;
  // The first call goes through and each later one meets a failing hardware clock. The flag is set
  // before the base class does its work, and the move back has to come through here too for the
  // test to reach its case.
  Status stepBy(Seconds delta, double fraction, HardwareClockStep& outcome) override {
    failHardwareClock = moved_++ > 0;
    return FakeClock::stepBy(delta, fraction, outcome);
  }

 private:
  int moved_ = 0;
};

// Should the hardware clock refuse the move back after time.dat could not be
// replaced, the system clock stays back, where time.dat is, with the slew it
// had pending: moving it forward again would leave two clocks off, not one.
TEST(StepBack, AHardwareClockThatCannotBeMovedBackLeavesTheSystemClockBack) {
  HardwareClockFailingBack clock(kNow + 0.25L);
  clock.pendingSlew = 0.3L;
  MemoryState state;
  state.stored = stateText(std::to_string(kNow - kDay), "2.000000", "1.0", "0");
  state.failCommit = true;
  std::istringstream in;
  std::ostringstream out;
  EXPECT_EQ(runSkewfix(Mode::kNormal, clock, state, in, out).message(),
            "cannot replace time.dat: Input/output error, and stepping the clock back failed too "
            "(cannot set the hardware clock /dev/rtc0: Input/output error; the system clock was "
            "moved back, the hardware clock was not): the clock is 2 s off the recorded state");
  // The system clock is back at its start; the 2 s in the message are those by which the hardware
  // clock is still ahead.
  EXPECT_EQ(clock.time, kNow + 0.25L);
  EXPECT_EQ(clock.pendingSlew, 0.3L);
}

// On a running system the correction is slewed and recorded as made; should
// the state not be replaced, the slew is taken back, not doubled.
TEST_F(FailedRunTest, ASlewingClockIsCorrectedOnceAndWithdrawnOnFailure) {
  clock_.slews = true;
  clock_.pendingSlew = 0.25L;  // left over from an earlier run
  ASSERT_TRUE(run(Mode::kNormal).ok());
  EXPECT_EQ(clock_.time, kNow + 0.25L);
  // The new correction is added to what was pending, 0.25 + 2 = 2.25, while the time itself has
  // not moved yet.
  EXPECT_EQ(clock_.pendingSlew, 2.25L);
  EXPECT_TRUE(clock_.jumps.empty());
  // Records the time as it will be once the slew is done. Were the present time recorded, the next
  // run would count the 2 s still under way as if they had not been applied.
  EXPECT_EQ(state_.stored->substr(0, 10), std::to_string(kNow + 2));

  state_.stored = before_;
  clock_.pendingSlew = 0.25L;
  state_.failCommit = true;
  EXPECT_EQ(run(Mode::kNormal).message(),
            "cannot replace time.dat: Input/output error; the clock's move was taken back and "
            "time.dat left as it was");
  // Only this run's 2 s are withdrawn; the 0.25 s of the earlier run are recorded in the state
  // that stays, so clearing the slew would lose them.
  EXPECT_EQ(clock_.pendingSlew, 0.25L);
  EXPECT_EQ(clock_.time, kNow + 0.25L);
  EXPECT_EQ(state_.stored, before_);
}

TEST_F(FailedRunTest, AnotherRunUnderWayStopsThisOneBeforeItReadsTheClock) {
  state_.busy = true;
  EXPECT_EQ(run(Mode::kNormal).message(), "another skewfix run is working here");
  // Not even the banner is printed: a busy state ends the run before anything else happens.
  EXPECT_EQ(output_, "");
  EXPECT_EQ(state_.stored, before_);
  EXPECT_TRUE(clock_.steps.empty());
}

TEST_F(FailedRunTest, ACorrectionOutOfRangeIsRefused) {
  // The seconds since this time are more than 64 bits hold, as now minus a number that low passes
  // the maximum. The run has to notice that and not go on with a wrapped result.
  state_.stored = "-9223372036854775807\r\n86400";
  EXPECT_EQ(run(Mode::kNormal).message(),
            "the correction for a last adjustment at -9223372036854775807 s is out of range; the "
            "clock and time.dat were left as they were; run 'skewfix adjust' to start afresh");
  EXPECT_FALSE(state_.staged);
  EXPECT_TRUE(clock_.steps.empty());
}

TEST(RunOutcomeTest, SaysWhatEachKindOfRunDid) {
  static const struct {
    const char* name;
    Mode mode;
    const char* stored;  // nullptr: no time.dat
    const char* input;
    RunKind kind;
    Seconds adjustment;
    long double rate;
    double days;
    // Drift left over after the step, worked out from the whole seconds by which the reference
    // lags: 19938 s at 1.3 s/day is 0.2999931 s, hence not quite 0.3. At -2.6 s/day the step of -3
    // s goes too far, so +0.4 s is carried, against the sign of the rate.
    double carried;
  } cases[] = {
      {"a correction", Mode::kNormal, "1764913600\r\n2.000000", "", RunKind::kCorrected, 2, 2.0L,
       1.0000231, 0.0},
      // 1.3 s applied as 1 s: the 0.3 s left is carried.
      {"a rounded correction", Mode::kNormal, "1764913600\r\n1.300000", "", RunKind::kCorrected, 1,
       1.3L, 1.0000116, 0.2999931},
      {"a backward correction", Mode::kNormal, "1764913600\r\n-2.600000", "",
       RunKind::kCorrected, -3, -2.6L, 0.9999653, 0.3999907},
      {"too little drift", Mode::kNormal, "1764913600\r\n0.300000", "", RunKind::kNothingToCorrect,
       0, 0.3L, 1.0, 0.3},
      {"a settings run", Mode::kSettings, "1764913600\r\n0.300000", "1.5\n", RunKind::kSettings, 0,
       1.5L, 1.0, 0.0},
      {"a first run", Mode::kNormal, nullptr, "-4\n", RunKind::kSettings, 0, -4.0L, 0.0, 0.0},
      {"no usable previous correction", Mode::kNormal, "0\r\n2.000000", "", RunKind::kSettings, 0,
       2.0L, 20428.240741, 0.0},
  };
  for (const auto& c : cases) {
    FakeClock clock(kNow + 0.5L);
    MemoryState state;
    // Without a stored text the normal run becomes a first run, which asks for the rate and
    // reports kSettings.
    if (c.stored) state.stored = c.stored;
    std::istringstream in(c.input);
    std::ostringstream out;
    RunOutcome outcome;
    ASSERT_TRUE(runSkewfix(c.mode, clock, state, in, out, outcome).ok()) << c.name;
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.adjustment, c.adjustment) << c.name;
    EXPECT_EQ(outcome.rate, c.rate) << c.name;
    EXPECT_NEAR(outcome.days, c.days, 1e-6) << c.name;
    EXPECT_NEAR(outcome.carried, c.carried, 1e-6) << c.name;
  }
}

TEST_F(FailedRunTest, AFailedRunHasNoOutcome) {
  clock_.refuseFromStep = 0;
  std::istringstream in;
  std::ostringstream out;
  RunOutcome outcome;
  EXPECT_FALSE(runSkewfix(Mode::kNormal, clock_, state_, in, out, outcome).ok());
  // The outcome stays at kNone, so a caller cannot report a correction that did not take place.
  EXPECT_EQ(outcome.kind, RunKind::kNone);
}

TEST_F(RunTest, UnderNetworkTimeANormalRunStepsNothingAndCountsFromNow) {
  clock_.synchronised = true;
  static const struct {
    const char* storedRate;
    const char* keptRate;
  } cases[] = {
      {"2.000000", "2.000000"},
      // An unusable rate is not asked about (a boot has nobody to answer) but
      // recorded as none, so that the next run without network time asks.
      {"0.000050", "0.000000"},
      {"1e300", "0.000000"},
  };
  for (const auto& c : cases) {
    // Three days at 2 s/day would call for a step of 6 s; under network time that drift is
    // dropped, and the present time becomes the reference.
    state_.stored = stateText(std::to_string(kNow - 3 * kDay), c.storedRate, "1.000000", "2");
    RunOutcome outcome;
    std::istringstream in;
    std::ostringstream out;
    ASSERT_TRUE(runSkewfix(Mode::kNormal, clock_, state_, in, out, outcome).ok()) << c.storedRate;
    EXPECT_EQ(out.str(), kBanner + kFinishedText) << c.storedRate;
    EXPECT_TRUE(clock_.steps.empty()) << c.storedRate;
    // The days are an exact 3.000000 because no step is added to them.
    EXPECT_EQ(state_.stored, stateText(std::to_string(kNow), c.keptRate, "3.000000", "0"))
        << c.storedRate;
    EXPECT_EQ(outcome.kind, RunKind::kNetworkTime) << c.storedRate;
    EXPECT_EQ(outcome.days, 3.0) << c.storedRate;
  }
}

TEST_F(RunTest, UnderNetworkTimeASettingsRunAndAFirstRunStillAskForTheRate) {
  clock_.synchronised = true;
  ASSERT_TRUE(run(Mode::kNormal, "2\n").ok());  // no time.dat yet
  EXPECT_EQ(output_, kBanner + kQuestion + kFinishedText);
  EXPECT_EQ(state_.stored, stateText("1765000000", "2.000000", "0.000000", "0"));

  ASSERT_TRUE(run(Mode::kSettings, "-1.5\n").ok());
  EXPECT_EQ(output_, kBanner + kQuestion + kFinishedText);
  // The days are 0 since the fake clock stands still between the two runs and the first one
  // recorded the same second.
  EXPECT_EQ(state_.stored, stateText("1765000000", "-1.500000", "0.000000", "0"));
  EXPECT_TRUE(clock_.steps.empty());
}

}  // namespace
