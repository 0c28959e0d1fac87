#include <limits.h>
#include <stdlib.h>

#include <iostream>
#include <string>

#include "calibration.h"
#include "check_history.h"
#include "clock.h"
#include "command_line.h"
#include "hardware_clock.h"
#include "journal.h"
#include "service_manager.h"
#include "skewfix.h"
#include "state_file.h"
#include "status_report.h"
#include "status_run.h"

namespace {

// time.dat and checks.dat in the current directory.
struct StateHere {
  StateFile state{"."};
  StateFile checks{".", kChecksFileName, kMostChecksBytes};
  StateWithChecks both{state, checks};
};

// Logs `entry`, and writes `line` on standard error unless the entry went to
// the journal that standard error goes to as well.
void report(Journal& journal, const JournalEntry& entry, const std::string& line) {
  std::cout.flush();
  if (journal.send(entry) && journal.carriesStandardError()) return;
  if (!line.empty()) std::cerr << line << '\n';
}

// Tells the journal, and a person at the console, how a run that changes the
// clocks or the state ended.
int finish(const Status& status, const LinuxClock& clock, RunOutcome& outcome) {
  SystemJournal journal;
  if (!status.ok()) {
    report(journal, failureEntry(status.message()), "skewfix: " + status.message());
    return 1;
  }
  outcome.withoutHardwareClock = clock.steppedWithoutHardwareClock();
  report(journal, outcomeEntry(outcome), consoleNotice(outcome));
  return 0;
}

// At boot the system clock is stepped, and the boot goes on as soon as it is;
// with --slew (the timer's runs, on a running system) it is slewed, and a run
// with nothing to correct leaves time.dat alone.
int correct(Mode mode, Motion motion) {
  LinuxClock clock(motion, notifyReady);
  StateHere here;
  RunOutcome outcome;
  const Record record = motion == Motion::kSlew ? Record::kChangesOnly : Record::kEveryRun;
  const Status status =
      runSkewfix(mode, clock, here.both, std::cin, std::cout, outcome, record);
  notifyReady();  // after a run with nothing to correct, or a failed one
  outcome.slewed = motion == Motion::kSlew;
  return finish(status, clock, outcome);
}

int check(const Command& command) {
  LinuxClock clock;
  StateHere here;
  CheckOptions options;
  options.offsetGiven = command.offsetGiven;
  options.offset = command.offset;
  RunOutcome outcome;
  const Status status = runCheck(options, clock, here.both, std::cin, std::cout, outcome);
  return finish(status, clock, outcome);
}

int status() {
  LinuxClock clock;
  StateHere here;
  char directory[PATH_MAX];
  const std::string where = realpath(".", directory) ? directory : ".";
  std::cout << formatStatus(gatherStatus(clock, here.both, where + "/" + kStateFileName,
                                         readHardwareClock()));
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
