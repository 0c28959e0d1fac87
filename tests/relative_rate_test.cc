#include "relative_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "two_clocks.h"

namespace {

// A machine whose RTC drifts against its natural system clock; each sample is
// an RTC edge timed with white noise, as HardwareClock::timeEdge gives them.
class Machine {
 public:
  explicit Machine(unsigned seed = 1, long double noise = 1e-3L) : random_(seed), noise_(0, noise) {}

  // r_rel now, s/day.
  long double rate = 0;
  long trimPpb = 0;

  // The RTC runs `seconds` of its own on, at `rate` (or at the rate `rateAt` gives along
  // the way, a minute at a time), and its next edge is sampled.
  void sampleAfter(Seconds seconds, const std::function<long double(Seconds)>& rateAt = nullptr) {
    for (Seconds done = 0; done < seconds; done += 60) {
      const Seconds step = std::min<Seconds>(60, seconds - done);
      if (rateAt) rate = rateAt(rtc_ + done);
      // d = rtc - natural falls by r_rel / 86400 per natural second.
      const long double perNatural = (rate + trimRate(trimPpb)) / 86400;
      offset_ -= perNatural / (1 - perNatural) * step;
    }
    rtc_ += seconds;
    const long double natural = rtc_ - offset_ + noise_(random_);
    samples.push_back(ClockSample{boot_, natural, 10000, rtc_, rtc_ + 0.3L, trimPpb, written_});
    samples.back().slept = slept_;
    written_ = false;
  }

  void sampleEvery(Seconds interval, int count,
                   const std::function<long double(Seconds)>& rateAt = nullptr) {
    for (int i = 0; i < count; ++i) sampleAfter(interval, rateAt);
  }

  // Off for `seconds` (the RTC drifting on), then a new boot: the raw clock restarts.
  void reboot(Seconds seconds) {
    offset_ -= (rate + trimRate(trimPpb)) / 86400 * seconds;
    rtc_ += seconds;
    offset_ = rtc_ - 4.25L;
    boot_ = "boot-" + std::to_string(++boots_);
  }

  // Asleep for `seconds`: the RTC drifts on, the raw clock stops, and the
  // kernel counts the sleep.
  void sleep(Seconds seconds) {
    offset_ += seconds - (rate + trimRate(trimPpb)) / 86400 * seconds;
    rtc_ += seconds;
    slept_ += seconds;
  }

  // The RTC moved by `seconds` without skewfix knowing (own = false), or written by it.
  void moveRtc(long double seconds, bool own) {
    offset_ += seconds;
    written_ = own;
  }

  std::vector<ClockSample> samples;

 private:
  std::mt19937_64 random_;
  std::normal_distribution<long double> noise_;
  Seconds rtc_ = 1765000000;
  long double offset_ = 1765000000 - 100;  // rtc - natural: 100 s into the first boot
  std::string boot_ = "boot-0";
  bool written_ = false;
  int boots_ = 0;
  long double slept_ = 0;
};

constexpr Seconds kQuarter = 900;  // the timer's interval

TEST(RelativeRate, RecoversAConstantRateWithinItsMargin) {
  for (const long double truth : {3.7L, -0.25L, 0.0L, 40.0L}) {
    Machine machine;
    machine.rate = truth;
    machine.sampleEvery(kQuarter, 192);  // two days
    const RelativeRate found = estimateRelativeRate(machine.samples);
    ASSERT_TRUE(found.known);
    EXPECT_NEAR(static_cast<double>(found.rate), static_cast<double>(truth),
                static_cast<double>(found.margin)) << static_cast<double>(truth);
    EXPECT_LT(found.margin, 0.1L);
    EXPECT_TRUE(found.shifts.empty());
    EXPECT_EQ(found.samples, 192u);
    EXPECT_NEAR(static_cast<double>(found.span),
                static_cast<double>(machine.samples.back().raw - machine.samples.front().raw), 0.01);
  }
}

TEST(RelativeRate, FollowsARateThatChangesSlowly) {
  // A daily temperature cycle of ±0.5 s/day (±6 ppm, a machine in a shed) on
  // top of 3 s/day that ages by 1 s/day in a year, over five days.
  const auto rateAt = [](Seconds at) {
    const long double days = (at - 1765000000) / 86400.0L;
    return 3 + days / 365 + 0.5L * std::sin(2 * 3.14159265358979L * days);
  };
  Machine machine;
  machine.sampleEvery(kQuarter, 96 * 3, rateAt);
  long double worst = 0;
  for (int i = 0; i < 96 * 2; ++i) {  // each run of the last two days refits
    machine.sampleAfter(kQuarter, rateAt);
    const RelativeRate found = estimateRelativeRate(machine.samples);
    worst = std::max(worst, std::fabs(found.rate - machine.rate));
  }
  EXPECT_LT(worst, 0.15L);  // against a swing of 1 s/day
}

TEST(RelativeRate, ASteadyRateIsLearnedFromAllTheDays) {
  // A desktop up 9 h on workdays for four weeks, its RTC in a steady room.
  // The nights are bridged by this rate, and their errors add up from boot
  // to boot: a filter that expects a crystal's daily wander knows it to
  // about 150 ppb (13 ms/day); all the days together say far more.
  constexpr int kMachines = 40;
  long double squares = 0;
  int covered = 0;
  for (int seed = 0; seed < kMachines; ++seed) {
    Machine machine(static_cast<unsigned>(seed) + 1);
    machine.rate = 2.5L;
    for (int day = 0; day < 20; ++day) {
      if (day > 0) machine.reboot(15 * 3600);
      machine.sampleEvery(kQuarter, 36);
    }
    const RelativeRate found = estimateRelativeRate(machine.samples);
    const long double error = found.rate - machine.rate;
    squares += error * error;
    if (std::fabs(error) <= found.margin) ++covered;
  }
  EXPECT_LT(std::sqrt(squares / kMachines), 0.001L);  // 12 ppb: 0.6 ms over a night
  EXPECT_GE(covered, kMachines * 85 / 100);
}

TEST(RelativeRate, TheDaysMeanRateThroughItsTemperatures) {
  // ±1 s/day through each day about 2 s/day: two days of samples, ending
  // where the rate is highest.
  const auto rateAt = [](Seconds at) {
    const long double days = (at - 1765000000) / 86400.0L;
    return 2 + std::sin(2 * 3.14159265358979L * (days + 0.25L));
  };
  Machine machine;
  machine.sampleEvery(kQuarter, 96 * 2, rateAt);
  const RelativeRate found = estimateRelativeRate(machine.samples);
  EXPECT_NEAR(static_cast<double>(found.rate), 3, 0.15);
  EXPECT_NEAR(static_cast<double>(found.dayRate), 2, 0.1);
}

TEST(RelativeRate, AJumpWithinALevelIsAShiftAndNotFitted) {
  for (const long double jump : {2.0L, -2.0L, 0.2L}) {
    Machine machine;
    machine.rate = 1.5L;
    machine.sampleEvery(kQuarter, 48);
    machine.moveRtc(jump, false);
    machine.sampleEvery(kQuarter, 48);
    const RelativeRate found = estimateRelativeRate(machine.samples);
    ASSERT_EQ(found.shifts.size(), 1u) << static_cast<double>(jump);
    EXPECT_NEAR(static_cast<double>(found.shifts[0].size), static_cast<double>(jump), 0.01);
    EXPECT_EQ(found.shifts[0].at, machine.samples[48].system);
    EXPECT_NEAR(static_cast<double>(found.rate), 1.5, static_cast<double>(found.margin));
    EXPECT_EQ(found.samples, 96u);
  }
}

TEST(RelativeRate, NewLevelsKeepTheRateAndLoseTheOffset) {
  // A day, then off for a night, then a day; then skewfix writes the RTC
  // (half a second off: its write sets a new phase) and a third day.
  Machine machine;
  machine.rate = -2.5L;
  machine.sampleEvery(kQuarter, 96);
  const RelativeRate oneDay = estimateRelativeRate(machine.samples);
  machine.reboot(10 * 3600);
  machine.sampleEvery(kQuarter, 96);
  machine.moveRtc(0.5L, true);
  machine.sampleEvery(kQuarter, 96);
  const RelativeRate found = estimateRelativeRate(machine.samples);
  EXPECT_TRUE(found.shifts.empty());
  EXPECT_NEAR(static_cast<double>(found.rate), -2.5, static_cast<double>(found.margin));
  EXPECT_LT(found.margin, oneDay.margin);  // the levels together say more than one
  EXPECT_EQ(found.samples, 288u);
  EXPECT_NEAR(static_cast<double>(found.span), 3 * 95.0 * kQuarter, 10);  // natural seconds
}

// Each sleep moves the RTC against the raw clock, which stops, by the
// sleep: a new level, not a jump of the RTC (1.5.1 found one a night).
TEST(RelativeRate, ASleepBeginsALevelAndIsNoShift) {
  Machine machine;
  machine.rate = 2;
  for (int day = 0; day < 5; ++day) {
    machine.sampleEvery(kQuarter, 32);
    machine.sleep(16 * 3600);
  }
  const RelativeRate found = estimateRelativeRate(machine.samples);
  EXPECT_TRUE(found.shifts.empty()) << found.shifts.size() << " shifts";
  EXPECT_NEAR(static_cast<double>(found.rate), 2, static_cast<double>(found.margin));
}

TEST(RelativeRate, ATrimMovesTheRateByWhatItDoes) {
  Machine machine;
  machine.rate = 8.64L;
  machine.sampleEvery(kQuarter, 96);
  machine.trimPpb = -100000;  // cancels the 8.64 s/day
  machine.sampleEvery(kQuarter, 4);
  const RelativeRate found = estimateRelativeRate(machine.samples);
  EXPECT_EQ(found.trimPpb, -100000);
  EXPECT_TRUE(found.shifts.empty());
  EXPECT_NEAR(static_cast<double>(found.rate), 0, 0.05);
  // The day's mean counts the hours before the trim as under it.
  EXPECT_NEAR(static_cast<double>(found.dayRate), 0, 0.05);
}

TEST(RelativeRate, UnknownUntilALevelSpansTenMinutes) {
  static const struct {
    const char* what;
    int samples;
    Seconds interval;
    bool rebootBetween;
  } cases[] = {
      {"no samples", 0, kQuarter, false},
      {"one sample", 1, kQuarter, false},
      {"two samples 9 minutes apart", 2, 540, false},
      {"three samples, each in a boot of its own", 3, kQuarter, true},
  };
  for (const auto& c : cases) {
    Machine machine;
    machine.rate = 5;
    for (int i = 0; i < c.samples; ++i) {
      if (c.rebootBetween) machine.reboot(60);
      machine.sampleAfter(c.interval);
    }
    const RelativeRate found = estimateRelativeRate(machine.samples);
    EXPECT_FALSE(found.known) << c.what;
    EXPECT_EQ(found.rate, 0) << c.what;
    EXPECT_EQ(found.samples, c.samples == 2 ? 2u : 0u) << c.what;
  }
  Machine machine;
  machine.sampleEvery(600, 2);
  EXPECT_TRUE(estimateRelativeRate(machine.samples).known);
}

TEST(RelativeRate, TheMarginCoversTheTruthNineteenTimesInTwenty) {
  // The rate wandering as the model has it (1.5 ppm in a day), and the
  // edges timed to 1 ms: over many machines, the truth lies within the margin
  // about 95 % of the time, neither far less (overconfident) nor all the time.
  constexpr int kMachines = 400;
  int covered = 0;
  for (int seed = 0; seed < kMachines; ++seed) {
    Machine machine(static_cast<unsigned>(seed) + 1000);
    std::mt19937_64 walk(seed);
    std::normal_distribution<long double> perMinute(0, 1.5e-6L * 86400 / std::sqrt(1440.0L));
    machine.rate = 2;
    machine.sampleEvery(kQuarter, 96, [&](Seconds) { return machine.rate + perMinute(walk); });
    const RelativeRate found = estimateRelativeRate(machine.samples);
    if (std::fabs(found.rate - machine.rate) <= found.margin) ++covered;
  }
  EXPECT_GE(covered, kMachines * 91 / 100);
  EXPECT_LE(covered, kMachines * 99 / 100);
}

TEST(RelativeRate, PassesOverSamplesThatAreNotNumbers) {
  Machine machine;
  machine.rate = 1;
  machine.sampleEvery(kQuarter, 10);
  machine.samples[4].raw = std::nanl("");
  machine.samples[6].tick = 0;
  const RelativeRate found = estimateRelativeRate(machine.samples);
  EXPECT_TRUE(found.known);
  EXPECT_EQ(found.samples, 8u);
}

}  // namespace

namespace {

// One sample with its second read wrong (a read of the RTC held up under
// load) never moves the RTC's rate by more than a crystal drifts, 1 s/day:
// the fit takes it for a jump of the RTC, not for drift. A crystal that warms
// up moves the rate by what it does.
TEST(RelativeRate, OneSampleReadASecondWrongLeavesTheRateWhereACrystalCanBe) {
  struct Case {
    const char* what;
    int samplesBefore;    // every quarter of an hour, at 2 s/day
    Seconds secondOff;    // the new sample's second read wrong by
    long double newRate;  // the rate the new sample is taken at
  } cases[] = {
      {"one second late, two hours in", 8, -1, 2},
      {"one second early, a day in", 96, 1, 2},
      {"two seconds late, a day in", 96, -2, 2},
      {"a crystal warming by 0.3 s/day", 96, 0, 2.3L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    machine.rate = 2;
    machine.sampleEvery(900, c.samplesBefore);
    const RelativeRate before = estimateRelativeRate(machine.samples);
    ASSERT_TRUE(before.known);
    machine.rate = c.newRate;
    machine.sampleAfter(900);
    machine.samples.back().rtc += c.secondOff;
    const RelativeRate after = estimateRelativeRate(machine.samples);
    EXPECT_LE(std::fabs(after.rate - before.rate), 1.0L);
    EXPECT_EQ(after.shifts.size(), c.secondOff != 0 ? 1u : 0u);
  }
}

}  // namespace
