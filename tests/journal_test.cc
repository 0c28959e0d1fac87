/*
 * Pins the exact text a run leaves in the journal and on the console. The tests fill in a
 * RunOutcome, a KeepingOutcome or both by hand, turn them into entries, and compare either the
 * whole rendered entry or the parts that matter. The outcome says what was corrected or checked,
 * the keeping part says how the two clocks are being kept, and runEntry puts both into one entry.
 * Since the field names and message IDs are compared literally, changing one in the program fails
 * a test here.
 */
#include "journal.h"

#include <gtest/gtest.h>

#include <string>

#include "keeping_report.h"

namespace {

// The entry as journalctl -o verbose would list what the program sent.
std::string render(const JournalEntry& entry) {
  // There is no newline after the last field, so a search for a field closed by "\n" must add one
  // to the text first. MESSAGE_ID gets no line of its own here: it has to come from the entry's
  // fields.
  std::string text = "PRIORITY=" + std::to_string(entry.priority) + "\nMESSAGE=" + entry.message;
  for (const std::string& field : entry.fields) text += "\n" + field;
  return text;
}

// Members not named here keep their defaults; a test that needs a slew, a check's offset or a rest
// sets them on the returned outcome.
RunOutcome outcomeOf(RunKind kind, Seconds adjustment, long double rate, double days,
                     double carried, bool withoutHardwareClock = false) {
  RunOutcome outcome;
  outcome.kind = kind;
  outcome.adjustment = adjustment;
  outcome.rate = rate;
  outcome.days = days;
  outcome.carried = carried;
  outcome.withoutHardwareClock = withoutHardwareClock;
  return outcome;
}

// Whole entries are compared, so a field that does not belong to the kind of run must be missing
// too: the settings row passes 3.2 days and expects no SKEWFIX_DAYS. The sentence rounds more than
// the fields do: 1.0000231481 days reads 1.000 in the message and 1.000023 in the field.
TEST(OutcomeEntry, SaysWhatTheRunDidInOneSentenceWithFieldsForMachines) {
  static const struct {
    RunOutcome outcome;
    const char* expected;
  } cases[] = {
      {outcomeOf(RunKind::kCorrected, 2, 2.0L, 1.0000231481, 0.0),
       "PRIORITY=6\n"
       "MESSAGE=stepped the system clock and the RTC by +2 s: 1.000 days at 2.000000 s/day\n"
       "MESSAGE_ID=090cb718d48a4303aafa2e086db10819\n"
       "SKEWFIX_ADJUSTMENT=2\nSKEWFIX_RATE=2.000000\nSKEWFIX_DAYS=1.000023\n"
       "SKEWFIX_CARRIED=0.000\nSKEWFIX_RTC=stepped\nSKEWFIX_RATE_CLOCK=rtc"},
      // Backwards, with the rounding past the drift, and no RTC: a warning.
      {outcomeOf(RunKind::kCorrected, -3, -2.6L, 0.9999768, 0.4000009, true),
       "PRIORITY=4\n"
       "MESSAGE=stepped the system clock by -3 s: 1.000 days at -2.600000 s/day; there is no "
       "RTC, so the step will not outlast a reboot\n"
       "MESSAGE_ID=090cb718d48a4303aafa2e086db10819\n"
       "SKEWFIX_ADJUSTMENT=-3\nSKEWFIX_RATE=-2.600000\nSKEWFIX_DAYS=0.999977\n"
       "SKEWFIX_CARRIED=0.400\nSKEWFIX_RTC=absent\nSKEWFIX_RATE_CLOCK=system"},
      {outcomeOf(RunKind::kNothingToCorrect, 0, 0.3L, 1.0, 0.3),
       "PRIORITY=6\n"
       "MESSAGE=nothing to correct: 0.300 s of drift carried to the next run\n"
       "MESSAGE_ID=428e2ebd645e424ba3db03b588ac142f\n"
       "SKEWFIX_ADJUSTMENT=0\nSKEWFIX_RATE=0.300000\nSKEWFIX_DAYS=1.000000\n"
       "SKEWFIX_CARRIED=0.300\nSKEWFIX_RATE_CLOCK=rtc"},
      // A clock set back by hand: days and drift run the other way.
      {outcomeOf(RunKind::kNothingToCorrect, 0, 0.3L, -0.25, -0.075),
       "PRIORITY=6\n"
       "MESSAGE=nothing to correct: -0.075 s of drift carried to the next run\n"
       "MESSAGE_ID=428e2ebd645e424ba3db03b588ac142f\n"
       "SKEWFIX_ADJUSTMENT=0\nSKEWFIX_RATE=0.300000\nSKEWFIX_DAYS=-0.250000\n"
       "SKEWFIX_CARRIED=-0.075\nSKEWFIX_RATE_CLOCK=rtc"},
      {outcomeOf(RunKind::kSettings, 0, 1.5L, 3.2, 0.0),
       "PRIORITY=6\n"
       "MESSAGE=settings: rate 1.500000 s/day, counting from now\n"
       "MESSAGE_ID=f196d2a1ff8540579b7db121efbfb68f\n"
       "SKEWFIX_RATE=1.500000\nSKEWFIX_RATE_CLOCK=system"},
      {outcomeOf(RunKind::kNetworkTime, 0, 2.0L, 6.5, 0.0),
       "PRIORITY=5\n"
       "MESSAGE=network time keeps the clock: nothing stepped; the drift of 6.500 days at "
       "2.000000 s/day is taken as made up, counting from now\n"
       "MESSAGE_ID=c3eab6f92a924cbfb6b7877626a3d3aa\n"
       "SKEWFIX_RATE=2.000000\nSKEWFIX_DAYS=6.500000\nSKEWFIX_RATE_CLOCK=rtc"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(outcomeEntry(c.outcome)), c.expected);
}

// The offset of 0.4125 s is +0.412 in the sentence but 0.412500 in its field. The rate appears
// twice, as it was before the check and as the check left it.
TEST(OutcomeEntry, ACheckSaysWhatWasReadAndWhatTheClocksWereMovedBy) {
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
            "SKEWFIX_RATE=2.050000\nSKEWFIX_READING=agreed\nSKEWFIX_RTC=stepped\n"
            "SKEWFIX_RATE_CLOCK=rtc");
  // What the check made of its reading ends the sentence.
  const struct {
    // A plain function pointer is enough because the lambdas capture nothing; each one changes the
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
    // Each decision starts from a fresh copy, so the flags of one row do not reach the next.
    RunOutcome decided = check;
    decision.decide(decided);
    const std::string message = outcomeEntry(decided).message;
    // The sentence has " s/day" once, after the new rate, so cutting there leaves just the ending.
    // If it were missing, substr would throw and the test would fail.
    EXPECT_EQ(message.substr(message.find(" s/day")), decision.end);
  }
  check.reading = Reading::kShift;
  // The newlines on both sides make this match a whole field; SKEWFIX_READING is not the last one,
  // so a newline does follow it.
  EXPECT_NE(render(outcomeEntry(check)).find("\nSKEWFIX_READING=shift\n"), std::string::npos);
  // Back to an agreed reading, so that what follows depends on the missing RTC alone: it raises
  // the priority from 6 to 4 and takes the RTC out of the sentence.
  check.reading = Reading::kAgreed;
  check.step = -1.25L;
  check.withoutHardwareClock = true;
  EXPECT_EQ(outcomeEntry(check).priority, 4);
  EXPECT_NE(outcomeEntry(check).message.find("moved the system clock by -1.250 s"),
            std::string::npos);
  EXPECT_EQ(consoleNotice(check),
            "skewfix: no hardware clock (/dev/rtc0): the system clock was moved, but the move "
            "will not outlast a reboot");
}

// A slew is still going on when the entry is written, hence "slewing" beside "stepped" for the
// RTC. The message ID is that of a stepped correction; SKEWFIX_SYSTEM_CLOCK=slewed is what tells
// the two apart.
TEST(OutcomeEntry, ASlewingRunSaysItSlewsTheSystemClockAndStepsTheRtc) {
  RunOutcome slewed = outcomeOf(RunKind::kCorrected, 1, 17.3L, 0.0104, 0.32);
  slewed.slewed = true;
  EXPECT_EQ(render(outcomeEntry(slewed)),
            "PRIORITY=6\n"
            "MESSAGE=slewing the system clock by +1 s and stepped the RTC: 0.010 days at "
            "17.300000 s/day\n"
            "MESSAGE_ID=090cb718d48a4303aafa2e086db10819\n"
            "SKEWFIX_ADJUSTMENT=1\nSKEWFIX_RATE=17.300000\nSKEWFIX_DAYS=0.010400\n"
            "SKEWFIX_CARRIED=0.320\nSKEWFIX_SYSTEM_CLOCK=slewed\nSKEWFIX_RTC=stepped\n"
            "SKEWFIX_RATE_CLOCK=rtc");
  slewed.withoutHardwareClock = true;
  EXPECT_EQ(outcomeEntry(slewed).priority, 4);
  EXPECT_EQ(consoleNotice(slewed),
            "skewfix: no hardware clock (/dev/rtc0): the system clock is being slewed, but the "
            "slew will not outlast a reboot");
}

// A run's entry carries both clocks' fields; what a person should act on
// (another program's frequency, a jump of the RTC) is a warning of its own.
TEST(KeepingEntry, CarriesBothClocksAndWarnsOfWhatNeedsAPerson) {
  // The numbers fit together: the relative rate of 3 s/day is the RTC's 5 less the system clock's
  // 2. The kernel counts frequency in 1/65536 ppm, and 2 s/day is 23.148 ppm, which times 65536 is
  // 1517037.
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
  // The keeping fields are added to an entry that already holds the run's own.
  addKeepingFields(kept, entry);
  // The added newline closes the last field, so that the search below can match every field whole,
  // whichever comes last.
  const std::string text = render(entry) + "\n";
  for (const char* field : {"SKEWFIX_SYSTEM_RATE=2.000000", "SKEWFIX_RTC_RATE=5.000000",
                            "SKEWFIX_KERNEL_FREQUENCY=1517037", "SKEWFIX_RTC_ERROR=-0.250",
                            "SKEWFIX_RELATIVE_RATE=3.000000", "SKEWFIX_RELATIVE_RATE_MARGIN=0.012000",
                            "SKEWFIX_SAMPLES=96", "SKEWFIX_SAMPLES_SPAN=86400"}) {
    EXPECT_NE(text.find(std::string("\n") + field + "\n"), std::string::npos) << field << "\n" << text;
  }
  // Nothing here needs a person yet; the two changes below must each bring one warning.
  EXPECT_TRUE(keepingWarnings(kept).empty());

  kept.frequencyElsewhere = true;
  kept.newShifts.push_back(LevelShift{1765000000, 100, 2.0L});
  const std::vector<JournalEntry> warnings = keepingWarnings(kept);
  // The lines below index the list, so a wrong count has to end the test here. The order matters
  // as well: the frequency's warning comes before the jump's.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].priority, 4);
  EXPECT_NE(warnings[0].message.find("which another program set: skewfix leaves the running clock to it"),
            std::string::npos) << warnings[0].message;
  EXPECT_NE(warnings[1].message.find("the hardware clock jumped by +2.000 s"), std::string::npos)
      << warnings[1].message;
  EXPECT_NE(render(warnings[1]).find("SKEWFIX_RTC_JUMP=2.000000"), std::string::npos);
}

// The boot steps the system clock by the RTC's drift under a second even
// with no whole second to correct: its entry says so, and the slew after.
TEST(RunEntry, ABootWithNoWholeSecondSaysItSteppedTheSystemClock) {
  // 2 s/day over 0.19 days is about 0.38 s, less than a whole second, so the adjustment is 0. The
  // system clock takes the 0.381 s at once, yet the same amount is still carried, because the RTC
  // has not been moved by it.
  RunOutcome boot = outcomeOf(RunKind::kNothingToCorrect, 0, 2.0L, 0.19, 0.381);
  boot.systemClockRest = 0.381L;
  KeepingOutcome kept;
  kept.ran = true;
  kept.phaseSlewed = 0.46L;
  const std::string text = render(runEntry(boot, kept));
  // Both searches must find the same place, which means the message begins with this text. The
  // "\n" at its end also rules out anything after the last clause.
  EXPECT_EQ(text.find("MESSAGE=no whole second to correct: stepped the system clock alone by "
                      "+0.381 s, the RTC's drift under a whole second; 0.381 s of drift carried "
                      "to the next run for the RTC; slewing the boot's +0.460 s out\n"),
            text.find("MESSAGE="))
      << text;
  EXPECT_NE(text.find("\nSKEWFIX_SYSTEM_CLOCK_REST=0.381000"), std::string::npos) << text;
  EXPECT_NE(text.find("\nSKEWFIX_PHASE_SLEWED=0.460000"), std::string::npos) << text;

  // Over 1.19 days the drift is about 2.38 s: both clocks take the whole 2 s and the system clock
  // alone the rest. This entry is built without the keeping part, so it mentions no slew.
  boot = outcomeOf(RunKind::kCorrected, 2, 2.0L, 1.19, 0.381);
  boot.systemClockRest = 0.381L;
  EXPECT_EQ(outcomeEntry(boot).message,
            "stepped the system clock and the RTC by +2 s: 1.190 days at 2.000000 s/day; and the "
            "system clock alone by +0.381 s, the RTC's drift under a whole second");
}

// SKEWFIX_RATE is time.dat's rate, the RTC's, in a correction, and the system
// clock's in a check while the kernel's frequency keeps it: SKEWFIX_RATE_CLOCK
// says which. SKEWFIX_RTC says what the run did to the RTC, and
// SKEWFIX_RTC_WRITTEN agrees with it.
TEST(RunEntry, SaysWhichClockEachRateAndWriteIsOf) {
  KeepingOutcome kept;
  kept.ran = true;
  // Compares whole fields, so a value that merely starts with the expected text does not count.
  const auto has = [](const JournalEntry& entry, const std::string& field) {
    for (const std::string& f : entry.fields) if (f == field) return true;
    return false;
  };
  // rtcWritten is still false in kept, and SKEWFIX_RTC_WRITTEN is yes all the same, because the
  // correction itself stepped the RTC.
  const JournalEntry corrected = runEntry(outcomeOf(RunKind::kCorrected, 2, 5.0L, 1, 0), kept);
  EXPECT_TRUE(has(corrected, "SKEWFIX_RTC=stepped")) << render(corrected);
  EXPECT_TRUE(has(corrected, "SKEWFIX_RTC_WRITTEN=yes")) << render(corrected);
  EXPECT_TRUE(has(corrected, "SKEWFIX_RTC_SET_FROM_SYSTEM_CLOCK=no")) << render(corrected);
  EXPECT_TRUE(has(corrected, "SKEWFIX_RATE_CLOCK=rtc")) << render(corrected);

  RunOutcome check = outcomeOf(RunKind::kChecked, 0, 2.05L, 9.0, 0.0);
  check.step = 0.35L;
  check.rateBefore = 2.0L;
  // With the RTC left alone, the check moves only the system clock, and the sentence says when the
  // RTC will follow. rateOfSystemClock then turns SKEWFIX_RATE_CLOCK to system although there is
  // an RTC.
  check.hardwareClockLeftAlone = true;
  check.rateOfSystemClock = true;
  const JournalEntry checked = runEntry(check, kept);
  EXPECT_EQ(checked.message.find("moved the system clock by +0.350 s (the RTC is set from it when "
                                 "its predicted error reaches 0.5 s); rate 2.000000 -> 2.050000"),
            checked.message.find("moved "))
      << checked.message;
  EXPECT_TRUE(has(checked, "SKEWFIX_RTC=unchanged")) << render(checked);
  EXPECT_TRUE(has(checked, "SKEWFIX_RTC_WRITTEN=no")) << render(checked);
  EXPECT_TRUE(has(checked, "SKEWFIX_RATE_CLOCK=system")) << render(checked);
  // The check still leaves the RTC alone; a write made by the keeping part of the same run is
  // enough for yes.
  kept.rtcWritten = true;
  EXPECT_TRUE(has(runEntry(check, kept), "SKEWFIX_RTC_WRITTEN=yes"));
}

// Without an RTC, a run that kept the clocks says nothing of a hardware
// clock's rate or error.
TEST(KeepingEntry, WithoutAnRtcSpeaksOfTheSystemClockAlone) {
  // rtcRate and rtcError are filled in on purpose: hardwareClockAbsent has to keep them out of the
  // entry even when they hold values.
  KeepingOutcome kept;
  kept.ran = true;
  kept.hardwareClockAbsent = true;
  kept.systemRate = 2.5L;
  kept.rtcRate = 2.5L;
  kept.rtcError = 0.313L;
  const JournalEntry entry = keepingEntry(kept);
  EXPECT_EQ(entry.message, "kept the system clock at 2.500000 s/day; there is no hardware clock");
  EXPECT_EQ(render(entry).find("SKEWFIX_RTC_ERROR"), std::string::npos) << render(entry);
}

TEST(FailureEntry, IsTheErrorLineAtPriorityErr) {
  EXPECT_EQ(render(failureEntry("another skewfix run is working in .")),
            "PRIORITY=3\nMESSAGE=another skewfix run is working in .\n"
            "MESSAGE_ID=beb0501d48f44370bb6afb4d984f7070");
}

// The console stays empty for an ordinary step, and for settings or nothing to correct even
// without an RTC, since no clock was moved that a reboot could undo.
TEST(ConsoleNotice, OnlyWhatTheDialogueDidNotSay) {
  EXPECT_EQ(consoleNotice(outcomeOf(RunKind::kCorrected, 2, 2.0L, 1.0, 0.0, true)),
            "skewfix: no hardware clock (/dev/rtc0): the system clock was stepped, but the step "
            "will not outlast a reboot");
  EXPECT_EQ(consoleNotice(outcomeOf(RunKind::kNetworkTime, 0, 2.0L, 1.0, 0.0)),
            "skewfix: network time keeps the clock (the kernel reports it synchronised), so "
            "nothing was stepped; the drift is counted afresh from now");
  for (RunKind kind : {RunKind::kNothingToCorrect, RunKind::kSettings}) {
    EXPECT_EQ(consoleNotice(outcomeOf(kind, 0, 2.0L, 1.0, 0.3, true)), "");
  }
  EXPECT_EQ(consoleNotice(outcomeOf(RunKind::kCorrected, 2, 2.0L, 1.0, 0.0)), "");
}

}  // namespace
