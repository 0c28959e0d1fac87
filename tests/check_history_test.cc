/*
 * Exercises the text form of a clock-check series in both directions, and the arithmetic that
 * turns it back into points for a fit. Most cases build text with withNewSeries and the format
 * functions, or from the constants below, read it with parseHistory, and pass the resulting
 * CheckHistory to rebuildSeries. The SeriesPoints that come back then tell placeInSeries where a
 * further check belongs. The chain cases fill a CheckHistory by hand instead, to reach states at
 * will. The last test drives StateWithChecks over two in-memory stores, where startSeries comes
 * before stage and stage before commit.
 */
#include "check_history.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace {

// The spelling matters down to the comment and the newline: the settings-run test searches for
// these exact bytes in what the store wrote for start 1765000000 and rate 2.
const std::string kSeries = "series start=1765000000 rate=2.000000  # 2025-12-06 05:46:40 UTC\n";
// A check in the form without time off, level or reading. Its numbers agree: at 1765432100.25 plus
// step 1.5 is 1765432101.75, whose whole seconds are after=1765432101.
const std::string kCheck =
    "check at=1765432100.250000000 offset=1.500000000 step=1.500000000 before=1765400000 after=1765432101 "
    "rate=2.000000 new-rate=2.104000  # 2025-12-11 05:48:20 UTC\n";

const std::string kPoint = "point own=86400.000000000 offset=2.000000000 level=0\n";
const std::string kResume =
    "resume start=1765000000.000000000 corrections=1.500000000 line-one=1765086402 rate=2.000000 level=0\n";

TEST(CheckHistory, FormatsAndReadsBackEveryField) {
  CheckRecord check;
  check.at = 1765432100.25L;
  // Fractions such as 0.375 and 0.25 are exact in binary and in a few decimals, so the fields read
  // back can be compared with EXPECT_EQ. A value like 0.1 would need a tolerance.
  check.offset = -0.375L;
  check.step = -0.25L;
  check.before = 1765400000;
  check.after = 1765432099;
  check.rate = 2.0L;
  check.newRate = -0.5L;
  // The series line has to come first, because a check before any series is refused as damage.
  const std::string text = withNewSeries("", 1765000000, 2.0L) + formatCheckLine(check);
  CheckHistory history;
  std::string error;
  ASSERT_TRUE(parseHistory(text, history, error)) << error << "\n" << text;
  EXPECT_TRUE(history.hasSeries);
  EXPECT_EQ(history.start, 1765000000);
  ASSERT_EQ(history.checks.size(), 1u);
  const CheckRecord& read = history.checks[0];
  // The subtraction is done in long double before the cast, so the large common part of the two
  // times cancels before precision is given up.
  EXPECT_NEAR(static_cast<double>(read.at - check.at), 0, 1e-6);
  EXPECT_EQ(read.offset, check.offset);
  EXPECT_EQ(read.step, check.step);
  EXPECT_EQ(read.before, check.before);
  EXPECT_EQ(read.after, check.after);
  EXPECT_EQ(read.newRate, check.newRate);
  // Comparing the formatted lines also covers what is not compared singly above, such as rate, at
  // the precision the file keeps.
  EXPECT_EQ(formatCheckLine(read), formatCheckLine(check));
}

// The time off as clocks.dat had it, on the series line and each check's;
// lines written before it was kept have none, and read as before.
TEST(CheckHistory, TheTimeOffReadsBackAndOlderLinesHaveNone) {
  CheckRecord check;
  check.at = 1765432100.25L;
  check.before = 1765400000;
  check.after = 1765432099;
  check.rate = check.newRate = 2.0L;
  // The members are known, seconds and extra, in that order; both numbers are exact in binary for
  // the exact comparisons below.
  check.offTime = OffTimeTotals{true, 216000.5L, -12.5L};
  const std::string text = withNewSeries("", 1765000000, 2.0L, OffTimeTotals{true, 3600, 0.25L}) +
                           formatCheckLine(check);
  CheckHistory history;
  std::string error;
  ASSERT_TRUE(parseHistory(text, history, error)) << error << "\n" << text;
  EXPECT_TRUE(history.offTime.known);
  EXPECT_EQ(history.offTime.seconds, 3600);
  EXPECT_EQ(history.offTime.extra, 0.25L);
  ASSERT_EQ(history.checks.size(), 1u);
  EXPECT_TRUE(history.checks[0].offTime.known);
  EXPECT_EQ(history.checks[0].offTime.seconds, 216000.5L);
  EXPECT_EQ(history.checks[0].offTime.extra, -12.5L);
  EXPECT_EQ(formatCheckLine(history.checks[0]), formatCheckLine(check));

  // This reads into the history filled above. One check and no known time off show that
  // parseHistory replaces earlier contents instead of adding to them.
  ASSERT_TRUE(parseHistory(kSeries + kCheck, history, error)) << error;
  EXPECT_FALSE(history.offTime.known);
  ASSERT_EQ(history.checks.size(), 1u);
  EXPECT_FALSE(history.checks[0].offTime.known);
  // A value without its pair is damage.
  EXPECT_FALSE(parseHistory(kSeries + "check at=1765086400.000000000 offset=0.100000000 "
                            "step=0.100000000 before=1765000000 after=1765086400 rate=2.000000 "
                            "new-rate=2.000000 off=3600.0\n",
                            history, error));
}

TEST(CheckHistory, DecisionsAreKeptAndPlaceTheChecksOnTheirLevels) {
  // Checks a day apart, each the clock having been stepped by its offset; the
  // second is unconfirmed, the third a slip's end, the fourth unconfirmed and
  // confirmed by the fifth: a level from the fourth on. A line without a
  // decision is a reading that agreed.
  std::string text = withNewSeries("", 1765000000, 2.0L);
  // Runs in parallel with levels below: entry i of both goes into check i, and the reading is what
  // rebuildSeries later judges by.
  const Reading readings[] = {Reading::kAgreed, Reading::kUnconfirmed, Reading::kAgreed,
                              Reading::kUnconfirmed, Reading::kShift};
  const int levels[] = {0, 1, 0, 1, 1};
  for (int i = 0; i < 5; ++i) {
    CheckRecord check;
    check.at = 1765000000 + 86400.0L * (i + 1);
    // The offsets come out as 2, 9, 2, 302 and 302: the 7 s jump is gone by the next check, while
    // the 300 s one is still there.
    check.offset = check.step = (i == 1 ? 7 : i >= 3 ? 300 : 0) + 2.0L;
    check.before = i == 0 ? 1765000000 : static_cast<Seconds>(1765000000 + 86400 * i);
    check.after = static_cast<Seconds>(1765000000 + 86400 * (i + 1));
    check.rate = check.newRate = 2.0L;
    check.reading = readings[i];
    check.level = levels[i];
    std::string line = formatCheckLine(check);
    // Cutting at " level=" drops the decision together with the trailing comment and newline, so
    // the newline has to be put back.
    if (i == 0) line = line.substr(0, line.find(" level=")) + "\n";  // as 1.1.0 wrote it
    text += line;
  }
  EXPECT_NE(text.find(" level=1 reading=shift  # "), std::string::npos) << text;
  CheckHistory history;
  std::string error;
  ASSERT_TRUE(parseHistory(text, history, error)) << error;
  ASSERT_EQ(history.checks.size(), 5u);
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(history.checks[i].reading, readings[i]);
    EXPECT_EQ(history.checks[i].level, levels[i]);
  }
  EXPECT_EQ(history.checks[0].reading, Reading::kAgreed);
  const SeriesPoints series = rebuildSeries(history);
  // Five checks give six points, as the series start is point 0. Check i is therefore point i + 1
  // in the vectors below.
  ASSERT_EQ(series.points.size(), 6u) << series.restartedBecause;
  // The false entry is the second check, which the third did not bear out. The fourth was
  // unconfirmed too, but counts because the fifth confirmed it.
  EXPECT_EQ(series.counted, (std::vector<bool>{true, true, false, true, true, true}));
  // The slip on the level it slipped from; the move's two on the new one.
  const int placed[] = {0, 0, 0, 0, 1, 1};
  // The second check was written with level=1 yet lands on 0, so the final level follows from the
  // readings after it as well as from its own line.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(series.points[i].level, placed[i]) << i;
  EXPECT_EQ(series.level, 1);
  // The shift settled the last unconfirmed reading, so none is left waiting for the next check.
  EXPECT_EQ(series.pending, kNoPending);

  // A slip, an unconfirmed reading and one on their line: all three count,
  // on a new level begun at the slip.
  history.checks.resize(1);
  for (const Reading reading : {Reading::kUnconfirmed, Reading::kUnconfirmed, Reading::kRestart}) {
    CheckRecord check = history.checks.back();
    // The order counts: before must take the old after before after moves on a day, or the chain
    // would break.
    check.at += 86400, check.before = check.after, check.after += 86400;
    check.reading = reading;
    history.checks.push_back(check);
  }
  const SeriesPoints restarted = rebuildSeries(history);
  EXPECT_EQ(restarted.counted, std::vector<bool>(5, true));
  // The three added records copy the first one's level, so the step from 0 to 1 at point 2 is
  // worked out from the readings alone.
  EXPECT_EQ(restarted.level, 1);
  EXPECT_EQ(restarted.points[2].level, 1);
  EXPECT_EQ(restarted.points[1].level, 0);

  // Level and reading come as a pair in fixed order with nothing behind them. Each tail breaks one
  // of these rules, uses an unknown word or has a negative level.
  for (const char* bad : {" level=-1 reading=agreed", " level=1 reading=maybe", " level=1",
                          " reading=agreed level=1", " level=1 reading=agreed extra"}) {
    // The check's own comment is cut off first; a tail added after the # would be part of the
    // comment and go unread.
    const std::string damaged = withNewSeries("", 1765000000, 2.0L) +
                                kCheck.substr(0, kCheck.find("  #")) + bad + "\n";
    EXPECT_FALSE(parseHistory(damaged, history, error)) << bad;
  }
}

TEST(CheckHistory, OnlyTheLastSeriesCountsAndWhatCameBeforeIsKeptForPeople) {
  CheckHistory history;
  std::string error;
  const std::string older = "# notes\nseries start=1 rate=1.000000\nsomething damaged\n";
  // The damaged line is passed over because a later series line follows it. The blank line and the
  // note after the check do no harm either.
  ASSERT_TRUE(parseHistory(older + kSeries + kCheck + "\r\n# a note\n", history, error)) << error;
  EXPECT_EQ(history.start, 1765000000);
  EXPECT_EQ(history.checks.size(), 1u);

  // A new series keeps the earlier ones, damage and all, closed: a rate
  // mistyped and typed again (25, then 2.5) must not cost the checks before.
  std::string renewed = withNewSeries(older + kSeries + kCheck, 1766000000, 3.0L);
  // The second renewal finds a series without checks, the case of a rate typed again at once.
  renewed = withNewSeries(renewed, 1766000100, 2.5L);
  EXPECT_NE(renewed.find("series start=1 rate=1.000000\nsomething damaged\n"), std::string::npos)
      << renewed;
  EXPECT_NE(renewed.find(kSeries + kCheck + "# closed by a new series: the checks above no longer count"),
            std::string::npos)
      << renewed;
  // The older series and its damaged line add nothing to the count; after the renewals the same
  // function gives 0, as the newest series has no check yet.
  EXPECT_EQ(checksInLastSeries(older + kSeries + kCheck), 1u);
  ASSERT_TRUE(parseHistory(renewed, history, error)) << error;
  EXPECT_EQ(history.start, 1766000100);
  EXPECT_TRUE(history.checks.empty());
  EXPECT_EQ(checksInLastSeries(renewed), 0u);
  // Near the file's limit the oldest series go, whole.
  const std::string full = kSeries + std::string(kMostChecksBytes / 2, '#') + "\n" + kSeries + kCheck;
  // The filler is half of kMostChecksBytes, and that is already enough for the first series to be
  // dropped along with it. The last series stays with its check, ahead of the new one.
  const std::string trimmed = withNewSeries(full, 1766000000, 3.0L);
  EXPECT_LT(trimmed.size(), 1000u);
  EXPECT_NE(trimmed.find(kSeries + kCheck), std::string::npos) << trimmed.substr(0, 300);
  // Damage after the last series survives a new series but is not read.
  const std::string repaired = withNewSeries(kSeries + "garbage\n", 1766000000, 3.0L);
  EXPECT_NE(repaired.find("garbage"), std::string::npos);
  EXPECT_TRUE(parseHistory(repaired, history, error)) << error;
}

TEST(CheckHistory, DamagedTextIsRefusedNamingTheLine) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {kCheck, "line 1 is damaged"},  // a check before any series
      {kSeries + "check at=1765432100.25 offset=1.5\n", "line 2 is damaged"},
      {kSeries + kCheck.substr(0, 60) + "\n", "line 2 is damaged"},
      {kSeries + "check at=nan offset=1 step=1 before=1 after=1 rate=2.000000 new-rate=2.000000\n",
       "line 2"},
      {kSeries + "check at=1 offset=90000 step=1 before=1 after=1 rate=2.000000 new-rate=2.000000\n",
       "line 2"},
      {kSeries + "check at=1 offset=1 step=1 before=1 after=1 rate=90000 new-rate=2.000000\n", "line 2"},
      {kSeries + "check at=1 offset=1 step=1 before=99999999999999999999 after=1 rate=2 new-rate=2\n",
       "line 2"},
      {kSeries + "check at=1 offset=1 step=1 before=1 after=1 rate=2 new-rate=2 extra=1\n", "line 2"},
      {kSeries + "check at=1e30 offset=1 step=1 before=1 after=1 rate=2 new-rate=2\n", "line 2"},
      // Seconds so far apart that their difference does not fit.
      {"series start=-9000000000000000000 rate=2.000000\n", "line 1"},
      {kSeries + "check at=1 offset=1 step=1 before=9000000000000000000 after=1 rate=2 new-rate=2\n",
       "line 2"},
      {kSeries + "check at=1 offset=1 step=1 before=1 after=-9000000000000000000 rate=2 new-rate=2\n",
       "line 2"},
      // A summary: points, then the resume line, then checks.
      {kSeries + kPoint + "point own=1 offset=2\n" + kResume, "line 3"},
      {kSeries + "point own=nan offset=1 level=0\n" + kResume, "line 2"},
      {kSeries + "point own=1 offset=1e30 level=0\n" + kResume, "line 2"},
      {kSeries + "point own=1 offset=1 level=99999999999\n" + kResume, "line 2"},
      {kSeries + "point own=1 offset=1 level=-1\n" + kResume, "line 2"},
      {kSeries + kPoint + "resume start=1 corrections=1 line-one=1 rate=2 level=-3\n", "line 3"},
      {kSeries + kPoint + "resume start=1 corrections=1 line-one=1 rate=2\n", "line 3"},
      {kSeries + kPoint + kPoint, "line 3"},  // no resume after the points
      {kSeries + kPoint + kCheck, "line 3"},
      {kSeries + kPoint + kResume + kPoint, "line 4"},
      {kSeries + kPoint + kResume + kResume, "line 4"},
      {kSeries + kPoint + kResume + kCheck + kPoint, "line 5"},
      {kSeries + kResume + kCheck + kResume, "line 4"},
      {kSeries + kPoint + "resume start=1 corrections=1 line-one=1 rate=90000\n", "line 3"},
      {kSeries + kPoint + "resume start=1 corrections=1 line-one=9000000000000000000 rate=2\n",
       "line 3"},
      {kSeries + kPoint + "resume start=1 corrections=1 rate=2 line-one=1\n", "line 3"},
      {"series start=1765000000 rate=1e999\n", "line 1"},
      {"series start=1765000000\n", "line 1"},
      {"series start=x rate=2\n", "line 1"},
      {kSeries + "\x01\xff binary\n", "line 2"},
      {kSeries + kCheck + "series\n", "line 3"},
      {std::string(kMostChecksBytes, '#'), "larger than"},
  };
  for (const auto& test : cases) {
    CheckHistory history;
    std::string error;
    // The printed text is cut to 200 characters because the last case is kMostChecksBytes long.
    EXPECT_FALSE(parseHistory(test.text, history, error)) << test.text.substr(0, 200);
    EXPECT_NE(error.find(test.error), std::string::npos)
        << "text: " << test.text.substr(0, 200) << "\nerror: " << error;
  }
}

TEST(CheckHistory, ASummaryReadsBackAndTheSeriesGoesOnFromItsResume) {
  const FitPoint point{86400.25L, -2.5L, 3};
  // The members are start, corrections, lineOne, rate and level. The rate differs from the 2.0 of
  // kSeries, so the checks below can tell which of the two is in force.
  const SeriesResume resume{1765000000.5L, 12.25L, 1765432101, -1.5L, 2};
  CheckHistory history;
  std::string error;
  // A note may stand between the points and the resume line, and the points keep the order in
  // which they were written.
  ASSERT_TRUE(parseHistory(kSeries + formatPointLine(point) + formatPointLine(FitPoint{0, 0}) +
                               "# a note\n" + formatResumeLine(resume),
                           history, error))
      << error;
  ASSERT_TRUE(history.resumed);
  ASSERT_EQ(history.summary.size(), 2u);
  EXPECT_EQ(history.summary[0].ownTime, point.ownTime);
  EXPECT_EQ(history.summary[0].offset, point.offset);
  EXPECT_EQ(history.summary[0].level, point.level);
  EXPECT_EQ(formatResumeLine(history.resume), formatResumeLine(resume));

  const SeriesPoints series = rebuildSeries(history);
  // With a summary, no point is added for the series start: two points in, two out. kSummarised
  // marks points that have no check in the history behind them.
  ASSERT_EQ(series.points.size(), 2u);
  EXPECT_EQ(series.checkOf, (std::vector<std::size_t>{kSummarised, kSummarised}));
  // A check where the resume line leaves the series: line 1 and rate follow.
  long double ownTime = 0, corrections = 0;
  ASSERT_TRUE(placeInSeries(series, resume.lineOne, resume.rate, resume.start + 100000, ownTime,
                            corrections));
  EXPECT_EQ(corrections, resume.corrections);
  EXPECT_EQ(ownTime, 100000 - resume.corrections);
  // The resume left the rate at -1.5, so 2.0 does not follow from it, although the series line
  // itself says 2.0.
  EXPECT_FALSE(placeInSeries(series, resume.lineOne, 2.0L, resume.start, ownTime, corrections));
}

TEST(CheckHistory, EmptyOrCommentsOnlyHoldNoSeries) {
  for (const std::string text : {"", "\n\n", "# only a note\n"}) {
    CheckHistory history;
    std::string error;
    // Success does not mean there is a series to work with; callers have to look at hasSeries as
    // well.
    EXPECT_TRUE(parseHistory(text, history, error)) << error;
    EXPECT_FALSE(history.hasSeries);
  }
}

// Checks chained through time.dat: a check whose line 1 or rate does not
// follow from the one before begins the series afresh.
TEST(CheckHistory, AChainBrokenByATimeDatThatDidNotLandBeginsAfresh) {
  CheckHistory history;
  history.hasSeries = true;
  history.start = 1000000;
  history.rate = 2.0L;
  CheckRecord first{1000000 + 864000.0L, 20.0L, 20.0L, 1000000 + 777600, 1000000 + 864020, 2.0L, 2.5L};
  history.checks = {first};
  SeriesPoints series = rebuildSeries(history);
  EXPECT_TRUE(series.restartedBecause.empty());
  ASSERT_EQ(series.points.size(), 2u);

  // The next check found the old rate: the first check's time.dat is not the one in use.
  CheckRecord second{first.at + 864000, 5.0L, 5.0L, first.after, first.after + 864005, 2.0L, 2.0L};
  history.checks.push_back(second);
  series = rebuildSeries(history);
  EXPECT_NE(series.restartedBecause.find("rate"), std::string::npos);
  // The series begins again at the check that did not fit: the start and the first check both go,
  // and checkOf holds 1, that check's index in history.checks.
  ASSERT_EQ(series.points.size(), 1u);
  EXPECT_EQ(series.checkOf[0], 1u);

  // A line 1 earlier than the check before left it.
  history.checks[1].rate = 2.5L;
  history.checks[1].before = first.after - 100;
  series = rebuildSeries(history);
  EXPECT_NE(series.restartedBecause.find("line 1"), std::string::npos);
}

TEST(CheckHistory, ATimeDatLineOneTooFarFromTheSeriesCannotBePlaced) {
  CheckHistory history;
  history.hasSeries = true;
  // This and the 9000000000000000000 below each fit a signed 64-bit integer, but they lie 1.3e19
  // apart, beyond its limit of about 9.22e18.
  history.start = -4000000000000000000;
  history.rate = 2.0L;
  const SeriesPoints series = rebuildSeries(history);
  long double ownTime = 0, corrections = 0;
  EXPECT_FALSE(placeInSeries(series, 9000000000000000000, 2.0L, 1.8e9L, ownTime, corrections));
  EXPECT_TRUE(placeInSeries(series, history.start + 86400, 2.0L, 1.8e9L, ownTime, corrections));
}

TEST(StateWithChecks, ASettingsRunCommitsTheSeriesStartBesideTimeDat) {
  MemoryState state, checks;
  StateWithChecks store(state, checks);
  // Has to precede stage, which takes the start and rate of the new series from the first two
  // lines of the text it is given.
  store.startSeries();
  ASSERT_TRUE(store.stage("1765000000\r\n2.000000\r\nrest").ok());
  // Staging alone must leave checks.dat unwritten; the series line appears with the commit.
  EXPECT_FALSE(checks.stored);
  ASSERT_TRUE(store.commit().ok());
  ASSERT_TRUE(checks.stored);
  EXPECT_NE(checks.stored->find(kSeries), std::string::npos) << *checks.stored;

  // A failed stage of either leaves both as they were.
  MemoryState state2, checks2;
  checks2.failStage = true;
  StateWithChecks failing(state2, checks2);
  failing.startSeries();
  EXPECT_FALSE(failing.stage("1765000000\r\n2.000000").ok());
  // The failure is in the checks store, yet time.dat must not stay staged either, or half of the
  // pair would be left waiting.
  EXPECT_FALSE(state2.staged);
}

}  // namespace
