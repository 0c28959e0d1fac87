#include "relative_rate.h"

#include <algorithm>
#include <cmath>

#include "correction.h"
#include "reading_decision.h"
#include "two_clocks.h"

// A Kalman filter over [d, ρ], ρ = r_rel / 86400 (seconds the RTC loses per
// natural second), with ρ a random walk: the optimal estimate, sample by
// sample, when the rate wanders the way crystals do and the edges are timed
// with white noise. It follows a rate that drifts, weighs each sample by what
// it can still say about the rate now, and gives a margin from the same model.
namespace {

// The random walk of the rate, per natural second. A crystal's frequency
// moves with temperature by -0.034 ppm/°C² from its turnover point: 10 °C
// away it moves 0.7 ppm per °C, so a daily swing of ±2 °C moves it about
// 1.5 ppm in a day; ageing (a few ppm a year) is far below that.
constexpr long double kRateWanderPerDay = 1.5e-6L;
constexpr long double kRateWander = kRateWanderPerDay * kRateWanderPerDay / kSecondsPerDay;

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
  long double offset = 0;  // d at the last sample, seconds
  long double rate = 0;    // ρ, s/s
  long double offsetVariance = 0;
  long double covariance = 0;
  long double rateVariance = kRatePriorVariance;

  // To natural time `dt` later: ρ wanders, d follows it.
  void predict(long double dt) {
    const long double q = kRateWander;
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

struct Level {
  long double start = 0;  // natural seconds of its first sample
  long double last = 0;   // and of its last
  std::size_t samples = 0;
};

bool isReadable(const ClockSample& sample) {
  return std::isfinite(sample.raw) && std::isfinite(sample.system) && sample.tick > 0;
}

// Whether `sample` cannot continue the level of `previous`.
bool beginsLevel(const ClockSample& sample, const ClockSample& previous, long double dt) {
  return sample.afterOwnWrite || sample.bootId != previous.bootId ||
         sample.tick != previous.tick || sample.trimPpb != previous.trimPpb || !(dt > 0);
}

}  // namespace

RelativeRate estimateRelativeRate(const std::vector<ClockSample>& samples) {
  RelativeRate result;
  Filter filter;
  Level level;
  long double longest = 0;
  const auto closeLevel = [&] {
    if (level.samples < 2) return;
    result.span += level.last - level.start;
    result.samples += level.samples;
    longest = std::max(longest, level.last - level.start);
  };
  const ClockSample* previous = nullptr;
  for (const ClockSample& sample : samples) {
    if (!isReadable(sample)) continue;
    const long double natural = naturalSeconds(sample.raw, sample.tick);
    const long double d = static_cast<long double>(sample.rtc) - natural;
    if (previous == nullptr) {
      filter.restartAt(d);
      level = Level{natural, natural, 1};
      previous = &sample;
      continue;
    }
    const long double dt = natural - naturalSeconds(previous->raw, previous->tick);
    if (beginsLevel(sample, *previous, dt)) {
      // The rate wanders while the machine is off or the level is lost too.
      const long double gap = std::clamp(sample.system - previous->system, 0.0L, 1e10L);
      filter.rateVariance =
          std::min(filter.rateVariance + kRateWander * gap, kRatePriorVariance);
      filter.rate += (trimRate(sample.trimPpb) - trimRate(previous->trimPpb)) / kSecondsPerDay;
      closeLevel();
      filter.restartAt(d);
      level = Level{natural, natural, 1};
      previous = &sample;
      continue;
    }
    filter.predict(dt);
    const long double innovation = d - filter.offset;
    const long double innovationVariance = filter.offsetVariance + kEdgeVariance;
    const long double bound =
        std::max(kLeastShift, kShiftDeviations * std::sqrt(innovationVariance));
    if (std::fabs(innovation) > bound) {
      result.shifts.push_back(LevelShift{sample.system, natural, innovation});
      closeLevel();
      filter.restartAt(d);
      level = Level{natural, natural, 1};
    } else {
      filter.update(innovation, innovationVariance);
      level.last = natural;
      ++level.samples;
    }
    previous = &sample;
  }
  closeLevel();
  if (previous != nullptr) result.trimPpb = previous->trimPpb;
  result.known = longest >= kShortestRateSpan;
  if (result.known) {
    result.rate = filter.rate * kSecondsPerDay;
    result.margin = kZ95 * std::sqrt(std::max(filter.rateVariance, 0.0L)) * kSecondsPerDay;
  }
  return result;
}
