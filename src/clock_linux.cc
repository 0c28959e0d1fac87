#include <sys/timex.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "clock.h"
#include "hardware_clock.h"

Seconds LinuxClock::readSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);  // cannot fail for CLOCK_REALTIME
  return now.tv_sec;
}

bool LinuxClock::isSynchronised() {
  timex reading{};  // modes 0: reads, changes nothing
  return clock_adjtime(CLOCK_REALTIME, &reading) != -1 && !(reading.status & STA_UNSYNC);
}

namespace {

Status stepSystemClock(Seconds delta) {
  // A relative step keeps the fraction of a second and whatever time has
  // passed since the clock was read; setting an absolute time would lose both.
  timex change{};
  change.modes = ADJ_SETOFFSET | ADJ_NANO;
  change.time.tv_sec = delta;
  change.time.tv_usec = 0;  // nanoseconds under ADJ_NANO
  if (clock_adjtime(CLOCK_REALTIME, &change) != -1) return Status::Ok();

  const int error = errno;
  std::string message = "cannot step the system clock by " + std::to_string(delta) +
                        " s: " + std::strerror(error);
  if (error == EPERM) {
    message += "; stepping the clock needs root (CAP_SYS_TIME): run skewfix as root, "
               "for example with sudo";
  }
  return Status::Error(message);
}

}  // namespace

Status LinuxClock::step(Seconds delta) {
  if (Status stepped = stepSystemClock(delta); !stepped.ok()) return stepped;

  HardwareClockStep outcome = HardwareClockStep::kStepped;
  const Status hardware = stepHardwareClock(delta, outcome);
  if (!hardware.ok()) {
    if (Status back = stepSystemClock(-delta); !back.ok()) {
      return Status::Error(hardware.message() + ", and stepping the system clock back failed: " +
                           back.message());
    }
    return Status::Error(hardware.message() + "; the system clock was stepped back");
  }
  if (outcome == HardwareClockStep::kAbsent) withoutHardwareClock_ = true;
  return Status::Ok();
}
