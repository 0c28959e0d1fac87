#ifndef SKEWFIX_TESTS_FAKES_H_
#define SKEWFIX_TESTS_FAKES_H_

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "slew.h"
#include "state_file.h"

// The product's LinuxClock over a simulated kernel and hardware clock. The
// kernel keeps the clock with its fraction of a second and behaves as Linux
// does: a slew replaces the one pending, run() applies it at 500 ppm, and a
// step drops it and marks the clock unsynchronised. The clock records the
// moves it was asked for and made. Moves, undos included, from number
// `refuseFromStep` on (counting from 0) are refused before they reach the
// kernel. With `slews`, a correction is slewed, as on a running system.
class FakeClock : public SystemClockKernel, public HardwareClock, public LinuxClock {
 public:
  explicit FakeClock(long double start) : LinuxClock(*this, *this), time(start) {}

  Status stepExact(long double delta, ClockMove& done) override {
    if (refusesStep()) return Status::Error("cannot step the system clock: Operation not permitted");
    Status stepped = LinuxClock::stepExact(delta, done);
    if (stepped.ok()) exactSteps.push_back(delta);
    return stepped;
  }

  Status correct(Seconds delta, long double rate, ClockMove& done) override {
    if (refusesStep()) return refusal(std::to_string(delta));
    const std::size_t before = kernelSteps.size();
    Status moved = slews ? slew(delta, rate, done)
                         : LinuxClock::stepExact(static_cast<long double>(delta), done);
    if (!moved.ok()) return moved;
    steps.push_back(delta);
    for (std::size_t i = before; slews && i < kernelSteps.size(); ++i) {
      jumps.push_back(static_cast<Micros>(std::llround(kernelSteps[i] * 1e6L)));
    }
    return moved;
  }

  Status undo(const ClockMove& move) override {
    if (refusesStep()) {
      const long long back = -(move.seconds * 1000000000LL + move.nanos + move.slewAdded * 1000);
      return refusal(back % 1000000000 == 0 ? std::to_string(back / 1000000000)
                                            : std::to_string(back / 1e9L));
    }
    Status undone = LinuxClock::undo(move);
    if (undone.ok()) ++undos;
    return undone;
  }

  // Lets the clock run for `seconds` of its own time, slewing on the way
  // and running faster or slower by the kernel's frequency correction.
  void run(long double seconds) {
    const long double slewed = std::fmin(std::fabs(pendingSlew), kSlewRate * seconds);
    const long double applied = pendingSlew < 0 ? -slewed : slewed;
    pendingSlew -= applied;
    time += seconds * (1 + frequency / 65536e6L) + applied;
  }

  // The simulated kernel.
  void readTime(Seconds& seconds, long& nanos) override {
    seconds = static_cast<Seconds>(std::floor(time));
    nanos = std::lround((time - static_cast<long double>(seconds)) * 1e9L);
  }
  bool readSynchronised() override { return synchronised; }
  Micros readPendingSlew() override { return std::llround(pendingSlew * 1e6L); }
  int setSlew(Micros slew) override {
    if (refuseSlews) return EPERM;
    pendingSlew = static_cast<long double>(slew) / 1e6L;
    return 0;
  }
  long readFrequency() override { return frequency; }
  int setFrequency(long value) override {
    if (refuseSlews) return EPERM;
    frequency = value;
    return 0;
  }
  std::string readBootId() override { return bootId; }
  int stepTime(Seconds seconds, long nanos) override {
    if (kernelSteps.size() >= refuseKernelStepsFrom) return EPERM;
    const long double delta = static_cast<long double>(seconds) + nanos / 1e9L;
    kernelSteps.push_back(delta);
    time += delta;
    pendingSlew = 0;
    synchronised = false;
    return 0;
  }

  // The simulated hardware clock: absent, or failing when asked to.
  Status stepBy(Seconds, double, HardwareClockStep& outcome) override {
    outcome = HardwareClockStep::kAbsent;
    if (!failHardwareClock) return Status::Ok();
    outcome = HardwareClockStep::kStepped;
    return Status::Error("cannot set the hardware clock /dev/rtc0: Input/output error");
  }
  Status timeEdge(EdgeSample&, HardwareClockStep& outcome) override {
    outcome = HardwareClockStep::kAbsent;
    return Status::Ok();
  }

  long double time;
  bool synchronised = false;  // network time keeps the clock
  std::vector<Seconds> steps;  // the corrections made, stepped or slewed
  std::vector<long double> exactSteps;
  std::size_t undos = 0;  // moves taken back
  std::size_t refuseFromStep = SIZE_MAX;
  std::size_t refusals = 0;
  bool slews = false;
  long double pendingSlew = 0;          // seconds the kernel has still to slew
  long frequency = 0;                   // timex.freq: ppm scaled by 2^16
  std::string bootId = "boot-1";
  std::vector<Micros> jumps;            // the stepped parts of slewed corrections
  std::vector<long double> kernelSteps;  // every step the kernel made, in seconds
  bool refuseSlews = false;
  // The kernel refuses its steps from this one on, counting those it made.
  std::size_t refuseKernelStepsFrom = SIZE_MAX;
  bool failHardwareClock = false;

 private:
  bool refusesStep() {
    if (steps.size() + exactSteps.size() + undos + refusals < refuseFromStep) return false;
    ++refusals;
    return true;
  }

  static Status refusal(const std::string& seconds) {
    return Status::Error("cannot step the system clock by " + seconds +
                         " s: Operation not permitted");
  }
};

// The state in memory, with writes that can be made to fail.
class MemoryState : public StateStore {
 public:
  Status lock() override {
    if (busy) return Status::Error("another skewfix run is working here");
    return Status::Ok();
  }
  Status read(std::optional<std::string>& text) override {
    if (failRead) return Status::Error("cannot read time.dat: Permission denied");
    text = stored;
    return Status::Ok();
  }
  Status stage(const std::string& text) override {
    if (failStage) return Status::Error("cannot write time.dat.new: No space left on device");
    staged = text;
    return Status::Ok();
  }
  Status commit() override {
    if (failCommit) return Status::Error("cannot replace time.dat: Input/output error");
    stored = staged;
    staged.reset();
    return Status::Ok();
  }
  void discard() override { staged.reset(); }

  std::optional<std::string> stored;
  std::optional<std::string> staged;
  bool busy = false;
  bool failRead = false;
  bool failStage = false;
  bool failCommit = false;
};

#endif  // SKEWFIX_TESTS_FAKES_H_
