#include "time_entry.h"

#include <cmath>
#include <ctime>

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

// Every moment that shows the entry's fields on the date given, one per
// summer-time setting that really shows them.
void momentsOn(const TimeEntry& entry, int year, int month, int day, long double clock,
               bool& found, long double& best) {
  for (int daylight = 0; daylight <= 1; ++daylight) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = entry.hour;
    fields.tm_min = entry.minute;
    fields.tm_sec = entry.second;
    fields.tm_isdst = daylight;
    const std::time_t moment = std::mktime(&fields);
    std::tm shown{};
    if (moment == static_cast<std::time_t>(-1) || localtime_r(&moment, &shown) == nullptr) continue;
    if (shown.tm_year != year - 1900 || shown.tm_mon != month - 1 || shown.tm_mday != day ||
        shown.tm_hour != entry.hour || shown.tm_min != entry.minute ||
        shown.tm_sec != entry.second) {
      continue;
    }
    const long double candidate = static_cast<long double>(moment);
    if (!found || std::fabs(candidate - clock) < std::fabs(best - clock)) best = candidate;
    found = true;
  }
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
                 std::string& why) {
  bool found = false;
  if (entry.hasDate) {
    momentsOn(entry, entry.year, entry.month, entry.day, clock, found, moment);
  } else {
    const std::time_t now = static_cast<std::time_t>(std::floor(clock));
    std::tm today{};
    localtime_r(&now, &today);
    for (int days = -1; days <= 1; ++days) {
      std::tm date = today;
      date.tm_mday += days;
      date.tm_hour = 12;
      date.tm_isdst = -1;
      if (std::mktime(&date) == static_cast<std::time_t>(-1)) continue;
      momentsOn(entry, date.tm_year + 1900, date.tm_mon + 1, date.tm_mday, clock, found, moment);
    }
  }
  if (!found) {
    why = entry.hasDate ? "that local time does not exist (no such date, or an hour skipped by "
                          "summer time)"
                        : "that local time does not exist near now (an hour skipped by summer time)";
  }
  return found;
}
