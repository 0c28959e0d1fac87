/*
 * Turns the outcome of a run into a journal entry (a priority, a sentence and NAME=value fields)
 * and, where a person at a terminal should know, a one-line notice. outcomeEntry has entryOfKind
 * build the entry for the run's kind, then appends the fields that do not depend on one kind. The
 * sentences are put together from small phrase helpers, each returning text that fits into the
 * middle or the end of a sentence. The functions work from their arguments alone and share no
 * state, so they can be called in any order.
 */
#include "journal.h"

#include <cstdio>

#include "real_number.h"

namespace {

// syslog(3)'s priorities, without its header.
constexpr int kError = 3;
// Lower numbers are graver. A warning here marks a change of the system clock that no RTC will
// carry over a reboot; a notice marks a run in which the usual correction did not take place.
constexpr int kWarning = 4;
constexpr int kNotice = 5;
constexpr int kInfo = 6;

// One for each kind of event: `journalctl MESSAGE_ID=...` finds them all.
constexpr char kCorrectedId[] = "MESSAGE_ID=090cb718d48a4303aafa2e086db10819";
constexpr char kNothingToCorrectId[] = "MESSAGE_ID=428e2ebd645e424ba3db03b588ac142f";
constexpr char kSettingsId[] = "MESSAGE_ID=f196d2a1ff8540579b7db121efbfb68f";
constexpr char kNetworkTimeId[] = "MESSAGE_ID=c3eab6f92a924cbfb6b7877626a3d3aa";
constexpr char kCheckedId[] = "MESSAGE_ID=3489064b3df044e58449999588097ea5";
constexpr char kTimeUnknownId[] = "MESSAGE_ID=5d2f8e61c0a74b0f9e3b6a1d48c7e290";
constexpr char kRtcAwaitedId[] = "MESSAGE_ID=a7c41b93e25d4f6886f0d2b17e9a3c54";
// Also carried by the entry of a run that ended as RunKind::kNone, which entryOfKind hands to
// failureEntry.
constexpr char kFailureId[] = "MESSAGE_ID=beb0501d48f44370bb6afb4d984f7070";

// The number of places is passed through the `*` of the format. A small negative value keeps its
// sign when rounded: -0.0004 to 3 places gives "-0.000". Text beyond 63 characters would be cut
// off, not overrun the buffer.
std::string decimals(double value, int places) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

// Only the plus has to be added, as to_string writes the minus itself: 3 gives "+3 s", -2 gives
// "-2 s" and 0 gives "0 s".
std::string signedSeconds(Seconds seconds) {
  return (seconds > 0 ? "+" : "") + std::to_string(seconds) + " s";
}

// What a check decided beyond the usual, as the end of its sentence.
std::string checkDecision(const RunOutcome& outcome) {
  // Each phrase brings its own leading "; ", so any combination can follow the sentence, and an
  // ordinary check adds nothing.
  std::string text;
  if (outcome.reading == Reading::kUnconfirmed) {
    text += "; the reading is unconfirmed: the next check decides";
  }
  if (outcome.reading == Reading::kShift || outcome.reading == Reading::kRestart) {
    char moved[96];
    // Rounded to whole seconds, hence "about": 3599.6 reads "+3600 s".
    std::snprintf(moved, sizeof moved, "; the clock was moved by about %+.0f s by other means",
                  static_cast<double>(outcome.clockMovedBy));
    text += moved;
  }
  if (outcome.slipSetAside) text += "; the unconfirmed reading before was a slip, set aside";
  if (outcome.rateCapped) text += "; rate capped at the most a clock drifts";
  if (outcome.rateClamped) text += "; rate clamped to the smallest storable";
  return text;
}

// Which clock SKEWFIX_RATE is the rate of: time.dat's, the hardware
// clock's, in corrections; the system clock's where a check learned it, a
// person typed it, or there is no hardware clock.
std::string rateClockField(const RunOutcome& outcome) {
  // Any one of the three is enough for "system"; "rtc" is what remains when none holds.
  const bool system = outcome.rateOfSystemClock || outcome.kind == RunKind::kSettings ||
                      outcome.withoutHardwareClock;
  return std::string("SKEWFIX_RATE_CLOCK=") + (system ? "system" : "rtc");
}

// What the run did to the RTC, for SKEWFIX_RTC.
std::string rtcField(const RunOutcome& outcome) {
  // Absence is tested first and so wins over hardwareClockLeftAlone. "stepped" is merely the
  // remaining case, so this suits only kinds of run that would otherwise have written the RTC;
  // here the entry of a check uses it.
  return std::string("SKEWFIX_RTC=") + (outcome.withoutHardwareClock     ? "absent"
                                        : outcome.hardwareClockLeftAlone ? "unchanged"
                                                                         : "stepped");
}

// The boot's step of the system clock alone, beyond the whole seconds.
std::string restPhrase(const RunOutcome& outcome) {
  // The callers add this only for a rest other than 0. A rest of 0.42 reads "by +0.420 s";
  // outcomeEntry gives the same value to six places in a field.
  char text[160];
  std::snprintf(text, sizeof text,
                "the system clock alone by %+.3f s, the RTC's drift under a whole second",
                static_cast<double>(outcome.systemClockRest));
  return text;
}

JournalEntry entryOfKind(const RunOutcome& outcome) {
  // Formatted once, so that the sentence and SKEWFIX_RATE show the same digits.
  const std::string rate = formatFixed6(outcome.rate);
  const std::string rateField = "SKEWFIX_RATE=" + rate;
  const std::string daysField = "SKEWFIX_DAYS=" + decimals(outcome.days, 6);
  const std::string carriedField = "SKEWFIX_CARRIED=" + decimals(outcome.carried, 3);
  const std::string adjustmentField = "SKEWFIX_ADJUSTMENT=" + std::to_string(outcome.adjustment);
  const std::string interval = decimals(outcome.days, 3) + " days at " + rate + " s/day";

  switch (outcome.kind) {
    case RunKind::kCorrected:
      // Tested before the absence of an RTC because a slew words both cases itself; the two
      // returns below are for steps alone.
      if (outcome.slewed) {
        return {outcome.withoutHardwareClock ? kWarning : kInfo,
                "slewing the system clock by " + signedSeconds(outcome.adjustment) +
                    (outcome.withoutHardwareClock
                         ? "; there is no RTC, so the correction will not outlast a reboot: "
                         : " and stepped the RTC: ") +
                    interval,
                {kCorrectedId, adjustmentField, rateField, daysField, carriedField,
                 "SKEWFIX_SYSTEM_CLOCK=slewed",
                 outcome.withoutHardwareClock ? "SKEWFIX_RTC=absent" : "SKEWFIX_RTC=stepped"}};
      }
      if (outcome.withoutHardwareClock) {
        return {kWarning,
                "stepped the system clock by " + signedSeconds(outcome.adjustment) + ": " +
                    interval + "; there is no RTC, so the step will not outlast a reboot",
                {kCorrectedId, adjustmentField, rateField, daysField, carriedField,
                 "SKEWFIX_RTC=absent"}};
      }
      return {kInfo,
              "stepped the system clock and the RTC by " + signedSeconds(outcome.adjustment) +
                  ": " + interval +
                  (outcome.systemClockRest != 0 ? "; and " + restPhrase(outcome) : ""),
              {kCorrectedId, adjustmentField, rateField, daysField, carriedField,
               "SKEWFIX_RTC=stepped"}};
    case RunKind::kNothingToCorrect:
      // At boot the system clock is still stepped by the RTC's drift under
      // a second: "nothing" would hide that step.
      return {kInfo,
              (outcome.systemClockRest != 0 ? "no whole second to correct: stepped " +
                                                  restPhrase(outcome) + "; "
                                            : std::string("nothing to correct: ")) +
                  decimals(outcome.carried, 3) + " s of drift carried to the next run" +
                  (outcome.systemClockRest != 0 ? " for the RTC" : ""),
              {kNothingToCorrectId, adjustmentField, rateField, daysField, carriedField}};
    case RunKind::kSettings:
      // Three wordings: with no closed checks the sentence ends after "counting from now", one
      // takes the singular, and more are given by number.
      return {kInfo,
              "settings: rate " + rate + " s/day, counting from now" +
                  (outcome.closedChecks == 0
                       ? std::string()
                       : "; a new series of checks begins: " +
                             (outcome.closedChecks == 1
                                  ? std::string("the check before stays")
                                  : "the " + std::to_string(outcome.closedChecks) +
                                        " checks before stay") +
                             " in checks.dat, no longer counted"),
              {kSettingsId, rateField}};
    case RunKind::kNetworkTime:
      // No adjustment field, as nothing was stepped; the days and the rate record how much drift
      // was written off.
      return {kNotice,
              "network time keeps the clock: nothing stepped; the drift of " + interval +
                  " is taken as made up, counting from now",
              {kNetworkTimeId, rateField, daysField}};
    case RunKind::kChecked: {
      // The sign is chosen before rounding, so 0.0001 reads "+0.000" while an exact 0 reads
      // "0.000".
      const auto signedDecimals = [](long double value) {
        return (value > 0 ? "+" : "") + decimals(static_cast<double>(value), 3);
      };
      // The sentence rounds offset and step to three places for reading; the fields keep six for
      // programs.
      return {outcome.withoutHardwareClock ? kWarning : kInfo,
              "checked against a reference: offset " + signedDecimals(outcome.offset) +
                  " s (true time minus the clock); moved " +
                  (steppedHardwareClock(outcome) ? "the system clock and the RTC"
                                                 : "the system clock") +
                  " by " + signedDecimals(outcome.step) + " s" +
                  (outcome.hardwareClockLeftAlone
                       ? " (the RTC is set from it when its predicted error reaches 0.5 s)"
                       : "") +
                  "; rate " +
                  formatFixed6(outcome.rateBefore) + " -> " + rate + " s/day" +
                  checkDecision(outcome),
              {kCheckedId, "SKEWFIX_OFFSET=" + decimals(static_cast<double>(outcome.offset), 6),
               "SKEWFIX_STEP=" + decimals(static_cast<double>(outcome.step), 6),
               "SKEWFIX_RATE_BEFORE=" + formatFixed6(outcome.rateBefore), rateField,
               std::string("SKEWFIX_READING=") + readingWord(outcome.reading),
               rtcField(outcome)}};
    }
    case RunKind::kTimeUnknown:
      // Only a forward move is mentioned. With an adjustment of 0 the phrase drops out, but
      // SKEWFIX_ADJUSTMENT is still written.
      return {kNotice,
              std::string(kTimeUnknownText) +
                  (outcome.adjustment > 0 ? "; set the system clock forward by " +
                                                signedSeconds(outcome.adjustment) +
                                                " to the time saved before"
                                          : "") +
                  "; the drift is counted afresh from now",
              {kTimeUnknownId, adjustmentField, rateField, "SKEWFIX_RTC=absent",
               "SKEWFIX_TIME=unknown"}};
    case RunKind::kRtcAwaited:
      return {kNotice, kRtcAwaitedText, {kRtcAwaitedId, "SKEWFIX_RTC=awaited"}};
    // Leaves the switch for the failure entry below. Without a default label, compilers that warn
    // of unhandled enumerators can point out a newly added kind.
    case RunKind::kNone:
      break;
  }
  return failureEntry("the run did not finish");
}

}  // namespace

// Of the kinds of run, only a correction or a check can count as having stepped the RTC; the two
// flags then rule out one that is absent or was left as it was.
bool steppedHardwareClock(const RunOutcome& outcome) {
  return (outcome.kind == RunKind::kCorrected || outcome.kind == RunKind::kChecked) &&
         !outcome.withoutHardwareClock && !outcome.hardwareClockLeftAlone;
}

JournalEntry outcomeEntry(const RunOutcome& outcome) {
  JournalEntry entry = entryOfKind(outcome);
  // A run of kind kNone has a failure entry, which holds no rate for this field to explain.
  if (outcome.kind != RunKind::kNone) entry.fields.push_back(rateClockField(outcome));
  // Exactly 0 stands for no rest, so even one that rounds to 0.000 in the sentence gets its field.
  if (outcome.systemClockRest != 0) {
    entry.fields.push_back("SKEWFIX_SYSTEM_CLOCK_REST=" +
                           decimals(static_cast<double>(outcome.systemClockRest), 6));
  }
  return entry;
}

JournalEntry failureEntry(const std::string& message) { return {kError, message, {kFailureId}}; }

// An empty result means there is nothing to tell, as after a correction or check that had an RTC.
// The tests run from narrow to broad: a slew without an RTC also meets the later condition for a
// plain correction and would be reported as a step if that came first.
std::string consoleNotice(const RunOutcome& outcome) {
  if (outcome.kind == RunKind::kCorrected && outcome.withoutHardwareClock && outcome.slewed) {
    return "skewfix: no hardware clock (/dev/rtc0): the system clock is being slewed, but the "
           "slew will not outlast a reboot";
  }
  if (outcome.kind == RunKind::kChecked && outcome.withoutHardwareClock) {
    return "skewfix: no hardware clock (/dev/rtc0): the system clock was moved, but the move "
           "will not outlast a reboot";
  }
  if (outcome.kind == RunKind::kCorrected && outcome.withoutHardwareClock) {
    return "skewfix: no hardware clock (/dev/rtc0): the system clock was stepped, but the step "
           "will not outlast a reboot";
  }
  if (outcome.kind == RunKind::kTimeUnknown) return std::string("skewfix: ") + kTimeUnknownText;
  if (outcome.kind == RunKind::kRtcAwaited) return std::string("skewfix: ") + kRtcAwaitedText;
  if (outcome.kind == RunKind::kNetworkTime) {
    return "skewfix: network time keeps the clock (the kernel reports it synchronised), so "
           "nothing was stepped; the drift is counted afresh from now";
  }
  return "";
}
