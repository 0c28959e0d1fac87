// How well the rate is learned from checks against a reference, through the
// program's own correction and check runs on a simulated clock with time.dat
// and checks.dat in memory. For each true rate and first rate typed by hand:
// a boot a day; checks 3 to 14 days apart for 180 days, each observed with a
// Gaussian reaction error of 0.25 s and one in twenty a blunder of 3 s either
// way; then 90 days of boots with no check. The same observations go to
//   (a) no checks: the hand rate forever
//   (b) the two-point rule: rate + unexplained offset / days since the
//       previous check, refused under 4 h
//   (c) least squares over the last 16 samples (the series start counting as one)
//   (d) skewfix's estimator over the whole series
//   (d') the same, with the clock moved by each reading rather than by the
//       fitted offset: what the fit's rate alone gives
//
//   calibration [--runs N]   the table, in Markdown; exits 1 if a row misses the target
//   calibration --trace      the clock's error after each boot and check for
//                            one run of one row, all four, for plotting
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calibration.h"
#include "check_simulation.h"
#include "real_number.h"

namespace {

constexpr long double kDay = 86400.0L;
constexpr int kCheckedDays = 180;
constexpr int kUncheckedDays = 90;

struct Row {
  double trueRate;
  const char* handName;
  double handRate;
};

std::vector<Row> rows() {
  std::vector<Row> result;
  for (const double rate : {0.3, 2.0, -5.2, 17.3}) {
    result.push_back({rate, "+50 %", rate * 1.5});
    result.push_back({rate, "-30 %", rate * 0.7});
    result.push_back({rate, "guess 1", 1.0});
  }
  return result;
}

struct Observation {
  double day;    // true days since the series began
  double error;  // seconds added to the offset observed
};

// The checks of one run: 3 to 14 days apart, at a random time of day.
std::vector<Observation> observations(std::mt19937_64& random) {
  std::uniform_real_distribution<double> gap(3, 14);
  std::normal_distribution<double> reaction(0, 0.25);
  std::vector<Observation> checks;
  for (double day = gap(random); day < kCheckedDays; day += gap(random)) {
    double error = reaction(random);
    if (random() % 20 == 0) error += random() % 2 ? 3 : -3;
    checks.push_back({day, error});
  }
  return checks;
}

// (b): the rate in use corrected by what it did not explain since the last check.
DriftFit twoPoint(const CheckFacts& facts) {
  DriftFit fit;
  if (facts.sincePrevious < kShortestSeries) {
    fit.why = "less than 4 h since the previous check";
    return fit;
  }
  fit.usable = true;
  fit.rate = facts.rate + facts.unexplained / (facts.sincePrevious / kDay);
  return fit;
}

// (c): ordinary least squares over the last 16 samples.
DriftFit lastSixteen(const CheckFacts& facts) {
  const std::size_t first = facts.points.size() > 16 ? facts.points.size() - 16 : 0;
  long double n = 0, t = 0, f = 0, tt = 0, tf = 0;
  for (std::size_t i = first; i < facts.points.size(); ++i) {
    const FitPoint& point = facts.points[i];
    n += 1, t += point.ownTime, f += point.offset;
    tt += point.ownTime * point.ownTime, tf += point.ownTime * point.offset;
  }
  DriftFit fit;
  const long double spread = tt - t * t / n;
  if (n < 2 || spread <= 0 || facts.points.back().ownTime - facts.points[first].ownTime < kShortestSeries) {
    fit.why = "too few samples";
    return fit;
  }
  fit.usable = true;
  fit.rate = (tf - t * f / n) / spread * kDay;
  return fit;
}

struct Outcome {
  std::vector<double> afterBoots;  // error right after each boot in days 90 to 180
  double holdOver = 0;             // error right after the last boot
  double rateError = 0;            // time.dat's rate minus the true rate, at the end
  double rateHoldOver = 0;         // the part of the hold-over due to that alone
  bool covered = false;            // (d): the stated interval held the true rate
  bool finished = true;
  std::vector<std::pair<double, double>> trace;  // day, error after each boot and check
};

enum Method { kNone, kTwoPoint, kLastSixteen, kSkewfix, kSkewfixRateOnly };

Outcome simulate(const Row& row, Method method, const std::vector<Observation>& checks,
                 long double startFraction) {
  SimulatedMachine machine(1765000000.0L + startFraction, row.trueRate);
  Outcome outcome;
  outcome.finished = machine.settings(formatFixed6(row.handRate));
  DriftFit lastFit;
  const RateEstimator skewfix = [&lastFit](const CheckFacts& facts) {
    return lastFit = fitSeries(facts);
  };
  const RateEstimator estimators[] = {nullptr, twoPoint, lastSixteen, skewfix, skewfix};
  const long double start = machine.trueTime;
  double lastCheck = 0;
  std::size_t next = 0;
  for (int day = 1; day <= kCheckedDays + kUncheckedDays; ++day) {
    while (method != kNone && next < checks.size() && checks[next].day < day) {
      machine.pass(start + checks[next].day * kDay - machine.trueTime);
      outcome.finished &=
          machine.check(checks[next].error, estimators[method], method == kSkewfix);
      outcome.trace.emplace_back(checks[next].day, static_cast<double>(machine.error()));
      lastCheck = checks[next].day;
      ++next;
    }
    machine.pass(start + day * kDay - machine.trueTime);
    outcome.finished &= machine.boot();
    const double error = static_cast<double>(machine.error());
    outcome.trace.emplace_back(day, error);
    if (day > kCheckedDays - 90 && day <= kCheckedDays) outcome.afterBoots.push_back(error);
    outcome.holdOver = error;
  }
  outcome.rateError = static_cast<double>(machine.storedRate()) - row.trueRate;
  // The clock loses rate - stored rate s/day more than is corrected.
  outcome.rateHoldOver = -outcome.rateError * (kCheckedDays + kUncheckedDays - lastCheck);
  outcome.covered = lastFit.usable && std::fabs(lastFit.rate - row.trueRate) <= lastFit.rateMargin;
  return outcome;
}

double rms(const std::vector<double>& values) {
  double sum = 0;
  for (const double value : values) sum += value * value;
  return values.empty() ? 0 : std::sqrt(sum / values.size());
}

struct Figures {
  double afterBoots, holdOver, rateHoldOver, rateError, coverage;
};

int table(int runs) {
  const char* const names[] = {"(a) no checks", "(b) two-point", "(c) last 16", "(d) skewfix",
                               "(d') skewfix, clock set by the reading"};
  std::printf("| true rate | hand rate | method | after boots, RMS (s) | hold-over, RMS (s) | "
              "of it, the rate alone (s) | final rate error, RMS (s/day) | 95 %% interval held | target |\n");
  std::printf("|---:|---|---|---:|---:|---:|---:|---:|---|\n");
  bool allMet = true;
  for (const Row& row : rows()) {
    Figures figures[5];
    bool finished = true;
    for (int method = kNone; method <= kSkewfixRateOnly; ++method) {
      std::vector<double> afterBoots, holdOvers, rateHoldOvers, rateErrors;
      int covered = 0;
      for (int run = 0; run < runs; ++run) {
        std::mt19937_64 random(1000003ULL * run + 17);
        const std::vector<Observation> checks = observations(random);
        const long double fraction = std::uniform_real_distribution<double>(0, 1)(random);
        const Outcome outcome = simulate(row, static_cast<Method>(method), checks, fraction);
        finished &= outcome.finished;
        afterBoots.insert(afterBoots.end(), outcome.afterBoots.begin(), outcome.afterBoots.end());
        holdOvers.push_back(outcome.holdOver);
        rateHoldOvers.push_back(outcome.rateHoldOver);
        rateErrors.push_back(outcome.rateError);
        covered += outcome.covered;
      }
      figures[method] = {rms(afterBoots), rms(holdOvers), rms(rateHoldOvers), rms(rateErrors),
                         100.0 * covered / runs};
    }
    const Figures& b = figures[kTwoPoint];
    const Figures& c = figures[kLastSixteen];
    const Figures& d = figures[kSkewfix];
    std::string verdict;
    if (d.holdOver > c.holdOver / 2) verdict += "hold-over > (c)/2; ";
    if (d.holdOver > b.holdOver / 10) verdict += "hold-over > (b)/10; ";
    if (d.afterBoots > c.afterBoots) verdict += "after boots > (c); ";
    if (d.coverage < 90 || d.coverage > 98) verdict += "coverage outside 90-98 %; ";
    if (!finished) verdict += "a run failed; ";
    allMet = allMet && verdict.empty();
    for (int method = kNone; method <= kSkewfixRateOnly; ++method) {
      const Figures& f = figures[method];
      char coverage[16] = "";
      if (method >= kSkewfix) std::snprintf(coverage, sizeof coverage, "%.1f %%", f.coverage);
      const std::string target =
          method != kSkewfix ? "" : verdict.empty() ? "met" : "missed: " + verdict;
      std::printf("| %+.1f | %s (%.2f) | %s | %.3f | %.3f | %.3f | %.5f | %s | %s |\n", row.trueRate,
                  row.handName, row.handRate, names[method], f.afterBoots, f.holdOver,
                  f.rateHoldOver, f.rateError, coverage, target.c_str());
    }
  }
  return allMet ? 0 : 1;
}

int trace() {
  const Row row{2.0, "+50 %", 3.0};
  std::mt19937_64 random(17);
  const std::vector<Observation> checks = observations(random);
  std::printf("# day, clock minus true time (s); one block each for (a) (b) (c) (d) (d')\n");
  for (int method = kNone; method <= kSkewfixRateOnly; ++method) {
    for (const auto& [day, error] : simulate(row, static_cast<Method>(method), checks, 0.5L).trace) {
      std::printf("%.4f %.4f\n", day, error);
    }
    std::printf("\n\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return table(200);
  if (argc == 3 && std::strcmp(argv[1], "--runs") == 0 && std::atoi(argv[2]) > 0) {
    return table(std::atoi(argv[2]));
  }
  if (argc == 2 && std::strcmp(argv[1], "--trace") == 0) return trace();
  std::fprintf(stderr, "usage: calibration [--runs N | --trace]\n");
  return 2;
}
