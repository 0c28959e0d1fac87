// Any bytes as checks.dat: reading never misbehaves; what it reads rebuilds
// into a series and fits without a crash, its lines read back the same, and
// its summary reads back too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check_history.h"
#include "check_summary.h"
#include "drift_fit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckHistory history;
  std::string error;
  if (!parseHistory(text, history, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const SeriesPoints series = rebuildSeries(history);
  if (series.points.size() != series.checkOf.size()) std::abort();
  fitDrift(series.points);

  if (!history.hasSeries) return 0;
  std::string again = formatSeriesLine(history.start, history.rate);
  for (const FitPoint& point : history.summary) again += formatPointLine(point);
  if (history.resumed) again += formatResumeLine(history.resume);
  for (const CheckRecord& check : history.checks) again += formatCheckLine(check);
  CheckHistory reread;
  if (!parseHistory(again, reread, error) || reread.checks.size() != history.checks.size() ||
      reread.summary.size() != history.summary.size() || reread.resumed != history.resumed ||
      reread.start != history.start) {
    std::abort();
  }
  // A summary of it reads back, and so does a check after that.
  const std::string summary = summariseChecks(text);
  if (!parseHistory(summary, reread, error)) std::abort();
  return 0;
}
