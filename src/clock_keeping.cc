#include "clock_keeping.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "cold_start_rate.h"
#include "correction.h"
#include "hardware_clock.h"
#include "rtc_write_delay.h"
#include "temperature_curve.h"
#include "two_clocks.h"

namespace {

// Stages `text` and commits it, or leaves the store as it was.
Status replaceState(StateStore& store, const std::string& text) {
  Status result = store.stage(text);
  if (result.ok()) result = store.commit();
  if (!result.ok()) store.discard();
  return result;
}

// Sets the RTC from the system clock, timed by `sample`, and records it in
// time.dat, all or nothing. A slew the kernel has still to make is a
// correction the system clock has not made yet: the RTC is given it now.
// `adjustmentBefore`: the time.dat whose lines 5 and 6 the new one keeps
// (see withAdjustmentOf), or none: they say this write.
Status writeHardwareClock(HardwareClock& hardwareClock, StateStore& state,
                          const EdgeSample& sample, Micros pendingSlew, long double rate,
                          Seconds lastAdjusted, Seconds at,
                          const std::optional<std::string>& adjustmentBefore) {
  const long double move = rtcBehindSystemClock(sample, pendingSlew);
  const Seconds whole = static_cast<Seconds>(std::floor(move));
  const double fraction = static_cast<double>(move - static_cast<long double>(whole));
  std::string text = formatState(at, rate, daysBetween(lastAdjusted, at),
                                 static_cast<Seconds>(std::llround(move)));
  if (adjustmentBefore) text = withAdjustmentOf(text, *adjustmentBefore);
  if (Status staged = state.stage(text); !staged.ok()) {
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

// A rate time.dat can hold: six decimals, and a rate too small to store (a
// trimmed RTC keeps nearly perfect time) is the smallest one that can be.
long double recordableRate(long double rate) {
  long double stored = storedRate(rate);
  if (isTooSmallRate(stored)) stored = storedRate(std::copysign(0.000101L, rate));
  return stored;
}

}  // namespace

namespace {

// clocks.dat as the run found it; begun afresh when it cannot be read, its
// damaged lines passed over. Until the checks tell the clocks apart, both run
// at the rate time.dat gives. False for one a later skewfix wrote: the run
// must leave it, and what it records, alone.
bool readClocksState(StateStore& store, long double rtcRate, bool afterSettings,
                     ClocksState& clocks, KeepingOutcome& outcome) {
  clocks = ClocksState();
  std::optional<std::string> text;
  if (Status read = store.read(text); !read.ok()) {
    outcome.clocksProblem = read.message();
  } else if (text) {
    ClocksDamage damage;
    if (Status parsed = readClocks(*text, clocks, damage); damage.later) {
      outcome.clocksProblem = parsed.message() +
                              ": skewfix left it, the kernel's frequency and the hardware clock "
                              "as they were; run that skewfix, or move clocks.dat away to begin "
                              "afresh";
      return false;
    } else if (!parsed.ok()) {
      outcome.clocksProblem = parsed.message() + ": it was begun afresh";
    } else if (!damage.skipped.empty()) {
      outcome.clocksDamage = std::string(kClocksFileName) + " " + damage.skipped +
                             ": passed over, the rest kept";
    }
  }
  if (!clocks.hasSystemRate || afterSettings) {
    clocks.systemRate = rtcRate;
    clocks.hasSystemRate = true;
  }
  return true;
}

// Times an RTC edge into the samples and refits the RTC's rate against the
// system clock; returns the RTC's rate that gives: until the samples tell the
// two apart, the system clock's, which the checks learn.
long double measureHardwareClock(HardwareClock& hardwareClock, RtcTrim& trim,
                                 const std::string& bootId, long double slept,
                                 ClocksState& clocks, KeepingOutcome& outcome) {
  HardwareClockStep present = HardwareClockStep::kAbsent;
  if (Status timed = hardwareClock.timeEdge(outcome.sample, present); !timed.ok()) {
    outcome.hardwareClockProblem = timed.message();
  } else if (present == HardwareClockStep::kStepped) {
    outcome.sampled = true;
    ClockSample sample = clockSampleOf(outcome.sample, bootId, trimInForce(trim), false);
    sample.slept = slept;
    recordTemperature(clocks, sample, outcome.temperatures);
    addSample(clocks, sample);
  } else if (present == HardwareClockStep::kAbsent) {
    outcome.hardwareClockAbsent = true;
  }
  outcome.relative = estimateRelativeRate(clocks.samples);
  const long double lastShift = clocks.shifts.empty() ? 0 : clocks.shifts.back().at;
  // Only those after the latest recorded are new: the samples hold older
  // ones that were recorded and have since made room for later ones.
  for (const LevelShift& shift : outcome.relative.shifts) {
    if (shift.at > lastShift) outcome.newShifts.push_back(shift);
  }
  addShifts(clocks, outcome.newShifts);
  if (!outcome.relative.known) return recordableRate(clocks.systemRate);
  return recordableRate(rtcRateOf(clocks.systemRate, outcome.relative.rate));
}

// Times the RTC right after a write that waited `writeDelay` after its tick.
// Its offset against the system clock starts afresh: a sample of the new one
// begins its level, and says how well the write set it, which the chip's
// next write learns from. The lag is what time.dat does not predict: line 1
// is `writtenAt`, the run's start, the write came a second or two later, and
// the drift between is counted already. A lag beyond what clocks.dat holds
// (a write held up) is held at its most: the next run writes again.
void timeAfterWrite(HardwareClock& hardwareClock, SystemClockKernel& kernel, RtcTrim& trim,
                    const std::string& bootId, const std::string& driver, double writeDelay,
                    Seconds writtenAt, long double rtcRate, long double slept,
                    ClocksState& clocks, KeepingOutcome& outcome) {
  clocks.rtcLag = 0;
  EdgeSample after;
  HardwareClockStep present = HardwareClockStep::kAbsent;
  if (hardwareClock.timeEdge(after, present).ok() && present == HardwareClockStep::kStepped) {
    ClockSample sample = clockSampleOf(after, bootId, trimInForce(trim), true);
    sample.slept = slept;
    recordTemperature(clocks, sample, outcome.temperatures);
    addSample(clocks, sample);
    const long double lag = rtcBehindSystemClock(after, kernel.readPendingSlew()) -
                            rtcErrorAt(static_cast<long double>(after.rtc), writtenAt, rtcRate);
    clocks.rtcLag = std::fmax(-kMostRtcLag, std::fmin(kMostRtcLag, lag));
    learnWriteDelay(clocks, driver, writeDelay, lag);
    outcome.rtcKeptPhase = !learnsWriteDelay(driver) && std::fabs(lag) >= kPhaseKeptLag;
  }
  outcome.rtcLag = clocks.rtcLag;
}

// The RTC's rate to bridge the time the machine is off, from a run before a
// shutdown: at the room's temperature where a sensor and the samples tell
// it, the first reading of this boot standing for the room the machine
// cooled to last time; without such a sensor, at the latest cold start, which
// the warm-up after it tells (see cold_start_rate.h); otherwise its mean over
// the last day of samples,
// through the day's temperatures, rather than its rate at this hour, which a
// night or a week off does not keep. What the checks learned of the time off
// comes on top (see off_rate.h). `rtcRate` until the relative rate is
// known, or when a trim was just set, which the samples do not show yet. The
// model's rate is recorded for the next boot's account of the time off.
long double offTimeRate(const KeepingOutcome& outcome, const std::string& bootId,
                        ClocksState& clocks, long double rtcRate) {
  clocks.hasOffModel = true;
  clocks.offModelRate = rtcRate;
  if (!outcome.relative.known || outcome.trim.changed()) return rtcRate;
  long double relative = outcome.relative.dayRate;
  const std::optional<long double> room = tellsTheRoom(sensorKindOfName(clocks.sensorName))
                                               ? firstTemperatureOfBoot(clocks.samples, bootId)
                                               : std::nullopt;
  if (room) {
    const RatePrediction atRoom =
        predictRelativeRate(estimateTemperatureCurve(clocks.samples), *room);
    if (atRoom.known && atRoom.margin <= kWidestRoomPrediction) relative = atRoom.rate;
  } else if (!tellsTheRoom(sensorKindOfName(clocks.sensorName))) {
    // Without a sensor that tells the room, the warm-up after the latest
    // cold start tells the RTC's rate at the room it had cooled to.
    const ColdStartRate cold = estimateColdStartRate(clocks.samples);
    if (bridgesTheNight(cold, relative)) relative = cold.rate;
  }
  clocks.offModelRate = recordableRate(rtcRateOf(clocks.systemRate, relative));
  const long double delta = clocks.hasOffRate ? clocks.offRateDelta : 0;
  return recordableRate(clocks.offModelRate + delta);
}

// The kernel's frequency: skewfix's if it is what skewfix set in this boot,
// or none at all; anything else another program set, and the running clock
// is left to it.
// A frequency set is recorded in clocks.dat at once: one it does not record
// would be taken for another program's, and the boot's correction, which
// clocks.dat records as made, made again on top of it. So it is put back
// should clocks.dat not take it.
void keepFrequency(SystemClockKernel& kernel, const std::string& bootId, ClocksState& clocks,
                   StateStore& clocksStore, KeepingOutcome& outcome) {
  const long expected = clocks.frequencyBootId == bootId ? clocks.frequency : 0;
  const long current = kernel.readFrequency();
  const long wanted = kernelFrequencyFor(clocks.systemRate);
  outcome.kernelFrequency = current;
  // The frequency skewfix would set is its own, even where clocks.dat no
  // longer says so (lost or begun afresh in this boot).
  if (current != expected && current != wanted) {
    outcome.frequencyElsewhere = true;
    return;
  }
  if (current == wanted && clocks.frequencyBootId == bootId && clocks.frequency == wanted) return;
  if (const int error = current == wanted ? 0 : kernel.setFrequency(wanted); error != 0) {
    outcome.frequencyProblem = "cannot set the kernel's frequency correction: " +
                               std::string(std::strerror(error)) +
                               "; the running clock drifts at its own rate until a run can";
    return;
  }
  ClocksState recorded = clocks;
  recorded.frequency = wanted;
  recorded.frequencyBootId = bootId;
  recorded.settingsAt = 0;
  if (Status saved = replaceState(clocksStore, formatClocks(recorded)); !saved.ok()) {
    kernel.setFrequency(current);
    outcome.frequencyProblem = "cannot record the kernel's frequency correction: " +
                               saved.message() +
                               "; it was put back and the running clock drifts at its own rate "
                               "until a run can";
    return;
  }
  outcome.kernelFrequency = wanted;
  outcome.frequencySet = current != wanted;
  // Since the settings run the clock ran at `current`, where `wanted` would
  // have kept it: that much drift is slewed out, from a millisecond on.
  if (clocks.settingsAt != 0 && outcome.frequencySet) {
    const long double since = std::fmax(0.0L, nowOf(kernel) - clocks.settingsAt);
    const Micros slew = std::llround(since * (wanted - current) / 65536.0L);
    if (std::llabs(slew) >= 1000 && kernel.setSlew(kernel.readPendingSlew() + slew) == 0) {
      outcome.settingsDriftSlewed = slew / 1e6L;
    }
  }
  clocks = recorded;
}

// The boot's fraction of a second (hctosys set the system clock to the RTC's
// second plus half a second), against where the RTC's rate and lag put the
// true time, slewed out. The system clock counts with the slew still pending:
// a slewing correction's drift, which that slew makes up already.
void removeBootFraction(SystemClockKernel& kernel, Seconds lastAdjusted, long double rtcRate,
                        long double rtcLag, KeepingOutcome& outcome) {
  const Micros pending = kernel.readPendingSlew();
  const long double error = systemClockError(outcome.sample, lastAdjusted, rtcRate) +
                            static_cast<long double>(pending) / 1e6L - rtcLag;
  if (!isSlewableError(error)) return;
  const Micros slew = static_cast<Micros>(std::llround(-error * 1e6L));
  if (slew != 0 && kernel.setSlew(pending + slew) == 0) {
    outcome.phaseSlewed = -error;
  }
}

}  // namespace

std::optional<long> setFrequencyForBoot(SystemClockKernel& kernel, StateStore& clocksStore,
                                        long double rtcRate) {
  const std::string bootId = kernel.readBootId();
  if (bootId.empty() || kernel.readSynchronised()) return std::nullopt;
  KeepingOutcome unused;
  ClocksState clocks;
  if (!readClocksState(clocksStore, rtcRate, false, clocks, unused) ||
      !unused.clocksProblem.empty()) {
    return std::nullopt;
  }
  // Only over none or skewfix's own.
  const long expected = clocks.frequencyBootId == bootId ? clocks.frequency : 0;
  const long wanted = kernelFrequencyFor(clocks.systemRate);
  if (kernel.readFrequency() != expected || expected == wanted) return std::nullopt;
  if (kernel.setFrequency(wanted) != 0) return std::nullopt;
  return expected;
}

Status runKeeping(const KeepingOptions& options, SystemClockKernel& kernel,
                  HardwareClock& hardwareClock, RtcTrim& trim, StateStore& state,
                  StateStore& clocksStore, KeepingOutcome& outcome) {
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
  if (!readClocksState(clocksStore, rtcRate, options.afterSettings, clocks, outcome)) {
    return Status::Ok();
  }
  const std::string bootId = kernel.readBootId();
  const long double slept = kernel.readSleptSeconds();
  // A boot's correction, or the settings run, makes up any sleep before it.
  if (clocks.correctedBootId != bootId || options.afterSettings) clocks.correctedSlept = slept;
  if (clocks.correctedBootId != bootId) clocks.settingsAt = 0;
  clocks.correctedBootId = bootId;
  if (options.afterSettings) {
    clocks.settingsAt = nowOf(kernel);
    // A settings run records the rate typed and touches no kernel state: the
    // keeping run after it sets the frequency that makes it up.
    if (Status saved = replaceState(clocksStore, formatClocks(clocks)); !saved.ok()) {
      outcome.clocksProblem = saved.message();
    }
    outcome.ran = false;
    return Status::Ok();
  }
  if (bootId.empty()) {
    outcome.clocksProblem =
        "cannot read this boot's id (/proc/sys/kernel/random/boot_id): skewfix cannot tell one "
        "boot from the next, so it leaves the kernel's frequency and the hardware clock alone; "
        "let it read /proc/sys";
    return Status::Ok();
  }
  // The time off before this boot, since the last sample of the one before.
  const bool offBefore =
      options.afterBoot && !clocks.samples.empty() && clocks.samples.back().bootId != bootId;
  const long double wentDown = offBefore ? clocks.samples.back().system : 0;
  long double newRtcRate =
      measureHardwareClock(hardwareClock, trim, bootId, slept, clocks, outcome);
  if (offBefore && outcome.sampled) {
    addOffTime(clocks, nowOf(kernel) - wentDown, rtcRate,
               clocks.hasOffModel ? clocks.offModelRate : rtcRate);
  }
  if (options.afterBoot) clocks.hasOffModel = false;
  if (options.offRate && options.offRate->usable) {
    clocks.hasOffRate = true;
    clocks.offRateDelta = options.offRate->delta;
    clocks.offRateMargin = options.offRate->margin;
  }
  keepFrequency(kernel, bootId, clocks, clocksStore, outcome);
  const long double now = nowOf(kernel);
  const bool ours = !outcome.frequencyElsewhere;
  // The RTC is set from the system clock only while the frequency keeps that
  // right: from a clock left to drift it would take the drift as made up.
  const bool kept = ours && outcome.frequencyProblem.empty() && !options.systemClockOwed;
  // Right after the boot's correction, time.dat's line 1 carries the rest of
  // the RTC's drift at the rate that correction used; the rate measured since
  // would rescale it.
  const long double carriedRate = options.afterBoot ? rtcRate : newRtcRate;
  if (options.afterBoot && outcome.sampled && ours) {
    removeBootFraction(kernel, lastAdjusted, carriedRate, clocks.rtcLag, outcome);
  }

  outcome.rtcError = rtcErrorAt(now, lastAdjusted, carriedRate) + clocks.rtcLag;
  // A trim changes the RTC's rate from now on: the RTC is made right at the
  // same moment, so that time.dat's new rate counts from there.
  if (outcome.sampled && outcome.relative.known && outcome.relative.span >= kSecondsPerDay && kept) {
    newRtcRate = recordableRate(keepTrim(trim, clocks, newRtcRate, static_cast<Seconds>(std::floor(now)),
                                         outcome.relative, outcome.trim));
  }
  Status result = Status::Ok();
  // An RTC that kept its phase through the last write can be set in whole
  // seconds only: before a shutdown too, a write is worth it at half a second.
  // A chip whose write delay is learned is set right by the next write.
  std::string rtcName;
  if (!trim.readName(rtcName).ok()) rtcName.clear();
  const std::string driver(rtcDriver(rtcName));
  const bool settable = learnsWriteDelay(driver) || std::fabs(clocks.rtcLag) < kPhaseKeptLag;
  // Going down, time.dat's rate becomes the one that bridges the time the
  // machine will be off. Unless a write makes the RTC right now, line 1 moves
  // so that the error the RTC has already stays as predicted; where no line 1
  // does, the RTC is written, or keeps the rate it had when it cannot be set.
  const long double offRate =
      options.beforeShutdown && kept ? offTimeRate(outcome, bootId, clocks, newRtcRate) : newRtcRate;
  const bool newOffRate = offRate != newRtcRate;
  Seconds lineOne = lastAdjusted;
  const bool rebased = newOffRate && lineOneForRate(now, lastAdjusted, newRtcRate, offRate, lineOne);
  const bool due = rtcNeedsWriting(outcome.rtcError, options.beforeShutdown && settable) ||
                   outcome.trim.changed() || options.afterCheck || (settable && newOffRate && !rebased);
  const bool writes = outcome.sampled && kept && due;
  if (writes || rebased) newRtcRate = offRate;
  if (writes) {
    const Seconds writtenAt = static_cast<Seconds>(std::floor(now));
    const double writeDelay = writeDelayFor(clocks, driver);
    if (hasLearnedWriteDelay(clocks, driver)) hardwareClock.useWriteDelay(writeDelay);
    result = writeHardwareClock(hardwareClock, state, outcome.sample, kernel.readPendingSlew(),
                                newRtcRate, lastAdjusted, writtenAt,
                                options.afterCorrection ? stateText : std::nullopt);
    outcome.rtcWritten = result.ok();
    if (result.ok()) {
      timeAfterWrite(hardwareClock, kernel, trim, bootId, driver, writeDelay, writtenAt, newRtcRate,
                     slept, clocks, outcome);
      outcome.rtcError = rtcErrorAt(now, writtenAt, newRtcRate) + clocks.rtcLag;
    }
  } else if (outcome.hardwareClockAbsent && kept && due) {
    // Without an RTC, nothing holds the drift the frequency made up: time.dat
    // counts from now, as often as an RTC would be written.
    std::string text = formatState(static_cast<Seconds>(std::floor(now)), newRtcRate,
                                   daysBetween(lastAdjusted, static_cast<Seconds>(now)), 0);
    if (options.afterCorrection) text = withAdjustmentOf(text, *stateText);
    result = replaceState(state, text);
    if (result.ok()) outcome.rtcError = 0;
  } else if (newRtcRate != rtcRate || lineOne != lastAdjusted) {
    result = replaceState(state, withAdjustmentOf(formatState(lineOne, newRtcRate, 0, 0), *stateText));
  }
  outcome.rtcRate = result.ok() ? newRtcRate : rtcRate;
  outcome.systemRate = clocks.systemRate;
  if (Status saved = replaceState(clocksStore, formatClocks(clocks)); !saved.ok()) {
    outcome.clocksProblem = saved.message();
  }
  return result;
}

namespace {

// clocks.dat's state as it stands, or none when it is absent or cannot be
// used: for the questions asked before a run keeps the clocks.
std::optional<ClocksState> storedClocksState(StateStore& store) {
  std::optional<std::string> text;
  ClocksState clocks;
  if (!store.read(text).ok() || !text || !readClocks(*text, clocks).ok()) return std::nullopt;
  return clocks;
}

}  // namespace

long double recordedRtcLag(StateStore& clocks) {
  const std::optional<ClocksState> state = storedClocksState(clocks);
  return state ? state->rtcLag : 0;
}

bool correctedInThisBoot(StateStore& clocks, SystemClockKernel& kernel) {
  const std::optional<ClocksState> state = storedClocksState(clocks);
  return state && !state->correctedBootId.empty() && state->correctedBootId == kernel.readBootId();
}

Status SystemClockState::read(std::optional<std::string>& text) {
  const std::optional<ClocksState> state = storedClocksState(clocks_);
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
