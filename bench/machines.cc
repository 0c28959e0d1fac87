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
};

// Each machine's rows; a row says what it simulates in its name.
std::vector<Row> rows() {
  std::vector<Row> rows;
  {
    // A Raspberry Pi without a battery clock, up on workdays, checked monthly.
    MachineSetup board;
    board.withoutRtc = true;
    board.systemRate = -24;
    board.duty = Duty::kWorkdays;
    board.days = 60;
    board.handRate = "-24";
    board.monthlyChecks = true;
    rows.push_back({"board without an RTC (system -24 s/day, workdays, monthly checks)", board,
                    "no clock going back, no failed run, time unknown said at every boot",
                    [](const MachineRecord& r) {
                      return r.clockWentBack == 0 && r.failedRuns == 0 &&
                             r.timeUnknownSaid == r.boots;
                    }});
  }
  for (const double loadsAfter : {0.0, 10.0}) {
    // An I2C RTC on a board up on workdays; its driver built in, or a module
    // that loads after the boot's service has started.
    MachineSetup board;
    board.rtcRate = 5;
    board.systemRate = -24;
    board.duty = Duty::kWorkdays;
    board.days = 60;
    board.handRate = "5";
    board.monthlyChecks = true;
    board.rtcDriverLoadsAfter = loadsAfter;
    rows.push_back({loadsAfter > 0 ? "board, RTC driver loading 10 s after power on (RTC +5, "
                                     "system -24 s/day, workdays, monthly checks)"
                                   : "board, RTC driver built in (RTC +5, system -24 s/day, "
                                     "workdays, monthly checks)",
                    board, "from the first check: worst at most 1 s; no failed run",
                    [](const MachineRecord& r) {
                      return r.worstAfterFirstCheck <= 1 && r.failedRuns == 0;
                    }});
  }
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
      "warnings | failed runs | boots: clock went back / time unknown said | target | |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---|---|\n");
  bool allMet = true;
  for (const Row& row : rows()) {
    if (!chosen(row, argc, argv)) continue;
    const MachineRecord record = simulateMachine(row.setup);
    const bool met = row.met(record);
    allMet = allMet && met;
    std::printf("| %s | %.3f | %.3f | %.3f | %d | %d | %d | %d: %d / %d | %s | %s |\n",
                row.name.c_str(), record.rms, record.worstSettled, record.worstSettling,
                record.rtcWrites, record.warnings, record.failedRuns, record.boots,
                record.clockWentBack, record.timeUnknownSaid, row.target.c_str(),
                met ? "met" : "missed");
    std::fflush(stdout);
  }
  return allMet ? 0 : 1;
}
