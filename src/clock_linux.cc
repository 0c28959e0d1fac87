#include <sys/timex.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "hardware_clock.h"
#include "slew.h"

Seconds LinuxClock::readSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);  // cannot fail for CLOCK_REALTIME
  return now.tv_sec;
}

namespace {

constexpr Micros kMicrosPerSecond = 1000000;

// A move of the system clock: whole seconds and microseconds of the same sign.
struct Move {
  Seconds seconds;
  Micros micros;
};

Move moveOf(Micros micros) { return {micros / kMicrosPerSecond, micros % kMicrosPerSecond}; }

// "10 s", or "-0.450000 s" for a part of a second.
std::string secondsText(Move move) {
  if (move.micros == 0) return std::to_string(move.seconds) + " s";
  char text[48];
  std::snprintf(text, sizeof text, "%s%lld.%06lld s", move.seconds < 0 || move.micros < 0 ? "-" : "",
                std::llabs(static_cast<long long>(move.seconds)),
                std::llabs(static_cast<long long>(move.micros)));
  return text;
}

// `what` is "step" or "slew".
Status clockError(const std::string& what, Move move) {
  const int error = errno;
  std::string message =
      "cannot " + what + " the system clock by " + secondsText(move) + ": " + std::strerror(error);
  if (error == EPERM) {
    message += "; " + what + (what == "step" ? "p" : "") +
               "ing the clock needs root (CAP_SYS_TIME): run skewfix as root, for example with sudo";
  }
  return Status::Error(message);
}

Status stepSystemClock(Move move) {
  // A relative step keeps the fraction of a second and whatever time has
  // passed since the clock was read; setting an absolute time would lose both.
  timex change{};
  change.modes = ADJ_SETOFFSET | ADJ_NANO;
  change.time.tv_sec = move.seconds;
  Micros fraction = move.micros;
  if (fraction < 0) {  // the kernel wants 0 <= nanoseconds < 1 s
    fraction += kMicrosPerSecond;
    change.time.tv_sec -= 1;
  }
  change.time.tv_usec = fraction * 1000;  // nanoseconds under ADJ_NANO
  if (clock_adjtime(CLOCK_REALTIME, &change) != -1) return Status::Ok();
  return clockError("step", move);
}

// The part of a slew the kernel has still to apply. Reading needs no privilege.
Micros pendingSlew() {
  timex query{};
  query.modes = ADJ_OFFSET_SS_READ;
  return clock_adjtime(CLOCK_REALTIME, &query) == -1 ? 0 : query.offset;
}

// Replaces whatever slew is pending by `micros`, applied at the kernel's
// 500 ppm (adjtime's ADJ_OFFSET_SINGLESHOT, called directly, as glibc's
// adjtime refuses more than about 2145 s).
Status setSlew(Micros micros) {
  timex change{};
  change.modes = ADJ_OFFSET_SINGLESHOT;
  change.offset = micros;
  if (clock_adjtime(CLOCK_REALTIME, &change) != -1) return Status::Ok();
  return clockError("slew", moveOf(micros));
}

}  // namespace

Status LinuxClock::step(Seconds delta) {
  if (Status stepped = stepSystemClock({delta, 0}); !stepped.ok()) return stepped;
  return stepHardwareClockAfter(
      delta, [delta] { return stepSystemClock({-delta, 0}); },
      "the system clock was stepped back");
}

Status LinuxClock::correct(Seconds delta, long double rate) {
  return motion_ == Motion::kSlew ? slew(delta, rate) : step(delta);
}

Status LinuxClock::slew(Seconds delta, long double rate) {
  const Micros pending = pendingSlew();
  SlewPlan plan;
  if (!planSlew(pending, delta, rate, plan)) {
    return Status::Error("a slew of " + std::to_string(delta) + " s is out of range");
  }
  if (plan.step != 0) {
    if (Status stepped = stepSystemClock(moveOf(plan.step)); !stepped.ok()) return stepped;
  }
  if (Status slewing = setSlew(plan.slew); !slewing.ok()) {
    if (plan.step != 0) stepSystemClock(moveOf(-plan.step));
    return slewing;
  }
  return stepHardwareClockAfter(
      delta,
      [plan, pending] {
        // What was added to the pending slew is taken out again, and the step undone.
        const Status slewBack = setSlew(pendingSlew() - plan.slew + pending);
        const Status stepBack = plan.step == 0 ? Status::Ok() : stepSystemClock(moveOf(-plan.step));
        return slewBack.ok() ? stepBack : slewBack;
      },
      "the system clock's slew was withdrawn");
}

// The system clock has been moved by `delta`; the hardware clock follows.
// Should that fail, `undoSystemClock` moves the system clock back, and the
// error says `undone`.
Status LinuxClock::stepHardwareClockAfter(Seconds delta,
                                          const std::function<Status()>& undoSystemClock,
                                          const char* undone) {
  if (systemClockSet_) systemClockSet_();
  HardwareClockStep outcome = HardwareClockStep::kStepped;
  const Status hardware = stepHardwareClock(delta, outcome);
  if (!hardware.ok()) {
    if (Status back = undoSystemClock(); !back.ok()) {
      return Status::Error(hardware.message() + ", and moving the system clock back failed: " +
                           back.message());
    }
    return Status::Error(hardware.message() + "; " + undone);
  }
  if (outcome == HardwareClockStep::kAbsent) withoutHardwareClock_ = true;
  return Status::Ok();
}
