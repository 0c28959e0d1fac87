#include "calibration.h"

#include <cctype>
#include <cmath>
#include <string>

#include "answer_line.h"
#include "check_summary.h"
#include "correction.h"
#include "real_number.h"
#include "state_file.h"
#include "status_report.h"
#include "time_entry.h"

namespace {

const char kNothingChanged[] = "; the clocks, time.dat and checks.dat were left as they were";
const char kQuestion[] =
    "Type the correct local time as HH:MM:SS or HH:MM (a date YYYY-MM-DD before it\n"
    "if need be) and press Enter at the moment your reference clock shows it: ";

// The observation typed at the console: true time minus the clock at the
// moment of the Enter key. False at the end of input.
bool askOffset(Clock& clock, std::istream& in, std::ostream& out, long double& at,
               long double& offset) {
  out << "The clock shows " << localAndUtc(clock.readExact()) << ".\n" << kQuestion;
  bool ended = false;
  for (std::string line;;) {
    out.flush();
    if (!readAnswerLine(in, line, ended)) return false;
    at = clock.readExact();
    TimeEntry entry;
    std::string why;
    long double moment = 0;
    if (parseTimeEntry(line, entry, why) && entryMoment(entry, at, moment, why)) {
      offset = moment - at;
      if (std::fabs(offset) <= kSecondsPerDay) return true;
      why = "that is more than a day from the clock's time: check the date, or set the clock "
            "by other means";
    }
    why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    out << "\n" << why << ".\n" << kQuestion;
  }
}

}  // namespace

DriftFit fitSeries(const CheckFacts& facts) { return fitDrift(facts.points); }

Status runCheck(const CheckOptions& options, Clock& clock, StateWithChecks& store,
                std::istream& in, std::ostream& out, RunOutcome& outcome) {
  if (Status locked = store.lock(); !locked.ok()) return locked;

  std::optional<std::string> stateText;
  if (Status read = store.read(stateText); !read.ok()) {
    return Status::Error(read.message() + kNothingChanged);
  }
  Seconds lastAdjusted = 0;
  long double rate = 0;
  if (stateText) loadState(*stateText, lastAdjusted, rate);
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

  CheckRecord check;
  check.before = lastAdjusted;
  check.rate = rate;
  if (options.offsetGiven) {
    check.at = clock.readExact();
    check.offset = options.offset;
  } else if (!askOffset(clock, in, out, check.at, check.offset)) {
    return Status::Error("no time was typed before the input ended" + std::string(kNothingChanged));
  }

  SeriesPoints series = rebuildSeries(history);
  const long double previous =
      series.points.empty() ? check.at
      : series.checkOf.back() == kSeriesStart
          ? static_cast<long double>(history.start)
          : history.checks[series.checkOf.back()].at;
  addCheck(series, check, history.checks.size());

  CheckReport report;
  report.offset = check.offset;
  report.pendingDrift =
      (check.at - static_cast<long double>(lastAdjusted)) * rate / kSecondsPerDay;
  report.hasPrevious = !series.points.empty() && series.points.size() > 1;
  report.sincePrevious = check.at - previous;
  report.rateBefore = rate;
  report.beganSeries = series.points.size() == 1;
  report.restartedBecause = series.restartedBecause;
  report.checksCounted = series.points.size() - 1;

  DriftFit fit;
  if (report.beganSeries) {
    fit.why = "this check begins the series: the next ones will measure the rate";
  } else {
    fit = options.estimate(
        CheckFacts{series.points, rate, check.offset - report.pendingDrift, report.sincePrevious});
  }
  check.newRate = rate;
  if (fit.usable) {
    long double fitted = storedRate(fit.rate);
    // A clock this good still needs a rate time.dat can hold: the smallest.
    if (isTooSmallRate(fitted)) fitted = storedRate(std::copysign(0.000101L, fit.rate));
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
  if (options.stepByFit && fit.usable && fit.used >= 4) {
    const FitPoint& now = series.points.back();
    const long double fitted = fittedOffset(fit, now.ownTime) - (now.offset - check.offset);
    if (std::fabs(fitted) <= kSecondsPerDay) {
      check.step = fitted;
      report.steppedByFit = true;
      report.readingSetAside = fit.setAside.back();
      report.stepMargin = fittedOffsetMargin(fit, now.ownTime);
    }
  }
  report.step = check.step;
  report.keptBecause = fit.why;
  for (std::size_t i = 0; i < fit.setAside.size(); ++i) {
    if (!fit.setAside[i]) continue;
    const std::size_t index = series.checkOf[i];
    report.setAside.push_back(
        index == kSeriesStart
            ? "the series start (" + localAndUtc(static_cast<long double>(history.start)) + ")"
            : "the check of " + localAndUtc(index < history.checks.size()
                                                ? history.checks[index].at
                                                : check.at));
  }

  // The drift is made up to now on the moved clock.
  check.after = static_cast<Seconds>(std::floor(clock.readExact() + check.step));
  const Seconds whole = static_cast<Seconds>(std::llround(check.step));
  if (!history.hasSeries) {
    store.setChecks(withNewSeries(checksText, check.after, check.newRate));
  } else if (checksText.size() + 300 >= kMostChecksBytes) {
    store.setChecks(summariseChecks(checksText) + formatCheckLine(check));
  } else {
    store.setChecks(checksText + formatCheckLine(check));
  }
  if (Status staged = store.stage(formatState(check.after, check.newRate,
                                              daysBetween(lastAdjusted, check.after), whole));
      !staged.ok()) {
    return Status::Error(staged.message() + kNothingChanged);
  }
  if (check.step != 0) {
    if (Status stepped = clock.stepExact(check.step); !stepped.ok()) {
      store.discard();
      return Status::Error(stepped.message() + "; time.dat and checks.dat were left as they were");
    }
  }
  if (Status committed = store.commit(); !committed.ok()) {
    // Step back before discarding, which lets held signals through again.
    const Status back = check.step == 0 ? Status::Ok() : clock.stepExact(-check.step);
    store.discard();
    if (!back.ok()) {
      return Status::Error(committed.message() + ", and stepping the clock back failed too (" +
                           back.message() + "): the clock is off the recorded state by " +
                           formatFixed6(check.step) + " s");
    }
    return Status::Error(committed.message() +
                         "; the clock was stepped back and time.dat left as it was");
  }
  outcome.kind = RunKind::kChecked;
  outcome.offset = check.offset;
  outcome.step = check.step;
  outcome.rateBefore = rate;
  outcome.rate = check.newRate;
  outcome.days = daysBetween(lastAdjusted, check.after);
  out << formatCheckReport(report);
  out.flush();
  return Status::Ok();
}
