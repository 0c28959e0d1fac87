/*
 * Turns one comparison of the clock with true time into a clock step, a drift rate and a new line
 * in checks.dat. A run locks the store, loads the rate and the earlier checks, and refuses a clock
 * set back before it asks anything. The reading is judged against the series as it stood, and only
 * then added to it; the counted points go to the estimator, whose rate is capped or clamped to
 * what time.dat can hold. Files and clock change together at the end, through one RunChange, so
 * every earlier return leaves both as they were.
 */
#include "calibration.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "answer_line.h"
#include "check_summary.h"
#include "rate_memory.h"
#include "reading_decision.h"
#include "correction.h"
#include "real_number.h"
#include "state_file.h"
#include "status_report.h"
#include "time_entry.h"
#include "transaction.h"

namespace {

const std::string kNothingChanged = nothingChanged(StateFiles::kTimeDatAndChecksDat);
const char kQuestion[] =
    "Type the correct local time as HH:MM:SS or HH:MM (a date YYYY-MM-DD before it\n"
    "if need be) and press Enter at the moment your reference clock shows it: ";

std::string oneDecimal(long double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1Lf", value);
  return text;
}

// The observation typed at the console: true time minus the clock at the
// moment of the Enter key. False at the end of input.
bool askOffset(Clock& clock, std::istream& in, std::ostream& out, bool& ended, long double& at,
               long double& offset) {
  out << "The clock shows " << localAndUtc(clock.readExact()) << ".\n" << kQuestion;
  for (std::string line;;) {
    out.flush();
    const AnswerLine got = readAnswerLine(in, line, ended);
    if (got == AnswerLine::kEnded) return false;
    // Read the clock before parsing, so that the time spent on the text does not enter the offset.
    // A typed 12:00:05 against a clock at 12:00:03 gives +2: a positive offset means the clock is
    // behind.
    at = clock.readExact();
    TimeEntry entry;
    std::string why = kAnswerTooLong;
    std::string note;  // which of a repeated hour's two moments was taken
    long double moment = 0;
    // A line too long skips the parsing and keeps the reason set above; otherwise the parser or
    // entryMoment gives its own reason.
    if (got == AnswerLine::kLine && parseTimeEntry(line, entry, why) &&
        entryMoment(entry, at, moment, why, note)) {
      offset = moment - at;
      if (std::fabs(offset) <= kSecondsPerDay) {
        if (!note.empty()) out << "\n" << note << ".\n";
        return true;
      }
      why = "that is more than a day from the clock's time: check the date, or set the clock "
            "by other means";
    }
    why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    out << "\n" << why << ".\n" << kQuestion;
  }
}

// True when the person says that a reading the checks do not confirm is
// right: `predicted` is the offset they expected, `offset` the one typed.
bool confirmReading(const ReadingDecision& decision, long double predicted, long double offset,
                    std::istream& in, std::ostream& out, bool& ended) {
  // Rounded to the one decimal printed, so that the wording fits the number: -0.04 prints as "0.0
  // s behind", not as "0.0 s ahead of".
  const bool behind = std::round(predicted * 10) >= 0;
  out << "\nThe checks so far put the clock " << oneDecimal(std::fabs(predicted))
      << (behind ? " s behind" : " s ahead of") << " the true time; you typed a time "
      << oneDecimal(std::fabs(offset)) << (offset >= 0 ? " s ahead of" : " s behind")
      << " the clock";
  if (decision.implausible) {
    out << ", which would mean a drift of " << oneDecimal(decision.impliedRate)
        << " s/day since the series began";
  }
  out << ". Is that reading right? [y/N] ";
  out.flush();
  std::string answer;
  const AnswerLine got = readAnswerLine(in, answer, ended);
  if (got == AnswerLine::kTooLong) out << "\n" << kAnswerTooLong << ".\n";
  if (got != AnswerLine::kLine) return false;
  const std::size_t first = answer.find_first_not_of(" \t");
  const std::size_t last = answer.find_last_not_of(" \t");
  // Only a single y or Y, with blanks around it allowed, confirms. "yes", an empty line and
  // anything else count as no.
  return first != std::string::npos && last == first && (answer[first] == 'y' || answer[first] == 'Y');
}

// A check refused as a correction is: the clock reads before the series
// began, or before time.dat's line 1 with a correction due. Not when the
// series' own steps explain it: a slip taken soon after the settings run
// moved the clock back before the start, and the next check must decide it.
Status refuseSetBack(long double now, Seconds lastAdjusted, long double rate,
                     const CheckHistory& history, const SeriesPoints& series) {
  const Seconds whole = static_cast<Seconds>(std::floor(now));
  std::string problem;
  Seconds corrected = whole;
  long double ownTime = 0;
  long double corrections = 0;
  // Places the present moment on the series' own time, which leaves out the steps that checks
  // made. At or after zero there, a clock reading before history.start is explained by those
  // steps.
  const bool placedAfterTheStart =
      placeInSeries(series, lastAdjusted, rate, now, ownTime, corrections) && ownTime >= 0;
  if (whole < lastAdjusted && correctedTime(whole, lastAdjusted, rate, corrected) &&
      corrected != whole) {
    problem = clockSetBack(lastAdjusted - whole, kLastCorrection);
  } else if (history.hasSeries && whole < history.start && !placedAfterTheStart) {
    problem = clockSetBack(history.start - whole, "the series of checks began");
  }
  if (problem.empty()) return Status::Ok();
  return Status::Error(problem + kNothingChanged + ": set the clock right, then run 'skewfix adjust'");
}

// A reading and what the checks so far make of it; `placed` false when it
// begins the series.
struct JudgedReading {
  // Its offset is on the series' scale and can differ from CheckRecord::offset; the difference
  // between the two converts any predicted or fitted value back to the present clock.
  FitPoint point;
  bool placed = false;
  ReadingDecision decision;
};

// Takes the reading into `check` (its moment and offset): the one given, or
// one typed, which the person confirms first when the checks do not.
Status takeReading(const CheckOptions& options, Clock& clock, const SeriesPoints& series,
                   long double rate, std::istream& in, std::ostream& out, CheckRecord& check,
                   JudgedReading& judged) {
  // Run again for each reading typed, since a new moment and offset give a new point and a new
  // decision.
  const auto judge = [&] {
    judged.placed = placeCheck(series, check, judged.point);
    judged.decision =
        judged.placed ? decideReading(series, judged.point, rate) : ReadingDecision();
  };
  // A given offset is never put to the person: it is accepted even when judged unconfirmed, and
  // the decision still says so.
  if (options.offsetGiven) {
    check.at = clock.readExact();
    check.offset = options.offset;
    judge();
    return Status::Ok();
  }
  for (bool ended = false;;) {
    if (!askOffset(clock, in, out, ended, check.at, check.offset)) {
      return Status::Error("no time was typed before the input ended" +
                           kNothingChanged);
    }
    judge();
    // A reading that begins the series has nothing to be compared with, so it needs no
    // confirmation.
    if (!judged.placed || judged.decision.reading != Reading::kUnconfirmed) return Status::Ok();
    // Brings the prediction from the series' scale to the clock as it shows now. With 11
    // predicted, a point offset of 12 and a typed offset of 2, the person reads 11 - (12 - 2) = 1
    // s behind.
    const long double predicted =
        judged.decision.predicted - (judged.point.offset - check.offset);
    // Confirming accepts the reading but leaves it marked kUnconfirmed, so runCheck steps the
    // clock by it and does not refit the rate.
    if (confirmReading(judged.decision, predicted, check.offset, in, out, ended)) {
      return Status::Ok();
    }
    if (ended) {
      return Status::Error("no time was confirmed before the input ended" +
                           kNothingChanged);
    }
    out << "\n";
  }
}

}  // namespace

// Looks at the points alone: the rate in force and the other facts play no part in this estimate.
DriftFit fitSeries(const CheckFacts& facts) { return fitFollowingRate(facts.points); }

Status runCheck(const CheckOptions& options, Clock& clock, StateWithChecks& store,
                std::istream& in, std::ostream& out, RunOutcome& outcome) {
  // The lock comes before the first read, as the new contents are built from the texts read here.
  if (Status locked = store.lock(); !locked.ok()) return locked;

  std::optional<std::string> stateText;
  if (Status read = store.read(stateText); !read.ok()) {
    return Status::Error(read.message() + kNothingChanged);
  }
  Seconds lastAdjusted = 0;
  long double rate = 0;
  if (stateText) loadState(*stateText, lastAdjusted, rate);
  // A missing time.dat ends here too, since lastAdjusted is then still 0.
  if (lastAdjusted == 0 || !isUsableRate(rate)) {
    return Status::Error("time.dat here holds no usable rate: run skewfix adjust first");
  }
  std::string checksText;
  if (Status read = store.readChecks(checksText); !read.ok()) {
    return Status::Error(read.message() + kNothingChanged);
  }
  CheckHistory history;
  std::string damage;
  if (!parseHistory(checksText, history, damage)) {
    return Status::Error(std::string(kChecksFileName) + " " + damage + kNothingChanged +
                         "; run 'skewfix adjust' to begin a new series, or move it aside");
  }

  SeriesPoints series = rebuildSeries(history);
  if (Status refused = refuseSetBack(clock.readExact(), lastAdjusted, rate, history, series);
      !refused.ok()) {
    return refused;
  }

  CheckRecord check;
  check.before = lastAdjusted;
  check.rate = rate;
  check.offTime = options.offTime;
  JudgedReading judged;
  if (Status taken = takeReading(options, clock, series, rate, in, out, check, judged);
      !taken.ok()) {
    return taken;
  }
  const FitPoint& point = judged.point;
  const ReadingDecision& decision = judged.decision;
  check.reading = decision.reading;

  // The clock as the previous check left it: a check that moved it by hours
  // (a slip) does not count those hours as time passed.
  const long double previous = series.points.empty() ? check.at
                                : series.checkOf.back() == kSeriesStart
                                    ? static_cast<long double>(history.start)
                                : series.checkOf.back() == kSummarised
                                    ? history.resume.start + history.resume.corrections +
                                          series.points.back().ownTime
                                    : history.checks[series.checkOf.back()].at +
                                          history.checks[series.checkOf.back()].step;
  // Kept before addCheck, which is given the series to change: the report below has to name the
  // check that was pending, or the slip, before this reading came.
  const std::size_t pendingBefore = series.pending;
  const std::size_t slipBefore = series.slip;
  // The index is the one this check will have once written. It is not in history.checks yet, which
  // is why checkAt falls back on check.at for it.
  addCheck(series, check, history.checks.size());
  check.level = series.points.back().level;

  CheckReport report;
  report.offset = check.offset;
  report.pendingDrift =
      (check.at - static_cast<long double>(lastAdjusted)) * rate / kSecondsPerDay;
  report.hasPrevious = !series.points.empty() && series.points.size() > 1;
  report.sincePrevious = check.at - previous;
  report.rateBefore = rate;
  report.beganSeries = series.points.size() == 1;
  report.restartedBecause = series.restartedBecause;
  // The first point is not counted as a check, so a series of one point reports 0.
  report.checksCounted = series.points.size() - 1;
  report.reading = check.reading;
  report.predicted = decision.predicted - (point.offset - check.offset);
  report.band = decision.hasBand ? decision.band : 0;
  report.implausible = decision.implausible;
  report.impliedRate = decision.impliedRate;
  // The sign turns because an offset is true time minus the clock: a clock moved forward by 3 s
  // lowers the offset by 3.
  report.clockMovedBy = -decision.shift;
  const auto checkAt = [&](std::size_t index) {
    if (index == kSummarised) return std::string("a check summarised in ") + kChecksFileName;
    return index == kSeriesStart
               ? "the series start (" + localAndUtc(static_cast<long double>(history.start)) + ")"
               : "the check of " + localAndUtc(index < history.checks.size()
                                                   ? history.checks[index].at
                                                   : check.at);
  };
  if (decision.slipSetAside && pendingBefore != kNoPending) {
    report.slipSetAside = checkAt(series.checkOf[pendingBefore]);
  }
  if ((check.reading == Reading::kShift || check.reading == Reading::kConfirms) &&
      pendingBefore != kNoPending) {
    report.shiftSince = checkAt(series.checkOf[pendingBefore]);
  }
  if (check.reading == Reading::kRestart && slipBefore != kNoPending) {
    report.shiftSince = checkAt(series.checkOf[slipBefore]);
  }

  // The points that count, and where each is in the series.
  std::vector<FitPoint> counted;
  // Leads from a place in fit.setAside, which follows the counted points, back to the place in the
  // whole series.
  std::vector<std::size_t> countedIndex;
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    if (series.counted[i]) counted.push_back(series.points[i]), countedIndex.push_back(i);
  }
  DriftFit fit;
  if (report.beganSeries) {
    fit.why = "this check begins the series: the next ones will measure the rate";
  } else if (check.reading == Reading::kUnconfirmed) {
    fit.why = "this reading is unconfirmed";
  } else {
    // The third fact is the part of the offset that the present rate does not explain: an offset
    // of -3.1 s with -2.5 s pending leaves -0.6 s.
    fit = options.estimate(CheckFacts{counted, rate, check.offset - report.pendingDrift,
                                      report.sincePrevious});
  }
  check.newRate = rate;
  if (fit.usable) {
    // Rounded as time.dat stores it before the limits are tested, so that they apply to the value
    // that will be read back.
    long double fitted = storedRate(fit.rate);
    // No clock drifts faster: a fit beyond it rests on readings that are wrong.
    if (std::fabs(fitted) > kFastestDrift) {
      fitted = std::copysign(kFastestDrift, fit.rate);
      report.rateCapped = true;
    }
    // A clock this good still needs a rate time.dat can hold: the smallest.
    if (isTooSmallRate(fitted)) {
      // The sign of the fit is kept, so a slightly negative rate becomes the smallest negative
      // one, not a positive one.
      fitted = storedRate(std::copysign(0.000101L, fit.rate));
      report.rateClamped = true;
    }
    report.rateFitted = fit.rate;
    if (isUsableRate(fitted)) {
      check.newRate = fitted;
      report.rateChanged = true;
      report.rateMargin = fit.rateMargin;
    } else {
      fit.why = "the fitted rate " + formatFixed6(fit.rate) + " s/day cannot be used";
    }
  }
  report.rateAfter = check.newRate;
  check.step = check.offset;
  // This check's own point, the last one added. Its level must be one the fit used points on, or
  // there is no line to read an offset from.
  const FitPoint& now = series.points.back();
  const bool levelFitted = now.level >= 0 && static_cast<std::size_t>(now.level) < fit.levels.size() &&
                           fit.levels[now.level].used > 0;
  if (options.stepByFit && fit.usable && fit.used >= 4 && levelFitted) {
    // The line's offset at this moment, brought back to the present clock. Stepping by it rather
    // than by the reading keeps the error of a single reading from going straight into the clock.
    const long double fitted =
        fittedOffset(fit, now.ownTime, now.level) - (now.offset - check.offset);
    // A fitted step of more than a day is not taken: check.step stays at the offset read.
    if (std::fabs(fitted) <= kSecondsPerDay) {
      check.step = fitted;
      report.steppedByFit = true;
      report.readingSetAside = fit.setAside.back();
      report.stepMargin = fittedOffsetMargin(fit, now.ownTime, now.level);
    }
  }
  // The line before a restart was wrong (a move before the first check looked
  // like drift): the move is measured on the line refitted without it.
  if (check.reading == Reading::kRestart && fit.usable && levelFitted &&
      slipBefore != kNoPending && now.level >= 1) {
    report.clockMovedBy = clockMovedAt(fit, now.level);
  }
  report.step = check.step;
  report.keptBecause = fit.why;
  for (std::size_t k = 0; k < fit.setAside.size() && k < countedIndex.size(); ++k) {
    if (fit.setAside[k]) report.setAside.push_back(checkAt(series.checkOf[countedIndex[k]]));
  }

  // The drift is made up to now on the moved clock.
  check.after = static_cast<Seconds>(std::floor(clock.readExact() + check.step));
  const Seconds whole = static_cast<Seconds>(std::llround(check.step));
  // The first check leaves no check line of its own: it becomes the start of the series, at the
  // corrected time and with the rate in force.
  if (!history.hasSeries) {
    store.setChecks(withNewSeries(checksText, check.after, check.newRate, options.offTime));
  } else if (checksText.size() + 300 >= kMostChecksBytes) {
    // Near the size limit the older checks are summarised first, with 300 bytes kept as room for
    // the new line, and this check is still written in full after the summary.
    store.setChecks(summariseChecks(checksText) + formatCheckLine(check));
  } else {
    store.setChecks(checksText + formatCheckLine(check));
  }
  RunChange change;
  change.state =
      formatState(check.after, check.newRate, daysBetween(lastAdjusted, check.after), whole);
  if (check.step != 0) change.moves.push_back(ClockChange::exactStep(check.step));
  change.files = StateFiles::kTimeDatAndChecksDat;
  // The outcome and the report follow only when this succeeds, so a failed change is not announced
  // as a check made.
  if (Status made = carryOut(clock, store, change); !made.ok()) return made;
  outcome.kind = RunKind::kChecked;
  outcome.offset = check.offset;
  outcome.step = check.step;
  outcome.rateBefore = rate;
  outcome.rate = check.newRate;
  outcome.days = daysBetween(lastAdjusted, check.after);
  outcome.reading = check.reading;
  outcome.clockMovedBy = report.clockMovedBy;
  outcome.slipSetAside = !report.slipSetAside.empty();
  outcome.rateCapped = report.rateCapped;
  outcome.rateClamped = report.rateClamped;
  out << formatCheckReport(report);
  out.flush();
  return Status::Ok();
}
