#include "check_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "check_history.h"
#include "check_simulation.h"
#include "correction.h"
#include "drift_fit.h"
#include "state_file.h"

namespace {

constexpr Seconds kStart = 1765000000;
constexpr long double kTrueRate = 2.0L;  // s/day, also the rate in use throughout

// A series of hourly checks up to `most` bytes, by default past the size at
// which a check summarises: the clock set by each reading, which is off by a Gaussian
// 0.25 s, and every 97th by a further 3 s. Readings are of the true offset,
// so the clock's offset without corrections is the drift plus the last
// reading's error.
struct FullSeries {
  std::string text;
  std::vector<CheckRecord> checks;
  long double at = 0;  // the clock after the last check

  // With `movedAt`, the clock was moved 40 s back by other means before check
  // number `movedAt`: its reading is unconfirmed, and the next one confirms
  // the move, as a check records them.
  explicit FullSeries(std::size_t most = kMostChecksBytes - 10, int movedAt = 0) {
    std::mt19937_64 random(5);
    std::normal_distribution<long double> reading(0, 0.25L);
    text = withNewSeries("", kStart, kTrueRate);
    at = static_cast<long double>(kStart);
    Seconds after = kStart;
    long double leftOn = 0;  // the true offset the last step left
    for (int number = 1;; ++number) {
      at += 3600;
      const long double error = reading(random) + (number % 97 == 0 ? 3.0L : 0.0L);
      if (number == movedAt) {
        at -= 40;
        leftOn += 40;
      }
      const long double trueOffset = leftOn + kTrueRate * 3600 / kSecondsPerDay;
      const long double offset = trueOffset + error;
      CheckRecord check{at,    offset, offset, after, static_cast<Seconds>(std::floor(at + offset)),
                        kTrueRate, kTrueRate};
      if (number == movedAt) check.reading = Reading::kUnconfirmed;
      if (number == movedAt + 1 && movedAt != 0) check.reading = Reading::kShift;
      const std::string line = formatCheckLine(check);
      if (text.size() + line.size() > most) break;
      text += line;
      checks.push_back(check);
      after = check.after;
      at += offset;
      leftOn = trueOffset - offset;
    }
  }
};

CheckHistory parsed(const std::string& text) {
  CheckHistory history;
  std::string error;
  EXPECT_TRUE(parseHistory(text, history, error)) << error;
  return history;
}

std::vector<std::string_view> linesStartingWith(std::string_view text, std::string_view word) {
  std::vector<std::string_view> found;
  for (const std::string_view line : checksFileLines(text)) {
    if (line.substr(0, word.size()) == word) found.push_back(line);
  }
  return found;
}

TEST(CheckSummary, KeepsTheRateThePlaceOfTheNextCheckAndTheRecentLinesInAFractionOfTheRoom) {
  const FullSeries full;
  ASSERT_GT(full.checks.size(), 5000u);
  const std::string summary = summariseChecks(full.text);
  EXPECT_LT(summary.size(), kMostChecksBytes / 3);

  const CheckHistory before = parsed(full.text);
  const CheckHistory after = parsed(summary);
  ASSERT_TRUE(after.resumed);
  EXPECT_EQ(after.checks.size(), kRecentChecksKept);
  EXPECT_LE(after.summary.size(), kMostSummaryPoints);
  EXPECT_GT(after.summary.size(), kMostSummaryPoints / 2);

  // The file's first lines, and the last checks word for word.
  EXPECT_EQ(summary.substr(0, summary.find("\npoint") + 1),
            full.text.substr(0, full.text.find("\ncheck") + 1));
  const auto fullChecks = linesStartingWith(full.text, "check");
  const auto keptChecks = linesStartingWith(summary, "check");
  ASSERT_EQ(keptChecks.size(), kRecentChecksKept);
  EXPECT_TRUE(std::equal(keptChecks.begin(), keptChecks.end(),
                         fullChecks.end() - static_cast<std::ptrdiff_t>(kRecentChecksKept)));

  // The same rate, to well within what six decimals of time.dat show of it.
  const SeriesPoints seriesBefore = rebuildSeries(before);
  const SeriesPoints seriesAfter = rebuildSeries(after);
  EXPECT_TRUE(seriesAfter.restartedBecause.empty()) << seriesAfter.restartedBecause;
  const DriftFit fitBefore = fitDrift(seriesBefore.points);
  const DriftFit fitAfter = fitDrift(seriesAfter.points);
  ASSERT_TRUE(fitBefore.usable && fitAfter.usable);
  EXPECT_NEAR(static_cast<double>(fitAfter.rate), static_cast<double>(fitBefore.rate), 2e-4);
  EXPECT_NEAR(static_cast<double>(fitAfter.rate), static_cast<double>(kTrueRate), 2e-3);
  // An interval that widens for the readings left out, but stays honest.
  EXPECT_GE(fitAfter.rateMargin, fitBefore.rateMargin);
  EXPECT_LT(fitAfter.rateMargin, 3 * fitBefore.rateMargin);

  // The next check lands at the same own time with the same corrections.
  long double ownBefore = 0, correctionsBefore = 0, ownAfter = 0, correctionsAfter = 0;
  const Seconds lineOne = full.checks.back().after;
  ASSERT_TRUE(placeInSeries(seriesBefore, lineOne, kTrueRate, full.at + 3600, ownBefore,
                            correctionsBefore));
  ASSERT_TRUE(placeInSeries(seriesAfter, lineOne, kTrueRate, full.at + 3600, ownAfter,
                            correctionsAfter));
  EXPECT_NEAR(static_cast<double>(ownAfter - ownBefore), 0, 1e-6);
  EXPECT_NEAR(static_cast<double>(correctionsAfter - correctionsBefore), 0, 1e-6);

  // The blunders among the summarised checks are left out.
  for (const FitPoint& point : after.summary) {
    EXPECT_LT(std::fabs(point.offset - kTrueRate * point.ownTime / kSecondsPerDay), 1.5L)
        << "own time " << static_cast<double>(point.ownTime);
  }
}

// A move of the clock by other means among the summarised checks: the
// points keep their levels, and the series goes on on the level it was on.
TEST(CheckSummary, KeepsTheLevelsOfAClockMovedByOtherMeans) {
  const FullSeries full(kMostChecksBytes - 10, 100);
  const SeriesPoints seriesBefore = rebuildSeries(parsed(full.text));
  ASSERT_EQ(seriesBefore.level, 1);
  const CheckHistory after = parsed(summariseChecks(full.text));
  ASSERT_TRUE(after.resumed);
  EXPECT_EQ(after.resume.level, 1);
  EXPECT_EQ(after.summary.front().level, 0);
  EXPECT_EQ(after.summary.back().level, 1);
  const SeriesPoints seriesAfter = rebuildSeries(after);
  EXPECT_EQ(seriesAfter.level, 1);
  const DriftFit fitBefore = fitDrift(seriesBefore.points, seriesBefore.counted);
  const DriftFit fitAfter = fitDrift(seriesAfter.points, seriesAfter.counted);
  ASSERT_TRUE(fitBefore.usable && fitAfter.usable);
  EXPECT_NEAR(static_cast<double>(fitAfter.rate), static_cast<double>(fitBefore.rate), 2e-4);
  EXPECT_NEAR(static_cast<double>(fittedOffset(fitAfter, seriesAfter.points.back().ownTime)),
              static_cast<double>(fittedOffset(fitBefore, seriesBefore.points.back().ownTime)),
              0.05);
}

TEST(CheckSummary, ASecondSummaryThinsTheFirstsPointsWithTheNewOnes) {
  const FullSeries full;
  std::string text = summariseChecks(full.text);
  // More checks, on from where the series stood, until the file is full again.
  const CheckHistory once = parsed(text);
  const FullSeries more(kMostChecksBytes - 10 - text.size() +
                        withNewSeries("", kStart, kTrueRate).size());
  Seconds after = full.checks.back().after;
  const long double shift = full.at - static_cast<long double>(kStart);
  for (CheckRecord check : more.checks) {
    const Seconds move = after - check.before;
    check.at += shift;
    check.before += move;
    check.after += move;
    text += formatCheckLine(check);
    after = check.after;
  }
  const std::string twice = summariseChecks(text);
  const CheckHistory history = parsed(twice);
  EXPECT_LE(history.summary.size(), kMostSummaryPoints);
  EXPECT_EQ(history.checks.size(), kRecentChecksKept);
  // The oldest point is still the series start: the span is kept.
  ASSERT_FALSE(history.summary.empty());
  EXPECT_EQ(history.summary.front().ownTime, once.summary.front().ownTime);
  const DriftFit fit = fitDrift(rebuildSeries(history).points);
  EXPECT_NEAR(static_cast<double>(fit.rate), static_cast<double>(kTrueRate), 2e-3);
}

TEST(CheckSummary, TextWithoutASeriesComesBackAsItWas) {
  for (const std::string text : {"", "# a note\n"}) EXPECT_EQ(summariseChecks(text), text);
}

// The program's own check on a full checks.dat: the series goes on.
TEST(CheckSummary, ACheckOnAFullFileSummarisesItAndTheNextCheckFitsAsBefore) {
  const FullSeries full;
  SimulatedMachine machine(full.at + 3600, kTrueRate);
  machine.checks.stored = full.text;
  machine.state.stored = formatState(full.checks.back().after, kTrueRate, 0.04, 0);
  // The clock is as the last check left it, an hour on.
  machine.trueTime = machine.clock.time + kTrueRate * 3600 / kSecondsPerDay;
  ASSERT_TRUE(machine.check(0.1L)) << machine.output;
  EXPECT_EQ(machine.output.find("new series"), std::string::npos) << machine.output;
  ASSERT_TRUE(machine.checks.stored);
  const CheckHistory summarised = parsed(*machine.checks.stored);
  EXPECT_TRUE(summarised.resumed);
  EXPECT_EQ(summarised.checks.size(), kRecentChecksKept + 1);

  machine.pass(3600);
  ASSERT_TRUE(machine.check(-0.1L)) << machine.output;
  EXPECT_EQ(machine.output.find("new series"), std::string::npos) << machine.output;
  // What the fit over every check, none summarised, gives.
  CheckHistory every = parsed(full.text);
  const CheckHistory now = parsed(*machine.checks.stored);
  every.checks.insert(every.checks.end(), now.checks.end() - 2, now.checks.end());
  const DriftFit fit = fitDrift(rebuildSeries(every).points);
  ASSERT_TRUE(fit.usable);
  EXPECT_NEAR(static_cast<double>(machine.storedRate()), static_cast<double>(fit.rate), 2e-4);
}

}  // namespace
