/*
 * Checks the text of the state (written as six lines, read back as the longest usable start) and
 * the store that keeps it in a directory. The parsing tests work on strings alone; the others run
 * a store in a temporary directory and look at the real files afterwards. A write goes in two
 * phases: stage puts the new text in time.dat.new, then commit moves it over time.dat or discard
 * removes it. Signals raised between the phases are held back, so several tests raise real ones
 * and must restore the process's handlers and mask before they return.
 */
#include "state_file.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support.h"

namespace {

// Both numbers are rounded to six decimals, not cut: -0.0123456789 becomes -0.012346. The exact
// comparison also fixes the CR LF ends and the missing one after the last line.
TEST(FormatState, WritesSixCrLfLinesWithNoEndAfterTheLast) {
  EXPECT_EQ(formatState(1765086402, 2.0L, 1.0000231481481481, 2),
            "1765086402\r\n"
            "2.000000\r\n"
            "The above two numbers represent time at last adjustment and\r\n"
            "the rate used for adjustment.\r\n"
            "Days since last adjustment: 1.000023\r\n"
            "The adjustment made was: 2");
  EXPECT_EQ(formatState(4102444800, -0.0123456789L, 0.0, -1),
            "4102444800\r\n"
            "-0.012346\r\n"
            "The above two numbers represent time at last adjustment and\r\n"
            "the rate used for adjustment.\r\n"
            "Days since last adjustment: 0.000000\r\n"
            "The adjustment made was: -1");
}

// The two outputs are also inputs: what cannot be parsed leaves the caller's value alone. Parsing
// goes in order, so a bad first number leaves the rate unread too, even where "2.0" follows. In
// "123.5" the integer takes 123 and the rate parse goes on at ".5". An integer out of range is
// refused, while a rate out of range comes back as HUGE_VALL.
TEST(LoadState, TakesTheUsablePrefixAndLeavesTheRest) {
  static const struct {
    std::string text;
    Seconds lastAdjusted;
    long double rate;
  } cases[] = {
      {"1765000000\r\n2.500000\r\nThe above...", 1765000000, 2.5L},
      {"1765000000\n-3.000000", 1765000000, -3.0L},
      {"1765000000\r2.0\r", 1765000000, 2.0L},  // CR-only line ends
      {"0\r\n2.000000", 0, 2.0L},
      {"1765000000", 1765000000, -9.0L},          // no rate: it keeps its value
      {"1765000000\r\nabc\r\n2.0", 1765000000, -9.0L},
      {"123.5\r\n2.0", 123, 0.5L},  // the rate starts where the integer stops
      {"", -7, -9.0L},
      {"abc\r\n2.0", -7, -9.0L},
      {"1234567890123456789012345678901234567890\r\n2.0", -7, -9.0L},  // overflow
      {std::string("\0\0" "17\r\n2", 6), -7, -9.0L},
      {std::string("17\r\n2\0" "5", 6), 17, 2.0L},
      {"17\r\n1e5000", 17, HUGE_VALL},
  };
  for (const auto& c : cases) {
    // Marker values that none of the texts contain, so an output left alone can be told from one
    // set to zero.
    Seconds lastAdjusted = -7;
    long double rate = -9.0L;
    loadState(c.text, lastAdjusted, rate);
    EXPECT_EQ(lastAdjusted, c.lastAdjusted) << c.text;
    EXPECT_EQ(rate, c.rate) << c.text;
  }
}

// Exact equality holds although 1.23456789 was written: the text says 1.234568, and parsing that
// gives the same long double as the literal.
TEST(LoadState, ReadsBackWhatFormatStateWrote) {
  Seconds lastAdjusted = 0;
  long double rate = 0;
  loadState(formatState(-42, 1.23456789L, 3.5, 9), lastAdjusted, rate);
  EXPECT_EQ(lastAdjusted, -42);
  EXPECT_EQ(rate, 1.234568L);  // the rate as written: six decimals
}

// The order of the members matters: state_ and both paths are built from dir_, and since
// destruction runs backwards the store ends before its directory does.
class StateFileTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir_;
  StateFile state_{dir_.path()};
  std::string stateFile_ = dir_.file("time.dat");
  std::string stagedFile_ = dir_.file("time.dat.new");
};

TEST_F(StateFileTest, OnlyAMissingFileMeansNoState) {
  // Filled beforehand, so the test also shows that read empties the result instead of merely
  // leaving it unset.
  std::optional<std::string> text = "x";
  ASSERT_TRUE(state_.read(text).ok());
  EXPECT_FALSE(text);

  // A dangling symbolic link names no file either.
  std::filesystem::create_symlink(dir_.file("gone"), stateFile_);
  text = "x";
  ASSERT_TRUE(state_.read(text).ok());
  EXPECT_FALSE(text);
}

// Here too the text comes back empty, so a caller has to look at the status to tell an unreadable
// state from a missing one.
TEST_F(StateFileTest, AStateThatIsThereButCannotBeReadIsAnError) {
  // (EACCES needs a user without CAP_DAC_OVERRIDE: see end_to_end_test.sh.)
  static const struct {
    const char* what;
    void (*make)(const std::string& path);
    const char* error;
  } cases[] = {
      {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); },
       "Is a directory"},
      {"a loop of symbolic links",
       [](const std::string& path) { std::filesystem::create_symlink(path, path); },
       "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, because both create their own time.dat.
    TemporaryDirectory dir;
    StateFile state(dir.path());
    c.make(dir.file("time.dat"));
    std::optional<std::string> text = "x";
    EXPECT_EQ(state.read(text).message(),
              "cannot read " + dir.file("time.dat") + ": " + c.error) << c.what;
    EXPECT_FALSE(text) << c.what;
  }
}

TEST_F(StateFileTest, ReplacesTheFileOnlyOnCommit) {
  writeBytes(stateFile_, "old");
  ASSERT_TRUE(state_.stage("new").ok());
  // Between the phases both files exist, and a reader of time.dat still gets the old text.
  EXPECT_EQ(readBytes(stateFile_), "old");
  EXPECT_EQ(readBytes(stagedFile_), "new");
  ASSERT_TRUE(state_.commit().ok());
  EXPECT_EQ(readBytes(stateFile_), "new");
  EXPECT_FALSE(std::filesystem::exists(stagedFile_));

  std::optional<std::string> text;
  ASSERT_TRUE(state_.read(text).ok());
  EXPECT_EQ(text, "new");
}

// --status reads the state as a plain user: the files are readable by all
// (written by root alone) whatever the umask the run was started with, and
// whatever mode an older file had.
TEST_F(StateFileTest, WritesFilesReadableByAllWhateverTheUmask) {
  writeBytes(stateFile_, "old");
  ASSERT_EQ(::chmod(stateFile_.c_str(), 0600), 0);
  for (const mode_t mask : {0077, 0027, 0000}) {
    const mode_t before = ::umask(mask);
    // The umask belongs to the whole process, so the result is kept and asserted after the mask is
    // back: a failing ASSERT returns at once and would leave later tests with the changed mask.
    const bool staged = state_.stage("new").ok() && state_.commit().ok();
    ::umask(before);
    ASSERT_TRUE(staged);
    struct stat info {};
    ASSERT_EQ(::stat(stateFile_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "umask " << std::oct << mask;
  }
}

TEST_F(StateFileTest, ASignalHeldUntilTheCommitIsDroppedNotDelivered) {
  // SIGUSR1 was blocked before the run: it stays pending, as it was.
  sigset_t usr1, before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &before), 0);
  ASSERT_TRUE(state_.stage("new").ok());
  ASSERT_EQ(raise(SIGTERM), 0);  // would end this test binary if let through
  ASSERT_EQ(raise(SIGUSR1), 0);
  ASSERT_TRUE(state_.commit().ok());
  EXPECT_EQ(readBytes(stateFile_), "new");

  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGTERM), 0);
  EXPECT_EQ(sigismember(&pending, SIGUSR1), 1);
  const timespec noWait{};
  // Takes the pending SIGUSR1 off the queue before the old mask returns. Unblocking it while
  // pending would deliver it, and its default action ends the process.
  sigtimedwait(&usr1, nullptr, &noWait);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The type the language lets a signal handler write to.
volatile sig_atomic_t signalsDelivered = 0;
void countSignal(int) { ++signalsDelivered; }

// A run that fails once its state is staged says why before a signal held
// since the stage (a shutdown's SIGTERM) ends it: the discard keeps holding
// it, and it is let through when the store ends.
TEST_F(StateFileTest, ASignalHeldThroughAFailureIsLetThroughWhenTheStoreEnds) {
  struct sigaction counting {}, before {};
  counting.sa_handler = countSignal;
  ASSERT_EQ(sigaction(SIGUSR2, &counting, &before), 0);
  {
    // A store of its own rather than state_, so that its destructor runs inside the test, where
    // the delivery can be counted.
    StateFile state(dir_.path());
    ASSERT_TRUE(state.stage("new").ok());
    ASSERT_EQ(raise(SIGUSR2), 0);
    state.discard();
    EXPECT_FALSE(std::filesystem::exists(stagedFile_));
    EXPECT_EQ(signalsDelivered, 0);
  }
  EXPECT_EQ(signalsDelivered, 1);
  // Must come after the store has ended: with the default action back in place, the held SIGUSR2
  // would kill the test binary.
  sigaction(SIGUSR2, &before, nullptr);
}

TEST_F(StateFileTest, DiscardLeavesTheOldFile) {
  writeBytes(stateFile_, "old");
  // A leftover staged file must neither stop a new stage nor survive the discard.
  writeBytes(stagedFile_, "left by a killed run");
  ASSERT_TRUE(state_.stage("new").ok());
  state_.discard();
  EXPECT_EQ(readBytes(stateFile_), "old");
  EXPECT_FALSE(std::filesystem::exists(stagedFile_));
}

TEST_F(StateFileTest, ReadsOnlyTheStartOfAHugeFile) {
  writeBytes(stateFile_, "17\r\n2.0\r\n" + std::string(8 << 20, 'x'));
  std::optional<std::string> text;
  ASSERT_TRUE(state_.read(text).ok());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->substr(0, 9), "17\r\n2.0\r\n");
  // The file is over 8 MiB, the bound 1 MiB: the read has a limit, but its exact size is left
  // open.
  EXPECT_LT(text->size(), 1u << 20);
}

TEST_F(StateFileTest, AFifoIsPresentButHoldsNothing) {
  ASSERT_EQ(mkfifo(stateFile_.c_str(), 0600), 0);
  std::optional<std::string> text;
  ASSERT_TRUE(state_.read(text).ok());  // and does not wait for a writer
  // Empty text, not an absent one: the name exists. A plain blocking open of a FIFO would hang
  // here instead of failing.
  EXPECT_EQ(text, "");
}

// The refusal comes at the stage, before anything is written, since a file cannot be renamed over
// a directory at the commit.
TEST_F(StateFileTest, RefusesToStageOverADirectory) {
  std::filesystem::create_directory(stateFile_);
  const Status staged = state_.stage("new");
  EXPECT_FALSE(staged.ok());
  EXPECT_EQ(staged.message(), "cannot replace " + stateFile_ + ": it is a directory; move it out of the way");
  EXPECT_FALSE(std::filesystem::exists(stagedFile_));
}

TEST_F(StateFileTest, ReplacesASymbolicLinkWithoutWritingThroughIt) {
  const std::string target = dir_.file("elsewhere");
  writeBytes(target, "17\r\n2.0");
  std::filesystem::create_symlink(target, stateFile_);
  std::optional<std::string> text;
  ASSERT_TRUE(state_.read(text).ok());
  EXPECT_EQ(text, "17\r\n2.0");
  ASSERT_TRUE(state_.stage("new").ok());
  ASSERT_TRUE(state_.commit().ok());
  // Renaming replaces the link itself, so the file it pointed to keeps its bytes.
  EXPECT_FALSE(std::filesystem::is_symlink(stateFile_));
  EXPECT_EQ(readBytes(stateFile_), "new");
  EXPECT_EQ(readBytes(target), "17\r\n2.0");
}

TEST_F(StateFileTest, OneRunAtATimeHoldsTheDirectory) {
  ASSERT_TRUE(state_.lock().ok());
  {
    // A second store in the same process must be shut out as well, which fcntl's per-process
    // record locks would not do.
    StateFile second(dir_.path());
    EXPECT_EQ(second.lock().message(),
              "another skewfix run is working in " + dir_.path() +
                  " (perhaps 'skewfix adjust' waiting for an answer); nothing was changed: try "
                  "again once it has finished");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "the lock leaves no file behind";
}

// The constructor accepts a missing directory; the error appears at the first write and names the
// staged file.
TEST(StateFile, ReportsADirectoryItCannotWriteIn) {
  StateFile state("/nonexistent-skewfix-directory");
  const Status staged = state.stage("new");
  EXPECT_EQ(staged.message(),
            "cannot write /nonexistent-skewfix-directory/time.dat.new: No such file or directory");
}

}  // namespace
