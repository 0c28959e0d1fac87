#ifndef SKEWFIX_CLOCK_H_
#define SKEWFIX_CLOCK_H_

#include <cstdint>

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
};

// CLOCK_REALTIME, read with clock_gettime and stepped with clock_adjtime,
// together with the hardware clock, so that a step outlasts the next boot.
// Without a hardware clock, it steps the system clock alone.
class LinuxClock : public Clock {
 public:
  Seconds readSeconds() override;
  Status step(Seconds delta) override;
  bool isSynchronised() override;

  long double readExact() override;
  Status stepExact(long double delta) override;

  // True once a step found no hardware clock to make it on.
  bool steppedWithoutHardwareClock() const { return withoutHardwareClock_; }

 private:
  bool withoutHardwareClock_ = false;
};

#endif  // SKEWFIX_CLOCK_H_
