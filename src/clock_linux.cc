#include <fcntl.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "clock.h"
#include "slew.h"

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

// A move's step and slew added together: what the hardware clock moves by.
Move wholeMove(const ClockMove& move) {
  const Move slew = moveOfMicros(move.slewAdded);
  Move whole{move.seconds + slew.seconds, move.nanos + slew.nanos};
  if (whole.nanos >= kNanosPerSecond) {
    ++whole.seconds;
    whole.nanos -= kNanosPerSecond;
  }
  return whole;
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

// `what` is "step" or "slew"; `error` the errno.
Status clockError(const std::string& what, Move move, int error) {
  std::string message =
      "cannot " + what + " the system clock by " + secondsText(move) + ": " + std::strerror(error);
  if (error == EPERM) {
    message += "; " + what + (what == "step" ? "p" : "") +
               "ing the clock needs root (CAP_SYS_TIME): run skewfix as root, for example with sudo";
  }
  return Status::Error(message);
}

// The kernel: CLOCK_REALTIME and its adjtime slew.
class LinuxKernel : public SystemClockKernel {
 public:
  void readTime(Seconds& seconds, long& nanos) override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);  // cannot fail for CLOCK_REALTIME
    seconds = now.tv_sec;
    nanos = now.tv_nsec;
  }

  bool readSynchronised() override {
    timex reading{};  // modes 0: reads, changes nothing
    return clock_adjtime(CLOCK_REALTIME, &reading) != -1 && !(reading.status & STA_UNSYNC);
  }

  // Reading needs no privilege.
  Micros readPendingSlew() override {
    timex query{};
    query.modes = ADJ_OFFSET_SS_READ;
    return clock_adjtime(CLOCK_REALTIME, &query) == -1 ? 0 : query.offset;
  }

  // adjtime's ADJ_OFFSET_SINGLESHOT, applied at the kernel's 500 ppm; called
  // directly, as glibc's adjtime refuses more than about 2145 s.
  int setSlew(Micros slew) override {
    timex change{};
    change.modes = ADJ_OFFSET_SINGLESHOT;
    change.offset = slew;
    return clock_adjtime(CLOCK_REALTIME, &change) == -1 ? errno : 0;
  }

  // A relative step keeps the fraction of a second and whatever time has
  // passed since the clock was read; setting an absolute time would lose both.
  int stepTime(Seconds seconds, long nanos) override {
    timex change{};
    change.modes = ADJ_SETOFFSET | ADJ_NANO;
    change.time.tv_sec = seconds;
    change.time.tv_usec = nanos;  // nanoseconds under ADJ_NANO
    return clock_adjtime(CLOCK_REALTIME, &change) == -1 ? errno : 0;
  }

  // Reading needs no privilege; 0 should it fail, as on a kernel no one set.
  long readFrequency() override {
    timex reading{};  // modes 0: reads, changes nothing
    return clock_adjtime(CLOCK_REALTIME, &reading) == -1 ? 0 : reading.freq;
  }

  // ADJ_FREQUENCY alone: no ADJ_STATUS, which could clear STA_UNSYNC and
  // let the kernel's 11-minute mode write the RTC, and no ADJ_TICK, the
  // "hardware" rate the samples are measured against. The kernel clamps the
  // value to its 500 ppm (MAXFREQ_SCALED).
  int setFrequency(long frequency) override {
    timex change{};
    change.modes = ADJ_FREQUENCY;
    change.freq = frequency;
    return clock_adjtime(CLOCK_REALTIME, &change) == -1 ? errno : 0;
  }

  // "0f3c...\n", a new random UUID at each boot; empty should it be unreadable.
  long double readSinceBoot() override {
    struct timespec since {};
    clock_gettime(CLOCK_BOOTTIME, &since);
    return since.tv_sec + since.tv_nsec / 1e9L;
  }
  std::string readBootId() override {
    const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char text[64];
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    if (got <= 0) return "";
    std::string id(text, static_cast<std::size_t>(got));
    id.erase(id.find_last_not_of(" \n") + 1);
    return id;
  }

  // The kernel adds each sleep to CLOCK_BOOTTIME's offset from
  // CLOCK_MONOTONIC (kernel/time/timekeeping.c __timekeeping_inject_sleeptime),
  // which stops while the machine sleeps. Read in between two readings of the
  // latter, so that the few microseconds between the calls cancel out.
  long double readSleptSeconds() override {
    timespec before{};
    timespec boot{};
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_MONOTONIC, &after);
    const auto seconds = [](const timespec& t) {
      return static_cast<long double>(t.tv_sec) + t.tv_nsec / 1e9L;
    };
    // Never below 0, which the calls' own time could otherwise give.
    return std::fmax(0.0L, seconds(boot) - (seconds(before) + seconds(after)) / 2);
  }
};

Status setSlew(SystemClockKernel& kernel, Micros micros) {
  const int error = kernel.setSlew(micros);
  return error == 0 ? Status::Ok() : clockError("slew", moveOfMicros(micros), error);
}

// Every step of the system clock goes through here. Linux drops an adjtime
// slew still pending when the clock is stepped (ADJ_SETOFFSET, settimeofday
// and clock_settime alike: timekeeping_inject_offset and do_settimeofday64
// update the timekeeper with TK_CLEAR_NTP, whose ntp_clear sets time_adjust
// to 0 and STA_UNSYNC), and with it a correction that the timer's run has
// recorded as made. So the slew is read first and set again after the step.
// Setting it again rather than adding it to the step keeps the clock moving
// smoothly, as the timer's run meant it to, and the clock reaches the
// recorded state once the slew has run out; a step by it would jump by the
// remainder. What the pending slew does not show is lost with the step: the
// kernel takes the slew 500 us a second (second_overflow moves them from
// time_adjust into the next second's tick_length, which ntp_clear resets), so
// at most 0.5 ms a step. Should the kernel refuse the slew after taking the
// step, the remainder is stepped instead, so that it is not lost.
Status stepKeepingSlew(SystemClockKernel& kernel, Move move) {
  const Micros pending = kernel.readPendingSlew();
  if (const int error = kernel.stepTime(move.seconds, move.nanos); error != 0) {
    return clockError("step", move, error);
  }
  if (pending == 0 || kernel.setSlew(pending) == 0) return Status::Ok();
  const Move remainder = moveOfMicros(pending);
  if (const int error = kernel.stepTime(remainder.seconds, remainder.nanos); error != 0) {
    return clockError("step", remainder, error);
  }
  return Status::Ok();
}

}  // namespace

Status stepSystemClockAlone(SystemClockKernel& kernel, long double delta) {
  return stepKeepingSlew(kernel, moveOfSeconds(delta));
}

SystemClockKernel& linuxSystemClock() {
  static LinuxKernel kernel;
  return kernel;
}

Seconds LinuxClock::readSeconds() {
  Seconds seconds = 0;
  long nanos = 0;
  kernel_.readTime(seconds, nanos);
  return seconds;
}

long double LinuxClock::readExact() {
  Seconds seconds = 0;
  long nanos = 0;
  kernel_.readTime(seconds, nanos);
  return static_cast<long double>(seconds) + nanos / 1e9L;
}

bool LinuxClock::isSynchronised() { return kernel_.readSynchronised(); }

Status LinuxClock::stepExact(long double delta, ClockMove& done) { return stepBoth(delta, done); }

Status LinuxClock::stepBoth(long double delta, ClockMove& done) {
  const Move move = moveOfSeconds(delta);
  if (Status stepped = stepKeepingSlew(kernel_, move); !stepped.ok()) return stepped;
  return moveHardwareClockAfter({move.seconds, move.nanos, 0}, done);
}

Status LinuxClock::correct(Seconds delta, long double rate, ClockMove& done) {
  return motion_ == Motion::kSlew ? slew(delta, rate, done)
                                  : stepBoth(static_cast<long double>(delta), done);
}

Status LinuxClock::slew(Seconds delta, long double rate, ClockMove& done) {
  const Micros pending = kernel_.readPendingSlew();
  SlewPlan plan;
  if (!planSlew(pending, delta, rate, plan)) {
    return Status::Error("a slew of " + std::to_string(delta) + " s is out of range");
  }
  // The step first: it would drop the slew set before it.
  const Move step = moveOfMicros(plan.step);
  if (plan.step != 0) {
    if (Status stepped = stepKeepingSlew(kernel_, step); !stepped.ok()) return stepped;
  }
  if (Status slewing = setSlew(kernel_, plan.slew); !slewing.ok()) {
    if (plan.step == 0) return slewing;
    if (Status back = stepKeepingSlew(kernel_, negated(step)); !back.ok()) {
      return Status::Error(slewing.message() + ", and moving the system clock back failed: " +
                           back.message());
    }
    return slewing;
  }
  return moveHardwareClockAfter({step.seconds, step.nanos, plan.slew - pending}, done);
}

Status LinuxClock::undo(const ClockMove& move) {
  if (Status back = undoOnSystemClock(move); !back.ok()) return back;
  // The system clock stays back should the hardware clock fail: it then
  // agrees with the state the run leaves, and one clock is off, not two.
  const Move back = negated(wholeMove(move));
  HardwareClockStep outcome = HardwareClockStep::kStepped;
  if (Status hardware = hardwareClock_.stepBy(back.seconds, back.nanos / 1e9, outcome);
      !hardware.ok()) {
    return Status::Error(hardware.message() +
                         "; the system clock was moved back, the hardware clock was not");
  }
  return Status::Ok();
}

// What was added to the pending slew comes out again, and the step is reversed.
Status LinuxClock::undoOnSystemClock(const ClockMove& move) {
  const Status slewBack = move.slewAdded == 0
                              ? Status::Ok()
                              : setSlew(kernel_, kernel_.readPendingSlew() - move.slewAdded);
  const Move step{move.seconds, move.nanos};
  const Status stepBack = step.seconds == 0 && step.nanos == 0
                              ? Status::Ok()
                              : stepKeepingSlew(kernel_, negated(step));
  return slewBack.ok() ? stepBack : slewBack;
}

// The system clock has made `move`; the hardware clock follows by as much.
// Should that fail, the system clock's part is taken back, so that the move
// as a whole did nothing and `done` is not set.
Status LinuxClock::moveHardwareClockAfter(const ClockMove& move, ClockMove& done) {
  if (systemClockSet_) systemClockSet_();
  const Move whole = wholeMove(move);
  HardwareClockStep outcome = HardwareClockStep::kStepped;
  const Status hardware = hardwareClock_.stepBy(whole.seconds, whole.nanos / 1e9, outcome);
  if (!hardware.ok() && failure_ == HardwareClockFailure::kOwe) {
    owed_ = hardware.message() + "; the system clock keeps its move of " +
            secondsText(wholeMove(move));
    done = move;
    return Status::Ok();
  }
  if (!hardware.ok()) {
    if (Status back = undoOnSystemClock(move); !back.ok()) {
      return Status::Error(hardware.message() + ", and moving the system clock back failed: " +
                           back.message());
    }
    return Status::Error(hardware.message() + (move.slewAdded != 0
                                                   ? "; the system clock's slew was withdrawn"
                                                   : "; the system clock was stepped back"));
  }
  if (outcome == HardwareClockStep::kAbsent) withoutHardwareClock_ = true;
  done = move;
  return Status::Ok();
}
