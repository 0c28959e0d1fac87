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

std::string_view rtcDriver(std::string_view name) {
  // The kernel writes the driver, then the device on current kernels
  // ("rtc_cmos 00:05"), then a line end.
  return name.substr(0, name.find_first_of(" \t\n"));
}

double writeDelaySeconds(std::string_view name) {
  // Where the chip starts its next second half a second after the write, the
  // write comes half a second into one; where a full second after (DS1307,
  // DS3231 and most others), at its start.
  static constexpr std::string_view kHalfSecondChips[] = {
      "rtc_cmos",     // MC146818: the divider reset ends 500 ms before the update
      "rtc-pcf8523",  // STOP bit released: the next second 0.499878-0.500000 s on
      "rtc-pcf85063", "rtc-pcf2123"};
  const std::string_view driver = rtcDriver(name);
  for (std::string_view chip : kHalfSecondChips) {
    if (driver == chip) return 0.5;
  }
  return 0.0;
}
