#ifndef SKEWFIX_STATE_FILE_H_
#define SKEWFIX_STATE_FILE_H_

#include <signal.h>

#include <optional>
#include <string>
#include <string_view>

#include "clock.h"
#include "status.h"

// time.dat: the correction state carried from one run to the next.
//
//   <the moment up to which the drift is made up, whole seconds>
//   <rate in seconds per day, six decimals>
//   The above two numbers represent time at last adjustment and
//   the rate used for adjustment.
//   Days since last adjustment: <days, six decimals>
//   The adjustment made was: <seconds>
//
// Lines end in CR LF, except the last, which has no line end. Only the first
// two numbers are ever read back; the rest is for people.

inline constexpr char kStateFileName[] = "time.dat";

// The whole text of a state file.
std::string formatState(Seconds lastAdjusted, long double rate, double days,
                        Seconds adjustment);

// `state` with lines 5 and 6, the days and the adjustment, taken from
// `before` where it has them: a rewrite that makes no adjustment of its own
// (a new rate, or the RTC set in the run that made the correction) leaves them
// saying what the last adjustment was.
std::string withAdjustmentOf(const std::string& state, std::string_view before);

// Reads the two leading numbers of a state file's text. Each value is replaced
// only when it is read; reading stops at the first that is not there, so a
// text without a usable first number leaves both alone.
void loadState(std::string_view text, Seconds& lastAdjusted, long double& rate);

// Where the state is kept. Abstract so that the run can be tested without a
// disk; StateFile is the real one.
class StateStore {
 public:
  virtual ~StateStore() = default;

  // Makes this run the only one that works on the state until it ends, or
  // says that another run already is.
  virtual Status lock() = 0;

  // Sets `text` to the stored text (its first part if it is very large;
  // empty for something that is not a file, such as a FIFO), or to nothing
  // when there is no state yet. An error when the state is there but cannot
  // be read: a run must not take it for no state and start afresh.
  virtual Status read(std::optional<std::string>& text) = 0;

  // Puts `text` durably beside the current state, without replacing it yet.
  virtual Status stage(const std::string& text) = 0;

  // Replaces the current state with the staged text in one step.
  virtual Status commit() = 0;

  // Drops the staged text, leaving the current state as it is.
  virtual void discard() = 0;

  // Says that the state staged next is a settings run's, which begins a new
  // series of checks (see check_history.h). Only a store that keeps the
  // checks beside the state acts on it.
  virtual void startSeries() {}
};

// time.dat in a directory. The new state is written and synced to a file
// beside it, then renamed over it, so time.dat always holds either the old
// state or the new one, whatever happens in between. From the stage on,
// signals that would end the process are held back, so that an interrupted
// run cannot stop between stepping the clock and recording it; once commit
// has recorded the correction, those held are dropped. After a failed stage
// or a discard they are held until the store ends, so that the run can say
// what it left first.
// The lock is flock() on the directory: it creates no file and goes with the
// process, so it cannot go stale.
//
// The same mechanism keeps other files of the state beside time.dat: give
// their name and the most bytes read. Only the time.dat store is locked.
class StateFile : public StateStore {
 public:
  explicit StateFile(const std::string& directory, const char* name = kStateFileName,
                     std::size_t mostBytesRead = 64 * 1024);
  ~StateFile() override;
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  Status lock() override;
  Status read(std::optional<std::string>& text) override;
  Status stage(const std::string& text) override;
  Status commit() override;
  void discard() override;

 private:
  void holdSignals();
  void dropHeldSignals();
  void releaseSignals();

  std::string directory_;
  std::string path_;
  std::string stagedPath_;
  std::size_t mostBytesRead_;
  int lockFd_ = -1;
  bool signalsHeld_ = false;
  sigset_t signalsBefore_{};
};

#endif  // SKEWFIX_STATE_FILE_H_
