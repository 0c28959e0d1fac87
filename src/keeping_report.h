#ifndef SKEWFIX_KEEPING_REPORT_H_
#define SKEWFIX_KEEPING_REPORT_H_

#include <string>
#include <vector>

#include "clock_keeping.h"
#include "journal.h"

// What a keeping run tells the journal: one entry with the state of both
// clocks, and a warning of its own for each thing a person should look at
// (another program set the kernel's frequency, the RTC jumped, the RTC or
// clocks.dat could not be used). Empty when the run had nothing to keep.
std::vector<JournalEntry> keepingEntries(const KeepingOutcome& kept);

#endif  // SKEWFIX_KEEPING_REPORT_H_
