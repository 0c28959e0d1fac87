#ifndef SKEWFIX_TESTS_FAKES_H_
#define SKEWFIX_TESTS_FAKES_H_

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "clock.h"
#include "hardware_clock.h"
#include "rtc_edge.h"
#include "rtc_trim_device.h"
#include "slew.h"
#include "state_file.h"
#include "temperature_sensor.h"
#include "time_floor.h"

// An RTC as the machine's battery keeps it running: a crystal whose rate,
// seconds a day that it loses (gains, when negative), may change with true
// time (temperature, ageing). `reading` is what it counts, with the phase of
// its seconds: it shows the whole seconds, and one begins at each whole
// number. Its next second begins `writeDelay` after a write: 0.5 s for a
// PC's CMOS (MC146818: the divider reset, drivers/rtc/rtc-mc146818-lib.c
// mc146818_set_time) and for the chips whose driver stops the clock while
// writing it (rtc-pcf8523.c, rtc-pcf85063.c, rtc-pcf2123.c set the STOP bit
// around the write; PCF8523, PCF2123, RV-8523 datasheets: 0.499878 to
// 0.500000 s after it is released), a full second for most others (DS1307,
// DS3231: rtc-ds1307.c writes the time registers, which restarts the
// countdown of the second). A chip with a trim register (`trimStep`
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
  // As a driver takes the trim (see withTrimOf): a step of its own above
  // zero (0: trimStep), fewer steps below zero (0: as many), and the chip's
  // own sign where it is the opposite of the kernel's.
  double trimStepAbove = 0;
  int trimFewestSteps = 0;
  bool trimSpeedsUpWhenPositive = false;
  // A write of the trim fails so ("" none): /sys read-only, no ioctl.
  std::string trimRefusal = "";
  // On local time (LOCAL in /etc/adjtime), as on a machine it shares with
  // Windows: `reading` counts the local time it shows in TZ's zone as if it
  // were UTC. The chip knows nothing of zones: whoever writes it picks the
  // offset, and it keeps that one until written again.
  bool localTime = false;

  // Seconds a day it loses at `trueTime`, trim included.
  long double rate(long double trueTime) const {
    return crystalRate(trueTime) + (trimSpeedsUpWhenPositive ? -1 : 1) * trimPpb * 86400e-9L;
  }
};

// `rtc` as the chip behind `driver` takes a trim: its register's steps and
// range as the driver's set_offset and read_offset convert them (Linux 6.x,
// drivers/rtc), and which way the chip moves for it.
// - rtc-pcf85063.c, rtc-pcf8523.c: 4069 ppb a step (the 1-minute mode, which
//   DIV_ROUND_CLOSEST picks), -64..63.
// - rtc-pcf2123.c: 2170 ppb, -64..63 (odd steps exact).
// - rtc-rv3028.c: 953.674 ppb, a 9-bit register; rtc-rv3032.c: 238.419 ppb,
//   6 bits.
// - rtc-ds1307.c (M41T0/M41T00/M41T11, m41txx_rtc_set_offset): 2034 ppb a step
//   below zero, 4068 above, 31 either way, and the sign bit
//   (M41TXX_BIT_CALIB_SIGN) set for a positive offset; ST's M41T00S datasheet:
//   that sign is a positive calibration, which speeds the clock up, the
//   opposite of the kernel's offset (Documentation/ABI/testing/sysfs-class-rtc).
// rtc-rv8803.c and rtc-pcf2127.c have no set_offset: no trim.
inline FakeRtc withTrimOf(FakeRtc rtc, const std::string& driver) {
  static const struct {
    const char* driver;
    double step, stepAbove;
    int fewest, most;
    bool speedsUpWhenPositive;
  } chips[] = {
      {"rtc-ds1307", 2034, 4068, -31, 31, true},
      {"rtc-pcf85063", 4069, 0, -64, 63, false},
      {"rtc-pcf8523", 4069, 0, -64, 63, false},
      {"rtc-pcf2123", 2170, 0, -64, 63, false},
      {"rtc-rv3028", 953.674, 0, -256, 255, false},
      {"rtc-rv3032", 238.419, 0, -32, 31, false},
  };
  rtc.name = driver + " 1-0068";
  for (const auto& chip : chips) {
    if (driver != chip.driver) continue;
    rtc.trimStep = chip.step;
    rtc.trimStepAbove = chip.stepAbove;
    rtc.trimFewestSteps = chip.fewest;
    rtc.trimMostSteps = chip.most;
    rtc.trimSpeedsUpWhenPositive = chip.speedsUpWhenPositive;
  }
  return rtc;
}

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
  // on and awake, the RTC always.
  void pass(long double seconds) {
    if (on && !asleep) {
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
    asleep = false;
    slept = 0;
    hasOldDelta_ = false;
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
    // hctosys takes the RTC's time for UTC (drivers/rtc/class.c rtc_hctosys
    // knows nothing of zones). For an RTC on local time systemd then gives
    // the kernel the zone's offset at that reading (src/shared/clock-util.c
    // clock_set_timezone: localtime_r(now).tm_gmtoff), and the kernel's first
    // settimeofday warps the clock by it (kernel/time/timekeeping.c
    // timekeeping_warp_clock): the RTC is taken to show the offset in force.
    if (rtc->localTime) time -= localOffsetAt(time);
    pendingSlew = 0;
    synchronised = false;
  }

  RtcPresence presence() override {
    if (!rtc) return RtcPresence::kNone;
    return rtcBound ? RtcPresence::kPresent : RtcPresence::kNotYetThere;
  }

  // Seconds east of UTC of TZ's zone at `instant`, as systemd and hwclock
  // take it from localtime_r.
  static long localOffsetAt(long double instant) {
    const std::time_t at = static_cast<std::time_t>(std::floor(instant));
    std::tm fields{};
    localtime_r(&at, &fields);
    return fields.tm_gmtoff;
  }

  // The machine goes to sleep (suspend to RAM or to idle): CLOCK_MONOTONIC
  // and _RAW stop, the system clock with them, and the RTC runs on (pass()
  // runs it alone) until resume(). As kernel/time/timekeeping.c
  // timekeeping_suspend (drivers/rtc/class.c rtc_suspend likewise) takes it,
  // the RTC is read in whole seconds (arch/x86 mach_get_cmos_time, tv_nsec 0)
  // and the system clock's offset from them kept as old_delta while it moves
  // by less than 2 s, so that repeated sleeps do not add up truncations.
  void suspend() {
    asleep = true;
    if (!rtc) return;
    const long double whole = std::floor(rtc->reading);
    const long double delta = time - whole;
    if (!hasOldDelta_ || std::fabs(std::floor(delta - oldDelta_)) >= 2) {
      oldDelta_ = delta;
      hasOldDelta_ = true;
      suspendedAt_ = whole;
    } else {
      suspendedAt_ = whole + (delta - oldDelta_);
    }
  }

  // The machine resumes: timekeeping_resume adds the sleep the RTC measured
  // in its whole seconds to the system clock and to CLOCK_BOOTTIME
  // (__timekeeping_inject_sleeptime), not to CLOCK_MONOTONIC or _RAW, and
  // clears the NTP state (TK_CLEAR_NTP: ntp_clear drops the adjtime slew and
  // sets STA_UNSYNC); the frequency stays. Without an RTC the sleep is lost.
  void resume() {
    asleep = false;
    if (!rtc) return;
    const long double sleep = std::floor(rtc->reading) - suspendedAt_;
    if (sleep <= 0) return;
    time += sleep;
    slept += sleep;
    pendingSlew = 0;
    synchronised = false;
  }

  // The simulated kernel.
  long double readSleptSeconds() override { return slept; }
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
    const double wait = writeDelayInUse.value_or(writeDelaySeconds(rtc->name));
    runKernelClock(wait + (fraction > 0 ? 1 - fraction : 0) + writeHeldUp);
    writeHeldUp = 0;
    const long double phase = rtc->reading - std::floor(rtc->reading);
    rtc->reading = static_cast<long double>(written) +
                   (rtc->keepsPhaseOnWrite ? phase : 1 - rtc->writeDelay);
    ++rtcWrites;
    return Status::Ok();
  }
  // Times the RTC's next second edge as timeHardwareClockEdge does, by the
  // product's proveEdge over this machine's reads (see RtcSecondsReader).
  Status timeEdge(EdgeSample& sample, HardwareClockStep& outcome) override {
    const bool there = rtc && rtcBound;
    outcome = there || failHardwareClock ? HardwareClockStep::kStepped : HardwareClockStep::kAbsent;
    if (failHardwareClock) {
      return Status::Error("cannot read the hardware clock /dev/rtc0: Input/output error");
    }
    if (!there) return Status::Ok();
    ProvenEdge edge;
    switch (proveEdge(reader_, edge)) {
      case EdgeProof::kProven:
        break;
      case EdgeProof::kUnproven:
        outcome = HardwareClockStep::kUntimed;
        return Status::Ok();
      default:
        return Status::Error("the hardware clock /dev/rtc0 does not tick");
    }
    sample.rtc = edge.second;
    sample.system = edge.at.system;
    sample.raw = edge.at.raw;
    sample.tick = tick;
    return Status::Ok();
  }

  // Both step and time what it shows, on local time too, as the device does.
  bool showsLocalTime() override { return rtc && rtc->localTime; }
  void useWriteDelay(double seconds) override { writeDelayInUse = seconds; }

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
    if (!rtc->trimRefusal.empty()) return Status::Error(rtc->trimRefusal);
    const double step = ppb >= 0 && rtc->trimStepAbove > 0 ? rtc->trimStepAbove : rtc->trimStep;
    const int fewest = rtc->trimFewestSteps != 0 ? rtc->trimFewestSteps : -rtc->trimMostSteps;
    const long double held = std::fmax(fewest, std::fmin(rtc->trimMostSteps, std::round(ppb / step)));
    // The RTC's rate against the system clock, which the kernel's frequency
    // keeps at true time: how far the trim leaves it from none.
    const long double before = std::fabs(rtc->rate(trueTime));
    rtc->trimPpb = std::lround(held * step);
    ++trimWrites;
    if (std::fabs(rtc->rate(trueTime)) < before) ++trimsTowardZero;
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
  int trimWrites = 0;
  int trimsTowardZero = 0;  // of them, those that left the RTC's rate closer to none
  std::optional<double> writeDelayInUse;  // the product's, else its driver's first guess
  double writeHeldUp = 0;  // the next write comes this much later than the product meant
  bool on = true;
  bool asleep = false;
  long double slept = 0;  // CLOCK_BOOTTIME - CLOCK_MONOTONIC
  int boots = 1;
  // A read of the RTC takes `rtcReadTime` and up to `edgeLatency` more, at
  // random. On a loaded machine (`heldUpChance` of reads, and of the two
  // clock readings of a moment) the scheduler holds it up for up to
  // `heldUpMost` more, before or after the chip is read.
  double rtcReadTime = 0.00005;  // seconds
  double edgeLatency = 0;        // seconds
  double heldUpChance = 0;
  double heldUpMost = 0;  // seconds
  int heldUpReads = 0;    // reads held up so far
  std::mt19937_64 noise{1};

 private:
  static constexpr long double kDay = 86400;

  // timekeeping_suspend's old_delta and the RTC second it counts the sleep from.
  bool hasOldDelta_ = false;
  long double oldDelta_ = 0;
  long double suspendedAt_ = 0;
  // The machine's clocks and RTC as proveEdge reads them.
  class Reader : public RtcSecondsReader {
   public:
    explicit Reader(FakeClock& clock) : clock_(clock) {}
    long double system() override {
      clock_.maybeHeldUp();
      return clock_.time;
    }
    long double raw() override {
      clock_.maybeHeldUp();
      return clock_.raw;
    }
    void sleepUntil(long double raw) override {
      if (raw > clock_.raw) clock_.run(raw - clock_.raw);
    }
    bool readSecond(Seconds& shown) override {
      clock_.maybeHeldUp();
      clock_.run(std::uniform_real_distribution<double>(0, clock_.edgeLatency)(clock_.noise) +
                 clock_.rtcReadTime);
      shown = static_cast<Seconds>(std::floor(clock_.rtc->reading));
      clock_.maybeHeldUp();
      return true;
    }

   private:
    FakeClock& clock_;
  };
  Reader reader_{*this};

  void maybeHeldUp() {
    if (heldUpChance <= 0 || std::uniform_real_distribution<double>(0, 1)(noise) >= heldUpChance) {
      return;
    }
    ++heldUpReads;
    run(std::uniform_real_distribution<double>(0, heldUpMost)(noise));
  }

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

// Sensors that read as `readings` gives them; none by default.
class FakeThermometer : public Thermometer {
 public:
  std::function<std::vector<TemperatureReading>()> readings = [] {
    return std::vector<TemperatureReading>();
  };
  std::vector<TemperatureReading> read() override { return readings(); }
};

// An RTC chip without a trim.
class NoTrim : public RtcTrim {
 public:
  Status readName(std::string& name) override {
    name.clear();
    return Status::Ok();
  }
  Status readTrim(Ppb& ppb, bool& supported) override {
    ppb = 0;
    supported = false;
    return Status::Ok();
  }
  Status writeTrim(Ppb) override { return Status::Error("no trim"); }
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
