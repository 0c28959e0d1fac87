// How far from true time skewfix keeps the system clock of a machine whose
// RTC and system oscillator drift at different rates, over a simulated year
// (tests/machine_simulation.h: temperature and ageing move the RTC's rate;
// the boot's run, the timer's every quarter of an hour, checks read with an
// error of σ 0.25 s). For each pair of rates and duty cycle, the rate typed
// at 'skewfix adjust' is
//   (a)  the system clock's, and nothing is checked: the rates known exactly,
//        as skewfix takes the rate typed as the system clock's and measures
//        the RTC against it;
//   (a0) the same, on a machine that is off at times, its RTC's crystal
//        steady (no temperature, no ageing): both rates known exactly, where
//        under (a) the RTC's rate while the machine is off, cooler, is not
//        measured;
//   (a') the RTC's, on a machine that is off at times, and nothing is
//        checked: what a person measures between boots, or reads as hwclock's
//        drift factor, and the one rate 1.2.0 kept such a machine right by;
//   (b)  30 % short of the system clock's, and the clock is checked once a
//        month it is up.
// Then the rows (b) from their first check on, and a month up and a reboot,
// with (a)'s rate.
//
//   two_clocks                   the tables, in Markdown; exits 1 if a row misses a target
//   two_clocks --days N          the first table over N days rather than a year
//   two_clocks --case-warming [BEFORE|-] [DAYS] [ROW]
//                                the RTC in a case that warms while up, rates
//                                known, checks monthly and weekly; ROW picks one
//   two_clocks --before FILE     each figure as "FILE's → this build's", FILE being
//                                this benchmark's output from an earlier build
//                                (bench/two_clocks_1.2.0.md: 1.2.0's runs, made by
//                                this benchmark built at the commit it names)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// What is typed at the start, and whether the clock is checked.
enum class Typed { kSystemRate, kSystemRateSteadyCrystal, kRtcRate, kShortAndChecked };

// A row checked monthly, for the table of what the checks bring.
struct CheckedRow {
  std::vector<std::string> keys;
  MachineRecord record;
};

bool yearTable(const char* beforePath, double days, std::vector<CheckedRow>& checked) {
  Table table(beforePath, 4,
              "| RTC (s/day) | system (s/day) | duty cycle | rate typed | RMS (s) | worst (s) | "
              "worst in the first 1000 s after a boot (s) | target |",
              "|---:|---:|---|---|---:|---:|---:|---|");
  bool allMet = true;
  for (const Rates& rates : kRates) {
    for (const DutyCycle& duty : kDuties) {
      for (const Typed typed : {Typed::kSystemRate, Typed::kSystemRateSteadyCrystal,
                                Typed::kRtcRate, Typed::kShortAndChecked}) {
        const bool offAtTimes = duty.duty != Duty::kAlwaysUp;
        if ((typed == Typed::kRtcRate || typed == Typed::kSystemRateSteadyCrystal) && !offAtTimes) {
          continue;
        }
        const bool systemRate = typed == Typed::kSystemRate || typed == Typed::kSystemRateSteadyCrystal;
        const double handRate = systemRate                  ? rates.system
                                : typed == Typed::kRtcRate  ? rates.rtc
                                                            : 0.7 * rates.system;
        MachineSetup setup = setupOf(rates, duty.duty, handRate);
        setup.monthlyChecks = typed == Typed::kShortAndChecked;
        setup.crystalEffects = typed != Typed::kSystemRateSteadyCrystal;
        setup.days = days;
        const MachineRecord record = simulateMachine(setup);

        const std::vector<std::string> keys = {
            shortRate(rates.rtc), shortRate(rates.system), duty.name,
            typed == Typed::kSystemRate ? "(a) the system clock's"
            : typed == Typed::kSystemRateSteadyCrystal
                ? "(a0) the system clock's, the RTC's crystal steady"
            : typed == Typed::kRtcRate ? "(a') the RTC's"
                                       : "(b) 30 % short of the system clock's, checked monthly"};
        bool met = record.failedRuns == 0;
        if (systemRate) {
          met = met && record.worstSettled <= kSettledKnown &&
                record.worstSettling <= kSettlingMost;
        } else if (typed == Typed::kShortAndChecked) {
          const double rmsBefore = table.beforeFigure(keys, 0);
          met = met && record.rms <= kLearnedRms &&
                std::max(record.worstSettled, record.worstSettling) <= kLearnedWorst &&
                !(record.rms > kLearnedShareOfBefore * rmsBefore);
        }
        std::string verdict = typed == Typed::kRtcRate ? "none" : met ? "met" : "missed";
        if (record.failedRuns > 0) verdict += " (" + record.firstFailure + ")";
        allMet = allMet && met;
        table.row(keys, {record.rms, record.worstSettled, record.worstSettling}, verdict);
        if (setup.monthlyChecks) checked.push_back({{keys[0], keys[1], keys[2]}, record});
      }
    }
  }
  return allMet;
}

// The rows checked monthly, once the first check has measured the rate,
// beside what the rate typed 30 % short leaves until then, which no program
// knows better before a check. The year's targets, applied from the first
// check on. No earlier build's figures: they were not recorded.
bool checkedTable(const std::vector<CheckedRow>& checked) {
  Table table(nullptr, 3,
              "| RTC (s/day) | system (s/day) | duty cycle | RMS from the first check on (s) | "
              "worst from the first check on (s) | RMS over the span of the typed rate's error "
              "alone until the first check (s) | RMS over the span (s) | target from the first "
              "check on |",
              "|---:|---:|---|---:|---:|---:|---:|---|");
  bool allMet = true;
  for (const CheckedRow& row : checked) {
    const bool met = row.record.failedRuns == 0 && row.record.rmsAfterFirstCheck <= kLearnedRms &&
                     row.record.worstAfterFirstCheck <= kLearnedWorst;
    allMet = allMet && met;
    table.row(row.keys,
              {row.record.rmsAfterFirstCheck, row.record.worstAfterFirstCheck, row.record.typedRateRms,
               row.record.rms},
              met ? "met" : "missed");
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

// The RTC in a case that warms 15 °C above the room while the machine is
// up, so that its rate while off is not its rate in any hour up, with the
// rates known and checks monthly or weekly (σ 0.25 s), from the third check
// on; and with no checks at all, the nights bridged from the temperature
// alone. `only` picks one row by its number (from 1), 0 for all.
bool caseWarmingTable(const char* beforePath, double days, int only) {
  Table table(beforePath, 5,
              "| RTC (s/day) | system (s/day) | duty cycle | checks | sensor | RMS from the third check on (s) | "
              "worst from the third check on (s) | RMS over the span (s) | worst over the span (s) |",
              "|---:|---:|---|---|---|---:|---:|---:|---:|");
  const DutyCycle duties[] = {{Duty::kWorkdays, "workdays 9 h"},
                              {Duty::kOffFiveNights, "off 5 nights a week"}};
  int number = 0;
  for (const Rates& rates : kRates) {
    for (const DutyCycle& duty : duties) {
      for (const double every : {30.0, 7.0, 0.0}) {
       for (const bool sensor : {false, true}) {
        if (only != 0 && ++number != only) continue;
        MachineSetup setup = setupOf(rates, duty.duty, rates.system);
        setup.caseWarming = true;
        setup.boardSensor = sensor;
        setup.monthlyChecks = every > 0;
        setup.checkEveryDays = every;
        setup.days = days;
        const MachineRecord record = simulateMachine(setup);
        std::string verdict = record.failedRuns > 0 ? record.firstFailure : "";
        table.row({shortRate(rates.rtc), shortRate(rates.system), duty.name,
                   every == 30 ? "monthly" : every == 7 ? "weekly" : "none",
                   sensor ? "board, +4 °C, σ 0.5 °C" : "none"},
                  {record.rmsAfterThirdCheck, record.worstAfterThirdCheck, record.rms,
                   std::max(record.worstSettled, record.worstSettling)},
                  verdict);
       }
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--case-warming") == 0) {
    const char* before = argc >= 3 && std::strcmp(argv[2], "-") != 0 ? argv[2] : nullptr;
    const double days = argc >= 4 ? std::atof(argv[3]) : 365;
    const int only = argc >= 5 ? std::atoi(argv[4]) : 0;
    return caseWarmingTable(before, days, only) ? 0 : 1;
  }
  const char* before = nullptr;
  double days = 365;
  for (int i = 1; i < argc; i += 2) {
    const bool valued = i + 1 < argc;
    if (valued && std::strcmp(argv[i], "--before") == 0) {
      before = argv[i + 1];
    } else if (valued && std::strcmp(argv[i], "--days") == 0) {
      days = std::atof(argv[i + 1]);
    }
    if (!valued || !(days > 0) || (before != argv[i + 1] && std::strcmp(argv[i], "--days") != 0)) {
      std::fprintf(stderr, "usage: two_clocks [--days N] [--before FILE]\n");
      return 2;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  std::printf("%g days, the error of the system clock (clock minus true time):\n\n", days);
  std::vector<CheckedRow> checked;
  const bool yearMet = yearTable(before, days, checked);
  std::printf("\nThe rows checked monthly, from the first check on:\n\n");
  const bool checkedMet = checkedTable(checked);
  std::printf("\nA month up, then off for five minutes and a boot:\n\n");
  const bool rebootMet = rebootTable(before);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fflush(stdout);  // the tables whole before the line on standard error
  std::fprintf(stderr, "two_clocks: the tables took %.0f s\n", seconds);
  return yearMet && checkedMet && rebootMet ? 0 : 1;
}
