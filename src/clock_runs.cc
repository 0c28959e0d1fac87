#include "clock_runs.h"

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "boot_without_rtc.h"
#include "check_history.h"
#include "clocks_file.h"
#include "correction.h"
#include "hardware_clock_in_utc.h"
#include "off_rate.h"
#include "resume_correction.h"

namespace {

// The hardware clock a check moves: none while the kernel's frequency keeps
// the system clock (the keeping run after the check sets the RTC from it);
// otherwise, as for a single clock, the RTC by the same move.
class HardwareClockUnlessKept : public HardwareClock {
 public:
  HardwareClockUnlessKept(HardwareClock& hardwareClock, const SystemClockState& system)
      : hardwareClock_(hardwareClock), system_(system) {}
  Status stepBy(Seconds delta, double fraction, HardwareClockStep& outcome) override {
    outcome = HardwareClockStep::kStepped;
    if (system_.keptByFrequency()) return Status::Ok();
    return hardwareClock_.stepBy(delta, fraction, outcome);
  }
  Status timeEdge(EdgeSample& sample, HardwareClockStep& outcome) override {
    return hardwareClock_.timeEdge(sample, outcome);
  }
  void useWriteDelay(double seconds) override { hardwareClock_.useWriteDelay(seconds); }
  RtcPresence presence() override { return hardwareClock_.presence(); }

 private:
  HardwareClock& hardwareClock_;
  const SystemClockState& system_;
};

// The clock a check moves. Its step sets the clock right as the reading found
// it: a slew still pending (the boot's fraction of a second) would move it
// off again afterwards, so the step drops it, and taking the step back puts
// it back.
class CheckedClock : public LinuxClock {
 public:
  CheckedClock(SystemClockKernel& kernel, HardwareClock& hardwareClock)
      : LinuxClock(kernel, hardwareClock), kernel_(kernel) {}
  Status stepExact(long double delta, ClockMove& done) override {
    dropped_ = kernel_.readPendingSlew();
    if (dropped_ != 0 && kernel_.setSlew(0) != 0) dropped_ = 0;
    Status stepped = LinuxClock::stepExact(delta, done);
    if (!stepped.ok()) putBack();
    return stepped;
  }
  Status undo(const ClockMove& move) override {
    Status undone = LinuxClock::undo(move);
    putBack();
    return undone;
  }

 private:
  void putBack() {
    if (dropped_ != 0) kernel_.setSlew(kernel_.readPendingSlew() + dropped_);
    dropped_ = 0;
  }
  SystemClockKernel& kernel_;
  Micros dropped_ = 0;
};

// The boot's clock. The correction moves the RTC by whole seconds, keeping
// its phase, and time.dat's line 1 carries the rest of its drift; the system
// clock is stepped by that rest too, and by the lag the RTC's last write left,
// also where there is no whole second to correct, so that what the slew after
// READY has left to remove is the kernel's half second alone (at most 1000 s
// of slew, where the three together could take 3000 s, or be taken for a
// clock someone moved and not slewed at all).
class BootClock : public LinuxClock {
 public:
  BootClock(SystemClockKernel& kernel, HardwareClock& hardwareClock,
            std::function<void()> ready, Seconds lastAdjusted, StateStore& clocks)
      : LinuxClock(kernel, hardwareClock, Motion::kStep, std::move(ready),
                   HardwareClockFailure::kOwe),
        kernel_(kernel),
        lastAdjusted_(lastAdjusted),
        clocks_(clocks) {}

  Status correct(Seconds delta, long double rate, ClockMove& done) override {
    // The RTC's step is timed on the kernel's clock: at the system's rate,
    // not its own. The frequency set for it goes back after it, unless
    // another program has set one since (a time daemon starting after READY).
    const std::optional<long> found = setFrequencyForBoot(kernel_, clocks_, rate);
    const long set = kernel_.readFrequency();
    stepRest(delta, rate);
    Status corrected = LinuxClock::correct(delta, rate, done);
    if (!corrected.ok()) takeBackRest();
    if (found && kernel_.readFrequency() == set) kernel_.setFrequency(*found);
    return corrected;
  }
  Status undo(const ClockMove& move) override {
    Status undone = LinuxClock::undo(move);
    takeBackRest();
    return undone;
  }

  // A boot with no whole second to correct: the system clock alone is
  // stepped by the rest, which can still be most of a second.
  void stepRestAlone(long double rate) {
    stepRest(0, rate);
    rest_ = 0;  // nothing to take back
  }

  // What the system clock alone was stepped by, beyond the whole seconds.
  long double restStepped() const { return stepped_; }

 private:
  // Steps the system clock alone by what the RTC is behind beyond `delta`
  // whole seconds: its drift since line 1 and the lag its last write left
  // (up to a second where it keeps its phase through a write).
  void stepRest(Seconds delta, long double rate) {
    const long double drift = rate * (readExact() - lastAdjusted_) / kSecondsPerDay;
    rest_ = drift - delta + recordedRtcLag(clocks_);
    // Less than a millisecond is not worth a step; a rest of drift of more
    // than a second is not the one this correction leaves (time.dat changed
    // since it was read). Either is left to the slew.
    const bool rest = std::fabs(rest_) >= 1e-3L && std::fabs(drift - delta) < 1;
    if (!rest || !stepSystemClockAlone(kernel_, rest_).ok()) rest_ = 0;
    stepped_ = rest_;
  }
  void takeBackRest() {
    if (rest_ != 0) stepSystemClockAlone(kernel_, -rest_);
    rest_ = 0;
    stepped_ = 0;
  }
  SystemClockKernel& kernel_;
  Seconds lastAdjusted_;
  StateStore& clocks_;
  long double rest_ = 0;
  long double stepped_ = 0;
};

// time.dat for a check, which corrects the system clock for a sleep as soon
// as it holds the lock, before it reads the clock: what the check then
// finds is the clock's own drift, not the sleep's. An offset given was
// measured on the clock before: the correction has made up part of it.
class StateCorrectedForSleep : public StateStore {
 public:
  StateCorrectedForSleep(Machine& machine, HardwareClock& hardwareClock, CheckOptions& options,
                         ResumeCorrection& resume)
      : machine_(machine), hardwareClock_(hardwareClock), options_(options), resume_(resume) {}
  Status lock() override {
    Status locked = machine_.state.lock();
    if (locked.ok()) {
      resume_ = correctAfterResume(machine_.kernel, hardwareClock_, machine_.state,
                                   machine_.clocks);
      if (options_.offsetGiven) options_.offset -= resume_.step;
    }
    return locked;
  }
  Status read(std::optional<std::string>& text) override { return machine_.state.read(text); }
  Status stage(const std::string& text) override { return machine_.state.stage(text); }
  Status commit() override { return machine_.state.commit(); }
  void discard() override { machine_.state.discard(); }

 private:
  Machine& machine_;
  HardwareClock& hardwareClock_;
  CheckOptions& options_;
  ResumeCorrection& resume_;
};

// time.dat's line 1, when it holds a usable rate too; 0 otherwise.
Seconds usableLineOne(StateStore& state) {
  std::optional<std::string> text;
  Seconds lastAdjusted = 0;
  long double rate = 0;
  if (!state.read(text).ok() || !text) return 0;
  loadState(*text, lastAdjusted, rate);
  return isUsableRate(rate) ? lastAdjusted : 0;
}

// clocks.dat as it stands; as if empty when it cannot be read.
ClocksState clocksNow(StateStore& clocks) {
  std::optional<std::string> text;
  ClocksState state;
  if (clocks.read(text).ok() && text) readClocks(*text, state);
  return state;
}

// clocks.dat's account of the time off so far, for checks.dat.
OffTimeTotals offTimeSoFar(StateStore& clocks) {
  std::optional<std::string> text;
  ClocksState state;
  if (!clocks.read(text).ok() || (text && !readClocks(*text, state).ok())) return {};
  return OffTimeTotals{true, state.offTimeSeconds, state.offTimeExtra};
}

// What the checks of the series in checks.dat, the one just made last, say
// of the RTC's rate while the machine is off.
std::optional<OffRateFit> offRateOfChecks(StateStore& checks) {
  std::optional<std::string> text;
  CheckHistory history;
  std::string error;
  if (!checks.read(text).ok() || !text || !parseHistory(*text, history, error)) return std::nullopt;
  return fitOffRate(history, rebuildSeries(history));
}

// The RTC in UTC. One on local time shows the offset recorded in this boot,
// or, when none is, the one the boot took it to show: the zone's now.
HardwareClockInUtc hardwareClockInUtc(Machine& machine) {
  HardwareClock& device = machine.hardwareClock;
  if (!device.showsLocalTime()) return HardwareClockInUtc(device, machine.kernel, 0);
  const ClocksState clocks = clocksNow(machine.clocks);
  if (clocks.rtcZoneBootId == machine.kernel.readBootId()) {
    return HardwareClockInUtc(device, machine.kernel, clocks.rtcZoneOffset);
  }
  Seconds now = 0;
  long nanos = 0;
  machine.kernel.readTime(now, nanos);
  return HardwareClockInUtc(device, machine.kernel, zoneOffsetAt(now));
}

// Records the offset an RTC on local time shows, for the next run in this boot.
Status recordZone(Machine& machine, long offset) {
  ClocksState clocks = clocksNow(machine.clocks);
  const std::string bootId = machine.kernel.readBootId();
  if (clocks.rtcZoneBootId == bootId && clocks.rtcZoneOffset == offset) return Status::Ok();
  clocks.rtcZoneOffset = offset;
  clocks.rtcZoneBootId = bootId;
  Status result = machine.clocks.stage(formatClocks(clocks));
  if (result.ok()) result = machine.clocks.commit();
  if (!result.ok()) machine.clocks.discard();
  return result;
}

// Keeps the clocks. An RTC on local time is first moved to a new offset the
// zone has taken since the last run (summer time began or ended), unless
// network time keeps the clocks.
Status keep(Machine& machine, HardwareClockInUtc& hardwareClock, StateStore& state,
            const KeepingOptions& options, KeepingOutcome& kept) {
  Status followed = Status::Ok();
  long moved = 0;
  if (hardwareClock.showsLocalTime() && !machine.kernel.readSynchronised()) {
    followed = hardwareClock.followZone(moved);
  }
  if (machine.thermometer) kept.temperatures = machine.thermometer->read();
  Status result = runKeeping(options, machine.kernel, hardwareClock, machine.trim, state,
                             machine.clocks, kept);
  kept.rtcZoneMoved = moved;
  if (!followed.ok() && kept.hardwareClockProblem.empty()) {
    kept.hardwareClockProblem = followed.message() + "; it still shows the time of the offset "
                                "before summer time began or ended, and the next run tries again";
  }
  if (!hardwareClock.showsLocalTime()) return result;
  if (Status recorded = recordZone(machine, hardwareClock.shownOffset()); !recorded.ok()) {
    if (kept.clocksProblem.empty()) kept.clocksProblem = recorded.message();
  }
  return result;
}

// A boot whose RTC has not come yet: the boot goes on, and the first run
// after the kernel has set the clock from the RTC corrects it.
RunReport awaitHardwareClock(Machine& machine) {
  RunReport report;
  report.status = machine.state.lock();
  if (machine.ready) machine.ready();
  if (report.status.ok()) report.outcome.kind = RunKind::kRtcAwaited;
  return report;
}

}  // namespace

RunReport correctClocks(Machine& machine, Mode mode, Motion motion, std::istream& in,
                        std::ostream& out, Occasion occasion) {
  RunReport report;
  const Seconds lineOne = usableLineOne(machine.state);
  HardwareClockInUtc hardwareClock = hardwareClockInUtc(machine);
  BootClock bootClock(machine.kernel, hardwareClock, machine.ready, lineOne, machine.clocks);
  LinuxClock slewingClock(machine.kernel, hardwareClock, Motion::kSlew, machine.ready,
                          HardwareClockFailure::kOwe);
  LinuxClock& clock = motion == Motion::kStep ? static_cast<LinuxClock&>(bootClock) : slewingClock;
  StateWithChecks both(machine.state, machine.checks);
  const Record record = motion == Motion::kSlew ? Record::kChangesOnly : Record::kEveryRun;
  // A time.dat without a usable rate goes to the correction, which asks for
  // one or says what to do.
  const bool bootCorrection = mode == Mode::kSettings || lineOne == 0 ||
                              !correctedInThisBoot(machine.clocks, machine.kernel);
  // Since a correction before this boot: an RTC still to come sets the clock
  // when its driver loads, and the first run after that corrects the time
  // off. A clock that reads before the last correction without an RTC
  // started at boot from systemd's floor: the time off is unknown.
  // More than a minute: not the drift a run carries, nor a step a killed run
  // recorded and did not make.
  const bool behindLineOne = lineOne != 0 && nowOf(machine.kernel) < lineOne - 60;
  const bool offSinceLineOne =
      lineOne != 0 && (lineOne < bootedAt(machine.kernel) || behindLineOne);
  const RtcPresence rtc = bootCorrection && mode == Mode::kNormal && offSinceLineOne
                              ? machine.hardwareClock.presence()
                              : RtcPresence::kPresent;
  if (rtc == RtcPresence::kNotYetThere && motion == Motion::kStep) return awaitHardwareClock(machine);
  const bool timeUnknown = rtc != RtcPresence::kPresent && behindLineOne;
  if (bootCorrection) both.setOffTime(offTimeSoFar(machine.clocks));
  report.status = timeUnknown      ? startWithoutHardwareClock(machine, report.outcome)
                  : bootCorrection ? runSkewfix(mode, clock, both, in, out, report.outcome, record)
                                   : machine.state.lock();
  if (bootCorrection && report.status.ok() && motion == Motion::kStep && mode == Mode::kNormal &&
      report.outcome.kind == RunKind::kNothingToCorrect) {
    bootClock.stepRestAlone(report.outcome.rate);
  }
  if (!bootCorrection && report.status.ok()) {
    report.kept.resume =
        correctAfterResume(machine.kernel, hardwareClock, machine.state, machine.clocks);
  }
  if (machine.ready) machine.ready();  // after a run with nothing to correct, or a failed one
  report.outcome.slewed = motion == Motion::kSlew;
  if (motion == Motion::kStep && report.status.ok()) {
    report.outcome.systemClockRest = bootClock.restStepped();
  }
  report.outcome.closedChecks = both.closedChecks();
  report.outcome.withoutHardwareClock = clock.steppedWithoutHardwareClock();
  KeepingOptions options;
  // A first run, without time.dat, is a settings run too.
  options.afterSettings = report.outcome.kind == RunKind::kSettings;
  // The boot's correction, stepped at boot or slewed by a later run (the RTC
  // came after the boot's wait): either leaves the kernel's fraction.
  options.afterBoot = bootCorrection && mode == Mode::kNormal && !timeUnknown;
  options.beforeShutdown = occasion == Occasion::kShutdown;
  options.afterCorrection = bootCorrection && report.status.ok() &&
                            report.outcome.kind != RunKind::kSettings &&
                            (record == Record::kEveryRun ||
                             report.outcome.kind != RunKind::kNothingToCorrect);
  options.systemClockOwed = report.kept.resume.owed;
  if (report.status.ok() || !clock.hardwareClockOwed().empty()) {
    report.keeping = keep(machine, hardwareClock, both, options, report.kept);
    // The run's own line has said what the RTC did.
    if (!report.status.ok()) report.kept.hardwareClockProblem.clear();
  }
  if (report.kept.hardwareClockAbsent && report.keeping.ok()) {
    report.keeping = keepTimeFloor(machine.floor, machine.kernel, options.beforeShutdown);
  }
  return report;
}

RunReport checkClocks(Machine& machine, const CheckOptions& options, std::istream& in,
                      std::ostream& out) {
  RunReport report;
  CheckOptions corrected = options;
  corrected.offTime = offTimeSoFar(machine.clocks);
  HardwareClockInUtc inUtc = hardwareClockInUtc(machine);
  StateCorrectedForSleep state(machine, inUtc, corrected, report.kept.resume);
  SystemClockState system(state, machine.clocks, machine.kernel);
  StateWithChecks store(system, machine.checks);
  HardwareClockUnlessKept hardwareClock(inUtc, system);
  CheckedClock clock(machine.kernel, hardwareClock);
  report.status = runCheck(corrected, clock, store, in, out, report.outcome);
  report.outcome.withoutHardwareClock = clock.steppedWithoutHardwareClock();
  report.outcome.hardwareClockLeftAlone = system.keptByFrequency();
  report.outcome.rateOfSystemClock = system.keptByFrequency();
  if (report.status.ok()) {
    StateWithChecks both(machine.state, machine.checks);
    KeepingOptions keeping;
    keeping.afterCorrection = !system.keptByFrequency();
    keeping.afterCheck = system.keptByFrequency();
    keeping.systemClockOwed = report.kept.resume.owed;
    if (system.keptByFrequency()) keeping.offRate = offRateOfChecks(machine.checks);
    report.keeping = keep(machine, inUtc, both, keeping, report.kept);
  }
  return report;
}
