/*
 * Turns the command line into one action and an exit code. Correcting and checking runs build the
 * clocks and state stores of the current directory, hand them to a single run, and pass its report
 * through a common ending that writes the journal and standard error and picks 0 or 1. The status
 * display and the wait for the RTC bypass that ending and return 0 themselves.
 */
#include <limits.h>
#include <stdlib.h>

#include <time.h>

#include <iostream>
#include <string>

#include "calibration.h"
#include "check_history.h"
#include "clock.h"
#include "clock_keeping.h"
#include "clock_runs.h"
#include "command_line.h"
#include "hardware_clock.h"
#include "journal.h"
#include "keeping_report.h"
#include "rtc_presence.h"
#include "rtc_trim_device.h"
#include "service_manager.h"
#include "skewfix.h"
#include "state_file.h"
#include "status_report.h"
#include "status_run.h"

namespace {

// Logs `entry`, and writes `line` on standard error unless the entry went to
// the journal that standard error goes to as well.
void report(Journal& journal, const JournalEntry& entry, const std::string& line) {
  // Flushed first, so that what the run printed comes out ahead of its journal entry or error
  // line.
  std::cout.flush();
  // The line is skipped only when both hold: an entry that could not be sent still reaches the
  // user on standard error.
  if (journal.send(entry) && journal.carriesStandardError()) return;
  if (!line.empty()) std::cerr << line << '\n';
}

// Tells the journal, and a person at the console, how a run that changes the
// clocks or the state ended, and what keeping the clocks found after it.
int finish(const RunReport& run) {
  SystemJournal journal;
  if (!run.status.ok()) {
    report(journal, failureEntry(run.status.message()), "skewfix: " + run.status.message());
  } else if (run.outcome.kind != RunKind::kNone || keptClocks(run.kept)) {
    // Reached also when the run itself did nothing (kNone) but keeping the clocks did; when
    // neither did anything, no entry is written.
    report(journal, runEntry(run.outcome, run.kept), consoleNotice(run.outcome));
  }
  for (const JournalEntry& entry : keepingWarnings(run.kept)) {
    report(journal, entry, "skewfix: " + entry.message);
  }
  // Separate from the run's own status: keeping can fail after a good run, and when both fail both
  // are reported.
  if (!run.keeping.ok()) {
    report(journal, failureEntry(run.keeping.message()), "skewfix: " + run.keeping.message());
    return 1;
  }
  return !run.status.ok() || run.kept.failed() ? 1 : 0;
}

// The machine's own clocks, and the state in the current directory.
struct MachineHere {
  StateFile state{"."};
  StateFile checks{".", kChecksFileName, kMostChecksBytes};
  StateFile clocks{".", kClocksFileName, kMostClocksBytes};
  TimeFloorFile floor{"."};
  LinuxRtcTrim trim;
  SysThermometer thermometer;
  // Declared last because members are initialised in order and this one is built from those above.
  Machine machine{linuxSystemClock(), linuxHardwareClock(), trim, state, checks, clocks, floor,
                  notifyReady, &thermometer};
};

int correct(Mode mode, Motion motion, Occasion occasion = Occasion::kRunning) {
  MachineHere here;
  return finish(correctClocks(here.machine, mode, motion, std::cin, std::cout, occasion));
}

// offsetGiven travels with the offset, so that a given offset of 0 can be told from none.
int check(const Command& command) {
  MachineHere here;
  CheckOptions options;
  options.offsetGiven = command.offsetGiven;
  options.offset = command.offset;
  return finish(checkClocks(here.machine, options, std::cin, std::cout));
}

int status() {
  LinuxClock clock;
  MachineHere here;
  StateWithChecks both(here.state, here.checks);
  char directory[PATH_MAX];
  // The full path tells the reader which time.dat is meant; if it cannot be resolved, "." still
  // names the right directory.
  const std::string where = realpath(".", directory) ? directory : ".";
  SystemClockState system(here.state, here.clocks, linuxSystemClock());
  const HardwareClockReading hardwareClock = readHardwareClock();
  StatusFacts facts = gatherStatus(clock, both, where + "/" + kStateFileName, hardwareClock,
                                   &system);
  // This and the next call work on facts already gathered, so they must stay between gatherStatus
  // and formatStatus.
  markTimeUnknown(facts, hardwareClock, bootedAt(linuxSystemClock()));
  gatherTwoClocks(here.clocks, linuxSystemClock(), facts, here.thermometer.read());
  std::cout << formatStatus(facts);
  return 0;
}

// Before the boot's run, outside its sandbox, whose /dev holds only an RTC
// that was there when it began.
int waitForRtc() {
  const RtcPresence found = waitForHardwareClock(
      [] { return rtcPresenceUnder("/"); },
      [](double seconds) {
        // The whole nap goes into the nanoseconds field, which must stay below 1e9, so seconds
        // must be under 1: 0.25 becomes 250000000.
        const struct timespec nap = {0, static_cast<long>(seconds * 1e9)};
        nanosleep(&nap, nullptr);
      });
  if (found == RtcPresence::kNotYetThere) {
    std::cerr << "skewfix: the firmware declares a hardware clock, but no driver has taken it "
                 "after "
              << static_cast<int>(kRtcWaitSeconds)
              << " s; the boot goes on, and the first run after it comes corrects the clock\n";
  }
  // Success even when no RTC came, since the boot goes on without it.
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
      // Tested before the slew flag, so a shutdown run slews whether or not that flag is set.
      if (command.shutdown) return correct(Mode::kNormal, Motion::kSlew, Occasion::kShutdown);
      return correct(Mode::kNormal, command.slew ? Motion::kSlew : Motion::kStep);
    case Action::kStatus:
      return status();
    case Action::kCalibrate:
      return check(command);
    case Action::kWaitForRtc:
      return waitForRtc();
  }
  // Reached only by an action that has no case above.
  return 1;
}
