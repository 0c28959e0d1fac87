#ifndef SKEWFIX_TESTS_FAKES_H_
#define SKEWFIX_TESTS_FAKES_H_

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "slew.h"
#include "state_file.h"

// A clock that keeps a fraction of a second, as a real one does, and records
// its steps. Steps from number `refuseFromStep` on (counting from 0) fail.
// With `slews`, a correction is made as LinuxClock makes it on a running
// system, and run() applies the pending slew as the kernel does, at 500 ppm.
class FakeClock : public Clock {
 public:
  explicit FakeClock(long double start) : time(start) {}

  Seconds readSeconds() override { return static_cast<Seconds>(std::floor(time)); }

  Status step(Seconds delta) override {
    if (steps.size() + refusals >= refuseFromStep) {
      ++refusals;
      return Status::Error("cannot step the system clock by " + std::to_string(delta) +
                           " s: Operation not permitted");
    }
    steps.push_back(delta);
    time += static_cast<long double>(delta);
    return Status::Ok();
  }

  bool isSynchronised() override { return synchronised; }

  long double readExact() override { return time; }

  Status stepExact(long double delta) override {
    if (steps.size() + exactSteps.size() + refusals >= refuseFromStep) {
      ++refusals;
      return Status::Error("cannot step the system clock: Operation not permitted");
    }
    exactSteps.push_back(delta);
    time += delta;
    return Status::Ok();
  }

  Status correct(Seconds delta, long double rate) override {
    if (!slews) return step(delta);
    SlewPlan plan;
    if (!planSlew(static_cast<Micros>(std::llround(pendingSlew * 1e6L)), delta, rate, plan)) {
      return Status::Error("a slew of " + std::to_string(delta) + " s is out of range");
    }
    steps.push_back(delta);
    if (plan.step != 0) jumps.push_back(plan.step);
    time += static_cast<long double>(plan.step) / 1e6L;
    pendingSlew = static_cast<long double>(plan.slew) / 1e6L;
    return Status::Ok();
  }

  // Lets the clock run for `seconds` of its own time, slewing on the way.
  void run(long double seconds) {
    const long double slewed = std::fmin(std::fabs(pendingSlew), kSlewRate * seconds);
    const long double applied = pendingSlew < 0 ? -slewed : slewed;
    pendingSlew -= applied;
    time += seconds + applied;
  }

  long double time;
  bool synchronised = false;  // network time keeps the clock
  std::vector<Seconds> steps;
  std::vector<long double> exactSteps;
  std::size_t refuseFromStep = SIZE_MAX;
  std::size_t refusals = 0;
  bool slews = false;
  long double pendingSlew = 0;  // seconds the kernel has still to slew
  std::vector<Micros> jumps;     // the stepped parts of slewed corrections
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
