/*
 * Turns what a run found while keeping the clocks into journal entries. One path builds the run's
 * own entry: runEntry takes keepingEntry's or outcomeEntry's result, and addKeepingFields appends
 * the measurements to it. The other, keepingWarnings, gives an entry to each line that
 * warningLines collects. Those two functions share an order: the lines with a MESSAGE_ID of their
 * own come first, and both must test the same conditions in the same sequence.
 */
#include "keeping_report.h"

#include <cmath>
#include <cstdio>

#include "real_number.h"
#include "two_clocks.h"

namespace {

constexpr char kKeptId[] = "MESSAGE_ID=f2d709b5164d465781c12ef5c2f01121";
constexpr char kClockTakenId[] = "MESSAGE_ID=28f7f6217c1c40d59718560a3958fb20";
constexpr char kRtcShiftId[] = "MESSAGE_ID=b8ef73fee0244470aad9da6c73a8f157";
constexpr char kRtcPhaseId[] = "MESSAGE_ID=50e764d9cd95483e983997ac72b6f188";
constexpr char kKeepingProblemId[] = "MESSAGE_ID=7ecee113147943138f84b305049b6ee1";

std::string fixed(long double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*Lf", decimals, value);
  return text;
}

// A negative number brings its own minus, so only the plus is added: 1.5 gives "+1.500 s", and
// zero gives "+0.000 s".
std::string signedSeconds(long double value) {
  return (value >= 0 ? "+" : "") + fixed(value, 3) + " s";
}

}  // namespace

namespace {

// The lines a person should act on, in the order keepingWarnings logs them.
std::vector<std::string> warningLines(const KeepingOutcome& kept) {
  std::vector<std::string> lines;
  if (kept.frequencyElsewhere) {
    // The kernel counts frequency in units of 1/65536 ppm, so 1638400 reads as 25.000 ppm. The
    // cast comes before the division to keep the fraction.
    lines.push_back("the kernel's frequency correction is " +
                    fixed(static_cast<long double>(kept.kernelFrequency) / 65536, 3) +
                    " ppm, which another program set: skewfix leaves the running clock to it; "
                    "stop that program, or reboot, for skewfix to keep the clock again");
  }
  for (const LevelShift& shift : kept.newShifts) {
    lines.push_back("the hardware clock jumped by " + signedSeconds(shift.size) +
                    " that its rate does not explain (another system or program set it); "
                    "skewfix measures its rate from there on and does not count the jump as drift");
  }
  if (kept.rtcKeptPhase) {
    // The lag's sign is turned here to give the RTC's place relative to the system clock: a lag of
    // 0.25 reads "-0.250 s", while SKEWFIX_RTC_LAG keeps 0.250000.
    lines.push_back("the hardware clock kept the phase of its seconds through the write and is " +
                    signedSeconds(-kept.rtcLag) +
                    " from the system clock: this one can be set in whole seconds only "
                    "(a PC's CMOS under an AMD CPU); skewfix counts the difference");
  }
  // The lines from here on share kKeepingProblemId, so they may change places among themselves but
  // must stay behind those above.
  if (!kept.resume.problem.empty()) lines.push_back(kept.resume.problem);
  if (!kept.hardwareClockProblem.empty()) {
    lines.push_back(kept.hardwareClockProblem +
                    "; the hardware clock's correction is owed to the next run");
  }
  if (!kept.frequencyProblem.empty()) lines.push_back(kept.frequencyProblem);
  if (!kept.clocksProblem.empty()) lines.push_back(kept.clocksProblem);
  // A trim that went the wrong way is told here; addKeepingFields leaves its text out of the run's
  // sentence.
  if (kept.trim.wrongWay()) lines.push_back(kept.trim.text);
  if (!kept.trim.problem.empty()) lines.push_back(kept.trim.problem);
  if (!kept.clocksDamage.empty()) lines.push_back(kept.clocksDamage);
  return lines;
}

}  // namespace

bool keptClocks(const KeepingOutcome& kept) { return kept.ran && !kept.networkTime; }

void addKeepingFields(const KeepingOutcome& kept, JournalEntry& entry, bool rtcStepped) {
  // Any slew but exactly zero is told. One of 0.0004 s shows as "+0.000 s" here, while
  // SKEWFIX_PHASE_SLEWED has 0.000400.
  if (kept.phaseSlewed != 0) {
    entry.message += "; slewing the boot's " + signedSeconds(kept.phaseSlewed) + " out";
  }
  if (!kept.trim.text.empty() && !kept.trim.wrongWay()) entry.message += "; " + kept.trim.text;
  std::vector<std::string>& fields = entry.fields;
  // Fields are only appended, so the MESSAGE_ID that the caller put first stays first.
  fields.push_back("SKEWFIX_SYSTEM_RATE=" + formatFixed6(kept.systemRate));
  fields.push_back("SKEWFIX_RTC_RATE=" + formatFixed6(kept.rtcRate));
  fields.push_back("SKEWFIX_KERNEL_FREQUENCY=" + std::to_string(kept.kernelFrequency));
  // Without an RTC there is no error of one to predict.
  if (!kept.hardwareClockAbsent) fields.push_back("SKEWFIX_RTC_ERROR=" + fixed(kept.rtcError, 3));
  // Written at all in this run (stepped by the correction, or set from the
  // system clock), and set from the system clock.
  fields.push_back(std::string("SKEWFIX_RTC_WRITTEN=") +
                   (kept.rtcWritten || rtcStepped ? "yes" : "no"));
  // Tells the two kinds of write apart: after a step alone this is "no" while SKEWFIX_RTC_WRITTEN
  // is "yes".
  fields.push_back(std::string("SKEWFIX_RTC_SET_FROM_SYSTEM_CLOCK=") +
                   (kept.rtcWritten ? "yes" : "no"));
  if (kept.relative.known) {
    fields.push_back("SKEWFIX_RELATIVE_RATE=" + formatFixed6(kept.relative.rate));
    fields.push_back("SKEWFIX_RELATIVE_RATE_MARGIN=" + formatFixed6(kept.relative.margin));
  }
  // Written even while the relative rate is unknown, unlike the rate and its margin.
  fields.push_back("SKEWFIX_SAMPLES=" + std::to_string(kept.relative.samples));
  fields.push_back("SKEWFIX_SAMPLES_SPAN=" + fixed(kept.relative.span, 0));
  if (kept.sampled) {
    fields.push_back("SKEWFIX_RTC_MINUS_SYSTEM=" +
                     fixed(static_cast<long double>(kept.sample.rtc) - kept.sample.system, 6));
  }
  if (kept.phaseSlewed != 0) fields.push_back("SKEWFIX_PHASE_SLEWED=" + fixed(kept.phaseSlewed, 6));
  if (kept.trim.changed()) fields.push_back("SKEWFIX_RTC_TRIM=" + std::to_string(kept.trim.ppb));
  if (kept.rtcZoneMoved != 0) {
    fields.push_back("SKEWFIX_RTC_ZONE_MOVED=" + std::to_string(kept.rtcZoneMoved));
  }
  if (kept.resume.slept) fields.push_back("SKEWFIX_SLEPT=" + fixed(kept.resume.sleptSeconds, 3));
  if (kept.resume.corrected) fields.push_back("SKEWFIX_RESUME_STEP=" + fixed(kept.resume.step, 6));
}

JournalEntry keepingEntry(const KeepingOutcome& kept) {
  JournalEntry entry;
  entry.priority = 6;
  // The words carry the error's sign, so the number is shown without it: an rtcError of -0.25
  // reads "0.250 s ahead of the true time", and zero counts as behind.
  entry.message =
      kept.hardwareClockAbsent
          ? "kept the system clock at " + formatFixed6(kept.systemRate) +
                " s/day; there is no hardware clock"
          : "kept the clocks: the system clock at " + formatFixed6(kept.systemRate) +
                " s/day, the hardware clock at " + formatFixed6(kept.rtcRate) + " s/day, " +
                fixed(std::fabs(kept.rtcError), 3) + " s " +
                (kept.rtcError >= 0 ? "behind" : "ahead of") + " the true time" +
                (kept.rtcWritten ? ", set from the system clock" : "");
  // Only this sentence tells of the resume correction; in other runs' entries it appears just as
  // SKEWFIX_RESUME_STEP.
  if (kept.resume.corrected) entry.message += "; " + resumeText(kept.resume);
  // This replaces the whole list, so it has to come before addKeepingFields.
  entry.fields = {kKeptId};
  addKeepingFields(kept, entry);
  return entry;
}

JournalEntry runEntry(const RunOutcome& outcome, const KeepingOutcome& kept) {
  // Decided by the kind alone, before keptClocks is asked.
  if (outcome.kind == RunKind::kNone) return keepingEntry(kept);
  JournalEntry entry = outcomeEntry(outcome);
  if (keptClocks(kept)) addKeepingFields(kept, entry, steppedHardwareClock(outcome));
  return entry;
}

std::vector<JournalEntry> keepingWarnings(const KeepingOutcome& kept) {
  std::vector<JournalEntry> entries;
  const std::vector<std::string> lines = warningLines(kept);
  std::size_t next = 0;
  if (kept.frequencyElsewhere) {
    entries.push_back({4, lines[next++], {kClockTakenId, "SKEWFIX_KERNEL_FREQUENCY=" +
                                                             std::to_string(kept.kernelFrequency)}});
  }
  for (const LevelShift& shift : kept.newShifts) {
    entries.push_back({4, lines[next++], {kRtcShiftId, "SKEWFIX_RTC_JUMP=" + fixed(shift.size, 6)}});
  }
  if (kept.rtcKeptPhase) {
    entries.push_back({4, lines[next++], {kRtcPhaseId, "SKEWFIX_RTC_LAG=" + fixed(kept.rtcLag, 6)}});
  }
  for (; next < lines.size(); ++next) entries.push_back({4, lines[next], {kKeepingProblemId}});
  return entries;
}
