// How well the rate is learned from checks against a reference, through the
// program's own correction and check runs on a simulated clock with time.dat
// and checks.dat in memory. For each true rate and first rate typed by hand:
// a boot a day; checks 3 to 14 days apart for 180 days, each observed with a
// Gaussian reaction error of 0.25 s and one in twenty a blunder of 3 s either
// way; the clock moved by other means (5 to 300 s either way) about once in
// 90 days, between the first check and the last; then 90 days of boots with
// no check. The readings come
//   from an instrument: --calibrate=OFFSET, taken as they are;
//   typed at the console: besides, one in a hundred off by a whole hour or
//       12 h; a reading the check asks about is caught (no, and typed again)
//       for 80 % of the blunders and half the slips, and confirmed otherwise.
// The same observations go to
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
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ctime>
#include <optional>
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

// The world of a row: the readings, and whether the clock is ever moved.
enum Readings { kQuiet, kInstrument, kTypedQuiet, kTyped };
bool isTyped(Readings readings) { return readings >= kTypedQuiet; }
bool isMoved(Readings readings) { return readings == kInstrument || readings == kTyped; }

struct Observation {
  double day;           // true days since the series began
  double error;         // seconds added to the offset observed
  bool bad;             // a blunder or a slip, which the person may catch
  bool caught;          // asked about it, the person says no and types again
  double retypeError;   // the error of that second reading
};

// The clock moved by other means.
struct Move {
  double day;
  double seconds;  // forward when positive
};

struct World {
  std::vector<Observation> checks;
  std::vector<Move> moves;
};

// One run's world: checks 3 to 14 days apart, at a random time of day; the
// same draws for both kinds of readings, slips used only when typed.
World world(std::mt19937_64& random, Readings readings) {
  std::uniform_real_distribution<double> gap(3, 14);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::normal_distribution<double> reaction(0, 0.25);
  World result;
  for (double day = gap(random); day < kCheckedDays; day += gap(random)) {
    Observation check{day, reaction(random), false, false, 0};
    if (random() % 20 == 0) check.error += random() % 2 ? 3 : -3, check.bad = true;
    const bool slip = uniform(random) < 0.01;
    const double slipSize = (random() % 2 ? 3600 : 43200) * (random() % 2 ? 1 : -1);
    const double catching = uniform(random);
    check.retypeError = reaction(random);
    if (isTyped(readings) && slip) check.error += slipSize, check.bad = true;
    check.caught = check.bad && catching < (slip ? 0.5 : 0.8);
    result.checks.push_back(check);
  }
  // Between the first check and the last: before the first, a move looks like
  // drift to any method (see the README); after the last, none can see it.
  for (int day = 1; day <= kCheckedDays; ++day) {
    const double when = day - uniform(random);
    const double size = 5 + 295 * uniform(random);
    const bool forward = random() % 2;
    const bool happens = uniform(random) < 1.0 / 90;
    if (isMoved(readings) && happens && !result.checks.empty() &&
        when > result.checks.front().day && when < result.checks.back().day) {
      result.moves.push_back({when, forward ? size : -size});
    }
  }
  return result;
}

// The time the person types, "YYYY-MM-DD HH:MM:SS" in UTC (TZ is set so).
std::string typedTime(long double moment) {
  const std::time_t whole = static_cast<std::time_t>(moment);
  std::tm fields{};
  char text[32];
  gmtime_r(&whole, &fields);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
  return text;
}

// The person at the console for one check: reads the reference with the
// observation's error, presses Enter when it shows the time typed, and when
// asked whether the reading is right, catches it if it is to be caught.
SimulatedMachine::Person person(SimulatedMachine& machine, const Observation& check) {
  auto typed = std::make_shared<int>(0);
  return [&machine, check, typed](const std::string& shown) -> std::optional<std::string> {
    const bool asked = shown.size() >= 6 && shown.compare(shown.size() - 6, 6, "[y/N] ") == 0;
    if (asked) return *typed == 1 && check.caught ? "n" : "y";
    if (*typed == 4) return std::nullopt;
    const long double seen = machine.trueTime + (*typed == 0 ? check.error : check.retypeError);
    ++*typed;
    const long double shownTime = std::ceil(seen);
    machine.pass(shownTime - seen);
    return typedTime(shownTime);
  };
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
  double largestRate = 0;          // the largest rate any check stored, either sign
  // For each move of the clock: the error right after the first right check
  // that followed, and the rate error two checks after that one.
  std::vector<double> afterMove, rateAfterMove;
  std::vector<std::pair<double, double>> trace;  // day, error after each boot and check
};

enum Method { kNone, kTwoPoint, kLastSixteen, kSkewfix, kSkewfixRateOnly };

Outcome simulate(const Row& row, Method method, Readings readings, const World& world,
                 long double startFraction) {
  SimulatedMachine machine(1765000000.0L + startFraction, row.trueRate);
  Outcome outcome;
  outcome.finished = machine.settings(formatFixed6(row.handRate));
  DriftFit lastFit;
  const RateEstimator skewfix = [&lastFit](const CheckFacts& facts) {
    return lastFit = fitSeries(facts);
  };
  const RateEstimator estimators[] = {nullptr, twoPoint, lastSixteen, skewfix, skewfix};
  const std::vector<Observation>& checks = world.checks;
  const long double start = machine.trueTime;
  double lastCheck = 0;
  std::size_t next = 0, nextMove = 0;
  // Checks to go until the rate after a move is taken; -1 when none is due.
  std::vector<int> moveCountdown;
  for (int day = 1; day <= kCheckedDays + kUncheckedDays; ++day) {
    while (true) {
      const bool checkDue = method != kNone && next < checks.size() && checks[next].day < day;
      const bool moveDue = nextMove < world.moves.size() && world.moves[nextMove].day < day &&
                           (!checkDue || world.moves[nextMove].day < checks[next].day);
      if (moveDue) {
        machine.pass(start + world.moves[nextMove].day * kDay - machine.trueTime);
        machine.clock.time += world.moves[nextMove].seconds;
        moveCountdown.push_back(-2);  // waiting for the first right check
        ++nextMove;
        continue;
      }
      if (!checkDue) break;
      const Observation& check = checks[next];
      machine.pass(start + check.day * kDay - machine.trueTime);
      if (isTyped(readings)) {
        outcome.finished &= machine.checkTyped(person(machine, check), estimators[method],
                                               method == kSkewfix);
      } else {
        outcome.finished &=
            machine.check(check.error, estimators[method], method == kSkewfix);
      }
      const double error = static_cast<double>(machine.error());
      const double rateError = static_cast<double>(machine.storedRate()) - row.trueRate;
      outcome.largestRate = std::max(outcome.largestRate,
                                     std::fabs(static_cast<double>(machine.storedRate())));
      for (int& countdown : moveCountdown) {
        const bool right = !check.bad || (isTyped(readings) && check.caught);
        if (countdown == -2 && right) outcome.afterMove.push_back(std::fabs(error)), countdown = 2;
        else if (countdown > 0 && --countdown == 0) {
          outcome.rateAfterMove.push_back(std::fabs(rateError)), countdown = -1;
        }
      }
      outcome.trace.emplace_back(check.day, error);
      lastCheck = check.day;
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

double worst(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

struct Figures {
  double afterBoots, holdOver, rateHoldOver, rateError, coverage, largestRate;
  double afterMove, worstAfterMove, rateAfterMove, worstRateAfterMove;
};

const char* const kReadingNames[] = {"instrument, never moved", "instrument",
                                     "typed, never moved", "typed"};

int table(int runs) {
  const char* const names[] = {"(a) no checks", "(b) two-point", "(c) last 16", "(d) skewfix",
                               "(d') skewfix, clock set by the reading"};
  std::printf("| true rate | hand rate | readings | method | after boots, RMS (s) | hold-over, RMS (s) | "
              "of it, the rate alone (s) | final rate error, RMS (s/day) | 95 %% interval held | "
              "largest rate stored (s/day) | after a move, right after the first right check: "
              "RMS / worst (s) | rate error two checks later: RMS / worst (s/day) | target |\n");
  std::printf("|---:|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  bool allMet = true;
  for (const Readings readings : {kQuiet, kInstrument, kTypedQuiet, kTyped}) {
    for (const Row& row : rows()) {
      Figures figures[5];
      bool finished = true;
      for (int method = kNone; method <= kSkewfixRateOnly; ++method) {
        std::vector<double> afterBoots, holdOvers, rateHoldOvers, rateErrors, afterMove,
            rateAfterMove;
        int covered = 0;
        double largestRate = 0;
        for (int run = 0; run < runs; ++run) {
          std::mt19937_64 random(1000003ULL * run + 17);
          const World checks = world(random, readings);
          const long double fraction = std::uniform_real_distribution<double>(0, 1)(random);
          const Outcome outcome =
              simulate(row, static_cast<Method>(method), readings, checks, fraction);
          finished &= outcome.finished;
          afterBoots.insert(afterBoots.end(), outcome.afterBoots.begin(), outcome.afterBoots.end());
          holdOvers.push_back(outcome.holdOver);
          rateHoldOvers.push_back(outcome.rateHoldOver);
          rateErrors.push_back(outcome.rateError);
          covered += outcome.covered;
          largestRate = std::max(largestRate, outcome.largestRate);
          afterMove.insert(afterMove.end(), outcome.afterMove.begin(), outcome.afterMove.end());
          rateAfterMove.insert(rateAfterMove.end(), outcome.rateAfterMove.begin(),
                               outcome.rateAfterMove.end());
        }
        figures[method] = {rms(afterBoots), rms(holdOvers), rms(rateHoldOvers), rms(rateErrors),
                           100.0 * covered / runs, largestRate, rms(afterMove), worst(afterMove),
                           rms(rateAfterMove), worst(rateAfterMove)};
      }
      const Figures& b = figures[kTwoPoint];
      const Figures& c = figures[kLastSixteen];
      const Figures& d = figures[kSkewfix];
      std::string verdict;
      if (isTyped(readings)) {
        if (d.holdOver > 0.6 * c.holdOver) verdict += "hold-over > 0.6 (c); ";
        if (d.holdOver > b.holdOver / 10) verdict += "hold-over > (b)/10; ";
        if (d.coverage < 90 || d.coverage > 98) verdict += "coverage outside 90-98 %; ";
      } else if (readings == kInstrument) {
        if (d.worstAfterMove > 1) verdict += "off by more than 1 s after a move; ";
        if (d.rateAfterMove > 0.05) verdict += "rate after a move off by more than 0.05 (RMS); ";
      }
      if (d.largestRate > 43.2) verdict += "a rate beyond 43.2 s/day stored; ";
      if (!finished) verdict += "a run failed; ";
      allMet = allMet && verdict.empty();
      for (int method = kNone; method <= kSkewfixRateOnly; ++method) {
        const Figures& f = figures[method];
        char coverage[16] = "", moved[64] = "", rateMoved[64] = "";
        if (method >= kSkewfix) std::snprintf(coverage, sizeof coverage, "%.1f %%", f.coverage);
        if (method != kNone) {
          std::snprintf(moved, sizeof moved, "%.3f / %.3f", f.afterMove, f.worstAfterMove);
          std::snprintf(rateMoved, sizeof rateMoved, "%.4f / %.4f", f.rateAfterMove,
                        f.worstRateAfterMove);
        }
        const std::string target =
            method != kSkewfix ? "" : verdict.empty() ? "met" : "missed: " + verdict;
        std::printf("| %+.1f | %s (%.2f) | %s | %s | %.3f | %.3f | %.3f | %.5f | %s | %.3f | %s | %s | %s |\n",
                    row.trueRate, row.handName, row.handRate, kReadingNames[readings],
                    names[method], f.afterBoots, f.holdOver, f.rateHoldOver, f.rateError,
                    coverage, f.largestRate, moved, rateMoved, target.c_str());
      }
    }
  }
  return allMet ? 0 : 1;
}

int trace() {
  const Row row{2.0, "+50 %", 3.0};
  std::mt19937_64 random(17);
  const World checks = world(random, kQuiet);
  std::printf("# day, clock minus true time (s); one block each for (a) (b) (c) (d) (d')\n");
  for (int method = kNone; method <= kSkewfixRateOnly; ++method) {
    for (const auto& [day, error] :
         simulate(row, static_cast<Method>(method), kQuiet, checks, 0.5L).trace) {
      std::printf("%.4f %.4f\n", day, error);
    }
    std::printf("\n\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("TZ", "UTC", 1);  // the typed times are in UTC
  tzset();
  if (argc == 1) return table(200);
  if (argc == 3 && std::strcmp(argv[1], "--runs") == 0 && std::atoi(argv[2]) > 0) {
    return table(std::atoi(argv[2]));
  }
  if (argc == 2 && std::strcmp(argv[1], "--trace") == 0) return trace();
  std::fprintf(stderr, "usage: calibration [--runs N | --trace]\n");
  return 2;
}
