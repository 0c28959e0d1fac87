#include "median_slope.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>

// How it works. For a slope s, the pairs whose slope is above s are those in
// which the later point has the larger z = offset - s * ownTime: ordering the
// points by z (a radix sort) turns "how many slopes are above s" into
// counting the pairs of that order that are also in time order, O(n log n)
// with a Fenwick tree. The pairs with slopes between two such bounds are
// those the two orders put the other way round: a merge sort of the one
// order into the other meets them all in O(n log n) plus one step each, and
// reads out a random sample spread over them, or all of them. Each round samples the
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
  explicit PositionCounts(std::size_t size) : tree_(size + 1, 0) {}

  void clear() { std::fill(tree_.begin(), tree_.end(), 0); }

  void add(std::size_t position) {
    for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }

  // Entries at the positions below `end`.
  Index below(std::size_t end) const {
    Index count = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) count += tree_[i];
    return count;
  }

 private:
  std::vector<Index> tree_;
};

// A place among the slopes: below it are those less than `slope`, and those
// equal to it too when `closed`.
struct Bound {
  long double slope;
  bool closed;
};

// A point's place in an order being sorted.
struct Keyed {
  std::uint64_t key;
  Index index;
  Index level;  // the rank of the point's level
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
      : points_(points), levelRank_(points.size()), timeRank_(points.size()),
        earlierLevels_(points.size()) {
    std::vector<int> levels;
    for (const FitPoint& point : points_) {
      if (levels.empty() || point.level != levels.back()) levels.push_back(point.level);
    }
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    levels_ = levels.size();
    for (Index i = 0; i < points_.size(); ++i) {
      levelRank_[i] = static_cast<Index>(
          std::lower_bound(levels.begin(), levels.end(), points_[i].level) - levels.begin());
    }
    byTime_ = orderAt(Bound{-kInfinity, true});
    const std::vector<Index>& byTime = byTime_;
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
    Side lower = lowest();
    Side upper = highest();
    for (int round = 0; round < kMostRounds; ++round) {
      const Count low = pendingRank(targets, true);
      const Count high = pendingRank(targets, false);
      const Count between = upper.below - lower.below;
      const bool listAll = between <= fewEnoughToList();
      if (listAll) {  // no more sorting: room for the list
        std::vector<Keyed>().swap(keyed_);
        std::vector<Keyed>().swap(spare_);
      }
      const std::vector<Count> wanted = listAll ? std::vector<Count>() : numbersToSample(between);
      std::vector<long double> slopes;
      slopes.reserve(listAll ? between : wanted.size());
      const bool everything = std::isinf(lower.bound.slope) && std::isinf(upper.bound.slope);
      const Count walked =
          everything ? walkAll(listAll ? nullptr : &wanted, slopes)
                     : walkBetween(lower.order, upper.order, listAll ? nullptr : &wanted, slopes);
      // Rounding put a pair below one bound and above the other, or two
      // points at one time between them: the counts cannot be trusted.
      if (walked != between || slopes.size() != (listAll ? between : wanted.size())) break;
      if (listAll) {
        for (Target& target : targets) {
          if (std::isnan(target.slope)) target.slope = rankedSlope(slopes, target.rank - lower.below);
        }
        return meanOf(targets);
      }
      std::vector<long double>& sample = slopes;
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

  std::size_t fewEnoughToList() const { return 4 * points_.size() + 1024; }

  // Moves the bounds in around the pending ranks, guided by a sample of the
  // slopes between them, in which sorted the lowest and the highest pending
  // rank are expected at `lowPlace` and `highPlace`.
  void narrow(std::vector<long double>& sample, long double lowPlace, long double highPlace,
              std::vector<Target>& targets, Side& lower, Side& upper) const {
    const long double size = static_cast<long double>(sample.size());
    // Three standard deviations of a rank's place in the sample: the bounds
    // miss the ranks once in several hundred rounds, which then repeat.
    const long double margin = 1.5L * std::sqrt(size);
    const long double below = std::floor(lowPlace - margin);
    const long double above = std::ceil(highPlace + margin);
    // The sample's values at three places, each found among those left on
    // its side of the one before.
    const auto valueAt = [&](std::size_t place, std::size_t from, std::size_t to) {
      const auto start = sample.begin();
      std::nth_element(start + static_cast<std::ptrdiff_t>(from),
                       start + static_cast<std::ptrdiff_t>(place),
                       start + static_cast<std::ptrdiff_t>(to));
      return sample[place];
    };
    const std::size_t middlePlace = std::min(static_cast<std::size_t>(lowPlace), sample.size() - 1);
    const long double middle = valueAt(middlePlace, 0, sample.size());
    std::vector<Bound> bounds;
    if (below >= 0) {
      bounds.push_back(Bound{valueAt(static_cast<std::size_t>(below), 0, middlePlace + 1), true});
    }
    if (above < size) {
      bounds.push_back(Bound{valueAt(static_cast<std::size_t>(above), middlePlace, sample.size()), true});
    }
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
    // The limit of the z order at an infinite slope is by own time, the
    // earliest first below every slope.
    const bool infinite = std::isinf(bound.slope);
    const auto zOf = [&](Index i) {
      const FitPoint& point = points_[i];
      return !infinite ? point.offset - bound.slope * point.ownTime
             : bound.slope < 0 ? point.ownTime
                               : -point.ownTime;
    };
    // By level and the double nearest z, a radix sort; then the few points
    // that share both by the whole order.
    std::vector<Keyed>& keyed = keyed_;
    keyed.resize(points_.size());
    for (Index i = 0; i < keyed.size(); ++i) {
      keyed[i] = Keyed{sortingKey(static_cast<double>(zOf(i))), i, levelRank_[i]};
    }
    // A series usually comes in time order already.
    const bool sorted = std::is_sorted(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      return a.level != b.level ? a.level < b.level : a.key < b.key;
    });
    if (!sorted) radixSort(keyed);
    const std::vector<FitPoint>& p = points_;
    const auto before = [&](const Keyed& a, const Keyed& b) {
      const long double za = zOf(a.index), zb = zOf(b.index);
      if (za != zb) return za < zb;
      const FitPoint& pa = p[a.index];
      const FitPoint& pb = p[b.index];
      if (pa.ownTime != pb.ownTime) return (pa.ownTime > pb.ownTime) == bound.closed;
      if (pa.offset != pb.offset) return pa.offset < pb.offset;
      return a.index < b.index;
    };
    for (std::size_t start = 0, end = 0; start < keyed.size(); start = end) {
      for (end = start + 1; end < keyed.size() && keyed[end].key == keyed[start].key &&
                            keyed[end].level == keyed[start].level;
           ++end) {
      }
      if (end - start > 1) {
        std::sort(keyed.begin() + static_cast<std::ptrdiff_t>(start),
                  keyed.begin() + static_cast<std::ptrdiff_t>(end), before);
      }
    }
    std::vector<Index> order(keyed.size());
    for (Index i = 0; i < order.size(); ++i) order[i] = keyed[i].index;
    return order;
  }

  // An unsigned number that orders as `value` does (zeros as one).
  static std::uint64_t sortingKey(double value) {
    if (value == 0) value = 0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    return (bits & kSign) != 0 ? ~bits : bits | kSign;
  }

  // Sorts by level, then key: stable passes over a byte of the key at a
  // time, the lowest first, then one over the level.
  void radixSort(std::vector<Keyed>& items) const {
    std::vector<Keyed>& spare = spare_;
    spare.resize(items.size());
    std::vector<Index> counts;
    const auto pass = [&](std::size_t buckets, auto digitOf) {
      counts.assign(buckets, 0);
      for (const Keyed& item : items) ++counts[digitOf(item)];
      if (counts[digitOf(items.front())] == items.size()) return;  // all alike
      Index total = 0;
      for (Index& count : counts) total += std::exchange(count, total);
      for (const Keyed& item : items) spare[counts[digitOf(item)]++] = item;
      items.swap(spare);
    };
    if (items.empty()) return;
    for (int shift = 0; shift < 64; shift += 8) {
      pass(256, [shift](const Keyed& item) { return (item.key >> shift) & 0xff; });
    }
    pass(levels_, [](const Keyed& item) { return item.level; });
  }

  // The pairs of the same level that `order` puts in time order.
  Count countAbove(const std::vector<Index>& order) const {
    PositionCounts& seen = seen_;
    seen.clear();
    Count above = 0;
    for (const Index q : order) {
      above += seen.below(timeRank_[q]) - earlierLevels_[q];
      seen.add(timeRank_[q]);
    }
    return above;
  }

  // The bounds below and above every slope, in time order and against it.
  Side lowest() const { return Side{Bound{-kInfinity, true}, byTime_, 0}; }

  Side highest() const {
    Side side{Bound{kInfinity, true}, {}, pairs_};
    side.order.reserve(byTime_.size());
    // In each level, the points at one time as in the time order, the
    // latest time first.
    const auto from = [&](std::size_t i) { return byTime_.begin() + static_cast<std::ptrdiff_t>(i); };
    for (std::size_t levelStart = 0, levelEnd = 0; levelStart < byTime_.size(); levelStart = levelEnd) {
      levelEnd = levelStart + 1;
      while (levelEnd < byTime_.size() && earlierLevels_[byTime_[levelEnd]] == levelStart) ++levelEnd;
      std::size_t groupEnd = levelEnd;
      for (std::size_t i = levelEnd; i-- > levelStart;) {
        if (i == levelStart || timeRank_[byTime_[i - 1]] != timeRank_[byTime_[i]]) {
          side.order.insert(side.order.end(), from(i), from(groupEnd));
          groupEnd = i;
        }
      }
    }
    return side;
  }

  // The slopes of the pairs numbered in `wanted` (ascending), or of all
  // pairs when there is no `wanted`, numbered by the earlier point's place
  // in time order, then the later one's; returns how many pairs there are.
  Count walkAll(const std::vector<Count>* wanted, std::vector<long double>& slopes) const {
    const std::size_t size = byTime_.size();
    Count numbered = 0;
    std::size_t next = 0;
    for (std::size_t groupStart = 0, groupEnd = 0, levelEnd = 0; groupStart < size;
         groupStart = groupEnd) {
      const Index first = byTime_[groupStart];
      for (groupEnd = groupStart + 1;
           groupEnd < size && timeRank_[byTime_[groupEnd]] == timeRank_[first]; ++groupEnd) {
      }
      for (levelEnd = std::max(levelEnd, groupEnd);
           levelEnd < size && earlierLevels_[byTime_[levelEnd]] == earlierLevels_[first]; ++levelEnd) {
      }
      const Count partners = levelEnd - groupEnd;
      for (std::size_t i = groupStart; i < groupEnd; ++i) {
        const FitPoint& a = points_[byTime_[i]];
        const auto add = [&](std::size_t later) {
          const FitPoint& b = points_[byTime_[later]];
          slopes.push_back((b.offset - a.offset) / (b.ownTime - a.ownTime));
        };
        if (wanted == nullptr) {
          for (std::size_t later = groupEnd; later < levelEnd; ++later) add(later);
        } else {
          for (; next < wanted->size() && (*wanted)[next] < numbered + partners; ++next) {
            add(groupEnd + static_cast<std::size_t>((*wanted)[next] - numbered));
          }
        }
        numbered += partners;
      }
    }
    return numbered;
  }

  Side sideAt(Bound bound) const {
    Side side{bound, orderAt(bound), 0};
    side.below = pairs_ - countAbove(side.order);
    return side;
  }

  // The pairs between the bounds: those that the upper order puts the
  // other way round from the lower, read off a merge sort of the upper
  // order's places in the lower order's, where a place taken from the right
  // half before those left in the left half makes a pair with each. Adds the
  // slopes of those numbered in `wanted` (ascending, in the order met), or of
  // all when there is no `wanted`, to `slopes`; returns how many there are.
  Count walkBetween(const std::vector<Index>& lowerOrder, const std::vector<Index>& upperOrder,
                    const std::vector<Count>* wanted, std::vector<long double>& slopes) const {
    const std::size_t size = lowerOrder.size();
    std::vector<Index>& places = places_;
    std::vector<Index>& merged = merged_;
    places.resize(size);
    merged.resize(size);
    // The upper order's places first, in `merged`.
    for (Index i = 0; i < size; ++i) merged[upperOrder[i]] = i;
    for (std::size_t i = 0; i < size; ++i) places[i] = merged[lowerOrder[i]];
    Count met = 0;
    std::size_t next = 0;
    const auto slopeOf = [&](Index earlier, Index later) {
      const FitPoint& a = points_[upperOrder[earlier]];
      const FitPoint& b = points_[upperOrder[later]];
      // Points at one time are never between two bounds: a pair of them
      // here shows rounding at work, which the count then shows too.
      if (a.ownTime != b.ownTime) slopes.push_back((b.offset - a.offset) / (b.ownTime - a.ownTime));
    };
    for (std::size_t width = 1; width < size; width *= 2) {
      for (std::size_t left = 0; left < size; left += 2 * width) {
        const std::size_t middle = std::min(left + width, size);
        const std::size_t right = std::min(left + 2 * width, size);
        std::size_t i = left, j = middle, out = left;
        // Without branches on the comparison, which no processor predicts.
        while (i < middle && j < right) {
          const Index fromLeft = places[i], fromRight = places[j];
          const bool takeRight = fromRight < fromLeft;
          merged[out++] = takeRight ? fromRight : fromLeft;
          const Count pairs = takeRight ? middle - i : 0;
          if (wanted == nullptr) {
            for (std::size_t k = i; k < i + pairs; ++k) slopeOf(places[k], fromRight);
          } else {
            for (; next < wanted->size() && (*wanted)[next] < met + pairs; ++next) {
              slopeOf(places[i + ((*wanted)[next] - met)], fromRight);
            }
          }
          met += pairs;
          i += !takeRight;
          j += takeRight;
        }
        const auto at = [](std::vector<Index>& v, std::size_t k) {
          return v.begin() + static_cast<std::ptrdiff_t>(k);
        };
        std::copy(at(places, i), at(places, middle), at(merged, out));
        std::copy(at(places, j), at(places, right), at(merged, out + middle - i));
      }
      places.swap(merged);
    }
    return met;
  }

  // Enough for the next round to leave few enough to list: its bounds keep
  // about 3 / sqrt(size) of the slopes between these. At most as many as
  // are listed at once.
  std::size_t sampleSize(Count between) const {
    const long double wanted = 4.0L * static_cast<long double>(between) / fewEnoughToList();
    const long double most = std::min<long double>(fewEnoughToList(), 1 << 17);
    return static_cast<std::size_t>(std::clamp<long double>(wanted * wanted, 1024, most));
  }

  // Random numbers below `between`, ascending: one drawn uniformly from
  // each of as many equal stretches, which spreads them more evenly than
  // independent draws would and needs no sorting.
  std::vector<Count> numbersToSample(Count between) {
    std::vector<Count> wanted(sampleSize(between));
    const long double stretch = static_cast<long double>(between) / wanted.size();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const long double within = static_cast<long double>(random_() >> 11) * 0x1p-53L;
      wanted[i] = std::min(static_cast<Count>((i + within) * stretch), between - 1);
    }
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
    const std::vector<Count> wanted = numbersToSample(pairs_);
    std::vector<long double> sample;
    walkAll(&wanted, sample);
    return rankedSlope(sample, sample.size() / 2 + 1);
  }

  const std::vector<FitPoint>& points_;
  std::size_t levels_ = 0;            // how many different levels there are
  std::vector<Index> levelRank_;      // of each point's level among them
  std::vector<Index> byTime_;         // the order below every slope
  std::vector<Index> timeRank_;       // by level, then own time; equal for equal times
  std::vector<Index> earlierLevels_;  // points in the levels before this point's
  Count pairs_ = 0;
  std::mt19937_64 random_{20261216};
  // Room reused from one order or walk to the next, the sorting's given up
  // before listing.
  mutable std::vector<Keyed> keyed_, spare_;
  mutable std::vector<Index> places_, merged_;
  mutable PositionCounts seen_{points_.size()};  // a fixed seed: the same work on every run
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
