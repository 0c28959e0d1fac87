#include <sys/timex.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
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

long double LinuxClock::readExact() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long double>(now.tv_sec) + now.tv_nsec / 1e9L;
}

bool LinuxClock::isSynchronised() {
  timex reading{};  // modes 0: reads, changes nothing
  return clock_adjtime(CLOCK_REALTIME, &reading) != -1 && !(reading.status & STA_UNSYNC);
}

namespace {

constexpr long kNanosPerSecond = 1000000000L;

// A move of the system clock as the kernel takes it: whole seconds rounded
// down and nanoseconds from 0 to 999999999 (-0.25 s is -1 s and 750000000 ns).
struct Move {
  Seconds seconds = 0;
  long nanos = 0;
};

Move moveOfMicros(Micros micros) {
  Seconds seconds = micros / 1000000;
  Micros rest = micros % 1000000;
  if (rest < 0) {
    rest += 1000000;
    --seconds;
  }
  return {seconds, static_cast<long>(rest * 1000)};
}

Move moveOfSeconds(long double delta) {
  Move move{static_cast<Seconds>(std::floor(delta)), 0};
  move.nanos = std::lround((delta - static_cast<long double>(move.seconds)) * 1e9L);
  if (move.nanos >= kNanosPerSecond) {
    ++move.seconds;
    move.nanos = 0;
  }
  return move;
}

Move negated(Move move) {
  if (move.nanos == 0) return {-move.seconds, 0};
  return {-move.seconds - 1, kNanosPerSecond - move.nanos};
}

// "10 s", "-0.450000 s", or to the nanosecond where it has them.
std::string secondsText(Move move) {
  if (move.nanos == 0) return std::to_string(move.seconds) + " s";
  const bool negative = move.seconds < 0;
  const Move size = negative ? negated(move) : move;
  char text[48];
  if (size.nanos % 1000 == 0) {
    std::snprintf(text, sizeof text, "%s%lld.%06ld s", negative ? "-" : "",
                  static_cast<long long>(size.seconds), size.nanos / 1000);
  } else {
    std::snprintf(text, sizeof text, "%s%lld.%09ld s", negative ? "-" : "",
                  static_cast<long long>(size.seconds), size.nanos);
  }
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
  change.time.tv_usec = move.nanos;  // nanoseconds under ADJ_NANO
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
  return clockError("slew", moveOfMicros(micros));
}

}  // namespace

Status LinuxClock::step(Seconds delta) { return stepExact(static_cast<long double>(delta)); }

Status LinuxClock::stepExact(long double delta) {
  const Move move = moveOfSeconds(delta);
  if (Status stepped = stepSystemClock(move); !stepped.ok()) return stepped;
  return stepHardwareClockAfter(
      move.seconds, move.nanos / 1e9, [move] { return stepSystemClock(negated(move)); },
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
    if (Status stepped = stepSystemClock(moveOfMicros(plan.step)); !stepped.ok()) return stepped;
  }
  if (Status slewing = setSlew(plan.slew); !slewing.ok()) {
    if (plan.step != 0) stepSystemClock(moveOfMicros(-plan.step));
    return slewing;
  }
  return stepHardwareClockAfter(
      delta, 0,
      [plan, pending] {
        // What was added to the pending slew is taken out again, and the step undone.
        const Status slewBack = setSlew(pendingSlew() - plan.slew + pending);
        const Status stepBack =
            plan.step == 0 ? Status::Ok() : stepSystemClock(moveOfMicros(-plan.step));
        return slewBack.ok() ? stepBack : slewBack;
      },
      "the system clock's slew was withdrawn");
}

// The system clock has been moved by `delta` + `fraction` seconds; the
// hardware clock follows. Should that fail, `undoSystemClock` moves the system
// clock back, and the error says `undone`.
Status LinuxClock::stepHardwareClockAfter(Seconds delta, double fraction,
                                          const std::function<Status()>& undoSystemClock,
                                          const char* undone) {
  if (systemClockSet_) systemClockSet_();
  HardwareClockStep outcome = HardwareClockStep::kStepped;
  const Status hardware = stepHardwareClock(delta, outcome, fraction);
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
