#include "check_summary.h"

#include <vector>

#include "check_history.h"
#include "drift_fit.h"

namespace {

bool startsWith(std::string_view line, std::string_view word) {
  return line.substr(0, word.size()) == word;
}

// `most` of `points`, evenly spread over them, the first and last included.
std::vector<FitPoint> thinned(const std::vector<FitPoint>& points, std::size_t most) {
  if (points.size() <= most) return points;
  std::vector<FitPoint> kept;
  for (std::size_t i = 0; i < most; ++i) kept.push_back(points[i * (points.size() - 1) / (most - 1)]);
  return kept;
}

// The points of the series as its first `count` checks left it, but for
// those the fit over the whole series sets aside, and where it stood then.
std::vector<FitPoint> summaryPoints(const CheckHistory& history, std::size_t count,
                                    SeriesResume& resume) {
  CheckHistory older = history;
  older.checks.resize(count);
  const SeriesPoints before = rebuildSeries(older);
  resume = SeriesResume{before.start, before.corrections, before.lineOne, before.rate, before.level};
  const SeriesPoints whole = rebuildSeries(history);
  // Unless the series began afresh after them, the points of the first
  // checks begin the whole series' points.
  const bool begin = !before.checkOf.empty() && !whole.checkOf.empty() &&
                     whole.checkOf.front() == before.checkOf.front();
  const DriftFit fit = fitDrift(whole.points, whole.counted);
  std::vector<FitPoint> points;
  for (std::size_t i = 0; i < before.points.size(); ++i) {
    const bool counts = begin ? whole.counted[i] && !fit.setAside[i] : before.counted[i];
    if (counts) points.push_back(before.points[i]);
  }
  return thinned(points, kMostSummaryPoints);
}

// True when the series' first `count` checks end on a reading still unconfirmed.
bool endsUnconfirmed(const CheckHistory& history, std::size_t count) {
  CheckHistory older = history;
  older.checks.resize(count);
  return rebuildSeries(older).pending != kNoPending;
}

}  // namespace

std::string summariseChecks(std::string_view text) {
  CheckHistory history;
  std::string error;
  if (!parseHistory(text, history, error) || !history.hasSeries) return std::string(text);
  std::size_t count =
      history.checks.size() > kRecentChecksKept ? history.checks.size() - kRecentChecksKept : 0;
  // The summary ends on a decided reading: an unconfirmed one waits for the
  // check that decides it.
  while (count > 0 && endsUnconfirmed(history, count)) --count;

  const std::vector<std::string_view> lines = checksFileLines(text);
  std::size_t series = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (startsWith(lines[i], "series")) series = i;
  }
  std::string summary;
  for (std::size_t i = 0; i < series && startsWith(lines[i], "#"); ++i) {
    summary.append(lines[i]).push_back('\n');
  }
  summary.append(lines[series]).push_back('\n');
  if (count > 0 || history.resumed) {
    SeriesResume resume;
    for (const FitPoint& point : summaryPoints(history, count, resume)) {
      summary += formatPointLine(point);
    }
    summary += formatResumeLine(resume);
  }
  std::size_t check = 0;
  for (std::size_t i = series + 1; i < lines.size(); ++i) {
    if (startsWith(lines[i], "check") && check++ >= count) summary.append(lines[i]).push_back('\n');
  }
  return summary;
}
