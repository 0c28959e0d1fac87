#ifndef SKEWFIX_TESTS_DRIFT_SIMULATION_H_
#define SKEWFIX_TESTS_DRIFT_SIMULATION_H_

#include <functional>
#include <random>
#include <string>
#include <vector>

// A year of skewfix runs on a simulated machine: a clock that loses `rate`
// seconds per 86400 s of its own running time (gains, for a negative rate),
// corrected by the program's own run with its state kept in memory. The year
// starts with a settings run on a clock that is right.

// When the machine boots: the true seconds from one run to the next.
struct Schedule {
  std::string name;
  std::function<double(std::mt19937_64&)> nextInterval;
};

// Ten runs a day, three a day, daily, weekly, and every 1 h to 3 days at random.
std::vector<Schedule> standardSchedules();

struct SimulatedRun {
  double day;          // true days since the year began
  double errorBefore;  // clock minus true time in seconds, just before the run
  double errorAfter;   // and right after it
  long long step;      // what the run moved the clock by
  int roundings;       // whole-second reference times recorded so far
};

struct SimulatedYear {
  bool allRunsFinished = true;
  std::vector<SimulatedRun> runs;
  double endError = 0;  // clock minus true time when the year is over
};

// `rate` is typed at the settings run as the user would type it. With
// `plainSteps`, each run instead records the corrected time itself and sets
// the clock to it as a whole second, as a plain absolute setting would: the
// baseline the carried drift and relative steps are measured against.
SimulatedYear simulateYear(const std::string& rate, const Schedule& schedule, bool plainSteps);

// A machine that stays up: a settings run on a clock that is right, then a
// run with --slew every `interval` true seconds (plus up to a minute, as a
// timer fires), for `days`. The simulated kernel applies each slew at 500 ppm
// as time passes. The error is sampled every `sample` seconds of true time
// and just before and after every run.
struct SimulatedUptime {
  bool allRunsFinished = true;
  int runs = 0;
  int stateWrites = 0;        // of them, the runs that replaced time.dat
  double worstError = 0;      // largest |clock - true time| at any sampled moment
  double longestInterval = 0;  // true seconds between two runs, at most
  double worstJumpBack = 0;   // largest backward step of a running clock, seconds (>= 0)
  double endError = 0;
};
SimulatedUptime simulateUptime(const std::string& rate, double days, double interval,
                               double sample);

#endif  // SKEWFIX_TESTS_DRIFT_SIMULATION_H_
