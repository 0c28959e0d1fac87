#include "clock_keeping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "clocks_file.h"
#include "correction.h"
#include "fakes.h"
#include "real_number.h"
#include "two_clocks.h"

namespace {

constexpr long double kStart = 1765000000.0L;

// An RTC beside the fake kernel, keeping its own time: it starts equal to
// the system clock plus `ahead`, and runs as the machine lets it.
class SideRtc : public HardwareClock {
 public:
  SideRtc(FakeClock& kernel, long double ahead) : kernel_(kernel), time(kernel.time + ahead) {}

  Status stepBy(Seconds delta, double fraction, HardwareClockStep& outcome) override {
    outcome = HardwareClockStep::kStepped;
    if (failWrites) return Status::Error("cannot set the hardware clock /dev/rtc0: Input/output error");
    time += static_cast<long double>(delta) + fraction;
    ++writes;
    return Status::Ok();
  }

  Status timeEdge(EdgeSample& sample, HardwareClockStep& outcome) override {
    outcome = HardwareClockStep::kStepped;
    const long double wait = std::ceil(time) - time;
    kernel_.run(wait);
    raw += wait;
    time += wait;
    sample.rtc = static_cast<Seconds>(std::llround(time));
    sample.system = kernel_.time;
    sample.raw = raw;
    sample.tick = 10000;
    return Status::Ok();
  }
  RtcPresence presence() override { return RtcPresence::kPresent; }

  long double ahead() const { return time - kernel_.time; }

  FakeClock& kernel_;
  long double time;
  long double raw = 100;
  int writes = 0;
  bool failWrites = false;
};

// An RTC chip's trim register as sysfs shows it; none unless a name is given.
class FakeTrim : public RtcTrim {
 public:
  Status readName(std::string& text) override {
    text = name;
    return Status::Ok();
  }
  Status readTrim(Ppb& value, bool& supported) override {
    supported = !name.empty();
    value = ppb;
    return Status::Ok();
  }
  Status writeTrim(Ppb value) override {
    ppb = value;
    ++writes;
    return Status::Ok();
  }
  std::string name;
  Ppb ppb = 0;
  int writes = 0;
};

struct Machine {
  Status keep(KeepingOptions options = KeepingOptions()) {
    kept = KeepingOutcome();
    return runKeeping(options, clock, rtc, trim, state, clocks, kept);
  }
  Seconds lineOne() const {
    Seconds at = 0;
    long double rate = 0;
    loadState(state.stored.value_or(""), at, rate);
    return at;
  }
  long double rate() const {
    Seconds at = 0;
    long double value = 0;
    loadState(state.stored.value_or(""), at, value);
    return value;
  }
  // Lets `seconds` pass on both clocks, the RTC losing `rtcLoses` s/day more
  // than the system clock.
  void run(long double seconds, long double rtcLoses = 0) {
    clock.run(seconds);
    rtc.raw += seconds;
    rtc.time += seconds * (1 - rtcLoses / kSecondsPerDay);
  }

  explicit Machine(long double rtcAhead = 0) : rtc(clock, rtcAhead) {
    state.stored = formatState(static_cast<Seconds>(kStart), 2.0L, 0, 0);
  }

  FakeClock clock{kStart + 0.25L};
  SideRtc rtc;
  FakeTrim trim;
  MemoryState state;
  MemoryState clocks;
  KeepingOutcome kept;
};

// The kernel's frequency is set to the system clock's rate, and kept as long
// as it is skewfix's; set by another program, it is left to it.
TEST(ClockKeeping, SetsTheKernelFrequencyUnlessAnotherProgramDid) {
  Machine machine;
  ASSERT_TRUE(machine.keep().ok());
  EXPECT_EQ(machine.clock.frequency, kernelFrequencyFor(2.0L));
  EXPECT_FALSE(machine.kept.frequencyElsewhere);
  ASSERT_TRUE(machine.clocks.stored.has_value());

  machine.run(900);
  machine.clock.frequency = 12345;  // chronyd, say
  ASSERT_TRUE(machine.keep().ok());
  EXPECT_TRUE(machine.kept.frequencyElsewhere);
  EXPECT_EQ(machine.clock.frequency, 12345);

  // A new boot starts with no frequency: skewfix's again.
  machine.clock.bootId = "boot-2";
  machine.clock.frequency = 0;
  ASSERT_TRUE(machine.keep().ok());
  EXPECT_FALSE(machine.kept.frequencyElsewhere);
  EXPECT_EQ(machine.clock.frequency, kernelFrequencyFor(2.0L));
}

// Without the boot's id (a sandbox that hides /proc/sys) one boot cannot be
// told from the next: nothing is kept, and the run says why.
TEST(ClockKeeping, WithoutTheBootsIdKeepsNothingAndSaysWhy) {
  Machine machine;
  machine.clock.bootId.clear();
  ASSERT_TRUE(machine.keep().ok());
  EXPECT_TRUE(machine.kept.failed());
  EXPECT_NE(machine.kept.clocksProblem.find("/proc/sys/kernel/random/boot_id"), std::string::npos);
  EXPECT_EQ(machine.clock.frequency, 0);
  EXPECT_FALSE(machine.clocks.stored.has_value());
}

// Network time keeps the clock: nothing is touched.
TEST(ClockKeeping, LeavesAClockThatNetworkTimeKeeps) {
  Machine machine;
  machine.clock.synchronised = true;
  ASSERT_TRUE(machine.keep().ok());
  EXPECT_TRUE(machine.kept.networkTime);
  EXPECT_EQ(machine.clock.frequency, 0);
  EXPECT_FALSE(machine.clocks.stored.has_value());
}

// The RTC is written from the system clock once its predicted error reaches
// half a second, and time.dat then counts its drift from that moment.
TEST(ClockKeeping, WritesTheRtcWhenItsPredictedErrorReachesHalfASecond) {
  Machine machine(-0.3L);  // the RTC behind the system clock
  // At 2 s/day, half a second takes 6 h.
  machine.run(5 * 3600);
  ASSERT_TRUE(machine.keep().ok());
  EXPECT_EQ(machine.rtc.writes, 0);
  EXPECT_EQ(machine.lineOne(), static_cast<Seconds>(kStart));

  machine.run(2 * 3600);
  ASSERT_TRUE(machine.keep().ok());
  EXPECT_EQ(machine.rtc.writes, 1);
  EXPECT_TRUE(machine.kept.rtcWritten);
  EXPECT_NEAR(static_cast<double>(machine.rtc.ahead()), 0.0, 1e-4);
  EXPECT_NEAR(static_cast<double>(machine.lineOne()), static_cast<double>(machine.clock.time), 2.0);
}

// A slew still pending is a correction the system clock has yet to make:
// the RTC written meanwhile is given it.
TEST(ClockKeeping, TheRtcIsWrittenWithTheSlewStillPending) {
  Machine machine;
  machine.run(7 * 3600);
  machine.clock.pendingSlew = 0.3L;
  ASSERT_TRUE(machine.keep().ok());
  ASSERT_TRUE(machine.kept.rtcWritten);
  EXPECT_NEAR(static_cast<double>(machine.rtc.ahead()), 0.3, 1e-3);
}

// Without an RTC (a board without one, a container), the drift the
// frequency made up is recorded as often as an RTC would be written, so that
// the next boot does not correct it again.
TEST(ClockKeeping, WithoutAnRtcTimeDatCountsFromWhenTheFrequencyMadeItUp) {
  Machine machine;
  MemoryState clocks;
  KeepingOutcome kept;
  machine.clock.run(5 * 3600);
  ASSERT_TRUE(runKeeping(KeepingOptions(), machine.clock, machine.clock, machine.trim,
                         machine.state, clocks, kept).ok());
  EXPECT_TRUE(kept.hardwareClockAbsent);
  EXPECT_EQ(machine.lineOne(), static_cast<Seconds>(kStart));
  machine.clock.run(2 * 3600);
  ASSERT_TRUE(runKeeping(KeepingOptions(), machine.clock, machine.clock, machine.trim,
                         machine.state, clocks, kept).ok());
  EXPECT_NEAR(static_cast<double>(machine.lineOne()), static_cast<double>(machine.clock.time), 1.0);
  EXPECT_NEAR(static_cast<double>(machine.rate()), 2.0, 1e-9);
}

// An RTC that cannot be written leaves time.dat counting its drift, and the
// next run tries again.
TEST(ClockKeeping, AnRtcThatCannotBeWrittenStaysOwed) {
  Machine machine;
  machine.run(8 * 3600);
  machine.rtc.failWrites = true;
  const Status kept = machine.keep();
  EXPECT_FALSE(kept.ok());
  EXPECT_NE(kept.message().find("Input/output error"), std::string::npos);
  EXPECT_EQ(machine.lineOne(), static_cast<Seconds>(kStart));
  machine.rtc.failWrites = false;
  machine.run(900);
  ASSERT_TRUE(machine.keep().ok());
  EXPECT_EQ(machine.rtc.writes, 1);
}

// After the boot's correction, the system clock's fraction of a second
// against the RTC's predicted time (hctosys's half second) is slewed out.
TEST(ClockKeeping, SlewsOutTheBootsHalfSecond) {
  Machine machine(-0.5L);  // hctosys: the system clock 0.5 s ahead of the RTC
  KeepingOptions options;
  options.afterBoot = true;
  ASSERT_TRUE(machine.keep(options).ok());
  EXPECT_NEAR(static_cast<double>(machine.kept.phaseSlewed), -0.5, 0.001);
  EXPECT_NEAR(static_cast<double>(machine.clock.pendingSlew), -0.5, 0.001);
  machine.run(1000);
  // Left: what the kernel frequency gained meanwhile, 2 s/day for 1000 s.
  EXPECT_NEAR(static_cast<double>(machine.rtc.ahead()), -1000 * 2.0 / 86400, 0.002);
}

// The RTC's rate against the system clock, once measured, goes into
// time.dat's line 2: the rate the next boot corrects by.
TEST(ClockKeeping, RecordsTheMeasuredRtcRate) {
  Machine machine;
  for (int run = 0; run < 12; ++run) {
    ASSERT_TRUE(machine.keep().ok());
    machine.run(900, 3.0L);  // the RTC loses 3 s/day more
  }
  ASSERT_TRUE(machine.keep().ok());
  ASSERT_TRUE(machine.kept.relative.known);
  EXPECT_NEAR(static_cast<double>(machine.rate()), 5.0, 0.05);
  EXPECT_NEAR(static_cast<double>(machine.kept.systemRate), 2.0, 1e-9);
}

// A rate measured changes time.dat's line 2 and adjusts nothing: lines 5
// and 6 still say what the last adjustment was.
TEST(ClockKeeping, ANewRateKeepsWhatTimeDatSaysOfTheLastAdjustment) {
  Machine machine;
  machine.state.stored = formatState(static_cast<Seconds>(kStart), 2.0L, 1.5, 3);
  for (int run = 0; run < 13; ++run) {
    ASSERT_TRUE(machine.keep().ok());
    machine.run(900, 1.0L);  // slow enough that no run writes the RTC
  }
  ASSERT_EQ(machine.rtc.writes, 0);
  ASSERT_NEAR(static_cast<double>(machine.rate()), 3.0, 0.05);
  const std::string& text = *machine.state.stored;
  EXPECT_NE(text.find("\r\nDays since last adjustment: 1.500000\r\nThe adjustment made was: 3"),
            std::string::npos)
      << text;
}

// Where the chip can trim itself, a day of samples sets the trim to cancel
// the RTC's rate (to the chip's step), the RTC is made right at that moment,
// and time.dat's rate is what the trim leaves; not again within 30 days.
TEST(ClockKeeping, TrimsAChipThatCanOnceADayOfSamplesMeasuredIt) {
  Machine machine;
  machine.trim.name = "rtc-pcf85063 1-0051\n";
  for (int run = 0; run < 4 * 23; ++run) {  // 23 h of timer runs
    ASSERT_TRUE(machine.keep().ok());
    ASSERT_FALSE(machine.kept.trim.set) << "run " << run;
    machine.run(900, 3.0L);
  }
  while (!machine.kept.trim.set) {
    machine.run(900, 3.0L);
    ASSERT_TRUE(machine.keep().ok());
    ASSERT_LT(machine.clock.time - kStart, 3 * kSecondsPerDay);
  }
  // 5 s/day = 57870 ppb too slow; the pcf85063 steps 4069 ppb: -14 steps.
  EXPECT_EQ(machine.trim.ppb, -14 * 4069);
  EXPECT_TRUE(machine.kept.rtcWritten);
  EXPECT_NEAR(static_cast<double>(machine.rate()), 5.0 - 14 * 4069 * 86400e-9, 0.05);
  EXPECT_NEAR(static_cast<double>(machine.lineOne()), static_cast<double>(machine.clock.time), 2.0);
  for (int run = 0; run < 20; ++run) {
    machine.run(900, 3.0L - 14 * 4069 * 86400e-9);
    ASSERT_TRUE(machine.keep().ok());
  }
  EXPECT_EQ(machine.trim.writes, 1);
}

}  // namespace

namespace {

// One damaged sample line (seen: `raw=x`) costs that sample alone: the
// system clock's learned rate, the frequency skewfix set with it and the
// other samples are kept, and the warning names the line. It threw all
// away, and warned that "another program" set skewfix's own frequency.
TEST(ClockKeeping, ADamagedLineInClocksDatCostsThatLineAlone) {
  Machine machine;
  ASSERT_TRUE(machine.keep().ok());
  for (int run = 0; run < 8; ++run) {
    machine.run(900);
    ASSERT_TRUE(machine.keep().ok());
  }
  ClocksState learned;
  ASSERT_TRUE(readClocks(*machine.clocks.stored, learned).ok());
  learned.systemRate = 2.499426L;  // as checks learned it
  learned.frequency = kernelFrequencyFor(learned.systemRate);
  machine.clock.frequency = learned.frequency;
  const std::string text = formatClocks(learned);
  const std::size_t third = text.find("sample ", text.find("sample ", text.find("sample ") + 1) + 1);
  machine.clocks.stored = text.substr(0, third) +
                          "sample boot=boot-1 raw=x tick=10000 rtc=0 system=0 trim=0\n" +
                          text.substr(third);

  machine.run(900);
  ASSERT_TRUE(machine.keep().ok());
  EXPECT_FALSE(machine.kept.frequencyElsewhere);
  EXPECT_FALSE(machine.kept.failed()) << machine.kept.clocksProblem;
  EXPECT_EQ(formatFixed6(machine.kept.systemRate), "2.499426");
  EXPECT_EQ(machine.clock.frequency, kernelFrequencyFor(2.499426L));
  EXPECT_NE(machine.kept.clocksDamage.find("clocks.dat line 8 is damaged: 'sample boot=boot-1 raw=x"),
            std::string::npos)
      << machine.kept.clocksDamage;
  ClocksState kept;
  ASSERT_TRUE(readClocks(*machine.clocks.stored, kept).ok());
  EXPECT_EQ(kept.samples.size(), learned.samples.size() + 1);
}

// A clocks.dat a later skewfix wrote is refused and left as it is, and so
// are the kernel's frequency and the RTC: it was begun afresh over it.
TEST(ClockKeeping, AClocksDatOfALaterVersionIsLeftAsItIs) {
  Machine machine(-0.8L);  // an RTC due to be written
  const std::string later = "version 2\nsystem-rate rate=3.000000 margin=0.000000\nnew-kind x=1\n";
  machine.clocks.stored = later;
  ASSERT_TRUE(machine.keep().ok());
  EXPECT_TRUE(machine.kept.failed());
  EXPECT_NE(machine.kept.clocksProblem.find("clocks.dat was written by a later skewfix (version 2)"),
            std::string::npos)
      << machine.kept.clocksProblem;
  EXPECT_EQ(machine.clocks.stored, later);
  EXPECT_EQ(machine.clock.frequency, 0);
  EXPECT_EQ(machine.rtc.writes, 0);
}

}  // namespace
