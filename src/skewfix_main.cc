#include <limits.h>
#include <stdlib.h>

#include <iostream>
#include <string>

#include "calibration.h"
#include "check_history.h"
#include "clock.h"
#include "clock_keeping.h"
#include "command_line.h"
#include "hardware_clock.h"
#include "journal.h"
#include "keeping_report.h"
#include "service_manager.h"
#include "skewfix.h"
#include "state_file.h"
#include "status_report.h"
#include "status_run.h"

namespace {

// time.dat, checks.dat and clocks.dat in the current directory.
struct StateHere {
  StateFile state{"."};
  StateFile checks{".", kChecksFileName, kMostChecksBytes};
  StateFile clocks{".", kClocksFileName, kMostClocksBytes};
  StateWithChecks both{state, checks};
};

// A check moves the system clock alone while the kernel's frequency keeps it:
// the RTC then follows at the keeping run after the check, by its own rate.
class HardwareClockUnlessKept : public HardwareClock {
 public:
  explicit HardwareClockUnlessKept(const SystemClockState& system) : system_(system) {}
  Status stepBy(Seconds delta, double fraction, HardwareClockStep& outcome) override {
    outcome = HardwareClockStep::kStepped;
    if (system_.keptByFrequency()) return Status::Ok();
    return linuxHardwareClock().stepBy(delta, fraction, outcome);
  }
  Status timeEdge(EdgeSample& sample, HardwareClockStep& outcome) override {
    return linuxHardwareClock().timeEdge(sample, outcome);
  }

 private:
  const SystemClockState& system_;
};

// Logs `entry`, and writes `line` on standard error unless the entry went to
// the journal that standard error goes to as well.
void report(Journal& journal, const JournalEntry& entry, const std::string& line) {
  std::cout.flush();
  if (journal.send(entry) && journal.carriesStandardError()) return;
  if (!line.empty()) std::cerr << line << '\n';
}

// Tells the journal, and a person at the console, how a run that changes the
// clocks or the state ended, and what keeping the clocks found after it.
int finish(const Status& status, const LinuxClock& clock, RunOutcome& outcome,
           const Status& keeping, const KeepingOutcome& kept) {
  SystemJournal journal;
  if (!status.ok()) {
    report(journal, failureEntry(status.message()), "skewfix: " + status.message());
    return 1;
  }
  if (outcome.kind != RunKind::kNone) {
    outcome.withoutHardwareClock = clock.steppedWithoutHardwareClock();
    report(journal, outcomeEntry(outcome), consoleNotice(outcome));
  }
  for (const JournalEntry& entry : keepingEntries(kept)) {
    report(journal, entry, entry.priority <= 4 ? "skewfix: " + entry.message : "");
  }
  if (!keeping.ok()) {
    report(journal, failureEntry(keeping.message()), "skewfix: " + keeping.message());
    return 1;
  }
  return 0;
}

// Keeps the clocks after a run, under that run's lock.
Status keep(StateHere& here, KeepingOptions options, KeepingOutcome& kept) {
  return runKeeping(options, linuxSystemClock(), linuxHardwareClock(), here.both, here.clocks,
                    kept);
}

// At boot the system clock is stepped, and the boot goes on as soon as it is;
// with --slew (the timer's runs, on a running system) it is slewed, and a run
// with nothing to correct leaves time.dat alone.
// The first run in a boot corrects the system clock, which the kernel set
// from the RTC, by the RTC's drift; every run then keeps the clocks.
int correct(Mode mode, Motion motion) {
  LinuxClock clock(motion, notifyReady, HardwareClockFailure::kOwe);
  StateHere here;
  RunOutcome outcome;
  const Record record = motion == Motion::kSlew ? Record::kChangesOnly : Record::kEveryRun;
  const bool bootCorrection =
      mode == Mode::kSettings || !correctedInThisBoot(here.clocks, linuxSystemClock());
  const Status status =
      bootCorrection ? runSkewfix(mode, clock, here.both, std::cin, std::cout, outcome, record)
                     : here.state.lock();
  notifyReady();  // after a run with nothing to correct, or a failed one
  outcome.slewed = motion == Motion::kSlew;
  KeepingOutcome kept;
  KeepingOptions options;
  options.afterSettings = mode == Mode::kSettings;
  options.afterBoot = bootCorrection && mode == Mode::kNormal && motion == Motion::kStep;
  // A hardware clock that could not be set leaves the system clock corrected,
  // to be kept like any other.
  const bool corrected = status.ok() || !clock.hardwareClockOwed().empty();
  const Status keeping = corrected ? keep(here, options, kept) : Status::Ok();
  return finish(status, clock, outcome, keeping, kept);
}

int check(const Command& command) {
  StateHere here;
  SystemClockState system(here.state, here.clocks, linuxSystemClock());
  StateWithChecks store(system, here.checks);
  HardwareClockUnlessKept hardwareClock(system);
  LinuxClock clock(linuxSystemClock(), hardwareClock);
  CheckOptions options;
  options.offsetGiven = command.offsetGiven;
  options.offset = command.offset;
  RunOutcome outcome;
  const Status status = runCheck(options, clock, store, std::cin, std::cout, outcome);
  KeepingOutcome kept;
  const Status keeping = status.ok() ? keep(here, KeepingOptions(), kept) : Status::Ok();
  return finish(status, clock, outcome, keeping, kept);
}

int status() {
  LinuxClock clock;
  StateHere here;
  char directory[PATH_MAX];
  const std::string where = realpath(".", directory) ? directory : ".";
  SystemClockState system(here.state, here.clocks, linuxSystemClock());
  StatusFacts facts = gatherStatus(clock, here.both, where + "/" + kStateFileName,
                                   readHardwareClock(), &system);
  gatherTwoClocks(here.clocks, linuxSystemClock(), facts);
  std::cout << formatStatus(facts);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Command command = parseCommandLine(argc, argv);
  switch (command.action) {
    case Action::kHelp:
      std::cout << kUsage;
      return 0;
    case Action::kVersion:
      std::cout << "skewfix " SKEWFIX_VERSION "\n";
      return 0;
    case Action::kUsageError:
      std::cerr << "skewfix: " << command.error << "; see 'skewfix --help'\n";
      return 2;
    case Action::kSettings:
      return correct(Mode::kSettings, Motion::kStep);
    case Action::kCorrect:
      return correct(Mode::kNormal, command.slew ? Motion::kSlew : Motion::kStep);
    case Action::kStatus:
      return status();
    case Action::kCalibrate:
      return check(command);
  }
  return 1;
}
