#ifndef SKEWFIX_TESTS_FAKES_H_
#define SKEWFIX_TESTS_FAKES_H_

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "state_file.h"

// A clock that keeps a fraction of a second, as a real one does, and records
// its steps. Steps from number `refuseFromStep` on (counting from 0) fail.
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

  long double time;
  bool synchronised = false;  // network time keeps the clock
  std::vector<Seconds> steps;
  std::vector<long double> exactSteps;
  std::size_t refuseFromStep = SIZE_MAX;
  std::size_t refusals = 0;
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
