#ifndef SKEWFIX_JOURNAL_H_
#define SKEWFIX_JOURNAL_H_

#include <string>
#include <vector>

#include "run_outcome.h"

// The one line each run leaves in the system journal: a sentence for people,
// and upper-case fields for machines (journalctl -o verbose shows them), with
// a MESSAGE_ID for each kind of event.
struct JournalEntry {
  int priority = 6;              // syslog(3)'s: LOG_ERR 3, LOG_WARNING 4, LOG_NOTICE 5, LOG_INFO 6
  std::string message;
  std::vector<std::string> fields;  // "NAME=value": MESSAGE_ID first, then SKEWFIX_*
};

// What a finished run did.
JournalEntry outcomeEntry(const RunOutcome& outcome);

// True when the run's correction or check stepped the RTC.
bool steppedHardwareClock(const RunOutcome& outcome);
// What a boot without an RTC, or before its RTC has come, leaves the time.
inline constexpr char kTimeUnknownText[] =
    "no hardware clock kept the time while the machine was off: the time is unknown until a "
    "check ('skewfix --calibrate')";
inline constexpr char kRtcAwaitedText[] =
    "the hardware clock's driver has not loaded yet, so nothing was corrected: the first run "
    "after the kernel has set the clock from it corrects the time off";

// A run that failed; `message` is the line it gave on standard error.
JournalEntry failureEntry(const std::string& message);

// The line a person at a console also gets on standard error about a run that
// finished, or "" when the dialogue said all there is.
std::string consoleNotice(const RunOutcome& outcome);

// Where the entries go. SystemJournal is the real one.
class Journal {
 public:
  virtual ~Journal() = default;

  // True once the journal has the entry.
  virtual bool send(const JournalEntry& entry) = 0;

  // True when standard error already goes to the journal (a service's), so a
  // line that an entry carries need not be written there too.
  virtual bool carriesStandardError() = 0;
};

// The systemd journal through its native protocol; syslog(3) where there is no
// journal.
class SystemJournal : public Journal {
 public:
  bool send(const JournalEntry& entry) override;
  bool carriesStandardError() override;
};

#endif  // SKEWFIX_JOURNAL_H_
