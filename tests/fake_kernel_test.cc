// The fake kernel and RTC follow the rules of the real ones that the
// simulations rest on: what a step, a boot and a write of a PC's CMOS clock
// do, and what an RTC edge sample measures.
#include <gtest/gtest.h>

#include <cmath>

#include "fakes.h"

namespace {

constexpr long double kStart = 1767600000.25L;

// A machine whose system clock reads kStart, with an RTC that reads `rtcReading`.
struct Machine : FakeClock {
  explicit Machine(long double rtcReading, long double rtcRate = 0, long double systemRate = 0)
      : FakeClock(kStart) {
    rtc = FakeRtc{};
    rtc->reading = rtcReading;
    rtc->crystalRate = [rtcRate](long double) { return rtcRate; };
    naturalRate = systemRate;
  }
};

// The RTC moves by delta + fraction, written at its next second plus the
// wait that makes a CMOS clock, which starts its next second half a second
// after a write, tick on in step.
TEST(FakeRtc, AStepMovesItByTheWholeSecondsAndTheFraction) {
  static const struct {
    Seconds delta;
    double fraction;
    long double phase;  // of the RTC's second when the step begins
  } cases[] = {{5, 0, 0.2L}, {-3, 0, 0.9L}, {0, 0.25, 0.0L}, {-1, 0.75, 0.5L}, {2, 0.5, 0.99L}};
  for (const auto& c : cases) {
    Machine stepped(kStart + 7 + c.phase);
    Machine untouched(kStart + 7 + c.phase);
    HardwareClockStep outcome = HardwareClockStep::kAbsent;
    ASSERT_TRUE(stepped.stepBy(c.delta, c.fraction, outcome).ok());
    EXPECT_EQ(outcome, HardwareClockStep::kStepped);
    // The step took time: to the next second, then up to 1.5 s.
    const long double took = stepped.trueTime - kStart;
    EXPECT_GT(took, 0.5L - c.phase + 0.5L);
    EXPECT_LE(took, 2.5L);
    untouched.pass(took);
    EXPECT_NEAR(static_cast<double>(stepped.rtc->reading - untouched.rtc->reading),
                c.delta + c.fraction, 1e-9)
        << c.delta << " + " << c.fraction;
    EXPECT_EQ(stepped.rtcWrites, 1);
  }
}

// hctosys: the RTC's whole second + 0.5 s, with the kernel's clock state as a
// boot leaves it.
TEST(FakeKernel, ABootSetsTheClockFromTheRtcAndStartsTheKernelAfresh) {
  Machine clock(kStart - 42.93L);
  clock.frequency = 1000000;
  clock.pendingSlew = 0.3L;
  clock.synchronised = true;
  clock.run(3600);
  clock.powerOff();
  clock.pass(86400);
  EXPECT_NEAR(static_cast<double>(clock.time - kStart), 3600 * (1 + 1000000 / 65536e6) + 0.3, 1e-6)
      << "a machine that is off keeps its system clock still";
  const std::string before = clock.bootId;
  clock.boot();
  EXPECT_EQ(clock.time, 1767689957.5L) << "the RTC read 1767689957.32";
  EXPECT_EQ(clock.raw, 0);
  EXPECT_EQ(clock.frequency, 0);
  EXPECT_EQ(clock.pendingSlew, 0);
  EXPECT_FALSE(clock.synchronised);
  EXPECT_NE(clock.bootId, before);
}

// Samples a day apart give the RTC's rate against the natural system clock,
// whatever the kernel's frequency does to CLOCK_REALTIME; the RTC second is
// the one that just began, and the system clock is read at that moment.
TEST(FakeRtc, EdgeSamplesMeasureTheRtcAgainstTheOscillator) {
  Machine clock(kStart + 0.6L, 2.0L, -5.0L);
  clock.frequency = -3000000;
  EdgeSample first;
  HardwareClockStep outcome = HardwareClockStep::kAbsent;
  ASSERT_TRUE(clock.timeEdge(first, outcome).ok());
  EXPECT_EQ(outcome, HardwareClockStep::kStepped);
  EXPECT_GT(first.rtc, static_cast<Seconds>(kStart));
  EXPECT_EQ(first.tick, 10000);
  EXPECT_NEAR(static_cast<double>(clock.time - first.system), 0, 0.001);
  EXPECT_NEAR(static_cast<double>(first.system - kStart),
              static_cast<double>(first.rtc - kStart - 0.6L) * (1 - 3000000 / 65536e6),
              3e-4)  // and the clocks' 7 s/day apart over the seconds read
      << "the RTC read 0.85 into a second";

  clock.pass(86400);
  EdgeSample second;
  ASSERT_TRUE(clock.timeEdge(second, outcome).ok());
  const long double natural = (second.raw - first.raw) * second.tick * 100 / 1e6L;
  const long double rtc = static_cast<long double>(second.rtc - first.rtc);
  EXPECT_NEAR(static_cast<double>((natural - rtc) / rtc * 86400), 2.0 - -5.0, 0.001);
}

// The kernel's frequency makes up a clock's natural rate, within its
// 500 ppm, which it keeps to without saying so.
TEST(FakeKernel, TheFrequencyMakesUpTheNaturalRateWithin500Ppm) {
  static const struct {
    long double rate;  // seconds a day
    double errorAfterADay;
  } cases[] = {{-24, 0}, {5, 0}, {43.2L, 0}, {50, -(50 - 43.2) * 86400 / (86400 + 50)}};
  for (const auto& c : cases) {
    Machine clock(kStart, 0, c.rate);
    ASSERT_EQ(clock.setFrequency(std::lround(c.rate / 86400 * 1e6L * 65536)), 0);
    clock.pass(86400);
    EXPECT_NEAR(static_cast<double>(clock.time - clock.trueTime), c.errorAfterADay, 1e-4) << c.rate;
  }
}

// A chip holds its trim in whole steps within its range, and a positive trim
// makes its day longer (Documentation/ABI/testing/sysfs-class-rtc): an RTC
// that loses time is cancelled by a negative one.
TEST(FakeRtc, ATrimIsHeldInStepsAndSlowsTheRtcWhenPositive) {
  static const struct {
    Ppb asked;
    Ppb held;
  } cases[] = {{0, 0}, {-23148, -24414}, {2100, 4069}, {2000000, 63 * 4069}, {-2000000, -63 * 4069}};
  for (const auto& c : cases) {
    Machine clock(kStart, 2.0L);
    clock.rtc->name = "rtc-pcf85063 1-0051";
    clock.rtc->trimStep = 4069;
    ASSERT_TRUE(clock.writeTrim(c.asked).ok());
    Ppb held = 0;
    bool supported = false;
    ASSERT_TRUE(clock.readTrim(held, supported).ok());
    EXPECT_TRUE(supported);
    EXPECT_EQ(held, c.held) << c.asked;
    clock.pass(86400);
    EXPECT_NEAR(static_cast<double>(kStart + 86400 - clock.rtc->reading),
                (2.0 + c.held * 86400e-9) * 86400 / (86400 + 2.0 + c.held * 86400e-9), 1e-6)
        << c.asked;
  }
  Machine cmos(kStart);
  bool supported = true;
  Ppb held = 0;
  ASSERT_TRUE(cmos.readTrim(held, supported).ok());
  EXPECT_FALSE(supported) << "a PC's CMOS clock has no trim";
}

}  // namespace
