#include "machine_simulation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "clock_runs.h"
#include "fakes.h"
#include "keeping_report.h"
#include "rtc_presence.h"

namespace {

constexpr long double kStart = 1767600000.37L;  // Monday 2026-01-05 08:00 UTC, and a bit
constexpr double kDay = 86400;
constexpr double kQuarterHour = 900;
constexpr double kMinute = 60;
constexpr double kBootToRun = 6;       // power on to the boot's run: kernel and early boot
constexpr double kCheckHour = 2 * 3600;  // a check's time after the month's mark or a boot
constexpr double kShutdownRun = 5;       // skewfix-shutdown.service's run to power off
constexpr double kResumeToRun = 3;       // resume to skewfix-resume.service's run
constexpr double kSensorOffset = 4;      // °C the board's sensor reads above the crystal

// ---------------------------------------------------------------------------
// The runs, as main makes them (clock_runs.h): the one place the machine
// calls the program.

struct Stores {
  MemoryState timeDat;
  MemoryState checksDat;
  MemoryState clocksDat;
  MemoryTimeFloor floor;
  FakeThermometer thermometer;
  int warnings = 0;  // logged by the runs so far
  int timeUnknownSaid = 0;
};

Status settled(const RunReport& report, Stores& stores) {
  stores.warnings += static_cast<int>(keepingWarnings(report.kept).size());
  if (report.outcome.kind == RunKind::kTimeUnknown) ++stores.timeUnknownSaid;
  return report.status.ok() ? report.keeping : report.status;
}

Status correctionRun(FakeClock& kernel, Stores& stores, Mode mode, Motion motion,
                     const std::string& input, std::function<void()> ready,
                     Occasion occasion = Occasion::kRunning) {
  Machine machine{kernel, kernel, kernel, stores.timeDat, stores.checksDat, stores.clocksDat,
                  stores.floor, std::move(ready), &stores.thermometer};
  std::istringstream in(input);
  std::ostringstream out;
  return settled(correctClocks(machine, mode, motion, in, out, occasion), stores);
}

Status settingsRun(FakeClock& kernel, Stores& stores, const std::string& rate) {
  return correctionRun(kernel, stores, Mode::kSettings, Motion::kStep, rate + "\n", nullptr);
}

// `ready` is called when the service would tell systemd the boot may go on.
Status bootRun(FakeClock& kernel, Stores& stores, std::function<void()> ready) {
  return correctionRun(kernel, stores, Mode::kNormal, Motion::kStep, "", std::move(ready));
}

Status timerRun(FakeClock& kernel, Stores& stores) {
  return correctionRun(kernel, stores, Mode::kNormal, Motion::kSlew, "", nullptr);
}

// skewfix-shutdown.service's run as the system goes down.
Status shutdownRun(FakeClock& kernel, Stores& stores) {
  return correctionRun(kernel, stores, Mode::kNormal, Motion::kSlew, "", nullptr,
                       Occasion::kShutdown);
}

Status checkRun(FakeClock& kernel, Stores& stores, long double offset) {
  Machine machine{kernel, kernel, kernel, stores.timeDat, stores.checksDat, stores.clocksDat,
                  stores.floor, nullptr, &stores.thermometer};
  CheckOptions options;
  options.offsetGiven = true;
  options.offset = offset;
  std::istringstream in;
  std::ostringstream out;
  return settled(checkClocks(machine, options, in, out), stores);
}

// ---------------------------------------------------------------------------
// The world.

// The room, in °C, `since` seconds after the start (early January, the
// coldest time of the year), warmest mid-afternoon.
double roomTemperature(double since) {
  constexpr double kPi = 3.14159265358979323846;
  const double season = -8 * std::cos(2 * kPi * (since / kDay - 10) / 365.25);
  // The start is at 08:00, hence the 8 hours added.
  const double hour = std::fmod(since / 3600 + 8, 24);
  return 20 + season + 3 * std::cos(2 * kPi * (hour - 15) / 24);
}

struct Span {
  double on;  // seconds since the start
  double off;
};

// How much warmer than the room the case is `since` seconds after the start:
// 15 °C once it has warmed, approached and left with a time constant of 20
// minutes. `spans` are the times up, in order.
double caseWarmth(const std::vector<Span>& spans, double since) {
  constexpr double kWarmest = 15;
  constexpr double kTimeConstant = 1200;
  double warmth = 0;
  double at = 0;
  for (const Span& span : spans) {
    if (since < span.on) break;
    warmth *= std::exp(-(span.on - at) / kTimeConstant);
    const double end = std::min(since, span.off);
    warmth = kWarmest + (warmth - kWarmest) * std::exp(-(end - span.on) / kTimeConstant);
    at = end;
  }
  return warmth * std::exp(-(since - at) / kTimeConstant);
}

// The RTC crystal's temperature, °C, `since` seconds after the start.
double crystalTemperature(const MachineSetup& setup, const std::vector<Span>& spans, double since) {
  return roomTemperature(since) + (setup.caseWarming ? caseWarmth(spans, since) : 0);
}

// The RTC crystal's rate, seconds a day that it loses, at `trueTime`.
long double crystalRate(const MachineSetup& setup, const std::vector<Span>& spans,
                        long double trueTime) {
  if (!setup.crystalEffects) return setup.rtcRate;
  constexpr double kPpm = 0.0864;  // seconds a day
  const double since = static_cast<double>(trueTime - kStart);
  const double temperature = crystalTemperature(setup, spans, since);
  const double parabola = -0.034 * ((temperature - 25) * (temperature - 25) - 25);
  // Most of a crystal's ageing comes in its first months.
  const double ageing = -3 * std::log1p(since / kDay / 30) / std::log1p(365.0 / 30);
  return setup.rtcRate - kPpm * (parabola + ageing);
}

double rootMeanSquare(double squares, long count) {
  return count > 0 ? std::sqrt(squares / count) : 0;
}

std::vector<Span> upSpans(Duty duty, double days) {
  const double end = days * kDay;
  std::vector<Span> spans;
  switch (duty) {
    case Duty::kAlwaysUp:
      spans.push_back({0, end});
      break;
    case Duty::kUpThenReboot:
      spans.push_back({0, end});
      spans.push_back({end + 300, end + 300 + 3600});
      break;
    case Duty::kWorkdays:
      for (double day = 0; day * kDay < end; ++day) {
        if (std::fmod(day, 7) < 5) spans.push_back({day * kDay, std::min(day * kDay + 9 * 3600, end)});
      }
      break;
    case Duty::kLaptop:
      for (double day = 0; day * kDay < end; ++day) {
        if (std::fmod(day, 7) < 5) spans.push_back({day * kDay, std::min(day * kDay + 8 * 3600, end)});
      }
      break;
    case Duty::kNightsOff:
      for (double day = 0; day * kDay < end; ++day) {
        spans.push_back({day * kDay - 3600, std::min(day * kDay + 15 * 3600, end)});
      }
      spans.front().on = 0;
      break;
    case Duty::kOffFiveNights:
      // Monday to Thursday 07:00 to 23:00, Friday 07:00 to Sunday 23:00.
      for (double day = 0; day * kDay < end; day += 7) {
        for (int workday = 0; workday < 4; ++workday) {
          const double on = (day + workday) * kDay - 3600;
          spans.push_back({std::max(on, 0.0), std::min(on + 16 * 3600, end)});
        }
        const double friday = (day + 4) * kDay - 3600;
        spans.push_back({friday, std::min(friday + 64 * 3600, end)});
      }
      while (!spans.empty() && spans.back().on >= end) spans.pop_back();
      break;
    case Duty::kWeekOnWeekOff:
      for (double on = 0; on < end; on += 14 * kDay) spans.push_back({on, std::min(on + 7 * kDay, end)});
      break;
    case Duty::kFortnightOnFortnightOff:
      for (double on = 0; on < end; on += 28 * kDay) spans.push_back({on, std::min(on + 14 * kDay, end)});
      break;
  }
  return spans;
}

class Simulation {
 public:
  explicit Simulation(const MachineSetup& setup)
      : setup_(setup), spans_(upSpans(setup.duty, setup.days)), random_(setup.seed) {
    if (!setup.localTimeZone.empty()) {
      const char* zone = std::getenv("TZ");
      oldZone_ = zone ? std::optional<std::string>(zone) : std::nullopt;
      setenv("TZ", setup.localTimeZone.c_str(), 1);
      tzset();
    }
    if (!setup.withoutRtc) {
      clock_.rtc = FakeRtc{};
      clock_.rtc->reading = kStart;
      if (!setup.localTimeZone.empty()) {
        clock_.rtc->localTime = true;
        clock_.rtc->reading += FakeClock::localOffsetAt(kStart);
      }
      clock_.rtc->crystalRate = [this](long double at) { return crystalRate(setup_, spans_, at); };
      clock_.rtc->name = setup.rtcName;
      clock_.rtc->writeDelay = setup.rtcRestartAfterWrite;
      if (!setup.rtcDriver.empty()) clock_.rtc = withTrimOf(*clock_.rtc, setup.rtcDriver);
      if (setup.trimRefused) {
        clock_.rtc->trimRefusal =
            "cannot set the RTC trim /sys/class/rtc/rtc0/offset: Read-only file system";
      }
    }
    if (setup.boardSensor) {
      stores_.thermometer.readings = [this] {
        TemperatureReading reading;
        const bool zone = setup_.sensorChip == "acpitz";
        reading.name = zone ? "thermal:acpitz" : "hwmon:" + setup_.sensorChip + ":temp1";
        reading.where = zone ? "thermal_zone0" : "hwmon1/temp1_input";
        reading.chip = setup_.sensorChip;
        reading.kind = sensorKindOf(setup_.sensorChip, zone);
        reading.celsius = crystalTemperature(setup_, spans_, since()) + kSensorOffset +
                          sensorNoise_(sensorRandom_);
        return std::vector<TemperatureReading>{reading};
      };
    }
    clock_.rtcDriverLoadsAfter = setup.rtcDriverLoadsAfter;
    clock_.startsFrom = kStart - 30 * kDay;
    clock_.naturalRate = setup.systemRate;
    clock_.edgeLatency = 0.001;
    clock_.heldUpChance = setup.readsHeldUpChance;
    clock_.heldUpMost = setup.readsHeldUpMost;
    clock_.noise.seed(setup.seed);
  }

  ~Simulation() {
    if (setup_.localTimeZone.empty()) return;
    if (oldZone_) {
      setenv("TZ", oldZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  MachineRecord run() {
    noteRun(settingsRun(clock_, stores_, setup_.handRate));
    // The service started by hand, as setting up says: its run sets the
    // kernel's frequency, which the settings run leaves alone.
    noteRun(timerRun(clock_, stores_));
    readyAt_ = clock_.trueTime;
    double nextCheck = setup_.checkEveryDays * kDay + kCheckHour;
    const std::vector<Span>& spans = spans_;
    const bool sleeps = setup_.duty == Duty::kLaptop;
    for (const Span& span : spans) {
      if (span.on > 0 && sleeps) {
        passUntil(span.on);
        clock_.resume();
        ++record_.resumes;
        readyAt_ = clock_.trueTime;
        sample();
        passUntil(span.on + kResumeToRun);
        noteRun(timerRun(clock_, stores_));
        sample();
      } else if (span.on > 0) {
        passUntil(span.on);
        otherSystemFollowsZone();
        clock_.boot();
        ready_ = false;
        ++record_.boots;
        passUntil(span.on + kBootToRun);
        // skewfix.service's wait for an RTC whose driver has not loaded yet.
        waitForHardwareClock([this] { return clock_.presence(); },
                             [this](double seconds) { passUntil(since() + seconds); });
        const double predicted = predictedRtcDrift();
        noteRun(bootRun(clock_, stores_, [this] {
          if (!ready_) readyAt_ = clock_.trueTime;
          ready_ = true;
        }));
        // Set forward to a saved time, to the kernel's nanosecond.
        if (clock_.time < downAt_ - 1e-6L) ++record_.clockWentBack;
        record_.afterLastBoot = static_cast<double>(error());
        if (std::exchange(poweredCut_, false)) {
          record_.worstBeyondPredictedAfterCut =
              std::max(record_.worstBeyondPredictedAfterCut,
                       std::fabs(record_.afterLastBoot) - std::fabs(predicted) - 0.5);
        }
        sample();
      }
      nextCheck = std::max(nextCheck, span.on + kCheckHour);
      for (;;) {
        const double timer =
            (std::floor(since() / kQuarterHour) + 1) * kQuarterHour +
            std::uniform_real_distribution<double>(0, kMinute)(random_);
        const bool checkDue = setup_.monthlyChecks && nextCheck < timer && nextCheck < span.off;
        const double next = checkDue ? nextCheck : timer;
        if (next >= span.off) break;
        passUntil(next);
        sample();
        if (checkDue) {
          const long double observed = -error() + observationError_(random_);
          noteRun(checkRun(clock_, stores_, observed));
          ++record_.checks;
          checkedSinceDown_ = true;
          nextCheck += setup_.checkEveryDays * kDay;
        } else {
          noteRun(timerRun(clock_, stores_));
          ++record_.timerRuns;
        }
        sample();
      }
      // The machine goes down cleanly, but at the end of what is simulated.
      const bool checkedInSpan =
          std::exchange(checkedSinceDown_, false) && setup_.powerCutAfterChecks;
      poweredCut_ = &span != &spans.back() && !sleeps &&
                    ((setup_.powerCutEvery > 0 && shutdowns_++ % setup_.powerCutEvery == 0) ||
                     checkedInSpan);
      record_.powerCuts += poweredCut_ ? 1 : 0;
      if (&span != &spans.back() && !sleeps && !poweredCut_) {
        passUntil(span.off - kShutdownRun);
        sample();
        noteRun(shutdownRun(clock_, stores_));
        sample();
        downAt_ = clock_.time;
      }
      passUntil(span.off);
      if (sleeps) {
        clock_.suspend();
      } else {
        clock_.powerOff();
        offAt_ = clock_.trueTime;
      }
    }
    record_.rtcWrites = clock_.rtcWrites;
    record_.warnings = stores_.warnings;
    record_.trims = clock_.trimWrites;
    record_.trimsTowardZero = clock_.trimsTowardZero;
    record_.timeUnknownSaid = stores_.timeUnknownSaid;
    record_.rms = rootMeanSquare(squares_, minuteSamples_);
    record_.typedRateRms = rootMeanSquare(typedRateSquares_, minuteSamples_);
    record_.rmsAfterFirstCheck = rootMeanSquare(squaresAfterFirstCheck_, samplesAfterFirstCheck_);
    record_.rmsAfterThirdCheck = rootMeanSquare(squaresAfterThirdCheck_, samplesAfterThirdCheck_);
    return record_;
  }

 private:
  double since() const { return static_cast<double>(clock_.trueTime - kStart); }

  // The dual boot's other system ran while this one was off: after a change
  // of summer time it moved the RTC, on local time, by the change.
  void otherSystemFollowsZone() {
    if (!clock_.rtc->localTime) return;
    clock_.rtc->reading += FakeClock::localOffsetAt(clock_.trueTime) -
                           FakeClock::localOffsetAt(offAt_);
  }
  long double error() const { return clock_.time - clock_.trueTime; }

  // True time passes until `moment` (seconds since the start), sampled every
  // whole minute while the machine is up.
  void passUntil(double moment) {
    for (;;) {
      const bool awake = clock_.on && !clock_.asleep;
      const double next = awake ? std::min(moment, nextMinute_) : moment;
      if (next > since()) clock_.pass(next - since());
      if (awake && ready_ && next == nextMinute_) {
        sample();
        const double squared = static_cast<double>(error() * error());
        squares_ += squared;
        ++minuteSamples_;
        if (record_.checks >= 3) {
          squaresAfterThirdCheck_ += squared;
          ++samplesAfterThirdCheck_;
        }
        if (record_.checks > 0) {
          squaresAfterFirstCheck_ += squared;
          ++samplesAfterFirstCheck_;
        } else if (setup_.monthlyChecks) {
          const double typedRateError =
              std::strtod(setup_.handRate.c_str(), nullptr) - setup_.systemRate;
          const double unavoidable = typedRateError * since() / kDay;
          typedRateSquares_ += unavoidable * unavoidable;
        }
      }
      if (next >= nextMinute_) nextMinute_ = (std::floor(next / kMinute) + 1) * kMinute;
      if (next == moment) return;
    }
  }

  void sample() {
    if (!ready_) return;
    const double size = std::fabs(static_cast<double>(error()));
    if (record_.checks > 0) record_.worstAfterFirstCheck = std::max(record_.worstAfterFirstCheck, size);
    if (record_.checks >= 3) record_.worstAfterThirdCheck = std::max(record_.worstAfterThirdCheck, size);
    if (clock_.trueTime - readyAt_ < kSettlingSeconds) {
      record_.worstSettling = std::max(record_.worstSettling, size);
    } else if (size > record_.worstSettled) {
      record_.worstSettled = size;
      record_.worstSettledDay = since() / kDay;
    }
  }

  // The RTC's drift since time.dat's line 1 (its last write, or where the
  // runs carried it) at time.dat's rate, to the kernel's clock now.
  double predictedRtcDrift() const {
    Seconds lineOne = 0;
    long double rate = 0;
    loadState(stores_.timeDat.stored.value_or(""), lineOne, rate);
    return static_cast<double>(rate * (clock_.time - static_cast<long double>(lineOne)) / kDay);
  }

  void noteRun(const Status& status) {
    if (status.ok()) return;
    // A failure does not end the simulation; all are counted, but only the first is described.
    if (record_.failedRuns++ == 0) {
      record_.firstFailure = "day " + std::to_string(since() / kDay) + ": " + status.message();
    }
  }

  const MachineSetup& setup_;
  const std::vector<Span> spans_;
  FakeClock clock_{kStart};
  Stores stores_;
  std::mt19937_64 random_;
  std::normal_distribution<double> observationError_{0, 0.25};
  std::normal_distribution<double> sensorNoise_{0, 0.5};
  std::mt19937_64 sensorRandom_{1};  // apart, so that a sensor leaves the rest of the world as it was
  MachineRecord record_;
  bool ready_ = true;  // the boot's run has let the boot go on
  bool poweredCut_ = false;  // the machine last went down without the shutdown run
  int shutdowns_ = 0;
  bool checkedSinceDown_ = false;  // a check since the machine last went down
  long double readyAt_ = kStart;
  long double downAt_ = kStart;  // the system clock as the last shutdown's run left it
  double nextMinute_ = kMinute;
  double squares_ = 0;
  long minuteSamples_ = 0;
  double squaresAfterFirstCheck_ = 0;
  long samplesAfterFirstCheck_ = 0;
  double squaresAfterThirdCheck_ = 0;
  long samplesAfterThirdCheck_ = 0;
  double typedRateSquares_ = 0;
  long double offAt_ = kStart;  // when the machine last went off
  std::optional<std::string> oldZone_;
};

}  // namespace

MachineRecord simulateMachine(const MachineSetup& setup) { return Simulation(setup).run(); }
