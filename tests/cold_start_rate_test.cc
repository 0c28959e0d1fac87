#include "cold_start_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "relative_rate.h"
#include "temperature_curve.h"
#include "two_clocks.h"

namespace {

constexpr long double kPpm = 0.0864L;  // s/day

// A machine that warms its case after each start, from the room it cooled
// to: T(t) = room + drift t + warmth (1 - e^(-t/τ)), the room a few degrees
// apart from one start to the next and rising while it is up. Its RTC is a
// tuning fork, r_rel = (8 + 0.034 (T - 25)²) ppm; a keeping run every quarter
// of an hour (within a minute of the mark) times an edge, late by up to a
// millisecond, as the machine simulation's are.
struct Machine {
  int starts = 10;
  long double hoursUp = 9;
  long double warmth = 15;       // °C the case warms above the room
  long double timeConstant = 1200;
  long double roomDrift = 0;     // °C an hour while up
  bool sleeps = false;           // a laptop: resumes after a night asleep, one boot
  long double lastOff = 15 * 3600;  // seconds off (or asleep) before the last start
  bool writeAndTrim = false;     // skewfix writes the RTC 1 h into each start and trims it at 2 h

  long double roomOf(int start) const { return 17 + 3 * std::sin(1.3L * start); }
  long double temperature(int start, long double t) const {
    return roomOf(start) + roomDrift * t / 3600 - warmth * std::expm1(-t / timeConstant);
  }
  static long double rateAt(long double celsius) {
    return (8 + kTypicalCurvaturePpm * (celsius - 25) * (celsius - 25)) * kPpm;
  }
  // What a cold start's estimate should find: the rate at its room, under
  // the trim last set.
  long double coldRate() const { return rateAt(roomOf(starts - 1)) + trimRate(writeAndTrim ? -2000 : 0); }
  long double warmRate() const { return rateAt(temperature(starts - 1, hoursUp * 3600)); }
};

std::vector<ClockSample> simulate(const Machine& m, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> latency(0, 1e-3), minute(0, 60);
  std::vector<ClockSample> samples;
  long double system = 1765000000;  // at the start's power on (or resume)
  long double rtc = system + 0.4L;  // the RTC's reading then, with its fraction
  long double raw = 0;
  long double slept = 0;
  for (int start = 0; start < m.starts; ++start) {
    const std::string boot = m.sleeps ? "boot-0" : "boot-" + std::to_string(start);
    if (!m.sleeps) raw = 0;
    const long double origin = raw;
    long trim = 0;
    bool written = false;
    // The RTC's reading from the warm-up's start, in steps of 10 s.
    long double t = 0;
    long double next = 6;
    const long double end = m.hoursUp * 3600;
    while (next < end) {
      const long double step = std::min<long double>(10, next - t);
      const long double r = Machine::rateAt(m.temperature(start, t + step / 2)) + trimRate(trim);
      rtc += step * (1 - r / 86400);
      t += step;
      if (t < next) continue;
      // Set from the system clock, its phase moves; trimmed, its rate.
      const bool write = m.writeAndTrim && !written && t > 3600;
      if (write) rtc += 0.37L;
      written = written || write;
      if (m.writeAndTrim && t > 7200) trim = -2000;
      // The edge: the RTC's next second begins.
      const long double wait = std::ceil(rtc) - rtc;
      rtc += wait;
      t += wait;
      ClockSample sample{boot, origin + t + static_cast<long double>(latency(random)), 10000,
                         static_cast<Seconds>(std::llround(rtc)), system + t, trim, write};
      sample.slept = slept;
      samples.push_back(sample);
      next = std::floor(t / 900 + 1) * 900 + static_cast<long double>(minute(random));
    }
    const long double off = start == m.starts - 2 ? m.lastOff : 15 * 3600;
    // Off, or asleep, the night through: the RTC counts on at the room's rate.
    rtc += off * (1 - Machine::rateAt(m.roomOf(start)) / 86400);
    system += t + off;
    raw = origin + t + 3;  // a resume's run comes a few seconds after it
    if (m.sleeps) slept += off;
  }
  return samples;
}

TEST(ColdStartRate, FindsTheRateAtTheRoomTheMachineCooledTo) {
  struct Case {
    const char* name;
    Machine machine;
    bool known;
    const char* boot;  // the start the estimate is for
  };
  Machine noWarmth;
  noWarmth.warmth = 0;
  Machine laptop;
  laptop.sleeps = true;
  Machine writes;
  writes.writeAndTrim = true;
  Machine slowCase;
  slowCase.timeConstant = 2400;
  slowCase.starts = 8;
  Machine fastCase;  // warm before the second sample: faster than the samples can see
  fastCase.timeConstant = 480;
  Machine rebooted;
  rebooted.lastOff = 300;  // the last start came five minutes after the one before: still warm
  Machine shortBoots;
  shortBoots.hoursUp = 1;
  Machine warmingRoom;
  warmingRoom.roomDrift = 0.5;
  Machine single;
  single.starts = 1;
  single.hoursUp = 0.5;
  const Case cases[] = {
      {"a desktop's workdays", Machine{}, true, "boot-9"},
      {"a case that does not warm", noWarmth, true, "boot-9"},
      {"a laptop's resumes", laptop, true, "boot-0"},
      {"writes and trims within each warm-up", writes, true, "boot-9"},
      {"a slower case, fewer starts", slowCase, true, "boot-7"},
      {"a case that warms within minutes", fastCase, false, ""},
      {"a reboot within minutes", rebooted, true, "boot-8"},
      {"a room that warms while up", warmingRoom, true, "boot-9"},
      {"starts an hour long", shortBoots, false, ""},
      {"half an hour of samples", single, false, ""},
  };
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      const std::vector<ClockSample> samples = simulate(c.machine, seed);
      const ColdStartRate cold = estimateColdStartRate(samples);
      ASSERT_EQ(cold.known, c.known);
      if (!c.known) continue;
      EXPECT_EQ(cold.bootId, c.boot);
      // The start the estimate is for was cold at its room.
      Machine truth = c.machine;
      if (std::string(c.boot) == "boot-8") truth.starts = 9;
      const long double expected = truth.coldRate();
      const long double warmError = std::fabs(estimateRelativeRate(samples).dayRate - expected);
      // Within its margin where the room holds still, as the model has it.
      if (c.machine.roomDrift == 0) {
        EXPECT_NEAR(cold.rate, expected, cold.margin);
      }
      // Never further off than the rate over the warm hours, and far closer
      // where the case warms.
      EXPECT_LE(std::fabs(cold.rate - expected), std::max(warmError / 2, cold.margin))
          << "the day's rate is off by " << warmError;
    }
  }
}

// The start's rate bridges the night only where it is told closely enough
// and differs from the day's by more than it is unsure: a steady crystal's
// start adds nothing but its noise (a year of workdays: 0.06–0.24 s at worst
// where the day's rate keeps 0.01–0.02 s).
TEST(ColdStartRate, BridgesTheNightOnlyWhereItIsSurelyNotTheDays) {
  struct Case {
    bool known;
    long double rate, margin;
    bool bridges;
  };
  const long double day = 3.0L;
  const Case cases[] = {
      {true, 3.5L, 0.1L, true},     // a colder start, told closely
      {true, 2.6L, 0.25L, true},    // warmer, within the gate
      {true, 3.5L, 0.4L, false},    // wider than the sensor's gate
      {true, 3.05L, 0.1L, false},   // the day's rate within its margin
      {false, 3.5L, 0.1L, false},   // not told
  };
  for (const Case& c : cases) {
    ColdStartRate cold;
    cold.known = c.known;
    cold.rate = c.rate;
    cold.margin = c.margin;
    EXPECT_EQ(bridgesTheNight(cold, day), c.bridges)
        << static_cast<double>(c.rate) << " ± " << static_cast<double>(c.margin);
  }
}

}  // namespace
