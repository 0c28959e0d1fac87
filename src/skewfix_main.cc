#include <limits.h>
#include <stdlib.h>

#include <iostream>

#include "calibration.h"
#include "check_history.h"
#include "clock.h"
#include "command_line.h"
#include "hardware_clock.h"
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

int finish(const Status& status, const LinuxClock& clock) {
  if (!status.ok()) {
    std::cout.flush();
    std::cerr << "skewfix: " << status.message() << '\n';
    return 1;
  }
  if (clock.steppedWithoutHardwareClock()) {
    std::cerr << "skewfix: no hardware clock (/dev/rtc0): the system clock was stepped, but "
                 "the step will not outlast a reboot\n";
  }
  return 0;
}

int correct(Mode mode) {
  LinuxClock clock;
  StateHere here;
  return finish(runSkewfix(mode, clock, here.both, std::cin, std::cout), clock);
}

int check(const Command& command) {
  LinuxClock clock;
  StateHere here;
  CheckOptions options;
  options.offsetGiven = command.offsetGiven;
  options.offset = command.offset;
  return finish(runCheck(options, clock, here.both, std::cin, std::cout), clock);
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
      return correct(Mode::kSettings);
    case Action::kCorrect:
      return correct(Mode::kNormal);
    case Action::kStatus:
      return status();
    case Action::kCalibrate:
      return check(command);
  }
  return 1;
}
