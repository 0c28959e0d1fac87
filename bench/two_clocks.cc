// How far from true time skewfix keeps the system clock of a machine whose
// RTC and system oscillator drift at different rates, over a simulated year
// (tests/machine_simulation.h: temperature and ageing move the RTC's rate;
// the boot's run, the timer's every quarter of an hour, checks read with an
// error of σ 0.25 s). For each pair of rates and duty cycle:
//   (a) the rate typed by hand is right and nothing is checked: the rate a
//       person measures on that machine without skewfix, the system clock's
//       on one that stays up, the RTC's between boots on one that does not;
//   (b) the hand rate is 30 % short of that, and the clock is checked once a
//       month it is up.
// Then a month up and a reboot, with (a)'s rates.
//
//   two_clocks                   the tables, in Markdown; exits 1 if a row misses a target
//   two_clocks --before FILE     each figure as "FILE's → this build's", FILE being
//                                this benchmark's output from an earlier build
//                                (bench/two_clocks_1.2.0.md: 1.2.0's runs, made by
//                                this benchmark built at the commit it names)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machine_simulation.h"

namespace {

struct Rates {
  double rtc;
  double system;
};
const Rates kRates[] = {{2, -5}, {-1, -24}, {3, 3}};

struct DutyCycle {
  Duty duty;
  const char* name;
};
const DutyCycle kDuties[] = {
    {Duty::kAlwaysUp, "always up"},
    {Duty::kWorkdays, "workdays 9 h"},
    {Duty::kWeekOnWeekOff, "week up, week off"},
};

// The targets.
constexpr double kSettledKnown = 0.05;   // (a), from 1000 s after a boot on
constexpr double kSettlingMost = 0.5;    // (a), within those 1000 s; and after a reboot
constexpr double kLearnedRms = 0.3;      // (b)
constexpr double kLearnedWorst = 1.5;    // (b)
constexpr double kLearnedShareOfBefore = 0.5;  // (b): of the earlier build's RMS

std::string rateText(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", rate);
  return text;
}

std::string shortRate(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%+g", rate);
  return text;
}

// The figures of an earlier build, by the row's first cells.
using Before = std::map<std::string, std::vector<std::string>>;

std::vector<std::string> cellsOf(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream stream(line);
  for (std::string cell; std::getline(stream, cell, '|');) {
    const std::size_t first = cell.find_first_not_of(' ');
    const std::size_t last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

Before readBefore(const char* path, int keyCells) {
  Before before;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    const std::vector<std::string> cells = cellsOf(line);
    if (cells.size() < static_cast<std::size_t>(keyCells) + 1) continue;
    std::string key;
    for (int i = 1; i <= keyCells; ++i) key += cells[i] + "|";
    before[key] = cells;
  }
  return before;
}

// Prints a row: its key cells, then each figure, after the earlier build's
// where there is one, then the target's verdict.
class Table {
 public:
  // Prints the header and its rule; `beforePath` may be null.
  Table(const char* beforePath, int keyCells, const char* header, const char* rule)
      : before_(beforePath ? readBefore(beforePath, keyCells) : Before{}), keyCells_(keyCells) {
    std::printf("%s\n%s\n", header, rule);
  }

  void row(const std::vector<std::string>& keys, const std::vector<double>& figures,
           const std::string& verdict) {
    std::string key;
    std::string line;
    for (const std::string& cell : keys) {
      key += cell + "|";
      line += "| " + cell + " ";
    }
    const auto earlier = before_.find(key);
    for (std::size_t i = 0; i < figures.size(); ++i) {
      char figure[32];
      std::snprintf(figure, sizeof figure, "%.3f", figures[i]);
      const std::size_t cell = keyCells_ + 1 + i;
      const bool shown = earlier != before_.end() && cell < earlier->second.size();
      line += "| " + (shown ? earlier->second[cell] + " → " : std::string()) + figure + " ";
    }
    std::printf("%s| %s |\n", line.c_str(), verdict.c_str());
  }

  // The earlier build's figure in `column` (0 for the first figure), or NaN.
  double beforeFigure(const std::vector<std::string>& keys, int column) const {
    std::string key;
    for (const std::string& cell : keys) key += cell + "|";
    const auto earlier = before_.find(key);
    const std::size_t cell = keyCells_ + 1 + column;
    if (earlier == before_.end() || cell >= earlier->second.size()) return NAN;
    return std::strtod(earlier->second[cell].c_str(), nullptr);
  }

 private:
  Before before_;
  int keyCells_;
};

MachineSetup setupOf(const Rates& rates, Duty duty, double handRate) {
  MachineSetup setup;
  setup.rtcRate = rates.rtc;
  setup.systemRate = rates.system;
  setup.duty = duty;
  setup.handRate = rateText(handRate);
  return setup;
}

bool yearTable(const char* beforePath) {
  Table table(beforePath, 4,
              "| RTC (s/day) | system (s/day) | duty cycle | hand rate | RMS (s) | worst (s) | "
              "worst in the first 1000 s after a boot (s) | target |",
              "|---:|---:|---|---|---:|---:|---:|---|");
  bool allMet = true;
  for (const Rates& rates : kRates) {
    for (const DutyCycle& duty : kDuties) {
      const double right = duty.duty == Duty::kAlwaysUp ? rates.system : rates.rtc;
      for (const bool learned : {false, true}) {
        MachineSetup setup = setupOf(rates, duty.duty, learned ? 0.7 * right : right);
        setup.monthlyChecks = learned;
        const MachineRecord record = simulateMachine(setup);

        const std::vector<std::string> keys = {
            shortRate(rates.rtc), shortRate(rates.system), duty.name,
            learned ? "(b) 30 % short, checked monthly" : "(a) right"};
        std::string verdict = "met";
        bool met = record.failedRuns == 0;
        if (!learned) {
          met = met && record.worstSettled <= kSettledKnown &&
                record.worstSettling <= kSettlingMost;
        } else {
          const double rmsBefore = table.beforeFigure(keys, 0);
          met = met && record.rms <= kLearnedRms &&
                std::max(record.worstSettled, record.worstSettling) <= kLearnedWorst &&
                !(record.rms > kLearnedShareOfBefore * rmsBefore);
        }
        if (!met) verdict = "missed";
        if (record.failedRuns > 0) verdict += " (" + record.firstFailure + ")";
        allMet = allMet && met;
        table.row(keys, {record.rms, record.worstSettled, record.worstSettling}, verdict);
      }
    }
  }
  return allMet;
}

bool rebootTable(const char* beforePath) {
  Table table(beforePath, 3,
              "| RTC (s/day) | system (s/day) | rate typed | right after the reboot's run (s) | "
              "worst in the first 1000 s after it (s) | target |",
              "|---:|---:|---:|---:|---:|---|");
  bool allMet = true;
  for (const Rates& rates : kRates) {
    MachineSetup setup = setupOf(rates, Duty::kUpThenReboot, rates.system);
    setup.days = 30;
    const MachineRecord record = simulateMachine(setup);
    const bool met = record.failedRuns == 0 && record.worstSettling <= kSettlingMost;
    allMet = allMet && met;
    table.row({shortRate(rates.rtc), shortRate(rates.system), setup.handRate},
              {record.afterLastBoot, record.worstSettling}, met ? "met" : "missed");
  }
  return allMet;
}

}  // namespace

int main(int argc, char** argv) {
  const char* before = nullptr;
  if (argc == 3 && std::strcmp(argv[1], "--before") == 0) {
    before = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: two_clocks [--before FILE]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::printf("A year, the error of the system clock (clock minus true time):\n\n");
  const bool yearMet = yearTable(before);
  std::printf("\nA month up, then off for five minutes and a boot:\n\n");
  const bool rebootMet = rebootTable(before);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "two_clocks: %.1f s\n", seconds);
  return yearMet && rebootMet ? 0 : 1;
}
