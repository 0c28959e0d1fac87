#include "trim_keeping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "clock_keeping.h"
#include "clocks_file.h"
#include "correction.h"
#include "fakes.h"
#include "keeping_report.h"

namespace {

constexpr long double kStart = 1765000000.0L;
constexpr long double kDay = 86400;

// A board whose RTC chip, behind `driver`, loses `rtcLoses` s/day, and whose
// system clock keeps true time; time.dat has the RTC's rate right, and the
// timer keeps the clocks every quarter of an hour.
struct Board {
  Board(const std::string& driver, long double rtcLoses) : clock(kStart + 0.25L) {
    FakeRtc rtc = withTrimOf(FakeRtc{}, driver);
    rtc.reading = kStart;
    rtc.crystalRate = [rtcLoses](long double) { return rtcLoses; };
    clock.rtc = rtc;
    clock.naturalRate = rtcLoses;  // the system clock too, as time.dat's rate says
    state.stored = formatState(static_cast<Seconds>(kStart), rtcLoses, 0, 0);
  }

  // Runs the timer for `days`; each trim the chip took is recorded with the
  // RTC's true rate just before and after it.
  void runTimer(long double days) {
    for (long double at = 0; at < days * kDay; at += 900) {
      clock.pass(900);
      const int writes = clock.trimWrites;
      const long double before = rtcRate();
      kept = KeepingOutcome();
      status = runKeeping(KeepingOptions(), clock, clock, clock, state, clocks, kept);
      ASSERT_TRUE(status.ok()) << status.message();
      ASSERT_FALSE(kept.failed()) << "day " << at / kDay;
      for (const JournalEntry& warning : keepingWarnings(kept)) warnings.push_back(warning.message);
      if (!kept.trim.text.empty()) journal.push_back(kept.trim.text);
      if (kept.trim.set) setEntry = keepingEntry(kept);
      if (clock.trimWrites != writes) trims.push_back({before, rtcRate()});
    }
  }
  // A run a day for `days`: past the 30 days between trims, quickly.
  void runDaily(int days) {
    for (int day = 0; day < days; ++day) {
      clock.pass(kDay - 900);
      runTimer(900 / kDay);
    }
  }
  long double rtcRate() const { return clock.rtc->rate(clock.trueTime); }
  ClocksState recorded() const {
    ClocksState read;
    EXPECT_TRUE(readClocks(clocks.stored.value_or(""), read).ok());
    return read;
  }

  struct Trim {
    long double before, after;  // the RTC's rate, s/day
  };
  FakeClock clock;
  MemoryState state;
  MemoryState clocks;
  KeepingOutcome kept;
  Status status = Status::Ok();
  std::vector<Trim> trims;
  std::vector<std::string> warnings;
  std::vector<std::string> journal;
  JournalEntry setEntry;  // the journal entry of the last run that set a trim
};

// Each driver's trim, in its own sign and steps, brings an RTC that loses
// 2 s/day or gains 3 s/day within a step of none. The M41T00 behind
// rtc-ds1307 speeds up for a positive offset: trimmed in the kernel's sign it
// lost 3.93, then 7.45 s/day.
TEST(TrimKeeping, EveryTrimMovesTheRtcsRateTowardNone) {
  for (const char* driver : {"rtc-ds1307", "rtc-pcf85063", "rtc-rv3028"}) {
    for (long double loses : {2.0L, -3.0L}) {
      Board board(driver, loses);
      board.runTimer(3);
      ASSERT_FALSE(board.trims.empty()) << driver << " " << loses;
      for (const Board::Trim& trim : board.trims) {
        EXPECT_LT(std::fabs(trim.after), std::fabs(trim.before)) << driver << " " << loses;
      }
      // Within a step (4.068 ppm, 0.35 s/day, at most).
      EXPECT_LT(std::fabs(board.rtcRate()), 0.36) << driver << " " << loses;
      EXPECT_TRUE(board.warnings.empty()) << driver << ": " << board.warnings.front();
      ASSERT_FALSE(board.journal.empty()) << driver;
      EXPECT_EQ(board.journal.front().rfind("RTC trim set from 0 ppb to ", 0), 0u) << board.journal.front();
      EXPECT_NE(board.setEntry.message.find("; RTC trim set from 0 ppb to "), std::string::npos)
          << board.setEntry.message;
      const std::string field = "SKEWFIX_RTC_TRIM=" + std::to_string(board.clock.rtc->trimPpb);
      EXPECT_NE(std::find(board.setEntry.fields.begin(), board.setEntry.fields.end(), field),
                board.setEntry.fields.end())
          << field;
    }
  }
}

// A chip that moves the other way from its driver's table (here a PCF85063
// that speeds up for a positive offset) is found out by the rate measured
// under the trim within a day: the trim is put back, the run says so, and
// the chip is trimmed no more.
TEST(TrimKeeping, ATrimThatMovesTheRateTheWrongWayIsPutBackForGood) {
  Board board("rtc-pcf85063", 1.0L);
  board.clock.rtc->trimSpeedsUpWhenPositive = true;
  board.runTimer(2.5L);
  ASSERT_EQ(board.trims.size(), 2u);
  EXPECT_GT(std::fabs(board.trims[0].after), std::fabs(board.trims[0].before));
  EXPECT_NEAR(static_cast<double>(board.trims[1].after), 1.0, 1e-9) << "put back";
  EXPECT_EQ(board.clock.rtc->trimPpb, 0);
  ASSERT_EQ(board.warnings.size(), 1u);
  EXPECT_EQ(board.warnings[0].rfind("RTC trim put back from -12207 ppb to 0 ppb: it moved the "
                                    "hardware clock's rate by +",
                                    0),
            0u)
      << board.warnings[0];
  EXPECT_NE(board.warnings[0].find("skewfix sets no trim on this rtc-pcf85063 chip again"),
            std::string::npos);
  EXPECT_EQ(board.recorded().trimStoppedDriver, "rtc-pcf85063");
  // Past the 30 days between trims, none again.
  board.runDaily(32);
  EXPECT_EQ(board.clock.trimWrites, 2);
}

// A trim the RTC refuses (the shipped units' /sys is read-only, and a driver
// without the ioctl) is a warning, not a failed run, and is tried again a day
// later rather than at every run.
TEST(TrimKeeping, ATrimThatCannotBeSetIsAWarningOnceADay) {
  Board board("rtc-pcf85063", 2.0L);
  board.clock.rtc->trimRefusal = "cannot set the RTC trim /sys/class/rtc/rtc0/offset: Read-only file system";
  board.runTimer(3);  // ASSERTs that no run failed
  EXPECT_EQ(board.clock.trimWrites, 0);
  ASSERT_EQ(board.warnings.size(), 2u) << "the day after the first day of samples, and the next";
  EXPECT_EQ(board.warnings[0],
            "cannot set the RTC trim /sys/class/rtc/rtc0/offset: Read-only file system; the RTC "
            "trim stays at 0 ppb and skewfix tries again in a day");
  EXPECT_FALSE(board.recorded().hasTrimFound);
}

// The value found before skewfix's first trim is recorded; a line 'no-trim'
// in clocks.dat turns trimming off: the next run puts that value back and
// journals it, and no trim is set again.
TEST(TrimKeeping, NoTrimPutsBackTheTrimFoundBeforeTheFirst) {
  Board board("rtc-rv3028", 1.0L);
  board.clock.rtc->trimPpb = 1907;  // set by the board's maker
  board.state.stored = formatState(static_cast<Seconds>(kStart), 1.0L + 1907 * 86400e-9L, 0, 0);
  board.runTimer(1.5L);
  ASSERT_EQ(board.clock.trimWrites, 1);
  EXPECT_EQ(board.recorded().trimFound, 1907);
  ASSERT_TRUE(board.clocks.stored.has_value());
  board.clocks.stored = *board.clocks.stored + "no-trim\n";
  board.journal.clear();
  board.runTimer(900 / kDay);
  EXPECT_EQ(board.clock.rtc->trimPpb, 1907);
  ASSERT_EQ(board.journal.size(), 1u);
  EXPECT_NE(board.journal[0].find("to 1907 ppb, the trim it had before skewfix's first: trimming is "
                                  "turned off (no-trim in clocks.dat)"),
            std::string::npos)
      << board.journal[0];
  EXPECT_TRUE(board.kept.rtcWritten) << "the RTC is made right as its rate changes";
  board.runDaily(40);
  EXPECT_EQ(board.clock.trimWrites, 2);
  EXPECT_TRUE(board.recorded().trimOff);
}

}  // namespace
