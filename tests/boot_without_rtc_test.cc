#include "boot_without_rtc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>

#include "clock_runs.h"
#include "correction.h"
#include "fake_machine.h"
#include "journal.h"
#include "state_file.h"
#include "test_support.h"

namespace {

constexpr long double kStart = 1765000000.3L;
constexpr long double kHour = 3600;
constexpr long double kDay = 86400;

// A machine set up by a settings run at kStart, its system clock losing
// `systemRate` s/day, and an RTC losing `rtcRate` s/day if given.
struct Board : FakeMachine {
  explicit Board(long double systemRate, std::optional<long double> rtcRate = std::nullopt)
      : FakeMachine(kStart, true) {
    clock.naturalRate = systemRate;
    if (rtcRate) clock.rtc = FakeRtc{kStart, [rate = *rtcRate](long double) { return rate; }};
  }

  RunReport settings(const std::string& typed) {
    std::istringstream in(typed + "\n");
    std::ostringstream out;
    return correctClocks(machine, Mode::kSettings, Motion::kStep, in, out);
  }
  RunReport correct(Motion motion, Occasion occasion = Occasion::kRunning) {
    std::istringstream none;
    std::ostringstream out;
    return correctClocks(machine, Mode::kNormal, motion, none, out, occasion);
  }
  RunReport check() {
    CheckOptions options;
    options.offsetGiven = true;
    options.offset = clock.trueTime - clock.time;
    std::istringstream none;
    std::ostringstream out;
    return checkClocks(machine, options, none, out);
  }
  // Up for `seconds` with the timer's runs every quarter of an hour.
  void up(long double seconds) {
    for (long double at = 0; at + 900 <= seconds; at += 900) {
      clock.pass(900);
      correct(Motion::kSlew);
    }
  }
  // The shutdown run, `seconds` off, a boot and the boot's run.
  RunReport reboot(long double seconds) {
    correct(Motion::kSlew, Occasion::kShutdown);
    clock.powerOff();
    clock.pass(seconds);
    clock.boot();
    clock.pass(6);
    return correct(Motion::kStep);
  }
  long double lineTwo() const {
    Seconds lineOne = 0;
    long double rate = 0;
    loadState(*state.stored, lineOne, rate);
    return rate;
  }
  long double error() const { return clock.time - clock.trueTime; }

};

// A board without an RTC: at power on the clock starts at systemd's build
// time, weeks back. The boot's run neither refuses nor corrects drift across
// a time off it cannot know: it sets the clock forward to the time saved as
// the board went down, and says the time is unknown until a check.
TEST(BootWithoutRtc, SetsTheClockForwardToTheTimeSavedAndSaysTheTimeIsUnknown) {
  Board board(2.0L);
  board.clock.startsFrom = kStart - 30 * kDay;
  ASSERT_TRUE(board.settings("2").status.ok());
  board.up(8 * kHour);
  const long double wentDownAt = board.clock.time;
  const RunReport boot = board.reboot(10 * kHour);
  ASSERT_TRUE(boot.status.ok()) << boot.status.message();
  EXPECT_GE(board.clock.time, wentDownAt);
  EXPECT_LT(board.clock.time, wentDownAt + 60);
  const JournalEntry entry = outcomeEntry(boot.outcome);
  EXPECT_NE(entry.message.find("the time is unknown until a check"), std::string::npos)
      << entry.message;
  // The drift counts from the boot: a day later, the runs have made up a
  // day's drift, and no drift over the time off besides.
  const long double booted = board.clock.time;
  board.up(kDay);
  EXPECT_NEAR(static_cast<double>(board.clock.time - booted - kDay), 0.0, 0.5);
}

// A board whose RTC driver is a module that loads a minute into the boot,
// after the unit's wait: the boot's run leaves the clocks and time.dat alone,
// the kernel sets the clock from the RTC when its driver comes (its second +
// 0.5 s), and the first timer's run makes the boot's correction, slewing it:
// the RTC's drift over the time off, and the kernel's fraction of a second,
// once, though the drift is still being slewed when the run times the RTC.
TEST(LateRtc, TheFirstRunAfterTheDriverCorrectsTheTimeOff) {
  static const struct {
    long double rate;  // s/day, both clocks
    long double offFor;
  } cases[] = {
      {10, kDay},
      {-10, kDay},
      {2, 15 * kHour},    // 1.25 s: one whole second and a fraction
      {0.9L, 11 * kHour},  // 0.41 s: no whole second to correct
      {-17.3L, kDay + 7000},
  };
  for (const auto& c : cases) {
    const std::string label = "rate " + std::to_string(static_cast<double>(c.rate)) + ", off " +
                              std::to_string(static_cast<double>(c.offFor));
    Board board(c.rate, c.rate);
    board.clock.rtcDriverLoadsAfter = 60;
    board.clock.startsFrom = kStart - 30 * kDay;
    ASSERT_TRUE(board.settings(std::to_string(static_cast<double>(c.rate))).status.ok());
    const std::string before = *board.state.stored;
    board.clock.powerOff();
    board.clock.pass(c.offFor);
    board.clock.boot();
    board.clock.pass(6);
    const RunReport boot = board.correct(Motion::kStep);
    ASSERT_TRUE(boot.status.ok()) << boot.status.message();
    EXPECT_EQ(*board.state.stored, before) << label;
    EXPECT_TRUE(board.clock.kernelSteps.empty()) << label;
    board.clock.pass(900);
    const RunReport first = board.correct(Motion::kSlew);
    ASSERT_TRUE(first.status.ok() && first.keeping.ok()) << label << ": " << first.keeping.message();
    EXPECT_NE(first.kept.phaseSlewed, 0) << label;
    // Its slew done (at 500 ppm, 20 s of drift in under 12 hours).
    board.up(12 * kHour);
    EXPECT_NEAR(static_cast<double>(board.error()), 0.0, 2e-3) << label;
  }
}

// A board without an RTC, rebooted daily, typed 1 s/day while its clock loses
// 2, checked on days 7, 14, 28 and 42: time.dat's rate, which the boot reads,
// follows the system clock's rate the checks learn.
TEST(BootWithoutRtc, TheRateTheBootReadsFollowsTheChecks) {
  Board board(2.0L);
  ASSERT_TRUE(board.settings("1").status.ok());
  for (int day = 1; day <= 42; ++day) {
    board.up(kDay - 900);
    board.reboot(0);
    if (day == 7 || day == 14 || day == 28 || day == 42) {
      const RunReport checked = board.check();
      ASSERT_TRUE(checked.status.ok()) << checked.status.message();
    }
  }
  EXPECT_NEAR(static_cast<double>(board.lineTwo()), 2.0, 0.05);
}

TEST(TimeFloorFile, KeepsTheTimeInTheFilesModificationTime) {
  TemporaryDirectory directory;
  TimeFloorFile floor(directory.path());
  EXPECT_FALSE(floor.read());
  ASSERT_TRUE(floor.save(1765000000).ok());
  ASSERT_TRUE(floor.save(1765000000.25L).ok());
  EXPECT_NEAR(static_cast<double>(*floor.read()), 1765000000.25, 1e-6);
  EXPECT_EQ(readBytes(directory.file(kTimeFloorFileName)), "");
  TimeFloorFile nowhere(directory.file("missing"));
  EXPECT_FALSE(nowhere.save(1765000000).ok());
}

}  // namespace
