/*
 * Drives the program's real entry points, runSkewfix and runCheck, against an in-memory clock and
 * store, so tests can play out a machine's life. Clock and store persist between calls, so each
 * run starts from what the last one left, while streams are new and output is replaced.
 */
#include "check_simulation.h"

#include <sstream>
#include <streambuf>

#include "skewfix.h"

bool SimulatedMachine::settings(const std::string& rate) {
  std::istringstream in(rate + "\n");
  std::ostringstream out;
  const bool finished = runSkewfix(Mode::kSettings, clock, store, in, out).ok();
  output = out.str();
  return finished;
}

bool SimulatedMachine::boot() {
  std::istringstream in;
  std::ostringstream out;
  const bool finished = runSkewfix(Mode::kNormal, clock, store, in, out).ok();
  output = out.str();
  return finished;
}

bool SimulatedMachine::check(long double observationError, const RateEstimator& estimate,
                             bool stepByFit) {
  CheckOptions options;
  options.offsetGiven = true;
  // Positive when the clock is behind, the opposite sign of error(): clock 998, true time 1000 and
  // observation error 0.1 give 2.1.
  options.offset = trueTime - clock.time + observationError;
  options.estimate = estimate;
  options.stepByFit = stepByFit;
  std::istringstream in;
  std::ostringstream out;
  RunOutcome outcome;
  const Status status = runCheck(options, clock, store, in, out, outcome);
  // A failed check leaves only its message in output; what it had printed is lost.
  output = status.ok() ? out.str() : status.message();
  return status.ok();
}

namespace {

// Input that asks the person for each line only when the program reads it,
// so that the person answers what was printed by then.
class PersonInput : public std::streambuf {
 public:
  PersonInput(const SimulatedMachine::Person& person, const std::ostringstream& shown)
      : person_(person), shown_(shown) {}

 protected:
  // Runs only when the previous line is used up. The added newline lets a line read finish without
  // asking for the next answer early, and gives an empty answer a first character to return.
  int_type underflow() override {
    const std::optional<std::string> line = person_(shown_.str());
    if (!line) return traits_type::eof();
    line_ = *line + "\n";
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(line_[0]);
  }

 private:
  const SimulatedMachine::Person& person_;
  const std::ostringstream& shown_;
  // The read pointers point into this string, so it must outlive the call.
  std::string line_;
};

}  // namespace

bool SimulatedMachine::checkTyped(const Person& person, const RateEstimator& estimate,
                                  bool stepByFit) {
  CheckOptions options;
  options.estimate = estimate;
  options.stepByFit = stepByFit;
  std::ostringstream out;
  PersonInput input(person, out);
  std::istream in(&input);
  RunOutcome outcome;
  const Status status = runCheck(options, clock, store, in, out, outcome);
  output = status.ok() ? out.str() : status.message();
  return status.ok();
}

long double SimulatedMachine::storedRate() const {
  Seconds lastAdjusted = 0;
  long double rate = 0;
  if (state.stored) loadState(*state.stored, lastAdjusted, rate);
  return rate;
}
