#ifndef SKEWFIX_KEEPING_REPORT_H_
#define SKEWFIX_KEEPING_REPORT_H_

#include <string>
#include <vector>

#include "clock_keeping.h"
#include "journal.h"

// What a keeping run tells the journal: the state of both clocks, as fields
// added to the run's own entry or, for a run that only kept the clocks, in an
// entry of its own; and a warning for each thing a person should look at
// (another program set the kernel's frequency, the RTC jumped, the RTC or
// clocks.dat could not be used).

// True when the run had clocks to keep (not under network time).
bool keptClocks(const KeepingOutcome& kept);

// The entry of a run that only kept the clocks.
JournalEntry keepingEntry(const KeepingOutcome& kept);

// Adds the clocks' fields to another run's entry, and the boot's slew to its
// sentence; `rtcStepped`: that run's correction or check stepped the RTC.
void addKeepingFields(const KeepingOutcome& kept, JournalEntry& entry, bool rtcStepped = false);

// The entry of a finished run: what it did (outcomeEntry), with what keeping
// the clocks found; for a run that only kept the clocks, keepingEntry.
JournalEntry runEntry(const RunOutcome& outcome, const KeepingOutcome& kept);

std::vector<JournalEntry> keepingWarnings(const KeepingOutcome& kept);

#endif  // SKEWFIX_KEEPING_REPORT_H_
