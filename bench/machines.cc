// How far from true time skewfix keeps the machines people have, simulated
// over the fake kernel and RTC (tests/machine_simulation.h): a laptop that
// sleeps, boards with I2C RTCs, a trimmed chip, a dual boot in local time,
// a desktop with power cuts. One Markdown row a machine, with its target
// and whether it was met.
//
//   machines            the table; exits 1 if a row misses its target
//   machines NAME...    only the rows whose names contain one of NAME
#include <algorithm>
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
  std::function<std::string(const MachineRecord&)> shown = nullptr;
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
  {
    // An M41T00 behind rtc-ds1307, whose chip speeds up for a positive offset,
    // on an always-on board for four months: RTC +2 s/day, system -5 s/day.
    MachineSetup setup;
    setup.rtcRate = 2;
    setup.systemRate = -5;
    setup.handRate = "-5";
    setup.days = 120;
    setup.rtcDriver = "rtc-ds1307";
    rows.push_back({"M41T chip with trim", setup, "every trim moves the relative rate toward 0",
                    [](const MachineRecord& r) {
                      return r.trims > 0 && r.trimsTowardZero == r.trims && r.failedRuns == 0;
                    }});
    setup.trimRefused = true;
    setup.days = 30;
    rows.push_back({"M41T chip, trim refused (read-only /sys)", setup,
                    "no failed run; at most a warning a day", [](const MachineRecord& r) {
                      return r.failedRuns == 0 && r.warnings <= 30;
                    }});
  }
  {
    // Two weeks up, two weeks the other system's: spring's change comes while
    // this one is off, autumn's while it is up, and that fortnight ends in a
    // power cut.
    Row row;
    row.name = "dual boot, RTC on local time (Berlin), both changes of summer time";
    row.setup.rtcRate = 0.05;
    row.setup.crystalEffects = false;
    row.setup.systemRate = -3;
    row.setup.handRate = "-3";
    row.setup.duty = Duty::kFortnightOnFortnightOff;
    row.setup.days = 322;
    row.setup.localTimeZone = "CET-1CEST,M3.5.0,M10.5.0/3";
    row.setup.powerCutEvery = 10;
    row.target = "never an hour off: worst under 1 s";
    row.met = [](const MachineRecord& record) {
      return std::max(record.worstSettled, record.worstSettling) < 1;
    };
    rows.push_back(row);
  }
  {
    Row laptop;
    laptop.name = "laptop: awake 8 h on workdays, asleep otherwise, never rebooted, 60 days; "
                  "RTC +2, system -5 s/day, steady crystals, rates known";
    laptop.setup.rtcRate = 2;
    laptop.setup.systemRate = -5;
    laptop.setup.duty = Duty::kLaptop;
    laptop.setup.days = 60;
    laptop.setup.handRate = "-5";
    // Steady crystals: asleep, nothing but the RTC runs, so nothing measures
    // how the night's temperature moves its rate (see bench/README.md).
    laptop.setup.crystalEffects = false;
    laptop.target = "RMS <= 0.1 s, worst <= 0.6 s outside the first 1000 s after each resume";
    laptop.met = [](const MachineRecord& r) {
      return r.rms <= 0.1 && r.worstSettled <= 0.6 && r.failedRuns == 0;
    };
    rows.push_back(laptop);
  }
  rows.push_back(desktopWithPowerCuts());
  Row afterChecks = desktopWithPowerCuts();
  afterChecks.name = "a desktop with power cuts, one after each check";
  afterChecks.setup.powerCutAfterChecks = true;
  rows.push_back(afterChecks);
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
    std::string name = row.name;
    if (record.trims > 0) {
      name += " (trims: " + std::to_string(record.trims) + ", toward 0: " +
              std::to_string(record.trimsTowardZero) + ")";
    }
    std::printf("| %s | %.3f | %.3f | %.3f | %d | %d | %d | %d: %d / %d | %s | %s |\n",
                name.c_str(), record.rms, record.worstSettled, record.worstSettling,
                record.rtcWrites, record.warnings, record.failedRuns, record.boots,
                record.clockWentBack, record.timeUnknownSaid,
                (row.target + (row.shown ? row.shown(record) : "")).c_str(), met ? "met" : "missed");
    std::fflush(stdout);
  }
  return allMet ? 0 : 1;
}
