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
    // A board whose PCF8523 stops while it is set, off every night; its
    // system clock gains 24 s/day, which the rate typed says.
    MachineSetup board;
    board.systemRate = -24;
    board.rtcRate = -1;
    board.duty = Duty::kNightsOff;
    board.days = 30;
    board.handRate = "-24";
    board.rtcName = "rtc-pcf8523 1-0068";
    board.rtcRestartAfterWrite = 0.5;
    const int days = 30;
    rows.push_back({"PCF8523 board powered off nightly (RTC -1, system -24 s/day)", board,
                    "at most one RTC write per 0.5 s of drift, no warning",
                    [days](const MachineRecord& record) {
                      // A write per 0.5 s of the RTC's drift, one before each shutdown.
                      return record.rtcWrites <= 2 * days + days && record.warnings == 0;
                    }});
  }
  {
    // A desktop whose RTC reads are held up now and then, past a second at
    // times, as beside busy programs.
    MachineSetup desktop;
    desktop.systemRate = 3;
    desktop.rtcRate = 2;
    desktop.duty = Duty::kWorkdays;
    desktop.days = 60;
    desktop.handRate = "3";
    desktop.readsHeldUpChance = 0.002;
    desktop.readsHeldUpMost = 1.5;
    rows.push_back({"desktop, RTC reads held up at random (RTC 2, system 3 s/day)", desktop,
                    "no wrong second taken: no jump warned, no failed run",
                    [](const MachineRecord& record) {
                      return record.warnings == 0 && record.failedRuns == 0;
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
                record.warnings, record.failedRuns, row.target.c_str(), met ? "met" : "missed");
    std::fflush(stdout);
  }
  return allMet ? 0 : 1;
}
