#include "temperature_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr long double kPpm = 0.0864L;  // s/day

// A machine booted each morning from the room it cooled to overnight, which
// warms within the hour to its working temperature and runs ten hours, a
// keeping run every quarter of an hour. Its RTC's crystal follows `k` and
// `turnover` (ppm/°C², °C) about `rateAtTurnover` (ppm); the board's sensor
// reads the crystal plus `sensorOffset`, with half a degree of noise; edges
// are timed to a millisecond.
struct Crystal {
  long double k = 0.034L;
  long double turnover = 25;
  long double rateAtTurnover = 8;
  long double sensorOffset = 4;
  long double room = 17;   // the mornings' mean
  long double warm = 42;   // the working temperature's
  long double spread = 2;  // how far a day's room and load move either way
  // The r_rel the crystal has at the sensor's `celsius`, s/day.
  long double rateAt(long double celsius) const {
    const long double x = celsius - sensorOffset - turnover;
    return (rateAtTurnover + k * x * x) * kPpm;
  }
};

std::vector<ClockSample> simulate(const Crystal& c, int days, unsigned seed,
                                  bool withJump = false) {
  std::mt19937 random(seed);
  std::normal_distribution<double> edge(0, 1e-3), sensor(0, 0.5);
  std::uniform_real_distribution<double> day(-c.spread, c.spread);
  std::vector<ClockSample> samples;
  long double rtc = 1765000000;  // what the RTC counts, with its fraction
  for (int d = 0; d < days; ++d) {
    const long double room = c.room + day(random);
    const long double warm = c.warm + day(random);
    const std::string boot = "boot-" + std::to_string(d);
    // The crystal's temperature over the boot, minute by minute.
    long double raw = 20;  // natural seconds since the boot
    long double crystal = room;
    for (int run = 0; run < 40; ++run) {
      // The sample: the RTC's next second begins, timed on the raw clock.
      const long double next = std::ceil(rtc);
      const long double lossPerSecond = c.rateAt(crystal + c.sensorOffset) / 86400;
      raw += (next - rtc) / (1 - lossPerSecond);
      rtc = next;
      ClockSample sample{boot, raw + static_cast<long double>(edge(random)), 10000,
                         static_cast<Seconds>(rtc), rtc + 0.25L, 0, false};
      sample.hasTemperature = true;
      sample.temperature =
          std::round((crystal + c.sensorOffset + static_cast<long double>(sensor(random))) * 1000) /
          1000;
      if (withJump && d == 4 && run == 20) sample.rtc += 2;  // another program set it
      samples.push_back(sample);
      for (int minute = 0; minute < 15; ++minute) {
        crystal += (warm - crystal) * (1 - std::exp(-1.0L / 30));
        const long double loss = c.rateAt(crystal + c.sensorOffset) / 86400;
        rtc += 60 * (1 - loss);
        raw += 60;
      }
    }
    rtc += 14 * 3600;  // off for the night: a new level
  }
  return samples;
}

long double meanTemperature(const std::vector<ClockSample>& samples) {
  long double sum = 0;
  for (const ClockSample& s : samples) sum += s.temperature;
  return sum / static_cast<long double>(samples.size());
}

// Whatever the crystal's true curve, within the datasheet's half to twice
// and a turnover off by 5 °C, ten days of warm-ups recover it: the rate 15 °C
// below the data's mean (where the nights are) is predicted within the
// margin given, and that is under 0.1 s/day (1.2 ppm). A jump of the RTC, and the
// nights between the levels, are no rate.
TEST(TemperatureCurve, RecoversTheCrystalFromTheWarmUps) {
  struct Case {
    const char* name;
    Crystal crystal;
    bool jump;
  } cases[] = {
      {"the datasheet's tuning fork", Crystal{}, false},
      {"twice the datasheet's k, turnover at 30 °C", Crystal{0.068L, 30, -3}, false},
      {"half its k, turnover at 20 °C, an RTC set by another program",
       Crystal{0.017L, 20, 12}, true},
  };
  for (const Case& c : cases) {
    const std::vector<ClockSample> samples = simulate(c.crystal, 10, 7, c.jump);
    const TemperatureCurve curve = estimateTemperatureCurve(samples);
    ASSERT_TRUE(curve.known) << c.name;
    const long double cold = meanTemperature(samples) - 15;
    const RatePrediction predicted = predictRelativeRate(curve, cold);
    ASSERT_TRUE(predicted.known);
    const long double truth = c.crystal.rateAt(cold);
    EXPECT_NEAR(predicted.rate, truth, predicted.margin) << c.name;
    EXPECT_LT(predicted.margin, 0.1L) << c.name;
    // Far nearer than the rate at the working temperature, which the nights do not have.
    const long double warm = c.crystal.rateAt(meanTemperature(samples));
    EXPECT_LT(std::fabs(predicted.rate - truth), std::fabs(warm - truth) / 5) << c.name;
    EXPECT_NEAR(curve.curvature / kPpm, c.crystal.k, c.crystal.k * 0.4L) << c.name;
    EXPECT_NEAR(curve.turnover, c.crystal.turnover + c.crystal.sensorOffset, 4) << c.name;
    EXPECT_GT(curve.samples, 390u) << c.name;
  }
}

// A machine held at one temperature (a server room) shows the rate there and
// nothing of the curve: it keeps the datasheet's shape, and its margin
// widens away from what it has seen, where the night's rate is not known.
TEST(TemperatureCurve, ANarrowSpanKeepsTheDatasheetsShape) {
  Crystal steady{0.06L, 18, 5};
  steady.room = 40;
  steady.warm = 40;
  steady.spread = 0.3L;
  const std::vector<ClockSample> samples = simulate(steady, 5, 3);
  const TemperatureCurve curve = estimateTemperatureCurve(samples);
  ASSERT_TRUE(curve.known);
  EXPECT_NEAR(curve.curvature / kPpm, kTypicalCurvaturePpm, 0.01L);
  EXPECT_NEAR(curve.turnover, kTypicalTurnover, 3);
  const long double mean = meanTemperature(samples);
  const RatePrediction here = predictRelativeRate(curve, mean);
  EXPECT_NEAR(here.rate, steady.rateAt(mean), std::max(here.margin, 0.004L));
  EXPECT_LT(here.margin, 0.03L);
  const RatePrediction cold = predictRelativeRate(curve, mean - 15);
  EXPECT_GT(cold.margin, 5 * here.margin);
}

TEST(TemperatureCurve, UnknownWithoutTemperatures) {
  std::vector<ClockSample> samples = simulate(Crystal{}, 3, 1);
  for (ClockSample& sample : samples) sample.hasTemperature = false;
  const TemperatureCurve curve = estimateTemperatureCurve(samples);
  EXPECT_FALSE(curve.known);
  EXPECT_FALSE(predictRelativeRate(curve, 20).known);
  EXPECT_FALSE(estimateTemperatureCurve({}).known);
}

// The room the machine cooled to: the boot's first sample, if it was taken
// before the machine warmed and has a temperature.
TEST(TemperatureCurve, FirstTemperatureOfTheBoot) {
  std::vector<ClockSample> samples = simulate(Crystal{}, 3, 5);
  EXPECT_EQ(firstTemperatureOfBoot(samples, "boot-1"), samples[40].temperature);
  EXPECT_LT(*firstTemperatureOfBoot(samples, "boot-1"), samples[79].temperature - 10);
  samples[80].hasTemperature = false;
  EXPECT_FALSE(firstTemperatureOfBoot(samples, "boot-2"));
  // A long boot whose first samples made room for later ones.
  samples.erase(samples.begin(), samples.begin() + 3);
  EXPECT_FALSE(firstTemperatureOfBoot(samples, "boot-0"));
  EXPECT_FALSE(firstTemperatureOfBoot(samples, "boot-9"));
}

}  // namespace
