#include "clock_keeping.h"

#include <cmath>
#include <optional>
#include <string>

#include "correction.h"
#include "two_clocks.h"

namespace {

long double nowOf(SystemClockKernel& kernel) {
  Seconds seconds = 0;
  long nanos = 0;
  kernel.readTime(seconds, nanos);
  return static_cast<long double>(seconds) + nanos / 1e9L;
}

// Sets the RTC from the system clock, timed by `sample`, and records it in
// time.dat, all or nothing.
Status writeHardwareClock(HardwareClock& hardwareClock, StateStore& state,
                          const EdgeSample& sample, long double rate, Seconds lastAdjusted,
                          long double now) {
  const long double move = sample.system - static_cast<long double>(sample.rtc);
  const Seconds whole = static_cast<Seconds>(std::floor(move));
  const double fraction = static_cast<double>(move - static_cast<long double>(whole));
  const Seconds at = static_cast<Seconds>(std::floor(now));
  if (Status staged = state.stage(formatState(at, rate, daysBetween(lastAdjusted, at),
                                              static_cast<Seconds>(std::llround(move))));
      !staged.ok()) {
    return Status::Error(staged.message() + "; the hardware clock and time.dat were left as they were");
  }
  HardwareClockStep outcome = HardwareClockStep::kStepped;
  if (Status stepped = hardwareClock.stepBy(whole, fraction, outcome); !stepped.ok()) {
    state.discard();
    return Status::Error(stepped.message() + "; time.dat was left as it was");
  }
  if (Status committed = state.commit(); !committed.ok()) {
    const long double back = -move;
    const Seconds backWhole = static_cast<Seconds>(std::floor(back));
    HardwareClockStep undone = HardwareClockStep::kStepped;
    const Status undo = hardwareClock.stepBy(
        backWhole, static_cast<double>(back - static_cast<long double>(backWhole)), undone);
    state.discard();
    return Status::Error(committed.message() +
                         (undo.ok() ? "; the hardware clock was set back as it was"
                                    : "; and setting the hardware clock back failed (" +
                                          undo.message() + ")"));
  }
  return Status::Ok();
}

}  // namespace

Status runKeeping(const KeepingOptions& options, SystemClockKernel& kernel,
                  HardwareClock& hardwareClock, StateStore& state, StateStore& clocksStore,
                  KeepingOutcome& outcome) {
  std::optional<std::string> stateText;
  if (Status read = state.read(stateText); !read.ok()) return read;
  Seconds lastAdjusted = 0;
  long double rtcRate = 0;
  if (stateText) loadState(*stateText, lastAdjusted, rtcRate);
  if (lastAdjusted == 0 || !isUsableRate(rtcRate)) return Status::Ok();
  outcome.ran = true;
  if (kernel.readSynchronised()) {
    outcome.networkTime = true;
    return Status::Ok();
  }

  ClocksState clocks;
  std::optional<std::string> clocksText;
  if (Status read = clocksStore.read(clocksText); !read.ok()) {
    outcome.clocksProblem = read.message();
    clocksText.reset();
  } else if (clocksText) {
    if (Status parsed = readClocks(*clocksText, clocks); !parsed.ok()) {
      outcome.clocksProblem = std::string(kClocksFileName) + " " + parsed.message() +
                              ": it was begun afresh";
      clocks = ClocksState();
      clocksText.reset();
    }
  }
  if (!clocksText || !clocks.hasSystemRate || options.afterSettings) {
    // Until the checks tell them apart, both clocks run at the rate time.dat
    // gives.
    clocks.systemRate = rtcRate;
    clocks.hasSystemRate = true;
  }
  const std::string bootId = kernel.readBootId();
  clocks.correctedBootId = bootId;

  HardwareClockStep present = HardwareClockStep::kAbsent;
  if (Status timed = hardwareClock.timeEdge(outcome.sample, present); !timed.ok()) {
    outcome.hardwareClockProblem = timed.message();
  } else if (present == HardwareClockStep::kStepped) {
    outcome.sampled = true;
    addSample(clocks, clockSampleOf(outcome.sample, bootId, clocks.trimPpb, false));
  }
  outcome.relative = estimateRelativeRate(clocks.samples);
  const long double lastShift = clocks.shifts.empty() ? 0 : clocks.shifts.back().at;
  for (const LevelShift& shift : outcome.relative.shifts) {
    if (shift.at > lastShift) outcome.newShifts.push_back(shift);
  }
  addShifts(clocks, outcome.relative.shifts);
  long double newRtcRate = rtcRate;
  if (outcome.relative.known) {
    const long double measured = storedRate(rtcRateOf(clocks.systemRate, outcome.relative.rate));
    if (isUsableRate(measured)) newRtcRate = measured;
  }

  // The kernel's frequency: ours if it is what skewfix set in this boot, or
  // none at all; anything else another program set, and the clock is theirs.
  const long expected = clocks.frequencyBootId == bootId ? clocks.frequency : 0;
  const long current = kernel.readFrequency();
  const long wanted = kernelFrequencyFor(clocks.systemRate);
  outcome.kernelFrequency = current;
  if (current != expected) {
    outcome.frequencyElsewhere = true;
  } else if (current != wanted || clocks.frequencyBootId != bootId) {
    if (const int error = kernel.setFrequency(wanted); error == 0) {
      outcome.kernelFrequency = wanted;
      outcome.frequencySet = current != wanted;
      clocks.frequency = wanted;
      clocks.frequencyBootId = bootId;
    }
  }
  const long double now = nowOf(kernel);

  // The boot's fraction of a second, against where the RTC's rate puts the
  // true time.
  if (options.afterBoot && outcome.sampled && !outcome.frequencyElsewhere) {
    const long double error = systemClockError(outcome.sample, lastAdjusted, newRtcRate);
    if (isSlewableError(error)) {
      const Micros slew = static_cast<Micros>(std::llround(-error * 1e6L));
      if (slew != 0 && kernel.setSlew(kernel.readPendingSlew() + slew) == 0) {
        outcome.phaseSlewed = -error;
      }
    }
  }

  outcome.rtcError = rtcErrorAt(now, lastAdjusted, newRtcRate);
  Status result = Status::Ok();
  if (outcome.sampled && !outcome.frequencyElsewhere && rtcNeedsWriting(outcome.rtcError)) {
    result = writeHardwareClock(hardwareClock, state, outcome.sample, newRtcRate, lastAdjusted, now);
    outcome.rtcWritten = result.ok();
    if (result.ok()) {
      outcome.rtcError = 0;
      // The RTC's offset against the system clock starts afresh: a sample of
      // the new one begins its level.
      EdgeSample after;
      if (hardwareClock.timeEdge(after, present).ok() && present == HardwareClockStep::kStepped) {
        addSample(clocks, clockSampleOf(after, bootId, clocks.trimPpb, true));
      }
    }
  } else if (newRtcRate != rtcRate) {
    const Status staged = state.stage(formatState(lastAdjusted, newRtcRate, 0, 0));
    result = staged.ok() ? state.commit() : staged;
    if (!result.ok()) state.discard();
  }
  outcome.rtcRate = result.ok() ? newRtcRate : rtcRate;
  outcome.systemRate = clocks.systemRate;

  const Status staged = clocksStore.stage(formatClocks(clocks));
  const Status saved = staged.ok() ? clocksStore.commit() : staged;
  if (!saved.ok()) {
    clocksStore.discard();
    outcome.clocksProblem = saved.message();
  }
  return result;
}

namespace {

// clocks.dat's state, or none when it is absent or cannot be used.
std::optional<ClocksState> readClocksState(StateStore& store) {
  std::optional<std::string> text;
  ClocksState clocks;
  if (!store.read(text).ok() || !text || !readClocks(*text, clocks).ok()) return std::nullopt;
  return clocks;
}

}  // namespace

bool correctedInThisBoot(StateStore& clocks, SystemClockKernel& kernel) {
  const std::optional<ClocksState> state = readClocksState(clocks);
  return state && !state->correctedBootId.empty() && state->correctedBootId == kernel.readBootId();
}

Status SystemClockState::read(std::optional<std::string>& text) {
  const std::optional<ClocksState> state = readClocksState(clocks_);
  kept_ = state && state->frequencyBootId == kernel_.readBootId() &&
          kernel_.readFrequency() == state->frequency && !kernel_.readSynchronised();
  if (!kept_) return state_.read(text);
  clocksState_ = *state;
  text = formatState(static_cast<Seconds>(std::floor(nowOf(kernel_))), clocksState_.systemRate, 0, 0);
  return Status::Ok();
}

Status SystemClockState::stage(const std::string& text) {
  if (!kept_) {
    staged_ = &state_;
    return state_.stage(text);
  }
  Seconds madeUpTo = 0;
  long double rate = clocksState_.systemRate;
  loadState(text, madeUpTo, rate);
  clocksState_.systemRate = rate;
  clocksState_.hasSystemRate = true;
  staged_ = &clocks_;
  return clocks_.stage(formatClocks(clocksState_));
}

Status SystemClockState::commit() {
  if (!staged_) return Status::Ok();
  StateStore& store = *staged_;
  staged_ = nullptr;
  return store.commit();
}

void SystemClockState::discard() {
  if (staged_) staged_->discard();
  staged_ = nullptr;
}
