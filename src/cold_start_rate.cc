#include "cold_start_rate.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "correction.h"
#include "relative_rate.h"
#include "temperature_curve.h"
#include "two_clocks.h"

namespace {

constexpr long double kZ95 = 1.959964L;
constexpr long double kChiSquare95 = 3.841459L;  // one degree of freedom

// A warm-up is fitted over its first three hours: long enough to see the
// case settle and the room's drift after it, short enough for that drift to
// be a straight line.
constexpr long double kWarmUpWindow = 3 * 3600.0L;
// Its first sample must come within its first quarter of an hour (a boot's
// first run does; a boot whose first samples have made room does not show its
// start), and its samples reach an hour and a half into it.
constexpr long double kLatestFirstSample = 900;
constexpr long double kShortestWarmUp = 5400;
constexpr std::size_t kFewestSamples = 6;
// Off or asleep for less than this, the case had not cooled to the room.
constexpr long double kCooledAfter = 3 * 3600.0L;
// Each warm-up counts this much less than the one after it toward the shared
// c2 and τ: a case's fan or load may change.
constexpr long double kRecency = 0.9L;
// The time constants searched, seconds, evenly on a log scale. The timer's
// runs come a quarter of an hour apart: a warm-up quicker than that is over
// by the second sample, and its start would rest on the first alone, which
// time constants down to a few minutes fit about as well while putting the
// start anywhere. A case that warms faster is fitted best at the bound, and
// its start is not told.
constexpr long double kShortestTimeConstant = 900;
constexpr long double kLongestTimeConstant = 7200;
constexpr int kTimeConstantSteps = 41;
// A sample that misses the fit by this many robust deviations is a held-up
// read, not the crystal.
constexpr long double kOutlierDeviations = 8;

// One sample in a warm-up's window: t, natural seconds since the warm-up
// began, and y, the integral of the untrimmed r_rel over it, s·s/day, less
// its level's offset (a constant the fit takes out per level).
struct Point {
  long double t = 0;
  long double y = 0;
  std::size_t level = 0;
  bool used = true;
};

struct WarmUp {
  std::size_t first = 0;  // its points, [first, end)
  std::size_t end = 0;
  long double at = 0;     // the system clock at its first sample
  std::string bootId;
  bool cold = true;       // off or asleep long enough before it
  long double weight = 1;
};

bool isShiftAt(const std::vector<LevelShift>& shifts, const ClockSample& sample) {
  return std::any_of(shifts.begin(), shifts.end(),
                     [&](const LevelShift& shift) { return shift.at == sample.system; });
}

// The warm-ups and their points. A boot begins one at power on; a sleep
// within a boot (its `slept` grew) at the first sample after it.
void warmUpsOf(const std::vector<ClockSample>& samples, std::vector<WarmUp>& warmUps,
               std::vector<Point>& points) {
  const std::vector<LevelShift> shifts = estimateRelativeRate(samples).shifts;
  const ClockSample* previous = nullptr;
  const ClockSample* levelStart = nullptr;
  bool inWarmUp = false;
  long double origin = 0;
  long double lastNatural = 0;
  std::size_t level = 0;
  for (const ClockSample& sample : samples) {
    if (!isReadableSample(sample)) {
      levelStart = nullptr;
      continue;
    }
    const bool newBoot = previous == nullptr || sample.bootId != previous->bootId;
    const bool resumed = !newBoot && sample.slept != previous->slept;
    if (newBoot || resumed) {
      levelStart = nullptr;
      inWarmUp = resumed || sample.raw <= kLatestFirstSample;
      origin = resumed ? sample.raw : 0;
      if (inWarmUp) {
        WarmUp warmUp;
        warmUp.first = warmUp.end = points.size();
        warmUp.at = sample.system;
        warmUp.bootId = sample.bootId;
        warmUp.cold = previous == nullptr || sample.system - previous->system >= kCooledAfter;
        warmUps.push_back(warmUp);
      }
    }
    previous = &sample;
    if (!inWarmUp) continue;
    const long double t = naturalSeconds(sample.raw - origin, sample.tick);
    if (t > kWarmUpWindow) {
      inWarmUp = false;
      continue;
    }
    const long double natural = naturalSeconds(sample.raw, sample.tick);
    if (levelStart == nullptr || sample.afterOwnWrite || sample.tick != levelStart->tick ||
        sample.trimPpb != levelStart->trimPpb || isShiftAt(shifts, sample) ||
        !(natural > lastNatural)) {
      levelStart = &sample;
      ++level;
    }
    const long double d = static_cast<long double>(sample.rtc - levelStart->rtc) -
                          (natural - naturalSeconds(levelStart->raw, levelStart->tick));
    lastNatural = natural;
    points.push_back(Point{t, -d * kSecondsPerDay - trimRate(sample.trimPpb) * t, level, true});
    warmUps.back().end = points.size();
  }
}

template <std::size_t N>
using Vector = std::array<long double, N>;
template <std::size_t N>
using Matrix = std::array<Vector<N>, N>;

// Solves m x = b for a symmetric positive definite m by its Cholesky factor;
// false when m is not.
template <std::size_t N>
bool solve(const Matrix<N>& m, const Vector<N>& b, Vector<N>& x) {
  Matrix<N> l{};
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      long double sum = m[i][j];
      for (std::size_t k = 0; k < j; ++k) sum -= l[i][k] * l[j][k];
      if (i == j) {
        if (!(sum > 1e-12L * std::fabs(m[i][i]))) return false;
        l[i][i] = std::sqrt(sum);
      } else {
        l[i][j] = sum / l[j][j];
      }
    }
  }
  Vector<N> z{};
  for (std::size_t i = 0; i < N; ++i) {
    long double sum = b[i];
    for (std::size_t k = 0; k < i; ++k) sum -= l[i][k] * z[k];
    z[i] = sum / l[i][i];
  }
  for (std::size_t i = N; i-- > 0;) {
    long double sum = z[i];
    for (std::size_t k = i + 1; k < N; ++k) sum -= l[k][i] * x[k];
    x[i] = sum / l[i][i];
  }
  return true;
}

template <std::size_t N>
long double dot(const Vector<N>& a, const Vector<N>& b) {
  long double sum = 0;
  for (std::size_t i = 0; i < N; ++i) sum += a[i] * b[i];
  return sum;
}

// A warm-up's own terms, c0 and c1, and the shared ones, c2 and the room's
// drift c3 (per hour: the room's day, and the machine's working hours, repeat
// from one start to the next, so their drift is pooled too).
constexpr std::size_t kOwn = 2;
constexpr std::size_t kShared = 3;
using Own = Vector<kOwn>;
using Shared = Vector<kShared>;

// A sample's columns at time constant tau; without the warm-up's where the
// case does not warm (`warms` false), which leaves c0 and the drift.
Own ownColumns(long double t, long double tau, bool warms) {
  return {t, warms ? tau * -std::expm1(-t / tau) : 0};
}
Shared sharedColumns(long double t, long double tau, bool warms) {
  const long double x = t / tau;
  return {warms ? tau / 2 * -std::expm1(-2 * x) : 0, t * t / (2 * 3600),
          warms ? tau * tau / 3600 * (-std::expm1(-x) - x * std::exp(-x)) : 0};
}

// One warm-up's normal equations, its levels' offsets taken out.
struct Normal {
  bool usable = false;
  std::size_t samples = 0;
  std::size_t levels = 0;
  Matrix<kOwn> a{};                   // own columns against each other
  std::array<Own, kShared> b{};       // against each shared column
  Matrix<kShared> c{};                // the shared columns'
  Own p{};                            // own columns against y
  Shared q{};                         // shared columns against y
  long double yy = 0;
  std::array<Own, kShared> aInvB{};
  Own aInvP{}, aInvG{};
};

// r at u = 1, t = 0 is c0 + c1, and c2; without the warming, c0.
Own atStart(bool warms) { return {1, warms ? 1.0L : 0.0L}; }

Normal normalOf(const std::vector<Point>& points, const WarmUp& warmUp, long double tau,
                bool warms) {
  Normal n;
  long double firstT = -1, lastT = 0;
  for (std::size_t begin = warmUp.first; begin < warmUp.end;) {
    std::size_t end = begin;
    std::size_t count = 0;
    Own meanX{};
    Shared meanZ{};
    long double meanY = 0;
    for (; end < warmUp.end && points[end].level == points[begin].level; ++end) {
      if (!points[end].used) continue;
      const Own x = ownColumns(points[end].t, tau, warms);
      const Shared z = sharedColumns(points[end].t, tau, warms);
      for (std::size_t j = 0; j < kOwn; ++j) meanX[j] += x[j];
      for (std::size_t j = 0; j < kShared; ++j) meanZ[j] += z[j];
      meanY += points[end].y;
      ++count;
    }
    if (count >= 2) {
      for (long double& m : meanX) m /= count;
      for (long double& m : meanZ) m /= count;
      meanY /= count;
      for (std::size_t i = begin; i < end; ++i) {
        if (!points[i].used) continue;
        Own x = ownColumns(points[i].t, tau, warms);
        Shared z = sharedColumns(points[i].t, tau, warms);
        for (std::size_t j = 0; j < kOwn; ++j) x[j] -= meanX[j];
        for (std::size_t j = 0; j < kShared; ++j) z[j] -= meanZ[j];
        const long double y = points[i].y - meanY;
        for (std::size_t j = 0; j < kOwn; ++j) {
          for (std::size_t l = 0; l < kOwn; ++l) n.a[j][l] += x[j] * x[l];
          for (std::size_t l = 0; l < kShared; ++l) n.b[l][j] += x[j] * z[l];
          n.p[j] += x[j] * y;
        }
        for (std::size_t j = 0; j < kShared; ++j) {
          for (std::size_t l = 0; l < kShared; ++l) n.c[j][l] += z[j] * z[l];
          n.q[j] += z[j] * y;
        }
        n.yy += y * y;
        if (firstT < 0) firstT = points[i].t;
        lastT = std::max(lastT, points[i].t);
      }
      n.samples += count;
      ++n.levels;
    }
    begin = end;
  }
  if (!warms) n.a[1][1] = n.c[0][0] = n.c[2][2] = 1;  // the terms left out stay 0
  n.usable = n.samples >= kFewestSamples && firstT >= 0 && firstT <= kLatestFirstSample &&
             lastT - firstT >= kShortestWarmUp && solve(n.a, n.b[0], n.aInvB[0]) &&
             solve(n.a, n.b[1], n.aInvB[1]) && solve(n.a, n.b[2], n.aInvB[2]) && solve(n.a, n.p, n.aInvP) &&
             solve(n.a, atStart(warms), n.aInvG);
  return n;
}

// The pooled fit at one time constant.
struct Fit {
  bool usable = false;
  long double squares = 0;  // the weighed residual sum of squares
  long double dof = 0;
  Shared shared{};          // c2, c3
  long double rate = 0;     // r at the target's start
  long double warmRate = 0;  // the target's c0
  long double fitVariance = 0;  // rate's, σ² aside
  std::size_t samples = 0;
  std::size_t warmUps = 0;
  std::size_t parameters = 0;
};

// The target's own terms given the shared ones.
Own ownTerms(const Normal& n, const Shared& shared) {
  Own own = n.aInvP;
  for (std::size_t j = 0; j < kOwn; ++j) {
    for (std::size_t l = 0; l < kShared; ++l) own[j] -= n.aInvB[l][j] * shared[l];
  }
  return own;
}

Fit fitAt(const std::vector<Point>& points, const std::vector<WarmUp>& warmUps, std::size_t target,
          long double tau, bool warms) {
  Fit fit;
  std::vector<Normal> normals(warmUps.size());
  long double squares = 0, freedom = 0;
  Matrix<kShared> pooled{};
  Shared pooledY{};
  for (std::size_t i = 0; i < warmUps.size(); ++i) {
    if (!warmUps[i].cold) continue;
    normals[i] = normalOf(points, warmUps[i], tau, warms);
    const Normal& n = normals[i];
    if (!n.usable) continue;
    const long double w = warmUps[i].weight;
    squares += w * (n.yy - dot(n.p, n.aInvP));
    for (std::size_t j = 0; j < kShared; ++j) {
      for (std::size_t l = 0; l < kShared; ++l) pooled[j][l] += w * (n.c[j][l] - dot(n.b[j], n.aInvB[l]));
      pooledY[j] += w * (n.q[j] - dot(n.b[j], n.aInvP));
    }
    fit.samples += n.samples;
    // The residuals are weighed, so are the degrees of freedom they have.
    freedom += w * (static_cast<long double>(n.samples - n.levels) - (warms ? kOwn : 1));
    ++fit.warmUps;
  }
  const Normal& own = normals[target];
  if (!own.usable || !solve(pooled, pooledY, fit.shared)) return fit;
  fit.squares = std::max(squares - dot(pooledY, fit.shared), 0.0L);
  // Less each level's offset and each warm-up's c0 and c1 (above), the shared
  // terms and τ; without the warming, c0 and the drift.
  fit.parameters = warms ? kOwn * fit.warmUps + kShared + 1 : fit.warmUps + 1;
  fit.dof = freedom - (warms ? kShared + 1 : 1);
  if (!(fit.dof > 0)) return fit;
  // r at the start is g·own + c2, own = A⁻¹(p - B shared): g·A⁻¹p + h·shared.
  const Own g = atStart(warms);
  Shared h = {warms ? 1.0L : 0.0L, 0, 0};
  for (std::size_t l = 0; l < kShared; ++l) h[l] -= dot(g, own.aInvB[l]);
  Shared pooledInvH{};
  if (!solve(pooled, h, pooledInvH)) return fit;
  fit.rate = dot(g, own.aInvP) + dot(h, fit.shared);
  fit.warmRate = ownTerms(own, fit.shared)[0];
  fit.fitVariance = dot(g, own.aInvG) / warmUps[target].weight + dot(h, pooledInvH);
  fit.usable = true;
  return fit;
}

// Each sample's miss of the fit at `tau`, for the outliers; NaN where not fitted.
std::vector<long double> residualsAt(const std::vector<Point>& points,
                                     const std::vector<WarmUp>& warmUps, long double tau,
                                     bool warms, const Shared& shared) {
  std::vector<long double> residuals(points.size(), NAN);
  for (const WarmUp& warmUp : warmUps) {
    if (!warmUp.cold) continue;
    const Normal n = normalOf(points, warmUp, tau, warms);
    if (!n.usable) continue;
    const Own own = ownTerms(n, shared);
    for (std::size_t begin = warmUp.first; begin < warmUp.end;) {
      std::size_t end = begin;
      long double sum = 0;
      std::size_t count = 0;
      std::vector<long double> misses;
      for (; end < warmUp.end && points[end].level == points[begin].level; ++end) {
        const Point& point = points[end];
        const long double miss = point.y - dot(own, ownColumns(point.t, tau, warms)) -
                                 dot(shared, sharedColumns(point.t, tau, warms));
        misses.push_back(miss);
        if (point.used) {
          sum += miss;
          ++count;
        }
      }
      if (count >= 2) {
        for (std::size_t i = begin; i < end; ++i) residuals[i] = misses[i - begin] - sum / count;
      }
      begin = end;
    }
  }
  return residuals;
}

// The 95 % quantile of χ² with `n` degrees of freedom (Wilson and Hilferty).
long double chiSquare95(long double n) {
  const long double v = 2 / (9 * n);
  const long double cube = 1 - v + 1.644854L * std::sqrt(v);
  return n * cube * cube * cube;
}

long double median(std::vector<long double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The fits over the time constants searched, and the best.
struct Search {
  std::vector<Fit> fits;
  std::vector<long double> taus;
  std::size_t best = 0;
  bool usable = false;
};

Search searchTimeConstant(const std::vector<Point>& points, const std::vector<WarmUp>& warmUps,
                          std::size_t target) {
  Search search;
  const long double ratio =
      std::pow(kLongestTimeConstant / kShortestTimeConstant, 1.0L / (kTimeConstantSteps - 1));
  long double tau = kShortestTimeConstant;
  for (int step = 0; step < kTimeConstantSteps; ++step, tau *= ratio) {
    const Fit fit = fitAt(points, warmUps, target, tau, true);
    if (!fit.usable) continue;
    search.fits.push_back(fit);
    search.taus.push_back(tau);
    if (search.fits[search.best].squares > fit.squares) search.best = search.fits.size() - 1;
  }
  search.usable = !search.fits.empty();
  return search;
}

}  // namespace

ColdStartRate estimateColdStartRate(const std::vector<ClockSample>& samples) {
  ColdStartRate result;
  std::vector<WarmUp> warmUps;
  std::vector<Point> points;
  warmUpsOf(samples, warmUps, points);
  long double latest = 0;
  for (const ClockSample& sample : samples) {
    if (isReadableSample(sample)) latest = sample.system;
  }
  // The latest cold start whose window holds enough: the one to bridge by.
  std::size_t target = warmUps.size();
  for (std::size_t i = warmUps.size(); i-- > 0;) {
    if (!warmUps[i].cold || warmUps[i].at < latest - kOldestColdStart) continue;
    if (normalOf(points, warmUps[i], 1200, true).usable) {
      target = i;
      break;
    }
  }
  if (target == warmUps.size()) return result;
  long double weight = 1;
  for (std::size_t i = warmUps.size(); i-- > 0;) {
    if (!warmUps[i].cold) continue;
    warmUps[i].weight = weight;
    weight *= kRecency;
  }

  Search search = searchTimeConstant(points, warmUps, target);
  if (!search.usable) return result;
  // Once more without the samples that miss by far.
  {
    const Fit& best = search.fits[search.best];
    const std::vector<long double> residuals =
        residualsAt(points, warmUps, search.taus[search.best], true, best.shared);
    std::vector<long double> sizes;
    for (long double r : residuals) {
      if (std::isfinite(r)) sizes.push_back(std::fabs(r));
    }
    const long double spread = sizes.empty() ? 0 : 1.4826L * median(sizes);
    if (spread > 0) {
      bool dropped = false;
      for (std::size_t i = 0; i < points.size(); ++i) {
        if (std::isfinite(residuals[i]) && std::fabs(residuals[i]) > kOutlierDeviations * spread) {
          points[i].used = false;
          dropped = true;
        }
      }
      if (dropped) search = searchTimeConstant(points, warmUps, target);
      if (!search.usable) return result;
    }
  }

  const Fit& best = search.fits[search.best];
  const long double variance = best.squares / best.dof;
  // The time constants the data do not tell from the best (within the 95 %
  // interval of the profile) widen the margin by how far they move the rate.
  long double apart = 0;
  for (const Fit& fit : search.fits) {
    if ((fit.squares - best.squares) / variance <= kChiSquare95) {
      apart = std::max(apart, std::fabs(fit.rate - best.rate));
    }
  }
  Fit chosen = best;
  long double margin = std::hypot(kZ95 * std::sqrt(variance * best.fitVariance), apart);
  // A case that does not warm: the warm-ups' terms fit nothing but the noise,
  // which extrapolated to the start they would make much of. Unless they fit
  // the samples better than the noise explains (at 95 %), the rate at the
  // start is the one without them.
  const Fit still = fitAt(points, warmUps, target, kShortestTimeConstant, false);
  if (still.usable) {
    const long double added = static_cast<long double>(best.parameters - still.parameters);
    if ((still.squares - best.squares) / variance <= chiSquare95(added)) {
      chosen = still;
      margin = kZ95 * std::sqrt(still.squares / still.dof * still.fitVariance);
    }
  }
  const bool warms = chosen.parameters == best.parameters;
  // A warm-up fitted best at the quickest time constant searched was quicker
  // still: the samples cannot tell where it started, nor on which side of
  // the warm rate, for the parabola may turn between the room and the case.
  if (warms && search.best == 0) return result;
  long trimPpb = 0;
  for (const ClockSample& sample : samples) trimPpb = sample.trimPpb;
  result.known = std::isfinite(chosen.rate) && std::isfinite(margin);
  if (!result.known) return result;
  result.rate = chosen.rate + trimRate(trimPpb);
  result.warmRate = chosen.warmRate + trimRate(trimPpb);
  result.margin = margin;
  result.at = warmUps[target].at;
  result.bootId = warmUps[target].bootId;
  result.warms = warms;
  result.timeConstant = warms ? search.taus[search.best] : 0;
  result.warmUps = chosen.warmUps;
  result.samples = chosen.samples;
  return result;
}

bool bridgesTheNight(const ColdStartRate& cold, long double dayRate) {
  return cold.known && cold.margin <= kWidestRoomPrediction &&
         std::fabs(cold.rate - dayRate) > cold.margin;
}
