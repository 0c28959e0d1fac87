#include "transaction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "fakes.h"

namespace {

constexpr long double kStart = 1765000000.25L;

// A store that notes where the clock stood, in whole seconds from the start,
// at each of its steps.
class NotingState : public MemoryState {
 public:
  explicit NotingState(const FakeClock& clock) : clock_(clock) {}
  Status stage(const std::string& text) override {
    note("stage");
    return MemoryState::stage(text);
  }
  Status commit() override {
    note("commit");
    return MemoryState::commit();
  }
  void discard() override {
    note("discard");
    MemoryState::discard();
  }

  std::string notes;

 private:
  void note(const char* step) {
    notes += (notes.empty() ? "" : " ") + std::string(step) + "@" +
             std::to_string(std::llround(clock_.time - kStart));
  }

  const FakeClock& clock_;
};

// The new state is beside the old before the clock moves, replaces it only
// after, and on a failure is discarded only once the clock is back.
TEST(Transaction, StagesBeforeTheClockMovesAndDiscardsOnlyOnceItIsBack) {
  enum class Fault { kNone, kMove, kCommit };
  static const struct {
    Fault fault;
    const char* notes;
  } cases[] = {
      {Fault::kNone, "stage@0 commit@2"},
      {Fault::kMove, "stage@0 discard@0"},
      {Fault::kCommit, "stage@0 commit@2 discard@0"},
  };
  for (const auto& c : cases) {
    FakeClock clock(kStart);
    clock.refuseFromStep = c.fault == Fault::kMove ? 0 : SIZE_MAX;
    NotingState state(clock);
    state.failCommit = c.fault == Fault::kCommit;
    RunChange change;
    change.state = "new";
    change.moves.push_back(ClockChange::correction(2, 2.0L));

    EXPECT_EQ(carryOut(clock, state, change).ok(), c.fault == Fault::kNone) << c.notes;
    EXPECT_EQ(state.notes, c.notes);
    EXPECT_EQ(state.stored, c.fault == Fault::kNone ? std::optional<std::string>("new")
                                                    : std::nullopt);
  }
}

// A slewed correction beyond the kernel's pace (part step, part slew), then
// a second move: on a failure the moves made are undone, the latest first,
// each exactly, so the clock and its pending slew are as before; an undo that
// fails stops the undoing, and the line says how far off the clock is left.
TEST(Transaction, UndoesItsMovesLatestFirstAndSaysWhatItCouldNot) {
  static const struct {
    ClockChange second;
    std::size_t refuseFromStep;  // moves and undos, counting from 0
    const char* message;
    std::size_t undos;
    long double moved;  // the clock's step from the start, afterwards
    long double pending;
  } cases[] = {
      {ClockChange::exactStep(0.3L), SIZE_MAX,
       "cannot replace time.dat: Input/output error; the clock's move was taken back and time.dat "
       "left as it was",
       2, 0, 0.25L},
      {ClockChange::correction(INT64_MAX, 120.0L), SIZE_MAX,
       "a slew of 9223372036854775807 s is out of range; the clock's move was taken back and "
       "time.dat left as it was",
       1, 0, 0.25L},
      {ClockChange::exactStep(0.3L), 2,
       "cannot replace time.dat: Input/output error, and stepping the clock back failed too "
       "(cannot step the system clock by -0.300000 s: Operation not permitted): the clock is "
       "120.300000 s off the recorded state",
       0, 119.8L + 0.3L, 0.45L},
      {ClockChange::exactStep(0.3L), 3,
       "cannot replace time.dat: Input/output error, and stepping the clock back failed too "
       "(cannot step the system clock by -120 s: Operation not permitted): the clock is 120 s "
       "off the recorded state",
       1, 119.8L, 0.45L},
  };
  for (const auto& c : cases) {
    FakeClock clock(kStart);
    clock.slews = true;
    clock.pendingSlew = 0.25L;
    clock.refuseFromStep = c.refuseFromStep;
    MemoryState state;
    state.stored = "old";
    state.failCommit = true;
    RunChange change;
    change.state = "new";
    change.moves = {ClockChange::correction(120, 120.0L), c.second};

    EXPECT_EQ(carryOut(clock, state, change).message(), c.message);
    EXPECT_EQ(clock.undos, c.undos) << c.message;
    EXPECT_NEAR(static_cast<double>(clock.time - kStart - c.moved), 0, 1e-9) << c.message;
    EXPECT_EQ(clock.pendingSlew, c.pending) << c.message;
    EXPECT_EQ(state.stored, "old");
    EXPECT_FALSE(state.staged);
  }
}

}  // namespace
