#include "reading_decision.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr long double kDay = 86400.0L;

// A series of a clock losing 2 s/day, its checks at `days` read exactly
// except for `errors`, each a counted point on level 0.
SeriesPoints seriesOf(const std::vector<long double>& days,
                      const std::vector<long double>& errors = {}) {
  SeriesPoints series;
  for (std::size_t i = 0; i < days.size(); ++i) {
    series.points.push_back(FitPoint{days[i] * kDay, 2 * days[i] + (i < errors.size() ? errors[i] : 0)});
    series.checkOf.push_back(i == 0 ? kSeriesStart : i - 1);
    series.counted.push_back(true);
  }
  return series;
}

// The last point becomes an unconfirmed reading, off the line by `off`.
void pendOff(SeriesPoints& series, long double off) {
  FitPoint& last = series.points.back();
  last.offset += off;
  last.level = series.level + 1;
  series.counted.back() = false;
  series.pending = series.points.size() - 1;
}

FitPoint at(long double day, long double off) { return FitPoint{day * kDay, 2 * day + off}; }

TEST(ReadingDecision, ATableOfReadings) {
  const std::vector<long double> days = {0, 5, 10, 15, 20};
  const std::vector<long double> noise = {0, 0.2L, -0.1L, 0.15L, -0.2L};
  const struct {
    const char* name;
    long double pendingOff;  // NAN: no unconfirmed reading before
    long double off;         // this reading's distance from the true line
    Reading reading;
    bool slip, implausible;
  } cases[] = {
      {"within the band", NAN, 0.3L, Reading::kAgreed, false, false},
      {"a second and a half off", NAN, 1.5L, Reading::kUnconfirmed, false, false},
      {"three seconds off", NAN, -3, Reading::kUnconfirmed, false, false},
      {"an hour off", NAN, 3600, Reading::kUnconfirmed, false, true},
      {"twelve hours off", NAN, -43200, Reading::kUnconfirmed, false, true},
      {"after a slip, back on the line", 3, 0.1L, Reading::kAgreed, true, false},
      {"after a move, at the moved level", 300, 300.2L, Reading::kShift, false, false},
      {"after a small move, at the moved level", -5, -5.1L, Reading::kShift, false, false},
      {"after a slip, another slip", 3, -40, Reading::kUnconfirmed, true, false},
      {"after an hour's slip, back on the line", 3600, 0, Reading::kAgreed, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeriesPoints series = seriesOf(days, noise);
    if (!std::isnan(static_cast<double>(c.pendingOff))) pendOff(series, c.pendingOff);
    const ReadingDecision decision = decideReading(series, at(25, c.off), 2.0L);
    EXPECT_EQ(decision.reading, c.reading);
    EXPECT_EQ(decision.slipSetAside, c.slip);
    EXPECT_EQ(decision.implausible, c.implausible);
    EXPECT_TRUE(decision.hasBand);
    EXPECT_GE(decision.band, 1.0L);
    EXPECT_NEAR(static_cast<double>(decision.predicted), 50, 0.5);
    if (c.reading == Reading::kShift) {
      EXPECT_NEAR(static_cast<double>(decision.shift), static_cast<double>(c.pendingOff), 0.5);
    }
  }
}

TEST(ReadingDecision, TheFirstReadingHasNoBandButMustBePlausible) {
  const struct {
    long double day, offset;
    Reading reading;
    long double impliedRate;
  } cases[] = {
      {5, 12.0L, Reading::kAgreed, 2.4L},        // the typed rate was a rough guess
      {5, -230.0L, Reading::kUnconfirmed, -46},  // 5 s allowed, 43.2 s/day at most
      {0.01L, 4.0L, Reading::kAgreed, 400},      // a clock set right by hand, minutes ago
      {1, -43197.0L, Reading::kUnconfirmed, -43197},
  };
  for (const auto& c : cases) {
    const ReadingDecision decision =
        decideReading(seriesOf({0}), FitPoint{c.day * kDay, c.offset}, 2.0L);
    EXPECT_EQ(decision.reading, c.reading) << double(c.offset);
    EXPECT_FALSE(decision.hasBand);
    EXPECT_EQ(decision.implausible, c.reading == Reading::kUnconfirmed);
    EXPECT_NEAR(static_cast<double>(decision.impliedRate), static_cast<double>(c.impliedRate),
                1e-6);
    EXPECT_NEAR(static_cast<double>(decision.predicted), 2 * static_cast<double>(c.day), 1e-9);
  }
}

TEST(ReadingDecision, AfterALevelShiftTheNewLevelIsTheLine) {
  SeriesPoints series = seriesOf({0, 5, 10, 15, 20});
  for (std::size_t i = 3; i < 5; ++i) series.points[i].offset += 300, series.points[i].level = 1;
  series.level = 1;
  EXPECT_EQ(decideReading(series, at(25, 300.1L), 2.0L).reading, Reading::kAgreed);
  EXPECT_EQ(decideReading(series, at(25, 0), 2.0L).reading, Reading::kUnconfirmed);
}

TEST(ReadingDecision, ABlunderThatAgreedEarlyIsOutvotedWithoutAMove) {
  // The second check 3 s off agreed while the band was wide; the two right
  // readings since disagree with the line it bent, and agree with each other.
  SeriesPoints series = seriesOf({0, 5, 10, 15}, {0, 0.1L, 3});
  series.counted[3] = false;
  series.points[3].level = 1;
  series.pending = 3;
  EXPECT_EQ(decideReading(series, at(20, -0.1L), 2.0L).reading, Reading::kConfirms);
  SeriesPoints moved = seriesOf({0, 5, 10, 15}, {0, 0.1L, 0.2L, 8});
  pendOff(moved, 0);
  EXPECT_EQ(decideReading(moved, at(20, 8.1L), 2.0L).reading, Reading::kShift);
}

TEST(ReadingDecision, ThreeReadingsOnALineOfTheirOwnBeginALevel) {
  // A move of 150 s before the first check, taken as drift; since then a slip
  // set aside and an unconfirmed reading, both right.
  SeriesPoints series = seriesOf({0, 5, 10, 15});
  series.points[1].offset += 150;
  for (std::size_t i = 2; i < 4; ++i) series.counted[i] = false, series.points[i].level = 1;
  series.slip = 2;
  series.pending = 3;
  EXPECT_EQ(decideReading(series, at(20, 0.2L), 2.0L).reading, Reading::kRestart);
  // Off the line of the two by a blunder: no level begins.
  const ReadingDecision off = decideReading(series, at(20, 8), 2.0L);
  EXPECT_EQ(off.reading, Reading::kUnconfirmed);
  EXPECT_TRUE(off.slipSetAside);
}

}  // namespace
