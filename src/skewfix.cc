#include "skewfix.h"

#include <optional>
#include <string>

#include "correction.h"
#include "rate_entry.h"
#include "transaction.h"

const char kBanner[] =
    "                  **************SKEWFIX**************** \n"
    "* This is a program designed to adjust the clock.                             *\n"
    "* Use skewfix.exe  for normal use but add some extra patter                   *\n"
    "*           e.g. skewfix.exe adjust                                           *\n"
    "* to adjust the settings.                                                     *\n"
    "*                                                                             *\n"
    "* As the program resets the time there is a chance that the clock will        *\n"
    "* be a second out if the computer is opened a number of times a day and       *\n"
    "* skewfix.exe is started from the start folder and not from kick.exe or       *\n"
    "* manually after startup.                                                     *\n"
    "*                                                                             *\n"
    "* skewfix for Linux, in C++. It steps the system clock, so run it as root.    *\n"
    "* The state it keeps is time.dat in the current directory. See skewfix(8).    *\n"
    "\n";

namespace {

// The correction due at `now` for the drift since `lastAdjusted`: the time to
// set, the step to it, and the moment up to which the drift is then made up.
Status planCorrection(Seconds now, Seconds lastAdjusted, long double rate, Seconds& newTime,
                      Seconds& adjustment, Seconds& madeUpTo) {
  if (!correctedTime(now, lastAdjusted, rate, newTime) ||
      __builtin_sub_overflow(newTime, now, &adjustment) ||
      !driftMadeUpTo(lastAdjusted, adjustment, rate, madeUpTo)) {
    return Status::Error("the correction for a last adjustment at " +
                         std::to_string(lastAdjusted) + " s is out of range" +
                         nothingChanged(StateFiles::kTimeDat) +
                         "; run 'skewfix adjust' to start afresh");
  }
  if (const std::string refusal = setBackRefusal(now, lastAdjusted, adjustment);
      !refusal.empty()) {
    return Status::Error(refusal + nothingChanged(StateFiles::kTimeDat) +
                         ": set the clock right, then run 'skewfix adjust'");
  }
  return Status::Ok();
}

}  // namespace

Status runSkewfix(Mode mode, Clock& clock, StateStore& state, std::istream& in,
                  std::ostream& out, RunOutcome& outcome, Record record) {
  // Before reading the clock, so that a run never works from a reading taken
  // while another was still correcting.
  if (Status locked = state.lock(); !locked.ok()) return locked;

  const Seconds now = clock.readSeconds();
  Seconds lastAdjusted = 0;  // 0: no usable previous correction
  long double rate = 0.0L;   // seconds per day, positive when the clock loses time

  out << kBanner;
  std::optional<std::string> text;
  if (Status read = state.read(text); !read.ok()) {
    return Status::Error(read.message() +
                         "; nothing was changed: let skewfix read it, or move it away to start "
                         "afresh with 'skewfix adjust'");
  }
  if (text) {
    loadState(*text, lastAdjusted, rate);
  } else {
    lastAdjusted = now;
    mode = Mode::kSettings;
  }

  const long double rateRead = rate;
  // The clock is already right and the drift count stale: recorded as made
  // up to now, with the rate kept and no question asked; an unusable rate is
  // recorded as none, for the next run without network time to ask about.
  const bool networkTime = mode == Mode::kNormal && clock.isSynchronised();
  if (networkTime && !isUsableRate(rate)) rate = 0.0L;
  RateEntry rateEntry(in, out);
  if (!networkTime && !(mode == Mode::kSettings ? rateEntry.ask(rate) : rateEntry.check(rate))) {
    return Status::Error(
        "no drift rate was given before the input ended; nothing was changed. "
        "Run 'skewfix adjust' at a console and type the clock's drift in seconds per day");
  }
  if (lastAdjusted == 0 && !networkTime) out << kBanner;

  Seconds newTime = now;
  Seconds madeUpTo = now;
  Seconds adjustment = 0;
  if (mode == Mode::kNormal && lastAdjusted != 0 && !networkTime) {
    if (Status planned = planCorrection(now, lastAdjusted, rate, newTime, adjustment, madeUpTo);
        !planned.ok()) {
      return planned;
    }
  }

  const RunKind kind = networkTime                                   ? RunKind::kNetworkTime
                       : mode == Mode::kSettings || lastAdjusted == 0 ? RunKind::kSettings
                       : adjustment != 0                              ? RunKind::kCorrected
                                                                      : RunKind::kNothingToCorrect;
  // Nothing to correct and the rate as read: time.dat would gain only its
  // lines for people.
  const bool stateChanges = kind != RunKind::kNothingToCorrect || rate != rateRead;
  if (stateChanges || record == Record::kEveryRun) {
    RunChange change;
    change.state = formatState(madeUpTo, rate, daysBetween(lastAdjusted, newTime), adjustment);
    if (adjustment != 0) change.moves.push_back(ClockChange::correction(adjustment, rate));
    if (mode == Mode::kSettings) {
      state.startSeries();
      change.files = StateFiles::kTimeDatAndChecksDat;
    }
    if (Status made = carryOut(clock, state, change); !made.ok()) return made;
    // The hardware clock keeps the drift it had: time.dat goes on counting it
    // from the moment it holds, and the next run sets the hardware clock.
    if (const std::string owed = clock.hardwareClockOwed(); !owed.empty()) {
      const Status staged = state.stage(text.value_or(""));
      const Status kept = staged.ok() ? state.commit() : staged;
      if (!kept.ok()) state.discard();
      return Status::Error(
          owed + (kept.ok() ? "; time.dat still counts the hardware clock's drift, and the next "
                              "run sets it from the system clock"
                            : "; and time.dat could not be put back (" + kept.message() +
                                  "): the hardware clock is off by that move"));
    }
  }

  outcome.kind = kind;
  outcome.adjustment = adjustment;
  outcome.rate = rate;
  outcome.days = daysBetween(lastAdjusted, newTime);
  outcome.carried = carriedDrift(madeUpTo, newTime, rate);

  out << kFinished;
  out.flush();
  return Status::Ok();
}
