/*
 * Picks the later of two remembered moments as a lower bound for the clock, then records a new
 * starting point for the drift with the rate carried over unchanged; a second routine refreshes
 * one of those moments. The clock is moved before the state is staged, so the time recorded is
 * read from the clock already stepped.
 */
#include "boot_without_rtc.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "correction.h"
#include "state_file.h"

Status startWithoutHardwareClock(Machine& machine, RunOutcome& outcome) {
  if (Status locked = machine.state.lock(); !locked.ok()) return locked;
  std::optional<std::string> text;
  if (Status read = machine.state.read(text); !read.ok()) return read;
  Seconds lastAdjusted = 0;
  long double rate = 0;
  if (text) loadState(*text, lastAdjusted, rate);
  const long double floor =
      std::max<long double>(lastAdjusted, machine.floor.read().value_or(0));
  const long double behind = floor - nowOf(machine.kernel);
  if (behind > 0) {
    if (Status stepped = stepSystemClockAlone(machine.kernel, behind); !stepped.ok()) {
      return stepped;
    }
  }
  const Seconds now = static_cast<Seconds>(std::floor(nowOf(machine.kernel)));
  Status recorded = machine.state.stage(formatState(now, rate, daysBetween(lastAdjusted, now), 0));
  if (recorded.ok()) recorded = machine.state.commit();
  if (!recorded.ok()) {
    machine.state.discard();
    return recorded;
  }
  outcome.kind = RunKind::kTimeUnknown;
  outcome.adjustment = behind > 0 ? static_cast<Seconds>(std::llround(behind)) : 0;
  outcome.rate = rate;
  outcome.days = daysBetween(lastAdjusted, now);
  outcome.withoutHardwareClock = true;
  return Status::Ok();
}

Status keepTimeFloor(TimeFloor& floor, SystemClockKernel& kernel, bool goingDown) {
  const long double now = nowOf(kernel);
  const std::optional<long double> saved = floor.read();
  // A clock that reads below the saved floor is saved at once, without waiting for the interval,
  // so the floor follows a clock moved back.
  if (!goingDown && saved && now >= *saved && now - *saved < kTimeFloorInterval) {
    return Status::Ok();
  }
  return floor.save(now);
}
