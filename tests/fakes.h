#ifndef SKEWFIX_TESTS_FAKES_H_
#define SKEWFIX_TESTS_FAKES_H_

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "clock.h"
#include "rtc_trim_device.h"
#include "slew.h"
#include "state_file.h"
#include "time_floor.h"

// An RTC as the machine's battery keeps it running: a crystal whose rate,
// seconds a day that it loses (gains, when negative), may change with true
// time (temperature, ageing). `reading` is what it counts, with the phase of
// its seconds: it shows the whole seconds, and one begins at each whole
// number. Written as a PC's CMOS clock is: its next second begins
// `writeDelay` after the write. A chip with a trim register (`trimStep`
// ppb, 0 for none) holds whole steps up to `trimMostSteps` either way; as
// the kernel defines the trim, a positive one makes its day longer.
struct FakeRtc {
  long double reading = 0;
  std::function<long double(long double trueTime)> crystalRate = [](long double) { return 0.0L; };
  long double writeDelay = 0.5;
  // A PC's CMOS under an AMD or Hygon CPU: Linux does not reset its divider,
  // so a write sets the seconds and the chip keeps the phase it had.
  bool keepsPhaseOnWrite = false;
  std::string name = "rtc_cmos 00:05";
  double trimStep = 0;
  int trimMostSteps = 63;
  long trimPpb = 0;

  // Seconds a day it loses at `trueTime`, trim included.
  long double rate(long double trueTime) const {
    return crystalRate(trueTime) + trimPpb * 86400e-9L;
  }
};

// The product's LinuxClock over a simulated kernel and hardware clock. The
// kernel keeps the clock with its fraction of a second and behaves as Linux
// does: a slew replaces the one pending, run() applies it at 500 ppm, and a
// step drops it and marks the clock unsynchronised. The clock records the
// moves it was asked for and made. Moves, undos included, from number
// `refuseFromStep` on (counting from 0) are refused before they reach the
// kernel. With `slews`, a correction is slewed, as on a running system.
//
// Around it, the machine: true time, the system's oscillator, which loses
// `naturalRate` seconds a day of its own running time, and, when `rtc` is
// given, a hardware clock that keeps running while the machine is off.
// Without one, the hardware clock is absent.
class FakeClock : public SystemClockKernel, public HardwareClock, public RtcTrim, public LinuxClock {
 public:
  explicit FakeClock(long double start)
      : LinuxClock(*this, *this), time(start), trueTime(start) {}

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

  // Lets the clock run for `seconds` of its own oscillator's time, slewing on
  // the way and running faster or slower by the tick and the kernel's
  // frequency correction, as the kernel adds them to each tick's length.
  // True time and the RTC run on with it.
  void run(long double seconds) {
    const long double slewed = std::fmin(std::fabs(pendingSlew), kSlewRate * seconds);
    const long double applied = pendingSlew < 0 ? -slewed : slewed;
    pendingSlew -= applied;
    time += seconds * (tick / 10000.0L + frequency / 65536e6L) + applied;
    raw += seconds;
    runRtc(seconds * (kDay + naturalRate) / kDay);
    if (rtc && !rtcBound && raw >= rtcDriverLoadsAfter) bindRtc();
  }

  // Lets the clock run until the kernel's clock (CLOCK_MONOTONIC, which the
  // product sleeps on) has counted `seconds`: the tick, the frequency and a
  // slew under way steer it, as they steer the system clock.
  void runKernelClock(long double seconds) {
    const long double slewing = pendingSlew > 0 ? kSlewRate : pendingSlew < 0 ? -kSlewRate : 0;
    run(seconds / (tick / 10000.0L + frequency / 65536e6L + slewing));
  }

  // `seconds` of true time pass: the system clock runs while the machine is
  // on, the RTC always.
  void pass(long double seconds) {
    if (on) {
      run(seconds * kDay / (kDay + naturalRate));
    } else {
      runRtc(seconds);
    }
  }

  // The machine goes off: only the RTC runs on, until boot().
  void powerOff() { on = false; }

  // The machine starts: CLOCK_MONOTONIC_RAW from 0, the kernel's frequency,
  // slew and status as Linux starts them, a new boot id, and the system clock
  // set from the RTC as the kernel's hctosys does, to its whole second + 0.5 s.
  void boot() {
    on = true;
    raw = 0;
    frequency = 0;
    pendingSlew = 0;
    synchronised = false;
    bootId = "boot-" + std::to_string(++boots);
    rtcBound = false;
    if (rtc && rtcDriverLoadsAfter <= 0) {
      bindRtc();
    } else if (startsFrom) {
      time = *startsFrom;
    }
  }

  // The RTC's driver takes the device. As drivers/rtc/class.c
  // (__devm_rtc_register_device) does for the clock CONFIG_RTC_HCTOSYS_DEVICE
  // names, the kernel sets the system clock from it then (rtc_hctosys: its
  // second + 0.5 s), a step like any other.
  void bindRtc() {
    rtcBound = true;
    time = std::floor(rtc->reading) + 0.5L;
    pendingSlew = 0;
    synchronised = false;
  }

  RtcPresence presence() override {
    if (!rtc) return RtcPresence::kNone;
    return rtcBound ? RtcPresence::kPresent : RtcPresence::kNotYetThere;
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
    // The kernel clamps it to 500 ppm either way without a word.
    constexpr long kMostFrequency = 500L << 16;
    frequency = value > kMostFrequency ? kMostFrequency : value < -kMostFrequency ? -kMostFrequency : value;
    return 0;
  }
  std::string readBootId() override { return bootId; }
  long double readSinceBoot() override { return raw; }
  int stepTime(Seconds seconds, long nanos) override {
    if (kernelSteps.size() >= refuseKernelStepsFrom) return EPERM;
    const long double delta = static_cast<long double>(seconds) + nanos / 1e9L;
    kernelSteps.push_back(delta);
    time += delta;
    pendingSlew = 0;
    synchronised = false;
    return 0;
  }

  // The simulated hardware clock: absent, failing when asked to, or `rtc`
  // stepped as stepHardwareClock does it: at the RTC's next second N it
  // writes N + delta (+ 1 with a fraction) at the moment its chip then starts
  // the seconds `delta + fraction` later than they would have, that moment
  // counted on the kernel's clock.
  Status stepBy(Seconds delta, double fraction, HardwareClockStep& outcome) override {
    const bool there = rtc && rtcBound;
    outcome = there || failHardwareClock ? HardwareClockStep::kStepped : HardwareClockStep::kAbsent;
    if (failHardwareClock) {
      return Status::Error("cannot set the hardware clock /dev/rtc0: Input/output error");
    }
    if (!there) return Status::Ok();
    const Seconds second = waitForRtcSecond();
    const Seconds written = second + delta + (fraction > 0 ? 1 : 0);
    runKernelClock(rtc->writeDelay + (fraction > 0 ? 1 - fraction : 0));
    const long double phase = rtc->reading - std::floor(rtc->reading);
    rtc->reading = static_cast<long double>(written) +
                   (rtc->keepsPhaseOnWrite ? phase : 1 - rtc->writeDelay);
    ++rtcWrites;
    return Status::Ok();
  }
  // Times the RTC's next second edge, read `edgeLatency` (at most, at
  // random) after it.
  Status timeEdge(EdgeSample& sample, HardwareClockStep& outcome) override {
    const bool there = rtc && rtcBound;
    outcome = there || failHardwareClock ? HardwareClockStep::kStepped : HardwareClockStep::kAbsent;
    if (failHardwareClock) {
      return Status::Error("cannot read the hardware clock /dev/rtc0: Input/output error");
    }
    if (!there) return Status::Ok();
    sample.rtc = waitForRtcSecond();
    run(std::uniform_real_distribution<double>(0, edgeLatency)(noise));
    sample.system = time;
    sample.raw = raw;
    sample.tick = tick;
    return Status::Ok();
  }

  // The RTC's trim register, as sysfs shows it.
  Status readName(std::string& name) override {
    name = rtc ? rtc->name : "";
    return Status::Ok();
  }
  Status readTrim(Ppb& ppb, bool& supported) override {
    supported = rtc && rtc->trimStep > 0;
    ppb = rtc ? rtc->trimPpb : 0;
    return Status::Ok();
  }
  Status writeTrim(Ppb ppb) override {
    if (!rtc || rtc->trimStep <= 0) return Status::Error("cannot set the RTC's offset: Invalid argument");
    const long double held = std::fmax(-rtc->trimMostSteps,
                                        std::fmin(rtc->trimMostSteps, std::round(ppb / rtc->trimStep)));
    rtc->trimPpb = std::lround(held * rtc->trimStep);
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

  // The machine around the kernel.
  long double trueTime;
  long double naturalRate = 0;  // seconds a day the oscillator loses, positive when slow
  long double raw = 0;          // CLOCK_MONOTONIC_RAW: the oscillator's seconds since boot
  long tick = 10000;            // timex.tick, microseconds
  std::optional<FakeRtc> rtc;
  // Seconds from power on (CLOCK_MONOTONIC_RAW) until the RTC's driver, a
  // module, takes the device: until then /dev/rtc0 is not there, though the
  // firmware declares it.
  long double rtcDriverLoadsAfter = 0;
  bool rtcBound = true;
  // Where the system clock starts at a boot that no RTC sets: systemd moves
  // a clock earlier than its build time there (src/core/main.c,
  // clock_apply_epoch). None: it goes on from where it stopped.
  std::optional<long double> startsFrom;
  int rtcWrites = 0;
  bool on = true;
  int boots = 1;
  double edgeLatency = 0;  // seconds
  std::mt19937_64 noise{1};

 private:
  static constexpr long double kDay = 86400;

  // The RTC runs for `seconds` of true time, its rate taken at most every
  // ten minutes, which follows a day's temperature closely.
  void runRtc(long double seconds) {
    trueTime += seconds;
    if (!rtc) return;
    const long double end = trueTime;
    for (long double at = end - seconds; at < end;) {
      const long double part = std::fmin(end - at, 600.0L);
      rtc->reading += part * kDay / (kDay + rtc->rate(at + part / 2));
      at += part;
    }
  }

  // Lets the machine run until the RTC begins its next second, which it returns.
  Seconds waitForRtcSecond() {
    const long double next = std::floor(rtc->reading) + 1;
    run((next - rtc->reading) * (kDay + rtc->rate(trueTime)) / (kDay + naturalRate));
    rtc->reading = next;  // the edge itself, whatever the rounding on the way
    return static_cast<Seconds>(next);
  }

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

// The time floor in memory.
class MemoryTimeFloor : public TimeFloor {
 public:
  std::optional<long double> read() override { return saved; }
  Status save(long double time) override {
    saved = time;
    ++saves;
    return Status::Ok();
  }
  std::optional<long double> saved;
  int saves = 0;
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
