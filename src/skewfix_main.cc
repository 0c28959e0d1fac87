#include <iostream>

#include "clock.h"
#include "skewfix.h"
#include "state_file.h"

int main(int argc, char**) {
  // Any argument at all, even an empty one, asks for a new rate.
  const Mode mode = argc > 1 ? Mode::kSettings : Mode::kNormal;

  LinuxClock clock;
  StateFile state(".");
  const Status status = runSkewfix(mode, clock, state, std::cin, std::cout);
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
