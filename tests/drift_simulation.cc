/*
 * Runs the whole program against a simulated clock and measures how far it strays from true time.
 * Machine holds the fake clock, the state in memory and the true time, and both simulations start
 * with a settings run, then let time pass and run the program in turn. simulateYear follows a
 * schedule and records the error around each run, while simulateUptime uses a slewing clock and
 * keeps the worst figures. The seed is fixed, so a repeated simulation draws the same intervals.
 */
#include "drift_simulation.h"

#include <cmath>
#include <sstream>

#include "fakes.h"
#include "real_number.h"
#include "skewfix.h"

std::vector<Schedule> standardSchedules() {
  // The inner lambda copies seconds, because the outer call has ended by the time a schedule uses
  // it.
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

// Off the whole second, so that the start already has a fraction that whole-second readings miss.
constexpr long double kStart = 1765000000.37L;

// The state in memory, counting how often it is written.
struct CountedState : MemoryState {
  Status stage(const std::string& text) override {
    ++writes;
    return MemoryState::stage(text);
  }
  int writes = 0;
};

// The clock, its state and true time, from a clock that is right at kStart.
struct Machine {
  explicit Machine(const std::string& rate) { scanReal(rate, typedRate); }

  // One run of the program; false when it fails.
  bool run(Mode mode, const std::string& input, Record record = Record::kEveryRun) {
    std::istringstream in(input);
    std::ostringstream out;
    RunOutcome outcome;
    return runSkewfix(mode, clock, state, in, out, outcome, record).ok();
  }

  // `seconds` of true time pass: the clock runs its own time, as drifted.
  void pass(long double seconds) {
    trueTime += seconds;
    // The rate counts per day of the clock's own time: at 2 s/day, 86402 true seconds move the
    // clock by 86400, and a step of 2 makes that up exactly.
    clock.run(seconds * 86400.0L / (86400.0L + typedRate));
  }

  long double error() const { return clock.time - trueTime; }

  long double typedRate = 0;
  FakeClock clock{kStart};
  CountedState state;
  long double trueTime = kStart;
  std::mt19937_64 random{20261216};
};

}  // namespace

SimulatedYear simulateYear(const std::string& rate, const Schedule& schedule, bool plainSteps) {
  constexpr long double kYear = 365 * 86400.0L;

  Machine machine(rate);
  FakeClock& clock = machine.clock;
  SimulatedYear year;

  auto runOnce = [&](Mode mode, const std::string& input) {
    const Seconds now = clock.readSeconds();
    // A run may make no step, so the last entry counts only if the list grew.
    const std::size_t stepsBefore = clock.steps.size();
    if (!machine.run(mode, input)) year.allRunsFinished = false;
    const Seconds step = clock.steps.size() > stepsBefore ? clock.steps.back() : 0;
    if (plainSteps) {
      const Seconds newTime = now + step;
      // With plainSteps the clock is set to a whole second after every run, even when the step is
      // 0, so the fraction is dropped each time.
      clock.time = static_cast<long double>(newTime);
      // Replaces what stands before the first CR and keeps the rest. There must be a stored text
      // with a CR in it, or substr throws.
      machine.state.stored =
          std::to_string(newTime) + machine.state.stored->substr(machine.state.stored->find('\r'));
    }
    return step;
  };

  runOnce(Mode::kSettings, rate + "\n");
  // The settings run counts as the first rounding.
  int roundings = 1;
  for (;;) {
    const long double interval = schedule.nextInterval(machine.random);
    if (machine.trueTime + interval - kStart > kYear) break;
    machine.pass(interval);

    SimulatedRun run{};
    run.day = static_cast<double>((machine.trueTime - kStart) / 86400.0L);
    run.errorBefore = static_cast<double>(machine.error());
    run.step = runOnce(Mode::kNormal, "");
    if (run.step != 0) ++roundings;
    run.errorAfter = static_cast<double>(machine.error());
    run.roundings = roundings;
    year.runs.push_back(run);
  }
  // An interval that would pass the end of the year is not run; the rest of the year passes here,
  // so endError is taken at exactly 365 days.
  machine.pass(kStart + kYear - machine.trueTime);
  year.endError = static_cast<double>(machine.error());
  return year;
}

SimulatedUptime simulateUptime(const std::string& rate, double days, double interval,
                               double sample) {
  Machine machine(rate);
  machine.clock.slews = true;
  SimulatedUptime uptime;

  auto noteError = [&] {
    uptime.worstError = std::fmax(uptime.worstError, std::fabs(static_cast<double>(machine.error())));
  };
  // `seconds` of true time pass, sampled on the way.
  auto pass = [&](long double seconds) {
    // Taken in parts so that the worst error between two runs is seen too. sample must be above
    // zero, or the loop never ends.
    while (seconds > 0) {
      const long double part = std::fmin(seconds, static_cast<long double>(sample));
      machine.pass(part);
      noteError();
      seconds -= part;
    }
  };

  if (!machine.run(Mode::kSettings, rate + "\n")) uptime.allRunsFinished = false;
  // Subtracted at the end, so that stateWrites covers only the timed runs.
  const int settingsWrites = machine.state.writes;
  const long double end = kStart + days * 86400.0L;
  std::uniform_real_distribution<double> timerDelay(0.0, 60.0);
  for (;;) {
    // Every interval is lengthened by up to 60 s, like a timer that fires late.
    const long double next = interval + timerDelay(machine.random);
    if (machine.trueTime + next > end) break;
    pass(next);
    uptime.longestInterval = std::fmax(uptime.longestInterval, static_cast<double>(next));
    const std::size_t jumpsBefore = machine.clock.jumps.size();
    if (!machine.run(Mode::kNormal, "", Record::kChangesOnly)) uptime.allRunsFinished = false;
    ++uptime.runs;
    for (std::size_t i = jumpsBefore; i < machine.clock.jumps.size(); ++i) {
      // Jumps are divided by 1e6 and negated: -250000 counts as 0.25 back, and a forward jump
      // comes out below zero.
      uptime.worstJumpBack = std::fmax(uptime.worstJumpBack, -machine.clock.jumps[i] / 1e6);
    }
    noteError();
  }
  uptime.stateWrites = machine.state.writes - settingsWrites;
  pass(end - machine.trueTime);
  uptime.endError = static_cast<double>(machine.error());
  return uptime;
}
