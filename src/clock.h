#ifndef SKEWFIX_CLOCK_H_
#define SKEWFIX_CLOCK_H_

#include <cstdint>
#include <functional>
#include <utility>

#include "status.h"

// Whole seconds since 1970-01-01 00:00:00 UTC, or a difference of two such.
using Seconds = std::int64_t;

// The system clock as the run sees it. Abstract so that the run can be tested
// with a fake; LinuxClock is the real one.
class Clock {
 public:
  virtual ~Clock() = default;

  // The current time, any fraction of a second dropped (rounded down).
  virtual Seconds readSeconds() = 0;

  // Moves the clock by `delta` seconds from wherever it is at the moment of
  // the call, keeping its fraction of a second.
  virtual Status step(Seconds delta) = 0;

  // True when the kernel says something else keeps the clock (network time):
  // the adjtimex status lacks STA_UNSYNC.
  virtual bool isSynchronised() = 0;

  // The current time with its fraction of a second.
  virtual long double readExact() = 0;

  // Moves the clock by `delta` seconds, fraction included: the system clock to
  // the nanosecond, the hardware clock as near as its whole seconds allow.
  virtual Status stepExact(long double delta) = 0;

  // Moves the clock by `delta` seconds to make up the drift of a clock
  // drifting at `rate` seconds per day: a step, unless the clock slews.
  virtual Status correct(Seconds delta, long double rate) {
    (void)rate;
    return step(delta);
  }
};

// How a correction moves the system clock: at boot a step, before anything
// depends on the time; on a running system a slew, so that time runs on
// smoothly, unless the clock drifts by more than the 43.2 s a day the kernel
// can slew: then what cannot be slewed before the next run is stepped (see
// slew.h).
enum class Motion { kStep, kSlew };

// CLOCK_REALTIME, read with clock_gettime and stepped or slewed with
// clock_adjtime, together with the hardware clock, which is always stepped at
// once, so that a correction outlasts the next boot even in the middle of a
// slew. Without a hardware clock, it moves the system clock alone.
class LinuxClock : public Clock {
 public:
  // `systemClockSet`, if given, is called once the system clock has been
  // corrected, before the hardware clock is: the boot may go on from there.
  explicit LinuxClock(Motion motion = Motion::kStep,
                      std::function<void()> systemClockSet = nullptr)
      : motion_(motion), systemClockSet_(std::move(systemClockSet)) {}

  Seconds readSeconds() override;
  Status step(Seconds delta) override;
  bool isSynchronised() override;

  long double readExact() override;
  Status stepExact(long double delta) override;

  Status correct(Seconds delta, long double rate) override;

  // True once a step found no hardware clock to make it on.
  bool steppedWithoutHardwareClock() const { return withoutHardwareClock_; }

 private:
  Status slew(Seconds delta, long double rate);
  Status stepHardwareClockAfter(Seconds delta, double fraction,
                                const std::function<Status()>& undoSystemClock,
                                const char* undone);

  Motion motion_;
  std::function<void()> systemClockSet_;
  bool withoutHardwareClock_ = false;
};

#endif  // SKEWFIX_CLOCK_H_
