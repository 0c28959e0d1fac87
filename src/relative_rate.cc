#include "relative_rate.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "correction.h"
#include "reading_decision.h"
#include "two_clocks.h"

// A Kalman filter over [d, ρ], ρ = r_rel / 86400 (seconds the RTC loses per
// natural second), with ρ a random walk: the optimal estimate, sample by
// sample, when the rate wanders the way crystals do and the edges are timed
// with white noise. How far the rate wanders is not known beforehand: a
// crystal in a steady room moves far less than one in a shed, and a filter
// that expects too much wander forgets what the days before said about a
// steady rate, which is what bridging the nights needs. So a bank of filters
// runs, one per wander, each weighed by how likely its predictions made the
// samples (multiple-model adaptive estimation); the estimate is their mix.
namespace {

// The random walks of the rate the bank spans, per natural second. A
// crystal's frequency moves with temperature by -0.034 ppm/°C² from its
// turnover point: 10 °C away it moves 0.7 ppm per °C, so a daily swing of
// ±2 °C moves it about 1.5 ppm in a day; a crystal in a room held to a
// degree, or near its turnover point, moves a hundred times less.
constexpr long double wanderOf(long double ppmPerRootDay) {
  return ppmPerRootDay * 1e-6L * ppmPerRootDay * 1e-6L / kSecondsPerDay;
}
constexpr long double kRateWanders[] = {wanderOf(0.003L), wanderOf(0.015L), wanderOf(0.075L),
                                        wanderOf(0.3L), wanderOf(1.5L)};
constexpr std::size_t kModels = sizeof kRateWanders / sizeof kRateWanders[0];

// No wander is ruled out for good: each keeps at least this weight, from
// which a wider one wins back within an hour when the rate starts to move; a
// narrower one takes days, as a steady rate needs days to show. The samples
// kept are bounded, so old evidence leaves with them.
constexpr long double kLeastWeight = 1e-12L;

// An edge is timed to about a millisecond.
constexpr long double kEdgeNoise = 1e-3L;
constexpr long double kEdgeVariance = kEdgeNoise * kEdgeNoise;

// Before any level: no clock drifts beyond kFastestDrift, taken as two
// standard deviations.
constexpr long double kRatePriorDeviation = kFastestDrift / 2 / kSecondsPerDay;
constexpr long double kRatePriorVariance = kRatePriorDeviation * kRatePriorDeviation;

// A jump larger than this many standard deviations of the prediction, and
// than kLeastShift, is a level shift rather than noise.
constexpr long double kShiftDeviations = 6;
constexpr long double kLeastShift = 0.05L;

constexpr long double kZ95 = 1.959964L;

struct Filter {
  long double wander = 0;  // the random walk of ρ, s²/s³
  long double offset = 0;  // d at the last sample, seconds
  long double rate = 0;    // ρ, s/s
  long double offsetVariance = 0;
  long double covariance = 0;
  long double rateVariance = kRatePriorVariance;

  // To natural time `dt` later: ρ wanders, d follows it.
  void predict(long double dt) {
    const long double q = wander;
    offset -= rate * dt;
    offsetVariance += dt * (dt * rateVariance - 2 * covariance) + q * dt * dt * dt / 3;
    covariance += -dt * rateVariance - q * dt * dt / 2;
    rateVariance += q * dt;
  }

  // The prediction's error `innovation` and its variance.
  void update(long double innovation, long double innovationVariance) {
    const long double offsetGain = offsetVariance / innovationVariance;
    const long double rateGain = covariance / innovationVariance;
    offset += offsetGain * innovation;
    rate += rateGain * innovation;
    rateVariance -= rateGain * covariance;
    covariance -= offsetGain * covariance;
    offsetVariance -= offsetGain * offsetVariance;
  }

  // A new level at d = `d`: its offset is all the sample says, the rate stays.
  void restartAt(long double d) {
    offset = d;
    offsetVariance = kEdgeVariance;
    covariance = 0;
  }
};

// The filters of every wander, over the same samples.
class Bank {
 public:
  Bank() {
    for (std::size_t i = 0; i < kModels; ++i) {
      filters_[i].wander = kRateWanders[i];
      weights_[i] = 1.0L / kModels;
    }
  }

  // The machine was off or the level lost for `gap` seconds, and a trim
  // moved the rate by `trimStep`; a new level begins at d = `d`.
  void restartAt(long double d, long double gap, long double trimStep) {
    for (Filter& filter : filters_) {
      filter.rateVariance =
          std::min(filter.rateVariance + filter.wander * gap, kRatePriorVariance);
      filter.rate += trimStep;
      filter.restartAt(d);
    }
  }

  // Whether d = `d`, `dt` after the last sample, is a jump that no filter
  // explains, and its `size`: judged by the filter that expects most wander.
  bool isShift(long double d, long double dt, long double& size) const {
    Filter widest = filters_[kModels - 1];
    widest.predict(dt);
    size = d - widest.offset;
    const long double bound = std::max(
        kLeastShift, kShiftDeviations * std::sqrt(widest.offsetVariance + kEdgeVariance));
    return std::fabs(size) > bound;
  }

  void update(long double d, long double dt) {
    long double most = 0;
    std::array<long double, kModels> likelihoods{};
    for (std::size_t i = 0; i < kModels; ++i) {
      Filter& filter = filters_[i];
      filter.predict(dt);
      const long double innovation = d - filter.offset;
      const long double variance = filter.offsetVariance + kEdgeVariance;
      likelihoods[i] = -0.5L * (std::log(variance) + innovation * innovation / variance);
      most = i == 0 ? likelihoods[i] : std::max(most, likelihoods[i]);
      filter.update(innovation, variance);
    }
    long double total = 0;
    for (std::size_t i = 0; i < kModels; ++i) {
      weights_[i] *= std::exp(likelihoods[i] - most);
      total += weights_[i];
    }
    long double floored = 0;
    for (long double& weight : weights_) {
      weight = std::max(weight / total, kLeastWeight);
      floored += weight;
    }
    for (long double& weight : weights_) weight /= floored;
  }

  // The mix of the filters' rates, and its variance.
  long double rate() const {
    long double mean = 0;
    for (std::size_t i = 0; i < kModels; ++i) mean += weights_[i] * filters_[i].rate;
    return mean;
  }
  long double rateVariance() const {
    const long double mean = rate();
    long double variance = 0;
    for (std::size_t i = 0; i < kModels; ++i) {
      const long double apart = filters_[i].rate - mean;
      variance += weights_[i] * (std::max(filters_[i].rateVariance, 0.0L) + apart * apart);
    }
    return variance;
  }

 private:
  std::array<Filter, kModels> filters_;
  std::array<long double, kModels> weights_;
};

struct Level {
  long double start = 0;  // natural seconds of its first sample
  long double last = 0;   // and of its last
  std::size_t samples = 0;
};

// Whether `sample` cannot continue the level of `previous`.
bool beginsLevel(const ClockSample& sample, const ClockSample& previous, long double dt) {
  return sample.afterOwnWrite || sample.bootId != previous.bootId ||
         sample.slept != previous.slept ||
         sample.tick != previous.tick || sample.trimPpb != previous.trimPpb || !(dt > 0);
}

}  // namespace

RelativeRate estimateRelativeRate(const std::vector<ClockSample>& samples) {
  RelativeRate result;
  Bank bank;
  Level level;
  long double longest = 0;
  const auto closeLevel = [&] {
    if (level.samples < 2) return;
    result.span += level.last - level.start;
    result.samples += level.samples;
    longest = std::max(longest, level.last - level.start);
  };
  // The rate after each sample fitted, weighed by the natural seconds since
  // the one before, by the system clock's reading.
  struct Fitted {
    long double at, rate, weight;
  };
  std::vector<Fitted> fitted;
  const ClockSample* previous = nullptr;
  for (const ClockSample& sample : samples) {
    if (!isReadableSample(sample)) continue;
    const long double natural = naturalSeconds(sample.raw, sample.tick);
    const long double d = static_cast<long double>(sample.rtc) - natural;
    if (previous == nullptr) {
      bank.restartAt(d, 0, 0);
      level = Level{natural, natural, 1};
      previous = &sample;
      continue;
    }
    const long double dt = natural - naturalSeconds(previous->raw, previous->tick);
    if (beginsLevel(sample, *previous, dt)) {
      // The rate wanders while the machine is off or the level is lost too.
      const long double gap = std::clamp(sample.system - previous->system, 0.0L, 1e10L);
      closeLevel();
      const long double trimStep =
          (trimRate(sample.trimPpb) - trimRate(previous->trimPpb)) / kSecondsPerDay;
      bank.restartAt(d, gap, trimStep);
      for (Fitted& earlier : fitted) earlier.rate += trimStep;
      level = Level{natural, natural, 1};
    } else if (long double jump = 0; bank.isShift(d, dt, jump)) {
      result.shifts.push_back(LevelShift{sample.system, natural, jump});
      closeLevel();
      bank.restartAt(d, 0, 0);
      level = Level{natural, natural, 1};
    } else {
      bank.update(d, dt);
      fitted.push_back(Fitted{sample.system, bank.rate(), dt});
      level.last = natural;
      ++level.samples;
    }
    previous = &sample;
  }
  closeLevel();
  if (previous != nullptr) result.trimPpb = previous->trimPpb;
  result.known = longest >= kShortestRateSpan;
  if (result.known) {
    result.rate = bank.rate() * kSecondsPerDay;
    result.margin = kZ95 * std::sqrt(bank.rateVariance()) * kSecondsPerDay;
    long double sum = 0;
    long double weights = 0;
    for (const Fitted& f : fitted) {
      if (f.at < previous->system - kSecondsPerDay) continue;
      sum += f.rate * f.weight;
      weights += f.weight;
    }
    result.dayRate = weights > 0 ? sum / weights * kSecondsPerDay : result.rate;
  }
  return result;
}

bool isReadableSample(const ClockSample& sample) {
  return std::isfinite(sample.raw) && std::isfinite(sample.system) && sample.tick > 0;
}
