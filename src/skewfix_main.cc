#include <iostream>

#include "clock.h"
#include "command_line.h"
#include "service_manager.h"
#include "skewfix.h"
#include "state_file.h"

namespace {

// At boot the system clock is stepped, and the boot goes on as soon as it is;
// with --slew (the timer's runs, on a running system) it is slewed.
int correct(Mode mode, Motion motion) {
  LinuxClock clock(motion, notifyReady);
  StateFile state(".");
  const Status status = runSkewfix(mode, clock, state, std::cin, std::cout);
  notifyReady();  // after a run with nothing to correct, or a failed one
  if (!status.ok()) {
    std::cout.flush();
    std::cerr << "skewfix: " << status.message() << '\n';
    return 1;
  }
  if (clock.steppedWithoutHardwareClock()) {
    std::cerr << (motion == Motion::kSlew
                      ? "skewfix: no hardware clock (/dev/rtc0): the system clock is being "
                        "slewed, but the slew will not outlast a reboot\n"
                      : "skewfix: no hardware clock (/dev/rtc0): the system clock was stepped, "
                        "but the step will not outlast a reboot\n");
  }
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
    case Action::kCalibrate:
      break;
  }
  std::cerr << "skewfix: this build cannot do that yet\n";
  return 1;
}
