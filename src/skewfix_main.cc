#include <iostream>
#include <string>

#include "clock.h"
#include "command_line.h"
#include "journal.h"
#include "skewfix.h"
#include "state_file.h"

namespace {

// Logs `entry`, and writes `line` on standard error unless the entry went to
// the journal that standard error goes to as well.
void report(Journal& journal, const JournalEntry& entry, const std::string& line) {
  std::cout.flush();
  if (journal.send(entry) && journal.carriesStandardError()) return;
  if (!line.empty()) std::cerr << line << '\n';
}

int correct(Mode mode) {
  LinuxClock clock;
  StateFile state(".");
  SystemJournal journal;
  RunOutcome outcome;
  const Status status = runSkewfix(mode, clock, state, std::cin, std::cout, outcome);
  if (!status.ok()) {
    report(journal, failureEntry(status.message()), "skewfix: " + status.message());
    return 1;
  }
  outcome.withoutHardwareClock = clock.steppedWithoutHardwareClock();
  report(journal, outcomeEntry(outcome), consoleNotice(outcome));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Command command = parseCommandLine(argc, argv);
  switch (command.action) {
    case Action::kHelp:
      std::cout << kUsage;
      return 0;
    case Action::kVersion:
      std::cout << "skewfix " SKEWFIX_VERSION "\n";
      return 0;
    case Action::kUsageError:
      std::cerr << "skewfix: " << command.error << "; see 'skewfix --help'\n";
      return 2;
    case Action::kSettings:
      return correct(Mode::kSettings);
    case Action::kCorrect:
      return correct(Mode::kNormal);
    case Action::kStatus:
    case Action::kCalibrate:
      break;
  }
  std::cerr << "skewfix: this build cannot do that yet\n";
  return 1;
}
