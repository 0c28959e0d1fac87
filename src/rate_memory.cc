#include "rate_memory.h"

#include <cmath>
#include <cstddef>

#include "correction.h"

namespace {

// The checks a memory is judged on: those of the last two years, as long as
// the longest memory tried. Older ones say less of the rate now.
constexpr long double kJudgedSpan = 720 * kSecondsPerDay;

// The weighted sums of one level's points, own time counted from `origin`.
struct LevelSums {
  long double weight = 0, time = 0, offset = 0, timeTime = 0, timeOffset = 0;
  void decay(long double factor) {
    weight *= factor, time *= factor, offset *= factor, timeTime *= factor, timeOffset *= factor;
  }
  void add(long double t, long double y) {
    weight += 1, time += t, offset += y, timeTime += t * t, timeOffset += t * y;
  }
};

struct Score {
  long double squares = 0;
  int predictions = 0;
};

// Walks the points in order, predicting each judged one from the weighted
// line through those before it (the same least squares as fitDrift's, its
// weights decaying by e^(-age / memory)), in one pass: a refit at every
// check would cost a long series seconds. `used` marks the points that
// enter the line, blunders left out.
Score scoreOf(const std::vector<FitPoint>& points, const std::vector<bool>& used,
              const std::vector<bool>& judged, long double memory) {
  Score score;
  std::vector<LevelSums> levels;
  const long double origin = points.empty() ? 0 : points.front().ownTime;
  long double latest = origin;
  std::vector<long double> levelFirst;  // each level's first own time
  long double longest = 0;              // the longest span of a level's points
  for (std::size_t k = 0; k < points.size(); ++k) {
    const FitPoint& point = points[k];
    if (point.level < 0) continue;
    const long double t = point.ownTime - origin;
    if (!std::isinf(memory) && point.ownTime > latest) {
      for (LevelSums& level : levels) level.decay(std::exp(-(point.ownTime - latest) / memory));
    }
    latest = std::fmax(latest, point.ownTime);
    const std::size_t at = static_cast<std::size_t>(point.level);
    if (judged[k] && at < levels.size() && levels[at].weight > 0 && longest >= kShortestSeries) {
      long double spread = 0, product = 0;
      for (const LevelSums& level : levels) {
        if (!(level.weight > 0)) continue;
        spread += level.timeTime - level.time * level.time / level.weight;
        product += level.timeOffset - level.time * level.offset / level.weight;
      }
      if (spread > 0) {
        const long double slope = product / spread;
        const LevelSums& level = levels[at];
        const long double predicted = (level.offset - slope * level.time) / level.weight + slope * t;
        score.squares += (point.offset - predicted) * (point.offset - predicted);
        ++score.predictions;
      }
    }
    if (!used[k]) continue;
    if (at >= levels.size()) levels.resize(at + 1), levelFirst.resize(at + 1, t);
    if (!(levels[at].weight > 0)) levelFirst[at] = t;
    levels[at].add(t, point.offset);
    longest = std::fmax(longest, t - levelFirst[at]);
  }
  return score;
}

}  // namespace

DriftFit fitFollowingRate(const std::vector<FitPoint>& points, const std::vector<bool>& counted) {
  const DriftFit all = fitDrift(points, counted);
  if (!all.usable) return all;
  std::vector<bool> countedAll(points.size(), true);
  for (std::size_t i = 0; i < points.size() && i < counted.size(); ++i) countedAll[i] = counted[i];
  long double latest = points.front().ownTime;
  for (const FitPoint& point : points) latest = std::fmax(latest, point.ownTime);

  // Judged: the counted checks of the last two years. A reading far from its
  // prediction did not count (see reading_decision.h).
  std::vector<bool> judged(points.size(), false);
  for (std::size_t k = 1; k < points.size(); ++k) {
    judged[k] = countedAll[k] && latest - points[k].ownTime <= kJudgedSpan;
  }
  // The line through them leaves out what the fit sets aside as blunders.
  const auto usedBy = [&](const DriftFit& fit) {
    std::vector<bool> used(points.size());
    for (std::size_t k = 0; k < points.size(); ++k) used[k] = countedAll[k] && !fit.setAside[k];
    return used;
  };
  const Score kept = scoreOf(points, usedBy(all), judged, kRemembersAll);
  if (kept.predictions < kFewestPredictions) return all;

  long double bestSquares = kept.squares * kClearlyBetter;
  DriftFit best = all;
  for (const long double days : kMemoriesTried) {
    // A fit that forgets finds blunders among its latest points only: those
    // older are the whole series' (see fitDrift).
    DriftFit forgetting = fitDrift(points, counted, days * kSecondsPerDay);
    if (!forgetting.usable) continue;
    std::vector<bool> used = usedBy(forgetting);
    for (std::size_t k = 0; k < points.size(); ++k) {
      if (latest - points[k].ownTime > 3 * forgetting.memory) used[k] = used[k] && !all.setAside[k];
    }
    const Score score = scoreOf(points, used, judged, forgetting.memory);
    // Judged on the same checks as all of them, or not at all.
    if (score.predictions != kept.predictions) continue;
    if (score.squares < bestSquares) bestSquares = score.squares, best = std::move(forgetting);
  }
  return best;
}
