#include "transaction.h"

#include <cmath>

#include "real_number.h"

namespace {

// How a failure's line ends, for each set of files.
struct Wording {
  const char* nothingChanged;  // neither the clock nor the files changed
  const char* filesKept;       // the clock said what became of itself
  const char* takenBack;       // the clock's moves were taken back: steps or slews
};

const Wording& wordingFor(StateFiles files) {
  static const Wording kTimeDat{
      "; the clock and time.dat were left as they were",
      "; time.dat was left as it was",
      "; the clock's move was taken back and time.dat left as it was",
  };
  static const Wording kBoth{
      "; the clock, time.dat and checks.dat were left as they were",
      "; time.dat and checks.dat were left as they were",
      "; the clock's move was taken back and time.dat and checks.dat left as they were",
  };
  return files == StateFiles::kTimeDat ? kTimeDat : kBoth;
}

long double secondsOf(const ClockChange& move) {
  return move.exact ? move.seconds : static_cast<long double>(move.whole);
}

// "2" for whole seconds, "0.300000" otherwise.
std::string secondsText(long double seconds) {
  if (seconds == std::trunc(seconds) && std::fabs(seconds) < 9e18L) {
    return std::to_string(static_cast<Seconds>(seconds));
  }
  return formatFixed6(seconds);
}

// After `failure`, takes back the moves `done` (the first ones of `change`),
// the latest first, then discards the staged state. `clockFailed`: the
// failure was a move's, whose message says what became of the clock.
Status takeBack(Clock& clock, StateStore& store, const RunChange& change,
              const std::vector<ClockMove>& done, const std::string& failure, bool clockFailed) {
  const Wording& wording = wordingFor(change.files);
  for (std::size_t i = done.size(); i-- > 0;) {
    if (Status back = clock.undo(done[i]); !back.ok()) {
      long double off = 0;
      for (std::size_t j = 0; j <= i; ++j) off += secondsOf(change.moves[j]);
      store.discard();
      return Status::Error(failure + ", and stepping the clock back failed too (" +
                           back.message() + "): the clock is " + secondsText(off) +
                           " s off the recorded state");
    }
  }
  store.discard();
  if (!done.empty()) return Status::Error(failure + wording.takenBack);
  return Status::Error(failure + (clockFailed ? wording.filesKept : wording.nothingChanged));
}

}  // namespace

Status carryOut(Clock& clock, StateStore& store, const RunChange& change) {
  if (Status staged = store.stage(change.state); !staged.ok()) {
    return Status::Error(staged.message() + nothingChanged(change.files));
  }
  std::vector<ClockMove> done;
  for (const ClockChange& move : change.moves) {
    ClockMove made;
    const Status moved = move.exact ? clock.stepExact(move.seconds, made)
                                    : clock.correct(move.whole, move.rate, made);
    if (!moved.ok()) return takeBack(clock, store, change, done, moved.message(), true);
    done.push_back(made);
  }
  if (Status committed = store.commit(); !committed.ok()) {
    return takeBack(clock, store, change, done, committed.message(), false);
  }
  return Status::Ok();
}

std::string nothingChanged(StateFiles files) { return wordingFor(files).nothingChanged; }
