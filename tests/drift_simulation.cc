#include "drift_simulation.h"

#include <cmath>
#include <sstream>

#include "fakes.h"
#include "real_number.h"
#include "skewfix.h"

std::vector<Schedule> standardSchedules() {
  auto every = [](double seconds) { return [seconds](std::mt19937_64&) { return seconds; }; };
  return {
      {"ten a day", every(86400.0 / 10)},
      {"three a day", every(86400.0 / 3)},
      {"daily", every(86400.0)},
      {"weekly", every(7 * 86400.0)},
      {"irregular", [](std::mt19937_64& random) {
         return std::uniform_real_distribution<double>(3600.0, 3 * 86400.0)(random);
       }},
  };
}

namespace {

constexpr long double kStart = 1765000000.37L;

}  // namespace

SimulatedYear simulateYear(const std::string& rate, const Schedule& schedule, bool plainSteps) {
  constexpr long double kYear = 365 * 86400.0L;

  long double typedRate = 0;
  scanReal(rate, typedRate);
  FakeClock clock(kStart);
  MemoryState state;
  long double trueTime = kStart;
  std::mt19937_64 random(20261216);
  SimulatedYear year;

  auto runOnce = [&](Mode mode, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    const Seconds now = clock.readSeconds();
    const std::size_t stepsBefore = clock.steps.size();
    if (!runSkewfix(mode, clock, state, in, out).ok()) year.allRunsFinished = false;
    const Seconds step = clock.steps.size() > stepsBefore ? clock.steps.back() : 0;
    if (plainSteps) {
      const Seconds newTime = now + step;
      clock.time = static_cast<long double>(newTime);
      state.stored = std::to_string(newTime) + state.stored->substr(state.stored->find('\r'));
    }
    return step;
  };

  runOnce(Mode::kSettings, rate + "\n");
  int roundings = 1;
  // The clock's own running time while `interval` true seconds pass.
  auto advance = [&](long double interval) {
    trueTime += interval;
    clock.time += interval * 86400.0L / (86400.0L + typedRate);
  };
  for (;;) {
    const long double interval = schedule.nextInterval(random);
    if (trueTime + interval - kStart > kYear) break;
    advance(interval);

    SimulatedRun run{};
    run.day = static_cast<double>((trueTime - kStart) / 86400.0L);
    run.errorBefore = static_cast<double>(clock.time - trueTime);
    run.step = runOnce(Mode::kNormal, "");
    if (run.step != 0) ++roundings;
    run.errorAfter = static_cast<double>(clock.time - trueTime);
    run.roundings = roundings;
    year.runs.push_back(run);
  }
  advance(kStart + kYear - trueTime);
  year.endError = static_cast<double>(clock.time - trueTime);
  return year;
}

SimulatedUptime simulateUptime(const std::string& rate, double days, double interval,
                               double sample) {
  long double typedRate = 0;
  scanReal(rate, typedRate);
  FakeClock clock(kStart);
  clock.slews = true;
  MemoryState state;
  long double trueTime = kStart;
  std::mt19937_64 random(20261216);
  SimulatedUptime uptime;

  auto runOnce = [&](Mode mode, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    if (!runSkewfix(mode, clock, state, in, out).ok()) uptime.allRunsFinished = false;
  };
  auto noteError = [&] {
    uptime.worstError = std::fmax(uptime.worstError, std::fabs(static_cast<double>(clock.time - trueTime)));
  };
  // `seconds` of true time pass, sampled on the way.
  auto pass = [&](long double seconds) {
    while (seconds > 0) {
      const long double part = std::fmin(seconds, static_cast<long double>(sample));
      trueTime += part;
      clock.run(part * 86400.0L / (86400.0L + typedRate));
      noteError();
      seconds -= part;
    }
  };

  runOnce(Mode::kSettings, rate + "\n");
  const long double end = kStart + days * 86400.0L;
  std::uniform_real_distribution<double> timerDelay(0.0, 60.0);
  for (;;) {
    const long double next = interval + timerDelay(random);
    if (trueTime + next > end) break;
    pass(next);
    uptime.longestInterval = std::fmax(uptime.longestInterval, static_cast<double>(next));
    const std::size_t jumpsBefore = clock.jumps.size();
    runOnce(Mode::kNormal, "");
    ++uptime.runs;
    for (std::size_t i = jumpsBefore; i < clock.jumps.size(); ++i) {
      uptime.worstJumpBack = std::fmax(uptime.worstJumpBack, -clock.jumps[i] / 1e6);
    }
    noteError();
  }
  pass(end - trueTime);
  uptime.endError = static_cast<double>(clock.time - trueTime);
  return uptime;
}
