/*
 * Pins the exact text that a run leaves in the journal and on the console. Each test fills in an
 * outcome by hand, turns it into entries or a notice, and compares priority, sentence and fields
 * with literal strings; no clock or journal is involved. Sentences round for people while fields
 * keep more digits for machines, and a clock moved without an RTC raises the priority to a
 * warning. Message IDs are part of the expected text, so changing one fails here.
 */
#include "journal.h"

#include <gtest/gtest.h>

#include <string>

#include "keeping_report.h"

namespace {

// The entry as journalctl -o verbose would list what the program sent.
std::string render(const JournalEntry& entry) {
  // The last field gets no newline after it. A search for a field as a whole line therefore needs
  // another field behind it or a newline added by the test.
  std::string text = "PRIORITY=" + std::to_string(entry.priority) + "\nMESSAGE=" + entry.message;
  for (const std::string& field : entry.fields) text += "\n" + field;
  return text;
}

RunOutcome outcomeOf(RunKind kind, Seconds adjustment, long double rate, double days,
                     double carried, bool withoutHardwareClock = false) {
  // Members without a parameter here keep the defaults of RunOutcome; tests of checks and slews
  // set those they need afterwards.
  RunOutcome outcome;
  outcome.kind = kind;
  outcome.adjustment = adjustment;
  outcome.rate = rate;
  outcome.days = days;
  outcome.carried = carried;
  outcome.withoutHardwareClock = withoutHardwareClock;
  return outcome;
}

TEST(OutcomeEntry, SaysWhatTheRunDidInOneSentenceWithFieldsForMachines) {
  // The same value appears at two precisions: 1.0000231481 days reads 1.000 in the sentence and
  // 1.000023 in SKEWFIX_DAYS. SKEWFIX_RTC is expected only where the clocks were stepped, so the
  // entries for nothing to correct, settings and network time end without it.
  static const struct {
    RunOutcome outcome;
    const char* expected;
  } cases[] = {
      {outcomeOf(RunKind::kCorrected, 2, 2.0L, 1.0000231481, 0.0),
       "PRIORITY=6\n"
       "MESSAGE=stepped the system clock and the RTC by +2 s: 1.000 days at 2.000000 s/day\n"
       "MESSAGE_ID=090cb718d48a4303aafa2e086db10819\n"
       "SKEWFIX_ADJUSTMENT=2\nSKEWFIX_RATE=2.000000\nSKEWFIX_DAYS=1.000023\n"
       "SKEWFIX_CARRIED=0.000\nSKEWFIX_RTC=stepped"},
      // Backwards, with the rounding past the drift, and no RTC: a warning.
      {outcomeOf(RunKind::kCorrected, -3, -2.6L, 0.9999768, 0.4000009, true),
       "PRIORITY=4\n"
       "MESSAGE=stepped the system clock by -3 s: 1.000 days at -2.600000 s/day; there is no "
       "RTC, so the step will not outlast a reboot\n"
       "MESSAGE_ID=090cb718d48a4303aafa2e086db10819\n"
       "SKEWFIX_ADJUSTMENT=-3\nSKEWFIX_RATE=-2.600000\nSKEWFIX_DAYS=0.999977\n"
       "SKEWFIX_CARRIED=0.400\nSKEWFIX_RTC=absent"},
      {outcomeOf(RunKind::kNothingToCorrect, 0, 0.3L, 1.0, 0.3),
       "PRIORITY=6\n"
       "MESSAGE=nothing to correct: 0.300 s of drift carried to the next run\n"
       "MESSAGE_ID=428e2ebd645e424ba3db03b588ac142f\n"
       "SKEWFIX_ADJUSTMENT=0\nSKEWFIX_RATE=0.300000\nSKEWFIX_DAYS=1.000000\n"
       "SKEWFIX_CARRIED=0.300"},
      // A clock set back by hand: days and drift run the other way.
      {outcomeOf(RunKind::kNothingToCorrect, 0, 0.3L, -0.25, -0.075),
       "PRIORITY=6\n"
       "MESSAGE=nothing to correct: -0.075 s of drift carried to the next run\n"
       "MESSAGE_ID=428e2ebd645e424ba3db03b588ac142f\n"
       "SKEWFIX_ADJUSTMENT=0\nSKEWFIX_RATE=0.300000\nSKEWFIX_DAYS=-0.250000\n"
       "SKEWFIX_CARRIED=-0.075"},
      {outcomeOf(RunKind::kSettings, 0, 1.5L, 3.2, 0.0),
       "PRIORITY=6\n"
       "MESSAGE=settings: rate 1.500000 s/day, counting from now\n"
       "MESSAGE_ID=f196d2a1ff8540579b7db121efbfb68f\n"
       "SKEWFIX_RATE=1.500000"},
      {outcomeOf(RunKind::kNetworkTime, 0, 2.0L, 6.5, 0.0),
       "PRIORITY=5\n"
       "MESSAGE=network time keeps the clock: nothing stepped; the drift of 6.500 days at "
       "2.000000 s/day is taken as made up, counting from now\n"
       "MESSAGE_ID=c3eab6f92a924cbfb6b7877626a3d3aa\n"
       "SKEWFIX_RATE=2.000000\nSKEWFIX_DAYS=6.500000"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(outcomeEntry(c.outcome)), c.expected);
}

TEST(OutcomeEntry, ACheckSaysWhatWasReadAndWhatTheClocksWereMovedBy) {
  // The zero adjustment given here does not show up: a check reports its own offset, step and both
  // rates, and the expected entry has no SKEWFIX_ADJUSTMENT, SKEWFIX_DAYS or SKEWFIX_CARRIED.
  RunOutcome check = outcomeOf(RunKind::kChecked, 0, 2.05L, 9.0, 0.0);
  check.offset = 0.4125L;
  check.step = 0.35L;
  check.rateBefore = 2.0L;
  EXPECT_EQ(render(outcomeEntry(check)),
            "PRIORITY=6\n"
            "MESSAGE=checked against a reference: offset +0.412 s (true time minus the clock); "
            "moved the system clock and the RTC by +0.350 s; rate 2.000000 -> 2.050000 s/day\n"
            "MESSAGE_ID=3489064b3df044e58449999588097ea5\n"
            "SKEWFIX_OFFSET=0.412500\nSKEWFIX_STEP=0.350000\nSKEWFIX_RATE_BEFORE=2.000000\n"
            "SKEWFIX_RATE=2.050000\nSKEWFIX_READING=agreed\nSKEWFIX_RTC=stepped");
  // What the check made of its reading ends the sentence.
  const struct {
    // A plain function pointer is enough because the lambdas capture nothing; each edits the
    // outcome it is handed.
    void (*decide)(RunOutcome&);
    const char* end;
  } decisions[] = {
      {[](RunOutcome& o) { o.reading = Reading::kUnconfirmed; },
       " s/day; the reading is unconfirmed: the next check decides"},
      {[](RunOutcome& o) { o.reading = Reading::kShift, o.clockMovedBy = -299.6L; },
       " s/day; the clock was moved by about -300 s by other means"},
      {[](RunOutcome& o) { o.slipSetAside = true, o.rateCapped = true; },
       " s/day; the unconfirmed reading before was a slip, set aside; rate capped at the most a "
       "clock drifts"},
      {[](RunOutcome& o) { o.rateClamped = true; }, " s/day; rate clamped to the smallest storable"},
  };
  for (const auto& decision : decisions) {
    // A fresh copy for each decision, so the flags of one case do not leak into the next.
    RunOutcome decided = check;
    decision.decide(decided);
    const std::string message = outcomeEntry(decided).message;
    // The sentence names its unit once, after the new rate, so this cuts out everything behind the
    // rate. Comparing the whole tail also catches an unwanted extra clause, which a search for the
    // expected one would miss.
    EXPECT_EQ(message.substr(message.find(" s/day")), decision.end);
  }
  // From here on the shared outcome itself is changed, so the order matters: the reading goes back
  // to kAgreed before the case without an RTC.
  check.reading = Reading::kShift;
  EXPECT_NE(render(outcomeEntry(check)).find("\nSKEWFIX_READING=shift\n"), std::string::npos);
  check.reading = Reading::kAgreed;
  check.step = -1.25L;
  check.withoutHardwareClock = true;
  EXPECT_EQ(outcomeEntry(check).priority, 4);
  EXPECT_NE(outcomeEntry(check).message.find("moved the system clock by -1.250 s"),
            std::string::npos);
  // The notice picks its verb by what was done: moved for a check, stepped for a correction, being
  // slewed for a slew.
  EXPECT_EQ(consoleNotice(check),
            "skewfix: no hardware clock (/dev/rtc0): the system clock was moved, but the move "
            "will not outlast a reboot");
}

TEST(OutcomeEntry, ASlewingRunSaysItSlewsTheSystemClockAndStepsTheRtc) {
  // A slew keeps the message ID of a stepped correction and adds SKEWFIX_SYSTEM_CLOCK, by which a
  // reader of the journal can tell the two apart.
  RunOutcome slewed = outcomeOf(RunKind::kCorrected, 1, 17.3L, 0.0104, 0.32);
  slewed.slewed = true;
  EXPECT_EQ(render(outcomeEntry(slewed)),
            "PRIORITY=6\n"
            "MESSAGE=slewing the system clock by +1 s and stepped the RTC: 0.010 days at "
            "17.300000 s/day\n"
            "MESSAGE_ID=090cb718d48a4303aafa2e086db10819\n"
            "SKEWFIX_ADJUSTMENT=1\nSKEWFIX_RATE=17.300000\nSKEWFIX_DAYS=0.010400\n"
            "SKEWFIX_CARRIED=0.320\nSKEWFIX_SYSTEM_CLOCK=slewed\nSKEWFIX_RTC=stepped");
  slewed.withoutHardwareClock = true;
  EXPECT_EQ(outcomeEntry(slewed).priority, 4);
  EXPECT_EQ(consoleNotice(slewed),
            "skewfix: no hardware clock (/dev/rtc0): the system clock is being slewed, but the "
            "slew will not outlast a reboot");
}

// A run's entry carries both clocks' fields; what a person should act on
// (another program's frequency, a jump of the RTC) is a warning of its own.
TEST(KeepingEntry, CarriesBothClocksAndWarnsOfWhatNeedsAPerson) {
  KeepingOutcome kept;
  kept.ran = true;
  kept.systemRate = 2.0L;
  kept.rtcRate = 5.0L;
  kept.kernelFrequency = 1517037;
  kept.rtcError = -0.25L;
  kept.relative.known = true;
  kept.relative.rate = 3.0L;
  kept.relative.margin = 0.012L;
  kept.relative.samples = 96;
  kept.relative.span = 86400;
  JournalEntry entry = outcomeEntry(outcomeOf(RunKind::kCorrected, 10, 5.0L, 2.0, 0));
  addKeepingFields(kept, entry);
  // The added newline lets the last field match as a whole line too. Matching whole lines keeps
  // SKEWFIX_SAMPLES=96 from being satisfied by 960, and leaves the order of the fields open.
  const std::string text = render(entry) + "\n";
  for (const char* field : {"SKEWFIX_SYSTEM_RATE=2.000000", "SKEWFIX_RTC_RATE=5.000000",
                            "SKEWFIX_KERNEL_FREQUENCY=1517037", "SKEWFIX_RTC_ERROR=-0.250",
                            "SKEWFIX_RELATIVE_RATE=3.000000", "SKEWFIX_RELATIVE_RATE_MARGIN=0.012000",
                            "SKEWFIX_SAMPLES=96", "SKEWFIX_SAMPLES_SPAN=86400"}) {
    EXPECT_NE(text.find(std::string("\n") + field + "\n"), std::string::npos) << field << "\n" << text;
  }
  // The baseline: a kernel frequency and an RTC error that are merely reported warn of nothing.
  // The two changes below must each add one warning.
  EXPECT_TRUE(keepingWarnings(kept).empty());

  kept.frequencyElsewhere = true;
  kept.newShifts.push_back(LevelShift{1765000000, 100, 2.0L});
  const std::vector<JournalEntry> warnings = keepingWarnings(kept);
  // Stops the test on a wrong count, since the lines below index both entries. The frequency
  // warning comes first, the jump second.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].priority, 4);
  EXPECT_NE(warnings[0].message.find("which another program set: skewfix leaves the running clock to it"),
            std::string::npos) << warnings[0].message;
  EXPECT_NE(warnings[1].message.find("the hardware clock jumped by +2.000 s"), std::string::npos)
      << warnings[1].message;
  EXPECT_NE(render(warnings[1]).find("SKEWFIX_RTC_JUMP=2.000000"), std::string::npos);
}

// The error text goes through unchanged, and no field but the message ID follows it.
TEST(FailureEntry, IsTheErrorLineAtPriorityErr) {
  EXPECT_EQ(render(failureEntry("another skewfix run is working in .")),
            "PRIORITY=3\nMESSAGE=another skewfix run is working in .\n"
            "MESSAGE_ID=beb0501d48f44370bb6afb4d984f7070");
}

TEST(ConsoleNotice, OnlyWhatTheDialogueDidNotSay) {
  EXPECT_EQ(consoleNotice(outcomeOf(RunKind::kCorrected, 2, 2.0L, 1.0, 0.0, true)),
            "skewfix: no hardware clock (/dev/rtc0): the system clock was stepped, but the step "
            "will not outlast a reboot");
  EXPECT_EQ(consoleNotice(outcomeOf(RunKind::kNetworkTime, 0, 2.0L, 1.0, 0.0)),
            "skewfix: network time keeps the clock (the kernel reports it synchronised), so "
            "nothing was stepped; the drift is counted afresh from now");
  // These two kinds step nothing, so even with the RTC marked absent there is no step that a
  // reboot could undo, and the console stays silent.
  for (RunKind kind : {RunKind::kNothingToCorrect, RunKind::kSettings}) {
    EXPECT_EQ(consoleNotice(outcomeOf(kind, 0, 2.0L, 1.0, 0.3, true)), "");
  }
  // With an RTC present, a correction has nothing to add either.
  EXPECT_EQ(consoleNotice(outcomeOf(RunKind::kCorrected, 2, 2.0L, 1.0, 0.0)), "");
}

}  // namespace
