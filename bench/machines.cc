// How far from true time skewfix keeps the machines people have, simulated
// over the fake kernel and RTC (tests/machine_simulation.h): a laptop that
// sleeps, boards with I2C RTCs, a trimmed chip, a dual boot in local time,
// a desktop with power cuts. One Markdown row a machine, with its target
// and whether it was met.
//
//   machines            the table; exits 1 if a row misses its target
//   machines NAME...    only the rows whose names contain one of NAME
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine_simulation.h"

namespace {

struct Row {
  std::string name;
  MachineSetup setup;
  std::string target;
  // True when the record meets the target.
  std::function<bool(const MachineRecord&)> met;
  // What the record shows against the target, beside it; none when empty.
  std::function<std::string(const MachineRecord&)> shown;
};

// A desktop up on workdays, the system clock's rate known and checked
// monthly, that loses power one time in ten it goes down.
Row desktopWithPowerCuts() {
  Row row;
  row.name = "a desktop with power cuts";
  row.setup.rtcRate = 3;
  row.setup.systemRate = -4;
  row.setup.duty = Duty::kWorkdays;
  row.setup.days = 182;
  row.setup.handRate = "-4";
  row.setup.monthlyChecks = true;
  row.setup.powerCutEvery = 10;
  row.target = "after a boot, the RTC's predicted drift since its last write + 0.5 s at most";
  row.met = [](const MachineRecord& record) {
    return record.failedRuns == 0 && record.powerCuts > 0 && record.worstBeyondPredictedAfterCut <= 0;
  };
  row.shown = [](const MachineRecord& record) {
    char text[96];
    std::snprintf(text, sizeof text, " (%d cuts, worst %+.3f s beyond)", record.powerCuts,
                  record.worstBeyondPredictedAfterCut);
    return std::string(text);
  };
  return row;
}

// Each machine's rows; a row says what it simulates in its name.
std::vector<Row> rows() {
  std::vector<Row> rows;
  rows.push_back(desktopWithPowerCuts());
  Row afterChecks = desktopWithPowerCuts();
  afterChecks.name = "a desktop with power cuts, one after each check";
  afterChecks.setup.powerCutAfterChecks = true;
  rows.push_back(afterChecks);
  return rows;
}

bool chosen(const Row& row, int argc, char** argv) {
  if (argc < 2) return true;
  for (int i = 1; i < argc; ++i) {
    if (row.name.find(argv[i]) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf(
      "| machine | RMS (s) | worst, settled (s) | worst, first 1000 s (s) | RTC writes | "
      "warnings | failed runs | target | |\n"
      "|---|---:|---:|---:|---:|---:|---:|---|---|\n");
  bool allMet = true;
  for (const Row& row : rows()) {
    if (!chosen(row, argc, argv)) continue;
    const MachineRecord record = simulateMachine(row.setup);
    const bool met = row.met(record);
    allMet = allMet && met;
    std::printf("| %s | %.3f | %.3f | %.3f | %d | %d | %d | %s | %s |\n", row.name.c_str(),
                record.rms, record.worstSettled, record.worstSettling, record.rtcWrites,
                record.warnings, record.failedRuns,
                (row.target + (row.shown ? row.shown(record) : "")).c_str(), met ? "met" : "missed");
    std::fflush(stdout);
  }
  return allMet ? 0 : 1;
}
