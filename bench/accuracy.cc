// How far from true time skewfix keeps a drifting clock over a simulated year,
// for a table of rates and boot schedules. Every run is the program's own
// correction run (a simulated clock and an in-memory state file); "plain" is
// the same run made to record the corrected time itself and to set the clock
// to a whole second, as an absolute setting without the carried drift would.
//
//   accuracy                  the tables, in Markdown; exits 1 if a row misses
//                             the target
//   accuracy --uptime         only the table of a machine that stays up
//   accuracy --trace RATE SCHEDULE
//                             the error just before and right after each run,
//                             carried and plain, for plotting
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drift_simulation.h"
#include "slew.h"

namespace {

const char* const kRates[] = {"0.3", "0.6", "1.3", "2.0", "-0.7", "-5.2", "17.3", "120"};

struct Figures {
  double worstAfter = 0;   // largest |error| right after a run
  double worstBefore = 0;  // largest |error| just before one
  double end = 0;          // error when the year is over
  bool meetsTarget = true;
};

Figures figuresOf(const SimulatedYear& year, double rate) {
  Figures figures;
  figures.end = year.endError;
  double lastDay = 0;
  for (const SimulatedRun& run : year.runs) {
    figures.worstAfter = std::fmax(figures.worstAfter, std::fabs(run.errorAfter));
    figures.worstBefore = std::fmax(figures.worstBefore, std::fabs(run.errorBefore));
    // After a run: 0.501 s, plus half a second's drift for each whole-second
    // reference time recorded; before it, that plus the interval's drift.
    const double bound = 0.501 + 0.5 * std::fabs(rate) / 86400 * run.roundings;
    const double intervalDrift = std::fabs(rate) * (run.day - lastDay);
    if (std::fabs(run.errorAfter) > bound || std::fabs(run.errorBefore) > bound + intervalDrift) {
      figures.meetsTarget = false;
    }
    lastDay = run.day;
  }
  figures.meetsTarget = figures.meetsTarget && year.allRunsFinished;
  return figures;
}

int table() {
  std::printf("| rate (s/day) | schedule | worst after a run | worst before a run | end of year | "
              "plain: after | plain: before | plain: end of year | target |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---|\n");
  bool allMet = true;
  for (const char* rate : kRates) {
    for (const Schedule& schedule : standardSchedules()) {
      const Figures carried = figuresOf(simulateYear(rate, schedule, false), std::stod(rate));
      const Figures plain = figuresOf(simulateYear(rate, schedule, true), std::stod(rate));
      allMet = allMet && carried.meetsTarget;
      std::printf("| %s | %s | %.3f | %.3f | %+.3f | %.3f | %.3f | %+.3f | %s |\n", rate,
                  schedule.name.c_str(), carried.worstAfter, carried.worstBefore, carried.end,
                  plain.worstAfter, plain.worstBefore, plain.end,
                  carried.meetsTarget ? "met" : "MISSED");
    }
  }
  return allMet ? 0 : 1;
}

// A machine up for 30 days with the timer's runs every kSlewHorizon, against
// the same machine corrected only at its next boot.
int uptimeTable() {
  const char* const rates[] = {"0.3", "2.0", "-5.2", "17.3", "120"};
  constexpr double kDays = 30;
  std::printf("| rate (s/day) | timer runs | time.dat written | worst error at any moment | "
              "drift between two runs | allowed | worst backward step | without the timer | "
              "target |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  bool allMet = true;
  for (const char* rate : rates) {
    const SimulatedUptime timer = simulateUptime(rate, kDays, kSlewHorizon, 10);
    const SimulatedUptime bootOnly = simulateUptime(rate, kDays, 2 * kDays * 86400, 10);
    const double drift = std::fabs(std::stod(rate)) * timer.longestInterval / 86400;
    const double target = 0.501 + drift;
    const bool met = timer.allRunsFinished && timer.worstError <= target;
    allMet = allMet && met;
    std::printf("| %s | %d | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %s |\n", rate, timer.runs,
                timer.stateWrites, timer.worstError, drift, target, timer.worstJumpBack, bootOnly.worstError,
                met ? "met" : "MISSED");
  }
  return allMet ? 0 : 1;
}

int trace(const std::string& rate, const std::string& scheduleName) {
  for (const Schedule& schedule : standardSchedules()) {
    if (schedule.name != scheduleName) continue;
    const SimulatedYear carried = simulateYear(rate, schedule, false);
    const SimulatedYear plain = simulateYear(rate, schedule, true);
    // Each run twice, just before and right after, so that lines through the
    // points draw the drift and the correction.
    std::printf("# day, error carried, error plain (seconds)\n");
    for (std::size_t i = 0; i < carried.runs.size() && i < plain.runs.size(); ++i) {
      std::printf("%.5f %.4f %.4f\n", carried.runs[i].day, carried.runs[i].errorBefore,
                  plain.runs[i].errorBefore);
      std::printf("%.5f %.4f %.4f\n", carried.runs[i].day, carried.runs[i].errorAfter,
                  plain.runs[i].errorAfter);
    }
    return 0;
  }
  std::fprintf(stderr, "accuracy: no schedule called '%s'\n", scheduleName.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    const int year = table();
    std::printf("\n");
    return uptimeTable() | year;
  }
  if (argc == 2 && std::strcmp(argv[1], "--uptime") == 0) return uptimeTable();
  if (argc == 4 && std::strcmp(argv[1], "--trace") == 0) return trace(argv[2], argv[3]);
  std::fprintf(stderr, "usage: accuracy [--uptime | --trace RATE SCHEDULE]\n");
  return 2;
}
