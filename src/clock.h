#ifndef SKEWFIX_CLOCK_H_
#define SKEWFIX_CLOCK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "status.h"

// Whole seconds since 1970-01-01 00:00:00 UTC, or a difference of two such.
using Seconds = std::int64_t;

// Microseconds, the kernel's unit for a slew.
using Micros = std::int64_t;

// What one move did to the clocks, as the clock made it: enough to take back
// exactly that. The hardware clock was moved by the step and the slew added
// together.
struct ClockMove {
  Seconds seconds = 0;   // the system clock's step, as the kernel took it: whole
  long nanos = 0;        // seconds rounded down, and nanoseconds from 0 to 999999999
  Micros slewAdded = 0;  // what was added to the slew the kernel had pending
};

// The system clock as the run sees it. Abstract so that the run can be tested
// with a fake; LinuxClock is the real one. A move that fails has left the
// clocks as they were; one that succeeds says in `done` what it did.
class Clock {
 public:
  virtual ~Clock() = default;

  // The current time, any fraction of a second dropped (rounded down).
  virtual Seconds readSeconds() = 0;

  // True when the kernel says something else keeps the clock (network time):
  // the adjtimex status lacks STA_UNSYNC.
  virtual bool isSynchronised() = 0;

  // The current time with its fraction of a second.
  virtual long double readExact() = 0;

  // Moves the clock by `delta` seconds, fraction included: the system clock to
  // the nanosecond, the hardware clock as near as its whole seconds allow.
  virtual Status stepExact(long double delta, ClockMove& done) = 0;

  // Moves the clock by `delta` seconds to make up the drift of a clock
  // drifting at `rate` seconds per day: a step, unless the clock slews.
  virtual Status correct(Seconds delta, long double rate, ClockMove& done) = 0;

  // After a move that the system clock made and the hardware clock could not
  // (see HardwareClockFailure::kOwe): why, or "" when there is nothing owed.
  virtual std::string hardwareClockOwed() const { return {}; }

  // Takes back exactly what `move` did: the slew it added comes out of the
  // pending one (what the kernel has applied since stays applied, as it would
  // have of the slew before), its step is reversed keeping the slew pending,
  // and the hardware clock is moved back. Should the hardware clock fail, the
  // system clock stays back.
  virtual Status undo(const ClockMove& move) = 0;
};

// How a correction moves the system clock: at boot a step, before anything
// depends on the time; on a running system a slew, so that time runs on
// smoothly, unless the clock drifts by more than the 43.2 s a day the kernel
// can slew: then what cannot be slewed before the next run is stepped (see
// slew.h).
enum class Motion { kStep, kSlew };

// What the run asks of the kernel's system clock (CLOCK_REALTIME and adjtime's
// slew), kept thin so that LinuxClock's logic runs over a fake kernel in tests.
// As in Linux, a step drops the slew still pending and marks the clock
// unsynchronised (STA_UNSYNC). The int results are 0 or an errno.
class SystemClockKernel {
 public:
  virtual ~SystemClockKernel() = default;
  // The time: whole seconds and nanoseconds from 0 to 999999999.
  virtual void readTime(Seconds& seconds, long& nanos) = 0;
  virtual bool readSynchronised() = 0;   // the status lacks STA_UNSYNC
  virtual Micros readPendingSlew() = 0;  // what the kernel has still to slew
  virtual int setSlew(Micros slew) = 0;  // replaces the pending slew
  // `nanos` from 0 to 999999999, added to `seconds` (rounded down).
  virtual int stepTime(Seconds seconds, long nanos) = 0;
  // The kernel's frequency correction, timex.freq: parts per million scaled
  // by 2^16, positive to make the clock run faster. It applies to every
  // second the clock runs, until it is set again or the machine boots.
  virtual long readFrequency() = 0;
  // Sets it with ADJ_FREQUENCY alone: the status, STA_UNSYNC included, stays
  // as it is, so the kernel's 11-minute mode never writes the RTC.
  virtual int setFrequency(long frequency) = 0;
  // /proc/sys/kernel/random/boot_id: tells one boot from the next.
  virtual std::string readBootId() = 0;
  // CLOCK_BOOTTIME - CLOCK_MONOTONIC: the seconds the machine has slept in
  // this boot, as the kernel added them at each resume; it grows at every
  // sleep and at nothing else.
  virtual long double readSleptSeconds() = 0;
  // CLOCK_BOOTTIME: seconds since the boot, suspends included.
  virtual long double readSinceBoot() = 0;
};

// The kernel's time now, with its fraction of a second.
inline long double nowOf(SystemClockKernel& kernel) {
  Seconds seconds = 0;
  long nanos = 0;
  kernel.readTime(seconds, nanos);
  return static_cast<long double>(seconds) + nanos / 1e9L;
}

// When the running boot began, on the system clock.
inline long double bootedAt(SystemClockKernel& kernel) {
  return nowOf(kernel) - kernel.readSinceBoot();
}

// kUntimed: the RTC is there, but timeEdge could not prove when its second
// began (the machine kept its reads waiting): no sample this time.
enum class HardwareClockStep { kStepped, kAbsent, kUntimed };

// Whether the machine has an RTC: its device is there, the machine has none,
// or the firmware declares one whose driver has not bound yet (a module that
// loads later in the boot; the kernel then sets the system clock from it).
enum class RtcPresence { kPresent, kNone, kNotYetThere };

// The moment one of the RTC's seconds began, timed against the system's
// clocks: their difference to about a millisecond.
struct EdgeSample {
  Seconds rtc = 0;         // the second the RTC began, as seconds since 1970 UTC
  long double system = 0;  // CLOCK_REALTIME at that moment
  long double raw = 0;     // CLOCK_MONOTONIC_RAW then: the oscillator, uncorrected
  long tick = 0;           // the kernel's tick then (timex.tick, microseconds)
};

// The battery-backed hardware clock (RTC), stepped after the system clock
// (see hardware_clock.h). kAbsent when there is none.
class HardwareClock {
 public:
  virtual ~HardwareClock() = default;
  virtual Status stepBy(Seconds delta, double fraction, HardwareClockStep& outcome) = 0;
  // Waits for the RTC's next second to begin (at most about a second) and
  // times it.
  virtual Status timeEdge(EdgeSample& sample, HardwareClockStep& outcome) = 0;
  // True when it keeps local time (see hardware_clock_in_utc.h): then the
  // two above step and time the time it shows as if it were UTC.
  virtual bool showsLocalTime() { return false; }
  // Writes from now on come `seconds` after one of its ticks, as earlier
  // writes of this chip measured it (see writeDelaySeconds).
  virtual void useWriteDelay(double seconds) { (void)seconds; }
  virtual RtcPresence presence() = 0;
};

// What a move does when the hardware clock cannot follow the system clock:
// kUndo takes the system clock's move back, so that the move did nothing;
// kOwe keeps it, as a booted system must (it may already run on the new time),
// and says what the hardware clock owes.
enum class HardwareClockFailure { kUndo, kOwe };

// The machine's own kernel and RTC.
SystemClockKernel& linuxSystemClock();
HardwareClock& linuxHardwareClock();

// Steps the system clock alone by `delta` seconds, keeping the slew the kernel
// had pending.
Status stepSystemClockAlone(SystemClockKernel& kernel, long double delta);

// The system clock, stepped or slewed through the kernel, together with the
// hardware clock, which is always stepped at once, so that a correction
// outlasts the next boot even in the middle of a slew. Without a hardware
// clock, it moves the system clock alone. Every step keeps the slew the
// kernel had pending.
class LinuxClock : public Clock {
 public:
  // `systemClockSet`, if given, is called once the system clock has been
  // corrected, before the hardware clock is: the boot may go on from there.
  explicit LinuxClock(Motion motion = Motion::kStep,
                      std::function<void()> systemClockSet = nullptr,
                      HardwareClockFailure failure = HardwareClockFailure::kUndo)
      : LinuxClock(linuxSystemClock(), linuxHardwareClock(), motion, std::move(systemClockSet),
                   failure) {}
  LinuxClock(SystemClockKernel& kernel, HardwareClock& hardwareClock,
             Motion motion = Motion::kStep, std::function<void()> systemClockSet = nullptr,
             HardwareClockFailure failure = HardwareClockFailure::kUndo)
      : kernel_(kernel),
        hardwareClock_(hardwareClock),
        motion_(motion),
        systemClockSet_(std::move(systemClockSet)),
        failure_(failure) {}
  LinuxClock(const LinuxClock&) = delete;
  LinuxClock& operator=(const LinuxClock&) = delete;

  Seconds readSeconds() override;
  bool isSynchronised() override;
  long double readExact() override;

  Status stepExact(long double delta, ClockMove& done) override;
  Status correct(Seconds delta, long double rate, ClockMove& done) override;
  Status undo(const ClockMove& move) override;

  // True once a step found no hardware clock to make it on.
  bool steppedWithoutHardwareClock() const { return withoutHardwareClock_; }
  std::string hardwareClockOwed() const override { return owed_; }

 protected:
  // The correction of a running system (Motion::kSlew).
  Status slew(Seconds delta, long double rate, ClockMove& done);

 private:
  Status stepBoth(long double delta, ClockMove& done);
  Status moveHardwareClockAfter(const ClockMove& move, ClockMove& done);
  Status undoOnSystemClock(const ClockMove& move);

  SystemClockKernel& kernel_;
  HardwareClock& hardwareClock_;
  Motion motion_;
  std::function<void()> systemClockSet_;
  HardwareClockFailure failure_;
  bool withoutHardwareClock_ = false;
  std::string owed_;
};

#endif  // SKEWFIX_CLOCK_H_
