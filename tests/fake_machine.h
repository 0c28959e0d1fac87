#ifndef SKEWFIX_TESTS_FAKE_MACHINE_H_
#define SKEWFIX_TESTS_FAKE_MACHINE_H_

#include "clock_runs.h"
#include "fakes.h"

// The fakes wired as main wires the machine: the kernel and RTC, no trim
// (a FakeClock's trim where `trimmed`), the state in memory.
struct FakeMachine {
  explicit FakeMachine(long double start, bool trimmed = false)
      : clock(start), machine{clock,  clock,  trimmed ? static_cast<RtcTrim&>(clock) : trim,
                              state,  checks, clocks,
                              floor,  nullptr} {}
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  FakeClock clock;
  NoTrim trim;
  MemoryState state;
  MemoryState checks;
  MemoryState clocks;
  MemoryTimeFloor floor;
  Machine machine;
};

#endif  // SKEWFIX_TESTS_FAKE_MACHINE_H_
