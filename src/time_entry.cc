#include "time_entry.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace {

// Reads exactly `digits` decimal digits.
bool readDigits(std::string_view& text, int digits, int& value) {
  if (text.size() < static_cast<std::size_t>(digits)) return false;
  value = 0;
  for (int i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(digits);
  return true;
}

bool readChar(std::string_view& text, char expected) {
  if (text.empty() || text.front() != expected) return false;
  text.remove_prefix(1);
  return true;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The offset from UTC, in seconds east, that TZ gives at `moment`.
long offsetAt(std::time_t moment) {
  std::tm local{};
  return localtime_r(&moment, &local) ? local.tm_gmtoff : 0;
}

// `moment` as strftime's `pattern` shows it, in local time as TZ gives it or
// in UTC. A wall time (see OnDate) is shown in UTC.
std::string shown(std::time_t moment, const char* pattern, bool local) {
  std::tm fields{};
  char text[64] = "?";
  if (local ? localtime_r(&moment, &fields) : gmtime_r(&moment, &fields)) {
    std::strftime(text, sizeof text, pattern, &fields);
  }
  return text;
}

// "02:30:00 CEST (00:30:00 UTC)".
std::string timeInBoth(std::time_t moment) {
  return shown(moment, "%H:%M:%S %Z", true) + " (" + shown(moment, "%H:%M:%S UTC", false) + ")";
}

// "an hour", "30 minutes".
std::string shiftText(long seconds) {
  if (seconds == 3600) return "an hour";
  return std::to_string(seconds / 60) + " minutes";
}

// What the entry's time of day names on one date. `wall` is that date and time
// read as if it were UTC; the moments that show it are wall minus the offset
// then in force, for each offset in force within a day of it (two at most,
// around a change of summer time).
struct OnDate {
  std::time_t wall = 0;
  std::vector<std::time_t> moments;  // none when the clocks skip it, two when they repeat it
  std::vector<long> offsets;         // the offsets around it, smallest first
};

OnDate onDate(int year, int month, int day, const TimeEntry& entry) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;  // timegm takes a day past the month's end into the next month
  fields.tm_hour = entry.hour;
  fields.tm_min = entry.minute;
  fields.tm_sec = entry.second;
  OnDate date;
  date.wall = timegm(&fields);
  for (const std::time_t probe : {date.wall - 86400, date.wall, date.wall + 86400}) {
    const long offset = offsetAt(probe);
    if (std::find(date.offsets.begin(), date.offsets.end(), offset) == date.offsets.end()) {
      date.offsets.push_back(offset);
    }
  }
  std::sort(date.offsets.begin(), date.offsets.end());
  for (auto offset = date.offsets.rbegin(); offset != date.offsets.rend(); ++offset) {
    const std::time_t moment = date.wall - *offset;
    if (offsetAt(moment) == *offset) date.moments.push_back(moment);  // in time order
  }
  return date;
}

// Why a local time the clocks skip does not exist.
std::string skipped(const OnDate& date) {
  const long before = date.offsets.front();
  const long after = date.offsets.back();
  if (before == after) return "that local time does not exist in the time zone TZ gives";
  return "that local time does not exist: on " + shown(date.wall, "%Y-%m-%d", false) +
         " the clocks go forward " + shiftText(after - before) + " (" +
         shown(date.wall - after, "%Z", true) + " to " + shown(date.wall - before, "%Z", true) +
         ") and skip it";
}

// Which of a repeated local time's two moments was taken.
std::string repeated(const OnDate& date, std::time_t taken) {
  const std::time_t other = taken == date.moments.front() ? date.moments.back()
                                                          : date.moments.front();
  return shown(date.wall, "%H:%M:%S", false) + " happens twice on " +
         shown(date.wall, "%Y-%m-%d", false) +
         ", as the clocks go back " + shiftText(date.offsets.back() - date.offsets.front()) +
         ": taken as " + timeInBoth(taken) + ", the one nearer the clock's time, not " +
         timeInBoth(other);
}

}  // namespace

bool parseTimeEntry(std::string_view text, TimeEntry& entry, std::string& why) {
  text = trimmed(text);
  entry = TimeEntry();
  why = "type the time as HH:MM:SS or HH:MM, optionally after the date as YYYY-MM-DD";
  if (text.size() >= 10 && text[4] == '-') {
    if (!readDigits(text, 4, entry.year) || !readChar(text, '-') ||
        !readDigits(text, 2, entry.month) || !readChar(text, '-') ||
        !readDigits(text, 2, entry.day) || text.empty() || (text[0] != ' ' && text[0] != 'T')) {
      return false;
    }
    text = trimmed(text.substr(1));
    entry.hasDate = true;
  }
  const bool shortHour = text.size() >= 2 && text[1] == ':';
  if (!readDigits(text, shortHour ? 1 : 2, entry.hour) || !readChar(text, ':') ||
      !readDigits(text, 2, entry.minute)) {
    return false;
  }
  if (!text.empty() && (!readChar(text, ':') || !readDigits(text, 2, entry.second))) return false;
  if (!text.empty()) return false;
  if (entry.hour > 23 || entry.minute > 59 || entry.second > 59) {
    why = "no such time of day: hours go to 23, minutes and seconds to 59";
    return false;
  }
  if (entry.hasDate && (entry.month < 1 || entry.month > 12 || entry.day < 1 || entry.day > 31)) {
    why = "no such date";
    return false;
  }
  why.clear();
  return true;
}

bool entryMoment(const TimeEntry& entry, long double clock, long double& moment,
                 std::string& why, std::string& note) {
  note.clear();
  std::vector<OnDate> dates;
  if (entry.hasDate) {
    dates.push_back(onDate(entry.year, entry.month, entry.day, entry));
    std::tm shown{};
    gmtime_r(&dates.back().wall, &shown);
    if (shown.tm_mday != entry.day) {
      why = "that date does not exist";
      return false;
    }
  } else {
    const std::time_t now = static_cast<std::time_t>(std::floor(clock));
    std::tm today{};
    localtime_r(&now, &today);
    for (int days = -1; days <= 1; ++days) {
      dates.push_back(onDate(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday + days, entry));
    }
  }
  // The nearest of every moment that shows the time, and of where a skipped
  // one would have been: a time the clocks skipped today is not taken to mean
  // yesterday's or tomorrow's.
  const OnDate* nearest = nullptr;
  long double best = 0;
  for (const OnDate& date : dates) {
    std::vector<std::time_t> places = date.moments;
    if (places.empty()) {
      for (const long offset : date.offsets) places.push_back(date.wall - offset);
    }
    for (const std::time_t place : places) {
      const long double candidate = static_cast<long double>(place);
      if (nearest == nullptr || std::fabs(candidate - clock) < std::fabs(best - clock)) {
        nearest = &date;
        best = candidate;
      }
    }
  }
  if (nearest->moments.empty()) {
    why = skipped(*nearest);
    return false;
  }
  moment = best;
  if (nearest->moments.size() == 2) note = repeated(*nearest, static_cast<std::time_t>(best));
  return true;
}
