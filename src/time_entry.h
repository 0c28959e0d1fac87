#ifndef SKEWFIX_TIME_ENTRY_H_
#define SKEWFIX_TIME_ENTRY_H_

#include <string>
#include <string_view>

// A time of day as a user types it at a check: "HH:MM" or "HH:MM:SS",
// optionally preceded by "YYYY-MM-DD" and a space, in local time as TZ gives it.
struct TimeEntry {
  bool hasDate = false;
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
};

// False, with `why` a phrase for the user, when `text` (white space around it
// allowed) is not such a time.
bool parseTimeEntry(std::string_view text, TimeEntry& entry, std::string& why);

// Seconds since 1970 UTC of the moment the entry names: on its date, or
// without one the such moment nearest `clock` (the day before, that day or
// the day after), so that a check around midnight needs no date. Where summer
// time makes an hour happen twice, the nearer is taken. False, with `why`,
// when the local time does not exist (a date such as 2025-02-30, or an hour
// skipped by summer time).
bool entryMoment(const TimeEntry& entry, long double clock, long double& moment,
                 std::string& why);

#endif  // SKEWFIX_TIME_ENTRY_H_
