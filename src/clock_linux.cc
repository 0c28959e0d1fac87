#include <sys/timex.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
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

// `nanoseconds` (0 to 999999999) are added to `delta`.
Status stepSystemClock(Seconds delta, long nanoseconds = 0) {
  // A relative step keeps the fraction of a second and whatever time has
  // passed since the clock was read; setting an absolute time would lose both.
  timex change{};
  change.modes = ADJ_SETOFFSET | ADJ_NANO;
  change.time.tv_sec = delta;
  change.time.tv_usec = nanoseconds;  // nanoseconds under ADJ_NANO
  if (clock_adjtime(CLOCK_REALTIME, &change) != -1) return Status::Ok();

  const int error = errno;
  std::string amount = std::to_string(delta);
  if (nanoseconds != 0) {
    char exact[40];
    std::snprintf(exact, sizeof exact, "%.9Lf", delta + nanoseconds / 1e9L);
    amount = exact;
  }
  std::string message = "cannot step the system clock by " + amount + " s: " + std::strerror(error);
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

long double LinuxClock::readExact() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long double>(now.tv_sec) + now.tv_nsec / 1e9L;
}

namespace {

// `delta` as whole seconds rounded down plus nanoseconds, as ADJ_SETOFFSET
// takes it: -0.25 s is -1 s and 750000000 ns.
void splitSeconds(long double delta, Seconds& whole, long& nanoseconds) {
  whole = static_cast<Seconds>(std::floor(delta));
  nanoseconds = std::lround((delta - static_cast<long double>(whole)) * 1e9L);
  if (nanoseconds >= 1000000000L) {
    ++whole;
    nanoseconds = 0;
  }
}

}  // namespace

Status LinuxClock::stepExact(long double delta) {
  Seconds whole = 0;
  long nanoseconds = 0;
  splitSeconds(delta, whole, nanoseconds);
  if (Status stepped = stepSystemClock(whole, nanoseconds); !stepped.ok()) return stepped;

  HardwareClockStep outcome = HardwareClockStep::kStepped;
  const Status hardware = stepHardwareClock(whole, outcome, nanoseconds / 1e9);
  if (!hardware.ok()) {
    splitSeconds(-delta, whole, nanoseconds);
    if (Status back = stepSystemClock(whole, nanoseconds); !back.ok()) {
      return Status::Error(hardware.message() + ", and stepping the system clock back failed: " +
                           back.message());
    }
    return Status::Error(hardware.message() + "; the system clock was stepped back");
  }
  if (outcome == HardwareClockStep::kAbsent) withoutHardwareClock_ = true;
  return Status::Ok();
}
