#include "status_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <cstdlib>
#include <stdlib.h>
#include <time.h>

#include "check_simulation.h"
#include "status_run.h"

namespace {

constexpr long double kDay = 86400.0L;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // The default reading stands for a machine without a hardware clock. The path is merely text for
  // the report, as the state comes from the simulated store.
  std::string status(const HardwareClockReading& rtc = {}) {
    return formatStatus(gatherStatus(machine_.clock, machine_.store, "/var/lib/skewfix/time.dat", rtc));
  }
  // Starts at 2025-12-06 05:46:40 UTC with a clock that truly loses 2 s a day. Tests may set
  // another rate, and the estimate should then find this one.
  SimulatedMachine machine_{1765000000.5L, 2.0L};
};

// No settings are made here, so the store holds no rate.
TEST_F(StatusTest, WithoutStateSaysWhatToDo) {
  const std::string text = status();
  EXPECT_TRUE(contains(text, "/var/lib/skewfix/time.dat: none with a usable rate; run skewfix adjust"))
      << text;
  EXPECT_TRUE(contains(text, "Hardware clock              : none")) << text;
}

TEST_F(StatusTest, ReportsTheChecksTheirResidualsAndTheEstimates) {
  ASSERT_TRUE(machine_.settings("1.5"));
  const std::string fresh = status();
  EXPECT_TRUE(contains(fresh, "Drift made up to            : 2025-12-06 05:46:40 UTC (2025-12-06 05:46:40 UTC)\n"))
      << fresh;
  EXPECT_TRUE(contains(fresh, "Rate                        : 1.500000 s/day (17.361 ppm); positive: the clock loses time"))
      << fresh;
  EXPECT_TRUE(contains(fresh, "Rate estimate               : none yet")) << fresh;

  const long double errors[] = {0.1L, 3.0L, -0.1L, 0.2L, 0};
  for (const long double error : errors) {
    for (int day = 0; day < 5; ++day) {
      machine_.pass(kDay);
      ASSERT_TRUE(machine_.boot());
    }
    ASSERT_TRUE(machine_.check(error));
  }
  machine_.pass(kDay / 2);
  const std::string text = status();
  // No RTC here: no line waits for its samples.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15) << text;
  EXPECT_TRUE(contains(text, "Network time                : none (the kernel reports the clock unsynchronised)"))
      << text;
  EXPECT_TRUE(contains(text, "A run now would             : step the clock by +1 s")) << text;
  EXPECT_TRUE(contains(text, "Series since                : 2025-12-06 05:46:40 UTC")) << text;
  EXPECT_TRUE(contains(text, ", residual +2.9")) << text;
  EXPECT_TRUE(contains(text, "set aside")) << text;
  EXPECT_TRUE(contains(text, "Rate estimate               : 2.0")) << text;
  EXPECT_TRUE(contains(text, "the clock loses time")) << text;
  EXPECT_TRUE(contains(text, "Rate from                   : the checks since 2025-12-06 05:46:40 UTC"))
      << text;
  EXPECT_TRUE(contains(text, "weighed alike")) << text;
  // Half a day at 2 s/day, not yet corrected: about a second behind.
  EXPECT_TRUE(contains(text, "Clock error now             : 1.0")) << text;
  EXPECT_TRUE(contains(text, "s behind the true time (95 %)")) << text;
}

// At 0.3 s/day a step of 1 s makes up 3.33 days of drift (here 32 h beyond the boot): time.dat's line 1
// then lies ahead of the clock, and the report says what it is.
TEST_F(StatusTest, SaysHowFarAheadTheDriftIsMadeUpAfterAStep) {
  ASSERT_TRUE(machine_.settings("0.3"));
  machine_.pass(2 * kDay);
  ASSERT_TRUE(machine_.boot());
  // Two days at 0.3 s are 0.6 s of drift, and the step is a whole second, so it goes 0.4 s beyond
  // what was due.
  ASSERT_EQ(machine_.clock.steps, std::vector<Seconds>{1});
  // One second at 0.3 s a day is 80 h of drift. Counted from 05:46 on the 6th that ends at 13:46
  // on the 9th, 32 h after the 48 h that have passed.
  const std::string text = status();
  EXPECT_TRUE(contains(text, "Drift made up to            : 2025-12-09 13:46:41 UTC (2025-12-09 "
                             "13:46:41 UTC), 32.00 h from now: the last step, in whole seconds, "
                             "made up the drift until then\n"))
      << text;
  EXPECT_TRUE(contains(text, "A run now would             : not step the clock yet")) << text;
}

TEST_F(StatusTest, NamesTheUnconfirmedReadingAndWhereTheClockWasMoved) {
  ASSERT_TRUE(machine_.settings("2"));
  for (int check = 0; check < 4; ++check) {
    // Comes before the third of four checks, so the fourth can confirm the new level. That makes
    // it a move by other means and not a slip.
    if (check == 2) machine_.clock.time += 40;  // moved by other means
    for (int day = 0; day < 5; ++day) {
      machine_.pass(kDay);
      ASSERT_TRUE(machine_.boot());
    }
    ASSERT_TRUE(machine_.check(0));
  }
  EXPECT_TRUE(contains(status(), "the clock moved by about +40 s by other means before it"))
      << status();
  // Passing the day without a boot leaves the clock 2 s behind, so a reading 7 s too low gives an
  // offset of 2 - 7 = -5 s. The residual leaves out the expected drift and stays near -7.
  machine_.pass(kDay);
  ASSERT_TRUE(machine_.check(-7));  // a day of drift, 2 s, still due
  const std::string text = status();
  EXPECT_TRUE(contains(text, "offset -5.000 s, residual -7.0")) << text;
  EXPECT_TRUE(contains(text, ", unconfirmed: the next check decides\n")) << text;
}

// The seconds "Clock error now" puts the clock behind the true time
// (negative: ahead), or NAN without that line.
long double statedError(const std::string& text) {
  const std::string label = "Clock error now             : ";
  const std::size_t at = text.find(label);
  // A comparison with NAN fails, so a report without the line fails EXPECT_NEAR instead of passing
  // by chance.
  if (at == std::string::npos) return NAN;
  const std::size_t end = text.find('\n', at);
  const std::string value = text.substr(at + label.size(), end - at - label.size());
  // Stops at the first character that is not part of the number, so the unit and the words after
  // it do no harm.
  const long double size = std::strtold(value.c_str(), nullptr);
  // The report gives a size and says the direction in words; the sign is put back from the words.
  return contains(value, " s behind the true time") ? size : -size;
}

// An unconfirmed reading moved the clock, and is the best knowledge of it
// until the next check: the clock's error now follows it, not the line
// before, whichever way the reading erred.
TEST_F(StatusTest, ClockErrorFollowsTheUnconfirmedReadingTheClockWasMovedBy) {
  const struct {
    const char* what;
    long double movedByOthers;  // seconds, before the check
    long double readingError;   // seconds
  } cases[] = {{"the clock was moved by other means", 40, 0}, {"the reading was a slip", 0, 43200}};
  for (const auto& c : cases) {
    SimulatedMachine machine(1765000000.5L, 2.0L);
    ASSERT_TRUE(machine.settings("2"));
    for (int check = 0; check < 4; ++check) {
      // Disturbs the last check alone: with no later one to decide, its reading stays unconfirmed.
      if (check == 3) machine.clock.time += c.movedByOthers;
      for (int day = 0; day < 5; ++day) {
        machine.pass(kDay);
        ASSERT_TRUE(machine.boot());
      }
      ASSERT_TRUE(machine.check(check == 3 ? c.readingError : 0));
    }
    // Lets about half a second of new drift build up after the check, at 2 s a day.
    machine.pass(kDay / 4);
    const std::string text =
        formatStatus(gatherStatus(machine.clock, machine.store, "time.dat", {}));
    ASSERT_TRUE(contains(text, ", unconfirmed: the next check decides\n")) << c.what << "\n" << text;
    // The clock was moved by the reading: it is as far off as the reading erred.
    const long double byTheReading = c.readingError - machine.error();
    // Measured from the reading taken as true time. In the second case the 43200 s are in the
    // reading's error and in the clock's, so they cancel and the report must not mention half a
    // day.
    EXPECT_NEAR(statedError(text), byTheReading, 0.5L) << c.what << "\n" << text;
    EXPECT_TRUE(contains(text, "estimated from the unconfirmed reading")) << c.what << "\n" << text;
  }
}

// A slip set aside is measured against the line it slipped from, also once
// a later move of the clock by other means has begun a level after it.
TEST_F(StatusTest, ASlipKeepsItsResidualAfterALaterMove) {
  ASSERT_TRUE(machine_.settings("2"));
  // Both arrays are indexed by check. The fourth reading slips by half a day and the fifth is back
  // on the line, which exposes the slip. The 40 s move precedes the sixth, and the seventh
  // confirms it.
  const long double moved[] = {0, 0, 0, 0, 0, 40, 0};
  const long double errors[] = {0, 0, 0, kDay / 2, 0, 0, 0};
  for (int check = 0; check < 7; ++check) {
    machine_.clock.time += moved[check];
    for (int day = 0; day < 5; ++day) {
      machine_.pass(kDay);
      ASSERT_TRUE(machine_.boot());
    }
    ASSERT_TRUE(machine_.check(errors[check]));
  }
  const std::string text = status();
  ASSERT_TRUE(contains(text, "the clock moved by about +40 s by other means")) << text;
  EXPECT_TRUE(contains(text, ", residual +43200.000 s, set aside\n")) << text;
}

TEST_F(StatusTest, SaysWhenNetworkTimeKeepsTheClock) {
  ASSERT_TRUE(machine_.settings("1.5"));
  machine_.pass(2 * kDay);
  // Set after two days, when 3 s of drift at 1.5 s a day would otherwise be due for a step.
  machine_.clock.synchronised = true;
  const std::string text = status();
  EXPECT_TRUE(contains(text, "A run now would             : step nothing, and count the drift from now"))
      << text;
  EXPECT_TRUE(contains(text, "Network time                : keeps the clock (the kernel reports it "
                             "synchronised): runs step nothing"))
      << text;
}

// A flat CMOS battery: the clock comes up years before the last correction.
// A run refuses (the clock was set back or the RTC lost its time), and so
// does the report, rather than promise a step of thousands of seconds.
TEST_F(StatusTest, SaysARunWouldRefuseAClockSetBack) {
  ASSERT_TRUE(machine_.settings("2"));
  machine_.clock.time -= 5 * 365 * kDay;
  const std::string text = status();
  EXPECT_TRUE(contains(text, "A run now would             : refuse to correct: the clock reads 1825 "
                             "days before the last correction recorded in time.dat, so it has "
                             "been set back or the hardware clock lost its time; set the clock "
                             "right, then run skewfix adjust\n"))
      << text;
  EXPECT_FALSE(machine_.boot());
}

TEST_F(StatusTest, SaysWhenChecksDatIsDamaged) {
  ASSERT_TRUE(machine_.settings("1.5"));
  // Written straight into the store, past the code that formats it. The report still comes out and
  // names the damaged line.
  machine_.checks.stored = "series start=oops\n";
  EXPECT_TRUE(contains(status(), "Checks                      : checks.dat line 1 is damaged"));
}

// A rate that moved is fitted with a memory: the status says how old the
// checks behind it are and how fast they are forgotten.
TEST(StatusLines, SayHowOldTheChecksBehindTheRateAre) {
  setenv("TZ", "UTC", 1);
  tzset();
  StatusFacts facts;
  facts.hasState = true;
  facts.lastAdjusted = 1765000000;
  facts.rate = 2.0L;
  facts.now = 1765000000.0L + 200 * kDay;
  facts.hasSeries = true;
  facts.seriesStart = 1765000000.0L;
  facts.fit.usable = true;
  facts.fit.rate = 2.5L;
  facts.fit.rateMargin = 0.1L;
  facts.fit.memory = 45 * kDay;
  EXPECT_TRUE(contains(formatStatus(facts),
                       "Rate from                   : the checks since 2025-12-06 05:46:40 UTC "
                       "(2025-12-06 05:46:40 UTC), "
                       "200.00 days ago, the latest weighing most: each 31.19 days older weighs "
                       "half, for the rate has moved\n"))
      << formatStatus(facts);
}

// The two clocks' lines: both rates, the RTC's against the system clock
// with its samples, whose the kernel's frequency is, and the RTC's error.
TEST(TwoClockLines, SayBothRatesWhoseTheFrequencyIsAndTheRtcsError) {
  setenv("TZ", "UTC", 1);
  tzset();
  StatusFacts facts;
  facts.hasState = true;
  facts.lastAdjusted = 1765000000;
  facts.rate = 5.0L;
  facts.now = 1765000000.0L + 3 * kDay;
  facts.runStep = 15;
  StatusFacts::TwoClocks& clocks = facts.clocks;
  clocks.known = true;
  clocks.systemRate = 2.0L;
  clocks.relativeKnown = true;
  clocks.relativeRate = 3.0L;
  clocks.relativeMargin = 0.01L;
  clocks.span = 2 * kDay;
  clocks.samples = 192;
  clocks.kernelFrequency = 1517;  // 0.023 ppm
  clocks.frequencyOurs = true;
  clocks.rtcError = 0.42L;
  clocks.oldestSample = facts.now - 2.5L * kDay;
  clocks.offTime = 1.5L * kDay;
  std::string text = formatStatus(facts);
  EXPECT_TRUE(contains(text, "from 192 samples over 2.00 days, the oldest 2.50 days ago\n")) << text;
  EXPECT_TRUE(contains(text, "RTC while off               : bridged at the RTC's rate over the day "
                             "before the shutdown; the checks cannot tell the time off from the "
                             "time up yet, 36.00 h off counted so far\n"))
      << text;
  clocks.hasOffRate = true;
  clocks.offRateDelta = 0.31L;
  clocks.offRateMargin = 0.08L;
  EXPECT_TRUE(contains(formatStatus(facts), "bridged at the RTC's rate over the day before the "
                                            "shutdown, +0.310000 ± 0.080000 s/day (95 %) more, "
                                            "which the checks measured; 36.00 h off counted"))
      << formatStatus(facts);
  clocks.hasOffRate = false;
  // Without a sensor, the latest cold start's rate where it bridges the night.
  clocks.coldStartBridges = true;
  clocks.coldStartAt = facts.now - 0.5L * kDay;
  clocks.coldStartRate = 3.25L;
  clocks.coldStartMargin = 0.12L;
  text = formatStatus(facts);
  EXPECT_TRUE(contains(text, "RTC while off               : bridged at the RTC's rate at its latest "
                             "cold start (")) << text;
  EXPECT_TRUE(contains(text, "), which the warm-up after it gives: +3.250000 ± 0.120000 s/day "
                             "against the system clock (95 %); the checks cannot tell")) << text;
  clocks.coldStartBridges = false;
  EXPECT_TRUE(contains(formatStatus(facts), "RTC while off               : bridged at the RTC's "
                                            "rate over the day before the shutdown;"));
  text = formatStatus(facts);
  EXPECT_TRUE(contains(text, "System clock rate           : 2.000000 s/day (23.148 ppm) while it runs")) << text;
  EXPECT_TRUE(contains(text, "RTC against it              : +3.000000 ± 0.010000 s/day (+34.722 ppm, 95 %): "
                             "the hardware clock loses that much a day against the system clock, "
                             "from 192 samples over 2.00 days")) << text;
  EXPECT_TRUE(contains(text, "Kernel frequency            : +0.023 ppm, set by skewfix")) << text;
  EXPECT_TRUE(contains(text, "RTC error now               : 0.420 s behind the true time, predicted")) << text;
  EXPECT_TRUE(contains(text, "RTC trim                    : none set by skewfix")) << text;
  EXPECT_TRUE(contains(text, "A run now would             : step the clock by +15 s")) << text;
  clocks.correctedThisBoot = true;
  text = formatStatus(facts);
  EXPECT_TRUE(contains(text, "A run now would             : keep the clocks: this boot's correction is made"))
      << text;

  clocks.frequencyOurs = false;
  clocks.relativeKnown = false;
  clocks.samples = 1;
  clocks.trimPpb = -56966;
  clocks.trimSetAt = 1765000000;
  text = formatStatus(facts);
  EXPECT_TRUE(contains(text, "set by another program: skewfix leaves the running clock to it")) << text;
  EXPECT_TRUE(contains(text, "not known yet (samples so far: 1)")) << text;
  EXPECT_TRUE(contains(text, "RTC trim                    : -56966 ppb, set 2025-12-06")) << text;
  clocks.trimChecking = true;
  clocks.hasTrimFound = true;
  clocks.trimFound = 0;
  clocks.trimStoppedDriver = "rtc-ds1307";
  text = formatStatus(facts);
  EXPECT_TRUE(contains(text, "; what it does to the rate is being checked; +0 ppb before skewfix's "
                             "first, which a purge or no-trim puts back; no more trims on this "
                             "rtc-ds1307 chip: one moved its rate the wrong way")) << text;
  clocks.trimOff = true;
  EXPECT_TRUE(contains(formatStatus(facts), "; trimming turned off (no-trim in clocks.dat)")) << text;

  clocks = StatusFacts::TwoClocks();
  EXPECT_TRUE(contains(formatStatus(facts), "Two clocks                  : not measured yet")) << text;
}

// The sensor the samples record and the curve learned, as a datasheet gives
// a crystal's; nothing of either on a machine without a sensor.
TEST(TwoClockLines, SayTheSensorAndTheRtcsRateAgainstTemperature) {
  StatusFacts facts;
  facts.hasState = true;
  facts.lastAdjusted = 1765000000;
  facts.rate = 2.0L;
  facts.now = 1765000000.0L + kDay;
  StatusFacts::TwoClocks& clocks = facts.clocks;
  clocks.known = true;
  clocks.relativeKnown = true;
  EXPECT_FALSE(contains(formatStatus(facts), "Temperature"));
  clocks.sensorName = "thermal:acpitz";
  clocks.temperatureSamples = 3;
  std::string text = formatStatus(facts);
  EXPECT_TRUE(contains(text, "Temperature                 : thermal:acpitz does not read now\n")) << text;
  EXPECT_TRUE(contains(text, "RTC rate vs temperature     : not known yet (samples with a temperature: 3)"))
      << text;
  clocks.temperatureRead = true;
  clocks.temperature = 41.24L;
  clocks.sensorChip = "acpitz";
  clocks.sensorWhere = "thermal_zone0";
  clocks.roomSensor = true;
  clocks.hasBootTemperature = true;
  clocks.bootTemperature = 18.3L;
  clocks.curveKnown = true;
  clocks.curvature = 0.031L * 0.0864L;
  clocks.turnover = 24.1L;
  clocks.coldest = 18.3L;
  clocks.warmest = 46;
  clocks.curveSamples = 812;
  clocks.bootRate = 0.3L;
  clocks.bootRateMargin = 0.05L;
  text = formatStatus(facts);
  EXPECT_TRUE(contains(text, "Temperature                 : 41.2 °C (acpitz, thermal_zone0); 18.3 °C at "
                             "this boot's first run, the room it cooled to\n")) << text;
  EXPECT_TRUE(contains(text, "RTC rate vs temperature     : -0.031 ppm/°C² about 24.1 °C, from 812 "
                             "samples at 18.3 to 46.0 °C; at 18.3 °C the RTC loses 0.300000 ± "
                             "0.050000 s/day against the system clock (95 %)\n")) << text;
  EXPECT_TRUE(contains(text, "RTC while off               : bridged at the RTC's rate at this "
                             "boot's first temperature;")) << text;
}

// Once runs have measured the two clocks, time.dat's rate is the hardware
// clock's: the report says so, since the person typed the system clock's.
// Without a hardware clock, nothing of one is predicted or waited for.
TEST(TwoClockLines, NameTheHardwareClocksRateAndLeaveOutAnRtcThatIsNotThere) {
  StatusFacts facts;
  facts.hasState = true;
  facts.lastAdjusted = 1765000000;
  facts.rate = 5.0L;
  facts.now = 1765000000.0L + kDay;
  facts.clocks.known = true;
  facts.clocks.systemRate = 2.0L;
  facts.clocks.correctedThisBoot = true;
  std::string text = formatStatus(facts);
  EXPECT_TRUE(contains(text, "Rate                        : 5.000000 s/day (57.870 ppm), the "
                             "hardware clock's, by which a boot corrects; positive"))
      << text;
  EXPECT_TRUE(contains(text, "RTC against it")) << text;

  facts.hardwareClockAbsent = true;
  facts.clocks.samples = 0;
  text = formatStatus(facts);
  EXPECT_TRUE(contains(text, "Rate                        : 5.000000 s/day (57.870 ppm); positive"))
      << text;
  EXPECT_TRUE(contains(text, "A run now would             : keep the system clock: this boot's "
                             "correction is made\n"))
      << text;
  EXPECT_TRUE(contains(text, "System clock rate           : 2.000000 s/day")) << text;
  EXPECT_TRUE(contains(text, "Kernel frequency")) << text;
  for (const char* rtcLine : {"RTC against it", "RTC error now", "RTC trim", "samples",
                              "hardware clock is set"}) {
    EXPECT_FALSE(contains(text, rtcLine)) << rtcLine << " in\n" << text;
  }
  facts.clocks = StatusFacts::TwoClocks();
  EXPECT_FALSE(contains(formatStatus(facts), "Two clocks")) << formatStatus(facts);
}

TEST(HardwareClockPhrase, SaysWhatIsKnown) {
  HardwareClockReading reading;
  EXPECT_TRUE(contains(hardwareClockPhrase(reading, 100.5L), "none (no /dev/rtc0)"));
  reading.kind = HardwareClockReading::kUnreadable;
  reading.device = "/dev/rtc0";
  reading.error = "Permission denied";
  EXPECT_EQ(hardwareClockPhrase(reading, 100.5L),
            "/dev/rtc0 cannot be read (Permission denied); run as root to compare it with the "
            "system clock");
  reading.kind = HardwareClockReading::kRead;
  // The RTC shows whole seconds: 98 against 100.5 differs by -2.5 and is reported as -2, hence the
  // "within a second". The error text set above is still there but no longer shown.
  reading.shown = 98;
  EXPECT_EQ(hardwareClockPhrase(reading, 100.5L),
            "/dev/rtc0, -2 s from the system clock (to within a second)");
}

// Without an RTC the time is unknown from the boot until a check: said in
// the report, and no longer once a check in this boot has set the clock.
TEST(TimeUnknown, FromABootWithoutAnRtcUntilACheck) {
  struct Case {
    const char* name;
    HardwareClockReading::Kind rtc;
    std::vector<long double> checksAt;
    bool unknown;
  } cases[] = {
      {"no RTC, never checked", HardwareClockReading::kAbsent, {}, true},
      {"no RTC, checked before the boot", HardwareClockReading::kAbsent, {500}, true},
      {"no RTC, checked since the boot", HardwareClockReading::kAbsent, {500, 1500}, false},
      {"an RTC", HardwareClockReading::kRead, {}, false},
  };
  for (const Case& c : cases) {
    StatusFacts facts;
    facts.hasState = true;
    facts.lastAdjusted = 100;
    facts.rate = 2;
    for (long double at : c.checksAt) {
      facts.checks.emplace_back();
      facts.checks.back().at = at;
    }
    HardwareClockReading reading;
    reading.kind = c.rtc;
    markTimeUnknown(facts, reading, 1000);
    EXPECT_EQ(facts.timeUnknown, c.unknown) << c.name;
    EXPECT_EQ(contains(formatStatus(facts), "Time                        : unknown since this boot"),
              c.unknown)
        << c.name << "\n" << formatStatus(facts);
  }
}

}  // namespace
