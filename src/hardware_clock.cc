/*
 * Helpers for handling the hardware clock: whether it keeps local time, moving its broken-down
 * time by some seconds, and the write delay its driver calls for.
 */
#include "hardware_clock.h"

#include <cerrno>

bool keepsLocalTime(std::string_view adjtime) {
  for (int line = 1; line < 3; ++line) {
    const std::size_t end = adjtime.find('\n');
    if (end == std::string_view::npos) return false;
    adjtime.remove_prefix(end + 1);
  }
  // The third line counts even without a line end, as substr then takes the rest.
  const std::string_view third = adjtime.substr(0, adjtime.find('\n'));
  return third == "LOCAL" || third == "LOCAL\r";
}

bool stepFields(std::tm& fields, Seconds delta, bool localTime) {
  std::tm shown = fields;
  shown.tm_isdst = -1;  // let the zone rules say
  // -1 is also a valid instant, one second before 1970, so only errno tells it from a failure.
  errno = 0;
  const std::time_t instant = localTime ? std::mktime(&shown) : timegm(&shown);
  if (instant == static_cast<std::time_t>(-1) && errno != 0) return false;
  std::time_t moved = 0;
  if (__builtin_add_overflow(instant, delta, &moved)) return false;
  std::tm result{};
  if ((localTime ? localtime_r(&moved, &result) : gmtime_r(&moved, &result)) == nullptr) {
    return false;
  }
  // Assigned last, so a failed step leaves the caller's fields untouched.
  fields = result;
  return true;
}

double writeDelaySeconds(std::string_view name) {
  // The kernel writes the driver, then the device on current kernels
  // ("rtc_cmos 00:05"), then a line end.
  const std::string_view driver = name.substr(0, name.find_first_of(" \t\n"));
  return driver == "rtc_cmos" ? 0.5 : 0.0;
}
