// Timing an RTC's edge on a busy machine: what proveEdge keeps must name the
// second that began, whatever holds its reads up.
#include "rtc_edge.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fakes.h"

namespace {

constexpr long double kStart = 1767600000.0L;

// A machine whose RTC is `phase` of a second behind its system clock, both
// at the same rate.
struct Machine : FakeClock {
  explicit Machine(long double phase) : FakeClock(kStart) {
    rtc = FakeRtc{};
    rtc->reading = kStart - phase;
  }
};

// Reads held up at random, from rare and short to often and past a second:
// every edge kept names its second (the RTC stays `phase` behind the system
// clock, to the window), and most runs keep one.
TEST(RtcEdge, AnEdgeKeptUnderLoadNamesItsSecond) {
  static const struct {
    double chance, most;  // of a read being held up, and for how long at most
  } loads[] = {{0.001, 1.5}, {0.003, 0.3}, {0.01, 0.004}, {0.05, 0.0015}};
  for (const auto& load : loads) {
    SCOPED_TRACE(load.chance);
    Machine clock(0.3L);
    clock.heldUpChance = load.chance;
    clock.heldUpMost = load.most;
    clock.edgeLatency = 0.0003;
    int timed = 0;
    for (int run = 0; run < 100; ++run) {
      EdgeSample sample;
      HardwareClockStep outcome = HardwareClockStep::kAbsent;
      ASSERT_TRUE(clock.timeEdge(sample, outcome).ok());
      if (outcome == HardwareClockStep::kUntimed) continue;
      ASSERT_EQ(outcome, HardwareClockStep::kStepped);
      ++timed;
      EXPECT_NEAR(static_cast<double>(sample.system - static_cast<long double>(sample.rtc)), 0.3,
                  0.0015)
          << "run " << run;
      clock.run(900);
    }
    EXPECT_GT(clock.heldUpReads, 0);
    EXPECT_GE(timed, 90);
  }
}

// Reads held up nearly every time: no edge is proven, and none is made up.
TEST(RtcEdge, ATooBusyMachineGivesNoEdge) {
  Machine clock(0.7L);
  clock.heldUpChance = 0.5;
  clock.heldUpMost = 0.4;
  EdgeSample sample;
  HardwareClockStep outcome = HardwareClockStep::kAbsent;
  ASSERT_TRUE(clock.timeEdge(sample, outcome).ok());
  EXPECT_EQ(outcome, HardwareClockStep::kUntimed);
  EXPECT_EQ(sample.rtc, 0);
}

TEST(RtcEdge, WindowsAgreeOnlyOnOnePhase) {
  const ProvenEdge first{100, {5000.3L, 40.0L}, 0.0002L};
  static const struct {
    const char* name;
    Seconds second;
    long double system, raw;
    bool agree;
  } cases[] = {
      {"two seconds later", 102, 5002.3L, 42.0L, true},
      {"a crystal 400 ppm apart, five seconds on", 105, 5005.302L, 45.002L, true},
      {"a second named wrong", 102, 5003.3L, 43.0L, false},
      {"the system clock read 5 ms apart from the oscillator", 102, 5002.305L, 42.0L, false},
      {"the oscillator 8 ms off", 103, 5003.3L, 43.008L, false},
      {"the same second", 100, 5000.3L, 40.0L, false},
  };
  for (const auto& c : cases) {
    const ProvenEdge second{c.second, {c.system, c.raw}, 0.0002L};
    EXPECT_EQ(edgesAgree(first, second), c.agree) << c.name;
    EXPECT_EQ(edgesAgree(second, first), c.agree) << c.name;
  }
}

}  // namespace
