#include "skewfix.h"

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

}  // namespace

Status runSkewfix(Mode mode, Clock& clock, StateStore& state, std::istream& in,
                  std::ostream& out) {
  // Before reading the clock, so that a run never works from a reading taken
  // while another was still correcting.
  if (Status locked = state.lock(); !locked.ok()) return locked;

  const Seconds now = clock.readSeconds();
  Seconds lastAdjusted = 0;  // 0: no usable previous correction
  long double rate = 0.0L;   // seconds per day, positive when the clock loses time

  out << kBanner;
  std::string text;
  if (state.read(text)) {
    loadState(text, lastAdjusted, rate);
  } else {
    lastAdjusted = now;
    mode = Mode::kSettings;
  }

  RateEntry rateEntry(in, out);
  if (!(mode == Mode::kSettings ? rateEntry.ask(rate) : rateEntry.check(rate))) {
    return Status::Error(
        "no drift rate was given before the input ended; nothing was changed. "
        "Run 'skewfix adjust' at a console and type the clock's drift in seconds per day");
  }
  if (lastAdjusted == 0) out << kBanner;

  Seconds newTime = now;
  Seconds madeUpTo = now;
  Seconds adjustment = 0;
  if (mode == Mode::kNormal && lastAdjusted != 0) {
    if (!correctedTime(now, lastAdjusted, rate, newTime) ||
        __builtin_sub_overflow(newTime, now, &adjustment) ||
        !driftMadeUpTo(lastAdjusted, adjustment, rate, madeUpTo)) {
      return Status::Error("the correction for a last adjustment at " +
                           std::to_string(lastAdjusted) + " s is out of range" +
                           kNothingChanged + "; run 'skewfix adjust' to start afresh");
    }
  }

  if (Status staged = state.stage(formatState(madeUpTo, rate, daysBetween(lastAdjusted, newTime),
                                              adjustment));
      !staged.ok()) {
    return Status::Error(staged.message() + kNothingChanged);
  }
  if (adjustment != 0) {
    if (Status stepped = clock.correct(adjustment, rate); !stepped.ok()) {
      state.discard();
      return Status::Error(stepped.message() + "; time.dat was left as it was");
    }
  }
  if (Status committed = state.commit(); !committed.ok()) {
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

  out << kFinished;
  out.flush();
  return Status::Ok();
}
