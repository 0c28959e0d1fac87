#include "skewfix.h"

#include <cstdint>
#include <optional>
#include <string>

#include "correction.h"
#include "rate_entry.h"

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

const char kNothingChanged[] = "; the clock and time.dat were left as they were";

// The correction due at `now` for the drift since `lastAdjusted`: the time to
// set, the step to it, and the moment up to which the drift is then made up.
Status planCorrection(Seconds now, Seconds lastAdjusted, long double rate, Seconds& newTime,
                      Seconds& adjustment, Seconds& madeUpTo) {
  if (!correctedTime(now, lastAdjusted, rate, newTime) ||
      __builtin_sub_overflow(newTime, now, &adjustment) ||
      !driftMadeUpTo(lastAdjusted, adjustment, rate, madeUpTo)) {
    return Status::Error("the correction for a last adjustment at " +
                         std::to_string(lastAdjusted) + " s is out of range" + kNothingChanged +
                         "; run 'skewfix adjust' to start afresh");
  }
  // The clock may read a little before the recorded time, by the part of a
  // second's drift carried to the next run, but then the correction is zero.
  // Any further back, the clock was set back or the hardware clock lost its
  // time (a flat CMOS battery): correcting "the other way" would step it
  // further from the right time and record that as drift.
  if (now < lastAdjusted && adjustment != 0) {
    Seconds behind = 0;
    if (__builtin_sub_overflow(lastAdjusted, now, &behind)) behind = INT64_MAX;
    return Status::Error(clockSetBack(behind, kLastCorrection) + kNothingChanged +
                         ": set the clock right, then run 'skewfix adjust'");
  }
  return Status::Ok();
}

// Replaces the state with the staged one; should that fail, moves the clock
// back by `adjustment`, so that the clock and the state still agree.
Status commitOrUndo(Clock& clock, StateStore& state, Seconds adjustment, long double rate) {
  const Status committed = state.commit();
  if (committed.ok()) return committed;
  // Step back before discarding, which lets held signals through again.
  const Status steppedBack = adjustment == 0 ? Status::Ok() : clock.correct(-adjustment, rate);
  state.discard();
  if (adjustment == 0) return Status::Error(committed.message() + kNothingChanged);
  if (!steppedBack.ok()) {
    return Status::Error(committed.message() + ", and stepping the clock back failed too (" +
                         steppedBack.message() + "): the clock is " +
                         std::to_string(adjustment) + " s off the recorded state");
  }
  return Status::Error(committed.message() +
                       "; the clock was stepped back and time.dat left as it was");
}

// Records `text` as the new state and moves the clock by `adjustment`, in the
// order that leaves the clock and the state as they were should either fail.
Status makeCorrection(Clock& clock, StateStore& state, const std::string& text,
                      Seconds adjustment, long double rate) {
  if (Status staged = state.stage(text); !staged.ok()) {
    return Status::Error(staged.message() + kNothingChanged);
  }
  if (adjustment != 0) {
    if (Status stepped = clock.correct(adjustment, rate); !stepped.ok()) {
      state.discard();
      return Status::Error(stepped.message() + "; time.dat was left as it was");
    }
  }
  return commitOrUndo(clock, state, adjustment, rate);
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
    if (mode == Mode::kSettings) state.startSeries();
    const std::string newState =
        formatState(madeUpTo, rate, daysBetween(lastAdjusted, newTime), adjustment);
    if (Status made = makeCorrection(clock, state, newState, adjustment, rate); !made.ok()) {
      return made;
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
