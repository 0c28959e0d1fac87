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
// the day after), so that a check around midnight needs no date. False, with
// `why`, when the local time does not exist: a date such as 2026-02-30, or a
// time the clocks skip when summer time begins (also when the nearest day is
// without a date: "02:30" in the night the clocks go from 02:00 to 03:00 is
// not taken as the day before). A time the clocks repeat when summer time
// ends is taken as the one of its two moments nearer `clock`, and `note`
// then says so, for the user; otherwise `note` is empty.
bool entryMoment(const TimeEntry& entry, long double clock, long double& moment,
                 std::string& why, std::string& note);

#endif  // SKEWFIX_TIME_ENTRY_H_
