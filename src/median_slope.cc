#include "median_slope.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>

// How it works. For a slope s, the pairs whose slope is above s are those in
// which the later point has the larger z = offset - s * ownTime: ordering the
// points by z turns "how many slopes are above s" into counting the pairs of
// that order that are also in time order, O(n log n) with a Fenwick tree. The
// pairs with slopes between two such bounds are those the two orders put the
// other way round, and they can be numbered, so a uniform sample of them, or
// all of them, can be read out in O(n log n) too. Each round samples the
// slopes between the bounds, takes new bounds close around the median's rank
// from the sample, and counts to confirm that the median lies between them;
// once few pairs are left between the bounds, their slopes are listed and the
// middle ones picked.

namespace {

using Index = std::uint32_t;
using Count = std::uint64_t;

constexpr long double kInfinity = std::numeric_limits<long double>::infinity();

// How many entries there are at each position from 0 to size - 1: a Fenwick tree.
class PositionCounts {
 public:
  explicit PositionCounts(std::size_t size) : tree_(size + 1, 0) {
    while (highestStep_ * 2 <= size) highestStep_ *= 2;
  }

  void add(std::size_t position) {
    for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }

  // Entries at the positions below `end`.
  Index below(std::size_t end) const {
    Index count = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) count += tree_[i];
    return count;
  }

  // The position of the entry with `rank` entries at lower positions.
  std::size_t withRank(Index rank) const {
    std::size_t position = 0;
    for (std::size_t step = highestStep_; step > 0; step /= 2) {
      if (position + step < tree_.size() && tree_[position + step] <= rank) {
        position += step;
        rank -= tree_[position];
      }
    }
    return position;
  }

 private:
  std::vector<Index> tree_;
  std::size_t highestStep_ = 1;
};

// A place among the slopes: below it are those less than `slope`, and those
// equal to it too when `closed`.
struct Bound {
  long double slope;
  bool closed;
};

// A bound, the points in its order and how many slopes are below it.
struct Side {
  Bound bound;
  std::vector<Index> order;
  Count below = 0;
};

class MedianSearch {
 public:
  explicit MedianSearch(const std::vector<FitPoint>& points)
      : points_(points), timeRank_(points.size()), earlierLevels_(points.size()) {
    std::vector<Index> byTime = orderAt(Bound{-kInfinity, true});
    Index rank = 0;
    Index levelStart = 0;
    for (Index i = 0; i < byTime.size(); ++i) {
      const FitPoint& point = points_[byTime[i]];
      if (i > 0) {
        const FitPoint& before = points_[byTime[i - 1]];
        if (point.level != before.level) levelStart = i;
        if (point.level != before.level || point.ownTime != before.ownTime) ++rank;
      }
      timeRank_[byTime[i]] = rank;
      earlierLevels_[byTime[i]] = levelStart;
    }
    pairs_ = countAbove(byTime);
  }

  Count pairs() const { return pairs_; }

  // The slope of rank `rank` (from 1) among the pairs' slopes, or the mean
  // of those of ranks `rank` and `rank + 1` when `two`.
  long double select(Count rank, bool two) {
    std::vector<Target> targets = {Target{rank}};
    if (two) targets.push_back(Target{rank + 1});
    Side lower = sideAt(Bound{-kInfinity, true});
    Side upper = sideAt(Bound{kInfinity, true});
    for (int round = 0; round < kMostRounds; ++round) {
      const Count low = pendingRank(targets, true);
      const Count high = pendingRank(targets, false);
      std::vector<Index> upperPosition(points_.size());
      for (Index i = 0; i < upper.order.size(); ++i) upperPosition[upper.order[i]] = i;
      const Count between = countBetween(lower.order, upperPosition);
      // Rounding put a pair below one bound and above the other: the counts
      // cannot be trusted.
      if (between != upper.below - lower.below) break;
      if (between <= fewEnoughToList()) {
        std::vector<long double> slopes =
            slopesBetween(lower.order, upper.order, upperPosition, nullptr);
        if (slopes.size() != between) break;
        for (Target& target : targets) {
          if (std::isnan(target.slope)) target.slope = rankedSlope(slopes, target.rank - lower.below);
        }
        return meanOf(targets);
      }
      const std::vector<Count> wanted = numbersToSample(between);
      std::vector<long double> sample =
          slopesBetween(lower.order, upper.order, upperPosition, &wanted);
      if (sample.size() != wanted.size()) break;
      std::sort(sample.begin(), sample.end());
      const auto placeOf = [&](Count target) {
        return static_cast<long double>(target - lower.below) / static_cast<long double>(between) *
               static_cast<long double>(sample.size());
      };
      narrow(sample, placeOf(low), placeOf(high), targets, lower, upper);
      if (pendingRank(targets, true) == 0) return meanOf(targets);
    }
    return sampleMedian();
  }

 private:
  static constexpr int kMostRounds = 40;

  // A rank sought, and its slope once found.
  struct Target {
    Count rank;
    long double slope = std::numeric_limits<long double>::quiet_NaN();
  };

  // The lowest (or highest) rank not yet found; 0 when all are.
  static Count pendingRank(const std::vector<Target>& targets, bool lowest) {
    Count found = 0;
    for (const Target& target : targets) {
      if (std::isnan(target.slope) && (found == 0 || (target.rank < found) == lowest)) {
        found = target.rank;
      }
    }
    return found;
  }

  static long double meanOf(const std::vector<Target>& targets) {
    return targets.size() == 1 ? targets[0].slope : (targets[0].slope + targets[1].slope) / 2;
  }

  std::size_t fewEnoughToList() const { return 2 * points_.size() + 1024; }

  // Moves the bounds in around the pending ranks, guided by the sorted
  // sample of the slopes between them, in which the lowest and the highest
  // pending rank are expected at `lowPlace` and `highPlace`.
  void narrow(const std::vector<long double>& sample, long double lowPlace, long double highPlace,
              std::vector<Target>& targets, Side& lower, Side& upper) const {
    const long double size = static_cast<long double>(sample.size());
    const long double margin = 2 * std::sqrt(size);
    const long double below = std::floor(lowPlace - margin);
    const long double above = std::ceil(highPlace + margin);
    const long double middle =
        sample[std::min(static_cast<std::size_t>(lowPlace), sample.size() - 1)];
    std::vector<Bound> bounds;
    if (below >= 0) bounds.push_back(Bound{sample[static_cast<std::size_t>(below)], true});
    if (above < size) bounds.push_back(Bound{sample[static_cast<std::size_t>(above)], true});
    // When the middle is in a run of equal slopes that reaches a new bound,
    // or there is none, the slopes equal to the middle one are counted too.
    const bool run = bounds.size() < 2 || bounds.front().slope == middle ||
                     bounds.back().slope == middle;
    if (run) {
      bounds.erase(std::remove_if(bounds.begin(), bounds.end(),
                                  [&](const Bound& bound) { return bound.slope == middle; }),
                   bounds.end());
      bounds.push_back(Bound{middle, true});
      bounds.push_back(Bound{middle, false});
    }
    std::vector<Side> sides;
    for (const Bound& bound : bounds) sides.push_back(sideAt(bound));
    if (run) {
      // The ranks above the slopes less than the middle one and within those
      // up to it are the middle slope.
      const Count closedBelow = sides[sides.size() - 2].below;
      const Count openBelow = sides.back().below;
      for (Target& target : targets) {
        if (openBelow < target.rank && target.rank <= closedBelow) target.slope = middle;
      }
    }
    const Count low = pendingRank(targets, true);
    const Count high = pendingRank(targets, false);
    if (low == 0) return;
    for (Side& side : sides) {
      if (side.below < low && side.below > lower.below) {
        lower = std::move(side);
      } else if (side.below >= high && side.below < upper.below) {
        upper = std::move(side);
      }
    }
  }

  // The points in the order that puts the pairs above `bound` in time order:
  // by level, then z, ties by own time (the later first when `closed`, so
  // that a pair with exactly the bound's slope counts as below it), then by
  // offset, so that points at the same time keep one order in every bound's.
  std::vector<Index> orderAt(Bound bound) const {
    std::vector<Index> order(points_.size());
    std::iota(order.begin(), order.end(), 0);
    const std::vector<FitPoint>& p = points_;
    if (std::isinf(bound.slope)) {
      // The limit of the z order: by own time, earliest first below every slope.
      const bool earliestFirst = bound.slope < 0;
      std::sort(order.begin(), order.end(), [&](Index a, Index b) {
        if (p[a].level != p[b].level) return p[a].level < p[b].level;
        if (p[a].ownTime != p[b].ownTime) return (p[a].ownTime < p[b].ownTime) == earliestFirst;
        if (p[a].offset != p[b].offset) return p[a].offset < p[b].offset;
        return a < b;
      });
      return order;
    }
    std::vector<long double> z(points_.size());
    for (std::size_t i = 0; i < z.size(); ++i) z[i] = p[i].offset - bound.slope * p[i].ownTime;
    std::sort(order.begin(), order.end(), [&](Index a, Index b) {
      if (p[a].level != p[b].level) return p[a].level < p[b].level;
      if (z[a] != z[b]) return z[a] < z[b];
      if (p[a].ownTime != p[b].ownTime) return (p[a].ownTime > p[b].ownTime) == bound.closed;
      if (p[a].offset != p[b].offset) return p[a].offset < p[b].offset;
      return a < b;
    });
    return order;
  }

  // The pairs of the same level that `order` puts in time order.
  Count countAbove(const std::vector<Index>& order) const {
    PositionCounts seen(points_.size());
    Count above = 0;
    for (const Index q : order) {
      above += seen.below(timeRank_[q]) - earlierLevels_[q];
      seen.add(timeRank_[q]);
    }
    return above;
  }

  Side sideAt(Bound bound) const {
    Side side{bound, orderAt(bound), 0};
    side.below = pairs_ - countAbove(side.order);
    return side;
  }

  // The pairs that the lower bound's order and the upper's put the other way
  // round: those with slopes above the one bound and not above the other.
  Count countBetween(const std::vector<Index>& lowerOrder,
                     const std::vector<Index>& upperPosition) const {
    PositionCounts seen(points_.size());
    Count between = 0;
    for (Index i = 0; i < lowerOrder.size(); ++i) {
      const Index position = upperPosition[lowerOrder[i]];
      between += i - seen.below(position);
      seen.add(position);
    }
    return between;
  }

  // The slopes of the pairs between the bounds, numbered by their later
  // point in the lower order and then by the earlier one's place in the
  // upper order: those numbered in `wanted` (ascending), or all of them.
  std::vector<long double> slopesBetween(const std::vector<Index>& lowerOrder,
                                         const std::vector<Index>& upperOrder,
                                         const std::vector<Index>& upperPosition,
                                         const std::vector<Count>* wanted) const {
    std::vector<long double> slopes;
    PositionCounts seen(points_.size());
    Count numbered = 0;
    std::size_t next = 0;
    for (Index i = 0; i < lowerOrder.size(); ++i) {
      const Index q = lowerOrder[i];
      const Index position = upperPosition[q];
      const Index before = seen.below(position);
      const Index pairsHere = i - before;
      const auto take = [&](Index number) {
        const FitPoint& a = points_[upperOrder[seen.withRank(before + number)]];
        const FitPoint& b = points_[q];
        if (a.ownTime != b.ownTime) slopes.push_back((b.offset - a.offset) / (b.ownTime - a.ownTime));
      };
      if (wanted == nullptr) {
        for (Index number = 0; number < pairsHere; ++number) take(number);
      } else {
        for (; next < wanted->size() && (*wanted)[next] < numbered + pairsHere; ++next) {
          take(static_cast<Index>((*wanted)[next] - numbered));
        }
      }
      numbered += pairsHere;
      seen.add(position);
    }
    return slopes;
  }

  std::vector<Count> numbersToSample(Count between) {
    std::uniform_int_distribution<Count> number(0, between - 1);
    std::vector<Count> wanted(std::clamp<std::size_t>(points_.size(), 1024, 1 << 16));
    for (Count& n : wanted) n = number(random_);
    std::sort(wanted.begin(), wanted.end());
    return wanted;
  }

  // The slope of `rank` (from 1) among `slopes`.
  static long double rankedSlope(std::vector<long double>& slopes, Count rank) {
    const auto place = slopes.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    std::nth_element(slopes.begin(), place, slopes.end());
    return *place;
  }

  // The median of a sample of all the pairs' slopes: what is left when
  // rounding defeats the counting, as with own times too large to hold the
  // offsets' fractions.
  long double sampleMedian() {
    const Side lower = sideAt(Bound{-kInfinity, true});
    const Side upper = sideAt(Bound{kInfinity, true});
    std::vector<Index> upperPosition(points_.size());
    for (Index i = 0; i < upper.order.size(); ++i) upperPosition[upper.order[i]] = i;
    const std::vector<Count> wanted = numbersToSample(pairs_);
    std::vector<long double> sample = slopesBetween(lower.order, upper.order, upperPosition, &wanted);
    const std::size_t middle = sample.size() / 2;
    std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(middle), sample.end());
    return sample[middle];
  }

  const std::vector<FitPoint>& points_;
  std::vector<Index> timeRank_;       // by level, then own time; equal for equal times
  std::vector<Index> earlierLevels_;  // points in the levels before this point's
  Count pairs_ = 0;
  std::mt19937_64 random_{20261216};  // a fixed seed: the same work on every run
};

}  // namespace

long double medianPairSlope(const std::vector<FitPoint>& points) {
  if (points.size() > std::numeric_limits<Index>::max()) {
    throw std::length_error("medianPairSlope: too many points");
  }
  MedianSearch search(points);
  const Count pairs = search.pairs();
  if (pairs == 0) return std::numeric_limits<long double>::quiet_NaN();
  return search.select((pairs + 1) / 2, pairs % 2 == 0);
}
