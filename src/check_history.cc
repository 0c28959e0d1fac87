#include "check_history.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "correction.h"
#include "real_number.h"
#include "record_fields.h"

namespace {

constexpr long double kLatestTime = 9.2e18L;  // seconds, well inside Seconds
// Far more moves by other means than a series can hold checks.
constexpr Seconds kMostLevels = 1000000;

constexpr char kHeader[] = "# skewfix: checks of the clock against a reference; see skewfix(8)\n";

std::string utcComment(long double time) {
  const std::time_t whole = static_cast<std::time_t>(std::floor(time));
  std::tm fields{};
  char text[48] = "";
  if (gmtime_r(&whole, &fields) != nullptr) {
    std::strftime(text, sizeof text, "  # %Y-%m-%d %H:%M:%S UTC", &fields);
  }
  return text;
}

bool startsWith(std::string_view line, std::string_view word) {
  return line.substr(0, word.size()) == word;
}

// Rates as six decimals of a usable rate can show them: no more than a day a
// day either way, but possibly 0.000100, which time.dat would refuse.
bool isPlausibleRate(long double rate) { return std::fabs(rate) <= kSecondsPerDay; }

// Optional `off=S off-extra=X`.
bool parseOffTime(FieldReader& fields, OffTimeTotals& offTime) {
  FieldReader ahead = fields;
  if (!ahead.real("off", offTime.seconds)) return true;
  fields = ahead;
  offTime.known = true;
  return offTime.seconds >= 0 && offTime.seconds < kLatestTime &&
         fields.real("off-extra", offTime.extra) && std::fabs(offTime.extra) < kLatestTime;
}

std::string offTimeFields(const OffTimeTotals& offTime) {
  if (!offTime.known) return "";
  return " off=" + formatNanos(offTime.seconds) + " off-extra=" + formatNanos(offTime.extra);
}

bool parseSeries(std::string_view line, CheckHistory& history) {
  FieldReader fields(line);
  return fields.word("series") && fields.integer("start", history.start) &&
         fields.real("rate", history.rate) && parseOffTime(fields, history.offTime) &&
         fields.atEnd() && isPlausibleRate(history.rate) && isPlausibleSecond(history.start);
}

const std::vector<std::string_view> kReadingWords = {"agreed", "unconfirmed", "shift",
                                                     "restart", "confirms"};

}  // namespace

const char* readingWord(Reading reading) {
  return kReadingWords[static_cast<std::size_t>(reading)].data();
}

namespace {

// The decision at the end of a check line, when there is one.
bool parseDecision(FieldReader& fields, CheckRecord& check) {
  if (fields.atEnd()) return true;
  Seconds level = 0;
  if (!fields.integer("level", level) || level < 0 || level > kMostLevels) return false;
  check.level = static_cast<int>(level);
  const int reading = fields.choice("reading", kReadingWords);
  check.reading = static_cast<Reading>(reading);
  return reading >= 0 && fields.atEnd();
}

bool parseCheck(std::string_view line, CheckRecord& check) {
  FieldReader fields(line);
  return fields.word("check") && fields.real("at", check.at) &&
         fields.real("offset", check.offset) && fields.real("step", check.step) &&
         fields.integer("before", check.before) &&
         fields.integer("after", check.after) && fields.real("rate", check.rate) &&
         fields.real("new-rate", check.newRate) && parseOffTime(fields, check.offTime) &&
         parseDecision(fields, check) &&
         isPlausibleSecond(check.before) && isPlausibleSecond(check.after) &&
         std::fabs(check.at) < kLatestTime && std::fabs(check.offset) <= kSecondsPerDay &&
         std::fabs(check.step) <= kSecondsPerDay &&
         isPlausibleRate(check.rate) && isPlausibleRate(check.newRate);
}


// A summary's point. Its offset is the clock's without any correction,
// which grows with the series' length: bounded only as times are.
bool parsePoint(std::string_view line, FitPoint& point) {
  FieldReader fields(line);
  Seconds level = 0;
  if (!(fields.word("point") && fields.real("own", point.ownTime) &&
        fields.real("offset", point.offset) && fields.integer("level", level) && fields.atEnd() &&
        std::fabs(point.ownTime) < kLatestTime && std::fabs(point.offset) < kLatestTime &&
        level >= 0 && level <= kMostLevels)) {
    return false;
  }
  point.level = static_cast<int>(level);
  return true;
}

bool parseResume(std::string_view line, SeriesResume& resume) {
  FieldReader fields(line);
  Seconds level = 0;
  if (!(fields.word("resume") && fields.real("start", resume.start) &&
        fields.real("corrections", resume.corrections) &&
        fields.integer("line-one", resume.lineOne) && fields.real("rate", resume.rate) &&
        fields.integer("level", level) && fields.atEnd() &&
        std::fabs(resume.start) < kLatestTime && std::fabs(resume.corrections) < kLatestTime &&
        isPlausibleSecond(resume.lineOne) && isPlausibleRate(resume.rate) && level >= 0 &&
        level <= kMostLevels)) {
    return false;
  }
  resume.level = static_cast<int>(level);
  return true;
}

bool isBlank(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '#';
}

}  // namespace

bool parseHistory(std::string_view text, CheckHistory& history, std::string& error) {
  history = CheckHistory();
  if (text.size() >= kMostChecksBytes) {
    error = "is larger than " + std::to_string(kMostChecksBytes / 1024) + " KiB";
    return false;
  }
  const std::vector<std::string_view> lines = checksFileLines(text);
  std::size_t first = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (startsWith(lines[i], "series")) first = i;
  }
  const auto damaged = [&](std::size_t i) {
    const std::string_view line = lines[i];
    error = "line " + std::to_string(i + 1) + " is damaged: '" +
            std::string(line.substr(0, 60)) + (line.size() > 60 ? "...'" : "'");
    return false;
  };
  std::size_t lastPoint = 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (isBlank(line)) continue;
    bool read = false;
    if (startsWith(line, "series") && !history.hasSeries) {
      read = history.hasSeries = parseSeries(line, history);
    } else if (startsWith(line, "point") && history.hasSeries && !history.resumed &&
               history.checks.empty()) {
      FitPoint point;
      read = parsePoint(line, point);
      if (read) history.summary.push_back(point);
      lastPoint = i;
    } else if (startsWith(line, "resume") && history.hasSeries && !history.resumed &&
               history.checks.empty()) {
      read = history.resumed = parseResume(line, history.resume);
    } else if (startsWith(line, "check") && history.hasSeries &&
               (history.summary.empty() || history.resumed)) {
      CheckRecord check;
      read = parseCheck(line, check);
      if (read) history.checks.push_back(check);
    }
    if (!read) return damaged(i);
  }
  // Points with nothing to say where the series stood after them.
  if (!history.summary.empty() && !history.resumed) return damaged(lastPoint);
  return true;
}

std::string formatSeriesLine(Seconds start, long double rate, const OffTimeTotals& offTime) {
  return "series start=" + std::to_string(start) + " rate=" + formatFixed6(rate) +
         offTimeFields(offTime) + utcComment(start) + "\n";
}

std::string formatCheckLine(const CheckRecord& check) {
  return "check at=" + formatNanos(check.at) + " offset=" + formatNanos(check.offset) +
         " step=" + formatNanos(check.step) +
         " before=" + std::to_string(check.before) + " after=" + std::to_string(check.after) +
         " rate=" + formatFixed6(check.rate) + " new-rate=" + formatFixed6(check.newRate) +
         offTimeFields(check.offTime) + " level=" + std::to_string(check.level) + " reading=" + readingWord(check.reading) +
         utcComment(check.at) + "\n";
}

std::string formatPointLine(const FitPoint& point) {
  return "point own=" + formatNanos(point.ownTime) + " offset=" + formatNanos(point.offset) +
         " level=" + std::to_string(point.level) + "\n";
}

std::string formatResumeLine(const SeriesResume& resume) {
  return "resume start=" + formatNanos(resume.start) +
         " corrections=" + formatNanos(resume.corrections) +
         " line-one=" + std::to_string(resume.lineOne) + " rate=" + formatFixed6(resume.rate) +
         " level=" + std::to_string(resume.level) + "\n";
}

std::vector<std::string_view> checksFileLines(std::string_view text) {
  return recordFileLines(text);
}

std::string withNewSeries(std::string_view text, Seconds start, long double rate,
                          const OffTimeTotals& offTime) {
  const std::vector<std::string_view> lines = checksFileLines(text);
  // The oldest series go while what is left would take more than half the room.
  std::size_t first = 0;
  const auto restSize = [&](std::size_t i) {
    return text.size() - static_cast<std::size_t>(lines[i].data() - text.data());
  };
  while (first < lines.size() && restSize(first) >= kMostChecksBytes / 2) {
    do ++first;
    while (first < lines.size() && !startsWith(lines[first], "series"));
  }
  std::string kept;
  bool closes = false;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (lines[i] == std::string_view(kHeader, sizeof kHeader - 2) || lines[i].empty()) continue;
    kept.append(lines[i]).push_back('\n');
    closes = closes || startsWith(lines[i], "series");
  }
  if (closes) kept += "# closed by a new series: the checks above no longer count" + utcComment(start) + "\n";
  return kHeader + kept + formatSeriesLine(start, rate, offTime);
}

std::size_t checksInLastSeries(std::string_view text) {
  CheckHistory history;
  std::string error;
  return parseHistory(text, history, error) ? history.checks.size() : 0;
}

namespace {

// Own time 0 at the clock reading `start`, with the clock right there.
void beginAt(SeriesPoints& series, long double start, std::size_t check) {
  series.points.assign(1, FitPoint{0, 0});
  series.checkOf.assign(1, check);
  series.counted.assign(1, true);
  series.level = 0;
  series.pending = kNoPending;
  series.slip = kNoPending;
  series.start = start;
  series.corrections = 0;
}

}  // namespace

bool placeInSeries(const SeriesPoints& series, Seconds lineOne, long double rate,
                   long double now, long double& ownTime, long double& corrections) {
  const long double followingRate = series.rate + kSecondsPerDay;
  Seconds moved = 0;
  if (series.points.empty() || rate != series.rate || lineOne < series.lineOne ||
      followingRate <= 0 || __builtin_sub_overflow(lineOne, series.lineOne, &moved)) {
    return false;
  }
  // Each normal run moved line 1 on by its step plus the own time that step
  // made up: step × (1 + 86400 ÷ rate).
  long double runs = static_cast<long double>(moved) * series.rate / followingRate;
  // The steps were whole seconds, and each left out under a second of own
  // time, worth |rate| ÷ (86400 + rate) of a run: while the sum of those
  // cannot reach half a second, a number that near a whole one is exact. The
  // kernel's frequency makes the drift up as the clock runs, not in whole
  // seconds: then the number is rarely that near a whole one, and is taken as
  // it is.
  const long double nearest = std::roundl(runs);
  if (std::fabs(runs) * std::fabs(series.rate) < followingRate &&
      std::fabs(runs - nearest) * followingRate <= std::fabs(runs) * std::fabs(series.rate)) {
    runs = nearest;
  }
  corrections = series.corrections + runs;
  ownTime = now - series.start - corrections;
  return true;
}

bool placeCheck(const SeriesPoints& series, const CheckRecord& check, FitPoint& point) {
  long double corrections = 0;
  if (!placeInSeries(series, check.before, check.rate, check.at, point.ownTime, corrections)) {
    return false;
  }
  point.offset = corrections + check.offset;
  point.level = series.level;
  return true;
}

void addCheck(SeriesPoints& series, const CheckRecord& check, std::size_t index) {
  long double ownTime = 0;
  long double corrections = 0;
  if (placeInSeries(series, check.before, check.rate, check.at, ownTime, corrections)) {
    // A reading that agrees with an unconfirmed one confirms it: the clock
    // was moved by other means, and the new level begins there. Otherwise the
    // unconfirmed reading stays out of the fit, a slip.
    const bool confirms = (check.reading == Reading::kShift ||
                           check.reading == Reading::kRestart) && series.pending != kNoPending;
    if (confirms) series.counted[series.pending] = true, ++series.level;
    if (confirms && check.reading == Reading::kRestart && series.slip != kNoPending) {
      series.counted[series.slip] = true;
      series.points[series.slip].level = series.level;
    }
    if (check.reading == Reading::kConfirms && series.pending != kNoPending) {
      series.counted[series.pending] = true;
    }
    // Confirmed on the level the clock is on, or a slip from it: either way
    // measured against that level's line, not the one a later move begins.
    if (!confirms && series.pending != kNoPending) {
      series.points[series.pending].level = series.level;
    }
    const bool unconfirmed = check.reading == Reading::kUnconfirmed;
    series.slip = unconfirmed ? series.pending : kNoPending;
    series.pending = unconfirmed ? series.points.size() : kNoPending;
    series.points.push_back(
        FitPoint{ownTime, corrections + check.offset, series.level + (unconfirmed ? 1 : 0)});
    series.checkOf.push_back(index);
    series.counted.push_back(!unconfirmed);
    series.corrections = corrections + check.step;
  } else {
    series.restartedBecause =
        series.points.empty()       ? "there was no series of checks yet"
        : check.rate != series.rate ? "time.dat's rate was not the one the check before left"
                                    : "time.dat's line 1 did not follow from the check before";
    beginAt(series, check.at + check.step, index);
  }
  series.lineOne = check.after;
  series.rate = check.newRate;
}

SeriesPoints rebuildSeries(const CheckHistory& history) {
  SeriesPoints series;
  if (!history.hasSeries) return series;
  beginAt(series, static_cast<long double>(history.start), kSeriesStart);
  series.lineOne = history.start;
  series.rate = history.rate;
  if (history.resumed) {
    series.points = history.summary;
    series.checkOf.assign(series.points.size(), kSummarised);
    series.counted.assign(series.points.size(), true);
    series.level = history.resume.level;
    for (const FitPoint& point : series.points) series.level = std::max(series.level, point.level);
    series.start = history.resume.start;
    series.corrections = history.resume.corrections;
    series.lineOne = history.resume.lineOne;
    series.rate = history.resume.rate;
  }
  for (std::size_t i = 0; i < history.checks.size(); ++i) addCheck(series, history.checks[i], i);
  return series;
}

Status StateWithChecks::readChecks(std::string& text) {
  std::optional<std::string> stored;
  const Status read = checks_.read(stored);
  text = stored.value_or("");
  return read;
}

Status StateWithChecks::stage(const std::string& text) {
  if (startSeries_) {
    startSeries_ = false;
    Seconds start = 0;
    long double rate = 0;
    loadState(text, start, rate);
    // A new series needs none of the old checks; those that cannot be read
    // are not kept above it.
    std::string old;
    if (!readChecks(old).ok()) old.clear();
    closedChecks_ = checksInLastSeries(old);
    setChecks(withNewSeries(old, start, rate, offTime_));
  }
  if (Status staged = state_.stage(text); !staged.ok()) return staged;
  if (checksChanged_) {
    if (!readChecks(checksBefore_).ok()) checksBefore_.clear();
    if (Status staged = checks_.stage(checksText_); !staged.ok()) {
      state_.discard();
      return staged;
    }
    checksStaged_ = true;
    checksChanged_ = false;
  }
  return Status::Ok();
}

Status StateWithChecks::commit() {
  if (!checksStaged_) return state_.commit();
  if (Status committed = checks_.commit(); !committed.ok()) return committed;
  checksStaged_ = false;
  const Status committed = state_.commit();
  // Put checks.dat back as it was, so that it names no check that did not
  // happen. A crash before this leaves a line that rebuildSeries sees through.
  if (!committed.ok() && checks_.stage(checksBefore_).ok() && !checks_.commit().ok()) {
    checks_.discard();
  }
  return committed;
}

void StateWithChecks::discard() {
  if (checksStaged_) checks_.discard();
  checksStaged_ = false;
  state_.discard();
}
